#pragma once
// Closing every program the student has open, so that the class starts from a clean desktop.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window_steps.h"
#include "restrictions/app_filter.h"

namespace noru::restrictions {

// Windows: close requests to the windows of the user's programs, 1.5 s, then terminate and
// kill, then the folder windows (at least 3 s). Linux: close requests through wmctrl, then
// browsers and players of the user end (SIGTERM, 1.5 s, SIGKILL). Without wmctrl on Linux
// nothing happens. The agent, what started it and what it started are spared (the players
// it started excepted).
void close_all_non_essential_apps();

struct WmWindow {
    std::string id;  // "0x…"
    uint32_t pid = 0;
};
// The lines of `wmctrl -lp` that name a window and a numeric process id.
std::vector<WmWindow> parse_wmctrl_list(const std::string& text);

// Windows, steps 1 to 3: the processes whose windows are asked to close, and those windows.
// Only windows the student can see count (visible and not cloaked by the compositor).
struct ClosePlan {
    std::vector<uint32_t> candidates;
    std::vector<platform::NativeWindow> windows;
};
ClosePlan close_apps_plan(const std::vector<platform::TopLevelWindow>& windows,
                          const ProcessSnapshot& table, const AgentIdentity& agent);

bool is_media_or_browser_name(const std::string& lower_name);
bool is_linux_browser_name(const std::string& lower_name);
bool is_essential_image(const std::string& lower_name, const std::string& agent_name);

}  // namespace noru::restrictions
