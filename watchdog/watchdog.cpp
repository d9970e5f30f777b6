#include "watchdog.h"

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

#include "platform/file.h"
#include "platform/process.h"
#include "platform/session.h"
#include "platform/system_info.h"

namespace noru::watchdog {

namespace fs = std::filesystem;

namespace {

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

std::string use_own_temp_dir(std::string* refused, const std::string& shared_base) {
    std::string dir = platform::private_temp_dir(refused, shared_base);
    if (!dir.empty() && dir != platform::temp_dir()) platform::env_set("TMPDIR", dir);
    return dir;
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
    if (!e.temp.empty()) out.push_back(noru_logs(e.temp));
    return out;
}

bool create_fresh_file(const std::string& path, std::string* err) {
    if (platform::entry_exists(path) && !platform::remove_file(path, err)) return false;
    platform::OutFile f = platform::OutFile::create_new(path, err);
    return f.valid() && f.close(err);
}

bool log_folder_usable(const std::string& dir) {
    if (!platform::make_dirs(dir)) return false;
    const std::string probe = platform::path_join(dir, ".__writetest");
    if (platform::entry_exists(probe) && !platform::remove_file(probe)) return false;
    platform::OutFile f = platform::OutFile::create_new(probe);
    if (!f.valid()) return false;
    const bool written = f.write_all(".", 1) && f.close();
    return platform::remove_file(probe) && written;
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

WatchdogLog::WatchdogLog(std::string dir, unsigned session, std::string temp, uint64_t limit)
    : name_("watchdog_S" + std::to_string(session) + ".log"),
      path_(platform::path_join(dir, name_)),
      temp_(std::move(temp)),
      limit_(limit) {}

void WatchdogLog::write(const std::string& msg) {
    const std::string line = format_log_line(msg);
    auto append = [&](const std::string& p) {
        // A link is not our log: it goes, and the line starts a file of our own.
        if (platform::is_link(p) && !platform::remove_file(p)) return false;
        std::error_code ec;
        const uint64_t size = fs::file_size(fs::u8path(p), ec);
        if (!ec && size > 0 && size + line.size() > limit_) platform::atomic_replace(p, p + ".1");
        std::ofstream f(fs::u8path(p), std::ios::binary | std::ios::app);
        if (!f) return false;
        f << line;
        f.close();
        return static_cast<bool>(f);
    };
    if (append(path_)) return;
    if (!temp_.empty()) {
        const std::string tmp_dir = noru_logs(temp_);
        platform::make_dirs(tmp_dir);
        if (append(platform::path_join(tmp_dir, name_))) return;
    }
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
    // Started by hand outside a session's own temporary folder, the shared /tmp would hold
    // the lock and the fall-back logs under names another user can take first.
    std::string temp_refused;
    const std::string temp = use_own_temp_dir(&temp_refused);

    // 2. The log folder, chosen once.
    LogFolderEnv env = current_log_folder_env();
    env.temp = temp;
    const std::string log_dir = choose_log_folder(log_folder_candidates(env));

    // 3. One watchdog per desktop session; a second one leaves before it logs anything.
    // Without a temporary folder of our own the lock lives beside the logs.
    auto guard = platform::SingleInstance::acquire(
        "Local\\NORU_CLIENT_WATCHDOG_S" + sid,
        platform::path_join(temp.empty() ? log_dir : temp, "noru_watchdog.S" + sid + ".lock"));
    if (guard->state() == platform::SingleInstance::State::already_running) return 0;

    WatchdogLog log(log_dir, session, temp);
    const std::string client_log = platform::path_join(log_dir, "client_last_S" + sid + ".log");

    // 4. Who we are and what is there.
    log.write("=== Watchdog start ===");
    if (!temp_refused.empty())
        log.write("Temporary folder: " + temp_refused + "; " +
                  (temp.empty() ? std::string("none of our own") : "using " + temp));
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
            keep_previous_log(client_log);  // a failure leaves the old one to be replaced
            // The agent's output goes into a file made anew here: never through a link.
            std::string out_path = client_log, err;
            if (!create_fresh_file(out_path, &err)) {
                const std::string tmp = temp.empty()
                                            ? std::string()
                                            : platform::path_join(temp, "NORU_client_last.log");
                log.write("⚠️ Could not open CL_LOG at " + out_path + ". Using temp: " +
                          (tmp.empty() ? std::string("none") : tmp) + ". Err=" + err);
                std::string tmp_err;
                out_path = !tmp.empty() && create_fresh_file(tmp, &tmp_err) ? tmp : std::string();
                if (out_path.empty() && !tmp.empty())
                    log.write("⚠️ Could not open " + tmp + ": " + tmp_err +
                              ". The agent's output is discarded.");
            }
            stage = "starting the agent";
            err.clear();
            platform::ProcessOptions opts;
            opts.args = cmd.args;
            opts.working_dir = appdir;
            opts.in = platform::Stdio::null();
            opts.out = out_path.empty() ? platform::Stdio::null() : platform::Stdio::file(out_path);
            opts.err_to_out = true;
            opts.show_console = false;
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
