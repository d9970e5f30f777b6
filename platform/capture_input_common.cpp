#include "platform/capture_input.h"

#include "platform/system_info.h"

namespace noru::platform {

std::vector<std::string> ffmpeg_screen_input(int framerate) {
    const std::string rate = std::to_string(framerate);
    if (is_windows) return {"-f", "gdigrab", "-framerate", rate, "-i", "desktop"};
    std::string display = env_get("DISPLAY").value_or("");
    if (display.empty()) display = ":0";
    return {"-f", "x11grab", "-framerate", rate, "-i", display};
}

}  // namespace noru::platform
