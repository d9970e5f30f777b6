#pragma once
// The installer's work without any window: copy the payload, place the shortcut and the
// start-up batch, run the capture-driver installers and tidy the desktops. The Qt worker
// thread and the tests drive it through the same calls.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/shell_folders.h"

namespace noru::installer {

inline constexpr const char* APP_TITLE = "Application Installer";
inline constexpr const char* DEST_DIR = "C:\\Norudesk";

inline constexpr const char* SHORTCUT_NAME = "Norudesk.lnk";
inline constexpr const char* STARTUP_BATCH = "Norustart.bat";
inline constexpr const char* SCREEN_DRIVER = "NORU-Screen.Capturer.Recorder.exe";
inline constexpr const char* AUDIO_DRIVER = "NORU-virtual-audio-capture.exe";

struct InstallSetup {
    // The carried-files folder: assets/ and payload/Norudesk.
    std::string carried_dir;
    std::string dest_dir = DEST_DIR;
    // Where the shell keeps its folders; tests put fake ones here.
    std::function<std::string(platform::ShellFolder)> shell_folder = platform::shell_folder_path;
};

struct InstallEvents {
    std::function<void(int percent, const std::string& text)> progress;
    std::function<void(const std::string& text)> step;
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

// The parameters of the elevated restart: each argument in double quotes.
std::string quoted_params(const std::vector<std::string>& args);

}  // namespace noru::installer
