// Sixteen live channels that reconnect again and again for a few minutes: the process's in-use
// heap and resident memory over time. Each round connects all sixteen channels, requests their
// live streams, waits until every channel has shown a few pictures, then stops and disconnects
// them all. A sample (heap, resident) is printed every few seconds; the counters give the first
// and last samples and the highest resident memory.
//
// Run it alone (one process per measurement): bench_sdk_reconnect_soak. KRY_SOAK_SECONDS sets the
// length (default 180). The recorder runs in a child process, so its memory is not counted.
// The allocator is set up as the program sets it (large blocks out of its pools);
// KRY_SOAK_PLAIN_ALLOCATOR=1 leaves the allocator's defaults, for comparison.
// bench-links: sdk_device_facade tools_devsim platform_runtime
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"
#include "bench/RecorderRig.h"
#include "tools/devsim/Device.h"
#include "platform/runtime/Allocator.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kChannels = 16;
constexpr int kPicturesPerRound = 5; // each channel, before the round ends
constexpr auto kSampleEvery = std::chrono::seconds(5);

devsim::Settings recorderSettings() {
    devsim::Settings s;
    s.channels = kChannels;
    s.main_width = 352, s.main_height = 288;
    s.fps = 25, s.gop = 25, s.loop_frames = 50;
    return s;
}

// Resident memory of this process (VmRSS), in MiB.
double residentMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Bytes the program holds from the allocator (small blocks and mapped ones), in MiB.
double heapMiB() {
    const struct mallinfo2 mi = mallinfo2();
    return double(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0);
}

struct Counter : IgnoringListener {
    std::atomic<long> frames[kChannels + 1] = {};
    void didReceivedVideoData(qxkry*, int, int ch, const uint8_t*, int, int, int, int, int, uint64_t) override {
        if (ch >= 1 && ch <= kChannels) ++frames[ch];
    }
};

void BM_SixteenChannelsReconnecting(benchmark::State& state) {
    const char* env = std::getenv("KRY_SOAK_SECONDS");
    const auto length = std::chrono::seconds(env ? std::max(10, std::atoi(env)) : 180);
    const char* plain = std::getenv("KRY_SOAK_PLAIN_ALLOCATOR");
    const bool programAllocator = !(plain && std::string(plain) == "1");
    if (programAllocator) rt::keepLargeBlocksOutOfPools();
    state.SetLabel(programAllocator ? "program allocator" : "plain allocator");
    Counter counter;
    RecorderSession session(state, recorderSettings(), counter);
    if (!session.logIn(state, kChannels)) return;
    qxkry* k = session.k;
    const int dev = session.dev;

    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto nextSample = t0;
        double firstRss = 0, firstHeap = 0, lastRss = 0, lastHeap = 0, maxRss = 0;
        long rounds = 0, shortRounds = 0;
        std::printf("%8s %8s %10s %10s\n", "seconds", "rounds", "heap_MiB", "rss_MiB");
        while (std::chrono::steady_clock::now() - t0 < length) {
            long base[kChannels + 1];
            for (int ch = 1; ch <= kChannels; ++ch) base[ch] = counter.frames[ch];
            std::vector<std::thread> ts;
            for (int ch = 1; ch <= kChannels; ++ch)
                ts.emplace_back([&, ch] {
                    if (k->devmanager_connectVideoToDevice_devID(dev, ch) > 0)
                        k->devmanager_requestVideoFromDevice_devID(dev, ch, 0);
                });
            for (auto& t : ts) t.join();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            auto allShown = [&] {
                for (int ch = 1; ch <= kChannels; ++ch)
                    if (counter.frames[ch] - base[ch] < kPicturesPerRound) return false;
                return true;
            };
            while (!allShown() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!allShown()) ++shortRounds;
            ts.clear();
            for (int ch = 1; ch <= kChannels; ++ch)
                ts.emplace_back([&, ch] {
                    k->devmanager_stopVideoFromDevice_devID(dev, ch, 0);
                    k->devmanager_disconnectVideoFromDevice_devID(dev, ch);
                });
            for (auto& t : ts) t.join();
            ++rounds;

            const auto now = std::chrono::steady_clock::now();
            if (now >= nextSample) {
                lastRss = residentMiB();
                lastHeap = heapMiB();
                if (rounds == 1) firstRss = lastRss, firstHeap = lastHeap;
                maxRss = std::max(maxRss, lastRss);
                std::printf("%8.0f %8ld %10.1f %10.1f\n", std::chrono::duration<double>(now - t0).count(), rounds,
                            lastHeap, lastRss);
                std::fflush(stdout);
                nextSample += kSampleEvery;
            }
        }
        lastRss = residentMiB();
        lastHeap = heapMiB();
        maxRss = std::max(maxRss, lastRss);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        state.counters["rounds"] = double(rounds);
        state.counters["short_rounds"] = double(shortRounds);
        state.counters["heap_first_MiB"] = firstHeap;
        state.counters["heap_last_MiB"] = lastHeap;
        state.counters["rss_first_MiB"] = firstRss;
        state.counters["rss_last_MiB"] = lastRss;
        state.counters["rss_max_MiB"] = maxRss;
    }
}
BENCHMARK(BM_SixteenChannelsReconnecting)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
