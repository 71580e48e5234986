// MJPEG cameras through the device object, against FFmpeg's HTTP server (a moving test picture)
// and tools/mjpegcam (authentication, stalls, redirects, oversize answers): the trial, a login
// and a stream's pictures, a local recording read back by ffprobe, and loss.
#include "support/FfprobeStreams.h"
#include "support/IgnoredReports.h"
#include "support/MjpegPeers.h"
#include "support/TempHome.h"

#include "sdk/base/ResultCodes.h"
#include "sdk/kinds/mjpeg/MjpegCamera.h"
#include "sdk/base/RecordFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::MjpegCamPeer;

struct Pictures : testsupport::IgnoredReports {
    std::mutex lock;
    std::condition_variable cv;
    int count = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> first, last; // packed RGB24

    void didReceivedVideoData(DevManager*, int, int, const uint8_t* rgb, int w, int h, int, int, int,
                              uint64_t) override {
        std::lock_guard<std::mutex> l(lock);
        ++count;
        width = w, height = h;
        last.assign(rgb, rgb + size_t(w) * h * 3);
        if (first.empty()) first = last;
        cv.notify_all();
    }
    bool waitFor(int n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> l(lock);
        return cv.wait_for(l, timeout, [&] { return count >= n; });
    }
};

DeviceInfo record(const std::string& url, const std::string& user = "", const std::string& password = "") {
    DeviceInfo info;
    info.setKind("1");
    info.setDevname("mjpeg");
    info.setMainAddress(url);
    info.setUserName(user);
    info.setPasswd(password);
    return info;
}

class MjpegCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.camera.openTimeout = 5s;
        settings.camera.stallTimeout = 1500ms;
        settings.firstFrameTimeout = 8s;
        settings.recordFolder = records;
        jpegs = peers.home() + "/pictures";
        std::filesystem::create_directories(jpegs);
        ASSERT_TRUE(testsupport::makeTestJpeg(jpegs + "/a.jpg", 320, 240, "yuvj420p", 0));
        ASSERT_TRUE(testsupport::makeTestJpeg(jpegs + "/b.jpg", 320, 240, "yuvj422p", 3));
    }

    // Logs in, links the channel and asks for its stream: 1 or the first failure.
    int play(mjpeg::MjpegCamera& cam) {
        cam.setEventSink(&pictures);
        if (int r = cam.login_isHeart(false); r != 1) return r;
        if (int r = cam.connectVideoToDevice_videoNum(1); r <= 0) return r;
        return cam.requestVideoFromDevice_videoNum(1, 0);
    }

    testsupport::PeerLauncher peers;
    DeviceSettings settings;
    // The cameras' recordings folder (none until a test names its Documents folder).
    std::shared_ptr<kry::RecordFolder> records = std::make_shared<kry::RecordFolder>();
    Pictures pictures;
    std::string jpegs;
};

TEST_F(MjpegCameraTest, PlaysAndRecordsFfmpegsStream) {
    auto ff = testsupport::FfmpegMjpegPeer::start(peers, "640x480", 10);
    ASSERT_TRUE(ff) << peers.error();
    mjpeg::MjpegCamera cam(record(ff->url()), 7, settings);
    EXPECT_EQ(cam.trialLogin(), 1);
    // FFmpeg serves one client a run: the trial's ended its run.
    ASSERT_TRUE(ff->waitListening());
    ASSERT_EQ(play(cam), 1);
    ASSERT_TRUE(pictures.waitFor(5, 10s));
    {
        std::lock_guard<std::mutex> l(pictures.lock);
        EXPECT_EQ(pictures.width, 640);
        EXPECT_EQ(pictures.height, 480);
    }
    EXPECT_GT(cam.get_videoDataFlow(), 0u);

    testsupport::TempHome docs;
    records->setDocuments(docs.path());
    ASSERT_EQ(cam.startRecord_videoNum(1), 1);
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    cam.stopRecord_videoNum(1);
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    {
        // The picture moves: FFmpeg's test source counts up.
        std::lock_guard<std::mutex> l(pictures.lock);
        EXPECT_NE(pictures.first, pictures.last);
    }
    const std::string path = cam.recordingPath();
    ASSERT_FALSE(path.empty());
    const auto streams = testsupport::ffprobeStreams(path);
    const auto* video = testsupport::firstStream(streams, "video");
    ASSERT_TRUE(video) << path;
    EXPECT_EQ(video->text("codec_name"), "mjpeg");
    EXPECT_EQ(video->number("width"), 640);
    EXPECT_NEAR(video->number("duration"), recorded, 0.6);
    EXPECT_GT(video->number("nb_read_frames"), 15);
    cam.logout();
}

TEST_F(MjpegCameraTest, AuthenticatesAsTheCameraAsks) {
    struct Case {
        const char* auth;
        const char* password;
        int trial;
    } const cases[] = {
        {"basic", MjpegCamPeer::kPassword, 1},          {"digest", MjpegCamPeer::kPassword, 1},
        {"digest-sha256", MjpegCamPeer::kPassword, 1},  {"basic", "wrong", kry::kResultRefused},
        {"digest", "wrong", kry::kResultRefused},       {"digest-sha256", "", kry::kResultRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.auth) + " / " + c.password);
        auto peer = MjpegCamPeer::start(peers, {"--auth", c.auth}, {jpegs + "/a.jpg", jpegs + "/b.jpg"});
        ASSERT_TRUE(peer) << peers.error();
        mjpeg::MjpegCamera cam(record(peer->url(), c.password[0] ? MjpegCamPeer::kUser : "", c.password), 8, settings);
        EXPECT_EQ(cam.trialLogin(), c.trial);
        peers.stop(peer->peer());
    }
    // Both picture layouts (4:2:0 planes, 4:2:2 converted) reach the listener.
    auto peer = MjpegCamPeer::start(peers, {"--auth", "digest"}, {jpegs + "/a.jpg", jpegs + "/b.jpg"});
    ASSERT_TRUE(peer) << peers.error();
    mjpeg::MjpegCamera cam(record(peer->url(), MjpegCamPeer::kUser, MjpegCamPeer::kPassword), 9, settings);
    ASSERT_EQ(play(cam), 1);
    ASSERT_TRUE(pictures.waitFor(4, 10s));
    std::lock_guard<std::mutex> l(pictures.lock);
    EXPECT_EQ(pictures.width, 320);
}

TEST_F(MjpegCameraTest, CredentialsStayWithTheHostTheUserGave) {
    // Redirected to another port: the password isn't sent there, and its own demand for one is
    // told apart from a wrong password.
    auto peer = MjpegCamPeer::start(peers, {"--mode", "redirect-other"}, {jpegs + "/a.jpg"});
    ASSERT_TRUE(peer) << peers.error();
    mjpeg::MjpegCamera cam(record(peer->url(), MjpegCamPeer::kUser, MjpegCamPeer::kPassword), 10, settings);
    EXPECT_EQ(cam.trialLogin(), kry::kResultOtherHost);
    ASSERT_TRUE(peer->peer()->process.waitForLine([](const std::string& l) { return l.rfind("other ", 0) == 0; }, 5s));
    for (const auto& l : peer->peer()->process.lines()) {
        if (l.rfind("other ", 0) == 0) {
            EXPECT_EQ(l, "other /video auth=none");
        }
    }

    // Redirected on the same host and port: the password goes along.
    auto same = MjpegCamPeer::start(peers, {"--mode", "redirect", "--auth", "digest"}, {jpegs + "/a.jpg"});
    ASSERT_TRUE(same) << peers.error();
    mjpeg::MjpegCamera cam2(record(same->url(), MjpegCamPeer::kUser, MjpegCamPeer::kPassword), 11, settings);
    EXPECT_EQ(cam2.trialLogin(), 1);
}

TEST_F(MjpegCameraTest, RefusesWhatIsTooLarge) {
    struct Case {
        const char* mode;
        int code;
    } const cases[] = {
        {"oversize-part", kry::kResultAnswerTooLarge},
        {"endless-part", kry::kResultAnswerTooLarge},
        {"oversize-head", kry::kResultAnswerTooLarge},
        {"big-picture", kry::kResultUnsupportedCodec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto peer = MjpegCamPeer::start(peers, {"--mode", c.mode}, {jpegs + "/a.jpg"});
        ASSERT_TRUE(peer) << peers.error();
        mjpeg::MjpegCamera cam(record(peer->url()), 12, settings);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(cam.trialLogin(), c.code);
        // Refused when seen, not at a time limit.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
        peers.stop(peer->peer());
    }
}

TEST_F(MjpegCameraTest, AStreamThatStallsOrBreaksIsLost) {
    for (const char* mode : {"stall", "close"}) {
        SCOPED_TRACE(mode);
        auto peer = MjpegCamPeer::start(peers, {"--mode", mode}, {jpegs + "/a.jpg"});
        ASSERT_TRUE(peer) << peers.error();
        mjpeg::MjpegCamera cam(record(peer->url()), 13, settings);
        ASSERT_EQ(play(cam), 1);
        EXPECT_EQ(cam.get_main_state(), Device::kStateConnected);
        const auto deadline = std::chrono::steady_clock::now() + 8s;
        while (cam.get_main_state() != Device::kStateClosed && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(cam.get_main_state(), Device::kStateClosed);
        EXPECT_EQ(cam.get_video_state_fromVideoNum(1), Device::kStateClosed);
        // Comes back through a new login.
        EXPECT_EQ(cam.login_isHeart(false), 1);
        cam.logout();
        peers.stop(peer->peer());
    }
}

TEST_F(MjpegCameraTest, RefusesAddressesAndServersItCantUse) {
    mjpeg::MjpegCamera bad(record("rtsp://127.0.0.1/x"), 14, settings);
    EXPECT_EQ(bad.trialLogin(), kry::kResultBadAddress);
    // Nothing listens there (after the short wait for a one-client camera).
    mjpeg::MjpegCamera none(record("http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) + "/"), 15, settings);
    EXPECT_EQ(none.trialLogin(), kry::kResultTcpFailed);
}

} // namespace
