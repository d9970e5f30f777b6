#pragma once
// Names, environment and standard folders. Every text is UTF-8.

#include <ctime>
#include <optional>
#include <string>

namespace noru::platform {

// The computer's network name (GetComputerNameW / gethostname); empty on failure.
std::string computer_name();
// The login name of the current user (GetUserNameW / getpwuid), trimmed; empty on failure.
std::string login_name();

std::optional<std::string> env_get(const std::string& name);
bool env_set(const std::string& name, const std::string& value, bool overwrite = true);
// Removes the variable; true also when it was not set.
bool env_unset(const std::string& name);

// Standard output and error in UTF-8 (SetConsoleOutputCP on Windows; nothing elsewhere).
void console_utf8();

// For a program without a console of its own (a Windows GUI-subsystem program): standard
// output and error stay where the starter sent them (the watchdog's capture, a pipe); when
// they lead nowhere, they go to the console of the parent (started from cmd) if there is one,
// else they are appended to `fallback_log` (nothing when empty). Returns where they went:
// "inherited", "console", "file" or "none". Elsewhere nothing changes ("inherited").
std::string route_gui_output(const std::string& fallback_log);

// The system's temporary folder (GetTempPathW; TMPDIR or /tmp), without trailing separator.
std::string temp_dir();
// The local time of `t`, safe from any thread (std::localtime's buffer is shared).
std::tm local_time(std::time_t t);
// The user's home folder (USERPROFILE; HOME or the password entry).
std::string home_dir();
// Windows: %LOCALAPPDATA% (home when unset). Elsewhere: XDG_CONFIG_HOME or ~/.config.
std::string local_appdata_dir();
// XDG_CONFIG_HOME or ~/.config on every system (LOCALAPPDATA on Windows).
std::string config_home();
// XDG_DATA_HOME or ~/.local/share (LOCALAPPDATA on Windows).
std::string data_home();
// Windows: the full path of a program in the system's own folder (GetSystemDirectoryW, then
// `relative`, e.g. "WindowsPowerShell\\v1.0\\powershell.exe"), so that no search through the
// working folder or the search path can pick a copy a student placed. Elsewhere: `relative`.
std::string system_program(const std::string& relative);
// Full path of the running executable, and its folder.
std::string executable_path();
std::string executable_dir();

// Creates the folder and its parents; true when it exists afterwards.
bool make_dirs(const std::string& path);
// Replaces `target` with `source` in one step (rename / MoveFileExW REPLACE_EXISTING).
bool atomic_replace(const std::string& source, const std::string& target,
                    std::string* err = nullptr);
// Joins with the system's separator.
std::string path_join(const std::string& a, const std::string& b);

// Windows: IsUserAnAdmin; elsewhere: effective uid 0.
bool is_admin();

// For the few agent rules that differ by system but need no system call (which folder holds
// the profile, whether bundled tool copies come first).
#ifdef _WIN32
inline constexpr bool is_windows = true;
#else
inline constexpr bool is_windows = false;
#endif

}  // namespace noru::platform
