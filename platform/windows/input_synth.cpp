// input_synth (windows): SendInput, with absolute pointer positions on the primary screen.
#include "platform/input_synth.h"

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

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

const std::unordered_map<std::string, WORD>& named_keys() {
    static const std::unordered_map<std::string, WORD> table = {
        {"enter", VK_RETURN},
        {"return", VK_RETURN},
        {"space", VK_SPACE},
        {"tab", VK_TAB},
        {"esc", VK_ESCAPE},
        {"escape", VK_ESCAPE},
        {"backspace", VK_BACK},
        {"delete", VK_DELETE},
        {"del", VK_DELETE},
        {"insert", VK_INSERT},
        {"ctrl", VK_CONTROL},
        {"ctrlleft", VK_LCONTROL},
        {"ctrlright", VK_RCONTROL},
        {"alt", VK_MENU},
        {"altleft", VK_LMENU},
        {"altright", VK_RMENU},
        {"shift", VK_SHIFT},
        {"shiftleft", VK_LSHIFT},
        {"shiftright", VK_RSHIFT},
        {"win", VK_LWIN},
        {"winleft", VK_LWIN},
        {"winright", VK_RWIN},
        {"super", VK_LWIN},
        {"cmd", VK_LWIN},
        {"capslock", VK_CAPITAL},
        {"numlock", VK_NUMLOCK},
        {"scrolllock", VK_SCROLL},
        {"pause", VK_PAUSE},
        {"printscreen", VK_SNAPSHOT},
        {"prtsc", VK_SNAPSHOT},
        {"menu", VK_APPS},
        {"apps", VK_APPS},
        {"up", VK_UP},
        {"down", VK_DOWN},
        {"left", VK_LEFT},
        {"right", VK_RIGHT},
        {"home", VK_HOME},
        {"end", VK_END},
        {"pageup", VK_PRIOR},
        {"pgup", VK_PRIOR},
        {"pagedown", VK_NEXT},
        {"pgdn", VK_NEXT},
        {"f1", VK_F1},
        {"f2", VK_F2},
        {"f3", VK_F3},
        {"f4", VK_F4},
        {"f5", VK_F5},
        {"f6", VK_F6},
        {"f7", VK_F7},
        {"f8", VK_F8},
        {"f9", VK_F9},
        {"f10", VK_F10},
        {"f11", VK_F11},
        {"f12", VK_F12},
        // X key names in lower case, for consoles that send those.
        {"prior", VK_PRIOR},
        {"next", VK_NEXT},
        {"control_l", VK_LCONTROL},
        {"control_r", VK_RCONTROL},
        {"shift_l", VK_LSHIFT},
        {"shift_r", VK_RSHIFT},
        {"alt_l", VK_LMENU},
        {"alt_r", VK_RMENU},
        {"super_l", VK_LWIN},
        {"super_r", VK_RWIN},
        {"caps_lock", VK_CAPITAL},
        {"num_lock", VK_NUMLOCK},
        {"scroll_lock", VK_SCROLL},
        {"print", VK_SNAPSHOT},
    };
    return table;
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool extended(WORD vk) {
    switch (vk) {
        case VK_UP:
        case VK_DOWN:
        case VK_LEFT:
        case VK_RIGHT:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_INSERT:
        case VK_DELETE:
        case VK_RCONTROL:
        case VK_RMENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_APPS:
        case VK_NUMLOCK:
        case VK_SNAPSHOT:
            return true;
        default:
            return false;
    }
}

INPUT vk_input(WORD vk, bool down) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = vk;
    i.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    i.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (extended(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
    return i;
}

INPUT unicode_input(wchar_t unit, bool down) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wScan = static_cast<WORD>(unit);
    i.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
    return i;
}

void add_key(std::vector<INPUT>& in, WORD vk, KeyAction a) {
    if (a != KeyAction::up) in.push_back(vk_input(vk, true));
    if (a != KeyAction::down) in.push_back(vk_input(vk, false));
}

}  // namespace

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
    std::wstring w = win::widen(name);
    bool one_char = w.size() == 1 || (w.size() == 2 && IS_HIGH_SURROGATE(w[0]));
    // Names of keys match in any case ("PageDown", "F5"); a single character keeps its case.
    auto it = one_char ? named_keys().end() : named_keys().find(lower_ascii(name));
    if (it != named_keys().end()) {
        add_key(in, it->second, action);
        return send(in, err);
    }
    if (w.empty() || !one_char) {
        if (err) *err = "unknown key: " + name;
        return false;
    }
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
