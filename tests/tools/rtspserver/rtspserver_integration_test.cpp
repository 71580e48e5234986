// The test cameras of tools/rtspserver (GStreamer's RTSP server) as an outside RTSP client
// (libavformat) sees them: a live stream several viewers watch at once is one stream, which a
// viewer joining leaves alone, as a camera's is; a server of one transport refuses the other; the
// looping stream ends and the sound stream has no video.
#include "support/RtspServerPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// One viewer of a stream through libavformat, RTP inside the RTSP connection; every call ends by
// its deadline (the interrupt callback), however the server behaves.
class Viewer {
public:
    Viewer() = default;
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;
    ~Viewer() {
        m_deadline = Clock::now() + std::chrono::milliseconds(300); // the TEARDOWN's grace
        if (m_ctx) avformat_close_input(&m_ctx);
    }

    // 1 with a video stream; else libavformat's error (or 0: no video).
    int open(const std::string& url, std::chrono::milliseconds limit, const char* transport = "tcp") {
        m_ctx = avformat_alloc_context();
        if (!m_ctx) return AVERROR(ENOMEM);
        m_ctx->interrupt_callback.callback = [](void* self) {
            return Clock::now() > static_cast<Viewer*>(self)->m_deadline.load() ? 1 : 0;
        };
        m_ctx->interrupt_callback.opaque = this;
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "rtsp_transport", transport, 0);
        av_dict_set(&opts, "timeout", "10000000", 0);
        m_deadline = Clock::now() + limit;
        const int r = avformat_open_input(&m_ctx, url.c_str(), av_find_input_format("rtsp"), &opts);
        av_dict_free(&opts);
        if (r < 0) return r; // the context went with the failure
        for (unsigned i = 0; i < m_ctx->nb_streams; ++i)
            if (m_ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) m_video = int(i);
        return m_video >= 0 ? 1 : 0;
    }
    // The streams' kinds ("video", "audio"), in order.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (unsigned i = 0; m_ctx && i < m_ctx->nb_streams; ++i)
            out.push_back(av_get_media_type_string(m_ctx->streams[i]->codecpar->codec_type));
        return out;
    }
    // Whether the last read() ended because the stream did (end of file), not its span.
    bool ended() const { return m_ended; }

    // The times (in seconds) of the video packets that arrive within `span`. (The interrupt is a
    // net for a server that stops sending: one that ends a read midway through a packet leaves the
    // connection unreadable.)
    std::vector<double> read(std::chrono::milliseconds span) {
        std::vector<double> got;
        const auto end = Clock::now() + span;
        m_deadline = end + std::chrono::seconds(5);
        AVPacket* pkt = av_packet_alloc();
        int r = 0;
        while (pkt && Clock::now() < end && (r = av_read_frame(m_ctx, pkt)) >= 0) {
            const AVStream* st = m_ctx->streams[pkt->stream_index];
            if (pkt->stream_index == m_video && pkt->pts != AV_NOPTS_VALUE)
                got.push_back(double(pkt->pts) * av_q2d(st->time_base));
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        m_ended = r == AVERROR_EOF;
        return got;
    }

private:
    AVFormatContext* m_ctx = nullptr;
    int m_video = -1;
    bool m_ended = false;
    std::atomic<Clock::time_point> m_deadline{Clock::now()};
};

class RtspServerTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
        server = testsupport::RtspServerPeer::start(peers);
        ASSERT_TRUE(server) << peers.error();
    }
    std::string url(const testsupport::RtspServerPeer& s, const std::string& path) const {
        return "rtsp://" + std::string(testsupport::RtspServerPeer::kUser) + ":" +
               testsupport::RtspServerPeer::kPassword + "@127.0.0.1:" + std::to_string(s.port()) + path;
    }
    std::string url(const std::string& path) const {
        return "rtsp://" + std::string(testsupport::RtspServerPeer::kUser) + ":" +
               testsupport::RtspServerPeer::kPassword + "@127.0.0.1:" + std::to_string(server->port()) + path;
    }
    testsupport::PeerLauncher peers;
    std::optional<testsupport::RtspServerPeer> server;
};

// A second viewer opening a live stream (its PLAY asks for "npt=0.000-", as most clients' do)
// while the first watches it: the first one's pictures run on, their times going forward without
// a jump back, and the second viewer gets pictures too.
TEST_F(RtspServerTool, AViewerJoiningALiveStreamLeavesTheOthersPicturesAlone) {
    for (const char* path : {"/main", "/sub"}) {
        SCOPED_TRACE(path);
        Viewer first;
        ASSERT_EQ(first.open(url(path), std::chrono::seconds(20)), 1);
        auto before = first.read(std::chrono::milliseconds(1500));
        ASSERT_GE(before.size(), 10u) << "the first viewer's pictures come";
        Viewer second;
        ASSERT_EQ(second.open(url(path), std::chrono::seconds(20)), 1);
        const auto after = first.read(std::chrono::milliseconds(1500));
        ASSERT_GE(after.size(), 10u) << "the first viewer's pictures go on";
        before.insert(before.end(), after.begin(), after.end());
        // Pictures come 25 a second: a step back (or far ahead) is the stream started over.
        size_t jump = 0;
        for (size_t i = 1; i < before.size() && !jump; ++i)
            if (before[i] < before[i - 1] - 0.2 || before[i] > before[i - 1] + 0.5) jump = i;
        EXPECT_EQ(jump, 0u) << "the first viewer's pictures went from " << before[jump ? jump - 1 : 0] << " s to "
                            << before[jump] << " s";
        EXPECT_GE(second.read(std::chrono::milliseconds(1000)).size(), 5u) << "the second viewer's pictures come";
    }
}

// --transport: a server of UDP only answers a SETUP for RTP inside the RTSP connection with 461
// (libavformat's "Protocol not supported"), one of TCP only refuses UDP the same way; each plays
// over the one it serves.
TEST_F(RtspServerTool, ATransportTheServerDoesNotServeIsRefusedWith461) {
    struct Case {
        const char* serves;
        const char* asked;
        int result;
    };
    const Case cases[] = {
        {"udp", "tcp", AVERROR(EPROTONOSUPPORT)},
        {"udp", "udp", 1},
        {"tcp", "udp", AVERROR(EPROTONOSUPPORT)},
        {"tcp", "tcp", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("serves ") + c.serves + ", asked " + c.asked);
        auto only = testsupport::RtspServerPeer::start(peers, {"--transport", c.serves});
        ASSERT_TRUE(only) << peers.error();
        Viewer v;
        ASSERT_EQ(v.open(url(*only, "/main"), std::chrono::seconds(20), c.asked), c.result);
        if (c.result == 1) {
            EXPECT_GE(v.read(std::chrono::milliseconds(1000)).size(), 5u);
        }
    }
}

// /loop ends after 3 s of pictures (RTCP BYE: libavformat reads the end of the stream) and plays
// anew for the next viewer; /audio has sound and no video.
TEST_F(RtspServerTool, TheLoopingStreamEndsAndTheSoundStreamHasNoVideo) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Viewer v;
        ASSERT_EQ(v.open(url("/loop"), std::chrono::seconds(20)), 1);
        const auto t0 = Clock::now();
        const auto pictures = v.read(std::chrono::seconds(8));
        EXPECT_TRUE(v.ended());
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(7));
        EXPECT_GE(pictures.size(), 50u);
        EXPECT_LE(pictures.size(), 80u);
    }
    Viewer sound;
    EXPECT_EQ(sound.open(url("/audio"), std::chrono::seconds(20)), 0);
    EXPECT_EQ(sound.kinds(), std::vector<std::string>{"audio"});
}

} // namespace
