#include "platform/render/PictureScaler.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace gfx {

namespace {
// Stretch weights are out of 128 on each axis (SDL_SoftStretchLinear's 7 bits): a row resampled
// across holds colour x 128, two of them blended colour x 2^14.
constexpr int kWeightBits = 7;
constexpr int kOne = 1 << kWeightBits;
// The converter's coefficients are in 64ths (SDL's).
constexpr int kCoefBits = 6;
// Bytes past the end of each row of converted colours that the SIMD kernels may read (never to
// make a pixel of them).
constexpr size_t kRowPad = 64;

// The BT.601 coefficients of one range, and where the format keeps each colour.
struct Levels {
    int yOffset; // the black level
    int yFactor, vr, ug, vg, ub;
    int rShift, gShift, bShift;
    uint32_t alpha; // 255 where the format keeps its fourth byte
    int layout;     // the byte order, for the AVX2 kernel: 0 B G R A, 1 R G B A, 2 A B G R, 3 A R G B
};

// Two rows of colours resampled across (red, green and blue rows of each), and the second row's
// weight out of 128 (below 128).
struct RowPair {
    const uint16_t* first[3];
    const uint16_t* second[3];
    int weight;
};

// How a row is resampled across: column x blends samples a[x] and b[x] (b[x] is a[x] or the next
// one), b's weight out of 128. The AVX2 kernel takes eight columns at a time from the 16 samples
// from base[g] on (the rows it reads are padded): `shuffle` picks each column's two (as
// 16-bit numbers) for the weights' pairs. Its `groups` groups are the row's first columns (each
// spanning at most 16 samples, as they do where the row is at most twice the target's width),
// and when the columns are not a multiple of eight, one more group takes the last eight.
struct Columns {
    std::vector<int32_t> a, b;
    std::vector<int32_t> base;
    std::vector<uint8_t> shuffle; // 32 bytes a group
    int groups = 0;
    bool last = false; // the extra group, at index groups
};

// How two colour rows blended down (colour x 128, 16 bits a sample) are resampled across by the
// AVX2 kernel, four columns to each half of the register: quad q takes columns 4q..4q + 3 from the
// eight samples from base[q] on, blended there (the colour rows are padded), `pick`
// choosing each column's two as 32 bits for the weights' pairs. The first `count` quads of the row
// are valid (each spanning at most eight samples, as they do where the row is under twice the
// target's width); when every one is and the columns are not a multiple of eight, two more quads
// at index n / 4 take the last eight columns (`last`).
struct Quads {
    std::vector<int32_t> base;
    std::vector<uint8_t> pick; // 16 bytes a quad
    int count = 0;
    bool last = false;
};

// The same for the AVX-512 kernel, 32 columns at a time: group g (columns 32g..32g + 31, the last
// group cut at the row's end) takes its samples from a window of `width` (32 or 64) samples from
// base[g] on, blended there (the colour rows are padded), `pick` choosing each column's two as
// 16-bit numbers (64 a group; zero past the row's end). `width` is 0 where some group's samples
// span more than 64 (the kernel then takes the AVX2 one's way; a row drawn from a level under
// twice the target's width never does).
struct Windows {
    std::vector<int32_t> base;
    std::vector<int16_t> pick;
    int groups = 0;
    int width = 0;
    // The columns' weights (see Across) times 4: a colour's sum is then colour x 2^16, its byte
    // the third of its 32 bits, where the kernel picks it up as it is.
    std::vector<int16_t> weights;
};

// Everything about resampling a row across: where each column samples, its weights (each
// column's pair: 128 - w, w, then zeros to a whole group of 32 columns), and the SIMD kernels'
// tables.
struct Across {
    Columns columns;
    Quads quads;
    Windows windows;
    std::vector<int16_t> weights;
};

// The row kernels, plain C++ (the reference and the fallback), AVX2 and AVX-512 (same bytes).

// One row of a plane at half its width (`halfX`) and/or the mean of two rows `a` and `b` (b == a:
// one row stands alone), as SDL's path halves it: the mean of the two or four pixels, rounded
// half up; the last column of an odd width stands alone.
[[gnu::always_inline]] inline void halveBody(const uint8_t* __restrict a, const uint8_t* __restrict b, int sw,
                                             bool halfX, uint8_t* __restrict out) {
    if (!halfX) {
        if (a == b) std::memcpy(out, a, size_t(sw));
        else
            for (int x = 0; x < sw; ++x) out[x] = uint8_t((a[x] + b[x] + 1) >> 1);
        return;
    }
    const int pairs = sw / 2;
    if (a == b) {
        for (int x = 0; x < pairs; ++x) out[x] = uint8_t((a[2 * x] + a[2 * x + 1] + 1) >> 1);
    } else {
        for (int x = 0; x < pairs; ++x) out[x] = uint8_t((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
    if (sw & 1) out[pairs] = uint8_t((a[sw - 1] + b[sw - 1] + 1) >> 1);
}

// Pixels from..n of a row converted to red, green and blue rows, as SDL's converter does: each
// pixel's chroma the sample at half its place, sums in 64ths floored and clamped.
inline void colourTail(const uint8_t* __restrict y, const uint8_t* __restrict u, const uint8_t* __restrict v,
                       const Levels& lv, int from, int n, uint8_t* const* rgb) {
    for (int x = from; x < n; ++x) {
        const int yt = lv.yFactor * (y[x] - lv.yOffset), us = u[x >> 1] - 128, vs = v[x >> 1] - 128;
        rgb[0][x] = uint8_t(std::clamp((yt + lv.vr * vs) >> kCoefBits, 0, 255));
        rgb[1][x] = uint8_t(std::clamp((yt + lv.ug * us + lv.vg * vs) >> kCoefBits, 0, 255));
        rgb[2][x] = uint8_t(std::clamp((yt + lv.ub * us) >> kCoefBits, 0, 255));
    }
}

// Columns from..n of a resampled row.
inline void resampleTail(const uint8_t* __restrict src, const Columns& c, const int16_t* __restrict wt, int from,
                         int n, uint16_t* __restrict out) {
    for (int x = from; x < n; ++x)
        out[x] = uint16_t(wt[2 * x] * src[c.a[size_t(x)]] + wt[2 * x + 1] * src[c.b[size_t(x)]]);
}

// Pixels from..n of a target row: the two rows blended (floored, as SDL's stretch does) and packed.
inline void composeTail(const RowPair& rows, const Levels& lv, int from, int n, uint32_t* __restrict out) {
    const int w1 = rows.weight, w0 = kOne - w1;
    const int shifts[3] = {lv.rShift, lv.gShift, lv.bShift};
    for (int x = from; x < n; ++x) {
        uint32_t p = lv.alpha;
        for (int c = 0; c < 3; ++c)
            p |= uint32_t((w0 * rows.first[c][x] + w1 * rows.second[c][x]) >> (2 * kWeightBits)) << shifts[c];
        out[x] = p;
    }
}

// The two converted rows of a target row (red, green and blue rows of each) and the second's
// weight out of 128 (below 128).
struct ConvertedPair {
    const uint8_t* first[3];
    const uint8_t* second[3];
    int weight;
    // Samples in each converted row, and room for the AVX2 kernel's three rows blended down (16
    // bits a sample, `blendedStride` samples apart, each at least width + kRowPad).
    int width = 0;
    uint16_t* blended = nullptr;
    size_t blendedStride = 0;
};

// Pixels from..n of a target row from two converted rows: each colour blended down and resampled
// across, the sum (colour x 2^14, the same integer as blending two rows resampled across) floored,
// and packed.
inline void blendComposeTail(const ConvertedPair& rows, const Columns& c, const int16_t* __restrict wt,
                             const Levels& lv, int from, int n, uint32_t* __restrict out) {
    const int w1 = rows.weight, w0 = kOne - w1;
    const int shifts[3] = {lv.rShift, lv.gShift, lv.bShift};
    for (int x = from; x < n; ++x) {
        const size_t a = size_t(c.a[size_t(x)]), b = size_t(c.b[size_t(x)]);
        uint32_t p = lv.alpha;
        for (int k = 0; k < 3; ++k) {
            const int at = w0 * rows.first[k][a] + w1 * rows.second[k][a];
            const int bt = w0 * rows.first[k][b] + w1 * rows.second[k][b];
            p |= uint32_t((wt[2 * x] * at + wt[2 * x + 1] * bt) >> (2 * kWeightBits)) << shifts[k];
        }
        out[x] = p;
    }
}

void halvePlain(const uint8_t* a, const uint8_t* b, int sw, bool halfX, uint8_t* out) {
    halveBody(a, b, sw, halfX, out);
}
void colourPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, const Levels& lv, int n, uint8_t* const* rgb) {
    colourTail(y, u, v, lv, 0, n, rgb);
}
void resamplePlain(const uint8_t* src, const Columns& c, const int16_t* wt, int n, uint16_t* out) {
    resampleTail(src, c, wt, 0, n, out);
}
void composePlain(const RowPair& rows, const Levels& lv, uint32_t* out, int n) { composeTail(rows, lv, 0, n, out); }
void blendComposePlain(const ConvertedPair& rows, const Across& across, const Levels& lv, int n, uint32_t* out) {
    blendComposeTail(rows, across.columns, across.weights.data(), lv, 0, n, out);
}

#if defined(__x86_64__) || defined(__i386__)
#define KRY_SCALER_AVX2 1

// The 16 sums of the byte pairs at p.
[[gnu::target("avx2")]] inline __m256i pairSums(const uint8_t* p) {
    return _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi8(1));
}

// Outputs x..x + 31 of a halved row (halfX): pairs of a (and b) summed, rounded, packed.
[[gnu::target("avx2")]] inline void halveBlock(const uint8_t* a, const uint8_t* b, int x, uint8_t* out) {
    __m256i lo = pairSums(a + 2 * x), hi = pairSums(a + 2 * x + 32);
    if (a == b) {
        lo = _mm256_srli_epi16(_mm256_add_epi16(lo, _mm256_set1_epi16(1)), 1);
        hi = _mm256_srli_epi16(_mm256_add_epi16(hi, _mm256_set1_epi16(1)), 1);
    } else {
        lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(lo, pairSums(b + 2 * x)), _mm256_set1_epi16(2)), 2);
        hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(hi, pairSums(b + 2 * x + 32)), _mm256_set1_epi16(2)), 2);
    }
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xd8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), packed);
}

[[gnu::target("avx2")]] void halveAvx2(const uint8_t* a, const uint8_t* b, int sw, bool halfX, uint8_t* out) {
    if (!halfX) {
        if (a == b || sw < 32) return halveBody(a, b, sw, halfX, out);
        // The last 32 again where the row is not a multiple of 32.
        for (int x = 0;; x = std::min(x + 32, sw - 32)) {
            const __m256i m = _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x)),
                                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), m);
            if (x == sw - 32) return;
        }
    }
    const int pairs = sw / 2;
    if (pairs < 32) return halveBody(a, b, sw, halfX, out);
    for (int x = 0;; x = std::min(x + 32, pairs - 32)) {
        halveBlock(a, b, x, out);
        if (x == pairs - 32) break;
    }
    if (sw & 1) out[pairs] = uint8_t((a[sw - 1] + b[sw - 1] + 1) >> 1);
}

// 16 clamped colours (16-bit sums in 64ths, saturated) stored as bytes.
[[gnu::target("avx2")]] inline void storeColours(__m256i sums, uint8_t* out) {
    const __m256i c = _mm256_srai_epi16(sums, kCoefBits);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1)));
}

// 32 colours of a row, from luma times its factor for the even pixels and for the odd ones and the
// chroma term of each pair: sums saturated (which clamps them as the plain kernel does), in 64ths,
// clamped to bytes and put back in the pixels' order.
[[gnu::target("avx2")]] inline __m256i colours32(__m256i even, __m256i odd, __m256i chroma, __m256i zip) {
    const __m256i e = _mm256_srai_epi16(_mm256_adds_epi16(even, chroma), kCoefBits);
    const __m256i o = _mm256_srai_epi16(_mm256_adds_epi16(odd, chroma), kCoefBits);
    // packus puts eight even colours, then the eight odd ones between them, in each 16 bytes.
    return _mm256_shuffle_epi8(_mm256_packus_epi16(e, o), zip);
}

// The pixels of a row 32 at a time, as colourAvx512 makes them 64 at a time (luma weighed in byte
// pairs, the even pixels apart from the odd ones, the chroma terms made once a pair with the grey
// and black levels folded in: the same saturating sums). Returns the pixels made (a multiple of 32).
[[gnu::target("avx2")]] int colourPairsAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, const Levels& lv,
                                            int n, uint8_t* red, uint8_t* green, uint8_t* blue) {
    const __m256i evenFactor = _mm256_set1_epi16(int16_t(lv.yFactor));
    const __m256i oddFactor = _mm256_set1_epi16(int16_t(lv.yFactor << 8));
    const int black = -lv.yFactor * lv.yOffset;
    const __m256i rBias = _mm256_set1_epi16(int16_t(black - 128 * lv.vr));
    const __m256i gBias = _mm256_set1_epi16(int16_t(black - 128 * (lv.ug + lv.vg)));
    const __m256i bBias = _mm256_set1_epi16(int16_t(black - 128 * lv.ub));
    const __m256i vr = _mm256_set1_epi16(int16_t(lv.vr)), ug = _mm256_set1_epi16(int16_t(lv.ug));
    const __m256i vg = _mm256_set1_epi16(int16_t(lv.vg)), ub = _mm256_set1_epi16(int16_t(lv.ub));
    const __m256i zip =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
    int x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i us = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2)));
        const __m256i vs = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2)));
        const __m256i cr = _mm256_add_epi16(_mm256_mullo_epi16(vs, vr), rBias);
        const __m256i cg =
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(us, ug), _mm256_mullo_epi16(vs, vg)), gBias);
        const __m256i cb = _mm256_add_epi16(_mm256_mullo_epi16(us, ub), bBias);
        const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
        const __m256i even = _mm256_maddubs_epi16(luma, evenFactor), odd = _mm256_maddubs_epi16(luma, oddFactor);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(red + x), colours32(even, odd, cr, zip));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(green + x), colours32(even, odd, cg, zip));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(blue + x), colours32(even, odd, cb, zip));
    }
    return x;
}

// 16-bit arithmetic: every product fits (|level - offset| <= 255, |coefficient| <= 129), and a sum
// that does not saturates, which clamps it as the plain kernel does. 32 pixels at a time, then 16.
[[gnu::target("avx2")]] void colourAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, const Levels& lv, int n,
                                        uint8_t* const* rgb) {
    const __m256i yOffset = _mm256_set1_epi16(int16_t(lv.yOffset)), grey = _mm256_set1_epi16(128);
    const __m256i yFactor = _mm256_set1_epi16(int16_t(lv.yFactor)), vr = _mm256_set1_epi16(int16_t(lv.vr));
    const __m256i ug = _mm256_set1_epi16(int16_t(lv.ug)), vg = _mm256_set1_epi16(int16_t(lv.vg));
    const __m256i ub = _mm256_set1_epi16(int16_t(lv.ub));
    uint8_t* r = rgb[0];
    uint8_t* g = rgb[1];
    uint8_t* b = rgb[2];
    int x = colourPairsAvx2(y, u, v, lv, n, r, g, b);
    for (; x + 16 <= n; x += 16) {
        const __m256i yl = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
        // Eight chroma samples, each for two pixels.
        const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2));
        const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2));
        const __m256i us = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(u8, u8)), grey);
        const __m256i vs = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v8, v8)), grey);
        const __m256i yt = _mm256_mullo_epi16(_mm256_sub_epi16(yl, yOffset), yFactor);
        storeColours(_mm256_adds_epi16(yt, _mm256_mullo_epi16(vs, vr)), r + x);
        storeColours(_mm256_adds_epi16(_mm256_adds_epi16(yt, _mm256_mullo_epi16(us, ug)), _mm256_mullo_epi16(vs, vg)),
                     g + x);
        storeColours(_mm256_adds_epi16(yt, _mm256_mullo_epi16(us, ub)), b + x);
    }
    colourTail(y, u, v, lv, x, n, rgb);
}

// Eight columns of a resampled row, 32 bits each: the 16 samples from `from`, each column's two
// picked by `pick` (as 16-bit numbers) and weighed by the pairs at `wt`.
[[gnu::target("avx2")]] inline __m256i resampleGroup(const uint8_t* from, const uint8_t* pick, const int16_t* wt) {
    const __m256i s = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pick));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wt));
    return _mm256_madd_epi16(_mm256_shuffle_epi8(s, p), w);
}

// One group of eight columns.
[[gnu::target("avx2")]] inline void resampleOne(const uint8_t* from, const uint8_t* pick, const int16_t* wt,
                                                uint16_t* out) {
    const __m256i r = resampleGroup(from, pick, wt);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(r, r), 0xd8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
}

[[gnu::target("avx2")]] void resampleAvx2(const uint8_t* src, const Columns& c, const int16_t* wt, int n, uint16_t* out) {
    const int groups = c.groups;
    const int32_t* base = c.base.data();
    const uint8_t* pick = c.shuffle.data();
    int g = 0;
    for (; g + 2 <= groups; g += 2) {
        // packus interleaves the two groups' halves: put them back in order.
        const __m256i both = _mm256_packus_epi32(resampleGroup(src + base[g], pick + 32 * g, wt + 16 * g),
                                                 resampleGroup(src + base[g + 1], pick + 32 * g + 32, wt + 16 * g + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * g), _mm256_permute4x64_epi64(both, 0xd8));
    }
    if (g < groups) resampleOne(src + base[g], pick + 32 * g, wt + 16 * g, out + 8 * g), ++g;
    if (c.last) resampleOne(src + base[groups], pick + 32 * groups, wt + 2 * (n - 8), out + n - 8);
    else resampleTail(src, c, wt, 8 * g, n, out);
}

// Sixteen colours of the two rows blended: (first x (128 - w) + second x w) / 2^14, floored.
[[gnu::target("avx2")]] inline __m256i blendRows(const uint16_t* p0, const uint16_t* p1, int x, __m256i weights) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0 + x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + x));
    const __m256i lo = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights), 2 * kWeightBits);
    const __m256i hi = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights), 2 * kWeightBits);
    return _mm256_packus_epi32(lo, hi);
}

template <int Layout>
[[gnu::target("avx2")]] void composeAvx2Layout(const RowPair& rows, const Levels& lv, uint32_t* out, int n) {
    if (n < 16) return composeTail(rows, lv, 0, n, out);
    const __m256i weights =
        _mm256_set1_epi32(int32_t(uint32_t(kOne - rows.weight) | uint32_t(rows.weight) << 16));
    const __m256i a = _mm256_set1_epi16(255);
    const uint16_t *r0 = rows.first[0], *g0 = rows.first[1], *b0 = rows.first[2];
    const uint16_t *r1 = rows.second[0], *g1 = rows.second[1], *b1 = rows.second[2];
    // The last sixteen again where the row is not a multiple of sixteen (the same pixels twice).
    for (int x = 0;; x = std::min(x + 16, n - 16)) {
        const __m256i r = blendRows(r0, r1, x, weights), g = blendRows(g0, g1, x, weights);
        const __m256i b = blendRows(b0, b1, x, weights);
        // Bytes 0 and 1, 2 and 3 of each pixel as 16-bit numbers, then the pixels (unpacked in
        // each half of the register: put back in order).
        __m256i p01, p23;
        if constexpr (Layout == 0) p01 = _mm256_or_si256(b, _mm256_slli_epi16(g, 8)), p23 = _mm256_or_si256(r, _mm256_slli_epi16(a, 8));
        else if constexpr (Layout == 1) p01 = _mm256_or_si256(r, _mm256_slli_epi16(g, 8)), p23 = _mm256_or_si256(b, _mm256_slli_epi16(a, 8));
        else if constexpr (Layout == 2) p01 = _mm256_or_si256(a, _mm256_slli_epi16(b, 8)), p23 = _mm256_or_si256(g, _mm256_slli_epi16(r, 8));
        else p01 = _mm256_or_si256(a, _mm256_slli_epi16(r, 8)), p23 = _mm256_or_si256(g, _mm256_slli_epi16(b, 8));
        const __m256i lo = _mm256_unpacklo_epi16(p01, p23), hi = _mm256_unpackhi_epi16(p01, p23);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
        if (x == n - 16) break;
    }
}

void composeAvx2(const RowPair& rows, const Levels& lv, uint32_t* out, int n) {
    switch (lv.layout) {
    case 0: composeAvx2Layout<0>(rows, lv, out, n); break;
    case 1: composeAvx2Layout<1>(rows, lv, out, n); break;
    case 2: composeAvx2Layout<2>(rows, lv, out, n); break;
    default: composeAvx2Layout<3>(rows, lv, out, n); break;
    }
}

// The two converted rows of each colour blended down to colour x 128 (16 bits a sample) into
// rows.blended, 32 samples at a time, as far as the quads read (their last sample's window,
// eight samples from it, ends before width + 7; the converted rows are padded past that): `down`
// holds 128 - w and w as bytes (where the second row does not count, it is the first again, each
// weighed 64).
[[gnu::target("avx2")]] inline void blendDown(const ConvertedPair& rows, __m256i down) {
    const int n = rows.width + 7;
    for (int k = 0; k < 3; ++k) {
        const uint8_t* f = rows.first[k];
        const uint8_t* s = rows.second[k];
        uint16_t* out = rows.blended + size_t(k) * rows.blendedStride;
        for (int x = 0; x < n; x += 32) {
            // Samples x..x + 7 and x + 16..x + 23 in the low half, the others in the high one:
            // unpacked beside their samples of the second row, they come in order.
            const __m256i fv =
                _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + x)), 0xd8);
            const __m256i sv =
                _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x)), 0xd8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                                _mm256_maddubs_epi16(_mm256_unpacklo_epi8(fv, sv), down));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 16),
                                _mm256_maddubs_epi16(_mm256_unpackhi_epi8(fv, sv), down));
        }
    }
}

// Eight columns of one blended colour row (quads q and q + 1): each quad's eight samples, each
// column's two picked and weighed across by weights times 4 (see Windows::weights): colour x 2^16,
// its byte the third of its 32 bits (the fourth is 0, the first two what the floor drops).
[[gnu::target("avx2")]] inline __m256i resampleQuads(const uint16_t* blended, size_t b0, size_t b1, __m256i pick,
                                                     __m256i across) {
    const __m256i window = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(blended + b1),
                                               reinterpret_cast<const __m128i*>(blended + b0));
    return _mm256_madd_epi16(_mm256_shuffle_epi8(window, pick), across);
}

// The blended rows and the quads' tables, held in registers rather than read again through the
// structures after every store (which could have changed them, as far as the compiler knows).
struct QuadRows {
    const uint16_t* colour[3];
    const int32_t* base;
    const uint8_t* pick;
    const int16_t* weights; // times 4
};

// Eight pixels of the layout (see Levels) from their colours' sums (see resampleQuads), the fourth
// byte 255: each colour's byte moved to its place by whole-word blends and shifts, the bytes the
// floor drops cleared.
template <int Layout>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i pixelBytes8(__m256i r, __m256i g, __m256i b) {
    // The colours that go to bytes 0 and 2 (words 0 and 1, each with a zero byte above it), and
    // the one that goes to byte 1 or byte 3.
    const __m256i low = Layout == 0 ? b : Layout == 1 ? r : g;
    const __m256i high = Layout == 0 ? r : Layout == 1 ? b : Layout == 2 ? r : b;
    const __m256i odd = Layout < 2 ? g : Layout == 2 ? b : r;
    if constexpr (Layout < 2) {
        // low to byte 0, high stays in byte 2, odd to byte 1; the fourth byte 255.
        const __m256i lh = _mm256_blend_epi16(_mm256_srli_epi32(low, 16), high, 0xaa);
        const __m256i o = _mm256_and_si256(_mm256_srli_epi32(odd, 8), _mm256_set1_epi32(0xff00));
        return _mm256_or_si256(_mm256_or_si256(lh, o), _mm256_set1_epi32(int32_t(0xff000000u)));
    } else {
        // 255 in byte 0, odd to byte 1; low stays in byte 2, high to byte 3.
        const __m256i o = _mm256_slli_epi16(_mm256_srli_epi32(odd, 16), 8);
        const __m256i lh = _mm256_or_si256(low, _mm256_slli_epi16(high, 8)); // its word 1: low, high
        return _mm256_or_si256(_mm256_blend_epi16(o, lh, 0xaa), _mm256_set1_epi32(0xff));
    }
}

// Eight pixels of the layout (see Levels) from quads q and q + 1 of the blended rows, the weights
// from `wt` on.
template <int Layout>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i blendPixels(const QuadRows& rows, size_t q,
                                                                        const int16_t* wt) {
    const __m256i pick = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.pick + 16 * q));
    const __m256i across = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wt));
    const size_t b0 = size_t(rows.base[q]), b1 = size_t(rows.base[q + 1]);
    return pixelBytes8<Layout>(resampleQuads(rows.colour[0], b0, b1, pick, across),
                               resampleQuads(rows.colour[1], b0, b1, pick, across),
                               resampleQuads(rows.colour[2], b0, b1, pick, across));
}

inline QuadRows quadRows(const ConvertedPair& rows, const Across& across) {
    const uint16_t* at = rows.blended;
    return {{at, at + rows.blendedStride, at + 2 * rows.blendedStride},
            across.quads.base.data(),
            across.quads.pick.data(),
            across.windows.weights.data()};
}

// Blends the rows down (see blendDown); the weight pair for it.
[[gnu::target("avx2")]] inline void blendDownRows(const ConvertedPair& pair) {
    ConvertedPair rows = pair;
    int w0 = kOne - rows.weight, w1 = rows.weight;
    if (w1 == 0) { // 128 is not a signed byte: the first row twice, each weighed 64
        for (int k = 0; k < 3; ++k) rows.second[k] = rows.first[k];
        w0 = w1 = kOne / 2;
    }
    blendDown(rows, _mm256_set1_epi16(int16_t(uint16_t(w0) | uint16_t(w1 << 8))));
}

template <int Layout>
[[gnu::target("avx2")]] void blendComposeAvx2Layout(const ConvertedPair& rows, const Across& across, const Levels& lv,
                                                    int n, uint32_t* out) {
    const QuadRows held = quadRows(rows, across);
    const int whole = 4 * across.quads.count;
    int x = 0;
    for (size_t q = 0; x + 8 <= whole; x += 8, q += 2)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), blendPixels<Layout>(held, q, held.weights + 8 * q));
    if (x == n) return;
    if (across.quads.last) {
        const __m256i p = blendPixels<Layout>(held, size_t(n / 4), held.weights + 2 * (n - 8));
        return _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n - 8), p);
    }
    blendComposeTail(rows, across.columns, across.weights.data(), lv, x, n, out);
}

[[gnu::target("avx2")]] void blendComposeAvx2(const ConvertedPair& rows, const Across& across, const Levels& lv, int n,
                                              uint32_t* out) {
    blendDownRows(rows);
    switch (lv.layout) {
    case 0: blendComposeAvx2Layout<0>(rows, across, lv, n, out); break;
    case 1: blendComposeAvx2Layout<1>(rows, across, lv, n, out); break;
    case 2: blendComposeAvx2Layout<2>(rows, across, lv, n, out); break;
    default: blendComposeAvx2Layout<3>(rows, across, lv, n, out); break;
    }
}

// The AVX-512 kernels (with its byte and word permutes): the same bytes again.
#define KRY_SCALER_AVX512 "avx512f,avx512bw,avx512vl,avx512vbmi"
// GCC 12's own AVX-512 headers start some intrinsics' results from an "undefined" register that
// it then warns is uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// 64 colours of a row, from luma times its factor for the even pixels and for the odd ones and the
// chroma term of each pair: sums saturated (which clamps them as the plain kernel does), in 64ths,
// clamped to bytes and put back in the pixels' order.
[[gnu::target(KRY_SCALER_AVX512)]] inline __m512i colours64(__m512i even, __m512i odd, __m512i chroma, __m512i zip) {
    const __m512i e = _mm512_srai_epi16(_mm512_adds_epi16(even, chroma), kCoefBits);
    const __m512i o = _mm512_srai_epi16(_mm512_adds_epi16(odd, chroma), kCoefBits);
    // packus puts eight even colours, then the eight odd ones between them, in each 16 bytes.
    return _mm512_shuffle_epi8(_mm512_packus_epi16(e, o), zip);
}

// The chroma terms of 32 pairs of pixels (see colourAvx512).
struct ChromaFactors {
    __m512i vr, ug, vg, ub, rBias, gBias, bBias;
};
struct ColourTerms {
    __m512i r, g, b;
};
[[gnu::target(KRY_SCALER_AVX512)]] inline ColourTerms colourTerms(__m256i u8, __m256i v8, const ChromaFactors& f) {
    const __m512i us = _mm512_cvtepu8_epi16(u8), vs = _mm512_cvtepu8_epi16(v8);
    return {_mm512_add_epi16(_mm512_mullo_epi16(vs, f.vr), f.rBias),
            _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(us, f.ug), _mm512_mullo_epi16(vs, f.vg)), f.gBias),
            _mm512_add_epi16(_mm512_mullo_epi16(us, f.ub), f.bBias)};
}

// 64 pixels at a time. Luma is weighed in byte pairs (the factor and 0, 0 and the factor): the even
// pixels apart from the odd ones, each pair sharing its chroma sample, so the chroma terms are
// made once a pair and need no spreading. The terms of the grey level (128) and the black level
// are folded into the chroma terms: each fits 16 bits, so products that wrap add up exactly, and
// each colour is one saturating sum of the same value as the plain kernel's.
[[gnu::target(KRY_SCALER_AVX512)]] void colourAvx512(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                                     const Levels& lv, int n, uint8_t* const* rgb) {
    const __m512i evenFactor = _mm512_set1_epi16(int16_t(lv.yFactor));
    const __m512i oddFactor = _mm512_set1_epi16(int16_t(lv.yFactor << 8));
    const int black = -lv.yFactor * lv.yOffset;
    ChromaFactors terms;
    terms.rBias = _mm512_set1_epi16(int16_t(black - 128 * lv.vr));
    terms.gBias = _mm512_set1_epi16(int16_t(black - 128 * (lv.ug + lv.vg)));
    terms.bBias = _mm512_set1_epi16(int16_t(black - 128 * lv.ub));
    terms.vr = _mm512_set1_epi16(int16_t(lv.vr)), terms.ug = _mm512_set1_epi16(int16_t(lv.ug));
    terms.vg = _mm512_set1_epi16(int16_t(lv.vg)), terms.ub = _mm512_set1_epi16(int16_t(lv.ub));
    const __m512i zip = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
    // The rows written, held here (stores through them could otherwise change the pointers, which
    // would be read again after each).
    uint8_t* const red = rgb[0];
    uint8_t* const green = rgb[1];
    uint8_t* const blue = rgb[2];
    // Whole blocks with plain loads and stores: masked ones of the planes the decoder has just
    // written made the wall's conversion several times slower.
    int x = 0;
    for (; x + 64 <= n; x += 64) {
        const __m256i u8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + x / 2));
        const __m256i v8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x / 2));
        const ColourTerms c = colourTerms(u8, v8, terms);
        const __m512i luma = _mm512_loadu_si512(y + x);
        const __m512i even = _mm512_maddubs_epi16(luma, evenFactor), odd = _mm512_maddubs_epi16(luma, oddFactor);
        _mm512_storeu_si512(red + x, colours64(even, odd, c.r, zip));
        _mm512_storeu_si512(green + x, colours64(even, odd, c.g, zip));
        _mm512_storeu_si512(blue + x, colours64(even, odd, c.b, zip));
    }
    if (x == n) return;
    // The row's end: nothing past it is read or written.
    const int left = n - x;
    const __mmask64 m = (__mmask64(1) << left) - 1;
    const __mmask32 mc = __mmask32((uint64_t(1) << ((left + 1) / 2)) - 1); // 32 where 63 are left
    const ColourTerms c =
        colourTerms(_mm256_maskz_loadu_epi8(mc, u + x / 2), _mm256_maskz_loadu_epi8(mc, v + x / 2), terms);
    const __m512i luma = _mm512_maskz_loadu_epi8(m, y + x);
    const __m512i even = _mm512_maddubs_epi16(luma, evenFactor), odd = _mm512_maddubs_epi16(luma, oddFactor);
    _mm512_mask_storeu_epi8(red + x, m, colours64(even, odd, c.r, zip));
    _mm512_mask_storeu_epi8(green + x, m, colours64(even, odd, c.g, zip));
    _mm512_mask_storeu_epi8(blue + x, m, colours64(even, odd, c.b, zip));
}

// Sixteen pixels of the layout (see Levels) from their colours' sums times 4 (colour x 2^16: each
// colour the third byte of its 32 bits, nothing above it), its fourth byte 255, as pixelBytes8
// makes eight: by whole-word blends and shifts, which leave the permute unit to the resampling.
template <int Layout>
[[gnu::target(KRY_SCALER_AVX512), gnu::always_inline]] inline __m512i pixelBytes16(__m512i r, __m512i g, __m512i b) {
    const __m512i low = Layout == 0 ? b : Layout == 1 ? r : g;
    const __m512i high = Layout == 0 ? r : Layout == 1 ? b : Layout == 2 ? r : b;
    const __m512i odd = Layout < 2 ? g : Layout == 2 ? b : r;
    const __mmask32 words1 = 0xaaaaaaaau;
    if constexpr (Layout < 2) {
        const __m512i lh = _mm512_mask_blend_epi16(words1, _mm512_srli_epi32(low, 16), high);
        const __m512i o = _mm512_and_si512(_mm512_srli_epi32(odd, 8), _mm512_set1_epi32(0xff00));
        return _mm512_ternarylogic_epi32(lh, o, _mm512_set1_epi32(int32_t(0xff000000u)), 0xfe);
    } else {
        const __m512i o = _mm512_slli_epi16(_mm512_srli_epi32(odd, 16), 8);
        const __m512i lh = _mm512_or_si512(low, _mm512_slli_epi16(high, 8));
        return _mm512_or_si512(_mm512_mask_blend_epi16(words1, o, lh), _mm512_set1_epi32(0xff));
    }
}

// A row of n pixels written 16 at a time, in order, through the whole 64-byte lines of memory it
// covers: the lines that are wholly the row's streamed (non-temporal stores, which neither fetch
// the line first nor keep it in the caches: for a window's frame, which another process reads
// next), the one or two it shares with its neighbours stored under a mask of its own pixels.
// The row's pixels come at an offset `skew` pixels into their first line, so each line takes the
// last `skew` pixels of one vector and the first 16 - skew of the next: line k takes vectors k - 1
// and k. Lines 1 to wholeLines() - 1 are wholly the row's (`stream` writes them with no question
// asked); `put` writes any line, asking.
struct StreamedRow {
    uint32_t* line;  // the line of the row's first pixel
    int skew;        // that pixel's place in it
    int n;           // pixels in the row
    int next = 0;    // the line the next vector ends in
    __m512i shift;   // place i takes pixel i - skew (an index past 15 picks the newer vector)
    __m512i previous;

    [[gnu::target(KRY_SCALER_AVX512)]] StreamedRow(uint32_t* out, int pixels)
        : line(reinterpret_cast<uint32_t*>(reinterpret_cast<uintptr_t>(out) & ~uintptr_t(63))),
          skew(int(reinterpret_cast<uintptr_t>(out) & 63) / 4), n(pixels),
          shift(_mm512_add_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                 _mm512_set1_epi32(16 - skew))),
          previous(_mm512_setzero_si512()) {}

    // The lines that end at or before the row's end (all but line 0 start at or after its first
    // pixel, line 0 too where skew is 0).
    int wholeLines() const { return (n + skew) / 16; }

    // The next 16 pixels (those past the row's end are dropped).
    [[gnu::target(KRY_SCALER_AVX512), gnu::always_inline]] inline void put(__m512i pixels) {
        write(_mm512_permutex2var_epi32(previous, shift, pixels));
        previous = pixels;
    }
    // The same, for a line from 1 to wholeLines() - 1.
    [[gnu::target(KRY_SCALER_AVX512), gnu::always_inline]] inline void stream(__m512i pixels) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(line + 16 * size_t(next)),
                            _mm512_permutex2var_epi32(previous, shift, pixels));
        ++next;
        previous = pixels;
    }
    // The rest of the row's last line, if the last vector ended in it.
    [[gnu::target(KRY_SCALER_AVX512), gnu::always_inline]] inline void finish() {
        if (16 * next - skew < n) write(_mm512_permutex2var_epi32(previous, shift, _mm512_setzero_si512()));
    }

private:
    [[gnu::target(KRY_SCALER_AVX512), gnu::always_inline]] inline void write(__m512i v) {
        const int first = 16 * next - skew; // the row's pixel at place 0 of this line
        uint32_t* at = line + 16 * size_t(next);
        ++next;
        if (first >= 0 && first + 16 <= n) return _mm512_stream_si512(reinterpret_cast<__m512i*>(at), v);
        // Places whose pixel is the row's: skew and up in the first line, below n - first in the last.
        const int from = std::max(0, -first), to = std::min(16, n - first);
        if (from >= to) return;
        const __mmask16 mask = __mmask16(((1u << (to - from)) - 1) << from);
        _mm512_mask_store_epi32(at, mask, v);
    }
};

// Group g's 32 pixels (see blendWindows), as two vectors of 16.
template <int Layout, bool Wide>
[[gnu::target(KRY_SCALER_AVX512), gnu::always_inline]] inline void groupPixels(const ConvertedPair& rows, __m512i down,
                                                                               __m512i zipLow, __m512i zipHigh,
                                                                               const Windows& ws, const int16_t* wt,
                                                                               int g, __m512i& first, __m512i& second) {
    const size_t base = size_t(ws.base[size_t(g)]);
    const int16_t* pick = &ws.pick[64 * size_t(g)];
    const __m512i pickA = _mm512_loadu_si512(pick), pickB = _mm512_loadu_si512(pick + 32);
    const __m512i wa = _mm512_loadu_si512(wt + 64 * g), wb = _mm512_loadu_si512(wt + 64 * g + 32);
    __m512i a[3], b[3];
    for (int k = 0; k < 3; ++k) {
        const uint8_t* f = rows.first[k] + base;
        const uint8_t* s = rows.second[k] + base;
        if constexpr (Wide) {
            const __m512i fv = _mm512_loadu_si512(f), sv = _mm512_loadu_si512(s);
            const __m512i lo = _mm512_maddubs_epi16(_mm512_permutex2var_epi8(fv, zipLow, sv), down);
            const __m512i hi = _mm512_maddubs_epi16(_mm512_permutex2var_epi8(fv, zipHigh, sv), down);
            a[k] = _mm512_madd_epi16(_mm512_permutex2var_epi16(lo, pickA, hi), wa);
            b[k] = _mm512_madd_epi16(_mm512_permutex2var_epi16(lo, pickB, hi), wb);
        } else {
            const __m512i fv = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(f)));
            const __m512i sv = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
            const __m512i blended = _mm512_maddubs_epi16(_mm512_permutex2var_epi8(fv, zipLow, sv), down);
            a[k] = _mm512_madd_epi16(_mm512_permutexvar_epi16(pickA, blended), wa);
            b[k] = _mm512_madd_epi16(_mm512_permutexvar_epi16(pickB, blended), wb);
        }
    }
    first = pixelBytes16<Layout>(a[0], a[1], a[2]);
    second = pixelBytes16<Layout>(b[0], b[1], b[2]);
}

// Group by group (see Windows): the window of each colour's two rows blended down (`down`: 128 - w
// and w as bytes) to 16-bit numbers, each column's two picked from it and weighed across.
// `Streamed`: written through StreamedRow, the groups whose two lines are wholly the row's
// (all but the first and the last one or two) without a question a line.
template <int Layout, bool Wide, bool Streamed = false>
[[gnu::target(KRY_SCALER_AVX512)]] void blendWindows(const ConvertedPair& rows, __m512i down, const Windows& ws,
                                                     const int16_t* wt, int n, uint32_t* out) {
    // The two rows' bytes side by side: their first 32 (and, in a wide window, the next 32).
    alignas(64) static constexpr auto zips = [] {
        struct {
            uint8_t low[64], high[64];
        } z{};
        for (int i = 0; i < 32; ++i) {
            z.low[2 * i] = uint8_t(i), z.low[2 * i + 1] = uint8_t(64 + i);
            z.high[2 * i] = uint8_t(32 + i), z.high[2 * i + 1] = uint8_t(96 + i);
        }
        return z;
    }();
    const __m512i zipLow = _mm512_load_si512(zips.low), zipHigh = _mm512_load_si512(zips.high);
    // The rows' colours, held here rather than read through `rows` at every group.
    const ConvertedPair held = rows;
    if constexpr (Streamed) {
        StreamedRow streamed(out, n);
        // Group g's vectors end in lines 2g and 2g + 1: from group 1 on, both lines start in the
        // row, and they are wholly the row's below group `whole`.
        const int whole = std::min(ws.groups, streamed.wholeLines() / 2);
        for (int g = 0; g < ws.groups; ++g) {
            __m512i first, second;
            groupPixels<Layout, Wide>(held, down, zipLow, zipHigh, ws, wt, g, first, second);
            if (g > 0 && g < whole) {
                streamed.stream(first);
                streamed.stream(second);
            } else {
                streamed.put(first);
                if (n - 32 * g > 16) streamed.put(second);
            }
        }
        streamed.finish();
    } else {
        for (int g = 0; g < ws.groups; ++g) {
            __m512i first, second;
            groupPixels<Layout, Wide>(held, down, zipLow, zipHigh, ws, wt, g, first, second);
            const int left = n - 32 * g;
            if (left >= 32) {
                _mm512_storeu_si512(out + 32 * g, first);
                _mm512_storeu_si512(out + 32 * g + 16, second);
            } else {
                auto mask = [](int k) {
                    return k >= 16 ? __mmask16(0xffff) : k <= 0 ? __mmask16(0) : __mmask16((1u << k) - 1);
                };
                _mm512_mask_storeu_epi32(out + 32 * g, mask(left), first);
                _mm512_mask_storeu_epi32(out + 32 * g + 16, mask(left - 16), second);
            }
        }
    }
}

template <bool Wide, bool Streamed>
[[gnu::target(KRY_SCALER_AVX512)]] void blendWindowsOf(const ConvertedPair& rows, __m512i down, const Windows& ws,
                                                       const int16_t* wt, const Levels& lv, int n, uint32_t* out) {
    switch (lv.layout) {
    case 0: blendWindows<0, Wide, Streamed>(rows, down, ws, wt, n, out); break;
    case 1: blendWindows<1, Wide, Streamed>(rows, down, ws, wt, n, out); break;
    case 2: blendWindows<2, Wide, Streamed>(rows, down, ws, wt, n, out); break;
    default: blendWindows<3, Wide, Streamed>(rows, down, ws, wt, n, out); break;
    }
}

template <bool Streamed>
[[gnu::target(KRY_SCALER_AVX512)]] void blendComposeAvx512Of(const ConvertedPair& pair, const Across& across,
                                                             const Levels& lv, int n, uint32_t* out) {
    const Windows& ws = across.windows;
    if (ws.width == 0) return blendComposeAvx2(pair, across, lv, n, out);
    ConvertedPair rows = pair;
    int w0 = kOne - rows.weight, w1 = rows.weight;
    if (w1 == 0) { // 128 is not a signed byte: the first row twice, each weighed 64
        for (int k = 0; k < 3; ++k) rows.second[k] = rows.first[k];
        w0 = w1 = kOne / 2;
    }
    const __m512i down = _mm512_set1_epi16(int16_t(uint16_t(w0) | uint16_t(w1 << 8)));
    if (ws.width == 32) blendWindowsOf<false, Streamed>(rows, down, ws, ws.weights.data(), lv, n, out);
    else blendWindowsOf<true, Streamed>(rows, down, ws, ws.weights.data(), lv, n, out);
}

[[gnu::target(KRY_SCALER_AVX512)]] void blendComposeAvx512(const ConvertedPair& pair, const Across& across,
                                                           const Levels& lv, int n, uint32_t* out) {
    blendComposeAvx512Of<false>(pair, across, lv, n, out);
}
// The same into rows of 4-byte aligned pixels, whole lines streamed (see StreamedRow); the caller
// fences the streamed stores before the pixels are handed on.
[[gnu::target(KRY_SCALER_AVX512)]] void blendComposeStreamedAvx512(const ConvertedPair& pair, const Across& across,
                                                                   const Levels& lv, int n, uint32_t* out) {
    blendComposeAvx512Of<true>(pair, across, lv, n, out);
}
#pragma GCC diagnostic pop
#endif

// SDL_SoftStretchLinear's sample positions along one axis of src samples drawn as dst: target
// i samples at (i + 0.5) * src / dst - 0.5 in 16.16 fixed point, SDL's rounding; before the first
// sample it takes the first, past the last two the last.
void axisSamples(int src, int dst, std::vector<int32_t>& a, std::vector<int32_t>& b, std::vector<int32_t>& w) {
    a.resize(size_t(dst)), b.resize(size_t(dst)), w.resize(size_t(dst));
    const int64_t step = (int64_t(src) << 16) / dst;
    const int64_t x0 = ((step * 0x8000 + 0x8000) >> 16) - 0x8000;
    for (int i = 0; i < dst; ++i) {
        const int64_t fp = x0 + int64_t(i) * step;
        const int64_t index = fp >> 16;
        if (fp < 0) {
            a[size_t(i)] = b[size_t(i)] = 0, w[size_t(i)] = 0;
        } else if (index > src - 2) {
            a[size_t(i)] = b[size_t(i)] = src - 1, w[size_t(i)] = 0;
        } else {
            a[size_t(i)] = int32_t(index), b[size_t(i)] = int32_t(index + 1);
            w[size_t(i)] = int32_t((fp >> (16 - kWeightBits)) & (kOne - 1));
        }
    }
}

// The format's colour positions; false for one the scaler does not write.
bool formatShifts(uint32_t format, Levels& lv) {
    switch (format) {
    case SDL_PIXELFORMAT_ARGB8888:
    case SDL_PIXELFORMAT_RGB888: lv.rShift = 16, lv.gShift = 8, lv.bShift = 0, lv.alpha = 0xff000000u, lv.layout = 0; break;
    case SDL_PIXELFORMAT_ABGR8888:
    case SDL_PIXELFORMAT_BGR888: lv.rShift = 0, lv.gShift = 8, lv.bShift = 16, lv.alpha = 0xff000000u, lv.layout = 1; break;
    case SDL_PIXELFORMAT_RGBA8888: lv.rShift = 24, lv.gShift = 16, lv.bShift = 8, lv.alpha = 0xffu, lv.layout = 2; break;
    case SDL_PIXELFORMAT_BGRA8888: lv.rShift = 8, lv.gShift = 16, lv.bShift = 24, lv.alpha = 0xffu, lv.layout = 3; break;
    default: return false;
    }
    return true;
}

// The columns' samples for the AVX2 kernel (see Columns).
void groupColumns(Columns& c) {
    const size_t n = c.a.size(), full = n / 8;
    c.base.assign(full + 1, 0);
    c.shuffle.assign(32 * (full + 1), 0x80);
    c.groups = 0;
    c.last = false;
    auto group = [&](size_t g, size_t first) {
        const int32_t base = c.a[first];
        if (c.b[first + 7] - base > 15) return false;
        c.base[g] = base;
        for (size_t i = 0; i < 8; ++i) {
            uint8_t* pick = &c.shuffle[32 * g + 16 * (i / 4) + 4 * (i % 4)];
            pick[0] = uint8_t(c.a[first + i] - base);
            pick[2] = uint8_t(c.b[first + i] - base);
        }
        return true;
    };
    while (size_t(c.groups) < full && group(size_t(c.groups), 8 * size_t(c.groups))) ++c.groups;
    if (size_t(c.groups) == full && n % 8 && n >= 8) c.last = group(full, n - 8);
}

// The quads of a resampling of blended rows (see Quads).
void groupQuads(const Columns& c, Quads& q) {
    const size_t n = c.a.size(), full = n / 4;
    q.base.assign(full + 2, 0);
    q.pick.assign(16 * (full + 2), 0x80);
    q.count = 0;
    q.last = false;
    auto quad = [&](size_t at, size_t first) {
        const int32_t base = c.a[first];
        if (c.b[first + 3] - base > 7) return false;
        q.base[at] = base;
        for (size_t i = 0; i < 4; ++i) {
            uint8_t* pick = &q.pick[16 * at + 4 * i];
            const int a = 2 * (c.a[first + i] - base), b = 2 * (c.b[first + i] - base);
            pick[0] = uint8_t(a), pick[1] = uint8_t(a + 1), pick[2] = uint8_t(b), pick[3] = uint8_t(b + 1);
        }
        return true;
    };
    while (size_t(q.count) < full && quad(size_t(q.count), 4 * size_t(q.count))) ++q.count;
    if (size_t(q.count) == full && n % 8 && n >= 8) q.last = quad(full, n - 8) && quad(full + 1, n - 4);
}

// The windows of a resampling of blended rows (see Windows).
void groupWindows(const Columns& c, Windows& w) {
    const size_t n = c.a.size(), groups = (n + 31) / 32;
    w.base.assign(groups, 0);
    w.pick.assign(64 * groups, 0);
    w.groups = int(groups);
    int32_t span = 0;
    for (size_t g = 0; g < groups; ++g) {
        const size_t first = 32 * g, end = std::min(n, first + 32);
        const int32_t base = c.a[first];
        w.base[g] = base;
        span = std::max(span, c.b[end - 1] - base);
        for (size_t i = first; i < end; ++i) {
            w.pick[64 * g + 2 * (i - first)] = int16_t(c.a[i] - base);
            w.pick[64 * g + 2 * (i - first) + 1] = int16_t(c.b[i] - base);
        }
    }
    w.width = span < 32 ? 32 : span < 64 ? 64 : 0;
}

// The target is often pixels nothing has touched for a while (a window's frame): each row is asked
// for a few rows before it is written, so that its memory is on its way by then.
constexpr int kAheadRows = 4;
void readSoon(const uint8_t* row, int bytes) {
    for (int i = 0; i < bytes; i += 64) __builtin_prefetch(row + i, 0, 3);
    __builtin_prefetch(row + bytes - 1, 0, 3);
}
void writeSoon(uint8_t* row, int pixels) {
    const size_t bytes = 4 * size_t(pixels);
    for (size_t i = 0; i < bytes; i += 64) __builtin_prefetch(row + i, 1, 3);
    __builtin_prefetch(row + bytes - 1, 1, 3);
}
} // namespace

struct PictureScaler::Tables {
    Across across;
    std::vector<int32_t> rowA, rowB, rowW;
    int key[4] = {0, 0, 0, 0}; // last-level w, h; outW, outH
    Levels levels{};
};

PictureScaler::PictureScaler() : m_tables(std::make_unique<Tables>()) {}
PictureScaler::~PictureScaler() = default;

struct PictureScaler::Kernels {
    void (*halve)(const uint8_t*, const uint8_t*, int, bool, uint8_t*);
    void (*colour)(const uint8_t*, const uint8_t*, const uint8_t*, const Levels&, int, uint8_t* const*);
    void (*resample)(const uint8_t*, const Columns&, const int16_t*, int, uint16_t*);
    void (*compose)(const RowPair&, const Levels&, uint32_t*, int);
    void (*blendCompose)(const ConvertedPair&, const Across&, const Levels&, int, uint32_t*);
    // The same streaming whole lines of the row (null: none that does); only for columns grouped
    // in windows (Across::windows), the others go through blendCompose.
    void (*blendComposeStreamed)(const ConvertedPair&, const Across&, const Levels&, int, uint32_t*);
};

bool PictureScaler::hasAvx2() {
#ifdef KRY_SCALER_AVX2
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

bool PictureScaler::hasAvx512() {
#ifdef KRY_SCALER_AVX2
    static const bool has = [] {
        // KRY_SCALER_NO_AVX512=1 makes the scaler take the AVX2 kernels as a processor without
        // AVX-512 does (to measure and test them on one that has it).
        if (const char* off = std::getenv("KRY_SCALER_NO_AVX512"); off && *off == '1') return false;
        __builtin_cpu_init();
        return hasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
    }();
    return has;
#else
    return false;
#endif
}

bool PictureScaler::takes(uint32_t sdlFormat) {
    Levels lv{};
    return formatShifts(sdlFormat, lv);
}

// Row r of the plane itself. The planes were written by the decoder, on another thread: rows are
// asked for a few rows before they are read.
inline const uint8_t* PictureScaler::planeRow(Plane& p, int r) {
    if (r + kAheadRows < p.levels[0].h && r + kAheadRows > p.asked) {
        p.asked = r + kAheadRows;
        readSoon(p.base + size_t(p.stride) * size_t(p.asked), p.levels[0].w);
    }
    return p.base + size_t(p.stride) * size_t(r);
}

const uint8_t* PictureScaler::levelRow(Plane& p, int level, int r, const Kernels& k) {
    if (level == 0) return planeRow(p, r);
    Level& l = p.levels[level];
    const int slot = r & 1;
    uint8_t* dst = m_levelRows.data() + l.offset + size_t(slot) * size_t(l.w);
    if (l.tag[slot] == r) return dst;
    const Level& below = p.levels[level - 1];
    // Rows 2r and 2r + 1 of the level below go to its two slots: both stay while this one is made.
    const uint8_t* a = levelRow(p, level - 1, l.halfY ? 2 * r : r, k);
    const uint8_t* b = l.halfY && 2 * r + 1 < below.h ? levelRow(p, level - 1, 2 * r + 1, k) : a;
    k.halve(a, b, below.w, l.halfX, dst);
    l.tag[slot] = r;
    return dst;
}

void PictureScaler::convert(int r, uint8_t* const* rgb, const Kernels& k) {
    Plane* planes = m_planes;
    // The planes as they are (a picture not halved) without a call a row.
    auto row = [&](Plane& p, int at) { return p.count == 1 ? planeRow(p, at) : levelRow(p, p.count - 1, at, k); };
    const uint8_t* y = row(planes[0], r);
    const uint8_t* u = row(planes[1], r >> 1);
    const uint8_t* v = row(planes[2], r >> 1);
    k.colour(y, u, v, m_tables->levels, m_lastW, rgb);
}

const uint16_t* PictureScaler::colourRow(int r, const Kernels& k) {
    const int slot = r & 1;
    uint16_t* dst = m_resampled.data() + 3 * size_t(slot) * size_t(m_outW);
    if (m_resampledTag[slot] == r) return dst;
    const size_t padded = size_t(m_lastW) + kRowPad;
    uint8_t* rgb[3] = {m_colours.data(), m_colours.data() + padded, m_colours.data() + 2 * padded};
    convert(r, rgb, k);
    const Across& across = m_tables->across;
    for (size_t c = 0; c < 3; ++c)
        k.resample(rgb[c], across.columns, across.weights.data(), m_outW, dst + c * size_t(m_outW));
    m_resampledTag[slot] = r;
    return dst;
}

const uint8_t* PictureScaler::convertedRow(int r, const Kernels& k) {
    const int slot = r & 1;
    const size_t padded = size_t(m_lastW) + kRowPad;
    uint8_t* dst = m_converted.data() + 3 * size_t(slot) * padded;
    if (m_convertedTag[slot] == r) return dst;
    uint8_t* rgb[3] = {dst, dst + padded, dst + 2 * padded};
    convert(r, rgb, k);
    m_convertedTag[slot] = r;
    return dst;
}

void PictureScaler::prepare(const rt::Image::Planes& planes, int w, int h, int outW, int outH) {
    const uint8_t* bases[3] = {planes.y, planes.u, planes.v};
    const int strides[3] = {planes.yStride, planes.uStride, planes.vStride};
    for (int i = 0; i < 3; ++i) {
        Plane& p = m_planes[i];
        p.base = bases[i], p.stride = strides[i];
        p.asked = -1;
        p.count = 1;
        p.levels[0].w = i ? (w + 1) / 2 : w;
        p.levels[0].h = i ? (h + 1) / 2 : h;
    }
    // The planes are halved, on either axis, for as long as they stay at least the target's size
    // on it; chroma with luma (a chroma plane stays half its luma plane, rounded up).
    int lw = w, lh = h;
    for (;;) {
        const bool halfX = lw / 2 >= outW, halfY = lh / 2 >= outH;
        if (!halfX && !halfY) break;
        lw = halfX ? (lw + 1) / 2 : lw;
        lh = halfY ? (lh + 1) / 2 : lh;
        for (Plane& p : m_planes) {
            const Level& below = p.levels[p.count - 1];
            Level& l = p.levels[p.count++];
            l.halfX = halfX, l.halfY = halfY;
            l.w = halfX ? (below.w + 1) / 2 : below.w;
            l.h = halfY ? (below.h + 1) / 2 : below.h;
        }
    }
    size_t rows = 0;
    for (Plane& p : m_planes)
        for (int i = 1; i < p.count; ++i) {
            p.levels[i].offset = rows;
            p.levels[i].tag[0] = p.levels[i].tag[1] = -1;
            rows += 2 * size_t(p.levels[i].w);
        }
    if (m_levelRows.size() < rows) m_levelRows.resize(rows);
    m_lastW = lw, m_outW = outW;
    // Buffers only grow (and start zeroed: the SIMD kernels read the colour rows' padding).
    if (m_colours.size() < 3 * (size_t(lw) + kRowPad)) m_colours.resize(3 * (size_t(lw) + kRowPad));
    if (m_resampled.size() < 6 * size_t(outW)) m_resampled.resize(6 * size_t(outW));
    m_resampledTag[0] = m_resampledTag[1] = -1;
    // Where the last level has at least 9/8 of the target's rows, each target row blends two
    // converted rows down and resamples them across at once (about half the rows resampled where
    // a level of twice the target's height is drawn); otherwise each level row is resampled across
    // once and target rows blend two of those (cheaper a row, and as many rows).
    m_blendFirst = 8 * int64_t(lh) >= 9 * int64_t(outH);
    if (m_blendFirst) {
        if (m_converted.size() < 6 * (size_t(lw) + kRowPad)) m_converted.resize(6 * (size_t(lw) + kRowPad));
        if (m_blended.size() < 3 * (size_t(lw) + kRowPad)) m_blended.resize(3 * (size_t(lw) + kRowPad));
        m_convertedTag[0] = m_convertedTag[1] = -1;
    }
    Tables& t = *m_tables;
    const int key[4] = {lw, lh, outW, outH};
    if (!std::equal(key, key + 4, t.key)) {
        std::vector<int32_t> wt;
        Across& across = t.across;
        axisSamples(lw, outW, across.columns.a, across.columns.b, wt);
        across.weights.assign(2 * ((size_t(outW) + 31) / 32 * 32), 0);
        for (size_t x = 0; x < size_t(outW); ++x)
            across.weights[2 * x] = int16_t(kOne - wt[x]), across.weights[2 * x + 1] = int16_t(wt[x]);
        // The SIMD kernels' tables of the order taken (it follows from the key).
        if (m_blendFirst) {
            groupQuads(across.columns, across.quads), groupWindows(across.columns, across.windows);
            across.windows.weights.resize(across.weights.size());
            for (size_t i = 0; i < across.weights.size(); ++i)
                across.windows.weights[i] = int16_t(across.weights[i] * 4);
        }
        else groupColumns(across.columns);
        axisSamples(lh, outH, t.rowA, t.rowB, t.rowW);
        std::copy(key, key + 4, t.key);
    }
}

bool PictureScaler::scale(const rt::Image::Planes& planes, int w, int h, uint32_t sdlFormat, void* out, int pitch,
                          int outW, int outH, Kernel kernel, Target target) {
    Levels lv{};
    const int most = rt::Image::kMaxDimension;
    const int cw = (w + 1) / 2;
    if (!formatShifts(sdlFormat, lv) || w < 1 || h < 1 || outW < 1 || outH < 1 || w > most || h > most ||
        outW > most || outH > most || !planes.y || !planes.u || !planes.v || planes.yStride < w ||
        planes.uStride < cw || planes.vStride < cw || !out || pitch / 4 < outW)
        return false;
    // SDL's converter's coefficients (in 64ths): ITU-T T.871 for full range, BT.601 for video.
    if (planes.fullRange) {
        lv.yOffset = 0, lv.yFactor = 64, lv.vr = 90, lv.ug = -22, lv.vg = -46, lv.ub = 113;
    } else {
        lv.yOffset = 16, lv.yFactor = 75, lv.vr = 102, lv.ug = -25, lv.vg = -52, lv.ub = 129;
    }
    static constexpr Kernels plain{halvePlain, colourPlain, resamplePlain, composePlain, blendComposePlain, nullptr};
#ifdef KRY_SCALER_AVX2
    // No streamed AVX2 compose: streaming the lines in 32-byte halves made the wall's pictures no
    // cheaper than storing them (the AVX2 compose's arithmetic, not the stores, sets its pace).
    static constexpr Kernels avx2{halveAvx2, colourAvx2, resampleAvx2, composeAvx2, blendComposeAvx2, nullptr};
    static constexpr Kernels avx512{halveAvx2,   colourAvx512,       resampleAvx2,
                                    composeAvx2, blendComposeAvx512, blendComposeStreamedAvx512};
    const Kernels* chosen = &plain;
    switch (kernel) {
    case Kernel::Best: chosen = hasAvx512() ? &avx512 : hasAvx2() ? &avx2 : &plain; break;
    case Kernel::Plain: break;
    case Kernel::Avx2:
        if (!hasAvx2()) return false;
        chosen = &avx2;
        break;
    case Kernel::Avx512:
        if (!hasAvx512()) return false;
        chosen = &avx512;
        break;
    }
    const Kernels& k = *chosen;
#else
    if (kernel != Kernel::Best && kernel != Kernel::Plain) return false;
    const Kernels& k = plain;
#endif
    prepare(planes, w, h, outW, outH);
    m_tables->levels = lv;
    const Tables& t = *m_tables;
    if (m_blendFirst) {
        const size_t padded = size_t(m_lastW) + kRowPad;
        const bool streaming = target == Target::Streamed && k.blendComposeStreamed && t.across.windows.width != 0;
        const auto blend = streaming ? k.blendComposeStreamed : k.blendCompose;
        for (int y = 0; y < outH; ++y) {
            // Rows a and b (b is a or a + 1) land in different slots.
            const uint8_t* first = convertedRow(t.rowA[size_t(y)], k);
            const uint8_t* second = convertedRow(t.rowB[size_t(y)], k);
            ConvertedPair rows{};
            for (size_t c = 0; c < 3; ++c) rows.first[c] = first + c * padded, rows.second[c] = second + c * padded;
            rows.weight = t.rowW[size_t(y)];
            rows.width = m_lastW, rows.blended = m_blended.data(), rows.blendedStride = padded;
            if (y + kAheadRows < outH) {
                uint8_t* ahead = static_cast<uint8_t*>(out) + size_t(pitch) * size_t(y + kAheadRows);
                // Streamed, only the row's first and last lines are read before they are written.
                if (streaming) __builtin_prefetch(ahead, 1, 3), __builtin_prefetch(ahead + 4 * size_t(outW) - 1, 1, 3);
                else writeSoon(ahead, outW);
            }
            blend(rows, t.across, lv, outW,
                  reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out) + size_t(pitch) * size_t(y)));
        }
#ifdef KRY_SCALER_AVX2
        if (streaming) _mm_sfence(); // the streamed stores reach memory before the pixels are handed on
#endif
        return true;
    }
    for (int y = 0; y < outH; ++y) {
        // Rows a and b (b is a or a + 1) land in different slots.
        const uint16_t* first = colourRow(m_tables->rowA[size_t(y)], k);
        const uint16_t* second = colourRow(m_tables->rowB[size_t(y)], k);
        RowPair rows{};
        for (size_t c = 0; c < 3; ++c)
            rows.first[c] = first + c * size_t(outW), rows.second[c] = second + c * size_t(outW);
        rows.weight = m_tables->rowW[size_t(y)];
        k.compose(rows, lv, reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out) + size_t(pitch) * size_t(y)), outW);
    }
    return true;
}

namespace {
// The picture's 4:2:0 planes as one IYUV block (SDL's converter takes the three planes as one),
// halved along each axis for as long as it stays at least minW x minH pixels. The block's size
// goes to w, h. Two staging blocks hold it (main thread only); nullptr without planes.
const uint8_t* gatherPlanes(const rt::Image& image, int minW, int minH, int& w, int& h) {
    static std::vector<uint8_t> blocks[2];
    const rt::Image::Planes* p = image.planes();
    if (!p) return nullptr;
    w = image.width(), h = image.height();
    const uint8_t* y = p->y;
    const uint8_t* u = p->u;
    const uint8_t* v = p->v;
    int ys = p->yStride, us = p->uStride, vs = p->vStride;
    const uint8_t* out = nullptr;
    auto halvePlane = [](const uint8_t* src, int stride, int sw, int sh, bool halfX, bool halfY, uint8_t* dst,
                         int dstStride) {
        const int dh = halfY ? (sh + 1) / 2 : sh;
        for (int r = 0; r < dh; ++r) {
            const uint8_t* a = src + size_t(stride) * size_t(halfY ? 2 * r : r);
            const uint8_t* b = halfY && 2 * r + 1 < sh ? a + stride : a;
            halvePlain(a, b, sw, halfX, dst + size_t(dstStride) * size_t(r));
        }
    };
    for (int pass = 0;; ++pass) {
        const bool halfX = w / 2 >= std::max(1, minW), halfY = h / 2 >= std::max(1, minH);
        if (out && !halfX && !halfY) return out; // gathered (the first pass) and small enough
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        const int nw = halfX ? (w + 1) / 2 : w, nh = halfY ? (h + 1) / 2 : h;
        const int ncw = (nw + 1) / 2, nch = (nh + 1) / 2;
        std::vector<uint8_t>& block = blocks[pass % 2];
        block.resize(size_t(nw) * size_t(nh) + 2 * size_t(ncw) * size_t(nch));
        uint8_t* by = block.data();
        uint8_t* bu = by + size_t(nw) * size_t(nh);
        uint8_t* bv = bu + size_t(ncw) * size_t(nch);
        halvePlane(y, ys, w, h, halfX, halfY, by, nw);
        halvePlane(u, us, cw, ch, halfX, halfY, bu, ncw);
        halvePlane(v, vs, cw, ch, halfX, halfY, bv, ncw);
        y = by, u = bu, v = bv;
        ys = nw, us = vs = ncw;
        w = nw, h = nh;
        out = block.data();
    }
}

// The IYUV block of w x h pixels converted by SDL's own converter into `format` rows at `out`:
// BT.601, video or full range.
bool convertPlanes(bool fullRange, const uint8_t* block, int w, int h, uint32_t format, void* out, int pitch) {
    SDL_SetYUVConversionMode(fullRange ? SDL_YUV_CONVERSION_JPEG : SDL_YUV_CONVERSION_BT601);
    return SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_IYUV, block, w, format, out, pitch) == 0;
}
} // namespace

bool sdlScalePlanes(const rt::Image& image, uint32_t sdlFormat, void* out, int pitch, int outW, int outH) {
    static std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> staging(nullptr, SDL_FreeSurface);
    if (!image.planes() || outW < 1 || outH < 1 || !out) return false;
    const bool fullRange = image.planes()->fullRange;
    int iw = 0, ih = 0;
    const uint8_t* block = gatherPlanes(image, outW, outH, iw, ih);
    if (!block) return false;
    if (iw == outW && ih == outH) return convertPlanes(fullRange, block, iw, ih, sdlFormat, out, pitch);
    if (!staging || staging->w != iw || staging->h != ih || staging->format->format != sdlFormat) {
        staging.reset(SDL_CreateRGBSurfaceWithFormat(0, iw, ih, 32, sdlFormat));
        if (!staging) return false;
    }
    if (!convertPlanes(fullRange, block, iw, ih, sdlFormat, staging->pixels, staging->pitch)) return false;
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormatFrom(out, outW, outH, 32, pitch, sdlFormat);
    const bool ok = target && SDL_SoftStretchLinear(staging.get(), nullptr, target, nullptr) == 0;
    if (target) SDL_FreeSurface(target);
    return ok;
}

} // namespace gfx
