#pragma once
// The console's side in the voice tests: reads with a limit, and a port nobody listens on.

#include <chrono>
#include <string>

#include "platform/net.h"

namespace noru::test {

// Reads from `s` until `want` bytes arrived, the peer closed or `limit` passed.
inline std::string read_for(platform::TcpSocket& s, size_t want, std::chrono::milliseconds limit) {
    std::string got;
    char buf[4096];
    const auto end = std::chrono::steady_clock::now() + limit;
    s.set_recv_timeout(100);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        const long n = s.recv_some(buf, sizeof buf);
        if (n == 0) break;
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// A port on loopback that nobody listens on (0 when none could be found).
inline uint16_t refused_port() {
    std::string err;
    auto l = platform::TcpListener::listen("127.0.0.1", 0, 1, true, &err);
    return l.port();
}

// Reads until the peer ends the stream; what the last read gave (0: a clean end).
inline long read_to_end(platform::TcpSocket& s) {
    s.set_recv_timeout(2000);
    char buf[4096];
    long n;
    do n = s.recv_some(buf, sizeof buf);
    while (n > 0);
    return n;
}

}  // namespace noru::test
