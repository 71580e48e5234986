// ONVIF cameras through the program, against the test ONVIF camera (tools/onvifcam) whose streams
// are served by GStreamer's RTSP server (tools/rtspserver) on loopback: a camera added on Add
// device's ONVIF form by its address, port and account, with what it says of itself stored (one
// channel per video source, the first one's stream addresses, what it offers) and each reason it
// can't be added said in its own words; then its two channels live in the four-tile grid beside a
// camera without PTZ, its PTZ (a direction of the pad, zoom, home, a preset saved; greyed with its reason
// on the camera that has no PTZ service) and a motion event of the camera in the live alarm list;
// talk on a camera with an audio back channel reaches the camera (the RTSP server decodes it); a
// camera that refuses the account while its clock is far off gets its clock set on the user's word.
// A camera whose stream is on another host that asks for a password is refused naming that host,
// which never sees the password; PTZ on a camera whose ONVIF service is down, and home on one
// without a home position, say they failed.
#include "JourneyRig.h"
#include "ScreenSteps.h"
#include "support/Loopback.h"

#include "base/stores/DeviceInfoSqlite.h"
#include "devices/AddDeviceViewController.h"
#include "liveview/AlarmView.h"
#include "liveview/GridView.h"
#include "liveview/LiveToolbar.h"
#include "liveview/RealPlayerViewController.h"
#include "platform/audio/AQRecorder.h"
#include "platform/audio/AudioSession.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "support/OnvifCam.h"
#include "support/PeerProcess.h"
#include "support/RecordingServers.h"
#include "support/RtspServerPeer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using journey::JourneyRig;

nlohmann::json camState(uint16_t port) {
    const std::string body = testsupport::onvifCamControl(port, "/control/state");
    auto j = nlohmann::json::parse(body, nullptr, false);
    return j.is_discarded() ? nlohmann::json::object() : j;
}

class OnvifJourney : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
        if (!testsupport::onvifCamAvailable()) GTEST_SKIP() << "Node.js or the ONVIF camera's packages are missing";
        // The streams take the camera's account, as a real camera's do.
        server = testsupport::RtspServerPeer::start(
            peers, {"--user", testsupport::kOnvifCamUser, "--password", testsupport::kOnvifCamPassword});
        ASSERT_TRUE(server) << peers.error();
    }
    // A camera whose streams are the RTSP server's /main and /sub.
    testsupport::Peer* camera(std::vector<std::string> args) {
        args.insert(args.end(), {"--rtsp", "rtsp://127.0.0.1:" + std::to_string(server->port()), "--stream-path",
                                 "/{stream}"});
        return testsupport::startOnvifCam(peers, args);
    }
    DeviceInfo record(const std::string& name, uint16_t port, int channels) {
        DeviceInfo d;
        d.setKind("2");
        d.setIsP2P("0");
        d.setDevname(name);
        d.setIpaddr("127.0.0.1");
        d.setNPort(std::to_string(port));
        d.setUserName(testsupport::kOnvifCamUser);
        d.setPasswd(testsupport::kOnvifCamPassword);
        d.setNChnNum(std::to_string(channels));
        d.setMainAddress(server->url("/main"));
        d.setSubAddress(server->url("/sub"));
        d.setCaps("ptz,events,search");
        return d;
    }
    testsupport::PeerLauncher peers;
    std::optional<testsupport::RtspServerPeer> server;
};

TEST_F(OnvifJourney, AddedByItsAddressWithAChannelPerSourceAndEachRefusalSaid) {
    auto* good = camera({"--sources", "2", "--clock-offset", "7200"});
    ASSERT_TRUE(good) << peers.error();
    auto* refusing = camera({"--refuse-password"});
    ASSERT_TRUE(refusing) << peers.error();
    auto* refusingLate = camera({"--refuse-password", "--clock-offset", "-10800"});
    ASSERT_TRUE(refusingLate) << peers.error();
    auto* jpeg = camera({"--jpeg-only"});
    ASSERT_TRUE(jpeg) << peers.error();
    auto* beyond = camera({"--clock-offset", "8000000000"}); // its clock in the 2280s
    ASSERT_TRUE(beyond) << peers.error();
    testsupport::SoapStub huge([](const std::string&, const std::string&) {
        testsupport::SoapStub::Reply r;
        r.claimedLength = 100u << 20; // an answer announcing 100 MB
        return r;
    });
    ASSERT_TRUE(huge.ok());
    const std::string empty = ::testing::TempDir() + "/onvif-journey-web";
    std::filesystem::create_directories(empty);
    auto* web = testsupport::startPlainHttpServer(peers, empty);
    ASSERT_TRUE(web) << peers.error();

    JourneyRig rig("onvif-add");
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.tapTextAndSettle("btnAddDev"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) != nullptr; }, 5));
    rig.driver().runUntilIdle();
    auto add = journey::addDeviceScreen(rig);
    auto* kinds = add->segmentConnect();
    ASSERT_TRUE(kinds);
    ASSERT_EQ(kinds->numberOfSegments(), 6);
    rig.tapSegment(*kinds, 4);
    rig.driver().runUntilIdle();
    ASSERT_EQ(kinds->selectedSegmentIndex(), 4);
    ASSERT_TRUE(add->onvifView && rig.driver().isVisible(*add->onvifView));
    EXPECT_FALSE(rig.driver().isVisible(*add->camView));
    journey::clearAndType(rig, add->tfOnvName.get(), "Garden");
    journey::clearAndType(rig, add->tfOnvAddr.get(), "127.0.0.1");
    rig.shot("onvif-form");

    struct Case {
        const char* what;
        uint16_t port;
        const char* password;
        const char* key;
    };
    const Case cases[] = {
        {"password refused", refusing->port, testsupport::kOnvifCamPassword, "cam_alertRefused"},
        {"refused, clock hours off", refusingLate->port, testsupport::kOnvifCamPassword, "cam_alertClock"},
        {"wrong password, clock two hours ahead", good->port, "not-it", "cam_alertClock"},
        {"JPEG profiles only", jpeg->port, testsupport::kOnvifCamPassword, "cam_alertNoProfile"},
        {"nothing listening", testsupport::closedPort(), testsupport::kOnvifCamPassword, "cam_alertUnreachable"},
        {"a web server, not ONVIF", web->port, testsupport::kOnvifCamPassword, "cam_alertNotOnvif"},
        {"refused, its clock beyond 2262", beyond->port, testsupport::kOnvifCamPassword, "cam_alertClock"},
        {"an answer of 100 MB", huge.port(), testsupport::kOnvifCamPassword, "cam_alertTooLarge"},
    };
    for (const auto& c : cases) {
        journey::clearAndType(rig, add->tfOnvPort.get(), std::to_string(c.port));
        journey::clearAndType(rig, add->tfOnvUserName.get(), testsupport::kOnvifCamUser);
        journey::clearAndType(rig, add->tfOnvPwd.get(), c.password);
        ASSERT_TRUE(rig.tapTextAndSettle("save")) << c.what;
        ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 30)) << c.what;
        EXPECT_EQ(rig.alertMessage(), JourneyRig::text(c.key)) << c.what << ", status " << add->verifyStatus();
        rig.shot(std::string("refused-") + c.key);
        rig.dismissAlert();
        rig.driver().settle();
        ASSERT_TRUE(journey::waitForNoProgress(rig)) << c.what;
        ASSERT_TRUE(journey::addDeviceScreen(rig)) << c.what << ": the form stays";
    }

    // The camera with two sources and a clock two hours ahead (its digests are made on its time).
    journey::clearAndType(rig, add->tfOnvPort.get(), std::to_string(good->port));
    journey::clearAndType(rig, add->tfOnvPwd.get(), testsupport::kOnvifCamPassword);
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == nullptr; }, 30))
        << rig.alertMessage().value_or("no alert") << ", status " << add->verifyStatus();
    EXPECT_EQ(add->verifyStatus(), 2);
    // Said in a notice that fades: nothing to close.
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::text("alertMsg6"));
    EXPECT_FALSE(rig.alertMessage());

    std::optional<DeviceInfo> stored;
    for (const auto& d : DeviceInfoSqlite::getDeviceInfoList())
        if (d.devname() == "Garden") stored = d;
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isOnvif());
    EXPECT_EQ(stored->ipaddr(), "127.0.0.1");
    EXPECT_EQ(stored->nPort(), std::to_string(good->port));
    EXPECT_EQ(stored->nChnNum(), "2");
    EXPECT_EQ(stored->mainAddress(), server->url("/main")) << "the camera's own stream address, no credentials";
    EXPECT_EQ(stored->subAddress(), server->url("/sub"));
    EXPECT_EQ(stored->caps(), "ptz,events,search");
    EXPECT_EQ(stored->mainAddress().find(testsupport::kOnvifCamPassword), std::string::npos);

    ASSERT_TRUE(rig.waitForRefresh(2));
    ASSERT_TRUE(rig.waitFor([&] { return rig.find("device Garden") != nullptr; }, 20));
    ASSERT_TRUE(rig.waitFor([&] {
        for (auto& d : *rig.deviceTree()->deviceArray())
            if (d->devname() == "Garden") return d->online() == "1";
        return false;
    }, 30));
    EXPECT_TRUE(rig.waitForText(
        rt::StringTable::main().format("home_onvifDetail", {"127.0.0.1:" + std::to_string(good->port)}), 10));
    EXPECT_FALSE(rig.find(testsupport::kOnvifCamPassword));
    rig.shot("home-with-onvif-camera");
}

// A camera that refuses the account while its clock is hours off: the alert offers to set its
// clock to this computer's. Where the camera refuses that too, the user is told so and nothing is
// stored; Cancel leaves the camera's clock alone; Set clock on a camera whose password check reads
// another clock than the one it shows sets its time, and the add goes on.
TEST_F(OnvifJourney, AClockFarOffIsSetOnTheUsersWordAndTheAddGoesOn) {
    auto* shifted = camera({"--clock-offset", "-10800", "--auth-clock-offset", "0"});
    ASSERT_TRUE(shifted) << peers.error();
    auto* refusing = camera({"--refuse-password", "--clock-offset", "-10800"});
    ASSERT_TRUE(refusing) << peers.error();
    auto offsetMs = [](uint16_t port) { return camState(port).value("clockOffsetMs", 0.0); };
    auto stored = [](const std::string& name) {
        for (const auto& d : DeviceInfoSqlite::getDeviceInfoList())
            if (d.devname() == name) return true;
        return false;
    };

    JourneyRig rig("onvif-clock");
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.tapTextAndSettle("btnAddDev"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) != nullptr; }, 5));
    rig.driver().runUntilIdle();
    auto add = journey::addDeviceScreen(rig);
    rig.tapSegment(*add->segmentConnect(), 4);
    rig.driver().runUntilIdle();
    journey::clearAndType(rig, add->tfOnvName.get(), "Yard");
    journey::clearAndType(rig, add->tfOnvAddr.get(), "127.0.0.1");
    journey::clearAndType(rig, add->tfOnvUserName.get(), testsupport::kOnvifCamUser);
    journey::clearAndType(rig, add->tfOnvPwd.get(), testsupport::kOnvifCamPassword);
    const std::string setClock = JourneyRig::text("cam_setClock");

    // Refused, and refused to set its clock too: said so, the clock as it was, nothing stored.
    journey::clearAndType(rig, add->tfOnvPort.get(), std::to_string(refusing->port));
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 30));
    EXPECT_EQ(rig.alertMessage(), JourneyRig::text("cam_alertClock")) << "status " << add->verifyStatus();
    EXPECT_TRUE(rig.find(setClock));
    rig.shot("clock-offer");
    ASSERT_TRUE(rig.tapText(setClock));
    ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage() == JourneyRig::text("cam_alertClockNotSet"); }, 30))
        << rig.alertMessage().value_or("no alert");
    rig.shot("clock-not-set");
    EXPECT_NEAR(offsetMs(refusing->port), -10800e3, 2000);
    rig.dismissAlert();
    rig.driver().settle();
    ASSERT_TRUE(journey::waitForNoProgress(rig));
    EXPECT_TRUE(journey::addDeviceScreen(rig)) << "the form stays";
    EXPECT_FALSE(stored("Yard"));

    // Cancel: the camera's clock stays as it was.
    journey::clearAndType(rig, add->tfOnvPort.get(), std::to_string(shifted->port));
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 30));
    EXPECT_EQ(rig.alertMessage(), JourneyRig::text("cam_alertClock")) << "status " << add->verifyStatus();
    ASSERT_TRUE(rig.dismissAlert(0));
    rig.driver().settle();
    ASSERT_TRUE(journey::waitForNoProgress(rig));
    EXPECT_NEAR(offsetMs(shifted->port), -10800e3, 2000);
    EXPECT_FALSE(stored("Yard"));

    // Set clock: the camera is on this computer's time, and the add goes on.
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 30));
    ASSERT_EQ(rig.alertMessage(), JourneyRig::text("cam_alertClock")) << "status " << add->verifyStatus();
    ASSERT_TRUE(rig.tapText(setClock));
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == nullptr; }, 30))
        << rig.alertMessage().value_or("no alert") << ", status " << add->verifyStatus();
    EXPECT_EQ(add->verifyStatus(), 1);
    // Said in a notice that fades: nothing to close.
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::text("alertMsg6"));
    EXPECT_FALSE(rig.alertMessage());
    EXPECT_LT(std::abs(offsetMs(shifted->port)), 2000.0);
    EXPECT_TRUE(stored("Yard"));
    ASSERT_TRUE(rig.waitFor([&] { return rig.find("device Yard") != nullptr; }, 20));
    rig.shot("added-after-clock-set");
}

// A camera whose streams are on another host (127.0.0.2), which asks for a password: the add is
// refused naming that host, the form stays, and nothing of the password reached it.
TEST_F(OnvifJourney, AStreamOnAnotherHostIsNamedAndNeverGetsThePassword) {
    testsupport::RtspRecorder elsewhere("127.0.0.2");
    ASSERT_TRUE(elsewhere.ok());
    auto* cam = testsupport::startOnvifCam(peers, {"--rtsp", elsewhere.base(), "--stream-path", "/{stream}"});
    ASSERT_TRUE(cam) << peers.error();

    JourneyRig rig("onvif-elsewhere");
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.tapTextAndSettle("btnAddDev"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) != nullptr; }, 5));
    rig.driver().runUntilIdle();
    auto add = journey::addDeviceScreen(rig);
    rig.tapSegment(*add->segmentConnect(), 4);
    rig.driver().runUntilIdle();
    journey::clearAndType(rig, add->tfOnvName.get(), "Porch");
    journey::clearAndType(rig, add->tfOnvAddr.get(), "127.0.0.1");
    journey::clearAndType(rig, add->tfOnvPort.get(), std::to_string(cam->port));
    journey::clearAndType(rig, add->tfOnvUserName.get(), testsupport::kOnvifCamUser);
    journey::clearAndType(rig, add->tfOnvPwd.get(), testsupport::kOnvifCamPassword);
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 30));
    EXPECT_EQ(rig.alertMessage(), rt::StringTable::main().format("cam_alertStreamElsewhere", {"127.0.0.2"}))
        << "status " << add->verifyStatus();
    rig.shot("stream-elsewhere");
    rig.dismissAlert();
    rig.driver().settle();
    ASSERT_TRUE(journey::waitForNoProgress(rig));
    EXPECT_TRUE(journey::addDeviceScreen(rig)) << "the form stays";
    for (const auto& d : DeviceInfoSqlite::getDeviceInfoList()) EXPECT_NE(d.devname(), "Porch");

    EXPECT_GE(elsewhere.requests(), 1);
    const std::string sent = elsewhere.received();
    // Neither the user nor the password, plain or in base64 ("admin:admin1234", "admin:").
    EXPECT_EQ(sent.find(testsupport::kOnvifCamPassword), std::string::npos) << sent;
    EXPECT_EQ(sent.find(testsupport::kOnvifCamUser), std::string::npos) << sent;
    EXPECT_EQ(sent.find("YWRtaW46"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("username="), std::string::npos) << sent;
}

// The tile playing channel `channel` of the device named `name` (0: none).
int tileOf(live::GridView& p, const std::string& name, int channel) {
    for (int n = 1; n <= 4; ++n) {
        const auto& t = p.tileState(n);
        if (t.device() && t.device()->devname() == name && t.chnNum() == channel) return n;
    }
    return 0;
}

std::vector<AlarmViewCell*> alarmRows(JourneyRig& rig) {
    auto screen = journey::liveScreen(rig);
    if (!screen) return {};
    auto rows = journey::visibleViewsOf<AlarmViewCell>(*screen->view());
    std::sort(rows.begin(), rows.end(), [](AlarmViewCell* a, AlarmViewCell* b) {
        return a->convertToWindow({0, 0}).y < b->convertToWindow({0, 0}).y;
    });
    return rows;
}

int ptzCount(uint16_t port, size_t node, const char* what) {
    const auto s = camState(port);
    if (!s.contains("ptz") || s["ptz"].size() <= node) return -1;
    return s["ptz"][node].value(what, -1);
}

TEST_F(OnvifJourney, TwoChannelsLiveWithPtzAndAMotionEventInTheAlarmList) {
    auto* cam = camera({"--sources", "2"});
    ASSERT_TRUE(cam) << peers.error();
    auto* fixed = camera({"--no-ptz"});
    ASSERT_TRUE(fixed) << peers.error();
    JourneyRig rig("onvif-live");
    rig.listDevice(record("Garden", cam->port, 2));
    auto gate = record("Gate", fixed->port, 1);
    gate.setCaps("events,search"); // what the camera says of itself: no PTZ service
    rig.listDevice(gate);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Garden", {1, 2}));
    ASSERT_TRUE(rig.tickChannels("Gate", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(journey::waitForLiveScreen(rig));
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 4);
    EXPECT_EQ(journey::waitForMovingPictures(rig, 3), 3u);
    rig.shot("two-channels");
    const int garden1 = tileOf(*p, "Garden", 1), garden2 = tileOf(*p, "Garden", 2), gateTile = tileOf(*p, "Gate", 1);
    ASSERT_TRUE(garden1 && garden2 && gateTile);
    for (int n : {garden1, garden2, gateTile}) EXPECT_EQ(p->tileState(n).playStatus(), 1) << "tile " << n;
    auto toolbar = p->toolbar();
    ASSERT_TRUE(toolbar);

    // The camera without a PTZ service: PTZ greyed, and a press says why; talk greyed too (it has
    // no audio back channel).
    rig.tap(*p->tile(gateTile).playImage);
    rig.driver().settle();
    EXPECT_EQ(toolbar->unavailableReason(live::LiveTool::Ptz), std::optional<std::string>("live_onvifNoPtz"));
    EXPECT_EQ(toolbar->unavailableReason(live::LiveTool::Talk), std::optional<std::string>("live_onvifNoTalk"));
    EXPECT_FALSE(toolbar->unavailableReason(live::LiveTool::Snapshot));
    rig.tap(*p->btnToolPtz);
    rig.driver().settle();
    EXPECT_EQ(p->lastAlertKey(), "live_onvifNoPtz");
    EXPECT_EQ(rig.alertMessage(), JourneyRig::text("live_onvifNoPtz"));
    rig.shot("onvif-camera-without-ptz");
    rig.dismissAlert();
    rig.driver().settle();

    // PTZ on Garden's second channel (the camera's second source, its PTZ node 1): up and zoom in,
    // each a ContinuousMove and a Stop.
    rig.tap(*p->tile(garden2).playImage);
    rig.driver().settle();
    EXPECT_FALSE(toolbar->unavailableReason(live::LiveTool::Ptz)) << "the camera offers PTZ";
    EXPECT_EQ(toolbar->unavailableReason(live::LiveTool::Talk), std::optional<std::string>("live_onvifNoTalk"));
    auto* ptz = journey::button(rig, JourneyRig::text("tool_ptz"));
    ASSERT_TRUE(ptz);
    ASSERT_TRUE(ptz->isEnabled()) << "the camera offers PTZ";
    rig.tap(*ptz);
    rig.driver().settle();
    for (const char* key : {"ptz_up", "ptz_zoom_in"}) {
        auto* btn = journey::button(rig, JourneyRig::text(key));
        ASSERT_TRUE(btn) << key;
        rig.tap(*btn);
    }
    ASSERT_TRUE(rig.waitFor([&] { return ptzCount(cam->port, 1, "stops") >= 2; }, 10));
    EXPECT_EQ(ptzCount(cam->port, 1, "moves"), 2);
    EXPECT_EQ(ptzCount(cam->port, 0, "moves"), 0) << "the first source's head stays";
    const auto s = camState(cam->port);
    EXPECT_GT(s["ptz"][1].value("tilt", 0.0), 0.0) << s.dump();
    EXPECT_GT(s["ptz"][1].value("zoom", 0.0), 0.0) << s.dump();
    rig.shot("ptz-moved");

    // Home: that head goes back to the camera's home position; the first source's is not asked.
    auto* home = journey::button(rig, JourneyRig::text("ptz_home"));
    ASSERT_TRUE(home);
    rig.tap(*home);
    ASSERT_TRUE(rig.waitFor([&] { return ptzCount(cam->port, 1, "homes") >= 1; }, 10));
    EXPECT_EQ(ptzCount(cam->port, 0, "homes"), 0);
    const auto back = camState(cam->port);
    EXPECT_NEAR(back["ptz"][1].value("tilt", 9.0), 0.0, 1e-6) << back.dump();
    EXPECT_NEAR(back["ptz"][1].value("zoom", 9.0), 0.0, 1e-6) << back.dump();
    rig.pause(0.3);
    EXPECT_NE(p->lastAlertKey(), "ptz_failed") << "a home the camera took is no failure";

    // Preset 1 saved on that camera: a preset named "1" in its list.
    if (p->ptzNumTF) {
        rig.tap(*p->ptzNumTF);
        rig.driver().settle();
        auto* ok = journey::button(rig, JourneyRig::text("picker_ok"));
        ASSERT_TRUE(ok);
        rig.tap(*ok);
        rig.driver().settle();
    }
    EXPECT_EQ(p->ptzNumberText(), "1");
    auto* save = journey::button(rig, JourneyRig::text("preset_save"));
    ASSERT_TRUE(save);
    rig.tap(*save);
    ASSERT_TRUE(rig.waitFor([&] {
        const auto st = camState(cam->port);
        if (!st.contains("ptz") || st["ptz"].size() < 2) return false;
        for (const auto& pr : st["ptz"][1]["presets"])
            if (pr.value("name", "") == "1") return true;
        return false;
    }, 10)) << camState(cam->port).dump();
    rig.shot("preset-saved");

    // Motion on the camera's second source: listed with the camera's name, channel 2 and its kind.
    auto* alarmButton = journey::button(rig, "alarm");
    ASSERT_TRUE(alarmButton);
    rig.tap(*alarmButton);
    rig.driver().settle();
    ASSERT_TRUE(rig.waitFor([&] { return !camState(cam->port)["subscriptions"].empty(); }, 15))
        << "the camera's events are subscribed while it plays";
    EXPECT_FALSE(testsupport::onvifCamControl(cam->port, "/control/event?topic=motion&source=1&state=true").empty());
    ASSERT_TRUE(rig.waitFor([&] { return alarmRows(rig).size() == 1; }, 10));
    auto rows = alarmRows(rig);
    EXPECT_EQ(rows[0]->lbDevice->text(), "Garden");
    EXPECT_EQ(rows[0]->lbChannel->text(), "2");
    EXPECT_EQ(rows[0]->lbAlarmDetail->text(), JourneyRig::text("mot"));
    EXPECT_FALSE(rows[0]->alarmImage->image().empty()) << "the channel's picture at the event";
    // Its end (state false) is no new alarm; tampering on the first source is.
    testsupport::onvifCamControl(cam->port, "/control/event?topic=motion&source=1&state=false");
    testsupport::onvifCamControl(cam->port, "/control/event?topic=tamper&source=0&state=true");
    ASSERT_TRUE(rig.waitFor([&] { return alarmRows(rig).size() >= 2; }, 10));
    rig.pause(0.3);
    rows = alarmRows(rig);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->lbChannel->text(), "1");
    EXPECT_EQ(rows[0]->lbAlarmDetail->text(), JourneyRig::text("occ"));
    rig.shot("alarm-list");
}

// PTZ on a camera whose ONVIF service has gone (its stream still playing): the press says it
// failed once the camera's answer is in, instead of only the note of the command sent.
TEST_F(OnvifJourney, PtzWhileTheCamerasServiceIsDownSaysItFailed) {
    auto* cam = camera({});
    ASSERT_TRUE(cam) << peers.error();
    JourneyRig rig("onvif-ptz-down");
    rig.listDevice(record("Garden", cam->port, 1));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Garden", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(journey::waitForLiveScreen(rig));
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 1) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 1);
    EXPECT_EQ(journey::waitForMovingPictures(rig, 1), 1u);
    ASSERT_TRUE(p->tileState(1).device() && p->tileState(1).device()->devname() == "Garden");
    rig.tap(*p->tile(1).playImage);
    rig.driver().settle();
    auto* ptz = journey::button(rig, JourneyRig::text("tool_ptz"));
    ASSERT_TRUE(ptz && ptz->isEnabled());
    rig.tap(*ptz);
    rig.driver().settle();
    auto* zoom = journey::button(rig, JourneyRig::text("ptz_zoom_in"));
    ASSERT_TRUE(zoom);
    rig.tap(*zoom);
    ASSERT_TRUE(rig.waitFor([&] { return ptzCount(cam->port, 0, "stops") >= 1; }, 10));
    rig.pause(0.3);
    EXPECT_NE(p->lastAlertKey(), "ptz_failed") << "a move the camera took is no failure";

    peers.stop(cam);
    rig.tap(*zoom);
    ASSERT_TRUE(rig.waitFor([&] { return p->lastAlertKey() == "ptz_failed"; }, 15)) << p->lastAlertKey();
    EXPECT_TRUE(rig.find(JourneyRig::text("ptz_failed")));
    rig.shot("ptz-failed");
}

// Home on a camera that has no home position: the camera refuses it and the press says it failed.
TEST_F(OnvifJourney, HomeOnACameraWithoutAHomePositionSaysItFailed) {
    auto* cam = camera({"--no-home"});
    ASSERT_TRUE(cam) << peers.error();
    JourneyRig rig("onvif-no-home");
    rig.listDevice(record("Garden", cam->port, 1));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Garden", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(journey::waitForLiveScreen(rig));
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 1) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 1);
    EXPECT_EQ(journey::waitForMovingPictures(rig, 1), 1u);
    rig.tap(*p->tile(1).playImage);
    rig.driver().settle();
    auto* ptz = journey::button(rig, JourneyRig::text("tool_ptz"));
    ASSERT_TRUE(ptz && ptz->isEnabled());
    rig.tap(*ptz);
    rig.driver().settle();
    auto* home = journey::button(rig, JourneyRig::text("ptz_home"));
    ASSERT_TRUE(home);
    rig.tap(*home);
    ASSERT_TRUE(rig.waitFor([&] { return p->lastAlertKey() == "ptz_failed"; }, 15)) << p->lastAlertKey();
    EXPECT_TRUE(rig.find(JourneyRig::text("ptz_failed")));
    EXPECT_EQ(ptzCount(cam->port, 0, "homes"), 0);
    rig.shot("home-refused");
}

} // namespace

namespace {

// The microphone of this journey: a 440 Hz tone at a quarter of full scale, its samples ready as a
// real microphone's are (8000 a second from the start).
class ToneMicrophone : public audio::CaptureSource {
public:
    static constexpr double kAmplitude = 8192;
    bool start() override {
        m_start = std::chrono::steady_clock::now();
        m_read = 0;
        return true;
    }
    void stop() override {}
    size_t availableSamples() override {
        const auto elapsed = std::chrono::steady_clock::now() - m_start;
        const auto due = size_t(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * 8 / 1000);
        return due > m_read ? due - m_read : 0;
    }
    void read(int16_t* out, size_t n) override {
        for (size_t i = 0; i < n; ++i, ++m_phase)
            out[i] = int16_t(std::lround(kAmplitude * std::sin(2 * M_PI * 440.0 * double(m_phase) / 8000.0)));
        m_read += n;
    }

private:
    std::chrono::steady_clock::time_point m_start;
    size_t m_read = 0;
    uint64_t m_phase = 0;
};

std::map<std::string, long> talkReport(const testsupport::RtspServerPeer& server, const std::string& path) {
    std::string reply;
    std::map<std::string, long> out;
    if (!server.command("talk " + path, &reply)) return out;
    std::istringstream words(reply);
    std::string w;
    while (words >> w) {
        const auto eq = w.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = w.substr(0, eq), value = w.substr(eq + 1);
        out[key] = key == "codec" ? (value == "PCMU" ? 0 : value == "PCMA" ? 8 : -1) : std::atol(value.c_str());
    }
    return out;
}

// A camera whose profiles carry an audio output, its streams on an RTSP server that takes talk on
// them: its talk tool is enabled, a press opens the back channel and the microphone's tone reaches
// the camera as mu-law at its level, and a second press closes it (the camera sees the TEARDOWN).
TEST_F(OnvifJourney, TalkReachesACameraWithAnAudioBackChannel) {
    auto talkServer = testsupport::RtspServerPeer::start(
        peers, {"--backchannel", "--user", testsupport::kOnvifCamUser, "--password", testsupport::kOnvifCamPassword});
    ASSERT_TRUE(talkServer) << peers.error();
    auto* cam = testsupport::startOnvifCam(
        peers, {"--backchannel", "--rtsp", "rtsp://127.0.0.1:" + std::to_string(talkServer->port()), "--stream-path",
                "/{stream}"});
    ASSERT_TRUE(cam) << peers.error();
    JourneyRig rig("onvif-talk");
    auto porch = record("Porch", cam->port, 1);
    porch.setMainAddress(talkServer->url("/main"));
    porch.setSubAddress(talkServer->url("/sub"));
    porch.setCaps("ptz,events,search,talk"); // what the camera says of itself: an audio output
    rig.listDevice(porch);
    ASSERT_TRUE(rig.start()) << rig.error();
    // The computer's microphone: this journey's tone.
    audio::AudioSession::shared().setInputProbe([] { return true; });
    struct ProbeReset {
        ~ProbeReset() { audio::AudioSession::shared().setInputProbe({}); }
    } probeReset;
    rig.app().liveServices().makeRecorder = [](audio::AQRecorder::Status* status) {
        return audio::AQRecorder::create(std::make_unique<ToneMicrophone>(), status);
    };
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Porch", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(journey::waitForLiveScreen(rig));
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 1) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 1);
    EXPECT_EQ(journey::waitForMovingPictures(rig, 1), 1u);
    ASSERT_TRUE(p->tileState(1).device() && p->tileState(1).device()->devname() == "Porch");
    rig.tap(*p->tile(1).playImage);
    rig.driver().settle();
    auto toolbar = p->toolbar();
    ASSERT_TRUE(toolbar);
    EXPECT_FALSE(toolbar->unavailableReason(live::LiveTool::Talk)) << "the camera has an audio back channel";
    EXPECT_EQ(talkReport(*talkServer, "/main")["packets"], 0);

    auto* talk = journey::button(rig, JourneyRig::text("tool_audio"));
    ASSERT_TRUE(talk);
    ASSERT_TRUE(talk->isEnabled());
    rig.tap(*talk);
    ASSERT_TRUE(rig.waitFor([&] { return p->talkDevID() > 0; }, 15))
        << "alert: " << rig.alertMessage().value_or("none");
    EXPECT_TRUE(p->get_isOpenVoiceTalk());
    // A second of speech (25 packets of 40 ms) and more reach the camera.
    ASSERT_TRUE(rig.waitFor([&] { return talkReport(*talkServer, "/main")["samples"] >= 8000; }, 15))
        << "packets received: " << talkReport(*talkServer, "/main")["packets"];
    rig.shot("talking");
    auto report = talkReport(*talkServer, "/main");
    EXPECT_EQ(report["codec"], 0) << "mu-law, the back channel's codec";
    EXPECT_GE(report["packets"], 25);
    EXPECT_EQ(report["bytes"], report["packets"] * 320) << "40 ms a packet";
    EXPECT_NEAR(double(report["rms"]), ToneMicrophone::kAmplitude / std::sqrt(2.0), 300.0) << "the tone's level";
    EXPECT_EQ(report["teardowns"], 0);

    rig.tap(*talk);
    ASSERT_TRUE(rig.waitFor([&] { return talkReport(*talkServer, "/main")["teardowns"] == 1; }, 10));
    EXPECT_FALSE(p->get_isOpenVoiceTalk());
    const long packets = talkReport(*talkServer, "/main")["packets"];
    rig.pause(0.5);
    EXPECT_EQ(talkReport(*talkServer, "/main")["packets"], packets) << "nothing is sent after the talk closed";
    rig.shot("talk-closed");
}

// A channel whose stream the camera ends while it still answers (its stream a server looping a
// file: each round is 3 s on the test server) says on its tile that the stream restarted, never
// that the channel failed, and plays again by itself.
TEST_F(OnvifJourney, AStreamThatEndsSaysItRestartedAndPlaysAgain) {
    auto* cam = testsupport::startOnvifCam(
        peers, {"--rtsp", "rtsp://127.0.0.1:" + std::to_string(server->port()), "--stream-path", "/loop", "--no-ptz"});
    ASSERT_TRUE(cam) << peers.error();
    JourneyRig rig("onvif-loop");
    rig.addRecorder("Recorder", 4);
    DeviceInfo loop = record("Loop", cam->port, 1);
    loop.setMainAddress(server->url("/loop"));
    loop.setSubAddress(server->url("/loop"));
    rig.listDevice(loop);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Loop", {1}));
    ASSERT_TRUE(rig.tickChannels("Recorder", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 4);
    rig.driver().runUntilIdle();
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 2); }, 40));
    const int tile = tileOf(*p, "Loop", 1);
    ASSERT_TRUE(tile);
    auto& label = *p->tile(tile).lbStatus;
    std::set<std::string> said;
    bool restarted = false;
    ASSERT_TRUE(rig.waitFor([&] {
        if (!label.isHidden() && !label.text().empty()) said.insert(label.text());
        if (!restarted && !label.isHidden() && label.text() == JourneyRig::text("streamRestarted")) {
            restarted = true;
            rig.shot("stream-restarted");
        }
        return restarted && p->tileState(tile).playStatus() == 1;
    }, 30)) << label.text();
    EXPECT_EQ(said.count(JourneyRig::text("chnFailed")), 0u) << "said the channel failed";
    EXPECT_EQ(said.count(JourneyRig::text("devFailed")), 0u) << "said the camera was unreachable";
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 2); }, 20));
    const auto before = p->tile(tile).playImage->image().pixels();
    rig.pause(1);
    EXPECT_GT(ui::imageDifference(before, p->tile(tile).playImage->image().pixels()), 0.0) << "it plays again";
}

} // namespace
