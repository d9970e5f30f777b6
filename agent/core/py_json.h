#pragma once
// The one JSON writer: the peers expect the separators and key orders of the original tools.

#include <string>

#include <nlohmann/json.hpp>

namespace noru {

using ordered_json = nlohmann::ordered_json;

// Compact form with ", " and ": " separators; ensure_ascii escapes DEL and every non-ASCII
// character as \uXXXX (surrogate pairs above U+FFFF).
std::string json_compact(const ordered_json& j, bool ensure_ascii = true);
// Two-space indented form, non-ASCII written as it is (the profile files' form).
std::string json_indented(const ordered_json& j);

}  // namespace noru
