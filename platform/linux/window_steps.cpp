// window_steps (linux): the window manager keeps the stacking order here, so the Win32 steps
// find nothing and do nothing; closing windows goes through the window manager (wmctrl).
#include "platform/window_steps.h"

#include "platform/process.h"

namespace noru::platform {

std::vector<TopLevelWindow> top_level_windows() {
    return {};
}

std::vector<NativeWindow> find_windows_by_title(const std::string&, std::uint32_t) {
    return {};
}

bool show_window(NativeWindow, ShowMode) {
    return false;
}

bool set_topmost(NativeWindow, bool, std::string*) {
    return true;
}

bool window_steps_supported() {
    return false;
}

bool is_close_command(const void*) {
    return false;
}

bool request_window_close(NativeWindow, int) {
    return false;
}

std::string window_class_name(NativeWindow) {
    return {};
}

bool wm_control_available() {
    return !find_in_path("wmctrl").empty();
}

std::optional<std::string> wm_window_list() {
    if (!wm_control_available()) return std::nullopt;
    ProcessOptions o;
    o.args = {"wmctrl", "-lp"};
    o.err = Stdio::null();
    std::string out;
    int code = -1;
    if (!run_capture_with(o, &out, &code, 10000) || code != 0) return std::nullopt;
    return out;
}

void wm_close_window(const std::string& id) {
    ProcessOptions o;
    o.args = {"wmctrl", "-ic", id};
    o.err = Stdio::null();
    std::string out;
    int code = 0;
    run_capture_with(o, &out, &code, 10000);
}

}  // namespace noru::platform
