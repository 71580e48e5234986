// The replay session against GStreamer's RTSP server (tools/rtspserver's recorded media by time,
// behind digest authentication): it plays from the moment asked, its access units are whole
// pictures (libavcodec decodes each one, and the picture shows the moment the unit is stamped with),
// ten a second; and a wrong password is refused.
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/ReplaySession.h"
#include "sdk/media/mp4/Mp4Writer.h"
#include "support/PeerProcess.h"
#include "support/RtspServerPeer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <condition_variable>
#include <ctime>
#include <mutex>

using namespace camera;
using SysClock = std::chrono::system_clock;

namespace {

// The moment a picture of the replay shows: 17 bars (bit 16 first) across its top third, in luma.
int barsMoment(const AVFrame* f) {
    int value = 0;
    for (int i = 0; i < 17; ++i) {
        const int x = (24 + 16 * i + 8) * f->width / 320, y = 40 * f->height / 240;
        const int luma = f->data[0][y * f->linesize[0] + x];
        if (luma > 90 && luma < 170) return -1;
        value = value * 2 + (luma >= 170 ? 1 : 0);
    }
    return value;
}

int secondsOfDay(SysClock::time_point t) {
    const time_t s = SysClock::to_time_t(t);
    std::tm l{};
    localtime_r(&s, &l);
    return l.tm_hour * 3600 + l.tm_min * 60 + l.tm_sec;
}

struct Collected {
    std::mutex lock;
    std::condition_variable cv;
    int opened = 0;
    std::vector<uint8_t> parameterSets;
    std::vector<std::pair<std::vector<uint8_t>, SysClock::time_point>> units;
    std::vector<bool> keys;
};

std::shared_ptr<ReplaySession> replay(const testsupport::RtspServerPeer& server, const std::string& password,
                                      SysClock::time_point from, Collected& c) {
    ReplayOptions o;
    o.address = *parseStreamAddress(server.url("/replay/Recording_1"));
    o.user = testsupport::RtspServerPeer::kUser;
    o.password = password;
    o.from = from;
    ReplaySession::Callbacks cb;
    cb.opened = [&c](int code, const std::vector<uint8_t>& sets, double) {
        std::lock_guard<std::mutex> l(c.lock);
        c.opened = code;
        c.parameterSets = sets;
        c.cv.notify_all();
    };
    cb.frame = [&c](const ReplayFrame& f) {
        std::lock_guard<std::mutex> l(c.lock);
        c.units.emplace_back(std::vector<uint8_t>(f.data, f.data + f.size), f.time);
        c.keys.push_back(f.key);
        c.cv.notify_all();
    };
    return ReplaySession::start(o, cb);
}

class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
        server = testsupport::RtspServerPeer::start(peers);
        ASSERT_TRUE(server) << peers.error();
    }
    testsupport::PeerLauncher peers;
    std::optional<testsupport::RtspServerPeer> server;
};

} // namespace

TEST_F(ReplayTest, PlaysFromTheMomentAskedInWholePictures) {
    // Yesterday at 08:15:30.
    const time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_mday -= 1, t.tm_hour = 8, t.tm_min = 15, t.tm_sec = 30, t.tm_isdst = -1;
    const auto from = SysClock::from_time_t(std::mktime(&t));
    Collected c;
    auto session = replay(*server, testsupport::RtspServerPeer::kPassword, from, c);
    {
        std::unique_lock<std::mutex> l(c.lock);
        ASSERT_TRUE(c.cv.wait_for(l, std::chrono::seconds(20), [&] { return c.units.size() >= 30; }))
            << "opened " << c.opened << ", " << c.units.size() << " units";
    }
    session->stop();
    std::lock_guard<std::mutex> l(c.lock);
    EXPECT_EQ(c.opened, 1);
    EXPECT_TRUE(c.keys.front()) << "the first picture is a key frame";
    EXPECT_EQ(c.units.front().second, from);
    // Ten a second, and every unit a whole picture of the moment it is stamped with.
    const double span = std::chrono::duration<double>(c.units.back().second - c.units.front().second).count();
    EXPECT_NEAR(span, (c.units.size() - 1) / 10.0, 0.05);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int decoded = 0, blank = 0;
    bool showing = false;
    for (auto& [unit, time] : c.units) {
        std::vector<uint8_t> data = unit;
        if (decoded == 0) data.insert(data.begin(), c.parameterSets.begin(), c.parameterSets.end());
        data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        pkt->data = data.data();
        pkt->size = int(data.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0) << "unit " << decoded;
        ASSERT_EQ(avcodec_receive_frame(ctx, frame), 0) << "unit " << decoded << " is a whole picture";
        EXPECT_FALSE(frame->decode_error_flags) << "unit " << decoded;
        // The server's first pictures, made while it prepared the media, show no moment (no bars
        // or none lit); from the first that does, each shows the moment it is stamped with.
        const int shown = barsMoment(frame);
        if (!showing && (shown == -1 || shown == 0)) {
            ++blank;
        } else {
            showing = true;
            EXPECT_EQ(shown, secondsOfDay(time)) << "unit " << decoded;
        }
        ++decoded;
    }
    // How many depends on how long the server took to prepare its media (more on a loaded
    // machine: four were seen); a second of them would mean the moments never began.
    EXPECT_LE(blank, 10) << "pictures before the first moment";

    // Written to a movie one unit a picture at ten a second, it lasts as long as they do.
    const std::string movie = ::testing::TempDir() + "/replay-units.mp4";
    const int64_t slot = mp4w::instance();
    ASSERT_GE(slot, 0);
    ASSERT_EQ(mp4w::set_frame_rate(slot, 10), 0);
    ASSERT_EQ(mp4w::set_video_size(slot, 320, 240), 0);
    ASSERT_EQ(mp4w::start_write(slot, movie), 0);
    for (auto& [unit, time] : c.units) ASSERT_EQ(mp4w::insert_video(slot, unit.data(), int64_t(unit.size())), 0);
    ASSERT_EQ(mp4w::stop(slot), 0);
    mp4w::release_instance(slot);
    AVFormatContext* fmt = nullptr;
    ASSERT_EQ(avformat_open_input(&fmt, movie.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
    EXPECT_NEAR(double(fmt->duration) / AV_TIME_BASE, c.units.size() / 10.0, 0.05);
    avformat_close_input(&fmt);
    EXPECT_TRUE(showing);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}

TEST_F(ReplayTest, AWrongPasswordIsRefused) {
    Collected c;
    auto session = replay(*server, "wrong", SysClock::now() - std::chrono::hours(1), c);
    std::unique_lock<std::mutex> l(c.lock);
    ASSERT_TRUE(c.cv.wait_for(l, std::chrono::seconds(15), [&] { return c.opened != 0; }));
    EXPECT_EQ(c.opened, kry::kResultRefused);
    l.unlock();
    session->stop();
}
