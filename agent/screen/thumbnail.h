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
//
// Two passes in 8.8 fixed point: for each output row, the source rows it covers are summed
// with their weights (which add up to 256) into one row of 16-bit sums; that row is then
// summed horizontally with the column weights. Both passes are written with vector
// intrinsics, so that the cost does not depend on how far the compiler vectorises: SSE2,
// which every x86-64 CPU has, and AVX2 where the CPU has it (chosen at run time). A portable
// version computes the same numbers everywhere else.
class AreaScaler {
  public:
    enum class Code { best, avx2, sse2, portable };
    // Whether this build and CPU can run `code`.
    static bool available(Code code);
    // `code` is the fastest that may be used: best (the fastest available), or a slower one
    // for comparisons.
    explicit AreaScaler(Code code = Code::best);
    Code code() const { return code_; }

    void scale(const uint8_t* bgrx, int src_w, int src_h, int stride, int dst_w, int dst_h,
               std::vector<uint8_t>& rgb);

  private:
    // The source pixels (or rows) that each output pixel (or row) covers, with weights that
    // add up to 256 per output.
    struct Taps {
        int src = 0, dst = 0;
        std::vector<int> first;        // per output: first source index
        std::vector<int> count;        // per output: number of source indices
        std::vector<uint16_t> weight;  // per output: `count` weights summing to 256
        std::vector<int> offset;       // per output: index of its first weight
    };
    // The horizontal taps regrouped by pairs of source pixels, as the row of sums stores them.
    struct PairTaps {
        std::vector<int> first;  // per output: first pair
        int per_output = 0;      // pairs per output, the same for all
        // Per pair of each output: the even and the odd pixel's weight (0 outside the
        // output's area) as two int16 lanes, four times, ready for a multiply-add.
        std::vector<uint32_t> weights;
    };
    static void make_taps(Taps& t, int src, int dst);
    static void make_pair_taps(const Taps& t, PairTaps& p);

    Code code_ = Code::portable;
    Taps h_, v_;
    PairTaps pairs_;
    // One output row's vertical sums, in pairs of source pixels: B0 B1 G0 G1 R0 R1 X0 X1, then
    // the next pair. A sum is at most 255 * 256, so 16 bits hold it; it is stored less 32768
    // (as a signed 16-bit number) for the signed multiply-add of the horizontal pass.
    std::vector<uint16_t> sum_;
    std::vector<const uint8_t*> rows_;   // the source rows of the current output row
    std::vector<uint16_t> row_weights_;  // their weights, each repeated 8 times
    std::vector<uint16_t> plain_;        // the portable pass's sums in source order
};

}  // namespace noru::screen
