#pragma once
// Names and small rules that differ by system but need no system call: a feature asks for
// these instead of testing which system it runs on.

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

}  // namespace noru::platform
