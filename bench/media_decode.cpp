// bench-links: sdk_media PkgConfig::FFMPEG
// H.264 to packed RGB24 with qxh264dec: frames per second of a 704x576 and a 1920x1080 stream,
// and, in the same run, the ffmpeg program on the same file:
//   ffmpeg -i same.h264 -f rawvideo -pix_fmt rgb24 -y /dev/null   (its default threads, and -threads 1)
// The streams are made with the ffmpeg program (libx264, no B-frames) into a temporary folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "sdk/media/qxh264dec.h"

namespace {

// Frames per generated stream; `ffmpeg_fps` divides by it, so its rate assumes the program decodes
// all 250.
constexpr int kFrames = 250;

// A generated file's path and its access units in stream order, which `decode` feeds one by one.
struct Stream {
    std::string path;
    std::vector<std::vector<uint8_t>> units;
};

// Made once per process: `mkdtemp` fills in the XXXXXX in place, or the run aborts. The removal
// registered with `atexit` calls `temp_dir()` again, which only returns the string already built.
std::string temp_dir() {
    static const std::string dir = [] {
        std::string t = (std::filesystem::temp_directory_path() / "kry-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(temp_dir(), ec);
        });
        return t;
    }();
    return dir;
}

// Splits an Annex B file into access units with libavcodec's H.264 parser.
std::vector<std::vector<uint8_t>> split_units(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> units;
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    // The parser API needs a codec context; this one is only allocated, never opened.
    AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    const uint8_t* p = bytes.data();
    int left = int(bytes.size());
    // Input is consumed as the parser accepts it. Once it is used up and a call yields nothing, a
    // null pointer with zero length is passed to flush the last buffered unit. The loop stops when
    // a flushing call also yields nothing.
    while (true) {
        uint8_t* out = nullptr;
        int out_size = 0;
        int used = av_parser_parse2(parser, ctx, &out, &out_size, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        p += used;
        left -= used;
        if (out_size > 0) units.emplace_back(out, out + out_size);
        if (left == 0 && out_size == 0) {
            if (!p) break;
            p = nullptr; // flush
        }
        if (!p && out_size == 0) break;
    }
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return units;
}

// Memoised per size. Nodes of `std::map` do not move, so the returned reference stays valid as
// other sizes are added.
const Stream& stream(const std::string& size) {
    static std::map<std::string, Stream> streams;
    auto it = streams.find(size);
    if (it != streams.end()) return it->second;
    Stream s;
    s.path = temp_dir() + "/" + size + ".h264";
    // The stream runs at 25 fps for `kFrames` frames, with no B-frames and a key frame every 50.
    // The bitrate is 1M for 704x576 and 4M for any other size.
    std::string cmd = "ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=" + size +
                      ":rate=25 -frames:v " + std::to_string(kFrames) +
                      " -c:v libx264 -preset veryfast -bf 0 -g 50 -pix_fmt yuv420p -b:v " +
                      (size == "704x576" ? "1M" : "4M") + " -y '" + s.path + "'";
    // A failed generation aborts the whole run.
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::ifstream in(s.path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    s.units = split_units(bytes);
    return streams.emplace(size, std::move(s)).first->second;
}

// Runs the command three times and keeps the best rate, which includes process start-up: 250
// frames in 0.5 s gives 500. Any failing run returns 0.
double ffmpeg_fps(const std::string& path, const std::string& threads) {
    std::string cmd = "ffmpeg -hide_banner -loglevel error " + threads + " -i '" + path +
                      "' -f rawvideo -pix_fmt rgb24 -y /dev/null";
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) return 0;
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, kFrames / s);
    }
    return best;
}

void decode(benchmark::State& state, const std::string& size, int scaleThreads) {
    const Stream& s = stream(size);
    // The scaler thread count is process-wide, so it is set to 1 again after the loop.
    qxh264dec::setScalerThreadCount(scaleThreads);
    std::vector<uint8_t> rgb;
    int64_t pictures = 0;
    for (auto _ : state) {
        // A new decoder each iteration, so every pass starts from the stream's first unit on fresh
        // state.
        qxh264dec dec;
        for (auto& u : s.units) {
            int n = 0, w = 0, h = 0;
            dec.qxh264dec_decode(u.data(), int(u.size()), rgb, &n, &w, &h);
            // Only calls that report `n > 0` count as pictures. The fps counter divides that total
            // by the run's measured time.
            if (n > 0) ++pictures;
            benchmark::DoNotOptimize(rgb.data());
        }
    }
    qxh264dec::setScalerThreadCount(1);
    state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
    // The ffmpeg runs happen after the timing loop, so their time is kept out of the benchmark's
    // own figures.
    state.counters["ffmpeg_fps"] = ffmpeg_fps(s.path, "");
    state.counters["ffmpeg_t1_fps"] = ffmpeg_fps(s.path, "-threads 1");
}

// Argument: threads of the RGB24 conversion (1 is the default).
void BM_Decode704x576(benchmark::State& state) { decode(state, "704x576", int(state.range(0))); }
void BM_Decode1920x1080(benchmark::State& state) { decode(state, "1920x1080", int(state.range(0))); }
// The argument is the scaler thread count, 1 and 4. Real time is used because the conversion may
// run on several threads.
BENCHMARK(BM_Decode704x576)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode1920x1080)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
