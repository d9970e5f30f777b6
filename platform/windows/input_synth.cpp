// input_synth (windows): SendInput, with absolute pointer positions on the primary screen.
#include "platform/input_synth.h"

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "../key_names.h"
#include "win_text.h"

namespace noru::platform {

namespace {

std::mutex g_mutex;

bool send(std::vector<INPUT>& in, std::string* err) {
    if (in.empty()) return true;
    UINT n = SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
    if (n != in.size()) {
        // Typically a window of a higher integrity level has the focus.
        if (err) *err = "SendInput failed: " + win::error_text(GetLastError());
        return false;
    }
    return true;
}

INPUT mouse_input(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
    INPUT i{};
    i.type = INPUT_MOUSE;
    i.mi.dx = dx;
    i.mi.dy = dy;
    i.mi.mouseData = data;
    i.mi.dwFlags = flags;
    return i;
}

DWORD button_flag(MouseButton b, bool down) {
    switch (b) {
        case MouseButton::left:
            return down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
        case MouseButton::right:
            return down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
        case MouseButton::middle:
            return down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
    }
    return 0;
}

// Absolute coordinates run 0..65535 over the primary screen; rounding up makes the system's
// conversion back land on the pixel asked for.
LONG normalise(int v, int size) {
    if (size <= 1) return 0;
    if (v < 0) v = 0;
    if (v > size - 1) v = size - 1;
    return static_cast<LONG>((static_cast<int64_t>(v) * 65536 + size - 1) / size);
}

// `code` is a virtual-key code, with keys::kExtendedKey for the keys that need that flag.
INPUT vk_input(uint32_t code, bool down) {
    WORD vk = static_cast<WORD>(code & 0xffff);
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = vk;
    i.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    i.ki.dwFlags =
        (down ? 0 : KEYEVENTF_KEYUP) | ((code & keys::kExtendedKey) ? KEYEVENTF_EXTENDEDKEY : 0);
    return i;
}

INPUT unicode_input(wchar_t unit, bool down) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wScan = static_cast<WORD>(unit);
    i.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
    return i;
}

std::wstring utf16(uint32_t cp) {
    std::wstring w;
    if (cp < 0x10000) {
        w.push_back(static_cast<wchar_t>(cp));
    } else {
        cp -= 0x10000;
        w.push_back(static_cast<wchar_t>(0xd800 + (cp >> 10)));
        w.push_back(static_cast<wchar_t>(0xdc00 + (cp & 0x3ff)));
    }
    return w;
}

void add_key(std::vector<INPUT>& in, uint32_t vk, KeyAction a) {
    if (a != KeyAction::up) in.push_back(vk_input(vk, true));
    if (a != KeyAction::down) in.push_back(vk_input(vk, false));
}

}  // namespace

// clang-format off
uint32_t keys::os_code(keys::Key k) {
    using keys::Key;
    constexpr uint32_t ext = keys::kExtendedKey;
    switch (k) {
        case Key::enter: return VK_RETURN;
        case Key::space: return VK_SPACE;
        case Key::tab: return VK_TAB;
        case Key::esc: return VK_ESCAPE;
        case Key::backspace: return VK_BACK;
        case Key::del: return VK_DELETE | ext;
        case Key::insert: return VK_INSERT | ext;
        case Key::ctrl: return VK_CONTROL;
        case Key::ctrl_left: return VK_LCONTROL;
        case Key::ctrl_right: return VK_RCONTROL | ext;
        case Key::alt: return VK_MENU;
        case Key::alt_left: return VK_LMENU;
        case Key::alt_right: return VK_RMENU | ext;
        case Key::shift: return VK_SHIFT;
        case Key::shift_left: return VK_LSHIFT;
        case Key::shift_right: return VK_RSHIFT;
        case Key::win_left: return VK_LWIN | ext;
        case Key::win_right: return VK_RWIN | ext;
        case Key::capslock: return VK_CAPITAL;
        case Key::numlock: return VK_NUMLOCK | ext;
        case Key::scrolllock: return VK_SCROLL;
        case Key::pause: return VK_PAUSE;
        case Key::printscreen: return VK_SNAPSHOT | ext;
        case Key::menu: return VK_APPS | ext;
        case Key::up: return VK_UP | ext;
        case Key::down: return VK_DOWN | ext;
        case Key::left: return VK_LEFT | ext;
        case Key::right: return VK_RIGHT | ext;
        case Key::home: return VK_HOME | ext;
        case Key::end: return VK_END | ext;
        case Key::pageup: return VK_PRIOR | ext;
        case Key::pagedown: return VK_NEXT | ext;
        case Key::f1: return VK_F1;
        case Key::f2: return VK_F2;
        case Key::f3: return VK_F3;
        case Key::f4: return VK_F4;
        case Key::f5: return VK_F5;
        case Key::f6: return VK_F6;
        case Key::f7: return VK_F7;
        case Key::f8: return VK_F8;
        case Key::f9: return VK_F9;
        case Key::f10: return VK_F10;
        case Key::f11: return VK_F11;
        case Key::f12: return VK_F12;
        case Key::f13: return VK_F13;
        case Key::f14: return VK_F14;
        case Key::f15: return VK_F15;
        case Key::f16: return VK_F16;
        case Key::f17: return VK_F17;
        case Key::f18: return VK_F18;
        case Key::f19: return VK_F19;
        case Key::f20: return VK_F20;
        case Key::f21: return VK_F21;
        case Key::f22: return VK_F22;
        case Key::f23: return VK_F23;
        case Key::f24: return VK_F24;
        case Key::num0: return VK_NUMPAD0;
        case Key::num1: return VK_NUMPAD1;
        case Key::num2: return VK_NUMPAD2;
        case Key::num3: return VK_NUMPAD3;
        case Key::num4: return VK_NUMPAD4;
        case Key::num5: return VK_NUMPAD5;
        case Key::num6: return VK_NUMPAD6;
        case Key::num7: return VK_NUMPAD7;
        case Key::num8: return VK_NUMPAD8;
        case Key::num9: return VK_NUMPAD9;
        case Key::add: return VK_ADD;
        case Key::subtract: return VK_SUBTRACT;
        case Key::multiply: return VK_MULTIPLY;
        case Key::divide: return VK_DIVIDE | ext;
        case Key::decimal: return VK_DECIMAL;
        case Key::numpad_enter: return VK_RETURN | ext;
        case Key::volume_mute: return VK_VOLUME_MUTE | ext;
        case Key::volume_down: return VK_VOLUME_DOWN | ext;
        case Key::volume_up: return VK_VOLUME_UP | ext;
        case Key::play_pause: return VK_MEDIA_PLAY_PAUSE | ext;
        case Key::next_track: return VK_MEDIA_NEXT_TRACK | ext;
        case Key::prev_track: return VK_MEDIA_PREV_TRACK | ext;
        case Key::stop: return VK_MEDIA_STOP | ext;
    }
    return 0;
}
// clang-format on

bool mouse_move(int x, int y, std::string* err) {
    std::lock_guard<std::mutex> lk(g_mutex);
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    std::vector<INPUT> in{
        mouse_input(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, normalise(x, w), normalise(y, h))};
    return send(in, err);
}

bool mouse_button(MouseButton button, bool down, std::string* err) {
    std::lock_guard<std::mutex> lk(g_mutex);
    std::vector<INPUT> in{mouse_input(button_flag(button, down))};
    return send(in, err);
}

bool mouse_click(MouseButton button, int count, std::string* err) {
    std::lock_guard<std::mutex> lk(g_mutex);
    std::vector<INPUT> in;
    for (int i = 0; i < count; ++i) {
        in.push_back(mouse_input(button_flag(button, true)));
        in.push_back(mouse_input(button_flag(button, false)));
    }
    return send(in, err);
}

bool mouse_scroll(int notches, std::string* err) {
    std::lock_guard<std::mutex> lk(g_mutex);
    // One wheel event carries the whole turn; positive mouseData turns away from the user (up).
    std::vector<INPUT> in{
        mouse_input(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(notches * WHEEL_DELTA))};
    return send(in, err);
}

bool key(const std::string& name, KeyAction action, std::string* err) {
    std::lock_guard<std::mutex> lk(g_mutex);
    std::vector<INPUT> in;
    keys::Resolved r;
    if (!keys::resolve(name, &r)) {
        if (err) *err = "unknown key: " + name;
        return false;
    }
    if (r.named) {
        add_key(in, keys::os_code(r.key), action);
        return send(in, err);
    }
    std::wstring w = utf16(r.code_point);
    SHORT scan = w.size() == 1 ? VkKeyScanW(w[0]) : -1;
    BYTE vk = static_cast<BYTE>(scan & 0xff);
    BYTE mods = static_cast<BYTE>((scan >> 8) & 0xff);
    if (scan != -1 && vk != 0xff && (mods & ~1) == 0) {
        // A key of the current layout, with Shift where the character needs it.
        bool shift = mods & 1;
        if (action != KeyAction::up) {
            if (shift) in.push_back(vk_input(VK_SHIFT, true));
            in.push_back(vk_input(vk, true));
            if (shift && action == KeyAction::down) in.push_back(vk_input(VK_SHIFT, false));
        }
        if (action != KeyAction::down) {
            in.push_back(vk_input(vk, false));
            if (shift && action == KeyAction::press) in.push_back(vk_input(VK_SHIFT, false));
        }
        return send(in, err);
    }
    // Not on this layout (or needing AltGr): typed as the character itself.
    for (wchar_t unit : w)
        if (action != KeyAction::up) in.push_back(unicode_input(unit, true));
    for (wchar_t unit : w)
        if (action != KeyAction::down) in.push_back(unicode_input(unit, false));
    return send(in, err);
}

}  // namespace noru::platform
