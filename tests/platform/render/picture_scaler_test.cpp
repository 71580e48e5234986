// The scaler that makes a picture's 4:2:0 planes into the pixels of its tile, against SDL's own
// converter and linear stretch (sdlScalePlanes, the way the canvas made them before).
#include "platform/render/PictureScaler.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace gfx;

namespace {
constexpr uint32_t kFormats[] = {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB888,   SDL_PIXELFORMAT_ABGR8888,
                                 SDL_PIXELFORMAT_BGR888,   SDL_PIXELFORMAT_RGBA8888, SDL_PIXELFORMAT_BGRA8888};

// A picture's planes, each row followed by `pad` bytes of 0xee the scaler must not read into the
// picture.
struct Planes {
    int w = 0, h = 0, cw = 0, ch = 0, pad = 0;
    std::vector<uint8_t> y, u, v;
    bool fullRange = false;

    Planes(int width, int height, int padding, bool full)
        : w(width), h(height), cw((width + 1) / 2), ch((height + 1) / 2), pad(padding), fullRange(full) {
        y.assign(size_t((w + pad) * h), 0xee);
        u.assign(size_t((cw + pad) * ch), 0xee);
        v.assign(size_t((cw + pad) * ch), 0xee);
    }
    uint8_t& Y(int x, int r) { return y[size_t(r * (w + pad) + x)]; }
    uint8_t& U(int x, int r) { return u[size_t(r * (cw + pad) + x)]; }
    uint8_t& V(int x, int r) { return v[size_t(r * (cw + pad) + x)]; }
    rt::Image::Planes planes() const {
        rt::Image::Planes p;
        p.y = y.data(), p.u = u.data(), p.v = v.data();
        p.yStride = w + pad, p.uStride = p.vStride = cw + pad;
        p.fullRange = fullRange;
        return p;
    }
    rt::Image image() const { return rt::Image::fromYUV420(planes(), w, h, nullptr); }
};

// Noise with edges and colours far outside the RGB cube (luma 60-190, chroma 40-216: sums that
// SDL's converter clamps rather than wraps, in its SIMD code and in its plain code).
Planes noisy(int w, int h, int pad, bool full, unsigned seed) {
    Planes p(w, h, pad, full);
    std::mt19937 rnd(seed);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            const int ramp = 60 + (x * 7 + r * 3) % 131;
            p.Y(x, r) = uint8_t((x / 5 + r / 4) % 3 == 0 ? 60 + int(rnd() % 131) : ramp);
        }
    for (int r = 0; r < p.ch; ++r)
        for (int x = 0; x < p.cw; ++x) {
            p.U(x, r) = uint8_t(40 + int(rnd() % 177));
            p.V(x, r) = uint8_t(x % 6 < 3 ? 40 : 216);
        }
    return p;
}

// Pixels of `format`, each row followed by 12 guard bytes that nothing may write.
struct Pixels {
    int w, h, pitch;
    std::vector<uint8_t> bytes;
    Pixels(int width, int height) : w(width), h(height), pitch(width * 4 + 12), bytes(size_t(pitch * height), 0x5a) {}
    bool guardsKept() const {
        for (int r = 0; r < h; ++r)
            for (int i = w * 4; i < pitch; ++i)
                if (bytes[size_t(r * pitch + i)] != 0x5a) return false;
        return true;
    }
};

struct Difference {
    int worst = 0;
    double mean = 0;
};
Difference compare(const Pixels& a, const Pixels& b) {
    Difference d;
    long sum = 0;
    for (int r = 0; r < a.h; ++r)
        for (int i = 0; i < a.w * 4; ++i) {
            const int e = std::abs(a.bytes[size_t(r * a.pitch + i)] - b.bytes[size_t(r * b.pitch + i)]);
            d.worst = std::max(d.worst, e);
            sum += e;
        }
    d.mean = double(sum) / (3.0 * a.w * a.h); // the fourth byte is 255 in both
    return d;
}

std::string name(uint32_t format) { return SDL_GetPixelFormatName(format); }
} // namespace

// Sizes that halve twice, once, on one axis only or not at all, grow, odd ones and single pixels,
// in every format and both ranges, from planes whose rows are longer than the picture: exactly
// the pixels of SDL's path (halved planes, converted, stretched), and nothing past a row's end.
// Among them the live view's four- and one-tile sizes of a VGA picture, and targets with far
// fewer rows than the picture, down to short rows and widths just under twice the target's.
TEST(PictureScaler, MakesWhatSdlsConverterAndStretchMake) {
    struct Case {
        int w, h, outW, outH, pad;
    } cases[] = {{352, 288, 156, 128, 32}, {704, 576, 156, 128, 0}, {352, 288, 320, 262, 7}, {352, 288, 640, 524, 5},
                 {175, 143, 61, 47, 3},    {352, 100, 100, 90, 1},  {64, 48, 64, 48, 9},     {97, 33, 40, 16, 2},
                 {1, 1, 5, 3, 4},          {3, 2, 1, 1, 1},         {2, 2, 1, 1, 0},         {1, 7, 3, 2, 2},
                 {9, 1, 4, 1, 3},          {6, 5, 13, 11, 1},       {640, 480, 314, 256, 0}, {640, 480, 632, 474, 3},
                 {41, 40, 20, 29, 0},      {35, 64, 17, 9, 2},      {12, 9, 12, 8, 0},       {31, 20, 16, 7, 1}};
    PictureScaler scaler;
    unsigned seed = 1;
    for (const Case& k : cases)
        for (bool full : {false, true}) {
            const Planes picture = noisy(k.w, k.h, k.pad, full, seed++);
            const rt::Image image = picture.image();
            ASSERT_FALSE(image.empty());
            for (uint32_t format : kFormats) {
                const std::string what = std::to_string(k.w) + "x" + std::to_string(k.h) + " to " +
                                         std::to_string(k.outW) + "x" + std::to_string(k.outH) + " " + name(format) +
                                         (full ? " full range" : " video range");
                Pixels ours(k.outW, k.outH), sdls(k.outW, k.outH);
                ASSERT_TRUE(scaler.scale(picture.planes(), k.w, k.h, format, ours.bytes.data(), ours.pitch, k.outW,
                                         k.outH))
                    << what;
                ASSERT_TRUE(sdlScalePlanes(image, format, sdls.bytes.data(), sdls.pitch, k.outW, k.outH)) << what;
                const Difference d = compare(ours, sdls);
                EXPECT_EQ(d.worst, 0) << what << ", mean difference " << d.mean;
                EXPECT_TRUE(ours.guardsKept()) << what;
            }
        }
}

// A flat picture comes out exactly as SDL's converter makes its colour, at every size, including
// colours the converter clamps.
TEST(PictureScaler, FlatPlanesGiveTheConvertersColourEverywhere) {
    struct Colour {
        uint8_t y, u, v;
        bool full;
    } colours[] = {{16, 128, 128, false}, {235, 128, 128, false}, {81, 90, 240, false},  {145, 54, 34, false},
                   {41, 240, 110, false}, {235, 16, 240, false},  {0, 128, 128, true},   {255, 128, 128, true},
                   {76, 85, 255, true},   {150, 44, 21, true},    {29, 255, 107, true},  {200, 0, 255, true}};
    struct Size {
        int w, h, outW, outH;
    } sizes[] = {{352, 288, 156, 128}, {33, 17, 70, 41}, {5, 3, 1, 1}, {704, 576, 99, 61}};
    PictureScaler scaler;
    for (const Colour& c : colours)
        for (const Size& s : sizes) {
            Planes p(s.w, s.h, 3, c.full);
            for (int r = 0; r < s.h; ++r)
                for (int x = 0; x < s.w; ++x) p.Y(x, r) = c.y;
            for (int r = 0; r < p.ch; ++r)
                for (int x = 0; x < p.cw; ++x) p.U(x, r) = c.u, p.V(x, r) = c.v;
            for (uint32_t format : kFormats) {
                // The converter's colour: a 32x2 picture of it (SDL converts rows of 32 with its
                // SIMD code, which clamps every colour; its plain code wraps some far outside
                // the cube, such as the fully saturated red here).
                std::vector<uint8_t> block(32 * 2, c.y);
                block.resize(32 * 2 + 16, c.u);
                block.resize(32 * 2 + 32, c.v);
                uint32_t want[64] = {};
                SDL_SetYUVConversionMode(c.full ? SDL_YUV_CONVERSION_JPEG : SDL_YUV_CONVERSION_BT601);
                ASSERT_EQ(SDL_ConvertPixels(32, 2, SDL_PIXELFORMAT_IYUV, block.data(), 32, format, want, 128), 0);
                ASSERT_TRUE(std::all_of(want, want + 64, [&](uint32_t p) { return p == want[0]; }));
                Pixels ours(s.outW, s.outH);
                ASSERT_TRUE(scaler.scale(p.planes(), s.w, s.h, format, ours.bytes.data(), ours.pitch, s.outW, s.outH));
                int wrong = 0;
                for (int r = 0; r < s.outH; ++r)
                    for (int x = 0; x < s.outW; ++x) {
                        uint32_t got = 0;
                        std::memcpy(&got, &ours.bytes[size_t(r * ours.pitch + 4 * x)], 4);
                        wrong += got != want[0];
                    }
                EXPECT_EQ(wrong, 0) << int(c.y) << "," << int(c.u) << "," << int(c.v) << " at " << s.outW << "x"
                                    << s.outH << " in " << name(format) << ": want " << std::hex << want[0];
            }
        }
}

// Each set of SIMD kernels the processor runs (AVX2 too where it has AVX-512, chosen by name) makes
// the same bytes as the plain kernels, from any levels (out of the RGB cube and clamped ones too),
// in every format: targets with more and with fewer columns and rows than the picture, odd
// widths, rows not a whole number of the kernels' blocks, and targets narrower than one block.
// Among them the wall's sixteen tiles of a CIF picture (382x255, each row blended down from two
// converted rows) and targets whose columns sample windows of either width the AVX-512 kernel
// takes. Each both stored as it is and streamed (see the next test but one).
TEST(PictureScaler, SimdKernelsMakeWhatThePlainOnesMake) {
    struct Set {
        PictureScaler::Kernel kernel;
        const char* name;
        bool runs;
    } sets[] = {{PictureScaler::Kernel::Avx2, "AVX2", PictureScaler::hasAvx2()},
                {PictureScaler::Kernel::Avx512, "AVX-512", PictureScaler::hasAvx512()}};
    struct Size {
        int w, h, outW, outH;
    } sizes[] = {{352, 288, 382, 255}, {352, 288, 314, 256}, {353, 287, 383, 251}, {352, 288, 156, 128},
                 {704, 576, 156, 128}, {352, 288, 640, 524}, {127, 90, 130, 70},  {37, 23, 19, 50},
                 {1, 1, 3, 3},         {640, 480, 314, 256}, {640, 480, 632, 474}, {41, 40, 20, 29},
                 {35, 64, 17, 9},      {31, 20, 16, 7},      {63, 40, 33, 35},    {65, 9, 64, 8}};
    std::mt19937 rnd(7);
    PictureScaler scaler;
    int ran = 0;
    for (const Set& set : sets) {
        if (!set.runs) continue;
        ++ran;
        for (const Size& s : sizes)
            for (bool full : {false, true}) {
                Planes p(s.w, s.h, 5, full);
                for (auto* plane : {&p.y, &p.u, &p.v})
                    for (uint8_t& b : *plane) b = uint8_t(rnd());
                for (uint32_t format : kFormats) {
                    const std::string what = std::string(set.name) + " " + std::to_string(s.w) + "x" +
                                             std::to_string(s.h) + " to " + std::to_string(s.outW) + "x" +
                                             std::to_string(s.outH) + " " + name(format) +
                                             (full ? " full range" : " video range");
                    Pixels plain(s.outW, s.outH), simd(s.outW, s.outH);
                    ASSERT_TRUE(scaler.scale(p.planes(), s.w, s.h, format, plain.bytes.data(), plain.pitch, s.outW,
                                             s.outH, PictureScaler::Kernel::Plain))
                        << what;
                    ASSERT_TRUE(scaler.scale(p.planes(), s.w, s.h, format, simd.bytes.data(), simd.pitch, s.outW,
                                             s.outH, set.kernel))
                        << what;
                    EXPECT_EQ(plain.bytes, simd.bytes) << what;
                    // The same streamed (rows 12 bytes more than their pixels apart).
                    Pixels streamed(s.outW, s.outH);
                    ASSERT_TRUE(scaler.scale(p.planes(), s.w, s.h, format, streamed.bytes.data(), streamed.pitch,
                                             s.outW, s.outH, set.kernel, PictureScaler::Target::Streamed))
                        << what;
                    EXPECT_EQ(plain.bytes, streamed.bytes) << what << " streamed";
                }
            }
    }
    if (!ran) GTEST_SKIP() << "this processor has no SIMD kernels to compare";
}

// What the scaler does not take it refuses, writing nothing: other formats, empty or oversized
// pictures and targets, missing planes, strides shorter than a row, a pitch shorter than a row.
TEST(PictureScaler, RefusesWhatItDoesNotTake) {
    const Planes picture = noisy(16, 8, 0, false, 3);
    const rt::Image::Planes good = picture.planes();
    struct Case {
        const char* what;
        uint32_t format;
        int w, h, outW, outH;
        rt::Image::Planes planes;
        int pitchCut;
    };
    rt::Image::Planes noU = good, shortY = good, shortV = good;
    noU.u = nullptr, shortY.yStride = 15, shortV.vStride = 7;
    const Case cases[] = {{"RGB24", SDL_PIXELFORMAT_RGB24, 16, 8, 8, 4, good, 0},
                          {"ARGB2101010", SDL_PIXELFORMAT_ARGB2101010, 16, 8, 8, 4, good, 0},
                          {"RGBX8888", SDL_PIXELFORMAT_RGBX8888, 16, 8, 8, 4, good, 0},
                          {"no width", SDL_PIXELFORMAT_ARGB8888, 0, 8, 8, 4, good, 0},
                          {"no target height", SDL_PIXELFORMAT_ARGB8888, 16, 8, 8, 0, good, 0},
                          {"target too wide", SDL_PIXELFORMAT_ARGB8888, 16, 8, rt::Image::kMaxDimension + 1, 4, good, 0},
                          {"no U plane", SDL_PIXELFORMAT_ARGB8888, 16, 8, 8, 4, noU, 0},
                          {"short Y rows", SDL_PIXELFORMAT_ARGB8888, 16, 8, 8, 4, shortY, 0},
                          {"short V rows", SDL_PIXELFORMAT_ARGB8888, 16, 8, 8, 4, shortV, 0},
                          {"short pitch", SDL_PIXELFORMAT_ARGB8888, 16, 8, 8, 4, good, 13}};
    PictureScaler scaler;
    for (const Case& k : cases) {
        const int pitch = std::max(k.outW, 1) * 4 + 12 - k.pitchCut;
        std::vector<uint8_t> out(size_t(pitch) * size_t(std::max(k.outH, 1)), 0x5a);
        EXPECT_FALSE(scaler.scale(k.planes, k.w, k.h, k.format, out.data(), pitch, k.outW, k.outH)) << k.what;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x5a; })) << k.what;
    }
    // A set of kernels the processor lacks, asked for by name.
    for (auto [kernel, runs] : {std::pair{PictureScaler::Kernel::Avx2, PictureScaler::hasAvx2()},
                                std::pair{PictureScaler::Kernel::Avx512, PictureScaler::hasAvx512()}}) {
        if (runs) continue;
        std::vector<uint8_t> out(8 * 4 * 4, 0x5a);
        EXPECT_FALSE(scaler.scale(good, 16, 8, SDL_PIXELFORMAT_ARGB8888, out.data(), 8 * 4, 8, 4, kernel));
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x5a; }));
    }
    EXPECT_FALSE(PictureScaler::takes(SDL_PIXELFORMAT_RGB24));
    for (uint32_t format : kFormats) EXPECT_TRUE(PictureScaler::takes(format)) << name(format);
}

// Into a window's frame the rows are written as whole 64-byte lines past the caches, the lines a
// row shares with its neighbours under a mask: the same bytes as written plainly, for a row that
// starts anywhere in its line (each 4-byte place), widths that end anywhere in one, rows of less
// than a line and rows within one line, rows a whole number of lines apart and rows whose place in
// their line moves from row to row, and nothing written before a row's first pixel or past its
// last (a tile's neighbours in the frame).
TEST(PictureScaler, StreamedRowsMakeTheSameBytesAndTouchNothingElse) {
    struct Size {
        int w, h, outW, outH;
    } sizes[] = {{352, 288, 382, 255}, {352, 288, 383, 7}, {352, 288, 400, 9}, {127, 90, 130, 5},
                 {64, 40, 33, 6},      {64, 40, 17, 5},    {40, 30, 9, 4},     {63, 40, 47, 3}};
    struct Set {
        PictureScaler::Kernel kernel;
        const char* name;
        bool runs;
    } sets[] = {{PictureScaler::Kernel::Best, "best", true},
                {PictureScaler::Kernel::Avx2, "AVX2", PictureScaler::hasAvx2()},
                {PictureScaler::Kernel::Avx512, "AVX-512", PictureScaler::hasAvx512()}};
    std::mt19937 rnd(11);
    PictureScaler scaler;
    for (const Set& set : sets) {
        if (!set.runs) continue;
        for (const Size& s : sizes) {
            Planes p(s.w, s.h, 5, false);
            for (auto* plane : {&p.y, &p.u, &p.v})
                for (uint8_t& b : *plane) b = uint8_t(rnd());
            // Rows whole lines apart, or one place or five places more (each row's first pixel then
            // one or five places further into its line than the last one's), or half a line more
            // (rows starting in either half of their lines by turns).
            for (int extra : {0, 4, 20, 32})
                for (int skew = 0; skew < 16; ++skew) {
                    // The first pixel `skew` places into its line, and a line of guard bytes on either
                    // side.
                    const int pitch = (s.outW * 4 + 64 + 63) / 64 * 64 + extra;
                    const size_t bytes = size_t(pitch) * size_t(s.outH + 2);
                    std::vector<uint8_t> store(bytes + 64, 0x5a);
                    uint8_t* base = store.data() + (64 - reinterpret_cast<uintptr_t>(store.data()) % 64) % 64;
                    std::vector<uint8_t> plain(base, base + bytes);
                    // The first row starts one pitch in, at `skew` places into its line.
                    const int lead = (4 * skew - pitch % 64 + 64) % 64;
                    uint8_t* at = base + pitch + lead;
                    ASSERT_TRUE(scaler.scale(p.planes(), s.w, s.h, SDL_PIXELFORMAT_ARGB8888, at, pitch, s.outW, s.outH,
                                             set.kernel, PictureScaler::Target::Streamed));
                    ASSERT_TRUE(scaler.scale(p.planes(), s.w, s.h, SDL_PIXELFORMAT_ARGB8888,
                                             plain.data() + pitch + lead, pitch, s.outW, s.outH,
                                             PictureScaler::Kernel::Plain));
                    const std::string what = std::string(set.name) + " " + std::to_string(s.outW) + "x" +
                                             std::to_string(s.outH) + " at place " + std::to_string(skew) +
                                             ", pitch " + std::to_string(pitch);
                    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), base)) << what;
                    // The guards: what the plain kernels left alone is still 0x5a in both.
                    int touched = 0;
                    for (int r = 0; r < s.outH + 2; ++r)
                        for (int i = 0; i < pitch; ++i) {
                            const bool inside = r >= 1 && r <= s.outH && i >= lead && i < lead + 4 * s.outW;
                            if (!inside) touched += base[size_t(r) * size_t(pitch) + size_t(i)] != 0x5a;
                        }
                    EXPECT_EQ(touched, 0) << what;
                }
        }
    }
}
