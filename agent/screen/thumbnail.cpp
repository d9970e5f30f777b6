#include "screen/thumbnail.h"

#include <algorithm>

namespace noru::screen {

void AreaScaler::make_taps(Taps& t, int src, int dst) {
    if (t.src == src && t.dst == dst) return;
    t.src = src;
    t.dst = dst;
    t.first.assign(dst, 0);
    t.count.assign(dst, 0);
    t.offset.assign(dst, 0);
    t.weight.clear();
    // In units where one source pixel is `dst` long and one output pixel `src` long, all
    // boundaries are integers; each weight is the rounded share of the covered length, with
    // the rounding carried so that every output's weights add up to exactly 256.
    const int64_t S = src, D = dst;
    for (int o = 0; o < dst; ++o) {
        int64_t a = o * S, b = (o + 1) * S;
        int i0 = static_cast<int>(a / D);
        int i1 = static_cast<int>((b - 1) / D);
        t.first[o] = i0;
        t.offset[o] = static_cast<int>(t.weight.size());
        int64_t covered = 0;
        int prev = 0;
        for (int i = i0; i <= i1; ++i) {
            int64_t lo = std::max<int64_t>(a, i * D), hi = std::min<int64_t>(b, (i + 1) * D);
            covered += hi - lo;
            int cum = static_cast<int>((covered * 256 + S / 2) / S);
            t.weight.push_back(static_cast<uint16_t>(cum - prev));
            prev = cum;
        }
        t.count[o] = i1 - i0 + 1;
    }
}

void AreaScaler::scale(const uint8_t* bgrx, int src_w, int src_h, int stride, int dst_w, int dst_h,
                       std::vector<uint8_t>& rgb) {
    rgb.assign(static_cast<size_t>(dst_w) * dst_h * 3, 0);
    if (!bgrx || src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return;
    make_taps(h_, src_w, dst_w);
    make_taps(v_, src_h, dst_h);
    const size_t row_len = static_cast<size_t>(src_w) * 4;
    acc_.resize(row_len);
    for (int oy = 0; oy < dst_h; ++oy) {
        // Vertical pass first: each source row is read about once, in a loop that the
        // compiler can vectorise; the horizontal pass then runs on dst_h rows only.
        std::fill(acc_.begin(), acc_.end(), uint16_t{0});
        for (int k = 0; k < v_.count[oy]; ++k) {
            const uint16_t w = v_.weight[v_.offset[oy] + k];
            if (w == 0) continue;
            const uint8_t* src = bgrx + static_cast<size_t>(v_.first[oy] + k) * stride;
            uint16_t* acc = acc_.data();
            for (size_t i = 0; i < row_len; ++i)
                acc[i] = static_cast<uint16_t>(acc[i] + src[i] * w);
        }
        uint8_t* out = rgb.data() + static_cast<size_t>(oy) * dst_w * 3;
        for (int ox = 0; ox < dst_w; ++ox) {
            uint32_t b = 0, g = 0, r = 0;
            const uint16_t* acc = acc_.data() + static_cast<size_t>(h_.first[ox]) * 4;
            const uint16_t* w = h_.weight.data() + h_.offset[ox];
            for (int k = 0; k < h_.count[ox]; ++k) {
                b += uint32_t{acc[4 * k + 0]} * w[k];
                g += uint32_t{acc[4 * k + 1]} * w[k];
                r += uint32_t{acc[4 * k + 2]} * w[k];
            }
            out[3 * ox + 0] = static_cast<uint8_t>((r + 32768) >> 16);
            out[3 * ox + 1] = static_cast<uint8_t>((g + 32768) >> 16);
            out[3 * ox + 2] = static_cast<uint8_t>((b + 32768) >> 16);
        }
    }
}

}  // namespace noru::screen
