// Parts of the platform layer that are the same on every system.
#include "platform/process.h"
#include "platform/system_info.h"

#include <filesystem>

namespace noru::platform {

void Process::terminate_then_kill(int wait_ms) {
    if (!running()) {
        wait_for(0);
        return;
    }
    terminate();
    if (!wait_for(wait_ms)) {
        kill();
        wait_for(2000);
    }
}

std::string Process::read_all_stdout() {
    std::string out;
    char buf[4096];
    long n;
    while ((n = read_stdout(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

std::string Process::read_all_stderr() {
    std::string out;
    char buf[4096];
    long n;
    while ((n = read_stderr(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

std::string path_join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    return (std::filesystem::u8path(a) / std::filesystem::u8path(b)).u8string();
}

std::string executable_dir() {
    const std::string exe = executable_path();
    if (exe.empty()) return {};
    return std::filesystem::u8path(exe).parent_path().u8string();
}

}  // namespace noru::platform
