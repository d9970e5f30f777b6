// The thumbnail scaler: area means against a plain definition, in every code this build
// and CPU can run. Also built with mingw-w64 and run under Wine.
#include "screen/thumbnail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "picture.h"

namespace noru::screen {
namespace {

TEST(AreaScaler, AveragesTheCoveredAreaAndKeepsColoursInRgbOrder) {
    AreaScaler s;
    std::vector<uint8_t> rgb;

    // One-pixel black and white stripes average to mid grey: a nearest-pixel scale would
    // give black or white, losing every thin line of text.
    auto stripes = picture(1920, 1080, [](int x, int) { return x % 2 ? 0xffffffu : 0u; });
    s.scale(stripes.data(), 1920, 1080, 1920 * 4, 320, 200, rgb);
    ASSERT_EQ(rgb.size(), 320u * 200 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) ASSERT_NEAR(rgb[i], 128, 1) << i;

    // Horizontal one-pixel lines, shrunk four times vertically.
    auto lines = picture(1366, 800, [](int, int y) { return y % 2 ? 0xffffffu : 0u; });
    s.scale(lines.data(), 1366, 800, 1366 * 4, 320, 200, rgb);
    for (size_t i = 0; i < rgb.size(); ++i) ASSERT_NEAR(rgb[i], 128, 1) << i;

    // A ratio that does not divide evenly: 5 rows -> 2, so the middle row is shared half and
    // half: (0 + 100 + 200 / 2) / 2.5 = 80 and (200 / 2 + 40 + 80) / 2.5 = 88.
    const uint8_t col[5] = {0, 100, 200, 40, 80};
    auto rows = picture(1, 5, [&](int, int y) { return static_cast<uint32_t>(col[y]) << 8; });
    s.scale(rows.data(), 1, 5, 4, 1, 2, rgb);
    EXPECT_EQ(rgb[1], 80);
    EXPECT_EQ(rgb[4], 88);

    // Left half red, right half blue: output order is R, G, B; the aspect is not kept.
    auto halves = picture(1366, 768, [](int x, int) { return x < 683 ? 0xff0000u : 0x0000ffu; });
    s.scale(halves.data(), 1366, 768, 1366 * 4, 320, 200, rgb);
    const uint8_t* left = &rgb[(100 * 320 + 10) * 3];
    const uint8_t* right = &rgb[(100 * 320 + 310) * 3];
    EXPECT_EQ(left[0], 255);
    EXPECT_EQ(left[1], 0);
    EXPECT_EQ(left[2], 0);
    EXPECT_EQ(right[0], 0);
    EXPECT_EQ(right[2], 255);

    // Exact means on a small case with a padded stride: 4x2 -> 2x1.
    std::vector<uint8_t> small(2 * 32, 0);
    const uint8_t vals[2][4] = {{0, 40, 100, 200}, {20, 60, 0, 100}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) small[y * 32 + x * 4 + 1] = vals[y][x];  // green
    s.scale(small.data(), 4, 2, 32, 2, 1, rgb);
    EXPECT_EQ(rgb[1], 30);   // (0 + 40 + 20 + 60) / 4
    EXPECT_EQ(rgb[4], 100);  // (100 + 200 + 0 + 100) / 4

    // A screen smaller than the thumbnail is enlarged.
    auto tiny = picture(160, 100, [](int, int) { return 0x336699u; });
    s.scale(tiny.data(), 160, 100, 160 * 4, 320, 200, rgb);
    EXPECT_EQ(rgb[0], 0x33);
    EXPECT_EQ(rgb[1], 0x66);
    EXPECT_EQ(rgb[2], 0x99);
}

// The plain definition: each output pixel is the mean of the source area it covers, with
// every overlap measured exactly (in units where a source pixel is dst long and an output
// pixel src long), rounded to the nearest value.
std::vector<uint8_t> reference_area_scale(const std::vector<uint8_t>& bgrx, int sw, int sh,
                                          int stride, int dw, int dh) {
    auto overlap = [](int64_t i, int64_t src_len, int64_t o, int64_t out_len) {
        int64_t lo = std::max(i * src_len, o * out_len);
        int64_t hi = std::min((i + 1) * src_len, (o + 1) * out_len);
        return hi > lo ? hi - lo : 0;
    };
    std::vector<uint8_t> rgb(static_cast<size_t>(dw) * dh * 3);
    for (int oy = 0; oy < dh; ++oy) {
        int y0 = static_cast<int>(int64_t{oy} * sh / dh);
        int y1 = static_cast<int>((int64_t{oy + 1} * sh - 1) / dh);
        for (int ox = 0; ox < dw; ++ox) {
            int x0 = static_cast<int>(int64_t{ox} * sw / dw);
            int x1 = static_cast<int>((int64_t{ox + 1} * sw - 1) / dw);
            double sum[3] = {0, 0, 0};
            for (int y = y0; y <= y1; ++y) {
                double wy = static_cast<double>(overlap(y, dh, oy, sh));
                for (int x = x0; x <= x1; ++x) {
                    double w = wy * static_cast<double>(overlap(x, dw, ox, sw));
                    const uint8_t* p = &bgrx[static_cast<size_t>(y) * stride + x * 4];
                    for (int c = 0; c < 3; ++c) sum[c] += w * p[c];
                }
            }
            const double area = static_cast<double>(sw) * sh;
            uint8_t* out = &rgb[(static_cast<size_t>(oy) * dw + ox) * 3];
            for (int c = 0; c < 3; ++c)
                out[2 - c] = static_cast<uint8_t>(std::lround(sum[c] / area));
        }
    }
    return rgb;
}

using Code = AreaScaler::Code;

class AreaScalerCode : public ::testing::TestWithParam<Code> {};

std::string code_name(const ::testing::TestParamInfo<Code>& info) {
    switch (info.param) {
        case Code::avx2:
            return "avx2";
        case Code::sse2:
            return "sse2";
        case Code::portable:
            return "portable";
        case Code::best:
            break;
    }
    return "best";
}

TEST_P(AreaScalerCode, MatchesThePlainAreaMeanOnScreenSizesAndOddOnes) {
    if (!AreaScaler::available(GetParam()))
        GTEST_SKIP() << "this build or CPU cannot run " << code_name({GetParam(), 0});
    struct Size {
        int sw, sh, dw, dh;
        int tolerance;
    };
    // The weights are in steps of 1/256 (the vertical sums must fit 16 bits), so the mean
    // of many rows or columns is less exact: beyond a ratio of about 8 a channel may be off
    // by up to 3.
    const Size sizes[] = {
        {1366, 768, 320, 200, 1}, {1920, 1080, 320, 200, 1}, {321, 201, 320, 200, 1},
        {320, 200, 320, 200, 0},  {100, 50, 320, 200, 1},    {2560, 1600, 320, 200, 1},
        {7, 3, 2, 2, 1},          {1, 1, 3, 2, 0},           {3840, 2160, 320, 200, 3},
        {9, 1000, 4, 7, 3},
    };
    std::mt19937 rng(20240611);
    // One object across sizes, as the sender keeps one; the portable code gives the numbers
    // every vector code must give exactly.
    AreaScaler scaler(GetParam()), portable(Code::portable);
    ASSERT_EQ(scaler.code(), GetParam());
    for (const Size& z : sizes) {
        SCOPED_TRACE(std::to_string(z.sw) + "x" + std::to_string(z.sh) + " -> " +
                     std::to_string(z.dw) + "x" + std::to_string(z.dh));
        // Noise on top of smooth gradients and single-pixel lines: the worst case for a
        // scaler that drops or misweighs a row or column. The stride has padding.
        const int stride = z.sw * 4 + 12;
        std::vector<uint8_t> px(static_cast<size_t>(stride) * z.sh, 0xee);
        for (int y = 0; y < z.sh; ++y)
            for (int x = 0; x < z.sw; ++x) {
                uint8_t* p = &px[static_cast<size_t>(y) * stride + x * 4];
                uint32_t r = rng();
                p[0] = static_cast<uint8_t>(r);
                p[1] = static_cast<uint8_t>((x * 255) / std::max(1, z.sw - 1));
                p[2] = (x % 3 == 0 || y % 5 == 0) ? 255 : static_cast<uint8_t>(r >> 8 & 0x3f);
                p[3] = static_cast<uint8_t>(r >> 16);  // X: must not leak into the result
            }
        const auto ref = reference_area_scale(px, z.sw, z.sh, stride, z.dw, z.dh);
        std::vector<uint8_t> a, b;
        scaler.scale(px.data(), z.sw, z.sh, stride, z.dw, z.dh, a);
        portable.scale(px.data(), z.sw, z.sh, stride, z.dw, z.dh, b);
        ASSERT_EQ(a.size(), ref.size());
        auto differ = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
        EXPECT_TRUE(differ.first == a.end() && differ.second == b.end())
            << "the code differs from the portable one first at byte " << differ.first - a.begin();
        int worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < ref.size(); ++i) {
            int d = std::abs(int{a[i]} - int{ref[i]});
            if (d > worst) worst = d, at = i;
        }
        EXPECT_LE(worst, z.tolerance) << "at pixel " << at / 3 << " channel " << at % 3 << ": "
                                      << int{a[at]} << " instead of " << int{ref[at]};
        if (z.sw == z.dw && z.sh == z.dh) {
            // Same size: the picture itself, in RGB order.
            for (int i = 0; i < z.sw * z.sh; ++i) {
                const uint8_t* p = &px[static_cast<size_t>(i / z.sw) * stride + (i % z.sw) * 4];
                ASSERT_EQ(a[3 * i], p[2]);
                ASSERT_EQ(a[3 * i + 1], p[1]);
                ASSERT_EQ(a[3 * i + 2], p[0]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCode, AreaScalerCode,
                         ::testing::Values(Code::avx2, Code::sse2, Code::portable), code_name);

TEST(AreaScaler, BestIsTheFastestCodeThisCpuRuns) {
    AreaScaler best;
    if (AreaScaler::available(Code::avx2))
        EXPECT_EQ(best.code(), Code::avx2);
    else if (AreaScaler::available(Code::sse2))
        EXPECT_EQ(best.code(), Code::sse2);
    else
        EXPECT_EQ(best.code(), Code::portable);
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_TRUE(AreaScaler::available(Code::sse2));  // part of x86-64 itself
#endif
    // A slower code asked for is what runs.
    EXPECT_EQ(AreaScaler(Code::portable).code(), Code::portable);
}

}  // namespace
}  // namespace noru::screen
