#pragma once
// Deployment settings: norudesk_settings.json beside the executable, or the file named by
// the environment variable NORU_SETTINGS_FILE. Holds what each classroom sets at install
// time (the default admin password, the input lock's release letter, the report's
// background picture), so no such value is built into the program.

#include <optional>
#include <string>

namespace noru {

// The settings file in use (NORU_SETTINGS_FILE when set and not empty).
std::string settings_file_path();
// The value of `key` in the settings file: a string value as it is, a number or boolean as
// its JSON text; nothing when the file is missing or malformed, the key is absent or null.
// Read on every call (settings are looked up rarely).
std::optional<std::string> deployment_setting(const std::string& key);

}  // namespace noru
