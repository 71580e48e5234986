// Standard cameras against GStreamer's RTSP server on loopback (tools/rtspserver): the registry
// makes a camera from a camera record, and the camera answers the facade's operations from real
// RTSP streams (H.264 and H.265 video, G.711 and AAC sound, TCP and UDP, digest and basic
// authentication), reports a stream that goes away or falls silent as lost, and comes back.
#include "CameraRig.h"
#include "ScriptedCamera.h"

#include "sdk/base/ResultCodes.h"
#include "sdk/camera/RtspCamera.h"
#include "sdk/camera/StreamAddress.h"
#include "sdk/media/FrameInfo.h"
#include "sdk/base/Log.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <atomic>
#include <thread>

using namespace camtest;
namespace fs = std::filesystem;

namespace {

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
    }
    // Starts the server and the registry, or fails the test.
    void start(const std::vector<std::string>& args = {}) {
        std::string why;
        ASSERT_TRUE(rig.start(args, &why)) << why;
    }
    int create(const DeviceInfo& d) { return rig.mgr->devmanager_createDevice_deviceInfo(d); }
    camera::RtspCamera* cameraOf(int devID) {
        for (auto& d : rig.mgr->get_devices_array())
            if (d->get_dev_id() == devID) return dynamic_cast<camera::RtspCamera*>(d.get());
        return nullptr;
    }

    // The last picture against a picture of the same still stream as libavformat and libavcodec
    // decode it: the same size and, point by point over a grid, the same colours.
    void expectPictureAsLibav(const std::string& url) {
        const auto want = libavPicture(url, rig.user, rig.password);
        ASSERT_GT(want.width, 0) << "libavformat could not read " << url;
        std::lock_guard<std::mutex> l(rig.reports.mu);
        ASSERT_EQ(rig.reports.width, want.width);
        ASSERT_EQ(rig.reports.height, want.height);
        // The pattern's lower quarter holds moving noise: the bars above it are still. Colour edges
        // may differ a little (the two conversions filter chroma differently): most points must
        // match closely, and all of them on average.
        int compared = 0, off = 0;
        long total = 0;
        for (int y = 4; y < want.height * 7 / 10; y += 16)
            for (int x = 4; x < want.width; x += 16)
                for (int c = 0; c < 3; ++c) {
                    const size_t at = (size_t(y) * size_t(want.width) + size_t(x)) * 3 + size_t(c);
                    const int d = std::abs(int(rig.reports.lastPicture[at]) - int(want.rgb[at]));
                    ++compared;
                    total += d;
                    if (d > 24) ++off;
                }
        EXPECT_LE(off, compared / 10) << "colours differ from libavcodec's picture at " << off << " of " << compared;
        EXPECT_LE(total / compared, 8) << "mean difference from libavcodec's picture";
    }

    CapturedLog log;
    CameraRig rig;
};

} // namespace

// The add screen's trial: DESCRIBE and the first key frame, or why not.
TEST_F(CameraTest, TrialSaysWhyAStreamCannotBeHad) {
    start();
    struct Case {
        const char* what;
        std::function<DeviceInfo()> record;
        int code;
    };
    const Case cases[] = {
        {"H.264 with PCMU", [&] { return rig.record("/main"); }, 1},
        {"H.265 with AAC", [&] { return rig.record("/hevc"); }, 1},
        {"wrong password",
         [&] {
             auto d = rig.record("/main");
             d.setPasswd("not-the-password");
             return d;
         },
         kry::kResultRefused},
        {"no credentials",
         [&] {
             auto d = rig.record("/main");
             d.setUserName("");
             d.setPasswd("");
             return d;
         },
         kry::kResultRefused},
        {"no such path", [&] { return rig.record("/nowhere"); }, kry::kResultNotFound},
        {"JPEG video", [&] { return rig.record("/mjpeg"); }, kry::kResultUnsupportedCodec},
        {"sound without video", [&] { return rig.record("/audio"); }, kry::kResultNoVideo},
        {"nothing listening",
         [&] {
             auto d = rig.record("/main");
             d.setMainAddress("rtsp://127.0.0.1:" + std::to_string(closedPort()) + "/main");
             return d;
         },
         kry::kResultTcpFailed},
        {"not a stream address",
         [&] {
             auto d = rig.record("/main");
             d.setMainAddress("http://127.0.0.1/main");
             return d;
         },
         kry::kResultBadAddress},
    };
    for (const auto& c : cases) EXPECT_EQ(rig.mgr->devmanager_addDevice_deviceInfo(c.record()), c.code) << c.what;
    // A trial leaves nothing behind in the registry.
    EXPECT_TRUE(rig.mgr->get_devices_array().empty());
}

// A camera that never answers: the trial ends within the opening's time limit, as a time-out.
TEST_F(CameraTest, SilentServerIsATimeOut) {
    start();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0); // accepts connections, never says a word
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    auto d = rig.record("/main");
    d.setMainAddress("rtsp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/main");
    EXPECT_EQ(rig.mgr->devmanager_addDevice_deviceInfo(d), kry::kResultTimeout);
    ::close(fd);
}

TEST_F(CameraTest, H264MainAndSubStreamsPlayWithTheirSound) {
    start();
    const int dev = create(rig.record("/main", "/sub"));
    ASSERT_EQ(rig.play(dev), 1);
    EXPECT_EQ(cameraOf(dev)->playingAddress(), rig.server->url("/main"));
    EXPECT_EQ(cameraOf(dev)->playingCodec(), kVideoCodecH264);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 10 && rig.reports.soundBlocks >= 10; }));
    EXPECT_EQ(rig.reports.width, 320);
    EXPECT_EQ(rig.reports.height, 240);
    // The picture is the one libavformat and libavcodec make of the same (still) test pattern.
    expectPictureAsLibav(rig.server->url("/main"));
    // G.711 mu-law as 8 kHz PCM, a tone, not silence.
    EXPECT_EQ(rig.reports.soundRate, 8000);
    EXPECT_GT(rig.reports.loudest, 3000);
    EXPECT_GT(rig.mgr->devmanager_getVideoDataFlow_devID(dev), 0u);

    // The sub stream: the second address, its own size, G.711 A-law.
    rig.reports.reset();
    ASSERT_EQ(rig.mgr->devmanager_requestVideoFromDevice_devID(dev, 1, 1), 1);
    EXPECT_EQ(cameraOf(dev)->playingAddress(), rig.server->url("/sub"));
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 5 && rig.reports.width == 160; }));
    EXPECT_EQ(rig.reports.height, 120);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.loudest > 3000; }));

    EXPECT_EQ(rig.mgr->devmanager_stopVideoFromDevice_devID(dev, 1, 1), 1);
    EXPECT_EQ(cameraOf(dev)->playingAddress(), "");
    rig.mgr->devmanager_logoutFromDevice_devID(dev);
    EXPECT_EQ(rig.mgr->devmanager_isConnectMainToDevice(dev), 2);
}

TEST_F(CameraTest, H265WithAacAndH264WithAacPlay) {
    start();
    for (const char* path : {"/hevc", "/aac"}) {
        rig.reports.reset();
        const int dev = create(rig.record(path));
        ASSERT_EQ(rig.play(dev), 1) << path;
        EXPECT_EQ(cameraOf(dev)->playingCodec(), std::string(path) == "/hevc" ? kVideoCodecH265 : kVideoCodecH264);
        ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 10 && rig.reports.soundBlocks >= 10; }))
            << path << ": " << rig.reports.frames << " pictures, " << rig.reports.soundBlocks << " sound blocks";
        EXPECT_EQ(rig.reports.width, 320) << path;
        EXPECT_EQ(rig.reports.soundRate, 8000) << path;
        EXPECT_GT(rig.reports.loudest, 3000) << path;
        if (std::string(path) == "/hevc") expectPictureAsLibav(rig.server->url(path));
        rig.mgr->devmanager_deleteDevice_devID(dev);
    }
}

TEST_F(CameraTest, UdpTransportPlays) {
    start();
    const int dev = create(rig.record("/main", "", true));
    ASSERT_EQ(rig.play(dev), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 10 && rig.reports.soundBlocks >= 5; }));
    bool udp = false;
    for (const auto& l : log.lines()) udp = udp || l.find("over UDP") != std::string::npos;
    EXPECT_TRUE(udp) << "the stream was not read over UDP";
}

TEST_F(CameraTest, BasicAuthenticationPlays) {
    start({"--auth", "basic"});
    const int dev = create(rig.record("/main"));
    ASSERT_EQ(rig.play(dev), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 5; }));
    auto d = rig.record("/main");
    d.setPasswd("wrong-one");
    EXPECT_EQ(rig.mgr->devmanager_addDevice_deviceInfo(d), kry::kResultRefused);
}

// The stream goes away (the server stops it and cuts its viewers off): the channel and the camera
// read as closed, and once the stream is back a new login plays it again.
TEST_F(CameraTest, LostStreamIsReportedAndComesBack) {
    start();
    const int dev = create(rig.record("/main"));
    ASSERT_EQ(rig.play(dev), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 5; }));
    ASSERT_TRUE(rig.server->command("stop /main"));
    const auto lost = [&] {
        return rig.mgr->devmanager_isConnectVideoToDevice(dev, 1) == 2 && rig.mgr->devmanager_isConnectMainToDevice(dev) == 2;
    };
    for (int i = 0; i < 100 && !lost(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(lost());
    // While it is gone, a login (without a logout first, as after a lost recorder) says so.
    EXPECT_EQ(rig.mgr->devmanager_loginToDevice_devID(dev), kry::kResultNotFound);
    EXPECT_EQ(rig.mgr->devmanager_isConnectMainToDevice(dev), 2);
    ASSERT_TRUE(rig.server->command("start /main"));
    rig.reports.reset();
    ASSERT_EQ(rig.play(dev), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 5; }));
}

// The stream falls silent while its connection stays open: lost after the stall limit; back once
// it flows again. Stopping a silent stream returns without waiting for the camera.
TEST_F(CameraTest, SilentStreamIsLostAndClosingItDoesNotWait) {
    start();
    const int dev = create(rig.record("/aac"));
    ASSERT_EQ(rig.play(dev), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 5; }));
    ASSERT_TRUE(rig.server->command("stall /aac"));
    for (int i = 0; i < 100 && rig.mgr->devmanager_isConnectVideoToDevice(dev, 1) != 2; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.mgr->devmanager_isConnectVideoToDevice(dev, 1), 2);
    EXPECT_EQ(rig.mgr->devmanager_isConnectMainToDevice(dev), 2);

    // Again, and this time closed while silent (before the stall limit): the stop returns.
    rig.mgr->devmanager_logoutFromDevice_devID(dev);
    ASSERT_TRUE(rig.server->command("resume /aac"));
    rig.reports.reset();
    ASSERT_EQ(rig.play(dev), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 5; }));
    ASSERT_TRUE(rig.server->command("stall /aac"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.mgr->devmanager_stopVideoFromDevice_devID(dev, 1, 0), 1);
    rig.mgr->devmanager_disconnectVideoFromDevice_devID(dev, 1);
    rig.mgr->devmanager_logoutFromDevice_devID(dev);
    rig.mgr->devmanager_deleteDevice_devID(dev);
    ASSERT_TRUE(rig.server->command("resume /aac"));
}

// Local recordings of either codec are MP4 files ffprobe reads with the right sample entry.
TEST_F(CameraTest, RecordingsOfH264AndH265AreMp4FilesOfTheirCodec) {
    start();
    struct Case {
        const char* path;
        const char* codec;
        const char* tag;
    };
    for (const Case c : {Case{"/main", "h264", "avc1"}, Case{"/hevc", "hevc", "hvc1"}}) {
        rig.reports.reset();
        const int dev = create(rig.record(c.path));
        ASSERT_EQ(rig.play(dev), 1) << c.path;
        ASSERT_EQ(rig.mgr->devmanager_startRecord_devID(dev, 1), 1) << c.path;
        const int from = rig.reports.frames;
        ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= from + 60; })) << c.path;
        rig.mgr->devmanager_stopRecord_devID(dev, 1);
        const auto files = rig.recordings();
        ASSERT_EQ(files.size(), 1u) << c.path;
        const Probe p = ffprobe(files[0]);
        EXPECT_EQ(p.codec, c.codec) << files[0];
        EXPECT_EQ(p.tag, c.tag) << files[0];
        EXPECT_EQ(p.width, 320) << files[0];
        EXPECT_GE(p.frames, 25) << files[0];
        fs::remove(files[0]);
        rig.mgr->devmanager_deleteDevice_devID(dev);
    }
    // Nothing playing: nothing to record.
    const int idle = create(rig.record("/main"));
    EXPECT_EQ(rig.mgr->devmanager_startRecord_devID(idle, 1), kry::kResultNotOnline);
}

// What a stream carries no answer for: alarms never come, a record search finds nothing, and the
// maker's own operations are refused as not supported.
TEST_F(CameraTest, OperationsAStreamCannotServe) {
    start();
    const int dev = create(rig.record("/main"));
    ASSERT_EQ(rig.mgr->devmanager_loginToDevice_devID(dev), 1);
    EXPECT_EQ(rig.mgr->devmanager_openAlarmToDevice_devID(dev, 0, 1), 1);
    EXPECT_EQ(rig.mgr->playback_searchVideoFile_devID(dev, 1, 0, 86400), 1);
    EXPECT_EQ(rig.reports.fileResults, 1);
    EXPECT_EQ(rig.reports.lastFileCount, 0u);
    EXPECT_EQ(rig.mgr->devmanager_ptzControl_devID(dev, 1, 1), kry::kResultNotSupported);
    EXPECT_EQ(rig.mgr->voiceTalk_requestVoiceTalk_devID(dev), kry::kResultNotSupported);
    EXPECT_EQ(rig.mgr->devmanager_remoteKeyboard_devID(dev, 3), kry::kResultNotSupported);
    EXPECT_EQ(rig.mgr->zeroVideo_requestZeroVideo_devID(dev, 1, 4), kry::kResultNotSupported);
    EXPECT_EQ(rig.mgr->playback_requestVideoFile_devID(dev, 1, DirInfo{}), kry::kResultNotSupported);
    EXPECT_EQ(rig.mgr->deviceSetting_searchDeviceVersionFromDevice_devID(dev), kry::kResultNotSupported);
    EXPECT_TRUE(rig.mgr->devmanager_main_isConnected(dev));
    EXPECT_EQ(rig.mgr->devmanager_get_devInfo_fromDevID(dev)->nChnNum(), "1");
}

// No log line, the SDK's or libavformat's own, ever holds the password, whether it was refused or
// accepted, typed in the address or kept in the record.
TEST_F(CameraTest, NoLogLineHoldsThePassword) {
    const std::string password = "Pw-4c3#x@y/z";
    start({"--password", password});
    kryLogSetVerbose(true);
    auto wrong = rig.record("/main");
    wrong.setPasswd("Wr0ng-pw/9");
    EXPECT_EQ(rig.mgr->devmanager_addDevice_deviceInfo(wrong), kry::kResultRefused);
    const int dev = create(rig.record("/main"));
    ASSERT_EQ(rig.play(dev), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 3; }));
    auto typed = rig.record("/main");
    typed.setUserName("");
    typed.setPasswd("");
    typed.setMainAddress("rtsp://viewer:" + camera::percentEncode(password) + "@127.0.0.1:" + std::to_string(rig.server->port()) + "/nowhere");
    EXPECT_EQ(rig.mgr->devmanager_addDevice_deviceInfo(typed), kry::kResultNotFound);
    // libavformat's own refusal: a server that takes UDP only, asked over TCP with the account.
    auto udpOnly = testsupport::RtspServerPeer::start(rig.peers, {"--password", password, "--transport", "udp"});
    ASSERT_TRUE(udpOnly) << rig.peers.error();
    auto tcp = rig.record("/main");
    tcp.setMainAddress(udpOnly->url("/main"));
    EXPECT_EQ(rig.mgr->devmanager_addDevice_deviceInfo(tcp), kry::kResultTransportRefused);
    rig.mgr->devmanager_deleteDevice_devID(dev);
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    bool ffmpegSpoke = false;
    for (const auto& l : lines) {
        ffmpegSpoke = ffmpegSpoke || l.find("libav:") != std::string::npos;
        for (const std::string& secret : {password, std::string("Wr0ng-pw/9"), camera::percentEncode(password)})
            EXPECT_EQ(l.find(secret), std::string::npos) << l;
    }
    EXPECT_TRUE(ffmpegSpoke) << "libavformat's lines did not reach the log";
}

// A camera that announces a DESCRIBE answer of a gigabyte (and starts sending it) gets no buffer of
// that size: the opening fails at once instead of reading it in, saying the answer is more than read.
TEST_F(CameraTest, HugeDescribeAnswerIsRefusedAtOnce) {
    start(); // for the registry
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    std::atomic<bool> done{false};
    // Answers each request with a status line, its CSeq and, for DESCRIBE, a huge announced body
    // of which it keeps sending bytes.
    std::thread peer([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        std::string got;
        char buf[2048];
        while (!done) {
            const ssize_t r = ::recv(c, buf, sizeof buf, 0);
            if (r <= 0) break;
            got.append(buf, size_t(r));
            const size_t end = got.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            const std::string request = got.substr(0, end);
            got.erase(0, end + 4);
            std::string cseq = "1";
            if (const size_t at = request.find("CSeq: "); at != std::string::npos)
                cseq = request.substr(at + 6, request.find("\r\n", at) - at - 6);
            if (request.rfind("DESCRIBE", 0) == 0) {
                const std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + cseq +
                                         "\r\nContent-Type: application/sdp\r\nContent-Length: 1000000000\r\n\r\n";
                ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
                const std::string junk(65536, 'v');
                while (!done && ::send(c, junk.data(), junk.size(), MSG_NOSIGNAL) > 0) {
                }
                break;
            }
            const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\nPublic: OPTIONS, DESCRIBE\r\n\r\n";
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(c);
    });
    auto d = rig.record("/main");
    d.setMainAddress("rtsp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/huge");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.mgr->devmanager_addDevice_deviceInfo(d), kry::kResultBadAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, CameraRig::settings().camera.openTimeout);
    done = true;
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    peer.join();
}

// A description of more streams than the SDK looks at, or larger than it reads, is refused before
// any SETUP: a camera can't make the program set up thousands of streams, nor hand it megabytes of
// description. Also when only libavformat's own DESCRIBE gets the long description.
TEST_F(CameraTest, ADescriptionOfMoreStreamsThanLookedAtIsRefusedBeforeAnySetup) {
    start(); // for the registry
    auto sdpOf = [](int streams, size_t padding) {
        std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\n";
        for (int i = 0; i < streams; ++i)
            sdp += "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track" + std::to_string(i) + "\r\n";
        if (padding) sdp += "a=x-padding:" + std::string(padding, 'p') + "\r\n";
        return sdp;
    };
    struct Case {
        const char* what;
        std::string first, later; // the first DESCRIBE's description, and the others'
    };
    const Case cases[] = {
        {"5,001 streams", sdpOf(5001, 0), sdpOf(5001, 0)},
        {"nine streams", sdpOf(9, 0), sdpOf(9, 0)},
        {"a description of 5 MB", sdpOf(1, 5 << 20), sdpOf(1, 5 << 20)},
        {"nine streams to libavformat alone", sdpOf(1, 0), sdpOf(9, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int describes = 0;
        ScriptedCamera camera([&](const std::string& method, int cseq) -> std::string {
            const std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n";
            if (method == "OPTIONS") return head + "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
            if (method != "DESCRIBE") return head + "Session: 1\r\n\r\n";
            const std::string& sdp = ++describes == 1 ? c.first : c.later;
            return head + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        });
        auto d = rig.record("/main");
        d.setMainAddress(camera.url("/many"));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(rig.mgr->devmanager_addDevice_deviceInfo(d), kry::kResultBadAnswer);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        for (const auto& m : camera.methods()) EXPECT_NE(m, "SETUP");
    }
}

// A login whose camera stalls (silent, halfway through an answer, or in a head that never ends)
// is ended by the camera's delete: releasing the facade right after waits for nothing on the
// network (its pass of the login ends at once), whatever the opening's time limit.
TEST(CameraClosing, ADeleteEndsALoginWaitingForAStalledCamera) {
    struct Case {
        const char* what;
        std::function<std::string(int cseq)> describe;
    };
    const Case cases[] = {
        {"silent", [](int) { return std::string(); }},
        {"halfway through its answer",
         [](int c) { return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(c) + "\r\nContent-Length: 400\r\n\r\nv=0\r\n"; }},
        {"a head that never ends",
         [](int c) {
             std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(c) + "\r\n";
             for (int i = 0; i < 40; ++i) head += "X-Line-" + std::to_string(i) + ": " + std::string(300, 'x') + "\r\n";
             return head; // no blank line
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedCamera camera([&](const std::string& method, int cseq) { return method == "DESCRIBE" ? c.describe(cseq) : std::string(); });
        qxkrySettings k;
        k.useP2PClient = false;
        k.device = CameraRig::settings(); // an opening may take 6 s
        auto facade = std::make_unique<qxkry>(k);
        qxkry* sdk = facade.get();
        DeviceInfo d;
        d.setKind("1");
        d.setDevname("stalled");
        d.setMainAddress(camera.url("/stalled"));
        d.setUserName("viewer");
        d.setPasswd("secret");
        const int dev = sdk->devmanager_createDevice_deviceInfo(d);
        std::atomic<int> login{0};
        std::thread t([&] { login = sdk->devmanager_loginToDevice_devID(dev); });
        for (int i = 0; i < 100 && camera.methods().empty(); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_FALSE(camera.methods().empty()) << "the login asked the camera";
        std::this_thread::sleep_for(200ms); // well into its wait
        const auto t0 = std::chrono::steady_clock::now();
        sdk->devmanager_deleteDevice_devID(dev);
        facade.reset();
        const auto took = std::chrono::steady_clock::now() - t0;
        t.join();
        EXPECT_LT(took, 500ms) << "the release waited for the camera";
        EXPECT_LT(login.load(), 1) << "the login did not succeed";
    }
}

// A stream the camera ends (a server at the end of the file it loops) closes the channel alone:
// the camera still answers, the link reads as ended, and asked for again the stream plays anew.
TEST_F(CameraTest, AStreamTheCameraEndsRestartsWithoutLosingTheCamera) {
    start();
    const int dev = create(rig.record("/loop"));
    ASSERT_EQ(rig.play(dev), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 5; }));
    for (int i = 0; i < 100 && rig.mgr->devmanager_isConnectVideoToDevice(dev, 1) != 2; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(rig.mgr->devmanager_isConnectVideoToDevice(dev, 1), 2) << "the stream ended after its 3 s";
    EXPECT_TRUE(rig.mgr->devmanager_isStreamEndedOnDevice(dev, 1));
    EXPECT_EQ(rig.mgr->devmanager_isConnectMainToDevice(dev), 1) << "the camera is not lost";
    rig.reports.reset();
    ASSERT_GT(rig.mgr->devmanager_connectVideoToDevice_devID(dev, 1), 0);
    EXPECT_FALSE(rig.mgr->devmanager_isStreamEndedOnDevice(dev, 1));
    ASSERT_EQ(rig.mgr->devmanager_requestVideoFromDevice_devID(dev, 1, 0), 1);
    EXPECT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 5; }));
    // A stream that goes away for good is still a lost camera (see LostStreamIsReportedAndComesBack).
}

