#include "platform/os_names.h"

namespace noru::platform {

char path_list_separator() {
    return ';';
}

std::string program_file_name(const std::string& name) {
    return name + ".exe";
}

std::string library_file_name(const std::string& name, int version) {
    return "lib" + name + "-" + std::to_string(version) + ".dll";
}

std::string local_ipc_endpoint(const std::string& name) {
    return "\\\\.\\pipe\\" + name;
}

void remove_local_ipc_endpoint(const std::string&) {}

void make_owner_executable(const std::string&) {}

std::string ffmpeg_audio_input_format() {
    return "dshow";
}

}  // namespace noru::platform
