// A CIF picture (352x288, 4:2:0 planes), or a VGA one (640x480, third argument 1), made into the
// pixels of its tile, the time of one picture:
// - BM_SdlPath: SDL's way, as the canvas did it before the scaler: planes halved while they stay
//   at least the tile's size, SDL_ConvertPixels to 32 bits, SDL_SoftStretchLinear into the tile.
// - BM_Scaler: PictureScaler, one pass from the planes into the tile's rows (the best kernels the
//   processor runs); BM_ScalerPlain: the same with the plain kernels (the canvas takes SDL's
//   path where the processor lacks AVX2: quicker than these).
// Tiles: 156x128, 314x256 and 632x474 (sixteen, four and one in the live view's grid, as its
// benches draw it), 382x255 (sixteen on the wall of a 1920x1080 desktop window), 320x262 and
// 640x524 (near the last two; the one-tile sizes are larger than the picture), and 352x288 (the
// picture at its own size: converted, not stretched); from the VGA picture, 314x256 and 632x474
// (the four- and one-tile benches stream VGA). The target format is ARGB8888, an X11 window's.
// - BM_ScalerWall: the same as the wall makes them, from pictures and into pixels not in the
//   processor's nearest caches: 32 CIF pictures taken in turn (as from the decoders' pools) into
//   the sixteen 382x255 tiles of a 1920x1080 frame in turn, where the wall's tiles lie in it (as
//   the wall draws them straight into the window's frame), the time of one picture; BM_ScalerWallStreamed: the same written as the
//   canvas writes into a window's frame (whole lines of the rows past the caches).
// With KRY_SCALER_NO_AVX512=1 in the environment the scaler takes the AVX2 kernels, as on a
// processor without AVX-512.
// bench-links: platform_render platform_media
#include "platform/render/PictureScaler.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {
struct Picture {
    int w, h;
    std::vector<uint8_t> y, u, v;
    rt::Image image;
    Picture(int width, int height) : w(width), h(height) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        y.resize(size_t(w * h)), u.resize(size_t(cw * ch)), v.resize(size_t(cw * ch));
        uint32_t seed = 12345;
        auto noise = [&] { return (seed = seed * 1103515245u + 12345u) >> 24; };
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) y[size_t(r * w + x)] = uint8_t(16 + (x + r) % 200 + noise() % 20);
        for (int r = 0; r < ch; ++r)
            for (int x = 0; x < cw; ++x) u[size_t(r * cw + x)] = uint8_t(90 + x % 80), v[size_t(r * cw + x)] = uint8_t(100 + r % 60);
        image = rt::Image::fromYUV420(planes(), w, h, nullptr);
    }
    rt::Image::Planes planes() const {
        rt::Image::Planes p;
        p.y = y.data(), p.u = u.data(), p.v = v.data();
        p.yStride = w, p.uStride = p.vStride = (w + 1) / 2;
        return p;
    }
};

// The CIF picture, or the VGA one (the four- and one-tile benches' streams).
const Picture& picture(const benchmark::State& state) {
    static const Picture cif(352, 288), vga(640, 480);
    return state.range(2) ? vga : cif;
}

template <class Make> void run(benchmark::State& state, Make&& make) {
    const int tw = int(state.range(0)), th = int(state.range(1));
    const Picture& p = picture(state);
    state.SetLabel(std::to_string(p.w) + "x" + std::to_string(p.h));
    std::vector<uint32_t> tile(size_t(tw) * size_t(th));
    for (auto _ : state) {
        if (!make(tile.data(), tw * 4, tw, th)) state.SkipWithError("not made");
        benchmark::DoNotOptimize(tile.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SdlPath(benchmark::State& state) {
    run(state, [&](void* out, int pitch, int w, int h) {
        return gfx::sdlScalePlanes(picture(state).image, SDL_PIXELFORMAT_ARGB8888, out, pitch, w, h);
    });
}

void scaler(benchmark::State& state, gfx::PictureScaler::Kernel kernel) {
    gfx::PictureScaler s;
    run(state, [&](void* out, int pitch, int w, int h) {
        const Picture& p = picture(state);
        return s.scale(p.planes(), p.w, p.h, SDL_PIXELFORMAT_ARGB8888, out, pitch, w, h, kernel);
    });
}
void BM_Scaler(benchmark::State& state) { scaler(state, gfx::PictureScaler::Kernel::Best); }
void BM_ScalerPlain(benchmark::State& state) { scaler(state, gfx::PictureScaler::Kernel::Plain); }

void scalerWall(benchmark::State& state, gfx::PictureScaler::Target target) {
    constexpr int kPictures = 32, kTiles = 16, kTileW = 382, kTileH = 255, kFrameW = 1920, kFrameH = 1080;
    // Where the wall's tiles lie in the window's frame (the stage beside the side panel).
    constexpr int kTileX[4] = {384, 769, 1153, 1538}, kTileY[4] = {0, 257, 515, 772};
    static const std::vector<Picture> pictures = [] {
        std::vector<Picture> all;
        all.reserve(kPictures);
        for (int i = 0; i < kPictures; ++i) all.emplace_back(352, 288);
        return all;
    }();
    // The frame starts a line of memory, as a window's does (a page of shared memory).
    std::vector<uint32_t> store(size_t(kFrameW) * kFrameH + 16);
    uint32_t* frame = store.data() + (64 - reinterpret_cast<uintptr_t>(store.data()) % 64) % 64 / 4;
    gfx::PictureScaler s;
    size_t n = 0;
    for (auto _ : state) {
        const Picture& p = pictures[n % kPictures];
        const size_t tile = n % kTiles;
        uint32_t* at = frame + size_t(kTileY[tile / 4]) * kFrameW + size_t(kTileX[tile % 4]);
        if (!s.scale(p.planes(), p.w, p.h, SDL_PIXELFORMAT_ARGB8888, at, kFrameW * 4, kTileW, kTileH,
                     gfx::PictureScaler::Kernel::Best, target))
            state.SkipWithError("not made");
        benchmark::DoNotOptimize(frame);
        benchmark::ClobberMemory();
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_ScalerWall(benchmark::State& state) { scalerWall(state, gfx::PictureScaler::Target::Cached); }
void BM_ScalerWallStreamed(benchmark::State& state) { scalerWall(state, gfx::PictureScaler::Target::Streamed); }
BENCHMARK(BM_ScalerWall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScalerWallStreamed)->Unit(benchmark::kMicrosecond);

void tiles(benchmark::internal::Benchmark* b) {
    b->Args({156, 128, 0})->Args({382, 255, 0})->Args({320, 262, 0})->Args({640, 524, 0})->Args({352, 288, 0})->Args({314, 256, 0})
        ->Args({632, 474, 0})->Args({314, 256, 1})->Args({632, 474, 1})->Unit(benchmark::kMicrosecond);
}
} // namespace

BENCHMARK(BM_SdlPath)->Apply(tiles);
BENCHMARK(BM_Scaler)->Apply(tiles);
BENCHMARK(BM_ScalerPlain)->Apply(tiles);
