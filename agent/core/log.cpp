#include "core/log.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <mutex>

namespace noru {

namespace {
std::mutex g_out_mutex;
std::mutex g_log_mutex;
std::string g_client_log;
}  // namespace

void out(const std::string& line) {
    std::string whole = line;
    whole.push_back('\n');
    std::lock_guard<std::mutex> lk(g_out_mutex);
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

void set_client_log(const std::string& path) {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    g_client_log = path;
}

const std::string& client_log() {
    // The path is set once at start-up, before other threads exist.
    return g_client_log;
}

void log(const std::string& msg) {
    try {
        std::lock_guard<std::mutex> lk(g_log_mutex);
        if (g_client_log.empty()) return;
        std::time_t t = std::time(nullptr);
        // std::localtime's buffer is shared; only this function uses it, under the lock.
        const std::tm* tm = std::localtime(&t);
        if (!tm) return;
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S] ", tm);
        std::ofstream f(std::filesystem::u8path(g_client_log), std::ios::binary | std::ios::app);
        if (!f) return;
        f << stamp << msg << '\n';
    } catch (...) {
        // a log line is never worth a failure
    }
}

}  // namespace noru
