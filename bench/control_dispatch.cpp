// Reply dispatcher of the control connection: received blocks cut into packets and dispatched, as
// the TCP reader thread delivers them (blocks of at most 10,240 bytes).
// bench-links: sdk_protocol_channel
#include "sdk/net/qxnet.h"
#include "bench/FrameStream.h"
#include "sdk/protocol/channel/AVMainChannel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

void feed(AVMainChannel& ch, const std::vector<uint8_t>& bytes) {
    for (size_t off = 0; off < bytes.size(); off += 10240) {
        const size_t n = std::min<size_t>(10240, bytes.size() - off);
        ch.processMainData(101, bytes.data() + off, int(n));
    }
}

// Small answers: heartbeat answers, 32 bytes each.
void BM_HeartbeatAnswers(benchmark::State& state) {
    DeviceInfo info;
    AVMainChannel ch(&info);
    const auto bytes = frameStream(0xb1, 0, 4096);
    for (auto _ : state)
        feed(ch, bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_HeartbeatAnswers);

// Media packets of a single-connection device pass the control connection's dispatcher unread.
void BM_MediaThroughControl(benchmark::State& state) {
    DeviceInfo info;
    AVMainChannel ch(&info);
    const auto bytes = frameStream(0xbc, size_t(state.range(0)), 64);
    for (auto _ : state)
        feed(ch, bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_MediaThroughControl)->Arg(1024)->Arg(8192)->Arg(65536);

} // namespace
