#pragma once
// Test pictures for the scaler and the encoders.

#include <cstdint>
#include <vector>

namespace noru::screen {

// A BGRX picture filled by `color(x, y)` = 0xRRGGBB.
template <typename F>
std::vector<uint8_t> picture(int w, int h, F color) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = color(x, y);
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = c & 0xff;
            p[1] = (c >> 8) & 0xff;
            p[2] = (c >> 16) & 0xff;
            p[3] = 0;
        }
    return px;
}

}  // namespace noru::screen
