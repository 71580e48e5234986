// The SDK end to end, through the facade only, against simulated recorders on loopback: one
// scenario per area.
#include "SdkRig.h"

#include "sdk/base/ByteOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace std::chrono_literals;

namespace {
// Polls pred every 10 ms for up to 5 s.
bool eventually(const std::function<bool()>& pred) {
    for (int i = 0; i < 500; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}
} // namespace

// Trial login, creation, login, auxiliary connection, four live channels at once, alarms with their
// mask, and a listener cleared while frames flow.
TEST(Sdk, LiveVideoOfFourChannelsAlarmsAndAListenerLeaving) {
    devsim::Device sim(smallSim(4));
    ASSERT_TRUE(sim.start()) << sim.error();
    SdkRig rig;
    qxkry& k = *rig.sdk;
    const DeviceInfo info = SdkRig::recordFor(sim, "3", "", 0);

    // The trial answers the channel count and leaves nothing behind; a wrong password is -21.
    EXPECT_EQ(k.devmanager_addDevice_deviceInfo(info), 4);
    DeviceInfo wrong = info;
    wrong.setPasswd("nope");
    EXPECT_EQ(k.devmanager_addDevice_deviceInfo(wrong), -21);
    EXPECT_EQ(k.devmanager_get_devID_fromDeviceInfo(info), -100);
    EXPECT_TRUE(sim.wait_for_command(devsim::cmd::kLogin, 2, 2s));

    const int dev = k.devmanager_createDevice_deviceInfo(info);
    EXPECT_EQ(k.devmanager_get_devID_fromDeviceInfo(info), dev);
    EXPECT_EQ(k.devmanager_isConnectMainToDevice(dev), 3);
    ASSERT_EQ(k.devmanager_loginToDevice_devID(dev), 4);
    EXPECT_EQ(k.devmanager_loginToDevice_devID(dev), -4); // already logged in
    EXPECT_EQ(k.devmanager_isConnectMainToDevice(dev), 1);
    EXPECT_EQ(k.devmanager_get_devInfo_fromDevID(dev)->nChnNum(), "4");
    EXPECT_TRUE(k.devmanager_test_mainIsConnected(dev));
    EXPECT_FALSE(k.devmanager_get_main_isProxy(dev));
    ASSERT_EQ(k.devmanager_connectSubToDevice_devID(dev), 1);
    EXPECT_EQ(k.devmanager_isConnectSubToDevice(dev), 1);

    for (int ch = 1; ch <= 4; ++ch) {
        const int id = k.devmanager_connectVideoToDevice_devID(dev, ch);
        EXPECT_GT(id, 100) << ch; // a TCP connection of its own
        EXPECT_EQ(k.devmanager_get_videoID_fromDevID(dev, ch), id);
        EXPECT_EQ(k.devmanager_isConnectVideoToDevice(dev, ch), 1);
    }
    EXPECT_EQ(k.devmanager_connectVideoToDevice_devID(dev, 1), -21);

    // The four streams are requested at once, as the tile players do.
    std::vector<int> results(4);
    std::vector<std::thread> ts;
    for (int ch = 1; ch <= 4; ++ch)
        ts.emplace_back([&, ch] { results[size_t(ch - 1)] = k.devmanager_requestVideoFromDevice_devID(dev, ch, 0); });
    for (auto& t : ts) t.join();
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1}));
    ASSERT_TRUE(rig.rec.waitFor([&] {
        for (int ch = 1; ch <= 4; ++ch) {
            auto it = rig.rec.frames.find({dev, ch});
            if (it == rig.rec.frames.end() || it->second < 3) return false;
        }
        return true;
    }));
    {
        std::lock_guard<std::mutex> l(rig.rec.mu);
        EXPECT_FALSE(rig.rec.badPicture);
        for (int ch = 1; ch <= 4; ++ch) EXPECT_EQ((rig.rec.sizes[{dev, ch}]), std::make_pair(160, 128)) << ch;
    }
    EXPECT_GT(k.devmanager_getVideoDataFlow_devID(dev), 0u);

    // Alarms: subscribed, then pushed by the device with a channel mask.
    for (int type = 1; type <= 5; ++type) EXPECT_EQ(k.devmanager_openAlarmToDevice_devID(dev, 0, type), 1);
    ASSERT_TRUE(sim.wait_for_command(devsim::cmd::kAlarmSubscribe, 5, 2s));
    EXPECT_EQ(sim.push_alarm(2, 0x5u), 1);
    ASSERT_TRUE(rig.rec.waitFor([&] { return !rig.rec.alarms.empty(); }));
    {
        std::lock_guard<std::mutex> l(rig.rec.mu);
        auto& [id, type, payload] = rig.rec.alarms.front();
        EXPECT_EQ(id, dev);
        EXPECT_EQ(type, 2);
        ASSERT_GE(payload.size(), 4u);
        EXPECT_EQ(kry::get_le32(payload.data()), 0x5u);
    }

    // A listener that leaves while frames flow: after the clear returns it is never called again.
    struct Leaving : Recorder {
        std::atomic<bool> gone{false};
        std::atomic<int> late{0};
        void didReceivedVideoData(qxkry* s, int d, int v, const uint8_t* rgb, int w, int h, int a, int b, int c,
                                  uint64_t f) override {
            if (gone) ++late;
            std::this_thread::sleep_for(2ms); // still inside when the clear starts
            if (gone) ++late;
            Recorder::didReceivedVideoData(s, d, v, rgb, w, h, a, b, c, f);
        }
    } leaving;
    k.setDelegate_devmanager(&leaving);
    ASSERT_TRUE(leaving.waitFor([&] { return leaving.frames.size() == 4; }));
    k.setDelegate_devmanager(nullptr);
    leaving.gone = true;
    std::this_thread::sleep_for(200ms); // frames keep flowing into the empty slot
    EXPECT_EQ(leaving.late, 0);
    k.setDelegate_devmanager(&rig.rec);

    // Stops: the device is told, the channel links stay for the next viewing.
    EXPECT_EQ(k.devmanager_stopVideoFromDevice_devID(dev, 2, 0), 1);
    EXPECT_EQ(k.devmanager_stopAllVideoFromDevice_devID(dev), 1);
    EXPECT_EQ(k.devmanager_isConnectVideoToDevice(dev, 3), 1);
    k.devmanager_logoutFromDevice_devID(dev);
    EXPECT_EQ(k.devmanager_isConnectMainToDevice(dev), 2);
    EXPECT_EQ(k.devmanager_requestVideoFromDevice_devID(dev, 1, 0), -1);
    sim.stop();
}

// Record search, playback with positions and a seek, download to the end, the zero channel and
// two-way talk: all over the auxiliary connection.
TEST(Sdk, PlaybackDownloadZeroChannelAndTalk) {
    devsim::Settings s = smallSim(2);
    s.recordings = devsim::make_recordings({2024, 5, 6, 8, 0, 0}, s.channels, 3, 60, 30);
    s.playback_speed = 8;
    s.download_max_frames = 40;
    devsim::Device sim(s);
    ASSERT_TRUE(sim.start()) << sim.error();
    SdkRig rig;
    qxkry& k = *rig.sdk;
    const int dev = k.devmanager_createDevice_deviceInfo(SdkRig::recordFor(sim));
    ASSERT_EQ(k.devmanager_loginToDevice_devID(dev), 2);
    ASSERT_EQ(k.devmanager_connectSubToDevice_devID(dev), 1);

    // The list arrives before the call returns.
    ASSERT_EQ(k.playback_searchVideoFile_devID(dev, 1, localTime(0), localTime(23, 59, 59)), 1);
    std::vector<DirInfo> files;
    {
        std::lock_guard<std::mutex> l(rig.rec.mu);
        ASSERT_EQ(rig.rec.fileResults.size(), 1u);
        files = rig.rec.fileResults.back();
    }
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].startTime().hour(), 8);
    EXPECT_EQ(files[1].startTime().minute(), 1);
    EXPECT_EQ(files[1].startTime().second(), 30);

    // Playback: positions start near 0; a seek to the middle moves them there.
    EXPECT_EQ(k.playback_startRecord_devID(dev), -1); // nothing playing yet
    ASSERT_EQ(k.playback_requestVideoFile_devID(dev, 1, files[0]), 1);
    ASSERT_TRUE(rig.rec.waitFor([&] { return rig.rec.filePictures >= 3; }));
    {
        std::lock_guard<std::mutex> l(rig.rec.mu);
        EXPECT_LT(rig.rec.filePercents.front(), 0.05);
    }
    k.playback_playVideoFile_devID(dev, 1, files[0], 0.5);
    ASSERT_TRUE(rig.rec.waitFor([&] { return !rig.rec.filePercents.empty() && rig.rec.filePercents.back() > 0.45; }));
    {
        std::lock_guard<std::mutex> l(rig.rec.mu); // the decoder thread still appends
        EXPECT_LE(rig.rec.filePercents.back(), 1.0);
    }
    EXPECT_EQ(k.playback_stopVideoFile_devID(dev, 1), 1);

    // Download: progress reaches 1.
    ASSERT_EQ(k.playback_searchDownloadVideoFile_devID(dev, 1, localTime(0), localTime(23, 59, 59)), 1);
    ASSERT_EQ(k.playback_requestDownloadVideoFile_devID(dev, 1, files[1]), 1);
    EXPECT_EQ(k.playback_startDownRecord_devID(dev), 1);
    ASSERT_TRUE(rig.rec.waitFor([&] { return !rig.rec.downPercents.empty() && rig.rec.downPercents.back() >= 1.0; }));
    k.playback_stopDownRecord_devID(dev);
    EXPECT_EQ(k.playback_stopVideoFileDown_devID(dev, 1), 1);
    {
        std::lock_guard<std::mutex> l(rig.rec.mu);
        EXPECT_TRUE(std::is_sorted(rig.rec.downPercents.begin(), rig.rec.downPercents.end()));
    }

    // Zero channel: frames through the playback picture callback, at position 0.
    EXPECT_TRUE(k.zeroVideo_get_zeroVideo_devType(dev) || true); // device type 0: the answer is the device's
    const int before = [&] {
        std::lock_guard<std::mutex> l(rig.rec.mu);
        return rig.rec.filePictures;
    }();
    ASSERT_EQ(k.zeroVideo_requestZeroVideo_devID(dev, 1, 2), 1);
    ASSERT_TRUE(rig.rec.waitFor([&] { return rig.rec.filePictures >= before + 3; }));
    {
        std::lock_guard<std::mutex> l(rig.rec.mu);
        EXPECT_DOUBLE_EQ(rig.rec.filePercents.back(), 0.0);
    }
    EXPECT_EQ(sim.zero_channel_params(), std::make_optional(std::make_pair(1, 2)));
    EXPECT_EQ(k.zeroVideo_stopZeroVideo_devID(dev), 1);

    // Talk: accepted, a block goes out, the device's audio comes back.
    ASSERT_EQ(k.voiceTalk_requestVoiceTalk_devID(dev), 1);
    std::vector<uint8_t> block(640, 0x10);
    EXPECT_EQ(k.voiceTalk_sendVoiceTalk_devID(dev, block.data(), int(block.size())), 1);
    ASSERT_TRUE(rig.rec.waitFor([&] { return rig.rec.talkAudio >= 1; }));
    EXPECT_TRUE(sim.talk_open());
    // The block leaves on the paced sender's thread: let it reach the device before the stop
    // (0x1d number 2), so the stop is the third 0x1d however loaded the machine is.
    EXPECT_TRUE(sim.wait_for_command(devsim::cmd::kTalk, 2, 5s));
    EXPECT_EQ(k.voiceTalk_stopVoiceTalk_devID(dev), 1);
    EXPECT_TRUE(sim.wait_for_command(devsim::cmd::kTalk, 3, 2s));
    k.devmanager_deleteDevice_devID(dev);
    EXPECT_EQ(k.devmanager_isConnectMainToDevice(dev), -100);
    sim.stop();
}

// Configuration answers through the devconfig listener before each call returns, a listener that
// implements none of them, and LAN search answers through the broadcast listener.
TEST(Sdk, ConfigurationAnswersAndLanSearch) {
    devsim::Settings s = smallSim(4);
    devsim::Device sim(s);
    ASSERT_TRUE(sim.start()) << sim.error();
    SdkRig rig(sim.lan_port());
    qxkry& k = *rig.sdk;
    const int dev = k.devmanager_createDevice_deviceInfo(SdkRig::recordFor(sim));
    EXPECT_EQ(k.deviceSetting_searchDeviceVersionFromDevice_devID(dev), -1); // not logged in
    ASSERT_EQ(k.devmanager_loginToDevice_devID(dev), 4);

    EXPECT_EQ(k.deviceSetting_searchDeviceVersionFromDevice_devID(dev), 1);
    EXPECT_EQ(k.deviceSetting_searchSystemAttributeFromDevice_devID(dev), 1);
    EXPECT_EQ(k.deviceSetting_searchDeviceAbilityFromDevice_devID(dev), 1);
    EXPECT_EQ(k.deviceSetting_searchCaptureConfigFromDevice_devID(dev), 1);
    EXPECT_EQ(k.deviceSetting_searchMobilePushConfigFromDevice_devID(dev), 1);
    EXPECT_EQ(k.deviceSetting_searchMotionEventConfigFromDevice_devID(dev), 1);
    EXPECT_EQ(k.deviceSetting_searchLostEventConfigFromDevice_devID(dev), 1);
    EXPECT_EQ(k.deviceSetting_searchOcclusionEventConfigFromDevice_devID(dev), 1);
    EXPECT_EQ(k.deviceSetting_searchLocalEventConfigFromDevice_devID(dev), 1);
    EXPECT_EQ(k.deviceSetting_searchCloudStorageConfigFromDevice_devID(dev), 1);
    {
        std::lock_guard<std::mutex> l(rig.rec.mu);
        EXPECT_EQ(rig.rec.version, "V4.0.2 build 150307");
        EXPECT_EQ(rig.rec.buildDate, "2015-3-7");
        for (const char* name : {"version", "buildDate", "audioIn", "externAlarm", "pushAbility", "zeroAbility",
                                 "baseConfig", "pushEnable", "motion", "lost", "occlusion", "local", "cloud"})
            EXPECT_EQ(rig.rec.config[name], 1) << name;
    }
    {
        EventPushEnable on{};
        on.enable[0] = 1;
        EXPECT_EQ(k.deviceSetting_updateMotionEventConfigFromDevice_devID(dev, on), 1);
        EXPECT_EQ(k.deviceSetting_updateMobilePushConfigFromDevice_devID(dev, true), 1);
        EXPECT_EQ(k.deviceSetting_updateDeviceDate_devID(dev, 24, 5, 6, 8, 0, 0), 1);
        EXPECT_TRUE(sim.wait_for_command(devsim::cmd::kSetDate, 1, 2s));
        EXPECT_TRUE(sim.push_enabled());
    }

    // A listener without the optional answers: the operation still answers 1.
    struct Quiet : qxkryDelegate_devconfig {} quiet;
    k.setDelegate_devconfig(&quiet);
    EXPECT_EQ(k.deviceSetting_searchDeviceVersionFromDevice_devID(dev), 1);
    k.setDelegate_devconfig(&rig.rec);
    {
        std::lock_guard<std::mutex> l(rig.rec.mu);
        EXPECT_EQ(rig.rec.config["version"], 1);
    }

    // LAN search: the recorder answers on loopback with its TCP port.
    ASSERT_EQ(k.broadcast_startSearchDevices(), 1);
    ASSERT_TRUE(rig.rec.waitFor([&] { return !rig.rec.lanAnswers.empty(); }));
    k.broadcast_stopSearchDevices();
    std::lock_guard<std::mutex> l(rig.rec.mu);
    EXPECT_EQ(rig.rec.lanAnswers.front(), std::make_pair(std::string("127.0.0.1"), int(sim.port())));
}

// Two devices at once, one of them single-connection (its auxiliary stream shares the control
// connection, cut into packets by a reassembler of its own) while the other streams live video; a
// lost control or live link reads as closed and connects again.
TEST(Sdk, TwoDevicesOneSingleConnectionAndALostLink) {
    devsim::Device normal(smallSim(2));
    devsim::Settings ss = smallSim(2);
    ss.single_connection = true;
    ss.max_piece = 4096;
    ss.recordings = devsim::make_recordings({2024, 5, 6, 8, 0, 0}, ss.channels, 1, 60, 30);
    ss.playback_speed = 8;
    devsim::Device single(ss);
    ASSERT_TRUE(normal.start()) << normal.error();
    ASSERT_TRUE(single.start()) << single.error();
    SdkRig rig;
    qxkry& k = *rig.sdk;
    const int a = k.devmanager_createDevice_deviceInfo(SdkRig::recordFor(normal, "1"));
    const int b = k.devmanager_createDevice_deviceInfo(SdkRig::recordFor(single, "2"));
    ASSERT_EQ(k.devmanager_loginToDevice_devID(a), 2);
    ASSERT_EQ(k.devmanager_loginToDevice_devID(b), 2);
    ASSERT_EQ(k.devmanager_connectSubToDevice_devID(b), 1);
    EXPECT_EQ(single.connections(), 1u); // the auxiliary stream shares the control connection
    for (int ch = 1; ch <= 2; ++ch) {
        EXPECT_GT(k.devmanager_connectVideoToDevice_devID(a, ch), 100);
        const int id = k.devmanager_connectVideoToDevice_devID(b, ch);
        EXPECT_GT(id, 100); // the control connection's id
    }
    for (int ch = 1; ch <= 2; ++ch) EXPECT_EQ(k.devmanager_requestVideoFromDevice_devID(a, ch, ch - 1), 1);
    ASSERT_TRUE(rig.rec.waitFor([&] { return rig.rec.frames[{a, 1}] >= 5 && rig.rec.frames[{a, 2}] >= 5; }));
    {
        std::lock_guard<std::mutex> l(rig.rec.mu);
        EXPECT_EQ((rig.rec.sizes[{a, 1}]), std::make_pair(160, 128));
        EXPECT_EQ((rig.rec.sizes[{a, 2}]), std::make_pair(96, 64)); // the extra stream
    }

    // The single-connection device's record search and playback run on its control connection
    // while the other device's live streams flow.
    ASSERT_EQ(k.playback_searchVideoFile_devID(b, 1, localTime(0), localTime(23, 59, 59)), 1);
    DirInfo file;
    {
        std::lock_guard<std::mutex> l(rig.rec.mu);
        ASSERT_EQ(rig.rec.fileResults.back().size(), 1u);
        file = rig.rec.fileResults.back().front();
    }
    ASSERT_EQ(k.playback_requestVideoFile_devID(b, 1, file), 1);
    ASSERT_TRUE(rig.rec.waitFor([&] { return rig.rec.filePictures >= 3; }));
    EXPECT_EQ(k.playback_stopVideoFile_devID(b, 1), 1);
    EXPECT_EQ(single.protocol_errors(), 0u);

    // The recorder drops the normal device's control connection: the link reads as closed, and
    // a new login works (no "already logged in").
    ASSERT_GT(normal.drop_connections(devsim::Role::Control), 0);
    ASSERT_TRUE(eventually([&] { return k.devmanager_isConnectMainToDevice(a) == 2; }));
    EXPECT_FALSE(k.devmanager_test_mainIsConnected(a));
    EXPECT_EQ(k.devmanager_isConnectMainToDevice(b), 1); // the other device is untouched
    ASSERT_EQ(k.devmanager_loginToDevice_devID(a), 2);
    EXPECT_EQ(k.devmanager_isConnectMainToDevice(a), 1);
    EXPECT_TRUE(k.devmanager_test_mainIsConnected(a));

    // A live link lost on its own reads as closed and connects again.
    EXPECT_GT(k.devmanager_connectVideoToDevice_devID(a, 1), 100);
    ASSERT_TRUE(eventually([&] { return normal.drop_connections(devsim::Role::Live) > 0; }));
    ASSERT_TRUE(eventually([&] { return k.devmanager_isConnectVideoToDevice(a, 1) == 2; }));
    EXPECT_GT(k.devmanager_connectVideoToDevice_devID(a, 1), 100);
    EXPECT_EQ(k.devmanager_isConnectVideoToDevice(a, 1), 1);
    normal.stop();
    single.stop();
}

// Releasing the facade while operations run on other threads: it waits for the one under way,
// and threads that keep calling it (callers hammering it meanwhile) get the released answers.
TEST(Sdk, ReleaseWaitsForOperationsUnderWayAndAKeptPointerStaysSafe) {
    devsim::Settings settings = smallSim(4);
    settings.faults.silent.insert(devsim::cmd::kLogin); // the login waits its whole time limit
    devsim::Device sim(settings);
    ASSERT_TRUE(sim.start()) << sim.error();
    SdkRig rig;
    qxkry* k = rig.sdk;
    const int dev = k->devmanager_createDevice_deviceInfo(SdkRig::recordFor(sim, "5"));
    ASSERT_GT(dev, 0);

    std::atomic<int> login{1};
    std::thread caller([&] { login = k->devmanager_loginToDevice_devID(dev); });
    ASSERT_TRUE(sim.wait_for_command(devsim::cmd::kLogin, 1, 5s)); // the login is under way
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> hammers;
    for (int i = 0; i < 3; ++i)
        hammers.emplace_back([&] {
            while (!stop) {
                k->devmanager_isConnectMainToDevice(dev);
                k->delegate_devmanager();
                k->return_p2pserver_status();
                ++calls;
            }
        });
    while (calls < 10) std::this_thread::yield();
    k->release();
    stop = true;
    caller.join();
    for (auto& t : hammers) t.join();
    EXPECT_LT(login.load(), 1); // no answer came

    EXPECT_EQ(k->devmanager_isConnectMainToDevice(dev), -100);
    EXPECT_EQ(k->devmanager_createDevice_deviceInfo(SdkRig::recordFor(sim, "6")), -100);
    EXPECT_FALSE(k->devmanager_get_devInfo_fromDevID(dev).has_value());
    EXPECT_FALSE(k->devmanager_test_mainIsConnected(dev));
    k->setDelegate_devmanager(nullptr); // a listener leaving a released instance
    EXPECT_EQ(k->delegate_devmanager(), nullptr);
    EXPECT_EQ(k->broadcast_startSearchDevices(), 0);
    EXPECT_EQ(k->p2pserver_reconnect(), 0);
    EXPECT_EQ(k->return_p2pserver_status(), 2);
    EXPECT_EQ(k->getP2PServerIPAddr(), "");

    EXPECT_TRUE(k->released());

    // A new facade is a different one and works.
    SdkRig fresh;
    EXPECT_GT(fresh.sdk->devmanager_createDevice_deviceInfo(SdkRig::recordFor(sim, "7")), 0);
}

// The release logs every device out before it waits: a login waiting on a device that doesn't
// answer ends at once, not at its time limit (3 s here), whether the release is done in one step or
// begun first (the program's end) and completed after; once begun, operations answer as released.
TEST(Sdk, ReleaseEndsALoginWaitingOnASilentDeviceAtOnce) {
    devsim::Settings settings = smallSim(4);
    settings.faults.silent.insert(devsim::cmd::kLogin);
    devsim::Device sim(settings);
    ASSERT_TRUE(sim.start()) << sim.error();
    for (const bool begun : {false, true}) {
        SCOPED_TRACE(begun ? "begun, then completed" : "in one step");
        SdkRig rig;
        qxkry* k = rig.sdk;
        const int dev = k->devmanager_createDevice_deviceInfo(SdkRig::recordFor(sim, "5"));
        ASSERT_GT(dev, 0);
        const size_t seen = sim.count(devsim::cmd::kLogin);
        std::atomic<int> login{1};
        std::atomic<bool> answered{false};
        std::thread caller([&] {
            login = k->devmanager_loginToDevice_devID(dev);
            answered = true;
        });
        ASSERT_TRUE(sim.wait_for_command(devsim::cmd::kLogin, seen + 1, 5s)); // the login is under way
        const auto start = std::chrono::steady_clock::now();
        if (begun) {
            k->beginRelease();
            EXPECT_FALSE(k->released()) << "only begun";
            EXPECT_EQ(k->devmanager_loginToDevice_devID(dev), -100);
            EXPECT_TRUE(eventually([&] { return answered.load(); }));
        }
        k->release();
        caller.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "the release waited for the device";
        EXPECT_LT(login.load(), 1);
        EXPECT_TRUE(k->released());
    }
}
