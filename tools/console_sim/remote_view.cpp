#include "remote_view.h"

namespace noru::sim {

namespace {
// A full-size frame of a large screen at quality 50 stays far below this.
constexpr long kMaxFrame = 64L << 20;
}  // namespace

bool parse_screen_header(const std::string& line, int* width, int* height) {
    const size_t x = line.find('x');
    if (x == std::string::npos || x == 0 || x + 1 >= line.size() || x > 5 ||
        line.size() - x - 1 > 5)
        return false;
    int v[2] = {0, 0};
    const std::string parts[2] = {line.substr(0, x), line.substr(x + 1)};
    for (int i = 0; i < 2; ++i) {
        for (char c : parts[i]) {
            if (c < '0' || c > '9') return false;
            v[i] = v[i] * 10 + (c - '0');
        }
    }
    *width = v[0];
    *height = v[1];
    return true;
}

bool parse_frame_length(const char digits[8], long* length) {
    long v = 0;
    for (int i = 0; i < 8; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return false;
        v = v * 10 + (digits[i] - '0');
    }
    *length = v;
    return true;
}

bool RemoteImageStream::open(const std::string& ip, int port, std::string* err) {
    if (port <= 0 || port > 65535) {
        *err = "no image port reported yet";
        return false;
    }
    sock_ = noru::platform::TcpSocket::connect(ip, static_cast<uint16_t>(port), 10000, err);
    if (!sock_.valid()) return false;
    sock_.set_recv_timeout(10000);
    std::string header;
    char ch = 0;
    while (header.size() < 16) {
        if (!sock_.recv_exact(&ch, 1, err)) {
            if (err->empty()) *err = "stream ended before its header";
            return false;
        }
        if (ch == '\n') break;
        header += ch;
    }
    if (ch != '\n' || !parse_screen_header(header, &width_, &height_)) {
        *err = "bad stream header";
        return false;
    }
    return true;
}

bool RemoteImageStream::next(std::string* jpeg, std::string* err) {
    char digits[8];
    long n = 0;
    if (!sock_.recv_exact(digits, sizeof digits, err)) {
        if (err->empty()) *err = "stream ended";
        return false;
    }
    if (!parse_frame_length(digits, &n) || n <= 0 || n > kMaxFrame) {
        *err = "bad frame length";
        return false;
    }
    jpeg->resize(static_cast<size_t>(n));
    if (!sock_.recv_exact(&(*jpeg)[0], jpeg->size(), err)) {
        if (err->empty()) *err = "stream ended inside a frame";
        return false;
    }
    return true;
}

bool fetch_remote_frame(const std::string& ip, int port, std::string* jpeg, std::string* err) {
    RemoteImageStream s;
    return s.open(ip, port, err) && s.next(jpeg, err);
}

}  // namespace noru::sim
