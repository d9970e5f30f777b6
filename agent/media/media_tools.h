#pragma once
// Finding and starting the external media programs ffmpeg, ffplay and mpv.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/window_steps.h"

namespace noru {

enum class MediaTool { ffmpeg, ffplay, mpv };

struct ToolSearch {
    std::string resource_dir;    // empty: the resource folder
    bool bundled_first = false;  // look at the bundled copies before the search path
    bool search_path = true;
};
// The default search: on Windows the bundled copies in the resource folder come first
// (ffmpeg\bin\ffmpeg.exe, ffmpeg\bin\ffplay.exe, mpv.exe or mpv\mpv.exe), then the search
// path; elsewhere the search path only.
ToolSearch default_tool_search();
// Full path of the tool, or empty when it is nowhere.
std::string find_media_tool(MediaTool tool, const ToolSearch& search);
std::string find_ffmpeg();
std::string find_ffplay();
std::string find_mpv();

// Environment markers that find the agent's own players again in the process table.
enum class MediaMarker { none, stream /* NORU_STREAM=1 */, media /* NORU_MEDIA=1 */ };
constexpr const char* NORU_STREAM_ENV = "NORU_STREAM";
constexpr const char* NORU_MEDIA_ENV = "NORU_MEDIA";

// Starts a media tool: opts.args[0] is the program (a path from find_*), no console window
// on Windows; the marker is added to the child's environment. Null and `err` on failure.
std::unique_ptr<platform::Process> start_media_tool(platform::ProcessOptions opts,
                                                    MediaMarker marker = MediaMarker::none,
                                                    std::string* err = nullptr);

}  // namespace noru

namespace noru {

// The first of `candidates` that is an existing file, or empty.
std::string first_existing_file(const std::vector<std::string>& candidates);

// Kills the process with all it started (when it still runs) and forgets it.
void kill_tree_and_forget(std::unique_ptr<platform::Process>& p);
// Asks the process to end, waits up to wait_ms, kills it on timeout, forgets it.
void terminate_and_forget(std::unique_ptr<platform::Process>& p, int wait_ms);

// Ends at once every process whose name contains "ffmpeg" in any letter case (not this
// process, nor the ones spared_from_sweeps lists); failures for single processes are ignored.
void kill_all_ffmpeg();

// For every top-level window whose title contains `title_part` (and, when `pid` is not 0,
// that belongs to it): ShowWindow with `mode`, then topmost; `log_line` printed for each.
// Nothing elsewhere than on Windows. Returns how many windows it found.
int raise_windows(const std::string& title_part, platform::ShowMode mode,
                  const std::string& log_line, uint32_t pid = 0);

}  // namespace noru
