// A live view of four 1280x720 channels leaving: the time its calling thread (the main thread)
// spends on the tiles' last pictures, which become their channels' thumbnails (PNG files).
// - BM_LeavingSave_OnTheCaller: the files encoded and written on the calling thread
//   (MediaSink::saveThumbnails), as leaving did it before;
// - BM_LeavingSave_HandedOver: the pictures handed to the thumbnail writer
//   (MediaSink::saveThumbnailsInBackground), as leaving does it; the writing itself is not timed.
// The pictures are 4:2:0 planes of a camera-like picture, as the decoders hand them over, made
// afresh for each round (their packed pixels are made when first read, as a frame's are).
// bench-links: liveview
#include "base/ThumbnailWriter.h"
#include "base/stores/MediaFileStores.h"
#include "liveview/LiveMediaSink.h"
#include "platform/runtime/Paths.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 720, kTiles = 4;

struct Planes {
    std::vector<uint8_t> y, u, v;
    Planes() {
        const int cw = kWidth / 2, ch = kHeight / 2;
        y.resize(size_t(kWidth * kHeight)), u.resize(size_t(cw * ch)), v.resize(size_t(cw * ch));
        uint32_t seed = 12345;
        auto noise = [&] { return (seed = seed * 1103515245u + 12345u) >> 24; };
        for (int r = 0; r < kHeight; ++r)
            for (int x = 0; x < kWidth; ++x)
                y[size_t(r * kWidth + x)] = uint8_t(16 + (x / 3 + r / 2) % 200 + noise() % 12);
        for (int r = 0; r < ch; ++r)
            for (int x = 0; x < cw; ++x)
                u[size_t(r * cw + x)] = uint8_t(90 + x % 80), v[size_t(r * cw + x)] = uint8_t(100 + r % 60);
    }
    // A picture of its own (its own packed pixels once read) over the shared planes.
    rt::Image image(const std::shared_ptr<const Planes>& keep) const {
        rt::Image::Planes p;
        p.y = y.data(), p.u = u.data(), p.v = v.data();
        p.yStride = kWidth, p.uStride = p.vStride = kWidth / 2;
        return rt::Image::fromYUV420(p, kWidth, kHeight, keep);
    }
};

struct Home {
    std::filesystem::path dir;
    Home() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kry-bench-thumbs-XXXXXX").string();
        if (mkdtemp(tmpl.data())) dir = tmpl;
        rt::Paths::setHome(dir.string());
    }
    ~Home() {
        rt::Paths::setHome("");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// A stopped sink that holds a picture of each of the four tiles (rows 1, channels 1 to 4).
std::unique_ptr<live::MediaSink> leavingSink(const std::shared_ptr<const Planes>& planes,
                                             std::shared_ptr<base::ThumbnailWriter> writer) {
    live::MediaSink::Config c;
    c.thumbnailWriter = std::move(writer);
    auto sink = std::make_unique<live::MediaSink>(c);
    live::MediaSink::Hooks h;
    h.thumbnailChannels = [] {
        std::vector<live::MediaSink::ThumbnailChannel> due;
        for (int n = 1; n <= kTiles; ++n)
            due.push_back({1, n, 1, false});
        return due;
    };
    sink->start(std::move(h));
    for (int n = 1; n <= kTiles; ++n) {
        base::LivePicture p;
        p.devID = 1;
        p.channel = n;
        p.picture = planes->image(planes);
        sink->takePicture(p);
    }
    sink->stop();
    return sink;
}

void BM_LeavingSave_OnTheCaller(benchmark::State& state) {
    Home home;
    auto planes = std::make_shared<const Planes>();
    for (auto _ : state) {
        state.PauseTiming();
        auto sink = leavingSink(planes, nullptr);
        state.ResumeTiming();
        sink->saveThumbnails();
        state.PauseTiming();
        sink.reset();
        state.ResumeTiming();
    }
    state.counters["tiles"] = kTiles;
}
BENCHMARK(BM_LeavingSave_OnTheCaller)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LeavingSave_HandedOver(benchmark::State& state) {
    Home home;
    auto planes = std::make_shared<const Planes>();
    std::atomic<int> written{0};
    auto writer = base::ThumbnailWriter::make(
        nullptr, [&written](const rt::Image& p, int row, int channel, bool cloud) {
            auto path = ThumbnailManager::writeImage(p, row, channel, cloud);
            ++written;
            return path;
        });
    int expected = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto sink = leavingSink(planes, writer);
        state.ResumeTiming();
        sink->saveThumbnailsInBackground();
        state.PauseTiming();
        // The writing, untimed: each round starts with the writer idle.
        expected += kTiles;
        sink.reset();
        while (written.load() < expected)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
    }
    state.counters["tiles"] = kTiles;
}
BENCHMARK(BM_LeavingSave_HandedOver)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
