// Standard cameras against GStreamer's RTSP server on loopback (tools/rtspserver, a child process,
// so its encoding does not count here), side by side with FFmpeg's own libraries reading the same
// streams in the same run:
// - BM_FirstPicture: from the login through the facade to the first decoded picture at the
//   listener, against libavformat opening the same stream and libavcodec decoding until its first
//   frame, both joining a stream that runs. Counters: both medians and their ratio (goal: no more
//   than 1.1), and ours in its parts: the login, and Play on a logged-in camera (what the live
//   view does once the Home tab's refresh has logged the camera in) with its ratio.
// - BM_SixteenStreams: sixteen cameras playing for a few seconds once each shows pictures: process
//   CPU time per picture delivered (decoded and turned into RGB, the sound decoded), against
//   sixteen threads of libavformat + libavcodec + libswscale doing the same to the same streams,
//   measured the same way. Counters: both, the pictures counted and their ratio (goal: no more
//   than 1.1).
// - BM_CloseStalledTile: a playing stream falls silent (the server stops sending, the connection
//   stays); the time to stop it, close its link and log out (goal: under 0.5 s).
// bench-links: sdk_device_facade
#include "sdk/device/facade/DevManager.h"
#include "tests/support/IgnoredReports.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#ifndef KRY_SOURCE_DIR_BENCH
#define KRY_SOURCE_DIR_BENCH "."
#endif

namespace {

using clock_type = std::chrono::steady_clock;
constexpr const char* kUser = "viewer";
constexpr const char* kPassword = "secret";

// The RTSP server in a child process: its port and control port from its first lines.
struct Server {
    pid_t pid = -1;
    int port = 0, control = 0;
    FILE* out = nullptr;

    Server() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            const std::string script = std::string(KRY_SOURCE_DIR_BENCH) + "/tools/rtspserver/rtspserver.py";
            execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out = fdopen(fds[0], "r");
        char line[256];
        while (out && fgets(line, sizeof line, out)) {
            std::sscanf(line, "port %d", &port);
            std::sscanf(line, "control %d", &control);
            if (std::string(line) == "ready\n") break;
        }
    }
    ~Server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out) fclose(out);
    }
    bool ok() const { return port > 0 && control > 0; }
    std::string url(const std::string& path, bool credentials) const {
        return std::string("rtsp://") + (credentials ? std::string(kUser) + ":" + kPassword + "@" : "") +
               "127.0.0.1:" + std::to_string(port) + path;
    }
    bool command(const std::string& line) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(control));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        const std::string l = line + "\n";
        ok = ok && ::send(fd, l.data(), l.size(), MSG_NOSIGNAL) == ssize_t(l.size());
        char buf[256] = {};
        ok = ok && ::recv(fd, buf, sizeof buf - 1, 0) > 0 && std::string(buf).rfind("ok", 0) == 0;
        ::close(fd);
        return ok;
    }
};

struct Pictures : testsupport::IgnoredReports {
    std::mutex mu;
    std::condition_variable cv;
    long frames = 0;
    std::map<int, long> byDevice;
    void didReceivedVideoData(DevManager*, int dev, int, const uint8_t*, int, int, int, int, int, uint64_t) override {
        std::lock_guard<std::mutex> l(mu);
        ++frames;
        ++byDevice[dev];
        cv.notify_all();
    }
    bool waitFrames(long n, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, limit, [&] { return frames >= n; });
    }
};

DeviceInfo cameraRecord(const Server& s, const std::string& path) {
    DeviceInfo d;
    d.setKind("1");
    d.setDevname("bench " + path);
    d.setMainAddress(s.url(path, false));
    d.setUserName(kUser);
    d.setPasswd(kPassword);
    return d;
}

// Login, channel link, the stream: true when all went well.
bool play(DevManager& m, int dev) {
    return m.devmanager_loginToDevice_devID(dev) > 0 && m.devmanager_connectVideoToDevice_devID(dev, 1) > 0 &&
           m.devmanager_requestVideoFromDevice_devID(dev, 1, 0) == 1;
}

void closeAll(DevManager& m, int dev) {
    m.devmanager_stopVideoFromDevice_devID(dev, 1, 0);
    m.devmanager_disconnectVideoFromDevice_devID(dev, 1);
    m.devmanager_logoutFromDevice_devID(dev);
    m.devmanager_deleteDevice_devID(dev);
}

// FFmpeg's own reader of one stream: open, then read and decode its video (and, with rgb,
// convert it to RGB24 as the program's pictures are) and, with sound, decode its sound too, until
// `frames` pictures or `stop`. Each picture is counted in `count` as it comes; the pictures decoded.
long ffmpegRead(const std::string& url, long frames, bool rgb, const std::atomic<bool>* stop = nullptr,
                std::atomic<long>* count = nullptr, bool sound = false) {
    // A reader blocked on a server that stopped answering gives up on `stop` or after 10 s.
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return 0;
    if (stop) {
        ctx->interrupt_callback.callback = [](void* s) { return static_cast<const std::atomic<bool>*>(s)->load() ? 1 : 0; };
        ctx->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(stop);
    }
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "rtsp_transport", "tcp", 0);
    av_dict_set(&opts, "timeout", "10000000", 0);
    const int r = avformat_open_input(&ctx, url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) return 0;
    auto openDecoder = [&](int index) -> AVCodecContext* {
        if (index < 0) return nullptr;
        const AVCodec* codec = avcodec_find_decoder(ctx->streams[index]->codecpar->codec_id);
        if (!codec) return nullptr;
        AVCodecContext* dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, ctx->streams[index]->codecpar);
        dec->thread_count = 1;
        if (avcodec_open2(dec, codec, nullptr) < 0) avcodec_free_context(&dec);
        return dec;
    };
    int vi = -1, ai = -1;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) vi = int(i);
        if (sound && ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ai = int(i);
    }
    long got = 0;
    AVCodecContext* dec = openDecoder(vi);
    AVCodecContext* adec = openDecoder(ai);
    if (dec) {
        AVPacket* pkt = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        SwsContext* sws = nullptr;
        std::vector<uint8_t> out;
        while (got < frames && !(stop && *stop) && av_read_frame(ctx, pkt) >= 0) {
            if (pkt->stream_index == vi && avcodec_send_packet(dec, pkt) >= 0) {
                while (avcodec_receive_frame(dec, f) >= 0) {
                    if (rgb) {
                        sws = sws_getCachedContext(sws, f->width, f->height, AVPixelFormat(f->format), f->width,
                                                   f->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
                        out.resize(size_t(f->width) * size_t(f->height) * 3);
                        uint8_t* dst[1] = {out.data()};
                        int stride[1] = {f->width * 3};
                        sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
                    }
                    ++got;
                    if (count) ++*count;
                }
            } else if (adec && pkt->stream_index == ai && avcodec_send_packet(adec, pkt) >= 0) {
                while (avcodec_receive_frame(adec, f) >= 0) av_frame_unref(f);
            }
            av_packet_unref(pkt);
        }
        sws_freeContext(sws);
        av_frame_free(&f);
        av_packet_free(&pkt);
    }
    avcodec_free_context(&dec);
    avcodec_free_context(&adec);
    avformat_close_input(&ctx);
    return got;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// range(0): 0 the H.264 stream, 1 the H.265 one.
void BM_FirstPicture(benchmark::State& state) {
    Server server;
    if (!server.ok()) return state.SkipWithError("the RTSP server did not start");
    avformat_network_init();
    const std::string path = state.range(0) ? "/hevc" : "/main";
    // One untimed viewer keeps the stream running, as a camera's encoder runs whoever watches:
    // every timed client joins a running stream and waits for its next key frame. (Without it the
    // server starts an encoder for a client that finds none running, whose first picture is a key
    // frame at once, and keeps the one a login's DESCRIBE started running for a while: whoever
    // came after a login waited for a key frame and whoever came after a close did not, which
    // timed the server's state rather than the clients.)
    std::atomic<bool> stopViewer{false};
    std::atomic<long> viewerPictures{0};
    std::thread viewer([&] { ffmpegRead(server.url(path, true), 1L << 40, false, &stopViewer, &viewerPictures); });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join() {
            stop = true;
            t.join();
        }
    } join{stopViewer, viewer};
    const auto limit = clock_type::now() + std::chrono::seconds(10);
    while (viewerPictures == 0 && clock_type::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (viewerPictures == 0) return state.SkipWithError("the stream did not start");
    Pictures pictures;
    DevManager mgr(&pictures, DeviceSettings{});
    std::vector<double> ours, theirs, oursLogin, oursPlay;
    for (auto _ : state) {
        // Side by side: both start at once, join the same running stream and wait for the same
        // key frame, so that each time is the client's own work on top of the same wait.
        {
            std::lock_guard<std::mutex> l(pictures.mu);
            pictures.frames = 0;
        }
        const int dev = mgr.devmanager_createDevice_deviceInfo(cameraRecord(server, path));
        const auto t0 = clock_type::now();
        clock_type::time_point t1;
        bool theirsOk = false;
        std::thread ffmpeg([&] {
            theirsOk = ffmpegRead(server.url(path, true), 1, false) == 1;
            t1 = clock_type::now();
        });
        const bool in = mgr.devmanager_loginToDevice_devID(dev) > 0;
        const auto loggedIn = clock_type::now();
        const bool ok = in && mgr.devmanager_connectVideoToDevice_devID(dev, 1) > 0 &&
                        mgr.devmanager_requestVideoFromDevice_devID(dev, 1, 0) == 1 &&
                        pictures.waitFrames(1, std::chrono::seconds(10));
        const auto t3 = clock_type::now();
        ffmpeg.join();
        closeAll(mgr, dev);
        if (!theirsOk) return state.SkipWithError("FFmpeg read no picture");
        if (!ok) return state.SkipWithError("no first picture");
        theirs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        ours.push_back(std::chrono::duration<double, std::milli>(t3 - t0).count());
        oursLogin.push_back(std::chrono::duration<double, std::milli>(loggedIn - t0).count());
        oursPlay.push_back(std::chrono::duration<double, std::milli>(t3 - loggedIn).count());
    }
    state.counters["ours_ms"] = median(ours);
    state.counters["ffmpeg_ms"] = median(theirs);
    state.counters["ratio"] = median(ours) / std::max(median(theirs), 1e-9);
    // The parts: the login (the camera answered), then Play on a logged-in camera (as the live
    // view plays a camera the Home tab's refresh has logged in) to the first picture.
    state.counters["ours_login_ms"] = median(oursLogin);
    state.counters["ours_play_ms"] = median(oursPlay);
    state.counters["play_ratio"] = median(oursPlay) / std::max(median(theirs), 1e-9);
}
BENCHMARK(BM_FirstPicture)->Arg(0)->Arg(1)->Iterations(25)->Unit(benchmark::kMillisecond)->UseRealTime();

// Process CPU seconds and pictures so far, taken together.
struct Mark {
    double cpu = 0;
    long frames = 0;
};

// Sixteen streams, once all of them show pictures, for `seconds`: CPU time of this process per
// picture (the start-up - connecting, the first key frames - is left out of both). FFmpeg's
// readers decode the sound too, as the program does.
void BM_SixteenStreams(benchmark::State& state) {
    Server server;
    if (!server.ok()) return state.SkipWithError("the RTSP server did not start");
    avformat_network_init();
    const std::string path = state.range(0) ? "/hevc" : "/main";
    constexpr int kStreams = 16;
    const auto seconds = std::chrono::seconds(6);
    constexpr auto kStartLimit = std::chrono::seconds(30);
    double oursPerFrame = 0, theirsPerFrame = 0;
    long oursFrames = 0, theirsFrames = 0;
    for (auto _ : state) {
        // FFmpeg: sixteen readers, each decoding and converting to RGB.
        {
            std::atomic<bool> stop{false};
            std::vector<std::atomic<long>> each(kStreams);
            std::vector<std::thread> readers;
            for (int i = 0; i < kStreams; ++i)
                readers.emplace_back(
                    [&, i] { ffmpegRead(server.url(path, true), 1L << 40, true, &stop, &each[size_t(i)], true); });
            auto allPlaying = [&] {
                return std::all_of(each.begin(), each.end(), [](const std::atomic<long>& n) { return n > 0; });
            };
            const auto limit = clock_type::now() + kStartLimit;
            while (!allPlaying() && clock_type::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto mark = [&] {
                long n = 0;
                for (auto& e : each) n += e;
                return Mark{cpuSeconds(), n};
            };
            const Mark a = mark();
            std::this_thread::sleep_for(seconds);
            const Mark b = mark();
            stop = true;
            for (auto& t : readers) t.join();
            if (!allPlaying()) return state.SkipWithError("not every FFmpeg reader got a picture");
            theirsFrames = b.frames - a.frames;
            theirsPerFrame = (b.cpu - a.cpu) / double(std::max(theirsFrames, 1L));
        }
        // Ours: sixteen cameras through the registry.
        {
            Pictures pictures;
            DevManager mgr(&pictures, DeviceSettings{});
            std::vector<int> devs;
            for (int i = 0; i < kStreams; ++i) {
                auto rec = cameraRecord(server, path);
                rec.setDevname("bench " + std::to_string(i));
                devs.push_back(mgr.devmanager_createDevice_deviceInfo(rec));
            }
            std::vector<std::thread> starts;
            for (int dev : devs) starts.emplace_back([&mgr, dev] { play(mgr, dev); });
            for (auto& t : starts) t.join();
            auto allPlaying = [&] {
                std::lock_guard<std::mutex> l(pictures.mu);
                return std::all_of(devs.begin(), devs.end(), [&](int d) { return pictures.byDevice[d] > 0; });
            };
            const auto limit = clock_type::now() + kStartLimit;
            while (!allPlaying() && clock_type::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto mark = [&] {
                std::lock_guard<std::mutex> l(pictures.mu);
                return Mark{cpuSeconds(), pictures.frames};
            };
            const Mark a = mark();
            std::this_thread::sleep_for(seconds);
            const Mark b = mark();
            const bool playing = allPlaying();
            for (int dev : devs) closeAll(mgr, dev);
            if (!playing) return state.SkipWithError("not every camera showed a picture");
            oursFrames = b.frames - a.frames;
            oursPerFrame = (b.cpu - a.cpu) / double(std::max(oursFrames, 1L));
        }
    }
    state.counters["ours_us_per_frame"] = oursPerFrame * 1e6;
    state.counters["ffmpeg_us_per_frame"] = theirsPerFrame * 1e6;
    state.counters["ours_frames"] = double(oursFrames);
    state.counters["ffmpeg_frames"] = double(theirsFrames);
    state.counters["ratio"] = oursPerFrame / std::max(theirsPerFrame, 1e-12);
}
BENCHMARK(BM_SixteenStreams)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CloseStalledTile(benchmark::State& state) {
    Server server;
    if (!server.ok()) return state.SkipWithError("the RTSP server did not start");
    Pictures pictures;
    DevManager mgr(&pictures, DeviceSettings{});
    std::vector<double> took;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> l(pictures.mu);
            pictures.frames = 0;
        }
        const int dev = mgr.devmanager_createDevice_deviceInfo(cameraRecord(server, "/aac"));
        if (!play(mgr, dev) || !pictures.waitFrames(3, std::chrono::seconds(10)))
            return state.SkipWithError("no picture");
        server.command("stall /aac");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto t0 = clock_type::now();
        closeAll(mgr, dev);
        took.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
        server.command("resume /aac");
    }
    state.counters["close_ms_median"] = median(took);
    state.counters["close_ms_max"] = took.empty() ? 0 : *std::max_element(took.begin(), took.end());
}
BENCHMARK(BM_CloseStalledTile)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
