// bench-links: sdk_media
// Frame parser throughput: a stream of video and audio "QXAV" frames fed in 10,240-byte pieces (as
// the TCP reader delivers them) and drained frame by frame, against memcpy of the same bytes in
// the same pieces.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "sdk/media/FrameParser.h"
#include "sdk/base/ByteOrder.h"

namespace {

// Layout: a 24-byte header, `ext` bytes (4 for type 0xf0, otherwise 8), the payload, then an
// 8-byte trailer. For a 4,000-byte payload with ext 8 the total is 24 + 8 + 4000 + 8 = 4,040. The
// little-endian total is at offset 12 and again at the very end.
std::vector<uint8_t> frame(uint8_t type, uint32_t payload, uint32_t seed) {
    const uint32_t ext = type == 0xf0 ? 4 : 8;
    const uint32_t total = 24 + ext + payload + 8;
    std::vector<uint8_t> f(total);
    std::memcpy(f.data(), "QXAV", 4);
    f[4] = type;
    kry::put_le32(&f[12], total);
    f[22] = uint8_t(ext);
    if (type == 0xf0) {
        f[24] = 0x83, f[25] = 1, f[26] = 14, f[27] = 2;
    } else {
        f[24] = 0x80, f[26] = 88, f[27] = 72, f[28] = 0x81, f[31] = 25;
    }
    // Payload bytes are a deterministic pattern of the seed and offset, so every run builds
    // identical data.
    for (uint32_t i = 0; i < payload; ++i) f[24 + ext + i] = uint8_t(seed * 31 + i * 7);
    std::memcpy(&f[total - 8], "qxav", 4);
    kry::put_le32(&f[total - 4], total);
    return f;
}

// About 4 MB: a 704x576 stream at 1 Mbit/s with an I-frame every 25 and audio between.
const std::vector<uint8_t>& stream() {
    // Each step appends a video frame (40,000-byte payload on every 25th, otherwise 4,000) and a
    // 356-byte audio frame. The stream ends only after a whole pair, so it slightly exceeds
    // 4,000,000 bytes.
    static const std::vector<uint8_t> s = [] {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; out.size() < 4000000; ++i) {
            auto v = frame(i % 25 == 0 ? 0xfd : 0xfc, i % 25 == 0 ? 40000 : 4000, i);
            auto a = frame(0xf0, 320, i);
            out.insert(out.end(), v.begin(), v.end());
            out.insert(out.end(), a.begin(), a.end());
        }
        return out;
    }();
    return s;
}

constexpr size_t kPiece = 10240;

void BM_FrameParser(benchmark::State& state) {
    const auto& s = stream();
    FrameParser* p = nullptr;
    // Created once, before the loop. The stream consists of whole frames, so the final piece
    // completes the last frame and each iteration starts on a frame boundary.
    frame_parser_create(&p);
    size_t frames = 0;
    for (auto _ : state) {
        for (size_t off = 0; off < s.size(); off += kPiece) {
            size_t n = std::min(kPiece, s.size() - off);
            frame_parser_input(p, s.data() + off, uint32_t(n));
            FrameInfo info;
            // Drains every complete frame after each piece. A frame that spans a piece boundary
            // comes out only after the later piece arrives.
            while (frame_parser_next_frame(p, &info) == 0) {
                benchmark::DoNotOptimize(info.payload);
                ++frames;
            }
        }
    }
    frame_parser_destroy(p);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
    // Frames per second over the run, beside the byte rate.
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameParser)->Unit(benchmark::kMillisecond);

void BM_MemcpySameBytes(benchmark::State& state) {
    const auto& s = stream();
    // Sized like the parser's ring. When the next piece would not fit, `at` goes back to 0, so
    // writes stay inside the buffer.
    std::vector<uint8_t> dst(kFrameParserRingSize);
    for (auto _ : state) {
        size_t at = 0;
        for (size_t off = 0; off < s.size(); off += kPiece) {
            size_t n = std::min(kPiece, s.size() - off);
            if (at + n > dst.size()) at = 0;
            std::memcpy(dst.data() + at, s.data() + off, n);
            at += n;
            // Keeps the copies from being optimised away, since nothing reads `dst`.
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

} // namespace
