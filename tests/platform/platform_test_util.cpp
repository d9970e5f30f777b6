#include "platform_test_util.h"

#include <algorithm>
#include <atomic>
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

}  // namespace noru::test
