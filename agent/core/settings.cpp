#include "core/settings.h"

#include <fstream>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/system_info.h"

namespace noru {

std::string settings_file_path() {
    auto env = platform::env_get("NORU_SETTINGS_FILE");
    if (env && !env->empty()) return *env;
    return platform::path_join(platform::executable_dir(), "norudesk_settings.json");
}

std::optional<std::string> deployment_setting(const std::string& key) {
    std::ifstream in(std::filesystem::u8path(settings_file_path()), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    nlohmann::json j = nlohmann::json::parse(ss.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return it->dump();
    return std::nullopt;
}

}  // namespace noru
