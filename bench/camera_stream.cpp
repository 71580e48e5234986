// Standard cameras against GStreamer's RTSP server on loopback (tools/rtspserver, a child process,
// so its encoding does not count here), side by side with FFmpeg's own libraries reading the same
// streams in the same run:
// - BM_FirstPicture: from the login through the facade to the first decoded picture at the
//   listener, against libavformat opening the same stream and libavcodec decoding until its first
//   frame from a key frame on (as ours waits for one), both joining a stream that runs. Counters: both medians and their ratio (goal: no more
//   than 1.1), and ours in its parts: the login, and Play on a logged-in camera (what the live
//   view does once the Home tab's refresh has logged the camera in) with its ratio.
// - BM_SixteenStreams: sixteen cameras playing once each shows pictures: process CPU time per
//   picture delivered (decoded and turned into RGB, the sound decoded), against sixteen threads of
//   libavformat + libavcodec + libswscale doing the same to the same streams, measured the same way
//   over the same number of pictures (six seconds' worth), cold (as soon as every stream shows
//   pictures) and warm (ten seconds later). Counters: both and their ratio, cold and warm (goal:
//   no more than 1.1 either way), the context switches a picture and their ratio (goal: no more
//   than 1.2 times FFmpeg's, whose readers wake for every packet) and the process's threads.
// - BM_SixteenStreamsTogether: the same, both sides playing at once over the same windows (FFmpeg's
//   CPU its readers' threads', ours the rest of the process), so that both meet the same machine.
// - BM_CloseStalledTile: a playing stream falls silent (the server stops sending, the connection
//   stays); the time to stop it, close its link and log out (goal: under 0.5 s).
// bench-links: sdk_device_facade
#include "bench/RtspServerChild.h"
#include "sdk/device/facade/DevManager.h"
#include "tests/support/IgnoredReports.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include <dirent.h>
#include <pthread.h>
#include <time.h>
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

// The RTSP server with the test cameras, in a child process.
struct Server : RtspServerChild {
    Server() : RtspServerChild(std::string(KRY_SOURCE_DIR_BENCH) + "/tools/rtspserver/rtspserver.py") {}
};

// Threads of this process now.
int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Each thread's context switches and CPU ticks so far, by thread id.
std::map<int, std::pair<long, long>> threadSwitches() {
    std::map<int, std::pair<long, long>> out;
    DIR* d = opendir("/proc/self/task");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        long switches = 0, ticks = 0;
        if (FILE* f = std::fopen((dir + "/status").c_str(), "r")) {
            char line[256];
            long v = 0;
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &v) == 1 ||
                    std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &v) == 1)
                    switches += v;
            std::fclose(f);
        }
        if (FILE* f = std::fopen((dir + "/stat").c_str(), "r")) {
            char buf[1024] = {};
            const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            buf[n] = 0;
            // The fields after the command's closing parenthesis: utime and stime are the 12th
            // and 13th of them.
            if (const char* p = std::strrchr(buf, ')')) {
                long u = 0, st = 0;
                if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &u, &st) == 2) ticks = u + st;
            }
        }
        out[std::atoi(e->d_name)] = {switches, ticks};
    }
    closedir(d);
    return out;
}

// With KRY_BENCH_THREADS set, the threads' context switches and CPU ticks over a window a picture
// (thread by thread, most first) go to standard error: where a side's switches come from.
void printThreadSplit(const char* what, const std::map<int, std::pair<long, long>>& before, long pictures) {
    if (!std::getenv("KRY_BENCH_THREADS") || pictures <= 0) return;
    std::vector<std::pair<long, long>> rows;
    for (const auto& [tid, now] : threadSwitches()) {
        const auto it = before.find(tid);
        const auto was = it == before.end() ? std::pair<long, long>{0, 0} : it->second;
        rows.emplace_back(now.first - was.first, now.second - was.second);
    }
    std::sort(rows.rbegin(), rows.rend());
    std::fprintf(stderr, "%s: %zu threads; switches a picture, CPU ticks:", what, rows.size());
    for (const auto& [sw, ticks] : rows) std::fprintf(stderr, " %.2f/%ld", double(sw) / double(pictures), ticks);
    std::fprintf(stderr, "\n");
}

// Context switches of every thread of this process so far, voluntary and forced.
double contextSwitches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_nvcsw + u.ru_nivcsw);
}

// Pictures counted as they come, and a wait for the count to reach a mark that wakes the waiter
// once, when it does (not at every picture: the waiter's own wake-ups would be counted).
struct PictureCount {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<long> n{0};
    std::atomic<long> mark{-1};
    void add() {
        if (++n == mark.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> l(mu);
            cv.notify_all();
        }
    }
    // Waits until `count` pictures have come (at most `limit`); whether they did.
    bool waitFor(long count, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> l(mu);
        mark = count;
        return cv.wait_for(l, limit, [&] { return n >= count; });
    }
};

// The pictures at the listener, counted as FFmpeg's readers count theirs: atomics, with no lock
// shared by every stream's thread at every picture (which would be the harness's cost, charged
// to ours alone). The lock and the condition variable are taken only while someone waits.
struct Pictures : testsupport::IgnoredReports {
    static constexpr int kWatched = 32;
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<long> frames{0};
    std::atomic<int> waiting{0};
    // Devices counted one by one: set up before they play, read only while they do.
    std::map<int, int> slotOf;
    std::array<std::atomic<long>, kWatched> byDevice{};
    PictureCount count;
    void watch(int dev) {
        if (slotOf.size() < size_t(kWatched)) slotOf.emplace(dev, int(slotOf.size()));
    }
    long picturesOf(int dev) const {
        const auto it = slotOf.find(dev);
        return it == slotOf.end() ? 0 : byDevice[size_t(it->second)].load();
    }
    void didReceivedVideoData(DevManager*, int dev, int, const uint8_t*, int, int, int, int, int, uint64_t) override {
        ++frames;
        if (const auto it = slotOf.find(dev); it != slotOf.end()) ++byDevice[size_t(it->second)];
        if (waiting.load() > 0) {
            std::lock_guard<std::mutex> l(mu);
            cv.notify_all();
        }
        count.add();
    }
    bool waitFrames(long n, std::chrono::seconds limit) {
        ++waiting;
        bool got = false;
        {
            std::unique_lock<std::mutex> l(mu);
            got = cv.wait_for(l, limit, [&] { return frames.load() >= n; });
        }
        --waiting;
        return got;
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

// FFmpeg's own reader of one stream: open, then read and decode its video from its first key frame
// on (and, with rgb, convert it to RGB24 as the program's pictures are) and, with sound, decode its
// sound too, until `frames` pictures or `stop`. Each picture is counted in `count` (and `total`) as
// it comes; the pictures decoded.
long ffmpegRead(const std::string& url, long frames, bool rgb, const std::atomic<bool>* stop = nullptr,
                std::atomic<long>* count = nullptr, bool sound = false, PictureCount* total = nullptr) {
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
        bool keySeen = false;
        while (got < frames && !(stop && *stop) && av_read_frame(ctx, pkt) >= 0) {
            // Pictures from the first random-access picture on, as the program shows them: one that
            // joins a running stream and decodes whatever comes first gets a broken picture that
            // refers to pictures it never had (H.265: "Could not find ref with POC").
            if (pkt->stream_index == vi && !keySeen && !(pkt->flags & AV_PKT_FLAG_KEY)) {
                av_packet_unref(pkt);
                continue;
            }
            if (pkt->stream_index == vi) keySeen = true;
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
                    if (total) total->add();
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
        pictures.frames = 0;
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

// CPU, context switches and pictures over one window.
struct Window {
    double cpu = 0, switches = 0, wall = 0;
    long pictures = 0;
    int threads = 0;
    double usPerPicture() const { return pictures > 0 ? cpu * 1e6 / double(pictures) : 0; }
    double switchesPerPicture() const { return pictures > 0 ? switches / double(pictures) : 0; }
};

// Each side's CPU a picture, cold and warm, and ours over FFmpeg's.
void reportRatios(benchmark::State& state, const Window& oursCold, const Window& theirsCold, const Window& oursWarm,
                  const Window& theirsWarm) {
    state.counters["ours_us_per_frame"] = oursCold.usPerPicture();
    state.counters["ffmpeg_us_per_frame"] = theirsCold.usPerPicture();
    state.counters["ratio"] = oursCold.usPerPicture() / std::max(theirsCold.usPerPicture(), 1e-12);
    state.counters["ours_warm_us_per_frame"] = oursWarm.usPerPicture();
    state.counters["ffmpeg_warm_us_per_frame"] = theirsWarm.usPerPicture();
    state.counters["ratio_warm"] = oursWarm.usPerPicture() / std::max(theirsWarm.usPerPicture(), 1e-12);
}

// The same number of pictures on both sides, once every stream shows pictures (cold) and again
// after they have played on for a while (warm).
constexpr long kWindowPictures = 16 * 25 * 6; // six seconds of sixteen streams
constexpr auto kWarmUp = std::chrono::seconds(10);

// Measures the next kWindowPictures pictures of `count`.
bool measureWindow(PictureCount& count, Window& w, const char* what) {
    const auto split = threadSwitches();
    const long from = count.n;
    const double c0 = cpuSeconds(), s0 = contextSwitches();
    const auto t0 = clock_type::now();
    if (!count.waitFor(from + kWindowPictures, std::chrono::seconds(60))) return false;
    w.cpu = cpuSeconds() - c0;
    w.wall = std::chrono::duration<double>(clock_type::now() - t0).count();
    w.switches = contextSwitches() - s0;
    w.pictures = count.n - from;
    w.threads = threadCount();
    printThreadSplit(what, split, w.pictures);
    return true;
}

// Sixteen streams, as both sides play them.
constexpr int kStreams = 16;
constexpr auto kStartLimit = std::chrono::seconds(30);

// Sixteen FFmpeg readers of one path, each decoding and converting to RGB (and decoding the sound,
// as the program does), counted together in `count` and one by one; stopped and joined when this
// goes.
struct FFmpegReaders {
    std::atomic<bool> stop{false};
    std::vector<std::atomic<long>> each;
    std::vector<std::thread> threads;
    FFmpegReaders(const Server& server, const std::string& path, PictureCount& count) : each(kStreams) {
        const std::string url = server.url(path, true);
        for (int i = 0; i < kStreams; ++i)
            threads.emplace_back([this, url, i, &count] {
                ffmpegRead(url, 1L << 40, true, &stop, &each[size_t(i)], true, &count);
            });
    }
    ~FFmpegReaders() {
        stop = true;
        for (auto& t : threads) t.join();
    }
    bool allPlaying() const {
        return std::all_of(each.begin(), each.end(), [](const std::atomic<long>& n) { return n > 0; });
    }
};

// Sixteen cameras of one path made in the registry and played at once, each watched by `pictures`.
std::vector<int> playCameras(DevManager& mgr, Pictures& pictures, const Server& server, const std::string& path) {
    std::vector<int> devs;
    for (int i = 0; i < kStreams; ++i) {
        auto rec = cameraRecord(server, path);
        rec.setDevname("bench " + std::to_string(i));
        devs.push_back(mgr.devmanager_createDevice_deviceInfo(rec));
        pictures.watch(devs.back());
    }
    std::vector<std::thread> starts;
    for (int dev : devs) starts.emplace_back([&mgr, dev] { play(mgr, dev); });
    for (auto& t : starts) t.join();
    return devs;
}

bool allShowing(const Pictures& pictures, const std::vector<int>& devs) {
    return std::all_of(devs.begin(), devs.end(), [&](int d) { return pictures.picturesOf(d) > 0; });
}

// Waits until `playing` holds, for at most kStartLimit; whether it holds.
template <class F> bool waitUntilPlaying(F playing) {
    const auto limit = clock_type::now() + kStartLimit;
    while (!playing() && clock_type::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return playing();
}

// Sixteen streams once all of them show pictures: CPU time of this process per picture (the
// start-up - connecting, the first key frames - is left out of both), its context switches per
// picture and its threads, over the same number of pictures on both sides, cold and warm.
// FFmpeg's readers decode the sound too, as the program does.
void BM_SixteenStreams(benchmark::State& state) {
    Server server;
    if (!server.ok()) return state.SkipWithError("the RTSP server did not start");
    avformat_network_init();
    const std::string path = state.range(0) ? "/hevc" : "/main";
    Window oursCold, oursWarm, theirsCold, theirsWarm;
    for (auto _ : state) {
        // FFmpeg: sixteen readers.
        {
            PictureCount count;
            FFmpegReaders readers(server, path, count);
            const bool ok = waitUntilPlaying([&] { return readers.allPlaying(); }) &&
                            measureWindow(count, theirsCold, "ffmpeg cold");
            if (ok) std::this_thread::sleep_for(kWarmUp);
            const bool warm = ok && measureWindow(count, theirsWarm, "ffmpeg warm");
            if (!warm) return state.SkipWithError("not every FFmpeg reader got its pictures");
        }
        // Ours: sixteen cameras through the registry.
        {
            Pictures pictures;
            DevManager mgr(&pictures, DeviceSettings{});
            const std::vector<int> devs = playCameras(mgr, pictures, server, path);
            const bool ok = waitUntilPlaying([&] { return allShowing(pictures, devs); }) &&
                            measureWindow(pictures.count, oursCold, "ours cold");
            if (ok) std::this_thread::sleep_for(kWarmUp);
            const bool warm = ok && measureWindow(pictures.count, oursWarm, "ours warm");
            for (int dev : devs) closeAll(mgr, dev);
            if (!warm) return state.SkipWithError("not every camera showed its pictures");
        }
    }
    reportRatios(state, oursCold, theirsCold, oursWarm, theirsWarm);
    state.counters["ours_switches_per_frame"] = oursCold.switchesPerPicture();
    state.counters["ffmpeg_switches_per_frame"] = theirsCold.switchesPerPicture();
    state.counters["ours_warm_switches_per_frame"] = oursWarm.switchesPerPicture();
    state.counters["ffmpeg_warm_switches_per_frame"] = theirsWarm.switchesPerPicture();
    state.counters["switch_ratio"] = oursCold.switchesPerPicture() / std::max(theirsCold.switchesPerPicture(), 1e-12);
    state.counters["switch_ratio_warm"] = oursWarm.switchesPerPicture() / std::max(theirsWarm.switchesPerPicture(), 1e-12);
    state.counters["ours_pictures_per_s"] = double(oursCold.pictures) / std::max(oursCold.wall, 1e-9);
    state.counters["ffmpeg_pictures_per_s"] = double(theirsCold.pictures) / std::max(theirsCold.wall, 1e-9);
    state.counters["ours_threads"] = oursWarm.threads;
    state.counters["ffmpeg_threads"] = theirsWarm.threads;
}
BENCHMARK(BM_SixteenStreams)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU seconds of these threads so far (false when one of them has gone).
bool threadsCpu(std::vector<std::thread>& threads, double& seconds) {
    seconds = 0;
    for (auto& t : threads) {
        clockid_t id{};
        timespec ts{};
        if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return false;
        seconds += double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }
    return true;
}

// The same sixteen streams both ways at once: FFmpeg's sixteen readers and our sixteen cameras
// play side by side over the same windows (six seconds once every stream of both shows pictures,
// and again ten seconds later), so that both sides meet the same machine. The windows of
// BM_SixteenStreams come some 25 s apart, and on a shared machine the same code's CPU a picture
// differed by up to two fifths between two windows of one run. FFmpeg's CPU is its reader
// threads' own; ours is the rest of the process (the bench's own threads sleep meanwhile).
// Counters as BM_SixteenStreams's, each side's CPU over its own pictures of the window.
void BM_SixteenStreamsTogether(benchmark::State& state) {
    Server server;
    if (!server.ok()) return state.SkipWithError("the RTSP server did not start");
    avformat_network_init();
    const std::string path = state.range(0) ? "/hevc" : "/main";
    constexpr auto kWindow = std::chrono::seconds(6);
    Window oursCold, oursWarm, theirsCold, theirsWarm; // CPU and pictures of each side
    for (auto _ : state) {
        PictureCount theirCount;
        FFmpegReaders readers(server, path, theirCount);
        Pictures pictures;
        DevManager mgr(&pictures, DeviceSettings{});
        const std::vector<int> devs = playCameras(mgr, pictures, server, path);
        auto window = [&](Window& ours, Window& theirs) {
            double f0 = 0, f1 = 0;
            const double p0 = cpuSeconds();
            const long o0 = pictures.count.n, t0 = theirCount.n;
            if (!threadsCpu(readers.threads, f0)) return false;
            std::this_thread::sleep_for(kWindow);
            if (!threadsCpu(readers.threads, f1)) return false;
            const double p1 = cpuSeconds();
            theirs = Window{.cpu = f1 - f0, .pictures = theirCount.n - t0};
            ours = Window{.cpu = (p1 - p0) - (f1 - f0), .pictures = pictures.count.n - o0};
            return ours.pictures > 0 && theirs.pictures > 0;
        };
        const bool ok =
            waitUntilPlaying([&] { return readers.allPlaying() && allShowing(pictures, devs); }) &&
            window(oursCold, theirsCold);
        if (ok) std::this_thread::sleep_for(kWarmUp);
        const bool warm = ok && window(oursWarm, theirsWarm);
        for (int dev : devs) closeAll(mgr, dev);
        if (!warm) return state.SkipWithError("not every stream showed its pictures on both sides");
    }
    reportRatios(state, oursCold, theirsCold, oursWarm, theirsWarm);
    state.counters["ours_pictures"] = double(oursCold.pictures);
    state.counters["ffmpeg_pictures"] = double(theirsCold.pictures);
}
BENCHMARK(BM_SixteenStreamsTogether)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CloseStalledTile(benchmark::State& state) {
    Server server;
    if (!server.ok()) return state.SkipWithError("the RTSP server did not start");
    Pictures pictures;
    DevManager mgr(&pictures, DeviceSettings{});
    std::vector<double> took;
    for (auto _ : state) {
        pictures.frames = 0;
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
