// SIGTERM while a local recording runs: the application finishes the file before it ends, so the
// recording plays.
#include "app/shell/AppDelegate.h"
#include "base/AppSettings.h"
#include "base/BackgroundExit.h"

#include "support/ShellTestHome.h"
#include "platform/runtime/RunLoop.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"
#include "sdk/base/RecordFolder.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"
#include "tools/devsim/Device.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// Counts the video frames the device SDK delivers and lets the test block until a given total is
// reached; every other callback is ignored.
struct FrameCounter : qxkryDelegate_devmanager {
    std::mutex mu;
    std::condition_variable cv;
    int frames = 0;
    // The count goes up under the mutex and every waiter is woken, so waitFor can check its target
    // again.
    void didReceivedVideoData(qxkry*, int, int, const uint8_t*, int, int, int, int, int, uint64_t) override {
        std::lock_guard<std::mutex> l(mu);
        ++frames;
        cv.notify_all();
    }
    void didReceivedAudioData(qxkry*, int, int, const uint8_t*, int, int) override {}
    void didReceivedAlarmType(qxkry*, int, int, const uint8_t*, int) override {}
    void didReceivedVideoFileData(qxkry*, int, const uint8_t*, int, int, double) override {}
    void didReceivedAudioFileData(qxkry*, int, const uint8_t*, int, int) override {}
    void didReceivedVideoFileDownPercent(qxkry*, int, double) override {}
    void didReceivedVideoFileResult(qxkry*, int, const std::vector<DirInfo>&) override {}
    void didReceivedVoiceTalkData(qxkry*, int, const uint8_t*, int, int) override {}
    int count() {
        std::lock_guard<std::mutex> l(mu);
        return frames;
    }
    bool waitFor(int n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> l(mu);
        // wait_for with a predicate handles spurious wakeups and returns false if the total is
        // still below n when the limit runs out.
        return cv.wait_for(l, limit, [&] { return frames >= n; });
    }
};

// Video packets libavformat reads from the file (-1 when it cannot open it).
int videoPackets(const std::string& path) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
    // -1 stays the answer when the stream info cannot be read or the file has no video stream; 0
    // means a video stream was found with no packets in it.
    int packets = -1;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video >= 0) {
            packets = 0;
            AVPacket* pkt = av_packet_alloc();
            // Each packet is unreferenced after it is counted so one AVPacket can be reused for
            // the whole file.
            while (av_read_frame(fmt, pkt) >= 0) {
                if (pkt->stream_index == video) ++packets;
                av_packet_unref(pkt);
            }
            av_packet_free(&pkt);
        }
    }
    avformat_close_input(&fmt);
    return packets;
}

TEST(BackgroundExit, ARecordingRunningAtSigtermLeavesAFileThatPlays) {
    ShellTestHome home;
    AppSettings::registerDefaults();
    qxkrySettings s = AppSettings::sdkSettings();
    // P2P is turned off, so the facade reaches the simulator directly by the IP address and port
    // set below.
    s.useP2PClient = false;
    s.device.firstFrameTimeout = 8000ms;
    s.device.main.answerTimeout = 5000ms;
    s.device.media.answerTimeout = 5000ms;

    devsim::Settings sim;
    // A simulated recorder on loopback with four channels, 160x128 main video, a 25-frame loop and
    // a GOP of 10, which is small enough to give several keyframes within the frames waited for
    // below.
    sim.channels = 4;
    sim.main_width = 160, sim.main_height = 128;
    sim.loop_frames = 25;
    sim.gop = 10;
    devsim::Device device(sim);
    ASSERT_TRUE(device.start()) << device.error();

    FrameCounter counter;
    qxkry facade(s);
    qxkry* k = &facade;
    k->setDelegate_devmanager(&counter);
    DeviceInfo info;
    info.setDjLsh("1");
    info.setIsP2P("0");
    info.setIpaddr("127.0.0.1");
    info.setNPort(std::to_string(device.port()));
    info.setUserName("admin");
    info.setPasswd("123456");
    info.setDevname("recorder");
    info.setNChnNum("4");
    const int dev = k->devmanager_createDevice_deviceInfo(info);
    ASSERT_GT(k->devmanager_loginToDevice_devID(dev), 0);
    ASSERT_GT(k->devmanager_connectVideoToDevice_devID(dev, 1), 0);
    ASSERT_EQ(k->devmanager_requestVideoFromDevice_devID(dev, 1, 0), 1);
    ASSERT_EQ(k->devmanager_startRecord_devID(dev, 1), 1);
    // The target is 30 frames beyond the count so far, which proves frames keep flowing after the
    // recording has started.
    ASSERT_TRUE(counter.waitFor(counter.count() + 30, 20s)) << "frames flow while recording";

    // The program's wiring: SIGTERM enters the background.
    std::atomic<int> exitStatus{-1};
    AppDelegate::Options o;
    o.exitProcess = [&](int status) { exitStatus = status; };
    o.facade = k;
    AppDelegate app(o);
    // The handler runs the same path as entering the background, which is how the program maps
    // SIGTERM.
    BackgroundExit::shared().installSignalHandlers([&app] { app.applicationDidEnterBackground(); });
    // From here on no video callback reaches the counter.
    k->setDelegate_devmanager(nullptr);
    ASSERT_EQ(::raise(SIGTERM), 0);
    // The main run loop is pumped so the shutdown work the signal queued can run, until
    // exitProcess records a status or 30 seconds pass.
    EXPECT_TRUE(rt::RunLoop::main().runUntil([&] { return exitStatus.load() != -1; }, std::chrono::seconds(30)));
    BackgroundExit::shared().uninstallSignalHandlers();
    EXPECT_EQ(exitStatus.load(), 1);
    EXPECT_TRUE(k->released()) << "the program's end released the device SDK";

    // Exactly one recording must be in the record folder, and libavformat must read more than 10
    // video packets from it.
    auto files = RecordManager_qxkry::getArray(kry::RecordFolder(s.documentsPath, s.recordFolder));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GT(videoPackets(files[0]), 10) << files[0];
}

} // namespace
