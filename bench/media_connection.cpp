// Receive path of a media connection: received blocks (at most 10,240 bytes, as the TCP reader
// delivers them) cut into media packets and dispatched, with no decoder attached, against a plain
// copy of the same bytes.
// bench-links: sdk_protocol_media
#include "sdk/net/qxnet.h"
#include "bench/FrameStream.h"
#include "sdk/protocol/media/AVSubChannel.h"
#include "sdk/protocol/media/AVVideoChannel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Calls `in` with consecutive pieces of at most 10,240 bytes, the last one shorter: 65,536 bytes
// give six full pieces and then one of 4,096 bytes (65,536 - 61,440). Empty input never calls
// `in`.
template <class In> void feed(const std::vector<uint8_t>& bytes, In in) {
    for (size_t off = 0; off < bytes.size(); off += 10240) {
        const size_t n = std::min<size_t>(10240, bytes.size() - off);
        in(bytes.data() + off, int(n));
    }
}

// The channels below are given this object's address, so it is declared before them in each
// benchmark and so outlives them.
DeviceInfo record() {
    DeviceInfo info;
    info.setIsP2P("0");
    return info;
}

void BM_LivePackets(benchmark::State& state) {
    // The stream's size comes from the registered argument: 1,024, 8,192 or 65,536 bytes.
    const auto bytes = frameStream(0xbc, size_t(state.range(0)), 256);
    DeviceInfo info = record();
    AVVideoChannel ch(&info);
    // The channel is built once, outside the timing loop, so every iteration feeds the same object
    // again rather than a fresh one.
    for (auto _ : state) feed(bytes, [&](const uint8_t* p, int n) { ch.processVideoData(101, p, n, false, 0, 0); });
    // Bytes per iteration is the whole stream, so the reported rate compares directly with the
    // other two benchmarks.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_LivePackets)->Arg(1024)->Arg(8192)->Arg(65536);

void BM_FilePackets(benchmark::State& state) {
    const auto bytes = frameStream(0xbb, size_t(state.range(0)), 256);
    DeviceInfo info = record();
    AVSubChannel ch(&info);
    for (auto _ : state) feed(bytes, [&](const uint8_t* p, int n) { ch.processSubData(101, p, n, false, 0, 0); });
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_FilePackets)->Arg(8192);

// Baseline: the same pieces copied back to back into `sink`, which is exactly the stream's size,
// so `at` ends at `bytes.size()`.
void BM_CopyOnly(benchmark::State& state) {
    const auto bytes = frameStream(0xbc, size_t(state.range(0)), 256);
    std::vector<uint8_t> sink(bytes.size());
    for (auto _ : state) {
        size_t at = 0;
        feed(bytes, [&](const uint8_t* p, int n) {
            std::memcpy(sink.data() + at, p, size_t(n));
            at += size_t(n);
        });
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_CopyOnly)->Arg(8192);

} // namespace
