#include "watchdog.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/session.h"
#include "platform/system_info.h"

namespace noru::watchdog {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) {
    return std::error_code(e, std::generic_category()).message();
}

std::string noru_logs(const std::string& base) {
    return platform::path_join(platform::path_join(base, "NORU"), "logs");
}

bool is_file(const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::u8path(p), ec);
}

void sleep_seconds(double s) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(s * 1000)));
}

std::string quote_list(const std::vector<std::string>& args) {
    std::string out = "[";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        out += "'" + args[i] + "'";
    }
    return out + "]";
}

}  // namespace

std::string agent_exe_name() {
    return platform::is_windows ? "Norudesk.exe" : "Norudesk";
}

LogFolderEnv current_log_folder_env() {
    LogFolderEnv e;
    e.admin = platform::is_admin();
    e.env = [](const std::string& n) { return platform::env_get(n); };
    e.home = platform::home_dir();
    e.temp = platform::temp_dir();
    return e;
}

std::vector<std::string> log_folder_candidates(const LogFolderEnv& e) {
    auto var = [&](const char* name, const std::string& fallback) {
        auto v = e.env ? e.env(name) : std::nullopt;
        return (v && !v->empty()) ? *v : fallback;
    };
    auto under_home = [&](const char* a, const char* b) {
        return platform::path_join(platform::path_join(e.home, a), b);
    };
    std::vector<std::string> out;
    // The Windows variable names are honoured everywhere (a terminal server or a test sets
    // them); where they are unset on other systems, the freedesktop places stand in.
    if (e.admin)
        out.push_back(
            noru_logs(var("PROGRAMDATA", platform::is_windows ? "C:\\ProgramData" : "/var/log")));
    out.push_back(
        noru_logs(var("LOCALAPPDATA", platform::is_windows
                                          ? under_home("AppData", "Local")
                                          : var("XDG_STATE_HOME", under_home(".local", "state")))));
    out.push_back(noru_logs(var(
        "APPDATA", platform::is_windows ? under_home("AppData", "Roaming")
                                        : var("XDG_DATA_HOME", under_home(".local", "share")))));
    out.push_back(noru_logs(e.temp));
    return out;
}

bool log_folder_usable(const std::string& dir) {
    if (!platform::make_dirs(dir)) return false;
    const fs::path probe = fs::u8path(platform::path_join(dir, ".__writetest"));
    {
        std::ofstream f(probe, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f << ".";
        f.close();
        if (!f) return false;
    }
    std::error_code ec;
    return fs::remove(probe, ec) && !ec;
}

std::string choose_log_folder(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates)
        if (log_folder_usable(c)) return c;
    if (candidates.empty()) return {};
    platform::make_dirs(candidates.back());
    return candidates.back();
}

std::string format_log_line(const std::string& msg) {
    static std::mutex m;  // std::localtime shares one buffer
    std::time_t now = std::time(nullptr);
    char stamp[32] = "0000-00-00 00:00:00";
    {
        std::lock_guard<std::mutex> lock(m);
        if (const std::tm* t = std::localtime(&now))
            std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", t);
    }
    return "[" + std::string(stamp) + "] " + msg + "\n";
}

WatchdogLog::WatchdogLog(std::string dir, unsigned session)
    : name_("watchdog_S" + std::to_string(session) + ".log"),
      path_(platform::path_join(dir, name_)) {}

void WatchdogLog::write(const std::string& msg) {
    const std::string line = format_log_line(msg);
    auto append = [&](const std::string& p) {
        std::ofstream f(fs::u8path(p), std::ios::binary | std::ios::app);
        if (!f) return false;
        f << line;
        f.close();
        return static_cast<bool>(f);
    };
    if (append(path_)) return;
    const std::string tmp_dir = noru_logs(platform::temp_dir());
    platform::make_dirs(tmp_dir);
    if (append(platform::path_join(tmp_dir, name_))) return;
    // Standard error is the last resort; when that is gone too the line is dropped.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

AgentCommand find_agent_command(const std::string& appdir) {
    AgentCommand c;
    const std::string exe = platform::path_join(appdir, agent_exe_name());
    const std::string dev = platform::path_join(appdir, DEV_FALLBACK_FILE);
    c.exe_exists = is_file(exe);
    c.dev_exists = is_file(dev);
    if (c.exe_exists) {
        c.args = {exe};
        return c;
    }
    if (!c.dev_exists) return c;
    std::ifstream in(fs::u8path(dev), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        line.erase(0, b);
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a BOM from Notepad
        break;
    }
    if (line.empty()) return c;
    fs::path target = fs::u8path(line);
    if (target.is_relative()) target = fs::u8path(appdir) / target;
    if (is_file(target.u8string())) c.args = {target.lexically_normal().u8string()};
    return c;
}

std::string previous_log_path(const std::string& agent_log) {
    return agent_log + ".prev";
}

bool keep_previous_log(const std::string& agent_log) {
    if (!is_file(agent_log)) return false;
    // An empty log (the agent wrote nothing) would only push out a useful one.
    std::error_code ec;
    if (fs::file_size(fs::u8path(agent_log), ec) == 0 && !ec) return false;
    return platform::atomic_replace(agent_log, previous_log_path(agent_log));
}

int run() {
    platform::console_utf8();
    // 1. APPDIR and the session id.
    const std::string exe_path = platform::executable_path();
    const std::string appdir = platform::executable_dir();
    const unsigned session = platform::session_id();
    const std::string sid = std::to_string(session);

    // 2. The log folder, chosen once.
    const std::string log_dir = choose_log_folder(log_folder_candidates(current_log_folder_env()));

    // 3. One watchdog per desktop session; a second one leaves before it logs anything.
    auto guard = platform::SingleInstance::acquire(
        "Local\\NORU_CLIENT_WATCHDOG_S" + sid,
        platform::path_join(platform::temp_dir(), "noru_watchdog.S" + sid + ".lock"));
    if (guard->state() == platform::SingleInstance::State::already_running) return 0;

    WatchdogLog log(log_dir, session);
    const std::string client_log = platform::path_join(log_dir, "client_last_S" + sid + ".log");

    // 4. Who we are and what is there.
    log.write("=== Watchdog start ===");
    log.write("APPDIR=" + appdir);
    log.write("EXE=" + exe_path);
    AgentCommand cmd = find_agent_command(appdir);
    log.write(std::string("Check files: ") + agent_exe_name() + "=" +
              (cmd.exe_exists ? "yes" : "no") + ", " + DEV_FALLBACK_FILE + "=" +
              (cmd.dev_exists ? "yes" : "no"));

    // 5. The agent command.
    if (cmd.args.empty()) {
        log.write("❌ Agent not found in APPDIR: " + appdir + " (no " + agent_exe_name() +
                  ", no usable " + DEV_FALLBACK_FILE + ")");
        return 1;
    }
    // 6.
    log.write("Launch command: " + quote_list(cmd.args));

    for (;;) {
        const char* stage = "opening the agent log";
        try {
            std::string out_path = client_log;
            keep_previous_log(client_log);  // a failure leaves the old one to be replaced
            {
                std::ofstream probe(fs::u8path(out_path), std::ios::binary | std::ios::trunc);
                if (!probe) {
                    const int e = errno;
                    const std::string tmp =
                        platform::path_join(platform::temp_dir(), "NORU_client_last.log");
                    log.write("⚠️ Could not open CL_LOG at " + out_path +
                              ". Using temp: " + tmp + ". Err=" + errno_text(e));
                    out_path = tmp;
                }
            }
            stage = "starting the agent";
            platform::ProcessOptions opts;
            opts.args = cmd.args;
            opts.working_dir = appdir;
            opts.in = platform::Stdio::null();
            opts.out = platform::Stdio::file(out_path);
            opts.err_to_out = true;
            opts.show_console = false;
            std::string err;
            std::unique_ptr<platform::Process> child = platform::Process::start(opts, &err);
            if (!child)
                throw std::runtime_error("could not start " + cmd.args.front() + ": " + err);
            log.write("Started client PID=" + std::to_string(child->pid()));

            stage = "waiting for the agent";
            int code = 0;
            while (!child->wait_for(500, &code)) {
            }
            log.write("Client exited with code " + std::to_string(code));
            child.reset();  // closes our side of the agent's log

            stage = "waiting to restart";
            sleep_seconds(RESTART_DELAY_SEC);
        } catch (const std::exception& e) {
            // C++ carries no stack trace with an exception: the stage names where it arose.
            log.write(std::string("Watchdog exception: ") + e.what() + "\n  while " + stage);
            sleep_seconds(1.0);
        } catch (...) {
            log.write(std::string("Watchdog exception: unknown error\n  while ") + stage);
            sleep_seconds(1.0);
        }
    }
}

}  // namespace noru::watchdog
