// Stands in for the agent (and for the driver installers) in the watchdog and installer
// tests: records each start beside its own executable, writes to both output streams, then
// either exits with the code in NORU_STANDIN_EXIT or runs until it is killed (always the
// latter when a file named like itself plus ".hold" lies beside it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process_table.h"
#include "platform/system_info.h"

int main() {
    namespace fs = std::filesystem;
    // Read standard input to its end first: when the starter passes on a live stream instead
    // of the null device, this blocks and the start is never recorded.
    char buf[256];
    while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
    }
    const std::string pid = std::to_string(noru::platform::current_pid());
    std::error_code ec;
    const std::string cwd = fs::current_path(ec).u8string();
    {
        std::ofstream rec(fs::u8path(noru::platform::executable_path() + ".starts"),
                          std::ios::binary | std::ios::app);
        rec << "pid=" << pid << " cwd=" << cwd << "\n";
    }
    std::printf("standin stdout pid=%s\n", pid.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "standin stderr pid=%s\n", pid.c_str());
    std::fflush(stderr);
    const bool hold = fs::exists(fs::u8path(noru::platform::executable_path() + ".hold"), ec);
    auto code = noru::platform::env_get("NORU_STANDIN_EXIT");
    if (code && !hold) return std::atoi(code->c_str());
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}
