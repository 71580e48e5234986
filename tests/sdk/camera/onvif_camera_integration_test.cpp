// ONVIF cameras in the device registry, against the test ONVIF camera (tools/onvifcam) whose
// stream addresses point at GStreamer's RTSP server (tools/rtspserver): the trial learns one channel
// per video source and what the camera offers; each channel plays its own source's stream and is
// reported under its own number; PTZ presses become ContinuousMove and Stop on that channel's
// profile, and presets are the camera's named ones; events come as alarms of the source's channel
// while an alarm type is subscribed, and stop coming once none is; the first play after the trial
// goes on from the trial's session; the login's refusals; the clock of a camera that refused set to
// ours; talk goes over the audio back channel of a camera whose profiles carry an audio output.
// The account never goes to a stream, talk or replay address on another host; events are long
// pulls, which a delete never waits for; a camera clock beyond this program's breaks nothing.
#include "CameraRig.h"

#include "sdk/base/ResultCodes.h"
#include "sdk/camera/RtspCamera.h"
#include "sdk/device/facade/SdkRuntime.h"
#include "support/OnvifCam.h"
#include "support/RecordingServers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <thread>

namespace {

using namespace camtest;

nlohmann::json camState(uint16_t port) {
    auto j = nlohmann::json::parse(testsupport::onvifCamControl(port, "/control/state"), nullptr, false);
    return j.is_discarded() ? nlohmann::json::object() : j;
}

class OnvifCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
        if (!testsupport::onvifCamAvailable()) GTEST_SKIP() << "Node.js or the ONVIF camera's packages are missing";
        std::string why;
        ASSERT_TRUE(rig.start({"--user", testsupport::kOnvifCamUser, "--password", testsupport::kOnvifCamPassword}, &why))
            << why;
    }
    testsupport::Peer* camera(std::vector<std::string> args) {
        args.insert(args.end(), {"--rtsp", "rtsp://127.0.0.1:" + std::to_string(rig.server->port()), "--stream-path",
                                 "/{stream}"});
        return testsupport::startOnvifCam(rig.peers, args);
    }
    DeviceInfo record(uint16_t port, const std::string& password = testsupport::kOnvifCamPassword) {
        DeviceInfo d;
        d.setDjLsh("9");
        d.setKind("2");
        d.setDevname("onvif");
        d.setIpaddr("127.0.0.1");
        d.setNPort(std::to_string(port));
        d.setUserName(testsupport::kOnvifCamUser);
        d.setPasswd(password);
        return d;
    }
    CameraRig rig;
};

TEST_F(OnvifCameraTest, TrialLearnsAChannelPerSourceAndWhatTheCameraOffers) {
    auto* eight = camera({"--sources", "8"});
    ASSERT_TRUE(eight) << rig.peers.error();
    auto* bare = camera({"--no-ptz", "--no-recordings"});
    ASSERT_TRUE(bare) << rig.peers.error();

    DeviceInfo learned;
    EXPECT_EQ(rig.mgr->devmanager_trialDevice_deviceInfo(record(eight->port), learned), 8);
    EXPECT_EQ(learned.nChnNum(), "8");
    EXPECT_EQ(learned.mainAddress(), rig.server->url("/main"));
    EXPECT_EQ(learned.subAddress(), rig.server->url("/sub"));
    EXPECT_EQ(learned.caps(), "ptz,events,search");

    DeviceInfo plain;
    EXPECT_EQ(rig.mgr->devmanager_trialDevice_deviceInfo(record(bare->port), plain), 1);
    EXPECT_EQ(plain.caps(), "events");
}

// A camera that writes its account into the stream addresses it gives: the addresses learned,
// logged and played carry none of it.
TEST_F(OnvifCameraTest, CredentialsACameraPutsInItsStreamAddressesGoNoFurther) {
    CapturedLog log;
    const std::string withAccount = std::string("rtsp://") + testsupport::kOnvifCamUser + ":" +
                                    testsupport::kOnvifCamPassword + "@127.0.0.1:" + std::to_string(rig.server->port());
    auto* cam = testsupport::startOnvifCam(rig.peers, {"--rtsp", withAccount, "--stream-path", "/{stream}"});
    ASSERT_TRUE(cam) << rig.peers.error();
    DeviceInfo learned;
    ASSERT_EQ(rig.mgr->devmanager_trialDevice_deviceInfo(record(cam->port), learned), 1);
    EXPECT_EQ(learned.mainAddress(), rig.server->url("/main"));
    EXPECT_EQ(learned.subAddress(), rig.server->url("/sub"));
    const int devID = rig.mgr->devmanager_createDevice_deviceInfo(record(cam->port));
    ASSERT_EQ(rig.mgr->devmanager_loginToDevice_devID(devID), 1);
    ASSERT_EQ(rig.mgr->devmanager_connectSubToDevice_devID(devID), 1);
    ASSERT_GT(rig.mgr->devmanager_connectVideoToDevice_devID(devID, 1), 0);
    ASSERT_EQ(rig.mgr->devmanager_requestVideoFromDevice_devID(devID, 1, 0), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.framesOf[1] >= 1; }));
    rig.mgr->devmanager_deleteDevice_devID(devID);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(testsupport::kOnvifCamPassword), std::string::npos) << line;
}

// The first play of the camera just added goes on from the trial's session of that stream (no
// second opening), plays on live from there, and a later play opens the stream anew.
TEST_F(OnvifCameraTest, TheFirstPlayAfterTheTrialGoesOnFromItsSession) {
    CapturedLog log;
    auto* cam = camera({});
    ASSERT_TRUE(cam) << rig.peers.error();
    DeviceInfo learned;
    ASSERT_EQ(rig.mgr->devmanager_trialDevice_deviceInfo(record(cam->port), learned), 1);
    const int devID = rig.mgr->devmanager_createDevice_deviceInfo(record(cam->port));
    ASSERT_EQ(rig.mgr->devmanager_loginToDevice_devID(devID), 1);
    ASSERT_EQ(rig.mgr->devmanager_connectSubToDevice_devID(devID), 1);
    ASSERT_GT(rig.mgr->devmanager_connectVideoToDevice_devID(devID, 1), 0);
    ASSERT_EQ(rig.mgr->devmanager_requestVideoFromDevice_devID(devID, 1, 0), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.framesOf[1] >= 40; })) << "live pictures go on";
    auto taken = [&] {
        int n = 0;
        for (const auto& line : log.lines()) n += line.find("(the trial's session)") != std::string::npos;
        return n;
    };
    EXPECT_EQ(taken(), 1);
    ASSERT_EQ(rig.mgr->devmanager_stopVideoFromDevice_devID(devID, 1, 0), 1);
    const int before = [&] {
        std::lock_guard<std::mutex> l(rig.reports.mu);
        return rig.reports.framesOf[1];
    }();
    ASSERT_EQ(rig.mgr->devmanager_requestVideoFromDevice_devID(devID, 1, 0), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.framesOf[1] >= before + 5; }));
    EXPECT_EQ(taken(), 1) << "a later play opens the stream anew";
    rig.mgr->devmanager_deleteDevice_devID(devID);
}

// The stream a trial keeps belongs to its SDK runtime: another runtime in the same process neither
// sees nor takes it (its play opens the stream itself), and destroying the trial's runtime ends the
// kept session at the camera (its TEARDOWN comes, the session goes) while the other plays on.
TEST_F(OnvifCameraTest, AKeptStreamIsItsRuntimesAndEndsWithIt) {
    CapturedLog log;
    auto* cam = camera({});
    ASSERT_TRUE(cam) << rig.peers.error();
    auto sessions = [&](int* teardowns) {
        std::string reply;
        EXPECT_TRUE(rig.server->command("sessions /main", &reply)) << reply;
        const auto open = reply.find("open="), down = reply.find("teardowns=");
        if (open == std::string::npos || down == std::string::npos) return -1;
        *teardowns = std::stoi(reply.substr(down + 10));
        return std::stoi(reply.substr(open + 5));
    };
    qxkrySettings k;
    k.useP2PClient = false;
    k.device = CameraRig::settings();
    auto trials = std::make_shared<SdkRuntime>(k);
    auto plays = std::make_shared<SdkRuntime>(k);
    auto trialMgr = std::make_unique<DevManager>(&rig.reports, trials->deviceSettings(), trials->deviceIds());
    DevManager playMgr(&rig.reports, plays->deviceSettings(), plays->deviceIds());

    DeviceInfo learned;
    ASSERT_EQ(trialMgr->devmanager_trialDevice_deviceInfo(record(cam->port), learned), 1);
    EXPECT_EQ(trials->warmStreams()->size(), 1u) << "the trial's stream is kept";
    EXPECT_EQ(plays->warmStreams()->size(), 0u) << "and only by its own runtime";
    int teardowns = 0;
    EXPECT_EQ(sessions(&teardowns), 1);

    const int devID = playMgr.devmanager_createDevice_deviceInfo(record(cam->port));
    ASSERT_EQ(playMgr.devmanager_loginToDevice_devID(devID), 1);
    ASSERT_EQ(playMgr.devmanager_connectSubToDevice_devID(devID), 1);
    ASSERT_GT(playMgr.devmanager_connectVideoToDevice_devID(devID, 1), 0);
    ASSERT_EQ(playMgr.devmanager_requestVideoFromDevice_devID(devID, 1, 0), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.framesOf[1] >= 5; }));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("(the trial's session)"), std::string::npos) << "another runtime's stream was taken";
    EXPECT_EQ(trials->warmStreams()->size(), 1u);
    int teardownsBefore = 0; // the login's own probes end with theirs
    EXPECT_EQ(sessions(&teardownsBefore), 2) << "the play opened a session of its own";

    trialMgr.reset();
    trials.reset();
    const auto until = std::chrono::steady_clock::now() + 10s;
    int open = -1;
    while (std::chrono::steady_clock::now() < until) {
        open = sessions(&teardowns);
        if (open == 1 && teardowns > teardownsBefore) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(open, 1) << "the kept session is gone, the play's stays";
    EXPECT_EQ(teardowns, teardownsBefore + 1) << "the kept session was torn down";
    const int before = [&] {
        std::lock_guard<std::mutex> l(rig.reports.mu);
        return rig.reports.framesOf[1];
    }();
    EXPECT_TRUE(rig.reports.waitFor([&] { return rig.reports.framesOf[1] >= before + 5; })) << "the play goes on";
    playMgr.devmanager_deleteDevice_devID(devID);
}

// A channel whose stream the camera ends while it still answers (a server at the end of the file
// it loops) reads as ended, as a stream camera's does: the channel closed, the camera not lost;
// asked for again, it plays anew.
TEST_F(OnvifCameraTest, AStreamTheCameraEndsReadsAsEndedOnItsChannel) {
    auto* cam = testsupport::startOnvifCam(
        rig.peers, {"--rtsp", "rtsp://127.0.0.1:" + std::to_string(rig.server->port()), "--stream-path", "/loop"});
    ASSERT_TRUE(cam) << rig.peers.error();
    const int devID = rig.mgr->devmanager_createDevice_deviceInfo(record(cam->port));
    ASSERT_EQ(rig.mgr->devmanager_loginToDevice_devID(devID), 1);
    ASSERT_EQ(rig.mgr->devmanager_connectSubToDevice_devID(devID), 1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        rig.reports.reset();
        ASSERT_GT(rig.mgr->devmanager_connectVideoToDevice_devID(devID, 1), 0);
        EXPECT_FALSE(rig.mgr->devmanager_isStreamEndedOnDevice(devID, 1));
        ASSERT_EQ(rig.mgr->devmanager_requestVideoFromDevice_devID(devID, 1, 0), 1);
        ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.framesOf[1] >= 5; }));
        for (int i = 0; i < 100 && rig.mgr->devmanager_isConnectVideoToDevice(devID, 1) != 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(rig.mgr->devmanager_isConnectVideoToDevice(devID, 1), 2) << "the stream ended after its 3 s";
        EXPECT_TRUE(rig.mgr->devmanager_isStreamEndedOnDevice(devID, 1));
        EXPECT_EQ(rig.mgr->devmanager_isConnectMainToDevice(devID), 1) << "the camera is not lost";
    }
    rig.mgr->devmanager_deleteDevice_devID(devID);
}

TEST_F(OnvifCameraTest, LoginRefusalsSayWhy) {
    auto* refusing = camera({"--refuse-password"});
    auto* late = camera({"--refuse-password", "--clock-offset", "-10800"});
    auto* jpeg = camera({"--jpeg-only"});
    auto* offClock = camera({"--clock-offset", "7200"});
    auto* beyond = camera({"--clock-offset", "8000000000"}); // its clock in the 2280s
    const std::string empty = ::testing::TempDir() + "/onvif-camera-web";
    std::filesystem::create_directories(empty);
    auto* web = testsupport::startPlainHttpServer(rig.peers, empty);
    ASSERT_TRUE(refusing && late && jpeg && offClock && beyond && web) << rig.peers.error();
    // An answer announcing 100 MB.
    testsupport::SoapStub huge([](const std::string&, const std::string&) {
        testsupport::SoapStub::Reply r;
        r.claimedLength = 100u << 20;
        return r;
    });
    ASSERT_TRUE(huge.ok());
    struct Case {
        const char* what;
        DeviceInfo rec;
        int code;
    };
    const Case cases[] = {
        {"refused", record(refusing->port), kry::kResultRefused},
        {"refused, clock three hours behind", record(late->port), kry::kResultClockOffset},
        {"wrong password", record(offClock->port, "not-it"), kry::kResultClockOffset},
        {"JPEG only", record(jpeg->port), kry::kResultNoVideoProfile},
        {"nothing listening", record(closedPort()), kry::kResultTcpFailed},
        {"a web server", record(web->port), kry::kResultNotOnvif},
        {"an answer of 100 MB", record(huge.port()), kry::kResultAnswerTooLarge},
        {"refused, its clock beyond 2262", record(beyond->port), kry::kResultClockOffset},
        {"a clock two hours ahead", record(offClock->port), 1},
    };
    for (const auto& c : cases) {
        const int devID = rig.mgr->devmanager_createDevice_deviceInfo(c.rec);
        EXPECT_EQ(rig.mgr->devmanager_loginToDevice_devID(devID), c.code) << c.what;
        rig.mgr->devmanager_deleteDevice_devID(devID);
    }
}

// Setting the clock of a camera not added yet, which refused the account while its clock is far
// off: a camera whose password check reads another clock than the one it shows takes the time (a
// digest on ours) and then the account; one that refuses the account refuses the time as well,
// its clock left as it was.
TEST_F(OnvifCameraTest, TheClockOfACameraThatRefusedIsSetWhereItTakesTheAccount) {
    auto* shifted = camera({"--clock-offset", "-10800", "--auth-clock-offset", "0"});
    auto* refusing = camera({"--refuse-password", "--clock-offset", "-10800"});
    ASSERT_TRUE(shifted && refusing) << rig.peers.error();
    DeviceInfo learned;
    ASSERT_EQ(rig.mgr->devmanager_trialDevice_deviceInfo(record(shifted->port), learned), kry::kResultClockOffset);
    EXPECT_EQ(rig.mgr->devmanager_setClock_deviceInfo(record(shifted->port)), 1);
    EXPECT_LT(std::abs(camState(shifted->port).value("clockOffsetMs", 1e9)), 2000.0);
    EXPECT_EQ(rig.mgr->devmanager_trialDevice_deviceInfo(record(shifted->port), learned), 1);

    EXPECT_EQ(rig.mgr->devmanager_setClock_deviceInfo(record(refusing->port)), kry::kResultRefused);
    EXPECT_NEAR(camState(refusing->port).value("clockOffsetMs", 0.0), -10800e3, 2000);
    EXPECT_EQ(rig.mgr->devmanager_setClock_deviceInfo(record(closedPort())), kry::kResultTcpFailed);
}

TEST_F(OnvifCameraTest, ChannelsPlayTheirOwnSourcePtzAndEvents) {
    auto* cam = camera({"--sources", "2"});
    ASSERT_TRUE(cam) << rig.peers.error();
    const int devID = rig.mgr->devmanager_createDevice_deviceInfo(record(cam->port));
    ASSERT_EQ(rig.mgr->devmanager_loginToDevice_devID(devID), 2);
    ASSERT_EQ(rig.mgr->devmanager_connectSubToDevice_devID(devID), 1);
    ASSERT_GT(rig.mgr->devmanager_connectVideoToDevice_devID(devID, 2), 0);
    ASSERT_EQ(rig.mgr->devmanager_requestVideoFromDevice_devID(devID, 2, 1), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.framesOf[2] >= 5; }));
    EXPECT_EQ(rig.reports.framesOf.count(1), 0u) << "channel 1 was not asked for";
    EXPECT_EQ(rig.mgr->devmanager_connectVideoToDevice_devID(devID, 3), kry::kResultP2PFailed);

    // PTZ on channel 2: its node (the second) moves and stops; focus is no ONVIF PTZ operation.
    EXPECT_EQ(rig.mgr->devmanager_ptzControl_devID(devID, 2, 3), 1); // right
    EXPECT_EQ(rig.mgr->devmanager_ptzControl_devID(devID, 2, 5), 1); // zoom out
    EXPECT_EQ(rig.mgr->devmanager_ptzControl_devID(devID, 2, 7), kry::kResultNotSupported);
    auto s = camState(cam->port);
    ASSERT_EQ(s["ptz"].size(), 2u) << s.dump();
    EXPECT_EQ(s["ptz"][1].value("moves", 0), 2);
    EXPECT_EQ(s["ptz"][1].value("stops", 0), 2);
    EXPECT_EQ(s["ptz"][0].value("moves", 0), 0);
    EXPECT_GT(s["ptz"][1].value("pan", 0.0), 0.0);
    EXPECT_FALSE(s["ptz"][1].value("moving", true));
    // Preset 5 saved is the camera's preset "5"; saved again it stays one preset; called, the head
    // goes back there after a move.
    EXPECT_EQ(rig.mgr->devmanager_setPreset_devID(devID, 2, 5), 1);
    EXPECT_EQ(rig.mgr->devmanager_setPreset_devID(devID, 2, 5), 1);
    s = camState(cam->port);
    int named = 0;
    for (const auto& p : s["ptz"][1]["presets"]) named += p.value("name", "") == "5";
    EXPECT_EQ(named, 1) << s.dump();
    const double pan = s["ptz"][1].value("pan", 0.0);
    EXPECT_EQ(rig.mgr->devmanager_ptzControl_devID(devID, 2, 3), 1);
    EXPECT_EQ(rig.mgr->devmanager_callPreset_devID(devID, 2, 5), 1);
    EXPECT_NEAR(camState(cam->port)["ptz"][1].value("pan", 9.0), pan, 1e-6);
    EXPECT_EQ(rig.mgr->devmanager_callPreset_devID(devID, 2, 40), kry::kResultNotFound);
    EXPECT_EQ(rig.mgr->devmanager_callCruise_devID(devID, 2, 1), kry::kResultNotSupported);
    // Home: the camera's own home position on channel 2's node only.
    EXPECT_EQ(rig.mgr->devmanager_gotoHomePosition_devID(devID, 2), 1);
    s = camState(cam->port);
    EXPECT_EQ(s["ptz"][1].value("homes", 0), 1) << s.dump();
    EXPECT_EQ(s["ptz"][0].value("homes", 0), 0) << s.dump();
    EXPECT_NEAR(s["ptz"][1].value("pan", 9.0), 0.0, 1e-6);

    // Events while motion (2) and tampering (4) are subscribed: each as its source's channel; the
    // states a subscription starts with and an event's end are no alarms.
    ASSERT_EQ(rig.mgr->devmanager_openAlarmToDevice_devID(devID, 0, 2), 1);
    ASSERT_EQ(rig.mgr->devmanager_openAlarmToDevice_devID(devID, 0, 4), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return !camState(cam->port)["subscriptions"].empty(); }, 15s));
    testsupport::onvifCamControl(cam->port, "/control/event?topic=motion&source=1&state=true");
    testsupport::onvifCamControl(cam->port, "/control/event?topic=motion&source=1&state=false");
    testsupport::onvifCamControl(cam->port, "/control/event?topic=input&source=0&state=true"); // not subscribed
    testsupport::onvifCamControl(cam->port, "/control/event?topic=tamper&source=0&state=true");
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.alarms.size() >= 2; }, 10s));
    std::this_thread::sleep_for(1500ms); // a pull's wait: anything else would have come by now
    {
        std::lock_guard<std::mutex> l(rig.reports.mu);
        const std::vector<std::pair<int, uint32_t>> want = {{2, 0b10u}, {4, 0b01u}};
        EXPECT_EQ(rig.reports.alarms, want);
    }
    // None subscribed: the subscription ends and no alarm comes.
    rig.mgr->devmanager_closeAlarmToDevice_devID(devID, 0, 2);
    rig.mgr->devmanager_closeAlarmToDevice_devID(devID, 0, 4);
    testsupport::onvifCamControl(cam->port, "/control/event?topic=motion&source=0&state=true");
    std::this_thread::sleep_for(1500ms);
    {
        std::lock_guard<std::mutex> l(rig.reports.mu);
        EXPECT_EQ(rig.reports.alarms.size(), 2u);
    }
    rig.mgr->devmanager_deleteDevice_devID(devID);
}

TEST_F(OnvifCameraTest, PtzIsNotSupportedWithoutTheService) {
    auto* cam = camera({"--no-ptz"});
    ASSERT_TRUE(cam) << rig.peers.error();
    const int devID = rig.mgr->devmanager_createDevice_deviceInfo(record(cam->port));
    ASSERT_EQ(rig.mgr->devmanager_loginToDevice_devID(devID), 1);
    EXPECT_EQ(rig.mgr->devmanager_ptzControl_devID(devID, 1, 0), kry::kResultNotSupported);
    EXPECT_EQ(rig.mgr->devmanager_callPreset_devID(devID, 1, 1), kry::kResultNotSupported);
    EXPECT_EQ(rig.mgr->devmanager_gotoHomePosition_devID(devID, 1), kry::kResultNotSupported);
    rig.mgr->devmanager_deleteDevice_devID(devID);
}

TEST_F(OnvifCameraTest, HomeOnACameraWithoutAHomePositionIsRefused) {
    auto* cam = camera({"--no-home"});
    ASSERT_TRUE(cam) << rig.peers.error();
    const int devID = rig.mgr->devmanager_createDevice_deviceInfo(record(cam->port));
    ASSERT_EQ(rig.mgr->devmanager_loginToDevice_devID(devID), 1);
    EXPECT_LT(rig.mgr->devmanager_gotoHomePosition_devID(devID, 1), 0);
    EXPECT_EQ(camState(cam->port)["ptz"][0].value("homes", -1), 0);
    rig.mgr->devmanager_deleteDevice_devID(devID);
}

// What the camera offers follows what it says of itself: first its record, then each login (the
// live toolbar greys PTZ and the record search by it).
TEST_F(OnvifCameraTest, OfferedServicesFollowTheLogin) {
    auto* full = camera({});
    ASSERT_TRUE(full) << rig.peers.error();
    auto* bare = camera({"--no-ptz", "--no-recordings"});
    ASSERT_TRUE(bare) << rig.peers.error();
    struct Case {
        const char* name;
        uint16_t port;
        const char* recordSays;
        bool offersAfterLogin;
    };
    const Case cases[] = {
        {"record says nothing, camera has both", full->port, "", true},
        {"record says both, camera has neither", bare->port, "ptz,events,search", false},
    };
    for (const Case& c : cases) {
        DeviceInfo info = record(c.port);
        info.setCaps(c.recordSays);
        const int devID = rig.mgr->devmanager_createDevice_deviceInfo(info);
        auto dev = rig.mgr->devmanager_device_devID(devID);
        ASSERT_TRUE(dev && dev->ptz() && dev->recordings()) << c.name;
        EXPECT_EQ(dev->ptz()->ptzOffered(), !c.offersAfterLogin) << c.name;
        EXPECT_EQ(dev->recordings()->recordingsOffered(), !c.offersAfterLogin) << c.name;
        ASSERT_EQ(rig.mgr->devmanager_loginToDevice_devID(devID), 1) << c.name;
        EXPECT_EQ(dev->ptz()->ptzOffered(), c.offersAfterLogin) << c.name;
        EXPECT_EQ(dev->recordings()->recordingsOffered(), c.offersAfterLogin) << c.name;
        EXPECT_EQ(dev->mosaic(), nullptr) << c.name;
        rig.mgr->devmanager_deleteDevice_devID(devID);
    }
}

// Talk: a camera whose profiles carry an audio output says so ("talk"), and its talk goes over the
// back channel of its first channel's stream (the RTSP server decodes it); a camera without an
// output, or one whose stream has no back channel, answers that talk is not supported.
TEST_F(OnvifCameraTest, TalkGoesOverTheBackChannelOfACameraWithAnAudioOutput) {
    auto talkServer = testsupport::RtspServerPeer::start(
        rig.peers, {"--backchannel", "--user", testsupport::kOnvifCamUser, "--password", testsupport::kOnvifCamPassword});
    ASSERT_TRUE(talkServer) << rig.peers.error();
    auto* speaker = testsupport::startOnvifCam(
        rig.peers, {"--backchannel", "--rtsp", "rtsp://127.0.0.1:" + std::to_string(talkServer->port()),
                    "--stream-path", "/{stream}"});
    ASSERT_TRUE(speaker) << rig.peers.error();
    auto* noOutput = camera({});
    ASSERT_TRUE(noOutput) << rig.peers.error();
    auto* noBackChannel = camera({"--backchannel"}); // its streams' server takes no talk
    ASSERT_TRUE(noBackChannel) << rig.peers.error();

    DeviceInfo learned;
    ASSERT_EQ(rig.mgr->devmanager_trialDevice_deviceInfo(record(speaker->port), learned), 1);
    EXPECT_EQ(learned.caps(), "ptz,events,search,talk");
    auto device = [&](int devID) -> std::shared_ptr<Device> {
        for (auto& d : rig.mgr->get_devices_array())
            if (d->get_dev_id() == devID) return d;
        return nullptr;
    };

    const int devID = rig.mgr->devmanager_createDevice_deviceInfo(record(speaker->port));
    auto cam = device(devID);
    ASSERT_TRUE(cam);
    EXPECT_EQ(cam->talk()->requestVoiceTalk(), kry::kResultNotOnline) << "not logged in";
    ASSERT_EQ(rig.mgr->devmanager_loginToDevice_devID(devID), 1);
    ASSERT_EQ(cam->talk()->requestVoiceTalk(), 1);
    const std::vector<uint8_t> block(640, 0x10);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cam->talk()->sendVoiceTalkData(block.data(), int(block.size())), 1);
    std::string reply;
    for (int i = 0; i < 250 && reply.find("packets=5 ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        talkServer->command("talk /main", &reply);
    }
    EXPECT_NE(reply.find("packets=5 bytes=1600 codec=PCMU"), std::string::npos) << reply;
    EXPECT_EQ(cam->talk()->stopVoiceTalk(), 1);
    EXPECT_EQ(cam->talk()->sendVoiceTalkData(block.data(), int(block.size())), kry::kResultSendFailed);
    for (int i = 0; i < 250 && reply.find("teardowns=1") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        talkServer->command("talk /main", &reply);
    }
    EXPECT_NE(reply.find("teardowns=1"), std::string::npos) << reply;
    rig.mgr->devmanager_deleteDevice_devID(devID);

    for (auto* other : {noOutput, noBackChannel}) {
        const int id = rig.mgr->devmanager_createDevice_deviceInfo(record(other->port));
        ASSERT_EQ(rig.mgr->devmanager_loginToDevice_devID(id), 1);
        EXPECT_EQ(device(id)->talk()->requestVoiceTalk(), kry::kResultNotSupported);
        rig.mgr->devmanager_deleteDevice_devID(id);
    }
}

// A camera that grants subscriptions only a few seconds: the subscription is renewed before each
// grant ends, so it is the same one long after its first grant, and an event then still comes.
TEST_F(OnvifCameraTest, TheEventSubscriptionIsRenewedBeforeItsShortGrantEnds) {
    auto* cam = camera({"--max-termination", "5"});
    ASSERT_TRUE(cam) << rig.peers.error();
    const int devID = rig.mgr->devmanager_createDevice_deviceInfo(record(cam->port));
    ASSERT_EQ(rig.mgr->devmanager_loginToDevice_devID(devID), 1);
    ASSERT_EQ(rig.mgr->devmanager_openAlarmToDevice_devID(devID, 0, 2), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return !camState(cam->port)["subscriptions"].empty(); }, 15s));
    const std::string first = camState(cam->port)["subscriptions"][0].value("id", "");
    // Three grants' time: without renewals the camera would have dropped it twice over.
    ASSERT_TRUE(rig.reports.waitFor([&] {
        const auto subs = camState(cam->port)["subscriptions"];
        return subs.size() == 1 && subs[0].value("renewals", 0) >= 3;
    }, 30s)) << camState(cam->port).dump();
    const auto s = camState(cam->port);
    EXPECT_EQ(s["subscriptions"][0].value("id", ""), first) << "the first subscription, kept alive: " << s.dump();
    EXPECT_EQ(s["calls"].value("CreatePullPointSubscription", 0), 1) << s.dump();
    // Renewed when part of the grant is left, not at every pull.
    EXPECT_LT(s["subscriptions"][0].value("renewals", 0), s["subscriptions"][0].value("pulls", 0)) << s.dump();
    testsupport::onvifCamControl(cam->port, "/control/event?topic=motion&source=0&state=true");
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.alarms.size() >= 1; }, 10s));
    {
        std::lock_guard<std::mutex> l(rig.reports.mu);
        EXPECT_EQ(rig.reports.alarms.front(), std::make_pair(2, 0b1u));
    }
    rig.mgr->devmanager_deleteDevice_devID(devID);
}

// Events are long pulls (tens of seconds each while nothing happens) over one connection of their
// own, an event still comes at once, and deleting the camera never waits for the pull under way.
TEST_F(OnvifCameraTest, EventsAreLongPullsThatADeleteNeverWaitsFor) {
    auto* cam = camera({});
    ASSERT_TRUE(cam) << rig.peers.error();
    const int devID = rig.mgr->devmanager_createDevice_deviceInfo(record(cam->port));
    ASSERT_EQ(rig.mgr->devmanager_loginToDevice_devID(devID), 1);
    ASSERT_EQ(rig.mgr->devmanager_openAlarmToDevice_devID(devID, 0, 2), 1);
    // The first pull brings the states the subscription starts with; the second waits.
    auto pulls = [&] {
        const auto subs = camState(cam->port)["subscriptions"];
        return subs.empty() ? 0 : subs[0].value("pulls", 0);
    };
    ASSERT_TRUE(rig.reports.waitFor([&] { return pulls() >= 2; }, 15s)) << camState(cam->port).dump();
    std::this_thread::sleep_for(2500ms);
    auto s = camState(cam->port);
    EXPECT_EQ(pulls(), 2) << "one pull waiting, not one a second: " << s.dump();
    EXPECT_GE(s["subscriptions"][0].value("longestPullMs", 0), 20000) << s.dump();
    EXPECT_LE(s.value("connections", 99), 2) << "the login's and the events' own: " << s.dump();

    testsupport::onvifCamControl(cam->port, "/control/event?topic=motion&source=0&state=true");
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.alarms.size() == 1; }, 5s));
    ASSERT_TRUE(rig.reports.waitFor([&] { return pulls() >= 3; }, 5s)); // waiting again

    const auto t0 = std::chrono::steady_clock::now();
    rig.mgr->devmanager_deleteDevice_devID(devID);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
}

// A camera whose clock shows a time this program's clock can't hold (after 2262) or one near its
// start (1700), its password check on our time: it logs in, its events run (or are refused as
// answers), and nothing overflows.
TEST_F(OnvifCameraTest, ACameraClockFarFromOursBreaksNothing) {
    struct Case {
        const char* what;
        const char* offsetSeconds;
        bool subscribed;
    };
    const Case cases[] = {
        {"in the 2280s", "8000000000", false},  // its times can't be read: no subscription
        {"in 1700", "-10300000000", true},
    };
    for (const auto& c : cases) {
        auto* cam = camera({"--clock-offset", c.offsetSeconds, "--auth-clock-offset", "0"});
        ASSERT_TRUE(cam) << rig.peers.error();
        const int devID = rig.mgr->devmanager_createDevice_deviceInfo(record(cam->port));
        ASSERT_EQ(rig.mgr->devmanager_loginToDevice_devID(devID), 1) << c.what;
        ASSERT_EQ(rig.mgr->devmanager_openAlarmToDevice_devID(devID, 0, 2), 1);
        ASSERT_TRUE(rig.reports.waitFor(
            [&] { return camState(cam->port)["calls"].value("CreatePullPointSubscription", 0) >= (c.subscribed ? 1 : 2); }, 15s))
            << c.what << ": " << camState(cam->port).dump();
        if (c.subscribed) {
            ASSERT_TRUE(rig.reports.waitFor([&] { return camState(cam->port)["calls"].value("PullMessages", 0) >= 2; }, 15s))
                << c.what;
        }
        EXPECT_EQ(rig.mgr->devmanager_isConnectMainToDevice(devID), Device::kStateConnected) << c.what;
        rig.mgr->devmanager_deleteDevice_devID(devID);
    }
}

// A camera whose stream, talk and replay addresses are on another host (127.0.0.2, a server that
// asks for a password): they are opened without the account, the refusal says the stream is
// elsewhere (the trial's record naming its address), and nothing of the password reaches that
// host. A stream on another host that asks for none plays without it.
TEST_F(OnvifCameraTest, AnotherHostNeverGetsTheAccount) {
    testsupport::RtspRecorder elsewhere("127.0.0.2");
    ASSERT_TRUE(elsewhere.ok());
    auto* cam = testsupport::startOnvifCam(
        rig.peers, {"--rtsp", elsewhere.base(), "--stream-path", "/{stream}", "--backchannel"});
    ASSERT_TRUE(cam) << rig.peers.error();

    DeviceInfo learned;
    EXPECT_EQ(rig.mgr->devmanager_trialDevice_deviceInfo(record(cam->port), learned), kry::kResultOtherHost);
    EXPECT_EQ(learned.mainAddress(), elsewhere.base() + "/main");

    const int devID = rig.mgr->devmanager_createDevice_deviceInfo(record(cam->port));
    ASSERT_EQ(rig.mgr->devmanager_loginToDevice_devID(devID), 1);
    ASSERT_EQ(rig.mgr->devmanager_connectSubToDevice_devID(devID), 1);
    EXPECT_EQ(rig.mgr->devmanager_connectVideoToDevice_devID(devID, 1), kry::kResultOtherHost);
    std::shared_ptr<Device> device;
    for (auto& d : rig.mgr->get_devices_array())
        if (d->get_dev_id() == devID) device = d;
    ASSERT_TRUE(device);
    EXPECT_EQ(device->talk()->requestVoiceTalk(), kry::kResultOtherHost);
    const time_t now = std::time(nullptr);
    ASSERT_EQ(rig.mgr->playback_searchVideoFile_devID(devID, 1, now - 2 * 86400, now), 1);
    std::vector<DirInfo> files;
    {
        std::lock_guard<std::mutex> l(rig.reports.mu);
        files = rig.reports.lastFiles;
    }
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(rig.mgr->playback_requestVideoFile_devID(devID, 1, files.front()), kry::kResultOtherHost);
    rig.mgr->devmanager_deleteDevice_devID(devID);

    EXPECT_GE(elsewhere.requests(), 3) << "the stream, talk and replay were asked for there";
    const std::string sent = elsewhere.received();
    // Neither the user nor the password, plain or in base64 ("admin:admin1234", "admin:").
    EXPECT_EQ(sent.find(testsupport::kOnvifCamPassword), std::string::npos) << sent;
    EXPECT_EQ(sent.find(testsupport::kOnvifCamUser), std::string::npos) << sent;
    EXPECT_EQ(sent.find("YWRtaW46"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("username="), std::string::npos) << sent;

    // GStreamer's RTSP server on that other host, asking for no password: played without one.
    auto open = testsupport::RtspServerPeer::start(rig.peers, {"--address", "127.0.0.2", "--auth", "none"});
    ASSERT_TRUE(open) << rig.peers.error();
    auto* openCam = testsupport::startOnvifCam(
        rig.peers, {"--rtsp", "rtsp://127.0.0.2:" + std::to_string(open->port()), "--stream-path", "/{stream}"});
    ASSERT_TRUE(openCam) << rig.peers.error();
    EXPECT_EQ(rig.mgr->devmanager_trialDevice_deviceInfo(record(openCam->port), learned), 1);
}

// The camera's own host by another name (its record says "localhost", its streams 127.0.0.1, the
// address that name was reached at): the account goes with the stream.
TEST_F(OnvifCameraTest, TheCamerasOwnHostByAnotherNameGetsTheAccount) {
    auto* cam = camera({});
    ASSERT_TRUE(cam) << rig.peers.error();
    DeviceInfo rec = record(cam->port);
    rec.setIpaddr("localhost");
    DeviceInfo learned;
    EXPECT_EQ(rig.mgr->devmanager_trialDevice_deviceInfo(rec, learned), 1);
}

} // namespace
