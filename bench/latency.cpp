// How late live pictures are shown: from a picture's making, whose moment the sender draws into it
// (tools/devsim/Stamp.h: devsim with stamp_pictures, tools/rtspserver's /stamp), to the program
// showing it, for a recorder channel (devsim in a child process) and an RTSP camera (GStreamer's
// RTSP server in a child process), on one tile and on sixteen. The program is the live player
// (GridView) in a window drawn off screen, as the program's window draws it, the stamp read from
// each picture a tile shows:
//   - ours: when the tile takes the picture over (handed to its view on the main thread);
//   - ours_drawn: when the frame that shows it has been drawn.
// Beside it, in the same run, FFmpeg's low-delay reading of the same stream (libavformat and
// libavcodec as `-fflags nobuffer -flags low_delay` sets them), the stamp read from each decoded
// frame: for the recorder, devsim's raw stream of the same pictures at the same ticks (raw_stream,
// read as `tcp://` with the h264 format); for the camera, the same RTSP stream. And FFmpeg reading
// the same way with `-re` (no packet before its time), the reference for smoothness.
//
// Counters, in milliseconds unless said: ours, ours_drawn, ffmpeg, ffmpeg_re: the median latency
// over five seconds of steady play (and ours_p95); over_ffmpeg_frames: (ours - ffmpeg) in frame
// intervals (goal: at most 1); first_second: the pictures a tile shows in the first second from
// its first one (goal: 25 of 25 a second), ffmpeg_first_second the same for FFmpeg; spread,
// ffmpeg_spread, ffmpeg_re_spread: the standard deviation of the intervals between the pictures a
// stream shows (goal: ours at most FFmpeg -re's on a clean link). BM_BunchedLink is the recorder's
// link sending frames four at a time: smooth is a spread far below the bunches' 160 ms.
// bench-links: liveview tools_devsim
#include "bench/LiveViewRig.h"
#include "bench/RtspServerChild.h"
#include "kry/BuildPaths.h"
#include "tools/devsim/Device.h"
#include "tools/devsim/Stamp.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr int kFps = 25;
constexpr double kInterval = 1000.0 / kFps;
constexpr auto kSettle = 1s;     // after every stream shows its first picture
constexpr auto kWindow = 5s;     // the steady play measured

double msSince(steady::time_point t) { return std::chrono::duration<double, std::milli>(steady::now() - t).count(); }

// What the pictures of a few streams showed: when each went, and how late it was.
struct Shown {
    struct Picture {
        steady::time_point at;
        double latency; // ms
    };
    std::mutex m;
    std::map<int, std::vector<Picture>> streams;
    void add(int stream, double latency) {
        std::lock_guard<std::mutex> l(m);
        streams[stream].push_back({steady::now(), latency});
    }
};

struct Figures {
    double median = 0, p95 = 0, spread = 0, firstSecond = 0;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The figures of what was shown: the first second from each stream's first picture; latency and
// spread over the pictures from `from` on.
Figures figures(Shown& s, steady::time_point from) {
    std::lock_guard<std::mutex> l(s.m);
    Figures f;
    std::vector<double> latency, intervals;
    double first = 0;
    for (auto& [id, pictures] : s.streams) {
        if (pictures.empty()) continue;
        const auto t1 = pictures.front().at;
        first += double(std::count_if(pictures.begin(), pictures.end(), [&](const Shown::Picture& p) { return p.at < t1 + 1s; }));
        for (size_t i = 0; i < pictures.size(); ++i) {
            if (pictures[i].at < from) continue;
            latency.push_back(pictures[i].latency);
            if (i > 0 && pictures[i - 1].at >= from)
                intervals.push_back(std::chrono::duration<double, std::milli>(pictures[i].at - pictures[i - 1].at).count());
        }
    }
    f.median = percentile(latency, 0.5);
    f.p95 = percentile(latency, 0.95);
    f.firstSecond = s.streams.empty() ? 0 : first / double(s.streams.size());
    if (intervals.size() > 1) {
        double mean = 0, var = 0;
        for (double d : intervals) mean += d;
        mean /= double(intervals.size());
        for (double d : intervals) var += (d - mean) * (d - mean);
        f.spread = std::sqrt(var / double(intervals.size()));
    }
    return f;
}

// A stamp read from a decoded picture's luma, as the time since it was made (ms).
std::optional<double> ageOf(const uint8_t* luma, int width, int height, int stride) {
    const auto stamp = devsim::read_stamp(luma, width, height, stride);
    if (!stamp) return std::nullopt;
    return double(devsim::stamp_elapsed(*stamp, devsim::stamp_now()));
}

// FFmpeg reading one stream with low delay (AVFMT_FLAG_NOBUFFER, AV_CODEC_FLAG_LOW_DELAY; the
// stream's analysis first, as the ffmpeg program does), and with `re` no packet before its time,
// until `stop`; each picture's latency goes to `shown` as stream `id`.
void ffmpegReader(const std::string& url, bool raw, bool re, const std::atomic<bool>& stop, Shown& shown, int id) {
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return;
    ctx->flags |= AVFMT_FLAG_NOBUFFER;
    ctx->interrupt_callback.callback = [](void* s) { return static_cast<const std::atomic<bool>*>(s)->load() ? 1 : 0; };
    ctx->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(&stop);
    AVDictionary* opts = nullptr;
    if (raw) av_dict_set(&opts, "framerate", std::to_string(kFps).c_str(), 0);
    else av_dict_set(&opts, "rtsp_transport", "tcp", 0);
    av_dict_set(&opts, "timeout", "10000000", 0);
    const int opened = avformat_open_input(&ctx, url.c_str(), av_find_input_format(raw ? "h264" : "rtsp"), &opts);
    av_dict_free(&opts);
    if (opened < 0) return;
    int vi = -1;
    if (avformat_find_stream_info(ctx, nullptr) >= 0)
        for (unsigned i = 0; i < ctx->nb_streams; ++i)
            if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) vi = int(i);
    const AVCodec* codec = vi >= 0 ? avcodec_find_decoder(ctx->streams[vi]->codecpar->codec_id) : nullptr;
    AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (dec) {
        avcodec_parameters_to_context(dec, ctx->streams[vi]->codecpar);
        dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
        dec->thread_count = 1;
        if (avcodec_open2(dec, codec, nullptr) < 0) avcodec_free_context(&dec);
    }
    if (dec) {
        AVPacket* pkt = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        std::optional<steady::time_point> start;
        int64_t firstDts = 0;
        while (!stop && av_read_frame(ctx, pkt) >= 0) {
            if (pkt->stream_index == vi) {
                if (re && pkt->dts != AV_NOPTS_VALUE) {
                    // -re: a packet waits until its time, counted from the first one's arrival.
                    if (!start) start = steady::now(), firstDts = pkt->dts;
                    const double due = double(pkt->dts - firstDts) * av_q2d(ctx->streams[vi]->time_base);
                    std::this_thread::sleep_until(*start + std::chrono::duration_cast<steady::duration>(
                                                               std::chrono::duration<double>(due)));
                }
                if (avcodec_send_packet(dec, pkt) >= 0)
                    while (avcodec_receive_frame(dec, f) >= 0) {
                        if (auto age = ageOf(f->data[0], f->width, f->height, f->linesize[0])) shown.add(id, *age);
                        av_frame_unref(f);
                    }
            }
            av_packet_unref(pkt);
        }
        av_frame_free(&f);
        av_packet_free(&pkt);
    }
    avcodec_free_context(&dec);
    avformat_close_input(&ctx);
}

// FFmpeg's readers of the streams, once every one shows pictures, for the window: the figures.
Figures ffmpegFigures(const std::vector<std::string>& urls, bool raw, bool re) {
    Shown shown;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (size_t i = 0; i < urls.size(); ++i)
        readers.emplace_back([&, i] { ffmpegReader(urls[i], raw, re, stop, shown, int(i)); });
    const auto limit = steady::now() + 30s;
    auto all = [&] {
        std::lock_guard<std::mutex> l(shown.m);
        return shown.streams.size() == urls.size();
    };
    while (!all() && steady::now() < limit) std::this_thread::sleep_for(20ms);
    const auto from = steady::now() + kSettle;
    std::this_thread::sleep_for(kSettle + kWindow);
    stop = true;
    for (auto& t : readers) t.join();
    return all() ? figures(shown, from) : Figures{};
}

// The stamp of the picture an image shows, as its age (ms); nothing for an image without one (a
// tile's stored thumbnail).
std::optional<double> imageAge(const rt::Image& image) {
    if (image.empty()) return std::nullopt;
    if (const auto* p = image.planes()) return ageOf(p->y, image.width(), image.height(), p->yStride);
    const auto stamp = devsim::read_stamp_rgb(image.data(), image.width(), image.height(), int(image.stride()));
    if (!stamp) return std::nullopt;
    return double(devsim::stamp_elapsed(*stamp, devsim::stamp_now()));
}

struct PlayerFigures {
    Figures taken, drawn;
    bool ok = false;
};

// The live player of `tiles` tiles on the carts, drawn off screen: each picture a tile takes over
// (seen at the end of the main thread's turn that handed it over) and each frame that draws one.
PlayerFigures playerFigures(benchmark::State& state, int tiles, std::shared_ptr<std::vector<DevCart>> carts) {
    PlayerFigures out;
    auto player = openLivePlayer(state, tiles, std::move(carts));
    if (!player) return out;
    Shown taken, drawn;
    std::vector<const void*> last(size_t(tiles) + 1, nullptr);
    std::vector<std::optional<double>> pending(size_t(tiles) + 1); // taken over, not yet drawn
    std::vector<steady::time_point> takenAt(size_t(tiles) + 1);
    // Added before the display's own observer, so it sees each turn's pictures before they are drawn.
    auto observer = rt::RunLoop::main().addTurnObserver([&] {
        for (int n = 1; n <= tiles; ++n) {
            const rt::Image image = player->tile(n).playImage->image().pixels();
            if (image.identity() == last[size_t(n)]) continue;
            last[size_t(n)] = image.identity();
            if (auto age = imageAge(image)) {
                taken.add(n, *age);
                pending[size_t(n)] = *age;
                takenAt[size_t(n)] = steady::now();
            }
        }
    });
    auto shownWindow = std::make_unique<OffscreenWindow>(player);
    if (shownWindow->display)
        shownWindow->display->on_drawn = [&] {
            for (int n = 1; n <= tiles; ++n)
                if (auto& p = pending[size_t(n)]) {
                    drawn.add(n, *p + msSince(takenAt[size_t(n)]));
                    p.reset();
                }
        };
    player->start();
    const bool started = rt::RunLoop::main().runUntil(
        [&] {
            std::lock_guard<std::mutex> l(taken.m);
            return int(taken.streams.size()) == tiles;
        },
        30s);
    const auto from = steady::now() + kSettle;
    if (started) runMainFor(std::chrono::duration_cast<std::chrono::milliseconds>(kSettle + kWindow));
    rt::RunLoop::main().removeTurnObserver(observer);
    if (shownWindow->display) shownWindow->display->on_drawn = nullptr;
    player->removeFromSuperview();
    shownWindow.reset();
    closeLivePlayer(player);
    if (!started) {
        state.SkipWithError("not every tile showed a stamped picture");
        return out;
    }
    out.taken = figures(taken, from);
    out.drawn = figures(drawn, from);
    out.ok = true;
    return out;
}

void report(benchmark::State& state, const PlayerFigures& ours, const Figures& ffmpeg, const Figures& re) {
    state.counters["ours"] = ours.taken.median;
    state.counters["ours_p95"] = ours.taken.p95;
    state.counters["ours_drawn"] = ours.drawn.median;
    state.counters["ffmpeg"] = ffmpeg.median;
    state.counters["ffmpeg_re"] = re.median;
    state.counters["over_ffmpeg_frames"] = (ours.taken.median - ffmpeg.median) / kInterval;
    state.counters["first_second"] = ours.taken.firstSecond;
    state.counters["ffmpeg_first_second"] = ffmpeg.firstSecond;
    state.counters["spread"] = ours.taken.spread;
    state.counters["ffmpeg_spread"] = ffmpeg.spread;
    state.counters["ffmpeg_re_spread"] = re.spread;
}

// Recorders of stamped pictures in child processes: one with a channel of 640x480 for one tile,
// or four with four channels of 352x288 each for sixteen, each with its raw stream for FFmpeg.
struct StampedRecorders {
    std::vector<std::unique_ptr<ChildRecorder>> children;
    bool ok = true;
    StampedRecorders(int tiles, int bunch) {
        devsim::Settings s;
        s.stamp_pictures = true;
        s.raw_stream = true;
        s.bunch_frames = bunch;
        s.fps = kFps;
        s.channels = tiles == 1 ? 1 : 4;
        if (tiles > 1) s.main_width = 352, s.main_height = 288;
        s.sub_width = s.main_width, s.sub_height = s.main_height;
        for (int i = 0; i < (tiles == 1 ? 1 : 4); ++i) {
            children.push_back(std::make_unique<ChildRecorder>(s));
            ok = ok && children.back()->port > 0;
        }
    }
};

void recorderBench(benchmark::State& state, int tiles, int bunch) {
    StampedRecorders rec(tiles, bunch);
    if (!rec.ok) return state.SkipWithError("the recorders did not start");
    auto& e = liveEnv();
    std::vector<std::string> urls;
    std::vector<std::shared_ptr<DeviceInfo>> infos;
    std::vector<int> devs;
    for (size_t i = 0; i < rec.children.size(); ++i) {
        const int raw = rec.children[i]->rawPort;
        if (raw <= 0) return state.SkipWithError("no raw stream");
        for (int c = 0; c < (tiles == 1 ? 1 : 4); ++c) urls.push_back("tcp://127.0.0.1:" + std::to_string(raw));
        infos.push_back(liveRecord(rec.children[i]->port, int(i) + 1));
        infos.back()->setNChnNum(tiles == 1 ? "1" : "4");
        devs.push_back(e.sdk->devmanager_createDevice_deviceInfo(*infos.back()));
    }
    for (auto _ : state) {
        const Figures ffmpeg = ffmpegFigures(urls, true, false);
        const Figures re = ffmpegFigures(urls, true, true);
        std::shared_ptr<std::vector<DevCart>> carts;
        if (tiles == 1) {
            carts = std::make_shared<std::vector<DevCart>>();
            DevCart cart;
            cart.setDevInfo(infos.front());
            cart.setChnNum(1);
            carts->push_back(cart);
        } else {
            carts = fourChannelCarts(infos);
        }
        const PlayerFigures ours = playerFigures(state, tiles, carts);
        if (!ours.ok) break;
        report(state, ours, ffmpeg, re);
    }
    for (int d : devs) {
        e.sdk->devmanager_stopAllVideoFromDevice_devID(d);
        e.sdk->devmanager_logoutFromDevice_devID(d);
        e.sdk->devmanager_deleteDevice_devID(d);
    }
}

void cameraBench(benchmark::State& state, int tiles) {
    RtspServerChild server(std::string(KRY_SOURCE_DIR) + "/tools/rtspserver/rtspserver.py", {"--stamp"});
    if (!server.ok()) return state.SkipWithError("the RTSP server did not start");
    avformat_network_init();
    auto& e = liveEnv();
    std::vector<std::string> urls(size_t(tiles), server.url("/stamp", true));
    auto carts = std::make_shared<std::vector<DevCart>>();
    std::vector<int> devs;
    for (int i = 0; i < tiles; ++i) {
        auto d = std::make_shared<DeviceInfo>();
        d->setKind("1");
        d->setIsP2P("0");
        d->setDjLsh(std::to_string(100 + i));
        d->setDevname("stamp " + std::to_string(i + 1));
        d->setMainAddress(server.url("/stamp", false));
        d->setUserName(RtspServerChild::kUser);
        d->setPasswd(RtspServerChild::kPassword);
        d->setNChnNum("1");
        devs.push_back(e.sdk->devmanager_createDevice_deviceInfo(*d));
        DevCart cart;
        cart.setDevInfo(d);
        cart.setChnNum(1);
        carts->push_back(cart);
    }
    for (auto _ : state) {
        const Figures ffmpeg = ffmpegFigures(urls, false, false);
        const Figures re = ffmpegFigures(urls, false, true);
        const PlayerFigures ours = playerFigures(state, tiles, carts);
        if (!ours.ok) break;
        report(state, ours, ffmpeg, re);
    }
    for (int d : devs) {
        e.sdk->devmanager_stopAllVideoFromDevice_devID(d);
        e.sdk->devmanager_logoutFromDevice_devID(d);
        e.sdk->devmanager_deleteDevice_devID(d);
    }
}

void BM_RecorderChannel(benchmark::State& state) { recorderBench(state, int(state.range(0)), 0); }
void BM_Camera(benchmark::State& state) { cameraBench(state, int(state.range(0))); }
void BM_BunchedLink(benchmark::State& state) { recorderBench(state, 1, 4); }

BENCHMARK(BM_RecorderChannel)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Camera)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BunchedLink)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
