#include "media_test_util.h"

#include <stdexcept>

#include "media/media_commands.h"
#include "platform/process.h"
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
    const std::string path = platform::path_join(dir, "clip.mkv");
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
