// Parts of the platform layer that are the same on every system.
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/system_info.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include "common_detail.h"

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

bool run_capture(const std::vector<std::string>& args, std::string* out, int* code, int timeout_ms,
                 std::string* err) {
    ProcessOptions o;
    o.args = args;
    return run_capture_with(std::move(o), out, code, timeout_ms, err);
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

namespace detail {

std::string image_stem(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (s.size() > 4 && s.compare(s.size() - 4, 4, ".exe") == 0) s.resize(s.size() - 4);
    return s;
}

bool browser_address_ok(const std::string& url, std::string* err) {
    // Browsers drop leading blanks from an argument before they look for a '-'.
    const size_t first = url.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) {
        if (err) *err = "nothing to open";
        return false;
    }
    if (url[first] == '-') {
        if (err) *err = "not a web address: " + url;
        return false;
    }
    return true;
}

}  // namespace detail

bool image_name_matches(const std::string& image, const std::string& wanted) {
    const std::string stem = detail::image_stem(wanted);
    return !stem.empty() && detail::image_stem(image) == stem;
}

int end_processes_by_image_name(const std::vector<std::string>& names, int wait_ms,
                                const std::vector<uint32_t>& spare) {
    // A killed process still needs a moment to leave the table.
    constexpr int kKillWaitMs = 2000;
    // One that cannot be asked (gone already, or not ours to end) is not waited for.
    std::vector<uint32_t> asked;
    for (uint32_t pid : detail::sweep_targets(names))
        if (std::find(spare.begin(), spare.end(), pid) == spare.end() && terminate_process(pid))
            asked.push_back(pid);
    // One deadline for all: each has had wait_ms since it was asked.
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(0, wait_ms));
    std::vector<uint32_t> left;
    for (uint32_t pid : asked) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (!wait_process_gone(pid, static_cast<int>(std::max<long long>(0, ms))))
            left.push_back(pid);
    }
    for (uint32_t pid : left) kill_process(pid);
    int gone = static_cast<int>(asked.size() - left.size());
    for (uint32_t pid : left)
        if (wait_process_gone(pid, kKillWaitMs)) ++gone;
    return gone;
}

}  // namespace noru::platform
