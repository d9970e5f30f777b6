#include "voice/voice_frames.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace noru::voice {

namespace {

int16_t sample_at(const std::string& s, size_t i) {
    const auto lo = static_cast<uint8_t>(s[2 * i]);
    const auto hi = static_cast<uint8_t>(s[2 * i + 1]);
    return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
}

// Halving toward minus infinity, also for odd negative samples (-3 -> -2).
int floor_half(int v) {
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

}  // namespace

std::string normalize_payload(const std::string& payload) {
    if (payload.empty()) return payload;
    std::string f = payload.substr(0, GROUP_FRAME_BYTES);
    f.resize(GROUP_FRAME_BYTES, '\0');
    return f;
}

std::string mix2(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const size_t n = std::min(a.size(), b.size()) / 2;
    std::string r(n * 2, '\0');
    for (size_t i = 0; i < n; ++i) {
        int v = floor_half(sample_at(a, i)) + floor_half(sample_at(b, i));
        v = std::clamp(v, -32768, 32767);
        const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
        r[2 * i] = static_cast<char>(u & 0xff);
        r[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return r;
}

void FrameQueue::push(std::string frame) {
    if (cap_ == 0) return;
    while (q_.size() >= cap_) q_.pop_front();
    q_.push_back(std::move(frame));
}

bool FrameQueue::pop(std::string* frame) {
    if (q_.empty()) return false;
    *frame = std::move(q_.front());
    q_.pop_front();
    return true;
}

DatagramKind sort_datagram(const char* data, size_t len, std::string* payload) {
    constexpr size_t kPrefix = 5;
    if (len < kPrefix) return DatagramKind::other;
    DatagramKind k;
    if (std::memcmp(data, "__T__", kPrefix) == 0)
        k = DatagramKind::teacher;
    else if (std::memcmp(data, "__M__", kPrefix) == 0)
        k = DatagramKind::mix;
    else
        return DatagramKind::other;
    *payload = normalize_payload(std::string(data + kPrefix, len - kPrefix));
    return k;
}

}  // namespace noru::voice
