#pragma once
// The console simulator as a child process with its transfer servers on loopback: the ports
// it printed, its directives through standard input, its event lines.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "console_sim/line_process.h"
#include "support/test_util.h"

namespace noru::test {

class SimConsole {
  public:
    // Control port, HTTP server and collect receiver on free ports; the send receiver too
    // (on a free port instead of 19091).
    explicit SimConsole(std::vector<std::string> extra = {})
        : proc(args(std::move(extra)), {}, /*stdin_pipe=*/true) {
        using namespace std::chrono_literals;
        control = port_after("LISTEN ");
        http = port_after("HTTP ");
        file = port_after("FILEPORT ");
        collect = port_after("COLLECTPORT ");
    }

    bool ok() const { return control && http && file && collect; }
    void directive(const std::string& d) { proc.write_stdin(d + "\n"); }
    // The first line from `from` on that starts with `prefix`.
    std::optional<std::string> wait(const std::string& prefix,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                    size_t from = 0, size_t* index = nullptr) {
        return proc.wait_prefix(prefix, timeout, from, index);
    }
    // Every line so far that starts with `prefix`.
    std::vector<std::string> lines_with(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : proc.lines())
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        return out;
    }

    LineProcess proc;
    uint16_t control = 0, http = 0, file = 0, collect = 0;

  private:
    static std::vector<std::string> args(std::vector<std::string> extra) {
        std::vector<std::string> a = {
            bin_dir() + "/console_sim", "--bind",      "127.0.0.1", "--control-port", "0",
            "--no-discovery",           "--file-port", "0"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    uint16_t port_after(const std::string& prefix) {
        auto l = proc.wait_prefix(prefix, std::chrono::seconds(10));
        if (!l) return 0;
        return static_cast<uint16_t>(std::stoi(l->substr(l->rfind(' ') + 1)));
    }
};

}  // namespace noru::test
