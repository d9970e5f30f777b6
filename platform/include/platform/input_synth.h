#pragma once
// Mouse and keyboard synthesis in the caller's desktop session, as if the local user acted
// (XTest on X11, SendInput on Windows). Coordinates are pixels of the primary screen.
// Thread-safe: calls from several threads are serialised.

#include <string>

namespace noru::platform {

enum class MouseButton { left, right, middle };
enum class KeyAction { press, down, up };  // press = down then up

bool mouse_move(int x, int y, std::string* err = nullptr);
bool mouse_button(MouseButton button, bool down, std::string* err = nullptr);
bool mouse_click(MouseButton button, int count = 1, std::string* err = nullptr);
// Turns the wheel by `notches`: positive up, negative down.
bool mouse_scroll(int notches, std::string* err = nullptr);

// `name` is a key name ("enter", "space", "tab", "esc", "backspace", "delete", "ctrl", "alt",
// "shift", "capslock", "up", "f5", "pagedown", X names such as "prior" or "control_l", ...;
// in any case: "PageDown" is "pagedown") or a single character in UTF-8 ("a", "A", "7", "é";
// its case is kept); a character that needs Shift gets it. Returns false with
// "unknown key: " + name for a name this keyboard cannot produce.
bool key(const std::string& name, KeyAction action, std::string* err = nullptr);

}  // namespace noru::platform
