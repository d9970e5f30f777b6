#include "screen/thumbnail.h"

#include <algorithm>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <immintrin.h>
#define NORU_THUMB_X86 1
#endif

namespace noru::screen {

namespace {

// A row sum is stored as itself less 32768, i.e. with its top bit flipped.
constexpr uint16_t kBias = 0x8000;
// Added back after the horizontal pass (its weights add up to 256), plus half for rounding.
constexpr int32_t kUnbias = 32768 * 256 + 32768;

// Where channel `c` of source pixel `i` lies in the row of sums.
inline size_t sum_index(int i, int c) {
    return static_cast<size_t>(i >> 1) * 8 + static_cast<size_t>(c) * 2 + (i & 1);
}

// One output row's vertical pass: the source rows it covers and their weights (each
// repeated 8 times), into the row of sums.
struct Vertical {
    const uint8_t* const* rows;
    const uint16_t* weights;
    size_t n;
    int width;
    uint16_t* sum;
};

// Row by row into sums in source order, in a loop that compilers vectorise where they can,
// then regrouped into pairs.
void vertical_portable(const Vertical& v, std::vector<uint16_t>& plain) {
    const size_t len = static_cast<size_t>(v.width) * 4;
    plain.assign(len, 0);
    uint16_t* acc = plain.data();
    for (size_t k = 0; k < v.n; ++k) {
        const uint8_t* src = v.rows[k];
        const uint16_t w = v.weights[8 * k];
        for (size_t i = 0; i < len; ++i) acc[i] = static_cast<uint16_t>(acc[i] + src[i] * w);
    }
    for (int i = 0; i < v.width; ++i)
        for (int c = 0; c < 4; ++c)
            v.sum[sum_index(i, c)] = static_cast<uint16_t>(acc[4 * i + c] ^ kBias);
}

// One output row's horizontal pass over the row of sums, into packed RGB.
struct Horizontal {
    const uint16_t* sum;
    const int* first;  // per output: first pair
    int pairs;         // per output, the same for all (an even number)
    const uint32_t* weights;
    int width;
    uint8_t* out;
};

void horizontal_portable(const Horizontal& h) {
    const uint32_t* w = h.weights;
    for (int o = 0; o < h.width; ++o) {
        const uint16_t* p = h.sum + static_cast<size_t>(h.first[o]) * 8;
        int32_t s[3] = {0, 0, 0};
        for (int q = 0; q < h.pairs; ++q, p += 8, w += 4) {
            const int32_t even = static_cast<int32_t>(w[0] & 0xffff);
            const int32_t odd = static_cast<int32_t>(w[0] >> 16);
            // The stored sums read as signed numbers, as the vector multiply-add reads them.
            auto sum = [&](int i) { return int32_t{static_cast<uint16_t>(p[i] ^ kBias)} - 32768; };
            for (int c = 0; c < 3; ++c) s[c] += sum(2 * c) * even + sum(2 * c + 1) * odd;
        }
        h.out[3 * o + 0] = static_cast<uint8_t>((s[2] + kUnbias) >> 16);
        h.out[3 * o + 1] = static_cast<uint8_t>((s[1] + kUnbias) >> 16);
        h.out[3 * o + 2] = static_cast<uint8_t>((s[0] + kUnbias) >> 16);
    }
}

#ifdef NORU_THUMB_X86

// The pixels from `x` on, one at a time (what a vector loop leaves at the end of a row).
void vertical_rest(const Vertical& v, int x) {
    for (; x < v.width; ++x)
        for (int c = 0; c < 4; ++c) {
            uint32_t s = 0;
            for (size_t k = 0; k < v.n; ++k) s += uint32_t{v.rows[k][4 * x + c]} * v.weights[8 * k];
            v.sum[sum_index(x, c)] = static_cast<uint16_t>(s ^ kBias);
        }
}

// B0 G0 R0 X0 B1 G1 R1 X1 -> B0 B1 G0 G1 R0 R1 X0 X1, less 32768.
inline __m128i to_pair(__m128i a) {
    return _mm_xor_si128(_mm_unpacklo_epi16(a, _mm_srli_si128(a, 8)),
                         _mm_set1_epi16(static_cast<short>(kBias)));
}

// [B G R X] sums of one output, 32 bits each -> its RGB bytes.
inline void put_rgb(__m128i s, uint8_t* out) {
    s = _mm_srli_epi32(_mm_add_epi32(s, _mm_set1_epi32(kUnbias)), 16);  // each 0..255
    s = _mm_packs_epi32(s, s);
    const uint32_t bgrx = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(s, s)));
    out[0] = static_cast<uint8_t>(bgrx >> 16);
    out[1] = static_cast<uint8_t>(bgrx >> 8);
    out[2] = static_cast<uint8_t>(bgrx);
}

// Eight pixels at a time, kept in registers over all rows: each source byte is loaded once
// and the row of sums written once. Returns the pixels done.
int vertical_sse2(const Vertical& v) {
    const __m128i zero = _mm_setzero_si128();
    auto* out = reinterpret_cast<__m128i*>(v.sum);
    int x = 0;
    for (; x + 8 <= v.width; x += 8) {
        __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
        for (size_t k = 0; k < v.n; ++k) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.weights + 8 * k));
            const auto* p = reinterpret_cast<const __m128i*>(v.rows[k] + 4 * x);
            const __m128i s0 = _mm_loadu_si128(p);
            const __m128i s1 = _mm_loadu_si128(p + 1);
            a0 = _mm_add_epi16(a0, _mm_mullo_epi16(_mm_unpacklo_epi8(s0, zero), w));
            a1 = _mm_add_epi16(a1, _mm_mullo_epi16(_mm_unpackhi_epi8(s0, zero), w));
            a2 = _mm_add_epi16(a2, _mm_mullo_epi16(_mm_unpacklo_epi8(s1, zero), w));
            a3 = _mm_add_epi16(a3, _mm_mullo_epi16(_mm_unpackhi_epi8(s1, zero), w));
        }
        _mm_storeu_si128(out + x / 2, to_pair(a0));
        _mm_storeu_si128(out + x / 2 + 1, to_pair(a1));
        _mm_storeu_si128(out + x / 2 + 2, to_pair(a2));
        _mm_storeu_si128(out + x / 2 + 3, to_pair(a3));
    }
    return x;
}

void horizontal_sse2(const Horizontal& h) {
    // Locals: the byte stores could alias the fields of `h`, which would be read again for
    // every output otherwise.
    const auto* sums = reinterpret_cast<const __m128i*>(h.sum);
    const auto* w = reinterpret_cast<const __m128i*>(h.weights);
    const int* first = h.first;
    const int pairs = h.pairs, width = h.width;
    uint8_t* out = h.out;
    for (int o = 0; o < width; ++o) {
        const __m128i* p = sums + first[o];
        __m128i s = _mm_setzero_si128();
        for (int q = 0; q < pairs; ++q, ++w)
            s = _mm_add_epi32(s, _mm_madd_epi16(_mm_loadu_si128(p + q), _mm_loadu_si128(w)));
        put_rgb(s, out + 3 * o);
    }
}

#define NORU_AVX2 __attribute__((target("avx2")))

NORU_AVX2 inline __m256i widen(const __m128i* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(p));
}

// Each 128-bit half holds two pixels in source order: regroup each half into a pair.
NORU_AVX2 inline __m256i to_pairs(__m256i a) {
    return _mm256_xor_si256(_mm256_unpacklo_epi16(a, _mm256_srli_si256(a, 8)),
                            _mm256_set1_epi16(static_cast<short>(kBias)));
}

// The same with 16 lanes, on 4 * B pixels at a time, widened straight from memory.
template <int B>
NORU_AVX2 inline void vertical_avx2_block(const Vertical& v, int x) {
    __m256i a[B];
#pragma GCC unroll 8
    for (int j = 0; j < B; ++j) a[j] = _mm256_setzero_si256();
    for (size_t k = 0; k < v.n; ++k) {
        const __m256i w = _mm256_set1_epi16(static_cast<short>(v.weights[8 * k]));
        const auto* p = reinterpret_cast<const __m128i*>(v.rows[k] + 4 * x);
#pragma GCC unroll 8
        for (int j = 0; j < B; ++j)
            a[j] = _mm256_add_epi16(a[j], _mm256_mullo_epi16(widen(p + j), w));
    }
    auto* out = reinterpret_cast<__m256i*>(v.sum + static_cast<size_t>(x / 2) * 8);
#pragma GCC unroll 8
    for (int j = 0; j < B; ++j) _mm256_storeu_si256(out + j, to_pairs(a[j]));
}

NORU_AVX2 int vertical_avx2(const Vertical& v) {
    int x = 0;
    for (; x + 32 <= v.width; x += 32) vertical_avx2_block<8>(v, x);
    for (; x + 4 <= v.width; x += 4) vertical_avx2_block<1>(v, x);
    return x;
}

// Two pairs per multiply-add.
NORU_AVX2 void horizontal_avx2(const Horizontal& h) {
    const uint16_t* sums = h.sum;
    const auto* w = reinterpret_cast<const __m256i*>(h.weights);
    const int* first = h.first;
    const int pairs = h.pairs, width = h.width;
    uint8_t* out = h.out;
    for (int o = 0; o < width; ++o) {
        const auto* p = reinterpret_cast<const __m256i*>(sums + static_cast<size_t>(first[o]) * 8);
        __m256i s2 = _mm256_setzero_si256();
        for (int q = 0; q < pairs; q += 2, ++p, ++w)
            s2 = _mm256_add_epi32(s2,
                                  _mm256_madd_epi16(_mm256_loadu_si256(p), _mm256_loadu_si256(w)));
        put_rgb(_mm_add_epi32(_mm256_castsi256_si128(s2), _mm256_extracti128_si256(s2, 1)),
                out + 3 * o);
    }
}

#undef NORU_AVX2

#endif

}  // namespace

bool AreaScaler::available(Code code) {
    switch (code) {
        case Code::best:
        case Code::portable:
            return true;
#ifdef NORU_THUMB_X86
        case Code::sse2:
            return true;
        case Code::avx2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
#else
        case Code::sse2:
        case Code::avx2:
            return false;
#endif
    }
    return false;
}

AreaScaler::AreaScaler(Code code) {
    // The fastest code this CPU runs, unless a slower one was asked for.
    const Code order[] = {Code::avx2, Code::sse2, Code::portable};
    bool from = code == Code::best;
    for (Code c : order) {
        from = from || c == code;
        if (from && available(c)) {
            code_ = c;
            return;
        }
    }
    code_ = Code::portable;
}

void AreaScaler::make_taps(Taps& t, int src, int dst) {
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

void AreaScaler::make_pair_taps(const Taps& t, PairTaps& p) {
    p.first.assign(t.dst, 0);
    p.weights.clear();
    // Every output gets as many pairs as the widest needs, rounded up to even, the extra
    // ones with weight 0: a loop of fixed length is cheaper than a mispredicted branch.
    p.per_output = 2;
    for (int o = 0; o < t.dst; ++o)
        p.per_output =
            std::max(p.per_output, (t.first[o] + t.count[o] - 1) / 2 - t.first[o] / 2 + 1);
    p.per_output += p.per_output % 2;
    for (int o = 0; o < t.dst; ++o) {
        const int i0 = t.first[o], i1 = t.first[o] + t.count[o] - 1;
        auto weight = [&](int i) -> uint32_t {
            return i >= i0 && i <= i1 ? t.weight[t.offset[o] + i - i0] : 0;
        };
        p.first[o] = i0 / 2;
        for (int q = i0 / 2; q < i0 / 2 + p.per_output; ++q) {
            uint32_t pair = weight(2 * q) | weight(2 * q + 1) << 16;
            p.weights.insert(p.weights.end(), 4, pair);
        }
    }
}

void AreaScaler::scale(const uint8_t* bgrx, int src_w, int src_h, int stride, int dst_w, int dst_h,
                       std::vector<uint8_t>& rgb) {
    rgb.assign(static_cast<size_t>(dst_w) * dst_h * 3, 0);
    if (!bgrx || src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return;
    if (h_.src != src_w || h_.dst != dst_w) {
        make_taps(h_, src_w, dst_w);
        make_pair_taps(h_, pairs_);
    }
    if (v_.src != src_h || v_.dst != dst_h) make_taps(v_, src_h, dst_h);
    // An odd width leaves half of the last pair unused, and the last outputs read pairs past
    // the row's end: those hold zero sums (and have weight 0 too).
    sum_.assign((static_cast<size_t>(src_w + 1) / 2 + pairs_.per_output) * 8, kBias);
    for (int oy = 0; oy < dst_h; ++oy) {
        // The rows that this output row covers, without those of weight 0.
        rows_.clear();
        row_weights_.clear();
        for (int k = 0; k < v_.count[oy]; ++k) {
            uint16_t w = v_.weight[v_.offset[oy] + k];
            if (w == 0) continue;
            rows_.push_back(bgrx + static_cast<size_t>(v_.first[oy] + k) * stride);
            row_weights_.insert(row_weights_.end(), 8, w);  // ready as a vector of 8 lanes
        }
        const Vertical v{rows_.data(), row_weights_.data(), rows_.size(), src_w, sum_.data()};
        const Horizontal h{sum_.data(),
                           pairs_.first.data(),
                           pairs_.per_output,
                           pairs_.weights.data(),
                           dst_w,
                           rgb.data() + static_cast<size_t>(oy) * dst_w * 3};
        switch (code_) {
#ifdef NORU_THUMB_X86
            case Code::avx2:
                vertical_rest(v, vertical_avx2(v));
                horizontal_avx2(h);
                break;
            case Code::sse2:
                vertical_rest(v, vertical_sse2(v));
                horizontal_sse2(h);
                break;
#endif
            default:
                vertical_portable(v, plain_);
                horizontal_portable(h);
                break;
        }
    }
}

}  // namespace noru::screen
