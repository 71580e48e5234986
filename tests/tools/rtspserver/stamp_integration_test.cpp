// The stamped stream of tools/rtspserver (--stamp) as an outside RTSP client (libavformat and
// libavcodec) sees it: every picture shows, in the bars its description gives, the moment it was
// made, 40 ms after the one before, and reaches a reader that does not buffer soon after.
#include "support/RtspServerPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

using Clock = std::chrono::steady_clock;

uint32_t monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t((int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000) & 0xFFFFFF);
}

// The stamp as the server's description draws it: two bands of an eighth of the height each at
// the bottom, 24 cells across, the upper band white for 1, the lower one inverted. Read at each
// cell's middle; nothing when a cell's two bands are not clearly apart.
std::optional<uint32_t> readBars(const uint8_t* luma, int width, int height, int stride) {
    const int band = height / 8;
    uint32_t v = 0;
    for (int i = 0; i < 24; ++i) {
        const int x = (i * width / 24 + (i + 1) * width / 24) / 2;
        const int upper = luma[(height - 2 * band + band / 2) * stride + x];
        const int lower = luma[(height - band + band / 2) * stride + x];
        if (std::abs(upper - lower) < 100) return std::nullopt;
        v = (v << 1) | (upper > lower ? 1u : 0u);
    }
    return v;
}

TEST(RtspServerStamp, PicturesShowWhenTheyWereMade) {
    if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "no GStreamer RTSP server here";
    testsupport::PeerLauncher peers;
    auto cam = testsupport::RtspServerPeer::start(peers, {"--stamp"});
    ASSERT_TRUE(cam) << peers.error();
    std::string url = cam->url("/stamp");
    url.insert(url.find("//") + 2, std::string(testsupport::RtspServerPeer::kUser) + ":" +
                                        testsupport::RtspServerPeer::kPassword + "@");

    AVFormatContext* ctx = avformat_alloc_context();
    ASSERT_TRUE(ctx);
    ctx->flags |= AVFMT_FLAG_NOBUFFER;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "rtsp_transport", "tcp", 0);
    av_dict_set(&opts, "timeout", "10000000", 0);
    const int opened = avformat_open_input(&ctx, url.c_str(), av_find_input_format("rtsp"), &opts);
    av_dict_free(&opts);
    ASSERT_GE(opened, 0);
    int video = -1;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = int(i);
    ASSERT_GE(video, 0);
    EXPECT_EQ(ctx->streams[video]->codecpar->codec_id, AV_CODEC_ID_H264);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, ctx->streams[video]->codecpar);
    dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    dec->thread_count = 1;
    ASSERT_GE(avcodec_open2(dec, codec, nullptr), 0);

    AVPacket* pkt = av_packet_alloc();
    AVFrame* pic = av_frame_alloc();
    std::vector<uint32_t> stamps, ages;
    int unreadable = 0;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (stamps.size() < 50 && Clock::now() < end && av_read_frame(ctx, pkt) >= 0) {
        if (pkt->stream_index == video && avcodec_send_packet(dec, pkt) >= 0) {
            while (avcodec_receive_frame(dec, pic) >= 0) {
                const uint32_t now = monotonicMs();
                EXPECT_EQ(pic->width, 640);
                EXPECT_EQ(pic->height, 480);
                if (auto s = readBars(pic->data[0], pic->width, pic->height, pic->linesize[0])) {
                    stamps.push_back(*s);
                    ages.push_back((now - *s) & 0xFFFFFF);
                } else {
                    ++unreadable;
                }
                av_frame_unref(pic);
            }
        }
        av_packet_unref(pkt);
    }
    av_frame_free(&pic);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&ctx);

    ASSERT_EQ(stamps.size(), 50u);
    EXPECT_EQ(unreadable, 0);
    uint32_t span = 0;
    for (size_t i = 1; i < stamps.size(); ++i) {
        const uint32_t d = (stamps[i] - stamps[i - 1]) & 0xFFFFFF;
        // Never back (a step back reads as nearly 2^24 ms); the same millisecond for pictures a
        // held-up server made one after the other, which the mean below still holds to 40 ms.
        EXPECT_LE(d, 500u) << "picture " << i;
        span += d;
    }
    EXPECT_NEAR(double(span) / 49.0, 40.0, 10.0);
    // The last second's pictures reach the reader well within a second of their making.
    std::vector<uint32_t> last(ages.end() - 25, ages.end());
    std::sort(last.begin(), last.end());
    EXPECT_LT(last[last.size() / 2], 500u);
}

} // namespace
