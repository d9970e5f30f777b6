#include "core_fixtures.h"

#include <chrono>
#include <cstdlib>

#include "platform/system_info.h"

namespace noru::test {

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : name_(name) {
    if (const char* v = std::getenv(name.c_str())) old_ = v;
    if (value)
        platform::env_set(name, *value);
    else
        platform::env_unset(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        platform::env_set(name_, *old_);
    else
        platform::env_unset(name_);
}

LoopbackPeer::LoopbackPeer() {
    std::string err;
    listener_ = platform::TcpListener::listen("127.0.0.1", 0, 8, true, &err);
    if (!listener_.valid()) throw std::runtime_error("listen: " + err);
}

LoopbackPeer::~LoopbackPeer() { listener_.close(); }

platform::TcpSocket LoopbackPeer::accept(int timeout_ms) { return listener_.accept(timeout_ms); }

std::string LoopbackPeer::read_n(platform::TcpSocket& s, size_t expected, int timeout_ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    while (got.size() < expected && std::chrono::steady_clock::now() < end) {
        if (!s.wait_readable(50)) continue;
        long n = s.recv_some(buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string LoopbackPeer::read_until(platform::TcpSocket& s, const std::string& needle,
                                     int timeout_ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    while (got.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
        if (!s.wait_readable(50)) continue;
        long n = s.recv_some(buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

CaptureStdout::CaptureStdout() { ::testing::internal::CaptureStdout(); }

CaptureStdout::~CaptureStdout() {
    if (active_) ::testing::internal::GetCapturedStdout();
}

std::string CaptureStdout::text() {
    active_ = false;
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace noru::test
