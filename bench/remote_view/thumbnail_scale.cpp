// thumbnail_scale: the CPU time of shrinking one screen picture to the 320 x 200 thumbnail,
// in each code of the area scaler this build and CPU can run, against its portable code
// measured in the same run. Needs no display, so that the Windows build can be measured
// under Wine as well:
//
//   thumbnail_scale [repeats=200]
//
// For Windows, from the source root (then run it with wine64):
//   x86_64-w64-mingw32-g++-posix -O2 -std=c++17 -static -Iagent -o thumbnail_scale.exe
//       bench/remote_view/thumbnail_scale.cpp agent/screen/thumbnail.cpp
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "screen/thumbnail.h"

namespace {

using noru::screen::AreaScaler;
using Clock = std::chrono::steady_clock;

// A desktop-like picture: gradients, boxes and fine noise (the scaler's cost does not depend
// on the content, but its output must not be constant).
std::vector<uint8_t> busy_picture(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            uint32_t r = rng();
            p[0] = static_cast<uint8_t>(x * 255 / w);
            p[1] = static_cast<uint8_t>((x / 40 + y / 30) % 2 ? 230 : r & 0x3f);
            p[2] = static_cast<uint8_t>(y * 255 / h);
            p[3] = 0;
        }
    return px;
}

const char* name(AreaScaler::Code c) {
    switch (c) {
        case AreaScaler::Code::avx2:
            return "avx2";
        case AreaScaler::Code::sse2:
            return "sse2";
        case AreaScaler::Code::portable:
            return "portable";
        case AreaScaler::Code::best:
            break;
    }
    return "best";
}

// Milliseconds per scale: the best of several batches, so that a busy machine's
// interruptions count as little as possible.
double ms_per_scale(AreaScaler::Code code, const std::vector<uint8_t>& px, int w, int h,
                    int repeats, uint32_t* check) {
    AreaScaler scaler(code);
    std::vector<uint8_t> rgb;
    scaler.scale(px.data(), w, h, w * 4, 320, 200, rgb);  // the taps, the buffers
    double best = 1e9;
    for (int batch = 0; batch < 10; ++batch) {
        auto t0 = Clock::now();
        const int per_batch = repeats / 10 + 1;
        for (int i = 0; i < per_batch; ++i) scaler.scale(px.data(), w, h, w * 4, 320, 200, rgb);
        double ms =
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / per_batch;
        if (ms < best) best = ms;
    }
    uint32_t sum = 0;
    for (uint8_t v : rgb) sum = sum * 31 + v;
    *check = sum;
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = argc > 1 ? std::atoi(argv[1]) : 200;
    if (repeats < 10) repeats = 10;
    const int sizes[][2] = {{1920, 1080}, {1366, 768}, {2560, 1440}};
    for (const auto& s : sizes) {
        auto px = busy_picture(s[0], s[1]);
        uint32_t base_check = 0;
        double base =
            ms_per_scale(AreaScaler::Code::portable, px, s[0], s[1], repeats, &base_check);
        std::printf("%dx%d -> 320x200: portable code (baseline) %.3f ms\n", s[0], s[1], base);
        for (AreaScaler::Code code : {AreaScaler::Code::sse2, AreaScaler::Code::avx2}) {
            if (!AreaScaler::available(code)) {
                std::printf("  %s: not available on this CPU or build\n", name(code));
                continue;
            }
            uint32_t check = 0;
            double ms = ms_per_scale(code, px, s[0], s[1], repeats, &check);
            std::printf("  %s: %.3f ms = %.1fx faster%s\n", name(code), ms, base / ms,
                        check == base_check ? "" : "  (OUTPUT DIFFERS FROM THE PORTABLE CODE)");
        }
    }
    std::printf("best code here: %s\n", name(AreaScaler().code()));
    return 0;
}
