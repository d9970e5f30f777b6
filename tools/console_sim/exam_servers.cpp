#include "exam_servers.h"

#include <algorithm>
#include <fstream>
#include <map>

#include "sha256.h"
#include "wire.h"

namespace noru::sim {

namespace {

constexpr size_t kMaxHeader = 65536;
const std::string kSubmitPrefix = "[CMD]__exam_submit__|b64=";

int b64_digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string sha_hex(const std::string& data) {
    Sha256 sha;
    sha.add(data.data(), data.size());
    return sha.hex();
}

}  // namespace

std::optional<std::string> decode_base64_strict(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pads = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<size_t>(k)];
            if (c == '=') {
                // Fill only at the very end, at most two.
                if (i + 4 != text.size() || k < 2) return std::nullopt;
                ++pads;
                v[k] = 0;
                continue;
            }
            if (pads) return std::nullopt;
            v[k] = b64_digit(c);
            if (v[k] < 0) return std::nullopt;
        }
        const unsigned n = (static_cast<unsigned>(v[0]) << 18) |
                           (static_cast<unsigned>(v[1]) << 12) |
                           (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pads < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pads < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

std::string ExamStore::keep(const std::string& record) {
    const int n = ++next_;
    if (dir_.empty()) return {};
    const std::string path = dir_ + "/exam_" + std::to_string(n) + ".json";
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(record.data(), static_cast<std::streamsize>(record.size()));
    f.close();
    return f ? path : std::string();
}

std::optional<std::string> exam_submit_event(const std::string& line, const std::string& conn,
                                             ExamStore& store) {
    if (line.compare(0, kSubmitPrefix.size(), kSubmitPrefix) != 0) return std::nullopt;
    std::string b64 = line.substr(kSubmitPrefix.size());
    if (!b64.empty() && b64.back() == '\r') b64.pop_back();
    const auto record = decode_base64_strict(b64);
    if (!record)
        return "EXAMFAIL " + conn + " bad base64 (" + std::to_string(b64.size()) + " chars)";
    const std::string file = store.keep(*record);
    return "EXAMSUBMIT " + conn + " b64=" + std::to_string(b64.size()) +
           " size=" + std::to_string(record->size()) + " sha256=" + sha_hex(*record) +
           (file.empty() ? "" : " file=" + file);
}

bool ExamReceiver::start(const std::string& address, uint16_t port) {
    return threads_.start(address, port, emit_, "examport",
                          [this](platform::TcpSocket& s) { handle(s); });
}

void ExamReceiver::handle(platform::TcpSocket& s) {
    const std::string id = std::to_string(++count_);
    std::string head, body;
    if (!read_until(s, "\n\n", kMaxHeader, &head, &body)) {
        emit_("EXAMFAIL " + id + " no header");
        return;
    }
    emit_("EXAMHDR " + id + " " + head);
    std::map<std::string, std::string> m;
    std::string err;
    if (!parse_flat_json(head, &m, &err)) {
        emit_("EXAMFAIL " + id + " bad header: " + err);
        return;
    }
    if (!all_digits(m["size"])) {
        emit_("EXAMFAIL " + id + " bad size: " + m["size"]);
        return;
    }
    const uint64_t size = std::stoull(m["size"]);
    std::string record = body.substr(0, static_cast<size_t>(std::min<uint64_t>(body.size(), size)));
    const bool extra = body.size() > size;
    std::string buf(65536, '\0');
    while (record.size() < size) {
        long n = s.recv_some(&buf[0], buf.size());
        if (n <= 0) break;
        const size_t want = static_cast<size_t>(size - record.size());
        record.append(buf.data(), std::min(want, static_cast<size_t>(n)));
    }
    if (record.size() < size) {
        emit_("EXAMFAIL " + id + " closed after " + std::to_string(record.size()) + " of " +
              std::to_string(size) + " bytes");
        return;
    }
    const std::string file = store_.keep(record);
    emit_("EXAMRECV " + id + " filename=" + m["filename"] + " size=" + std::to_string(size) +
          " sha256=" + sha_hex(record) + " computer=" + m["student.computer"] +
          (extra ? " extra_bytes" : "") + (file.empty() ? "" : " file=" + file));
    s.send_all("OK");
    char c[256];
    while (s.recv_some(c, sizeof c) > 0) {
    }
}

}  // namespace noru::sim
