#pragma once
// The grammar the console's commands share: how a row's parse step reads the text after the
// command word. Used by every feature's command definitions.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace noru {

// Python-style quoting of a text for diagnostics: 'text', or "text" when it holds a ' and no ".
std::string py_quote(const std::string& s);
// "True" / "False", the way the console's operators read the logs.
const char* py_bool(bool b);

// The part after the first "|" (empty when there is none).
std::string after_first_bar(const std::string& cmd);
// The command split at every "|".
std::vector<std::string> split_pieces(const std::string& cmd, char sep = '|');
// PORT option: "PORT", blanks, one separator, blanks, digits. `loose`: letters in any case and
// separators ":", "=" or "|"; otherwise capital letters and "=" only.
std::optional<int> find_port_option(const std::string& cmd, bool loose);
// Percent-decoding as UTF-8 ("+" stays "+"); nullopt when the bytes are not valid UTF-8.
std::optional<std::string> percent_decode_utf8(const std::string& s);

// The truth of any JSON value: null, false, 0, "", [] and {} are false.
bool json_truth(const nlohmann::json& v);
// The text after the first bar as a JSON object; throws when it is not one.
nlohmann::ordered_json json_object_after_bar(const std::string& cmd);
// An optional JSON payload holding an on/off `key` (default true).
bool optional_json_flag(const std::string& cmd, const char* key);
// A decimal number as the console writes it (blanks around it allowed); throws otherwise.
double parse_number(const std::string& text);
std::optional<double> try_number(const std::string& text);
// A whole number (blanks and a sign allowed); throws otherwise.
long long parse_integer(const std::string& text);
// key=value pieces: the pieces after piece 0 that hold "=", split at the first one, taken as
// they are; a later key replaces an earlier one.
std::map<std::string, std::string> kv_pieces(const std::string& cmd);
std::string kv_get(const std::map<std::string, std::string>& kv, const std::string& key,
                   const std::string& fallback);

}  // namespace noru
