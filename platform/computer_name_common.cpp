// The parts of renaming the computer that are the same on every system: the name rule, the
// elevated script's text, the reader of its result file and the hosts-file edit.
#include "platform/computer_name.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace noru::platform {

namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A text inside PowerShell's single quotes. PowerShell also takes the typographic single
// quotes for quotes; each quote character is doubled to stand for itself.
std::string ps_quote(const std::string& s) {
    static const char* const kQuotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                          "\xE2\x80\x9B"};
    std::string out = "'";
    for (size_t i = 0; i < s.size();) {
        bool quoted = false;
        for (const char* q : kQuotes) {
            const std::string qs(q);
            if (s.compare(i, qs.size(), qs) == 0) {
                out += qs + qs;
                i += qs.size();
                quoted = true;
                break;
            }
        }
        if (!quoted) out += s[i++];
    }
    return out + "'";
}

std::string parent_folder(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// A JSON reader for the result file: one object whose members are kept when they are texts,
// numbers, booleans or null; nested values are read (so the text must be valid JSON) and
// kept only for their truth.
struct Value {
    enum Kind { text, number, boolean, null, nested } kind = null;
    std::string str;  // text: the decoded value; number: its digits as written
    bool truth = false;
};

class Reader {
  public:
    explicit Reader(const std::string& s) : s_(s) {}

    std::optional<std::map<std::string, Value>> object_document() {
        std::map<std::string, Value> members;
        blanks();
        if (!take('{')) return std::nullopt;
        blanks();
        if (!take('}')) {
            for (;;) {
                blanks();
                std::string key;
                if (!string(&key)) return std::nullopt;
                blanks();
                if (!take(':')) return std::nullopt;
                Value v;
                if (!value(&v, 1)) return std::nullopt;
                members[key] = v;  // a later member replaces an earlier one
                blanks();
                if (take(',')) continue;
                if (take('}')) break;
                return std::nullopt;
            }
        }
        blanks();
        if (i_ != s_.size()) return std::nullopt;
        return members;
    }

  private:
    static constexpr int kMaxDepth = 64;

    bool take(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void blanks() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
            ++i_;
    }
    bool literal(const char* word) {
        const std::string w(word);
        if (s_.compare(i_, w.size(), w) != 0) return false;
        i_ += w.size();
        return true;
    }

    static void put_utf8(std::string* out, uint32_t cp) {
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (cp >> 18));
            *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool hex4(uint32_t* v) {
        if (s_.size() - i_ < 4) return false;
        *v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            *v <<= 4;
            if (c >= '0' && c <= '9')
                *v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                *v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                *v |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    bool string(std::string* out) {
        if (!take('"')) return false;
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            static const std::string kEscapes = "\"\\/bfnrt";
            static const std::string kMeanings = "\"\\/\b\f\n\r\t";
            if (const size_t k = kEscapes.find(e); k != std::string::npos) {
                *out += kMeanings[k];
                continue;
            }
            if (e != 'u') return false;
            uint32_t cp = 0;
            if (!hex4(&cp)) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                uint32_t low = 0;
                if (!literal("\\u") || !hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return false;
            }
            put_utf8(out, cp);
        }
        return false;
    }
    bool digits(std::string* out) {
        const size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') *out += s_[i_++];
        return i_ > start;
    }
    bool number(Value* v) {
        std::string text;
        if (take('-')) text += '-';
        if (take('0')) {
            text += '0';
        } else if (!digits(&text)) {
            return false;
        }
        bool nonzero = text.find_first_of("123456789") != std::string::npos;
        if (take('.')) {
            text += '.';
            const size_t frac = text.size();
            if (!digits(&text)) return false;
            nonzero = nonzero || text.find_first_of("123456789", frac) != std::string::npos;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            text += s_[i_++];
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) text += s_[i_++];
            if (!digits(&text)) return false;
        }
        v->kind = Value::number;
        v->str = text;
        v->truth = nonzero;
        return true;
    }
    bool value(Value* v, int depth) {
        if (depth > kMaxDepth) return false;
        blanks();
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '"') {
            v->kind = Value::text;
            if (!string(&v->str)) return false;
            v->truth = !v->str.empty();
            return true;
        }
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++i_;
            v->kind = Value::nested;
            blanks();
            if (take(close)) return true;
            v->truth = true;
            for (;;) {
                blanks();
                if (c == '{') {
                    std::string key;
                    if (!string(&key)) return false;
                    blanks();
                    if (!take(':')) return false;
                }
                Value inner;
                if (!value(&inner, depth + 1)) return false;
                blanks();
                if (take(',')) continue;
                return take(close);
            }
        }
        if (literal("true")) {
            v->kind = Value::boolean;
            v->truth = true;
            return true;
        }
        if (literal("false")) {
            v->kind = Value::boolean;
            return true;
        }
        if (literal("null")) {
            v->kind = Value::null;
            return true;
        }
        return number(v);
    }

    const std::string& s_;
    size_t i_ = 0;
};

}  // namespace

bool valid_computer_name(const std::string& name) {
    if (name.empty() || name.size() > 15) return false;
    if (name.front() == '-' || name.back() == '-') return false;
    bool all_digits = true;
    for (char c : name) {
        if (!is_ascii_alnum(c) && c != '-') return false;
        if (c < '0' || c > '9') all_digits = false;
    }
    return !all_digits;
}

std::string elevated_rename_script(const std::string& name, const std::string& result_file,
                                   bool reboot) {
    if (!valid_computer_name(name)) return {};
    const std::string file = ps_quote(result_file);
    const std::string dir = ps_quote(parent_folder(result_file));
    const std::string newname = ps_quote(name);
    return "$ErrorActionPreference = 'Stop'; "
           "New-Item -ItemType Directory -Force -Path " +
           dir +
           " | Out-Null; "
           "$old = $env:COMPUTERNAME; "
           "$reboot = " +
           std::string(reboot ? "1" : "0") +
           "; "
           "try { Rename-Computer -NewName " +
           newname +
           " -Force; "
           "$res = [ordered]@{ ok = 1; msg = ('renamed ' + $old + '->' + " +
           newname +
           ") } } "
           "catch { $res = [ordered]@{ ok = 0; msg = [string]$_.Exception.Message } }; "
           "$res | ConvertTo-Json -Compress | Set-Content -LiteralPath " +
           file +
           " -Encoding UTF8; "
           "if ($res.ok -eq 1 -and $reboot -eq 1) { Start-Sleep -Milliseconds 300; "
           "Start-Process -FilePath (Join-Path $env:WINDIR 'System32\\shutdown.exe') "
           "-ArgumentList '/r','/t','0','/f' -WindowStyle Hidden }";
}

std::optional<RenameOutcome> parse_rename_result(const std::string& bytes) {
    static const std::string kBom = "\xEF\xBB\xBF";
    const std::string text = bytes.compare(0, kBom.size(), kBom) == 0 ? bytes.substr(3) : bytes;
    auto members = Reader(text).object_document();
    if (!members) return std::nullopt;
    RenameOutcome r;
    auto ok = members->find("ok");
    r.ok = ok != members->end() && ok->second.truth;
    auto msg = members->find("msg");
    if (msg != members->end() && msg->second.kind == Value::text) r.message = msg->second.str;
    return r;
}

std::string hosts_with_name(const std::string& text, const std::string& name) {
    static const std::string kAddr = "127.0.1.1";
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, end - pos);
        pos = end;
        auto blank = [&line](size_t i) {
            return i < line.size() && (line[i] == ' ' || line[i] == '\t');
        };
        if (line.compare(0, kAddr.size(), kAddr) == 0 && blank(kAddr.size())) {
            size_t first = kAddr.size();
            while (blank(first)) ++first;
            size_t last = first;
            while (last < line.size() && !blank(last) && line[last] != '\r' && line[last] != '\n')
                ++last;
            if (last > first) line.replace(first, last - first, name);
        }
        out += line;
    }
    return out;
}

}  // namespace noru::platform
