#include "core/py_json.h"

#include <cmath>
#include <cstdint>

#include "core/text.h"

namespace noru {

namespace {

void put_hex4(std::string& out, unsigned v) {
    static const char* digits = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(v >> shift) & 0xF]);
}

// Python's escaping: the short forms, \u00XX for other controls, and with ensure_ascii DEL and
// every code point above it as \uXXXX (a surrogate pair above U+FFFF). Invalid UTF-8 is dropped.
void put_string(std::string& out, const std::string& s, bool ensure_ascii) {
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                default:
                    // ASCII-only output also escapes DEL, as the peers' writer does.
                    if (c < 0x20 || (ensure_ascii && c == 0x7f))
                        put_hex4(out, c);
                    else
                        out.push_back(static_cast<char>(c));
            }
            ++i;
            continue;
        }
        size_t start = i;
        uint32_t cp = 0;
        if (!utf8_next(s, i, cp)) continue;
        if (ensure_ascii) {
            if (cp >= 0x10000) {
                uint32_t v = cp - 0x10000;
                put_hex4(out, 0xD800 + (v >> 10));
                put_hex4(out, 0xDC00 + (v & 0x3FF));
            } else {
                put_hex4(out, cp);
            }
        } else {
            out.append(s, start, i - start);
        }
    }
    out.push_back('"');
}

void put_number(std::string& out, const ordered_json& j) {
    if (j.is_number_float()) {
        double d = j.get<double>();
        if (std::isnan(d)) {
            out += "NaN";
            return;
        }
        if (std::isinf(d)) {
            out += d > 0 ? "Infinity" : "-Infinity";
            return;
        }
    }
    out += j.dump();
}

void put(std::string& out, const ordered_json& j, bool ensure_ascii, int indent, int depth) {
    auto newline = [&](int d) {
        out.push_back('\n');
        out.append(static_cast<size_t>(indent) * static_cast<size_t>(d), ' ');
    };
    switch (j.type()) {
        case ordered_json::value_t::object: {
            if (j.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            for (auto it = j.begin(); it != j.end(); ++it) {
                if (!first) out += indent ? "," : ", ";
                first = false;
                if (indent) newline(depth + 1);
                put_string(out, it.key(), ensure_ascii);
                out += ": ";
                put(out, it.value(), ensure_ascii, indent, depth + 1);
            }
            if (indent) newline(depth);
            out.push_back('}');
            return;
        }
        case ordered_json::value_t::array: {
            if (j.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& v : j) {
                if (!first) out += indent ? "," : ", ";
                first = false;
                if (indent) newline(depth + 1);
                put(out, v, ensure_ascii, indent, depth + 1);
            }
            if (indent) newline(depth);
            out.push_back(']');
            return;
        }
        case ordered_json::value_t::string:
            put_string(out, j.get_ref<const std::string&>(), ensure_ascii);
            return;
        case ordered_json::value_t::number_integer:
        case ordered_json::value_t::number_unsigned:
        case ordered_json::value_t::number_float:
            put_number(out, j);
            return;
        case ordered_json::value_t::boolean:
            out += j.get<bool>() ? "true" : "false";
            return;
        default:
            // null, discarded and binary values have no Python form but null
            out += "null";
            return;
    }
}

}  // namespace

std::string json_compact(const ordered_json& j, bool ensure_ascii) {
    std::string out;
    put(out, j, ensure_ascii, 0, 0);
    return out;
}

std::string json_indented(const ordered_json& j) {
    std::string out;
    put(out, j, false, 2, 0);
    return out;
}

}  // namespace noru
