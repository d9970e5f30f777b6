#pragma once
// Shrinking a screen picture to a thumbnail by area averaging: every output pixel is the mean
// of the source area it covers, so thin lines and text stay visible when shrunk six times.

#include <cstdint>
#include <vector>

namespace noru::screen {

constexpr int kThumbWidth = 320;
constexpr int kThumbHeight = 200;

// Scales a BGRX picture to exactly dst_w x dst_h (the aspect ratio is not kept) and writes
// packed RGB into `rgb` (dst_w * dst_h * 3 bytes). Upscaling works too (nearest area).
class AreaScaler {
  public:
    void scale(const uint8_t* bgrx, int src_w, int src_h, int stride, int dst_w, int dst_h,
               std::vector<uint8_t>& rgb);

  private:
    struct Taps {
        int src = 0, dst = 0;
        std::vector<int> first;        // per output: first source index
        std::vector<int> count;        // per output: number of source indices
        std::vector<uint16_t> weight;  // per output: `count` weights summing to 256
        std::vector<int> offset;       // per output: index of its first weight
    };
    static void make_taps(Taps& t, int src, int dst);

    Taps h_, v_;
    // One output row's vertical sums, 4 channels per source pixel. The vertical weights add
    // up to 256, so a sum is at most 255 * 256 and 16 bits hold it: twice the lanes per
    // vector instruction than 32 bits would give.
    std::vector<uint16_t> acc_;
};

}  // namespace noru::screen
