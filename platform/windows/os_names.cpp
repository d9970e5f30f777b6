#include "platform/os_names.h"
#include "platform/system_info.h"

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

std::string profile_parent_dir() {
    return local_appdata_dir();
}

bool player_logs_in_temp() {
    return true;
}

bool terminate_reaches_windowless_children() {
    return false;
}

bool media_tools_bundled() {
    return true;
}

bool native_message_boxes() {
    return true;
}

size_t process_name_limit() {
    return 0;
}

bool process_sessions_distinct() {
    return true;
}

bool capture_children_need_own_group() {
    return true;
}

std::string sound_latency_variable() {
    return {};
}

bool application_filter_enforced() {
    return true;
}

bool uninstall_removes_installation() {
    return true;
}

}  // namespace noru::platform
