#pragma once
// The key names that input synthesis accepts, once for every system: a name stands for one
// key of the small set below or for a character, and each system's input_synth.cpp maps that
// set to its own key codes (a switch without default, so that a key missing on one system
// fails to build).

#include <cstdint>
#include <string>
#include <vector>

namespace noru::platform::keys {

enum class Key : uint8_t {
    enter,
    space,
    tab,
    esc,
    backspace,
    del,
    insert,
    ctrl,
    ctrl_left,
    ctrl_right,
    alt,
    alt_left,
    alt_right,
    shift,
    shift_left,
    shift_right,
    win_left,
    win_right,
    capslock,
    numlock,
    scrolllock,
    pause,
    printscreen,
    menu,
    up,
    down,
    left,
    right,
    home,
    end,
    pageup,
    pagedown,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    f13,
    f14,
    f15,
    f16,
    f17,
    f18,
    f19,
    f20,
    f21,
    f22,
    f23,
    f24,
    num0,
    num1,
    num2,
    num3,
    num4,
    num5,
    num6,
    num7,
    num8,
    num9,
    add,
    subtract,
    multiply,
    divide,
    decimal,
    numpad_enter,
    volume_mute,
    volume_down,
    volume_up,
    play_pause,
    next_track,
    prev_track,
    stop,
};

// What a name resolves to: a key of the set, or a character (its code point).
struct Resolved {
    bool named = false;
    Key key = Key::enter;
    uint32_t code_point = 0;
};

// A single UTF-8 character stands for itself and keeps its case ("a", "A", "é"; a tab or a
// line end is the tab or enter key, other control characters are nothing); any other name is
// looked up in the table in any case ("PageDown", "RETURN"). False for a name that is neither.
bool resolve(const std::string& name, Resolved* out);

// The table's first name for the key or character that `name` stands for ("RETURN" -> "enter",
// "PgDn" -> "pagedown", "minus" -> "-"); a single character and an unknown name unchanged.
std::string canonical_name(const std::string& name);

// One identity per key of the keyboard for keeping track of held keys: "A" and "a" are the
// same key, as are "esc" and "escape". 0 for a name that stands for nothing.
uint64_t identity(const std::string& name);

// Every name of the table, in table order.
std::vector<std::string> all_names();

// The code point of `s` when `s` is exactly one valid UTF-8 character, otherwise 0.
uint32_t single_code_point(const std::string& s);

// This system's code of `k`: an X keysym on X11; on Windows a virtual-key code, with
// kExtendedKey added for the keys that SendInput must flag as extended. Defined in the
// system's input_synth.cpp.
uint32_t os_code(Key k);
constexpr uint32_t kExtendedKey = 0x10000;

}  // namespace noru::platform::keys
