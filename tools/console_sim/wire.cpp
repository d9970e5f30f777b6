#include "wire.h"

#include <cstring>

namespace noru::sim {

namespace {

const char kScreen[] = "[SCREEN]";
constexpr size_t kScreenLen = sizeof kScreen - 1;
constexpr size_t kFrameHeader = kScreenLen + 4;

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void InboundSplitter::feed(const char* data, size_t len, std::vector<Inbound>& out) {
    if (broken_) return;
    buf_.append(data, len);
    size_t pos = 0;
    while (pos < buf_.size()) {
        size_t avail = buf_.size() - pos;
        size_t cmp = avail < kScreenLen ? avail : kScreenLen;
        if (buf_.compare(pos, cmp, kScreen, cmp) == 0) {
            // A frame, or what may still become one.
            if (avail < kFrameHeader) break;
            const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos + kScreenLen);
            uint32_t n = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                         uint32_t(p[3]);
            if (n > kMaxFrame) {
                Inbound bad;
                bad.type = Inbound::Type::bad_frame;
                bad.length = n;
                out.push_back(std::move(bad));
                broken_ = true;
                pos = buf_.size();
                break;
            }
            if (avail < kFrameHeader + n) break;
            Inbound f;
            f.type = Inbound::Type::screen;
            f.length = n;
            f.text = buf_.substr(pos + kFrameHeader, n);
            out.push_back(std::move(f));
            pos += kFrameHeader + n;
            continue;
        }
        // A long line (an exam submission runs to megabytes) is not searched again from its
        // start on every read.
        size_t lf = buf_.find('\n', pos == 0 ? scanned_ : pos);
        if (lf == std::string::npos) {
            scanned_ = buf_.size() - pos;
            break;
        }
        scanned_ = 0;
        Inbound l;
        l.text = buf_.substr(pos, lf - pos);
        if (!l.text.empty() && l.text.back() == '\r') l.text.pop_back();
        out.push_back(std::move(l));
        pos = lf + 1;
    }
    buf_.erase(0, pos);
}

Classified classify_line(const std::string& line, bool first_line) {
    struct Marker {
        const char* prefix;
        const char* kind;
    };
    static const Marker markers[] = {
        {"[CID]", "CID"},    {"[HOST]", "HOST"}, {"[LOGIN]", "LOGIN"},   {"[ATTEND]", "ATTEND"},
        {"[CHAT] ", "CHAT"}, {"[CMD]", "CMD"},   {"[FILEOK]", "FILEOK"}, {"[FILEERR]", "FILEERR"},
    };
    for (const auto& m : markers) {
        if (starts_with(line, m.prefix)) return {m.kind, line.substr(std::strlen(m.prefix))};
    }
    // The collect messages: their fields as they stand.
    const char* list = "__collect_list_resp__|";
    if (starts_with(line, list)) return {"COLLECTLIST", line.substr(std::strlen(list))};
    const char* done = "__collect_done__|";
    if (starts_with(line, done)) return {"COLLECTDONE", line.substr(std::strlen(done))};
    const char* ports = "__remote_ports__|";
    if (starts_with(line, ports)) {
        std::string rest = line.substr(std::strlen(ports));
        size_t bar = rest.find('|');
        if (bar != std::string::npos) rest[bar] = ' ';
        return {"PORTS", rest};
    }
    if (first_line) return {"NAME", line};
    return {"LINE", line};
}

bool jpeg_size(const std::string& data, int* width, int* height) {
    const auto* d = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size();
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
    size_t i = 2;
    while (i + 4 <= n) {
        if (d[i] != 0xFF) return false;
        unsigned char m = d[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // no length field
            i += 2;
            continue;
        }
        size_t seg = (size_t(d[i + 2]) << 8) | d[i + 3];
        if (seg < 2) return false;
        bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            if (i + 9 > n || seg < 7) return false;
            *height = (d[i + 5] << 8) | d[i + 6];
            *width = (d[i + 7] << 8) | d[i + 8];
            return true;
        }
        if (m == 0xDA || m == 0xD9) return false;  // scan or end before any frame header
        i += 2 + seg;
    }
    return false;
}

std::string decode_escapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        char e = text[i + 1];
        switch (e) {
            case 'n':
                out += '\n';
                ++i;
                break;
            case 'r':
                out += '\r';
                ++i;
                break;
            case 't':
                out += '\t';
                ++i;
                break;
            case '0':
                out += '\0';
                ++i;
                break;
            case '\\':
                out += '\\';
                ++i;
                break;
            case 'x': {
                int hi = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
                int lo = i + 3 < text.size() ? hex_value(text[i + 3]) : -1;
                if (hi < 0 || lo < 0) {
                    out += c;
                    break;
                }
                out += static_cast<char>(hi * 16 + lo);
                i += 3;
                break;
            }
            default:
                out += c;
                break;
        }
    }
    return out;
}

std::string discovery_reply(const std::string& ip, const std::string& port, const std::string& name,
                            const std::string& prio, const std::string& uuid) {
    std::string r = "I_AM_SERVER;" + ip + ";" + port + ";name=" + name + ";prio=" + prio;
    if (!uuid.empty()) r += ";uuid=" + uuid;
    return r;
}

}  // namespace noru::sim

namespace noru::sim {

namespace {

// A small recursive reader: only what the agent's transfer headers and lists hold.
class JsonReader {
  public:
    explicit JsonReader(const std::string& t) : t_(t) {}

    bool object(const std::string& prefix, std::map<std::string, std::string>* out) {
        blanks();
        if (!take('{')) return fail("expected {");
        blanks();
        if (take('}')) return true;
        for (;;) {
            std::string key;
            blanks();
            if (!string(&key)) return false;
            blanks();
            if (!take(':')) return fail("expected :");
            blanks();
            const std::string name = prefix.empty() ? key : prefix + "." + key;
            if (peek() == '{') {
                if (!object(name, out)) return false;
            } else {
                std::string v;
                if (!scalar(&v)) return false;
                (*out)[name] = v;
            }
            blanks();
            if (take('}')) return true;
            if (!take(',')) return fail("expected , or }");
        }
    }

    bool string_array(std::vector<std::string>* out) {
        blanks();
        if (!take('[')) return fail("expected [");
        blanks();
        if (take(']')) return true;
        for (;;) {
            std::string v;
            blanks();
            if (!string(&v)) return false;
            out->push_back(v);
            blanks();
            if (take(']')) return true;
            if (!take(',')) return fail("expected , or ]");
        }
    }

    bool at_end() {
        blanks();
        return i_ == t_.size();
    }
    const std::string& error() const { return err_; }

  private:
    char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
    bool take(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    void blanks() {
        while (i_ < t_.size() && std::strchr(" \t\n\r", t_[i_]) != nullptr && t_[i_] != '\0') ++i_;
    }
    bool fail(const std::string& why) {
        err_ = why + " at " + std::to_string(i_);
        return false;
    }

    bool hex4(uint32_t* v) {
        if (i_ + 4 > t_.size()) return fail("cut \\u escape");
        *v = 0;
        for (int k = 0; k < 4; ++k) {
            int h = hex_value(t_[i_++]);
            if (h < 0) return fail("bad \\u escape");
            *v = *v * 16 + static_cast<uint32_t>(h);
        }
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

    bool string(std::string* out) {
        if (!take('"')) return fail("expected string");
        while (i_ < t_.size()) {
            char c = t_[i_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return fail("raw control character");
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (i_ >= t_.size()) break;
            char e = t_[i_++];
            switch (e) {
                case '"':
                    *out += '"';
                    break;
                case '\\':
                    *out += '\\';
                    break;
                case '/':
                    *out += '/';
                    break;
                case 'b':
                    *out += '\b';
                    break;
                case 'f':
                    *out += '\f';
                    break;
                case 'n':
                    *out += '\n';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!hex4(&cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        uint32_t lo = 0;
                        if (!take('\\') || !take('u') || !hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF)
                            return fail("lone surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return fail("lone surrogate");
                    }
                    put_utf8(out, cp);
                    break;
                }
                default:
                    return fail("bad escape");
            }
        }
        return fail("cut string");
    }

    bool scalar(std::string* out) {
        if (peek() == '"') return string(out);
        if (peek() == '[') return fail("arrays are not read here");
        size_t start = i_;
        while (i_ < t_.size() && std::strchr(",}] \t\r\n", t_[i_]) == nullptr) ++i_;
        *out = t_.substr(start, i_ - start);
        if (out->empty()) return fail("expected a value");
        return true;
    }

    const std::string& t_;
    size_t i_ = 0;
    std::string err_;
};

}  // namespace

bool parse_flat_json(const std::string& text, std::map<std::string, std::string>* members,
                     std::string* err) {
    members->clear();
    JsonReader r(text);
    bool ok = r.object("", members) && r.at_end();
    if (!ok && err) *err = r.error().empty() ? "trailing text" : r.error();
    return ok;
}

bool parse_string_array(const std::string& text, std::vector<std::string>* items,
                        std::string* err) {
    items->clear();
    JsonReader r(text);
    bool ok = r.string_array(items) && r.at_end();
    if (!ok && err) *err = r.error().empty() ? "trailing text" : r.error();
    return ok;
}

std::string percent_encode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

}  // namespace noru::sim
