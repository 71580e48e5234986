// The test cameras of tools/rtspserver (GStreamer's RTSP server) as an outside RTSP client
// (libavformat) sees them: a live stream several viewers watch at once is one stream, which a
// viewer joining leaves alone, as a camera's is.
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

    bool open(const std::string& url, std::chrono::milliseconds limit) {
        m_ctx = avformat_alloc_context();
        if (!m_ctx) return false;
        m_ctx->interrupt_callback.callback = [](void* self) {
            return Clock::now() > static_cast<Viewer*>(self)->m_deadline.load() ? 1 : 0;
        };
        m_ctx->interrupt_callback.opaque = this;
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "rtsp_transport", "tcp", 0);
        av_dict_set(&opts, "timeout", "10000000", 0);
        m_deadline = Clock::now() + limit;
        const int r = avformat_open_input(&m_ctx, url.c_str(), av_find_input_format("rtsp"), &opts);
        av_dict_free(&opts);
        if (r < 0) return false; // the context went with the failure
        for (unsigned i = 0; i < m_ctx->nb_streams; ++i)
            if (m_ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) m_video = int(i);
        return m_video >= 0;
    }

    // The times (in seconds) of the video packets that arrive within `span`. (The interrupt is a
    // net for a server that stops sending: one that ends a read midway through a packet leaves the
    // connection unreadable.)
    std::vector<double> read(std::chrono::milliseconds span) {
        std::vector<double> got;
        const auto end = Clock::now() + span;
        m_deadline = end + std::chrono::seconds(5);
        AVPacket* pkt = av_packet_alloc();
        while (pkt && Clock::now() < end && av_read_frame(m_ctx, pkt) >= 0) {
            const AVStream* st = m_ctx->streams[pkt->stream_index];
            if (pkt->stream_index == m_video && pkt->pts != AV_NOPTS_VALUE)
                got.push_back(double(pkt->pts) * av_q2d(st->time_base));
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        return got;
    }

private:
    AVFormatContext* m_ctx = nullptr;
    int m_video = -1;
    std::atomic<Clock::time_point> m_deadline{Clock::now()};
};

class RtspServerTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
        server = testsupport::RtspServerPeer::start(peers);
        ASSERT_TRUE(server) << peers.error();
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
        ASSERT_TRUE(first.open(url(path), std::chrono::seconds(20)));
        auto before = first.read(std::chrono::milliseconds(1500));
        ASSERT_GE(before.size(), 10u) << "the first viewer's pictures come";
        Viewer second;
        ASSERT_TRUE(second.open(url(path), std::chrono::seconds(20)));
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

} // namespace
