#include "core/text.h"

#include <cstdint>

namespace noru {

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` = the number of bytes of the
// invalid part to drop (the maximal ill-formed prefix, at least 1).
size_t utf8_seq(const std::string& s, size_t i, size_t* bad, uint32_t* cp = nullptr) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        if (cp) *cp = c;
        return 1;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    uint32_t v;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        v = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        v = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        *bad = 1;
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            *bad = k;
            return 0;
        }
        unsigned char t = b(i + k);
        unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
        if (t < l || t > h) {
            *bad = k;
            return 0;
        }
        v = (v << 6) | (t & 0x3F);
    }
    if (cp) *cp = v;
    return need + 1;
}

bool is_space_cp(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_line_break_cp(uint32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x1C || c == 0x1D ||
           c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string utf8_sanitize(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 0;
        size_t n = utf8_seq(bytes, i, &bad);
        if (n) {
            out.append(bytes, i, n);
            i += n;
        } else {
            i += bad;
        }
    }
    return out;
}

bool utf8_valid(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 0;
        size_t n = utf8_seq(bytes, i, &bad);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string trim(const std::string& text) {
    // Walk the code points once, remembering where the non-blank part starts and ends.
    size_t start = std::string::npos, end = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t bad = 0;
        uint32_t cp = 0;
        size_t n = utf8_seq(text, i, &bad, &cp);
        if (!n) {
            // Invalid bytes are not blank.
            if (start == std::string::npos) start = i;
            i += bad;
            end = i;
            continue;
        }
        if (!is_space_cp(cp)) {
            if (start == std::string::npos) start = i;
            end = i + n;
        }
        i += n;
    }
    if (start == std::string::npos) return {};
    return text.substr(start, end - start);
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = text.find(sep, start);
        if (p == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, p - start));
        start = p + 1;
    }
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t line_start = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t bad = 0;
        uint32_t cp = 0;
        size_t n = utf8_seq(text, i, &bad, &cp);
        if (!n) {
            i += bad;
            continue;
        }
        if (is_line_break_cp(cp)) {
            out.push_back(text.substr(line_start, i - line_start));
            i += n;
            if (cp == 0x0D && i < text.size() && text[i] == '\n') ++i;
            line_start = i;
            continue;
        }
        i += n;
    }
    if (line_start < text.size()) out.push_back(text.substr(line_start));
    return out;
}

bool utf8_next(const std::string& text, size_t& i, uint32_t& cp) {
    size_t bad = 0;
    size_t n = utf8_seq(text, i, &bad, &cp);
    if (!n) {
        i += bad;
        return false;
    }
    i += n;
    return true;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace noru
