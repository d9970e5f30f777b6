#include "platform/system_info.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace noru::platform {

namespace {

// getenv/setenv are not thread-safe against each other; every access made here is serialised.
std::mutex g_env_mu;

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

bool passwd_entry(passwd* pw, std::vector<char>* buf) {
    passwd* res = nullptr;
    buf->resize(16384);
    return ::getpwuid_r(::geteuid(), pw, buf->data(), buf->size(), &res) == 0 && res;
}

std::string strip_trailing_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// An XDG base variable counts only when it holds an absolute path.
std::string xdg_or(const char* var, const char* fallback_below_home) {
    auto v = env_get(var);
    if (v && !v->empty() && (*v)[0] == '/') return strip_trailing_slashes(*v);
    return path_join(home_dir(), fallback_below_home);
}

}  // namespace

std::string computer_name() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::string login_name() {
    passwd pw{};
    std::vector<char> buf;
    if (!passwd_entry(&pw, &buf) || !pw.pw_name) return {};
    return trim(pw.pw_name);
}

std::optional<std::string> env_get(const std::string& name) {
    std::lock_guard<std::mutex> lk(g_env_mu);
    const char* v = ::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

bool env_set(const std::string& name, const std::string& value, bool overwrite) {
    if (name.empty() || name.find('=') != std::string::npos) return false;
    std::lock_guard<std::mutex> lk(g_env_mu);
    return ::setenv(name.c_str(), value.c_str(), overwrite ? 1 : 0) == 0;
}

bool env_unset(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos) return false;
    std::lock_guard<std::mutex> lk(g_env_mu);
    return ::unsetenv(name.c_str()) == 0;
}

void console_utf8() {
    // Terminals and the watchdog's capture take the bytes as they are.
}

std::string system_program(const std::string& relative) {
    return relative;
}

std::string route_gui_output(const std::string&) {
    // A program here always has the streams its starter gave it.
    return "inherited";
}

std::tm local_time(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string temp_dir() {
    auto v = env_get("TMPDIR");
    if (v && !v->empty()) return strip_trailing_slashes(*v);
    return "/tmp";
}

std::string home_dir() {
    auto v = env_get("HOME");
    if (v && !v->empty()) return strip_trailing_slashes(*v);
    passwd pw{};
    std::vector<char> buf;
    if (passwd_entry(&pw, &buf) && pw.pw_dir) return strip_trailing_slashes(pw.pw_dir);
    return "/";
}

std::string local_appdata_dir() {
    return config_home();
}
std::string config_home() {
    return xdg_or("XDG_CONFIG_HOME", ".config");
}
std::string data_home() {
    return xdg_or("XDG_DATA_HOME", ".local/share");
}

std::string executable_path() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

bool make_dirs(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    const auto p = std::filesystem::u8path(path);
    std::filesystem::create_directories(p, ec);
    return std::filesystem::is_directory(p, ec);
}

bool atomic_replace(const std::string& source, const std::string& target, std::string* err) {
    if (::rename(source.c_str(), target.c_str()) == 0) return true;
    if (err) *err = "rename " + source + " -> " + target + ": " + std::strerror(errno);
    return false;
}

bool is_admin() {
    return ::geteuid() == 0;
}

}  // namespace noru::platform
