// Write throughput of our MP4 writer against the ffmpeg program remuxing the same H.264 clip
// (`ffmpeg -f h264 -i clip.h264 -c copy out.mp4`). The clip is made once per run by the ffmpeg
// program with libx264 (720p, 25 fps, 20 s at about 8 Mbit/s). Real time is measured for all,
// since ffmpeg's work happens in a child process.
#include "sdk/media/mp4/Mp4Write.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Clip {
    std::string dir, h264, out;
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> frames; // access units as the recorder receives them
    bool ok = false;

    Clip() {
        char tmpl[] = "/tmp/bench-mp4-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        h264 = dir + "/clip.h264";
        out = dir + "/out.mp4";
        std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -t 20 "
                          "-c:v libx264 -preset ultrafast -bf 0 -g 50 -b:v 8M -f h264 '" +
                          h264 + "'";
        if (std::system(cmd.c_str()) != 0) return;
        std::ifstream in(h264, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        split_frames();
        ok = !bytes.empty();
    }
    ~Clip() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }

    // A frame starts at a delimiter or SPS, or at a slice that begins a picture after a slice.
    void split_frames() {
        size_t start = 0;
        bool had_slice = false;
        for (size_t i = 0; i + 3 < bytes.size(); ++i) {
            if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
            size_t code = (i > 0 && bytes[i - 1] == 0) ? i - 1 : i;
            int type = bytes[i + 3] & 0x1F;
            bool slice = type == 1 || type == 5;
            bool first_mb0 = slice && i + 4 < bytes.size() && (bytes[i + 4] & 0x80);
            if (had_slice && (type == 9 || type == 7 || first_mb0) && code > start) {
                frames.emplace_back(bytes.begin() + long(start), bytes.begin() + long(code));
                start = code;
                had_slice = false;
            }
            had_slice = had_slice || slice;
            i += 2;
        }
        frames.emplace_back(bytes.begin() + long(start), bytes.end());
    }
};

Clip& clip() {
    static Clip c;
    return c;
}

// Our writer fed from the clip file, read in 1 MiB pieces (file in, file out, like ffmpeg).
void BM_OurWriter_FromFile(benchmark::State& state) {
    Clip& c = clip();
    if (!c.ok) return state.SkipWithError("no clip (ffmpeg with libx264 needed)");
    Mp4Write w;
    int64_t slot = w.Instance();
    std::vector<uint8_t> buf(1 << 20);
    for (auto _ : state) {
        w.StartWrit(slot, c.out);
        w.SetVideoFrameRate(slot, 25);
        w.SetVideoSize(slot, 1280, 720);
        int fd = ::open(c.h264.c_str(), O_RDONLY);
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0)
            w.InsertVideoBuffer(slot, buf.data(), n);
        ::close(fd);
        if (w.Stop(slot) != 0) return state.SkipWithError("write failed");
    }
    w.ReleaseInstance(slot);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes.size()));
    state.counters["frames"] = double(c.frames.size());
}
BENCHMARK(BM_OurWriter_FromFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our writer fed frame by frame from memory, as the recorder is.
void BM_OurWriter_Frames(benchmark::State& state) {
    Clip& c = clip();
    if (!c.ok) return state.SkipWithError("no clip (ffmpeg with libx264 needed)");
    Mp4Write w;
    int64_t slot = w.Instance();
    for (auto _ : state) {
        w.StartWrit(slot, c.out);
        w.SetVideoFrameRate(slot, 25);
        w.SetVideoSize(slot, 1280, 720);
        for (const auto& f : c.frames)
            w.InsertVideoBuffer(slot, f.data(), int64_t(f.size()));
        if (w.Stop(slot) != 0) return state.SkipWithError("write failed");
    }
    w.ReleaseInstance(slot);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes.size()));
}
BENCHMARK(BM_OurWriter_Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ffmpeg program remuxing the same clip into MP4.
void BM_FfmpegCopy(benchmark::State& state) {
    Clip& c = clip();
    if (!c.ok) return state.SkipWithError("no clip (ffmpeg with libx264 needed)");
    std::string cmd = "ffmpeg -nostdin -v error -y -f h264 -i '" + c.h264 + "' -c copy '" + c.out + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes.size()));
}
BENCHMARK(BM_FfmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
