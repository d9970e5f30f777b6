#include "core/paths.h"

#include "core/log.h"
#include "platform/file.h"
#include "platform/session.h"
#include "platform/system_info.h"
#include "platform/os_names.h"

namespace noru {

using platform::path_join;

unsigned session_id() {
    static const unsigned id = platform::session_id();
    return id;
}

std::string log_dir() {
    return path_join(path_join(platform::temp_dir(), "NORU"), "logs");
}

std::string client_log_path() {
    return path_join(log_dir(), "client_S" + std::to_string(session_id()) + ".log");
}

void use_private_temp_dir() {
    std::string refused;
    const std::string dir = platform::private_temp_dir(&refused);
    if (!refused.empty())
        out("[temp] " + refused + "; " + (dir.empty() ? "no private folder" : "using " + dir));
    if (!dir.empty() && dir != platform::temp_dir()) platform::env_set("TMPDIR", dir);
}

std::string players_log_dir() {
    return platform::player_logs_in_temp() ? log_dir() : path_join(resource_dir(), "log");
}

void init_client_log() {
    std::string err;
    if (!platform::make_own_dirs(platform::temp_dir(), "NORU/logs", &err)) {
        out("[log] " + err);
        return;
    }
    set_client_log(client_log_path());
}

std::string get_profile_dir() {
    return path_join(platform::profile_parent_dir(), "NORU");
}

std::string profile_file() {
    return path_join(get_profile_dir(), "client_profile.json");
}

std::string client_id_file() {
    return path_join(get_profile_dir(), "client_id.json");
}

std::string transfer_dir() {
    return path_join(path_join(platform::temp_dir(), "NORU"), "transfer_files");
}

bool ensure_transfer_dir(std::string* err) {
    return platform::make_own_dirs(platform::temp_dir(), "NORU/transfer_files", err);
}

std::string resource_dir() {
    return platform::executable_dir();
}

std::string config_dir() {
    return path_join(platform::config_home(), "NORU");
}

std::string record_dir() {
    return path_join(path_join(platform::data_home(), "NORU"), "recording_files");
}

}  // namespace noru
