// The key-name table shared by the X11 and Windows input synthesis.
#include "key_names.h"

#include <unordered_map>

namespace noru::platform::keys {

namespace {

struct Row {
    const char* name;
    bool named;
    Key key;
    char32_t ch;
};

constexpr Row k(const char* name, Key key) {
    return {name, true, key, 0};
}
constexpr Row c(const char* name, char32_t ch) {
    return {name, false, Key::enter, ch};
}

// Lower-case names; the first name of a key is its canonical one. The names of the console's
// normalisation come first ("enter", "space", "esc", "delete", ...), followed by the usual
// names of remote-control tools and the X keysym names in lower case ("prior", "control_l",
// "kp_add", "minus").
constexpr Row kTable[] = {
    k("enter", Key::enter),
    k("return", Key::enter),
    k("space", Key::space),
    k("spacebar", Key::space),
    k("tab", Key::tab),
    k("esc", Key::esc),
    k("escape", Key::esc),
    k("backspace", Key::backspace),
    k("delete", Key::del),
    k("del", Key::del),
    k("insert", Key::insert),
    k("ins", Key::insert),
    k("ctrl", Key::ctrl),
    k("control", Key::ctrl),
    k("ctrlleft", Key::ctrl_left),
    k("control_l", Key::ctrl_left),
    k("ctrlright", Key::ctrl_right),
    k("control_r", Key::ctrl_right),
    k("alt", Key::alt),
    k("altleft", Key::alt_left),
    k("alt_l", Key::alt_left),
    k("altright", Key::alt_right),
    k("alt_r", Key::alt_right),
    k("shift", Key::shift),
    k("shiftleft", Key::shift_left),
    k("shift_l", Key::shift_left),
    k("shiftright", Key::shift_right),
    k("shift_r", Key::shift_right),
    k("win", Key::win_left),
    k("winleft", Key::win_left),
    k("super", Key::win_left),
    k("super_l", Key::win_left),
    k("cmd", Key::win_left),
    k("winright", Key::win_right),
    k("super_r", Key::win_right),
    k("capslock", Key::capslock),
    k("caps_lock", Key::capslock),
    k("numlock", Key::numlock),
    k("num_lock", Key::numlock),
    k("scrolllock", Key::scrolllock),
    k("scroll_lock", Key::scrolllock),
    k("pause", Key::pause),
    k("printscreen", Key::printscreen),
    k("prtsc", Key::printscreen),
    k("print", Key::printscreen),
    k("menu", Key::menu),
    k("apps", Key::menu),
    k("up", Key::up),
    k("down", Key::down),
    k("left", Key::left),
    k("right", Key::right),
    k("home", Key::home),
    k("end", Key::end),
    k("pageup", Key::pageup),
    k("pgup", Key::pageup),
    k("prior", Key::pageup),
    k("page_up", Key::pageup),
    k("pagedown", Key::pagedown),
    k("pgdn", Key::pagedown),
    k("next", Key::pagedown),
    k("page_down", Key::pagedown),
    k("f1", Key::f1),
    k("f2", Key::f2),
    k("f3", Key::f3),
    k("f4", Key::f4),
    k("f5", Key::f5),
    k("f6", Key::f6),
    k("f7", Key::f7),
    k("f8", Key::f8),
    k("f9", Key::f9),
    k("f10", Key::f10),
    k("f11", Key::f11),
    k("f12", Key::f12),
    k("f13", Key::f13),
    k("f14", Key::f14),
    k("f15", Key::f15),
    k("f16", Key::f16),
    k("f17", Key::f17),
    k("f18", Key::f18),
    k("f19", Key::f19),
    k("f20", Key::f20),
    k("f21", Key::f21),
    k("f22", Key::f22),
    k("f23", Key::f23),
    k("f24", Key::f24),
    k("num0", Key::num0),
    k("kp_0", Key::num0),
    k("num1", Key::num1),
    k("kp_1", Key::num1),
    k("num2", Key::num2),
    k("kp_2", Key::num2),
    k("num3", Key::num3),
    k("kp_3", Key::num3),
    k("num4", Key::num4),
    k("kp_4", Key::num4),
    k("num5", Key::num5),
    k("kp_5", Key::num5),
    k("num6", Key::num6),
    k("kp_6", Key::num6),
    k("num7", Key::num7),
    k("kp_7", Key::num7),
    k("num8", Key::num8),
    k("kp_8", Key::num8),
    k("num9", Key::num9),
    k("kp_9", Key::num9),
    k("add", Key::add),
    k("kp_add", Key::add),
    k("subtract", Key::subtract),
    k("kp_subtract", Key::subtract),
    k("multiply", Key::multiply),
    k("kp_multiply", Key::multiply),
    k("divide", Key::divide),
    k("kp_divide", Key::divide),
    k("decimal", Key::decimal),
    k("kp_decimal", Key::decimal),
    k("kp_enter", Key::numpad_enter),
    k("volumemute", Key::volume_mute),
    k("volumedown", Key::volume_down),
    k("volumeup", Key::volume_up),
    k("playpause", Key::play_pause),
    k("nexttrack", Key::next_track),
    k("prevtrack", Key::prev_track),
    k("stop", Key::stop),
    // Characters by their X keysym names.
    c("minus", U'-'),
    c("equal", U'='),
    c("plus", U'+'),
    c("comma", U','),
    c("period", U'.'),
    c("slash", U'/'),
    c("backslash", U'\\'),
    c("semicolon", U';'),
    c("colon", U':'),
    c("apostrophe", U'\''),
    c("quotedbl", U'"'),
    c("grave", U'`'),
    c("asciitilde", U'~'),
    c("bracketleft", U'['),
    c("bracketright", U']'),
    c("braceleft", U'{'),
    c("braceright", U'}'),
    c("less", U'<'),
    c("greater", U'>'),
    c("question", U'?'),
    c("exclam", U'!'),
    c("at", U'@'),
    c("numbersign", U'#'),
    c("dollar", U'$'),
    c("percent", U'%'),
    c("asciicircum", U'^'),
    c("ampersand", U'&'),
    c("asterisk", U'*'),
    c("parenleft", U'('),
    c("parenright", U')'),
    c("underscore", U'_'),
    c("bar", U'|'),
};

const std::unordered_map<std::string, const Row*>& by_name() {
    static const auto* const map = [] {
        auto* m = new std::unordered_map<std::string, const Row*>();
        for (const Row& r : kTable) m->emplace(r.name, &r);
        return m;
    }();
    return *map;
}

const char* first_name(Key key) {
    for (const Row& r : kTable)
        if (r.named && r.key == key) return r.name;
    return "";
}

std::string lower_ascii(std::string s) {
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

std::string utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        s.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        s.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        s.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
    return s;
}

}  // namespace

uint32_t single_code_point(const std::string& s) {
    if (s.empty()) return 0;
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    uint32_t cp = 0;
    size_t n = 0;
    uint32_t min = 0;
    if (b(0) < 0x80) {
        cp = b(0);
        n = 1;
    } else if ((b(0) & 0xe0) == 0xc0) {
        cp = b(0) & 0x1f;
        n = 2;
        min = 0x80;
    } else if ((b(0) & 0xf0) == 0xe0) {
        cp = b(0) & 0x0f;
        n = 3;
        min = 0x800;
    } else if ((b(0) & 0xf8) == 0xf0) {
        cp = b(0) & 0x07;
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() != n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b(i) & 0x3f);
    }
    // Overlong forms, surrogates and values beyond Unicode are not characters.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return cp;
}

bool resolve(const std::string& name, Resolved* out) {
    *out = Resolved{};
    if (uint32_t cp = single_code_point(name)) {
        if (cp == '\t') {
            out->named = true;
            out->key = Key::tab;
        } else if (cp == '\n' || cp == '\r') {
            out->named = true;
            out->key = Key::enter;
        } else if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
            return false;  // other control characters type nothing
        } else {
            out->code_point = cp;
        }
        return true;
    }
    auto it = by_name().find(lower_ascii(name));
    if (it == by_name().end()) return false;
    out->named = it->second->named;
    out->key = it->second->key;
    out->code_point = it->second->ch;
    return true;
}

std::string canonical_name(const std::string& name) {
    if (single_code_point(name)) return name;
    Resolved r;
    if (!resolve(name, &r)) return name;
    return r.named ? std::string(first_name(r.key)) : utf8(r.code_point);
}

uint64_t identity(const std::string& name) {
    Resolved r;
    if (!resolve(name, &r)) return 0;
    if (r.named) return (uint64_t{1} << 32) | static_cast<uint64_t>(r.key);
    uint32_t cp = r.code_point;
    if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';  // one key, Shift or not
    return cp;
}

std::vector<std::string> all_names() {
    std::vector<std::string> names;
    for (const Row& r : kTable) names.emplace_back(r.name);
    return names;
}

}  // namespace noru::platform::keys
