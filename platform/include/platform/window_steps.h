#pragma once
// Steps on other programs' top-level windows: find them by title or owner, show or maximise
// them, put them above all others. Real on Windows; everywhere else they find nothing and do
// nothing (the window manager decides there).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace noru::platform {

// A native top-level window handle (HWND on Windows).
using NativeWindow = std::uintptr_t;

struct TopLevelWindow {
    NativeWindow handle = 0;
    std::uint32_t pid = 0;  // owning process (GetWindowThreadProcessId)
    std::string title;      // GetWindowTextW, UTF-8
    bool visible = false;   // IsWindowVisible
    // Hidden by the desktop compositor although visible (DWMWA_CLOAKED: a modern app's
    // parked or suspended window, another virtual desktop's). False where it cannot be read.
    bool cloaked = false;
};

// Every top-level window in the system's enumeration order (EnumWindows).
std::vector<TopLevelWindow> top_level_windows();

// Top-level windows whose title contains `part` (case-sensitive) and, when `pid` is not 0,
// that belong to that process.
std::vector<NativeWindow> find_windows_by_title(const std::string& part, std::uint32_t pid = 0);

enum class ShowMode {
    show,            // SW_SHOW
    normal,          // SW_SHOWNORMAL
    show_maximized,  // SW_SHOWMAXIMIZED
    maximize,        // SW_MAXIMIZE
};
// ShowWindow; false when the handle is not a window.
bool show_window(NativeWindow w, ShowMode mode);

// SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE [| SWP_SHOWWINDOW]).
// False with the system's error text in `err` on failure. Elsewhere: nothing, true.
bool set_topmost(NativeWindow w, bool show_window_too, std::string* err = nullptr);

// Asks a window to close: WM_CLOSE through SendMessageTimeoutW with SMTO_ABORTIFHUNG, so that
// a hung window costs at most timeout_ms. False when not sent, and always elsewhere.
bool request_window_close(NativeWindow w, int timeout_ms);
// GetClassNameW (up to 256 characters), UTF-8; empty elsewhere.
std::string window_class_name(NativeWindow w);

// The X window manager, through wmctrl (Linux; nothing elsewhere).
bool wm_control_available();
// The text of `wmctrl -lp`; nullopt when wmctrl is missing or fails.
std::optional<std::string> wm_window_list();
// `wmctrl -ic id`: the window manager asks the window to close (output and status ignored).
void wm_close_window(const std::string& id);

// Whether the steps above act on this system.
bool window_steps_supported();

// Whether a native window message (a MSG*, as Qt hands it over for "windows_generic_MSG") is
// the system menu's close command: WM_SYSCOMMAND whose wParam & 0xFFF0 is SC_CLOSE (Alt+F4,
// the title bar's menu). Always false on other systems.
bool is_close_command(const void* native_message);

}  // namespace noru::platform
