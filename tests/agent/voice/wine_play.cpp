// The Windows build's [AUDIO] player on the system's default output (under Wine: Wine's audio
// driver, which plays into PulseAudio): one second of a 441 Hz tone in 2,000-byte pieces, as
// the control channel hands them over. Prints "PLAYED <bytes> <milliseconds>" and ends with 0,
// or ends with 2 when the output could not be opened. wine_audio_test.sh checks the sink.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "voice/receive_audio.h"

int main() {
    namespace ra = noru::voice::receive_audio;
    ra::init_audio();
    if (!ra::is_open()) return 2;
    std::string pcm(44100 * 2, '\0');
    const double pi = std::acos(-1.0);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        const auto v =
            static_cast<int16_t>(16000 * std::sin(2 * pi * 441 * static_cast<double>(i) / 44100));
        const auto u = static_cast<uint16_t>(v);
        pcm[2 * i] = static_cast<char>(u & 0xff);
        pcm[2 * i + 1] = static_cast<char>(u >> 8);
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t off = 0; off < pcm.size(); off += 2000)
        ra::handle_audio_data(pcm.data() + off, std::min<size_t>(2000, pcm.size() - off));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    // What the device still holds plays out before the output closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ra::close_audio();
    std::printf("PLAYED %zu %lld\n", pcm.size(), static_cast<long long>(ms));
    return 0;
}
