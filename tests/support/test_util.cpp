#include "support/test_util.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/file.h"
#include "platform/process_table.h"
#include "platform/system_info.h"

namespace fs = std::filesystem;

namespace noru::test {

std::string bin_dir() {
    return NORU_TEST_BIN_DIR;
}
std::string source_dir() {
    return NORU_SOURCE_DIR;
}

TempDir::TempDir() {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        fs::path p = fs::temp_directory_path() / ("noru_test_" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p.u8string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    noru::platform::remove_tree(path_);
}

std::string TempDir::file(const std::string& name) const {
    // In the system's own form ("a/b" becomes "a\b" on Windows), as the agent's paths are.
    return (fs::u8path(path_) / fs::u8path(name)).make_preferred().u8string();
}

std::string machine_pid_tag() {
    const auto outer = platform::env_get("NORU_OUTER_PID");
    if (outer && !outer->empty() && outer->find_first_not_of("0123456789") == std::string::npos)
        return *outer;
    return std::to_string(platform::current_pid());
}

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

std::string read_file(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
    out << data;
}

}  // namespace noru::test
