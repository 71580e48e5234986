// An ONVIF camera's settings through the program, against the test ONVIF camera (tools/onvifcam,
// its streams served by GStreamer's RTSP server): from the More button of the camera's row on
// Home, the settings screen shows what the camera says it is (name, maker, model, firmware), each
// profile's resolution, frame rate and codec, and how far the camera's clock is from the
// computer's; its last row sets the camera's clock to the computer's, which the camera then shows.
#include "JourneyRig.h"

#include "devices/CameraSettingViewController.h"
#include "devices/DevListView.h"
#include "devices/HomeViewController.h"
#include "devices/OptionsView.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TableViewCell.h"
#include "support/OnvifCam.h"
#include "support/PeerProcess.h"
#include "support/RtspServerPeer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

using journey::JourneyRig;

std::shared_ptr<CameraSettingViewController> cameraSettingsOnTop(JourneyRig& rig) {
    auto home = rig.homeScreen();
    auto* nav = home ? home->navigationController() : nullptr;
    if (!nav || !nav->topViewController()) return nullptr;
    return std::dynamic_pointer_cast<CameraSettingViewController>(nav->topViewController()->shared_from_this());
}

// The texts of the table row named `name`: its title and its value.
std::pair<std::string, std::string> cameraRowTexts(JourneyRig& rig, const std::string& name) {
    auto* cell = dynamic_cast<ui::TableViewCell*>(rig.find(name));
    if (!cell) return {};
    return {cell->textLabel().text(), cell->detailTextLabel() ? cell->detailTextLabel()->text() : ""};
}

int64_t peerClockOffsetMs(uint16_t port) {
    auto j = nlohmann::json::parse(testsupport::onvifCamControl(port, "/control/state"), nullptr, false);
    if (j.is_discarded() || !j.contains("clockOffsetMs")) return INT64_MAX;
    return j["clockOffsetMs"].get<int64_t>();
}

} // namespace

TEST(OnvifSettingsJourney, TheCameraSaysWhatItIsAndItsClockIsSetToTheComputers) {
    if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
    if (!testsupport::onvifCamAvailable()) GTEST_SKIP() << "Node.js or the ONVIF camera's packages are missing";
    testsupport::PeerLauncher peers;
    auto server = testsupport::RtspServerPeer::start(
        peers, {"--user", testsupport::kOnvifCamUser, "--password", testsupport::kOnvifCamPassword});
    ASSERT_TRUE(server) << peers.error();
    // A camera whose clock is two hours and five minutes ahead.
    auto* cam = testsupport::startOnvifCam(
        peers, {"--rtsp", "rtsp://127.0.0.1:" + std::to_string(server->port()), "--stream-path", "/{stream}", "--name",
                "Garden gate", "--model", "TestDome 2", "--firmware", "2.4.1", "--clock-offset", "7500"});
    ASSERT_TRUE(cam) << peers.error();

    JourneyRig rig("onvif-settings");
    DeviceInfo d;
    d.setKind("2");
    d.setIsP2P("0");
    d.setDevname("Garden");
    d.setIpaddr("127.0.0.1");
    d.setNPort(std::to_string(cam->port));
    d.setUserName(testsupport::kOnvifCamUser);
    d.setPasswd(testsupport::kOnvifCamPassword);
    d.setNChnNum("1");
    d.setMainAddress(server->url("/main"));
    d.setSubAddress(server->url("/sub"));
    d.setCaps("ptz,events,search");
    rig.listDevice(d);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.waitFor([&] {
        for (auto& dev : *rig.deviceTree()->deviceArray())
            if (dev->devname() == "Garden") return dev->online() == "1";
        return false;
    }, 30));

    // More, then Settings.
    rig.driver().runUntilIdle();
    auto* row = dynamic_cast<DevListCell*>(rig.find("device Garden"));
    ASSERT_TRUE(row);
    rig.tapAndSettle(*row->btnMore);
    ASSERT_TRUE(rig.deviceTree()->optionsView() && rig.deviceTree()->optionsView()->isShown());
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("home_options_setting")));
    ASSERT_TRUE(rig.waitFor([&] { return cameraSettingsOnTop(rig) != nullptr; }, 5));
    auto screen = cameraSettingsOnTop(rig);
    ASSERT_TRUE(rig.waitFor([&] { return screen->fetchesDone() >= 1 && !screen->isBusy(); }, 30));
    ASSERT_TRUE(screen->isLoaded()) << rig.alertMessage().value_or("no alert");
    rig.driver().runUntilIdle();
    EXPECT_EQ(screen->title(), JourneyRig::text("home_options_setting"));

    // What the camera says it is.
    EXPECT_EQ(cameraRowTexts(rig, "camera cameraSetting_name").second, "Garden gate");
    EXPECT_EQ(cameraRowTexts(rig, "camera cameraSetting_maker").second, "Krymobile Test");
    EXPECT_EQ(cameraRowTexts(rig, "camera cameraSetting_model").second, "TestDome 2");
    EXPECT_EQ(cameraRowTexts(rig, "camera cameraSetting_firmware").second, "2.4.1");
    // Its profiles: the main and the sub stream of its one source.
    ASSERT_EQ(screen->details().profiles.size(), 2u);
    EXPECT_EQ(cameraRowTexts(rig, "stream 1"),
              std::make_pair(std::string("Source 1 main"), std::string("1920 x 1080, 25 fps, H.264")));
    EXPECT_EQ(cameraRowTexts(rig, "stream 2"),
              std::make_pair(std::string("Source 1 sub"), std::string("640 x 360, 15 fps, H.264")));
    // Its clock, two hours and five minutes ahead.
    EXPECT_NEAR(double(screen->details().clockOffsetMs), 7500e3, 2000);
    EXPECT_EQ(cameraRowTexts(rig, "cameraClock").second,
              rt::StringTable::main().format("cameraSetting_ahead", {"2 h 5 min"}));
    EXPECT_FALSE(rig.find(testsupport::kOnvifCamPassword));
    rig.shot("camera-settings");

    // Set its clock to the computer's: the camera takes it, and the screen reads it again.
    ASSERT_TRUE(rig.find("setCameraClock"));
    rig.tapAndSettle(*rig.find("setCameraClock"));
    ASSERT_TRUE(rig.waitFor([&] { return screen->clockSetsDone() >= 1; }, 30));
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::text("cameraSetting_clockSet"));
    EXPECT_FALSE(rig.alertMessage());
    EXPECT_LT(std::llabs(peerClockOffsetMs(cam->port)), 2000) << "the camera's clock is the computer's";
    ASSERT_TRUE(rig.waitFor([&] { return screen->fetchesDone() >= 2 && !screen->isBusy(); }, 30));
    rig.driver().runUntilIdle();
    EXPECT_LT(std::llabs(screen->details().clockOffsetMs), 2000);
    EXPECT_EQ(cameraRowTexts(rig, "cameraClock").second, JourneyRig::text("cameraSetting_inStep"));
    rig.shot("camera-clock-set");
}
