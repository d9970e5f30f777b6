#include "core/command_args.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "core/json_depth.h"
#include "core/text.h"

namespace noru {

std::string py_quote(const std::string& s) {
    const bool dq = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
    const char q = dq ? '"' : '\'';
    std::string r(1, q);
    for (unsigned char c : s) {
        if (c == '\\')
            r += "\\\\";
        else if (c == static_cast<unsigned char>(q))
            r += std::string("\\") + q;
        else if (c == '\n')
            r += "\\n";
        else if (c == '\r')
            r += "\\r";
        else if (c == '\t')
            r += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            static const char* hex = "0123456789abcdef";
            r += "\\x";
            r += hex[c >> 4];
            r += hex[c & 15];
        } else
            r += static_cast<char>(c);
    }
    r += q;
    return r;
}

const char* py_bool(bool b) {
    return b ? "True" : "False";
}

std::string after_first_bar(const std::string& cmd) {
    const auto bar = cmd.find('|');
    return bar == std::string::npos ? std::string() : cmd.substr(bar + 1);
}

std::vector<std::string> split_pieces(const std::string& cmd, char sep) {
    return split(cmd, sep);
}

std::optional<int> find_port_option(const std::string& cmd, bool loose) {
    static const std::regex loose_re(R"(PORT[ \t]*[:=|][ \t]*([0-9]+))", std::regex::icase);
    static const std::regex strict_re(R"(PORT[ \t]*=[ \t]*([0-9]+))");
    std::smatch m;
    if (!std::regex_search(cmd, m, loose ? loose_re : strict_re)) return std::nullopt;
    const std::string digits = m[1].str();
    if (digits.size() > 9) return std::nullopt;  // no port; keeps the number in range
    return std::atoi(digits.c_str());
}

std::optional<std::string> percent_decode_utf8(const std::string& s) {
    auto hexval = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
            r += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
            i += 2;
        } else {
            r += s[i];  // a malformed escape stays as it is
        }
    }
    if (!utf8_valid(r)) return std::nullopt;
    return r;
}

bool json_truth(const nlohmann::json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<long long>() != 0;
    if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get<std::string>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

nlohmann::ordered_json json_object_after_bar(const std::string& cmd) {
    const std::string payload = after_first_bar(cmd);
    check_json_depth(payload);
    auto j = nlohmann::ordered_json::parse(payload);
    if (!j.is_object()) throw std::runtime_error("JSON payload is not an object");
    return j;
}

bool optional_json_flag(const std::string& cmd, const char* key) {
    if (cmd.find('|') == std::string::npos) return true;
    const std::string payload = trim(after_first_bar(cmd));
    if (payload.empty()) return true;
    check_json_depth(payload);
    auto j = nlohmann::ordered_json::parse(payload);
    if (!j.is_object()) throw std::runtime_error("JSON payload is not an object");
    auto it = j.find(key);
    return it == j.end() ? true : json_truth(*it);
}

double parse_number(const std::string& text) {
    const std::string t = trim(text);
    if (t.empty()) throw std::invalid_argument("could not convert string to float: ''");
    // from_chars, not strtod: the GUI library switches the C locale to the user's, and in a
    // Vietnamese locale strtod would stop at the "." of "2.5".
    const char* first = t.c_str();
    const char* last = first + t.size();
    if (*first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+') ++first;
    double v = 0;
    const auto r = std::from_chars(first, last, v);
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v))
        throw std::invalid_argument("could not convert string to float: " + py_quote(t));
    return v;
}

std::optional<double> try_number(const std::string& text) {
    try {
        return parse_number(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

long long parse_integer(const std::string& text) {
    const std::string t = trim(text);
    static const std::regex re(R"([+-]?[0-9]+)");
    if (!std::regex_match(t, re))
        throw std::invalid_argument("invalid literal for int() with base 10: " + py_quote(t));
    errno = 0;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno == ERANGE) throw std::out_of_range("integer out of range: " + t);
    return v;
}

std::map<std::string, std::string> kv_pieces(const std::string& cmd) {
    std::map<std::string, std::string> kv;
    const auto pieces = split_pieces(cmd);
    for (size_t i = 1; i < pieces.size(); ++i) {
        const auto eq = pieces[i].find('=');
        if (eq == std::string::npos) continue;
        kv[pieces[i].substr(0, eq)] = pieces[i].substr(eq + 1);
    }
    return kv;
}

std::string kv_get(const std::map<std::string, std::string>& kv, const std::string& key,
                   const std::string& fallback) {
    auto it = kv.find(key);
    return it == kv.end() ? fallback : it->second;
}

}  // namespace noru
