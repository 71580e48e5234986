// FFmpeg alone decoding streams at their real-time pace, the reference the benches set the SDK's
// and the players' figures beside: one thread a stream, libavcodec on one thread, each picture
// converted to packed RGB24 with libswscale (or left as it came out), then a sleep until the next
// picture is due. Measured over the window: pictures, the process's CPU seconds and its context
// switches (so nothing else of the process should run meanwhile).
#pragma once

#include "bench/RecorderRig.h"
#include "tools/devsim/Media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

struct PacedDecode {
    long pictures = 0;
    double cpuSeconds = 0, switches = 0, voluntarySwitches = 0, wallSeconds = 0;
};

inline PacedDecode ffmpegPacedDecode(const std::vector<std::shared_ptr<const devsim::VideoLoop>>& loops, int fps,
                                     std::chrono::milliseconds window, bool rgb = true) {
    std::atomic<long> frames{0};
    std::atomic<bool> run{true};
    PacedDecode out;
    const double c0 = cpuSeconds(), s0 = contextSwitches(), v0 = voluntarySwitches();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> ts;
    for (auto& loop : loops)
        ts.emplace_back([&, loop] {
            const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
            AVCodecContext* c = avcodec_alloc_context3(codec);
            c->thread_count = 1;
            avcodec_open2(c, codec, nullptr);
            AVPacket* pkt = av_packet_alloc();
            AVFrame* f = av_frame_alloc();
            SwsContext* sws = nullptr;
            std::vector<uint8_t> pixels;
            auto next = std::chrono::steady_clock::now();
            for (size_t i = 0; run; i = (i + 1) % loop->units.size()) {
                const auto& unit = loop->units[i];
                av_new_packet(pkt, int(unit.size()));
                std::memcpy(pkt->data, unit.data(), unit.size());
                if (avcodec_send_packet(c, pkt) >= 0) {
                    while (avcodec_receive_frame(c, f) >= 0) {
                        if (rgb) {
                            sws = sws_getCachedContext(sws, f->width, f->height, AVPixelFormat(f->format), f->width,
                                                       f->height, AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR, nullptr,
                                                       nullptr, nullptr);
                            pixels.resize(size_t(f->width) * size_t(f->height) * 3);
                            uint8_t* dst[1] = {pixels.data()};
                            int stride[1] = {f->width * 3};
                            sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
                        }
                        ++frames;
                    }
                }
                av_packet_unref(pkt);
                next += std::chrono::microseconds(1000000 / fps);
                std::this_thread::sleep_until(next);
            }
            sws_freeContext(sws);
            av_frame_free(&f);
            av_packet_free(&pkt);
            avcodec_free_context(&c);
        });
    std::this_thread::sleep_for(window);
    run = false;
    for (auto& t : ts) t.join();
    out.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.cpuSeconds = cpuSeconds() - c0;
    out.switches = contextSwitches() - s0;
    out.voluntarySwitches = voluntarySwitches() - v0;
    out.pictures = frames;
    return out;
}
