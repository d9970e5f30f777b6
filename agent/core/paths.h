#pragma once
// Process-wide names, folders and fixed numbers of the agent.

#include <cstdint>
#include <string>

namespace noru {

// SESSION_ID: the desktop session of this process (0 elsewhere or on failure); read once.
unsigned session_id();

constexpr uint16_t REMOTE_BASE_IMG = 14000;
constexpr uint16_t REMOTE_BASE_CTRL = 15000;
constexpr double SYNC_LEEWAY_SEC = 0.35;
constexpr double MIN_SEEK_INTERVAL_SEC = 1.0;
constexpr uint16_t EXAM_SUBMIT_PORT = 19090;
constexpr uint16_t STUDENT_SEND_FILE_PORT = 19091;
// Fallbacks when the viewers do not define their own DEFAULT_PORT.
constexpr uint16_t DEFAULT_VIEW_AUDIO_PORT = 5678;
constexpr uint16_t DEFAULT_VIEW_AREA_PORT = 1235;

// Every folder below is computed on each call from the environment (so tests can redirect
// them by setting HOME, TMPDIR, LOCALAPPDATA, XDG_*); none is created here unless stated.

// Start-up, before anything is written to the temporary folder: where every user shares it
// (/tmp on Linux without TMPDIR), TMPDIR is pointed at a folder of this user's own
// (/tmp/norudesk-<uid>, mode 700), so that the lock file, the logs, the transfer folder, exam
// media, recordings, the players' sockets and the programs the agent starts all live there,
// out of other users' reach. A folder of that name prepared by someone else is refused (and
// said so) for $XDG_RUNTIME_DIR/norudesk or a fresh private one. Elsewhere nothing changes.
void use_private_temp_dir();

// <temp>/NORU/logs
std::string log_dir();
// <log dir>/client_S<session>.log (CLIENT_LOG)
std::string client_log_path();
// Creates the log folder and points log() at CLIENT_LOG (start-up step).
void init_client_log();

// PROFILE_DIR: Windows %LOCALAPPDATA%\NORU (home when unset); elsewhere ~/.config/NORU.
std::string get_profile_dir();
// PROFILE_FILE: client_profile.json in PROFILE_DIR.
std::string profile_file();
// CLIENT_ID_FILE: client_id.json in PROFILE_DIR.
std::string client_id_file();
// TRANSFER_DIR: <temp>/NORU/transfer_files.
std::string transfer_dir();
// Creates TRANSFER_DIR; true when it exists afterwards and each of its levels under the
// temporary folder is a real folder of this user (no link, no junction); else false with *err.
bool ensure_transfer_dir(std::string* err = nullptr);
// The resource folder: the folder of the running executable.
std::string resource_dir();
// Configuration folder: Windows %LOCALAPPDATA%\NORU; elsewhere $XDG_CONFIG_HOME/NORU
// (default ~/.config/NORU).
std::string config_dir();
// Record folder: Windows %LOCALAPPDATA%\NORU\recording_files; elsewhere
// $XDG_DATA_HOME/NORU/recording_files (default ~/.local/share/...).
std::string record_dir();

}  // namespace noru
