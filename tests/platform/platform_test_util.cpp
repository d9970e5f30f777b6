#include "platform_test_util.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>

#include "platform/process_table.h"
#include "platform/system_info.h"

namespace noru::test {

std::string child_path() {
    const std::string self = platform::executable_path();
    const bool exe = self.size() > 4 && self.compare(self.size() - 4, 4, ".exe") == 0;
    return platform::path_join(platform::executable_dir(), exe ? "noru_pchild.exe" : "noru_pchild");
}

platform::ProcessOptions child_options(const std::vector<std::string>& ops) {
    platform::ProcessOptions o;
    o.args.push_back(child_path());
    o.args.insert(o.args.end(), ops.begin(), ops.end());
    o.in = platform::Stdio::null();
    return o;
}

std::unique_ptr<platform::Process> start_piped(const std::vector<std::string>& args) {
    platform::ProcessOptions o;
    o.args = args;
    o.in = platform::Stdio::null();
    o.out = platform::Stdio::pipe();
    return platform::Process::start(o);
}

std::string no_cr(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

std::string read_line(platform::Process& p) {
    std::string line;
    char c;
    while (p.read_stdout(&c, 1) == 1) {
        if (c == '\n') break;
        if (c != '\r') line += c;
    }
    return line;
}

std::string unique_name(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return prefix + std::to_string(platform::current_pid()) + "_" + std::to_string(rd()) + "_" +
           std::to_string(counter++);
}

std::string helper_copy(const std::string& helper, const std::string& dir,
                        const std::string& stem) {
    namespace fs = std::filesystem;
    const fs::path from = fs::u8path(helper);
    const fs::path to = fs::u8path(dir) / fs::u8path(stem + from.extension().u8string());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to.u8string();
}

}  // namespace noru::test
