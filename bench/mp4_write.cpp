// Write throughput of our MP4 writer against the ffmpeg program remuxing the same H.264 clip
// (`ffmpeg -f h264 -i clip.h264 -c copy out.mp4`). The clip is made once per run by the ffmpeg
// program with libx264 (720p, 25 fps, 20 s at about 8 Mbit/s). Real time is measured for all,
// since ffmpeg's work happens in a child process.
//
// A camera's recording with sound: the same pictures with their times and 20 s of AAC beside them
// (G.711 at 8 kHz encoded as the cameras' recordings do), and the cost of that encoding alone.
#include "sdk/camera/CameraSound.h"
#include "sdk/media/mp4/Mp4Write.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <cmath>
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

// 20 s of a camera's G.711 mu-law sound at 8 kHz (a tone with some noise), in packets of 20 ms.
std::vector<std::vector<uint8_t>> g711Packets() {
    auto mulaw = [](int sample) {
        const int sign = sample < 0 ? 0x80 : 0;
        int magnitude = std::min(std::abs(sample), 32635) + 0x84;
        int exponent = 7;
        for (int mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
        const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
        return uint8_t(~(sign | exponent << 4 | mantissa));
    };
    std::vector<std::vector<uint8_t>> packets;
    uint32_t noise = 1;
    for (int p = 0; p < 20 * 50; ++p) {
        std::vector<uint8_t> packet(160);
        for (int i = 0; i < 160; ++i) {
            const int n = p * 160 + i;
            noise = noise * 1664525u + 1013904223u;
            packet[size_t(i)] = mulaw(int(8000 * std::sin(2 * M_PI * 440 * n / 8000.0)) + int(noise >> 20) - 2048);
        }
        packets.push_back(std::move(packet));
    }
    return packets;
}

struct SoundClip {
    std::vector<std::vector<uint8_t>> g711 = g711Packets();
    std::vector<uint8_t> config;
    std::vector<std::pair<std::vector<uint8_t>, int64_t>> aac; // frames and their times
    SoundClip() {
        auto s = camera::RecordSound::make(camera::SoundSource{AV_CODEC_ID_PCM_MULAW, 8000, 1, {}});
        if (!s) return;
        config = s->config();
        auto out = [this](const uint8_t* d, int n, int64_t t) { aac.emplace_back(std::vector<uint8_t>(d, d + n), t); };
        for (size_t i = 0; i < g711.size(); ++i) s->add(g711[i].data(), 160, int64_t(i) * 20000, out);
        s->finish(out);
    }
};

SoundClip& soundClip() {
    static SoundClip s;
    return s;
}

// The clip's pictures with their times (40 ms apart), without and with the sound beside them.
void writeTimed(benchmark::State& state, bool withSound) {
    Clip& c = clip();
    SoundClip& sound = soundClip();
    if (!c.ok) return state.SkipWithError("no clip (ffmpeg with libx264 needed)");
    if (withSound && sound.aac.empty()) return state.SkipWithError("no AAC encoder");
    Mp4Write w;
    int64_t slot = w.Instance();
    int64_t soundBytes = 0;
    for (auto _ : state) {
        w.StartWrit(slot, c.out);
        w.SetVideoFrameRate(slot, 25);
        w.SetVideoSize(slot, 1280, 720);
        if (withSound) w.SetAudioFormat(slot, sound.config, 1);
        size_t a = 0;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const int64_t t = int64_t(i) * 40000;
            for (; withSound && a < sound.aac.size() && sound.aac[a].second <= t; ++a) {
                w.InsertAudioBuffer(slot, sound.aac[a].first.data(), int64_t(sound.aac[a].first.size()), sound.aac[a].second);
                soundBytes += int64_t(sound.aac[a].first.size());
            }
            w.InsertVideoFrame(slot, c.frames[i].data(), int64_t(c.frames[i].size()), t);
        }
        if (w.Stop(slot) != 0) return state.SkipWithError("write failed");
    }
    w.ReleaseInstance(slot);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes.size()) + soundBytes);
    if (withSound) state.counters["sound_frames"] = double(sound.aac.size());
}

void BM_OurWriter_TimedFrames(benchmark::State& state) { writeTimed(state, false); }
BENCHMARK(BM_OurWriter_TimedFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OurWriter_TimedFramesWithSound(benchmark::State& state) { writeTimed(state, true); }
BENCHMARK(BM_OurWriter_TimedFramesWithSound)->Unit(benchmark::kMillisecond)->UseRealTime();

// Encoding 20 s of G.711 (8 kHz mono) to AAC as a camera's recording does: CPU time for the
// whole, and seconds of sound encoded per second of CPU.
void BM_CameraSoundToAac(benchmark::State& state) {
    SoundClip& sound = soundClip();
    if (sound.aac.empty()) return state.SkipWithError("no AAC encoder");
    int64_t frames = 0;
    for (auto _ : state) {
        auto s = camera::RecordSound::make(camera::SoundSource{AV_CODEC_ID_PCM_MULAW, 8000, 1, {}});
        auto out = [&frames](const uint8_t*, int, int64_t) { ++frames; };
        for (size_t i = 0; i < sound.g711.size(); ++i) s->add(sound.g711[i].data(), 160, int64_t(i) * 20000, out);
        s->finish(out);
    }
    state.counters["sound_s_per_cpu_s"] =
        benchmark::Counter(20.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames"] = double(frames) / double(state.iterations());
}
BENCHMARK(BM_CameraSoundToAac)->Unit(benchmark::kMillisecond);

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
