#include "media_test_util.h"

#include <filesystem>
#include <stdexcept>

#include "media/media_commands.h"
#include "platform/process.h"
#include "core/text.h"
#include "platform/system_info.h"

namespace noru::test {

void run_media_command(const std::string& cmd) {
    static AgentContext agent;
    for (const CommandDef& d : media::commands()) {
        if (!d.matches(cmd)) continue;
        d.handle(cmd, d.parse(cmd), CommandContext{nullptr, agent});
        return;
    }
    throw std::runtime_error("no media row takes " + cmd);
}

std::string make_clip(const std::string& dir, int seconds) {
    std::string path = platform::path_join(dir, "clip.mkv");
    std::string out;
    int code = -1;
    const std::string src = "testsrc=duration=" + std::to_string(seconds) + ":size=160x120:rate=10";
    if (!platform::run_capture({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", src,
                                "-c:v", "libx264", "-preset", "ultrafast", path},
                               &out, &code, 60000) ||
        code != 0)
        return {};
    return path;
}

std::vector<platform::ProcessInfo> processes_where(
    unsigned fields, const std::function<bool(const platform::ProcessInfo&)>& pred) {
    std::vector<platform::ProcessInfo> v;
    for (auto& p : platform::list_processes(fields))
        if (pred(p)) v.push_back(std::move(p));
    return v;
}

bool has_env(const platform::ProcessInfo& p, const std::string& var, const std::string& value) {
    auto it = p.env.find(var);
    return it != p.env.end() && it->second == value;
}

}  // namespace noru::test

namespace noru::test {

std::vector<std::string> x_window_titles() {
    std::string out;
    int code = -1;
    std::vector<std::string> titles;
    if (!platform::run_capture({"xwininfo", "-root", "-tree"}, &out, &code, 10000)) return titles;
    // Lines look like:   0x400007 "View_stream": ("mpv" "mpv")  1920x1080+0+0  +0+0
    for (const std::string& line : split_lines(out)) {
        size_t a = line.find(" \"");
        if (a == std::string::npos) continue;
        size_t b = line.find("\":", a + 2);
        if (b == std::string::npos) continue;
        titles.push_back(line.substr(a + 2, b - a - 2));
    }
    return titles;
}

bool x_window_titled(const std::string& title) {
    for (const std::string& t : x_window_titles())
        if (t == title) return true;
    return false;
}

std::string renamed_program(const std::string& dir, const std::string& program,
                            const std::string& new_name) {
    const std::string target = platform::find_in_path(program);
    if (target.empty()) return {};
    std::string link = platform::path_join(dir, new_name);
    std::error_code ec;
    if (std::filesystem::is_symlink(link, ec)) return link;
    std::filesystem::create_symlink(target, link, ec);
    return ec ? std::string() : link;
}

PatternSender::PatternSender(const std::string& ffmpeg, const std::string& group, int port) {
    platform::ProcessOptions o;
    // A constant rate fills a receiver's probe at once; a key frame with the stream headers
    // every 5 frames lets a late receiver find them within that probe.
    o.args = {ffmpeg,
              "-nostdin",
              "-loglevel",
              "error",
              "-re",
              "-f",
              "lavfi",
              "-i",
              "testsrc=size=320x240:rate=25",
              "-pix_fmt",
              "yuv420p",
              "-c:v",
              "libx264",
              "-preset",
              "ultrafast",
              "-tune",
              "zerolatency",
              "-g",
              "5",
              "-b:v",
              "1M",
              "-minrate",
              "1M",
              "-maxrate",
              "1M",
              "-bufsize",
              "200k",
              "-x264-params",
              "nal-hrd=cbr:repeat-headers=1",
              "-f",
              "mpegts",
              "udp://" + group + ":" + std::to_string(port) + "?pkt_size=1316&ttl=1"};
    o.in = o.out = o.err = platform::Stdio::null();
    p_ = platform::Process::start(o);
}

PatternSender::~PatternSender() {
    if (p_ && p_->running()) p_->terminate_then_kill(1000);
}

bool PatternSender::running() {
    return p_ && p_->running();
}

}  // namespace noru::test
