// window_steps (linux): the window manager keeps the stacking order here, so every step finds
// nothing and does nothing.
#include "platform/window_steps.h"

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

}  // namespace noru::platform
