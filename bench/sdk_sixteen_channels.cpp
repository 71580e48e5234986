// Sixteen live channels at once: CPU time per decoded frame and the process's peak memory, for the
// SDK (facade, registry, device object, connections, paced decoders to RGB24) and for FFmpeg alone
// decoding the same sixteen streams (the recorder's own H.264 loops, "CH1".."CH16", decoded with
// libavcodec and converted to packed RGB24 with libswscale, one decoder per stream).
//
// Peak memory is the process's high-water mark, started again at each side's beginning (where the
// kernel lets the process; else run each side in its own process:
//   bench_sdk_sixteen_channels --benchmark_filter=Sdk
//   bench_sdk_sixteen_channels --benchmark_filter=FFmpeg).
// The recorder runs in a child process, so its work is not counted for the SDK, and FFmpeg's
// streams are encoded in a child process too (bench/ChildLoops.h), so the reference's peak is that
// of decoding them, not of the encoder that made them.
// bench-links: sdk_device_facade tools_devsim PkgConfig::FFMPEG
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"
#include "bench/ChildLoops.h"
#include "bench/FFmpegPaced.h"
#include "bench/RecorderRig.h"
#include "tools/devsim/Device.h"
#include "tools/devsim/Media.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kChannels = 16;
constexpr int kWidth = 352, kHeight = 288, kFps = 25, kGop = 25, kLoop = 50;
constexpr auto kWindow = std::chrono::seconds(4);

devsim::Settings recorderSettings() {
    devsim::Settings s;
    s.channels = kChannels;
    s.main_width = kWidth, s.main_height = kHeight;
    s.fps = kFps, s.gop = kGop, s.loop_frames = kLoop;
    return s;
}


// Context switches of every thread of this process so far (voluntary and forced).
long contextSwitches() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_nvcsw + ru.ru_nivcsw;
}


struct Counter : IgnoringListener {
    std::atomic<long> frames{0};
    std::atomic<int> channelsSeen{0};
    std::atomic<bool> seen[kChannels + 1] = {};
    void didReceivedVideoData(qxkry*, int, int ch, const uint8_t*, int, int, int, int, int, uint64_t) override {
        ++frames;
        if (ch >= 1 && ch <= kChannels && !seen[ch].exchange(true)) ++channelsSeen;
    }
};

void BM_Sdk16Channels(benchmark::State& state) {
    resetPeakMemory();
    Counter counter;
    RecorderSession session(state, recorderSettings(), counter);
    if (!session.logIn(state, kChannels)) return;
    qxkry* k = session.k;
    const int dev = session.dev;
    for (int ch = 1; ch <= kChannels; ++ch) k->devmanager_connectVideoToDevice_devID(dev, ch);
    std::vector<std::thread> ts;
    for (int ch = 1; ch <= kChannels; ++ch)
        ts.emplace_back([&, ch] { k->devmanager_requestVideoFromDevice_devID(dev, ch, 0); });
    for (auto& t : ts) t.join();

    for (auto _ : state) {
        const long f0 = counter.frames;
        const double c0 = cpuSeconds();
        const long s0 = contextSwitches();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kWindow);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpuSeconds() - c0;
        const long frames = counter.frames - f0;
        const long switches = contextSwitches() - s0;
        state.SetIterationTime(wall);
        state.counters["switches_per_frame"] = frames > 0 ? double(switches) / double(frames) : 0;
        state.counters["channels"] = counter.channelsSeen.load();
        state.counters["frames_per_s"] = double(frames) / wall;
        state.counters["cpu_us_per_frame"] = frames > 0 ? cpu * 1e6 / double(frames) : 0;
        state.counters["cpu_cores"] = cpu / wall;
    }
    k->devmanager_stopAllVideoFromDevice_devID(dev);
    k->setDelegate_devmanager(nullptr);
    state.counters["peak_MiB"] = peakMiB();
    session.close();
}
BENCHMARK(BM_Sdk16Channels)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// FFmpeg alone: the same sixteen streams, decoded at the same real-time pace (25 frames per second
// each, one thread per stream like the SDK's decoders) into packed RGB24.
void BM_FFmpeg16Streams(benchmark::State& state) {
    std::vector<std::string> labels;
    for (int ch = 1; ch <= kChannels; ++ch) labels.push_back("CH" + std::to_string(ch));
    const auto loops = childVideoLoops(kWidth, kHeight, kFps, kGop, kLoop, labels);
    if (loops.empty()) {
        state.SkipWithError("no encoder");
        return;
    }
    resetPeakMemory();
    for (auto _ : state) {
        const PacedDecode d = ffmpegPacedDecode(loops, kFps, kWindow);
        state.SetIterationTime(d.wallSeconds);
        state.counters["switches_per_frame"] = d.pictures > 0 ? d.switches / double(d.pictures) : 0;
        state.counters["frames_per_s"] = double(d.pictures) / d.wallSeconds;
        state.counters["cpu_us_per_frame"] = d.pictures > 0 ? d.cpuSeconds * 1e6 / double(d.pictures) : 0;
        state.counters["cpu_cores"] = d.cpuSeconds / d.wallSeconds;
    }
    state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(BM_FFmpeg16Streams)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
