#pragma once
// Names and small rules that differ by system but need no system call: a feature asks for
// these instead of testing which system it runs on.

#include <cstddef>
#include <string>

namespace noru::platform {

// The separator of the entries of PATH: ';' on Windows, ':' elsewhere.
char path_list_separator();
// The file name of a program: "NAME.exe" on Windows, "NAME" elsewhere.
std::string program_file_name(const std::string& name);
// The file a shared library of that name and interface version is loaded from:
// "libNAME-VERSION.dll" on Windows (as mingw builds name them), "libNAME.so.VERSION" elsewhere.
std::string library_file_name(const std::string& name, int version);
// The endpoint of a local IPC server of that name (local_ipc.h): the named pipe
// "\\.\pipe\NAME" on Windows, the socket file NAME.sock in the temporary folder elsewhere.
std::string local_ipc_endpoint(const std::string& name);
// Removes what an endpoint leaves behind once its server is gone: the socket file (nothing on
// Windows, where a pipe goes with its last handle). Failures are ignored.
void remove_local_ipc_endpoint(const std::string& endpoint);
// Lets the owner run the file (a program unpacked without its mode bits); nothing on Windows,
// where the name decides. Failures are ignored.
void make_owner_executable(const std::string& path);
// ffmpeg's input format for the sound devices: "dshow" on Windows, "pulse" elsewhere.
std::string ffmpeg_audio_input_format();

// Whether the product ships its own ffmpeg, ffplay and mpv beside the program, to be looked
// for there first (Windows); elsewhere they come from the system's search path.
bool media_tools_bundled();
// Whether platform::message_box shows a real box that a GUI program may use (MessageBoxW);
// elsewhere it is xmessage, which blocks its caller and garbles Vietnamese text.
bool native_message_boxes();
// How many bytes of a program's name the process table keeps (15 for Linux's command
// names, whose whole name the program's path then tells); 0: the whole name.
size_t process_name_limit();
// Whether the process table tells desktop sessions apart (Windows sessions); elsewhere every
// process is in session 0.
bool process_sessions_distinct();
// Whether a child started for a capture needs a process group of its own, so that the
// console's Ctrl+C and Ctrl+Break of the agent do not reach it (Windows).
bool capture_children_need_own_group();
// The folder under which the agent keeps its profile folder: %LOCALAPPDATA% on Windows,
// ~/.config elsewhere whatever XDG_CONFIG_HOME says (installations look for it there).
std::string profile_parent_dir();
// Whether the players' logs go to the agent's own log folder under the temporary folder
// (Windows: the program's folder is not the student's to write); elsewhere they go beside
// the program or into the home folder.
bool player_logs_in_temp();
// Whether Process::terminate reaches a child without windows (SIGTERM); on Windows it asks
// the child's windows to close, so a windowless player must be killed.
bool terminate_reaches_windowless_children();
// The environment variable that sets the sound server's latency for a stream opened next
// ("PULSE_LATENCY_MSEC"); empty where there is none (Windows).
std::string sound_latency_variable();
// Whether the application filter ends the programs its rule forbids (Windows, whose process
// table it reads); elsewhere its watchdog ends at once and filters nothing.
bool application_filter_enforced();
// Whether the agent's uninstall removes the installed product (Windows: the product's folder,
// its start-up entry and shortcuts, by the uninstall script); elsewhere the agent only ends and
// nothing is removed (a package manager owns the files there).
bool uninstall_removes_installation();

}  // namespace noru::platform
