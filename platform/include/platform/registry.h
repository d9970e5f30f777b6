#pragma once
// Values of the Windows registry. Elsewhere every call fails with "not supported".

#include <cstdint>
#include <optional>
#include <string>

namespace noru::platform {

enum class RegHive { current_user, local_machine };

struct RegResult {
    bool ok = false;
    bool access_denied = false;  // ERROR_ACCESS_DENIED: the caller lacks the right
    std::string error;           // the system's text when not ok
};

// `view64`: KEY_WOW64_64KEY, so that a 32-bit process reaches the native key too.
// `create`: RegCreateKeyExW (the key is made when missing) instead of RegOpenKeyExW.
// Whether this system has a registry (Windows); elsewhere every call below fails.
bool registry_supported();

RegResult reg_set_dword(RegHive hive, const std::string& key, const std::string& name,
                        uint32_t value, bool view64, bool create);
RegResult reg_set_string(RegHive hive, const std::string& key, const std::string& name,
                         const std::string& value, bool view64, bool create);
// A value that is not there counts as deleted.
RegResult reg_delete_value(RegHive hive, const std::string& key, const std::string& name,
                           bool view64);
// Removes a key with everything below it; a key that is not there counts as deleted.
RegResult reg_delete_tree(RegHive hive, const std::string& key, bool view64);
std::optional<uint32_t> reg_get_dword(RegHive hive, const std::string& key, const std::string& name,
                                      bool view64);
std::optional<std::string> reg_get_string(RegHive hive, const std::string& key,
                                          const std::string& name, bool view64);

}  // namespace noru::platform
