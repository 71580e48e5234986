// bench-links: platform_media platform_runtime
// Pictures on the live-view path: every decoded RGB24 frame becomes an image (one copy), a
// thumbnail is scaled down from a frame every 10 s, and snapshots and thumbnails are PNG-encoded.
// Compared against a plain memcpy of the same frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/media/Image.h"
#include "platform/media/ImageCodec.h"

namespace {

// Builds a w×h RGB24 frame, three bytes per pixel (704x576 gives 1216512 bytes). The bytes come
// from the index alone, so every run and every benchmark sees the same pixels.
std::vector<uint8_t> frame(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 31) ^ (i >> 7));
    return px;
}

// This is the baseline: it reports the same bytes per iteration as BM_ImageFromRGB24, so the two
// rates compare directly.
void BM_MemcpyFrame(benchmark::State& state) {
    int w = int(state.range(0)), h = int(state.range(1));
    auto px = frame(w, h);
    std::vector<uint8_t> dst(px.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), px.data(), px.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(px.size()));
}
BENCHMARK(BM_MemcpyFrame)->Args({704, 576})->Args({1280, 720})->Args({1920, 1080});

void BM_ImageFromRGB24(benchmark::State& state) {
    int w = int(state.range(0)), h = int(state.range(1));
    auto px = frame(w, h);
    for (auto _ : state) {
        rt::Image img = rt::Image::fromRGB24(px.data(), w, h);
        benchmark::DoNotOptimize(img.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(px.size()));
}
BENCHMARK(BM_ImageFromRGB24)->Args({704, 576})->Args({1280, 720})->Args({1920, 1080});

void BM_ThumbnailScale(benchmark::State& state) {
    auto px = frame(704, 576);
    // The image is made once outside the loop, so only scaledToFit is timed.
    rt::Image img = rt::Image::fromRGB24(px.data(), 704, 576);
    for (auto _ : state) benchmark::DoNotOptimize(img.scaledToFit(160, 120).data());
}
BENCHMARK(BM_ThumbnailScale)->Unit(benchmark::kMillisecond);

void BM_EncodePNG(benchmark::State& state) {
    int w = int(state.range(0)), h = int(state.range(1));
    auto px = frame(w, h);
    rt::Image img = rt::Image::fromRGB24(px.data(), w, h);
    // Holds the size of the last encoding; it is reported as the "bytes" counter so the output
    // size sits next to the time.
    size_t bytes = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bytes = rt::ImageCodec::encodePNG(img).size());
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_EncodePNG)->Args({160, 120})->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);

// The thumbnails' encoder.
void BM_EncodePNGFast(benchmark::State& state) {
    int w = int(state.range(0)), h = int(state.range(1));
    auto px = frame(w, h);
    rt::Image img = rt::Image::fromRGB24(px.data(), w, h);
    size_t bytes = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bytes = rt::ImageCodec::encodePNGFast(img).size());
    state.counters["bytes"] = double(bytes);
}
// Unlike BM_EncodePNG, this also runs at 1280x720.
BENCHMARK(BM_EncodePNGFast)
    ->Args({160, 120})
    ->Args({352, 288})
    ->Args({704, 576})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond);

}  // namespace
