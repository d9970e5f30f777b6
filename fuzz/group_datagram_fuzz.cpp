// One datagram from a group voice server, of any bytes (at most 4096, as received): sorted,
// queued and mixed as the receive thread does it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "voice/voice_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace noru::voice;
    if (size > GROUP_MAX_DATAGRAM) size = GROUP_MAX_DATAGRAM;
    std::string payload;
    const DatagramKind k = sort_datagram(reinterpret_cast<const char*>(data), size, &payload);
    if (k == DatagramKind::other) return 0;
    if (!payload.empty() && payload.size() != GROUP_FRAME_BYTES) std::abort();
    FrameQueue q;
    for (int i = 0; i < 8; ++i) q.push(payload);
    if (q.size() != GROUP_QUEUE_FRAMES) std::abort();
    // Mixed with itself: each sample halved twice toward minus infinity stays in range.
    const std::string m = mix2(payload, payload);
    if (m.size() != payload.size()) std::abort();
    const std::string silence(GROUP_FRAME_BYTES, '\0');
    if (mix2(silence, payload).size() != (payload.empty() ? silence.size() : GROUP_FRAME_BYTES))
        std::abort();
    return 0;
}
