#pragma once
// Norustart: starts the agent from its own folder and starts it again whenever it exits.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace noru::watchdog {

inline constexpr double RESTART_DELAY_SEC = 0.5;

// The agent's executable in APPDIR ("Norudesk.exe" on Windows, "Norudesk" elsewhere).
std::string agent_exe_name();
// The development fallback: a text file in APPDIR whose first non-empty line names the agent
// program of a development build (absolute, or relative to APPDIR). It is started and
// restarted exactly like the installed executable.
inline constexpr const char* DEV_FALLBACK_FILE = "Norudesk.dev";

// This user's own temporary folder, made the way the agent makes it: the per-user one on
// Windows; elsewhere $TMPDIR, or a folder of this user's in the shared /tmp that is closed to
// the others (`shared_base` stands for /tmp). Set as TMPDIR for the watchdog and the agent.
// Empty when none could be made: then nothing is written to a temporary folder at all.
// `refused` tells why the usual one was not taken.
std::string use_own_temp_dir(std::string* refused = nullptr,
                             const std::string& shared_base = "/tmp");

// What the log-folder choice reads from its surroundings; filled from the process by default.
struct LogFolderEnv {
    bool admin = false;
    std::function<std::optional<std::string>(const std::string&)> env;
    std::string home;
    std::string temp;  // empty: no temporary candidate
};
LogFolderEnv current_log_folder_env();
// The candidates in the order they are tried, each ending in NORU/logs.
std::vector<std::string> log_folder_candidates(const LogFolderEnv& e);
// The folder can be created and a test file ".__writetest" written, closed and deleted (the
// test file is made anew, never through a link standing under its name).
bool log_folder_usable(const std::string& dir);
// The first usable candidate; else the last one, created anyway.
std::string choose_log_folder(const std::vector<std::string>& candidates);

// "[YYYY-MM-DD HH:MM:SS] " + msg + LF, in local time.
std::string format_log_line(const std::string& msg);

// The watchdog's own log: appended line by line; falls back to the file of the same name
// in NORU/logs under `temp` (none when empty), then to standard error. A link standing under
// the log's name is removed, not followed.
// An agent that exits at once is restarted twice a second, each run logged, for as long as
// the session lasts: the log is kept at this size at most (a single longer line aside), the
// line that would pass it first moving the full log to "<log>.1", replacing the one before,
// as the agent's client log does.
inline constexpr uint64_t WATCHDOG_LOG_LIMIT = 8u << 20;

class WatchdogLog {
  public:
    WatchdogLog(std::string dir, unsigned session, std::string temp,
                uint64_t limit = WATCHDOG_LOG_LIMIT);
    void write(const std::string& msg);
    const std::string& path() const { return path_; }

  private:
    std::string name_;
    std::string path_;
    std::string temp_;
    uint64_t limit_;
};

// Makes `path` a new empty regular file of this process: whatever stands under its name (an
// old log, a link) goes first, and the creation fails rather than follow a link put there
// meanwhile. False with *err when it cannot be made.
bool create_fresh_file(const std::string& path, std::string* err);

struct AgentCommand {
    std::vector<std::string> args;  // empty: no agent found
    bool exe_exists = false;
    bool dev_exists = false;
};
AgentCommand find_agent_command(const std::string& appdir);

// The agent log of the run before: the last run's output moves here (replacing the one
// before it) just before the next run replaces the agent log, so that a crash's output
// survives its restart.
std::string previous_log_path(const std::string& agent_log);
// Moves `agent_log` to previous_log_path(); true when it was moved (false when there is none).
bool keep_previous_log(const std::string& agent_log);

// The whole program; returns only when the watchdog gives up (a second copy, no agent).
int run();

}  // namespace noru::watchdog
