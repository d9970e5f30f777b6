#include "platform/os_names.h"

#include <filesystem>

#include "platform/system_info.h"

namespace noru::platform {

namespace fs = std::filesystem;

char path_list_separator() {
    return ':';
}

std::string program_file_name(const std::string& name) {
    return name;
}

std::string library_file_name(const std::string& name, int version) {
    return "lib" + name + ".so." + std::to_string(version);
}

std::string local_ipc_endpoint(const std::string& name) {
    return path_join(temp_dir(), name + ".sock");
}

void remove_local_ipc_endpoint(const std::string& endpoint) {
    if (endpoint.empty()) return;
    std::error_code ec;
    fs::remove(fs::u8path(endpoint), ec);
}

void make_owner_executable(const std::string& path) {
    std::error_code ec;
    fs::permissions(fs::u8path(path), fs::perms::owner_exec, fs::perm_options::add, ec);
}

std::string ffmpeg_audio_input_format() {
    return "pulse";
}

std::string profile_parent_dir() {
    return path_join(home_dir(), ".config");
}

bool player_logs_in_temp() {
    return false;
}

bool terminate_reaches_windowless_children() {
    return true;
}

bool media_tools_bundled() {
    return false;
}

bool native_message_boxes() {
    return false;
}

size_t process_name_limit() {
    return 15;
}

bool process_sessions_distinct() {
    return false;
}

bool capture_children_need_own_group() {
    return false;
}

std::string sound_latency_variable() {
    return "PULSE_LATENCY_MSEC";
}

bool application_filter_enforced() {
    return false;
}

bool uninstall_removes_installation() {
    return false;
}

}  // namespace noru::platform
