#include "media/media_tools.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "core/spared_processes.h"
#include "core/text.h"
#include "platform/process_table.h"
#include "platform/process_tree.h"
#include "platform/system_info.h"
#include "platform/os_names.h"

namespace noru {

namespace {

bool is_file(const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::u8path(p), ec);
}

std::vector<std::string> bundled_copies(MediaTool tool, const std::string& dir) {
    using platform::path_join;
    const std::string bin = path_join(path_join(dir, "ffmpeg"), "bin");
    switch (tool) {
        case MediaTool::ffmpeg:
            return {path_join(bin, "ffmpeg.exe")};
        case MediaTool::ffplay:
            return {path_join(bin, "ffplay.exe")};
        case MediaTool::mpv:
            return {path_join(dir, "mpv.exe"), path_join(path_join(dir, "mpv"), "mpv.exe")};
    }
    return {};
}

const char* tool_name(MediaTool tool) {
    switch (tool) {
        case MediaTool::ffmpeg:
            return "ffmpeg";
        case MediaTool::ffplay:
            return "ffplay";
        case MediaTool::mpv:
            return "mpv";
    }
    return "";
}

}  // namespace

ToolSearch default_tool_search() {
    ToolSearch s;
    s.resource_dir = resource_dir();
    s.bundled_first = platform::media_tools_bundled();
    return s;
}

std::string find_media_tool(MediaTool tool, const ToolSearch& search) {
    if (search.bundled_first) {
        const std::string dir = search.resource_dir.empty() ? resource_dir() : search.resource_dir;
        for (const std::string& p : bundled_copies(tool, dir))
            if (is_file(p)) return p;
    }
    if (search.search_path) return platform::find_in_path(tool_name(tool));
    return {};
}

std::string find_ffmpeg() {
    return find_media_tool(MediaTool::ffmpeg, default_tool_search());
}
std::string find_ffplay() {
    return find_media_tool(MediaTool::ffplay, default_tool_search());
}
std::string find_mpv() {
    return find_media_tool(MediaTool::mpv, default_tool_search());
}

std::unique_ptr<platform::Process> start_media_tool(platform::ProcessOptions opts,
                                                    MediaMarker marker, std::string* err) {
    if (opts.args.empty() || opts.args[0].empty()) {
        if (err) *err = "media tool not found";
        return nullptr;
    }
    if (marker == MediaMarker::stream) opts.extra_env.emplace_back(NORU_STREAM_ENV, "1");
    if (marker == MediaMarker::media) opts.extra_env.emplace_back(NORU_MEDIA_ENV, "1");
    return platform::Process::start(opts, err);
}

}  // namespace noru

namespace noru {

std::string first_existing_file(const std::vector<std::string>& candidates) {
    for (const std::string& p : candidates)
        if (is_file(p)) return p;
    return {};
}

void kill_tree_and_forget(std::unique_ptr<platform::Process>& p) {
    if (!p) return;
    if (p->running()) {
        platform::kill_process_tree(p->pid());
        p->wait_for(2000);
    }
    p.reset();
}

void terminate_and_forget(std::unique_ptr<platform::Process>& p, int wait_ms) {
    if (!p) return;
    if (p->running()) p->terminate_then_kill(wait_ms);
    p.reset();
}

void kill_all_ffmpeg() {
    const uint32_t self = platform::current_pid();
    const std::vector<uint32_t> spared = spared_from_sweeps();
    for (const auto& p : platform::list_processes(platform::pf_basic)) {
        if (p.pid == self || std::find(spared.begin(), spared.end(), p.pid) != spared.end())
            continue;
        if (lower_ascii(p.name).find("ffmpeg") == std::string::npos) continue;
        platform::kill_process(p.pid);
    }
}

int raise_windows(const std::string& title_part, platform::ShowMode mode,
                  const std::string& log_line, uint32_t pid) {
    int n = 0;
    for (platform::NativeWindow w : platform::find_windows_by_title(title_part, pid)) {
        platform::show_window(w, mode);
        platform::set_topmost(w, false);
        out(log_line);
        ++n;
    }
    return n;
}

}  // namespace noru
