#pragma once
// Mouse and keyboard synthesis in the caller's desktop session, as if the local user acted
// (XTest on X11, SendInput on Windows). Coordinates are pixels of the primary screen.
// Thread-safe: calls from several threads are serialised.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace noru::platform {

enum class MouseButton { left, right, middle };
enum class KeyAction { press, down, up };  // press = down then up

bool mouse_move(int x, int y, std::string* err = nullptr);
bool mouse_button(MouseButton button, bool down, std::string* err = nullptr);
bool mouse_click(MouseButton button, int count = 1, std::string* err = nullptr);
// Turns the wheel by `notches`: positive up, negative down.
bool mouse_scroll(int notches, std::string* err = nullptr);

// `name` is a key name of the one table that every system shares ("enter", "space", "tab",
// "esc", "backspace", "delete", "ctrl", "alt", "shift", "capslock", "up", "f5", "pagedown",
// "num7", X names such as "prior", "control_l" or "minus", ...; in any case: "PageDown" is
// "pagedown") or a single character in UTF-8 ("a", "A", "7", "é"; its case is kept); a
// character that needs Shift gets it. Returns false with "unknown key: " + name for a name
// outside the table and for a key this keyboard cannot produce.
bool key(const std::string& name, KeyAction action, std::string* err = nullptr);

// The table's own spelling of a key name ("RETURN" -> "enter", "PgDn" -> "pagedown",
// "minus" -> "-"); a single character and a name outside the table come back unchanged.
std::string canonical_key_name(const std::string& name);

// The buttons and keys that one source of input (a remote controller) has pressed and not
// let go, so that they can be released when that source goes away: a controller that
// vanishes after "button down" must not leave the local mouse stuck. Not thread-safe: one
// object per source, used by one thread.
class HeldInput {
  public:
    HeldInput() = default;
    ~HeldInput();  // release_all()
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

    // The free functions above, remembering what stays pressed.
    bool mouse_button(MouseButton button, bool down, std::string* err = nullptr);
    bool mouse_click(MouseButton button, int count = 1, std::string* err = nullptr);
    bool key(const std::string& name, KeyAction action, std::string* err = nullptr);

    // Lets go of every button and key still held, the latest first; failures are ignored
    // (there is nobody left to tell).
    void release_all();
    bool holding() const { return !buttons_.empty() || !keys_.empty(); }

  private:
    std::vector<MouseButton> buttons_;
    std::vector<std::pair<uint64_t, std::string>> keys_;  // key identity, name pressed
};

}  // namespace noru::platform
