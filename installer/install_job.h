#pragma once
// The installer's work without any window: copy the payload, place the shortcut and the
// start-up batch, run the capture-driver installers and tidy the desktops. The Qt worker
// thread and the tests drive it through the same calls.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install_footprint.h"
#include "platform/shell_folders.h"

namespace noru::installer {

inline constexpr const char* APP_TITLE = "Application Installer";
inline constexpr const char* DEST_DIR = "C:\\Norudesk";

inline constexpr const char* SHORTCUT_NAME = "Norudesk.lnk";
inline constexpr const char* STARTUP_BATCH = "Norustart.bat";
inline constexpr const char* SCREEN_DRIVER = "NORU-Screen.Capturer.Recorder.exe";
inline constexpr const char* AUDIO_DRIVER = "NORU-virtual-audio-capture.exe";

inline constexpr const char* SETTINGS_FILE = "norudesk_settings.json";
// The installation's own copy of this installer, which its uninstall entry runs.
inline constexpr const char* INSTALLER_EXE = "Noruinst.exe";
struct InstallSetup {
    // The carried-files folder: assets/ and payload/Norudesk.
    std::string carried_dir;
    std::string dest_dir = DEST_DIR;
    // Where the shell keeps its folders; tests put fake ones here.
    std::function<std::string(platform::ShellFolder)> shell_folder = platform::shell_folder_path;

    // The lab steps around the copy. Empty hooks take the real system; tests replace them.
    // This installer's executable, copied into the installation for its uninstall entry
    // (empty: the running program; a path that is not a file: not copied).
    std::string installer_exe;
    // Ends every process (all sessions) with one of these image names; returns how many.
    std::function<int(const std::vector<std::string>& names)> end_processes;
    // The firewall's command-line tool (empty: netsh.exe in the system folder; "-": no
    // firewall step, as on systems without one).
    std::string netsh;
    // Starts the watchdog again after an upgrade that stopped it.
    std::function<bool(const std::string& watchdog_exe, std::string* err)> start_watchdog;
    // Whether the uninstall entry is written to the registry (Windows only).
    bool register_uninstall = true;
};

struct InstallEvents {
    std::function<void(int percent, const std::string& text)> progress;
    std::function<void(const std::string& text)> step;
    // Lines for an unattended run's log: what each lab step did.
    std::function<void(const std::string& line)> log;
};

struct InstallOutcome {
    bool ok = false;
    std::string message;
};

// The carried-files folder of the running installer: the folder of its executable.
std::string carried_files_dir();
std::string payload_dir(const std::string& carried_dir);
std::string asset_path(const std::string& carried_dir, const std::string& name);

// The whole installation, in order; never throws.
InstallOutcome run_install(const InstallSetup& setup, const InstallEvents& events);

// Whole percent of copied/total, rounded down, 0 without a total, within 0..100.
int progress_percent(uint64_t copied, uint64_t total);

// The pieces, for the tests. Errors are thrown as std::runtime_error with the system's text.
void copy_with_progress(
    const std::string& src, const std::string& dst,
    const std::function<void(uint64_t copied, uint64_t total, const std::string& text)>& report);
void place_shortcut_and_startup(const InstallSetup& setup);
void run_driver_installer(const std::string& path);
void clean_desktops(const InstallSetup& setup);
// True for the capture shortcuts the driver installers leave (and only those).
bool is_capture_shortcut(const std::string& file_name);

// ---- the lab steps ------------------------------------------------------------------------

// The image names ended before an upgrade or an uninstall, in that order: the watchdog
// first, so that it cannot start the agent again.
std::vector<std::string> product_image_names();
// Ends them; returns how many watchdogs and agents were ended.
int stop_running_product(const InstallSetup& setup, const InstallEvents& events);

// Copies the payload into the staging folder (with progress), keeps the files an earlier
// installation has beyond the payload and its edited settings (the new default beside them
// as ".new" when it differs), protects the folder and swaps it in. On a failure before the
// swap the earlier installation is untouched; a failed swap puts it back.
void stage_and_swap(const InstallSetup& setup, const InstallEvents& events);
// Settings of `old_dir` kept in `staging`; true when a ".new" default was written beside them.
bool keep_edited_settings(const std::string& old_dir, const std::string& staging);

void apply_firewall(const InstallSetup& setup, const InstallEvents& events, bool add);

// The Apps & Features entry.
void write_uninstall_entry(const InstallSetup& setup, const InstallEvents& events);
void remove_uninstall_entry(const InstallEvents& events);

// The whole uninstall: processes, firewall rules, shortcuts and Startup batches, the
// uninstall entry, the install folder. Never throws.
InstallOutcome run_uninstall(const InstallSetup& setup, const InstallEvents& events);

// Windows: a folder that could not be removed because this program runs from it goes once
// the program has ended: a hidden command interpreter retries for half a minute. True when
// that was started.
bool remove_folder_after_exit(const std::string& folder, std::string* err);

// ---- unattended runs -----------------------------------------------------------------------

struct CommandLine {
    bool quiet = false;
    bool uninstall = false;
    std::string error;  // an unknown argument
};
// "/quiet", "/uninstall" (also with "-" and in any case); anything else is an error.
CommandLine parse_command_line(const std::vector<std::string>& args);

// Exit codes of an unattended run.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_NOT_ADMIN = 3;

// NORU\Noruinst.log under PROGRAMDATA (C:\ProgramData when unset).
std::string quiet_log_path();
// The log is kept at this size at most (a single longer line aside): the line that would pass
// it first moves the full log to "<log>.1", replacing the one before, as the agent's client
// log does. Every deployment appends to it, for the life of the computer.
inline constexpr uint64_t QUIET_LOG_LIMIT = 8u << 20;
// Installs or uninstalls without a window, every step in the log; returns the exit code.
int run_quiet(const InstallSetup& setup, bool uninstall, bool admin, const std::string& log_path,
              uint64_t log_limit = QUIET_LOG_LIMIT);

// The parameters of the elevated restart: each argument in double quotes.
std::string quoted_params(const std::vector<std::string>& args);

}  // namespace noru::installer
