#include "core/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/system_info.h"

namespace noru {

namespace {
std::mutex g_out_mutex;
std::mutex g_log_mutex;
std::string g_client_log;
// The client log is kept below this; the full one moves to ".1" (the one before is dropped).
constexpr std::uintmax_t kClientLogLimit = 8u << 20;

bool stdout_prefixed() {
    static const bool on = [] {
        auto v = platform::env_get("NORU_LOG_PREFIX");
        return v && *v == "1";
    }();
    return on;
}

std::tm local_now(std::chrono::system_clock::time_point now) {
    return platform::local_time(std::chrono::system_clock::to_time_t(now));
}

// `module` null: the line of log(), "[stamp] " + text as it always was.
void append_client_log(LogLevel level, const char* module, const std::string& text) {
    try {
        std::lock_guard<std::mutex> lk(g_log_mutex);
        if (g_client_log.empty()) return;
        const std::tm tm = local_now(std::chrono::system_clock::now());
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S] ", &tm);
        const auto path = std::filesystem::u8path(g_client_log);
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) > kClientLogLimit && !ec) {
            auto old = path;
            old += ".1";
            std::filesystem::rename(path, old, ec);
        }
        std::ofstream f(path, std::ios::binary | std::ios::app);
        if (!f) return;
        f << stamp;
        if (module) f << level_name(level) << ' ' << module << ": ";
        f << text << '\n';
    } catch (...) {
        // a log line is never worth a failure
    }
}
}  // namespace

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "DEBUG";
        case LogLevel::info:
            return "INFO";
        case LogLevel::warning:
            return "WARN";
        case LogLevel::error:
            return "ERROR";
    }
    return "INFO";
}

std::string log_prefix(LogLevel level, const char* module) {
    const auto now = std::chrono::system_clock::now();
    const std::tm tm = local_now(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03d ", static_cast<int>(ms));
    return std::string(stamp) + frac + level_name(level) + " " + module + ": ";
}

void log_line(LogLevel level, const char* module, const std::string& text, bool to_stdout) {
    if (to_stdout) {
        std::string whole = stdout_prefixed() ? log_prefix(level, module) + text : text;
        whole.push_back('\n');
        std::lock_guard<std::mutex> lk(g_out_mutex);
        std::fwrite(whole.data(), 1, whole.size(), stdout);
        std::fflush(stdout);
    }
    append_client_log(level, module, text);
}

void out(const std::string& line) {
    log_line(LogLevel::info, "agent", line);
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
    append_client_log(LogLevel::info, nullptr, msg);
}

}  // namespace noru
