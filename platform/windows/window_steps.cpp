// window_steps (windows): EnumWindows, GetWindowTextW, GetWindowThreadProcessId, ShowWindow and
// SetWindowPos(HWND_TOPMOST).
#include "platform/window_steps.h"

#include <windows.h>

#include "win_text.h"

namespace noru::platform {
namespace {

HWND as_hwnd(NativeWindow w) {
    return reinterpret_cast<HWND>(w);
}

// DWMWA_CLOAKED through dwmapi.dll, found at run time: Windows 7 and Wine may lack the
// attribute, and the window is then taken as not cloaked.
constexpr DWORD kDwmwaCloaked = 14;
using DwmGetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);

DwmGetWindowAttributeFn dwm_get_attribute() {
    static const DwmGetWindowAttributeFn fn = [] {
        HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return dwm ? reinterpret_cast<DwmGetWindowAttributeFn>(
                         reinterpret_cast<void*>(GetProcAddress(dwm, "DwmGetWindowAttribute")))
                   : nullptr;
    }();
    return fn;
}

bool is_cloaked(HWND hwnd) {
    DwmGetWindowAttributeFn get = dwm_get_attribute();
    if (!get) return false;
    DWORD cloaked = 0;
    return SUCCEEDED(get(hwnd, kDwmwaCloaked, &cloaked, sizeof cloaked)) && cloaked != 0;
}

BOOL CALLBACK collect(HWND hwnd, LPARAM lp) {
    auto* out = reinterpret_cast<std::vector<TopLevelWindow>*>(lp);
    TopLevelWindow t;
    t.handle = reinterpret_cast<NativeWindow>(hwnd);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    t.pid = pid;
    int len = GetWindowTextLengthW(hwnd);
    if (len > 0) {
        std::wstring buf(static_cast<size_t>(len) + 1, L'\0');
        int n = GetWindowTextW(hwnd, buf.data(), len + 1);
        if (n > 0) t.title = win::narrow(buf.data(), static_cast<size_t>(n));
    }
    t.visible = IsWindowVisible(hwnd) != FALSE;
    t.cloaked = t.visible && is_cloaked(hwnd);
    out->push_back(std::move(t));
    return TRUE;
}

}  // namespace

std::vector<TopLevelWindow> top_level_windows() {
    std::vector<TopLevelWindow> out;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&out));
    return out;
}

std::vector<NativeWindow> find_windows_by_title(const std::string& part, std::uint32_t pid) {
    std::vector<NativeWindow> out;
    for (const auto& w : top_level_windows()) {
        if (pid != 0 && w.pid != pid) continue;
        if (w.title.find(part) == std::string::npos) continue;
        out.push_back(w.handle);
    }
    return out;
}

bool show_window(NativeWindow w, ShowMode mode) {
    HWND h = as_hwnd(w);
    if (!IsWindow(h)) return false;
    int cmd = SW_SHOW;
    switch (mode) {
        case ShowMode::show:
            cmd = SW_SHOW;
            break;
        case ShowMode::normal:
            cmd = SW_SHOWNORMAL;
            break;
        case ShowMode::show_maximized:
            cmd = SW_SHOWMAXIMIZED;
            break;
        case ShowMode::maximize:
            cmd = SW_MAXIMIZE;
            break;
    }
    ShowWindow(h, cmd);  // the result is the previous visibility, not success
    return true;
}

bool set_topmost(NativeWindow w, bool show_window_too, std::string* err) {
    UINT flags = SWP_NOMOVE | SWP_NOSIZE;
    if (show_window_too) flags |= SWP_SHOWWINDOW;
    if (SetWindowPos(as_hwnd(w), HWND_TOPMOST, 0, 0, 0, 0, flags)) return true;
    DWORD code = GetLastError();
    if (err) *err = "[WinError " + std::to_string(code) + "] " + win::error_text(code);
    return false;
}

bool request_window_close(NativeWindow w, int timeout_ms) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(reinterpret_cast<HWND>(w), WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG,
                               static_cast<UINT>(timeout_ms), &result) != 0;
}

std::string window_class_name(NativeWindow w) {
    wchar_t buf[257];
    const int n = GetClassNameW(reinterpret_cast<HWND>(w), buf, 256);
    return n > 0 ? win::narrow(buf, static_cast<size_t>(n)) : std::string();
}

// No X window manager to talk to.
bool wm_control_available() {
    return false;
}

std::optional<std::string> wm_window_list() {
    return std::nullopt;
}

void wm_close_window(const std::string&) {}

bool window_steps_supported() {
    return true;
}

bool is_close_command(const void* native_message) {
    const auto* m = static_cast<const MSG*>(native_message);
    return m && m->message == WM_SYSCOMMAND && (m->wParam & 0xFFF0) == SC_CLOSE;
}

}  // namespace noru::platform
