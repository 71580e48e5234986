// The device options as a user walks them through the program: from the More button of a
// recorder's row on Home, the settings screen shows what the recorder reports, Multi-view shows the
// recorder's mosaic, the remote keypad's keys reach the recorder, Modify renames the device in the
// tree, and Delete removes its row and the program's device.
#include "JourneyRig.h"

#include "platform/runtime/StringTable.h"

#include "devices/DevListView.h"
#include "devices/DeviceSettingViewController.h"
#include "devices/HomeViewController.h"
#include "devices/ModifyDeviceViewController.h"
#include "devices/OptionsView.h"
#include "liveview/RemoteView.h"
#include "liveview/ZeroChannelView.h"
#include "platform/ui/kit/HorizontalPickerCell.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/Switch.h"
#include "sdk/device/facade/qxkry.h"

#include <gtest/gtest.h>

namespace {

using journey::JourneyRig;
using namespace std::chrono_literals;

ui::NavigationController* homeNav(JourneyRig& rig) {
    auto home = rig.homeScreen();
    return home ? home->navigationController() : nullptr;
}

template <class T> std::shared_ptr<T> topScreen(JourneyRig& rig) {
    auto* nav = homeNav(rig);
    if (!nav || !nav->topViewController()) return nullptr;
    return std::dynamic_pointer_cast<T>(nav->topViewController()->shared_from_this());
}


// The More button of the device row of `name`, then the menu's row titled by `titleKey`.
void chooseOption(JourneyRig& rig, const std::string& name, const std::string& titleKey) {
    rig.driver().runUntilIdle();
    auto* cell = dynamic_cast<DevListCell*>(rig.find("device " + name));
    ASSERT_TRUE(cell) << "the row of " << name;
    rig.tapAndSettle(*cell->btnMore);
    auto* menu = rig.deviceTree()->optionsView();
    ASSERT_TRUE(menu && menu->isShown());
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text(titleKey))) << titleKey;
}

// Waits until a screen of type T is on top of Home's stack and has slid in.
template <class T> std::shared_ptr<T> waitForTop(JourneyRig& rig) {
    if (!rig.waitFor([&] { return topScreen<T>(rig) != nullptr; }, 5)) return nullptr;
    rig.driver().runUntilIdle();
    return topScreen<T>(rig);
}

// The back button of the screen on top of Home, and Home back on top.
void goBack(JourneyRig& rig) {
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("back")));
    ASSERT_TRUE(waitForTop<HomeViewController>(rig));
}

ui::Switch* switchNamed(JourneyRig& rig, const std::string& name) { return dynamic_cast<ui::Switch*>(rig.find(name)); }

TEST(DeviceOptionsJourney, SettingsMosaicRemoteKeysRenameAndDelete) {
    JourneyRig rig("device-options");
    rig.addRecorder("Recorder", 4, [](devsim::Settings& s) {
        s.push_enabled = true; // the recorder's mobile push is on
        s.audio_in_caps = 1;   // only channel 1 has an audio input
    });
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    devsim::Device& recorder = rig.recorder(0);
    rig.shot("home");

    // ---- Device Settings: read from the recorder ----
    chooseOption(rig, "Recorder", "home_options_setting");
    auto settings = waitForTop<DeviceSettingViewController>(rig);
    ASSERT_TRUE(settings) << rig.alertMessage().value_or("no alert");
    ASSERT_TRUE(rig.waitFor([&] { return settings->isLoaded() && !settings->isBusy(); }, 20))
        << "fetches " << settings->fetchesDone();
    rig.driver().runUntilIdle();
    rig.shot("device-settings");
    EXPECT_EQ(settings->title(), JourneyRig::text("home_options_setting"));
    auto* channels = dynamic_cast<ui::HorizontalPickerCell*>(rig.find("encodingChannel"));
    ASSERT_TRUE(channels);
    EXPECT_EQ(settings->numberOfItems(*channels), 4) << "one item per channel of the recorder";
    auto* push = switchNamed(rig, "swPush");
    ASSERT_TRUE(push);
    EXPECT_TRUE(push->isOn()) << "the recorder's mobile push is on";
    EXPECT_TRUE(push->isEnabled());
    auto* audio = switchNamed(rig, "swAudio");
    ASSERT_TRUE(audio);
    EXPECT_TRUE(audio->isEnabled()) << "channel 1 has an audio input";
    // Channel 2 has none: its audio switch can't be turned on.
    settings->pickChannel(DeviceSettingViewController::kEncoding, 1);
    rig.driver().runUntilIdle();
    audio = switchNamed(rig, "swAudio");
    ASSERT_TRUE(audio);
    EXPECT_FALSE(audio->isEnabled());
    EXPECT_GE(recorder.count(devsim::cmd::kConfigQuery), 1u);
    EXPECT_GE(recorder.count(devsim::cmd::kJson), 1u);
    goBack(rig);

    // ---- Multi-view: the recorder's own mosaic ----
    chooseOption(rig, "Recorder", "home_options_multiview");
    auto zeroScreen = waitForTop<ZeroViewController>(rig);
    ASSERT_TRUE(zeroScreen) << rig.alertMessage().value_or("no alert");
    auto zero = zeroScreen->zeroPlayerView();
    ASSERT_TRUE(zero);
    ASSERT_TRUE(rig.waitFor([&] { return zero->picturesDrawn() >= 3 && !zero->playView->image().empty(); }, 30))
        << "status " << zero->status() << " alert " << zero->lastAlertKey();
    EXPECT_TRUE(recorder.zero_channel_on());
    const rt::Image mosaic = zero->playView->image().pixels();
    ASSERT_TRUE(rig.waitFor([&] {
        return ui::imageDifference(mosaic, zero->playView->image().pixels()) > 0.0;
    }, 10)) << "the mosaic moves";
    rig.shot("multi-view");
    goBack(rig);
    EXPECT_TRUE(rig.waitFor([&] { return !recorder.zero_channel_on(); }, 10)) << "leaving stops the mosaic";

    // ---- Remote keypad: a key reaches the recorder ----
    chooseOption(rig, "Recorder", "home_options_remote");
    auto remoteScreen = waitForTop<RemoteViewController>(rig);
    ASSERT_TRUE(remoteScreen) << rig.alertMessage().value_or("no alert");
    auto remote = remoteScreen->remotePlayerView();
    ASSERT_TRUE(remote);
    ASSERT_TRUE(rig.waitFor([&] { return remote->picturesDrawn() >= 1; }, 30)) << "status " << remote->status();
    rig.shot("remote-keypad");
    const size_t keysBefore = recorder.count(devsim::cmd::kRemoteKey);
    ASSERT_TRUE(rig.driver().isVisible(*remote->btnEnter));
    rig.tapAndSettle(*remote->btnEnter);
    ASSERT_TRUE(recorder.wait_for_command(devsim::cmd::kRemoteKey, keysBefore + 1, 5s));
    const auto keys = recorder.commands(devsim::cmd::kRemoteKey);
    EXPECT_EQ(keys.back().header[8], RemoteKeyCode::kEnter);
    goBack(rig);

    // ---- Modify: a new name in the tree ----
    chooseOption(rig, "Recorder", "home_options_modify");
    auto modify = waitForTop<ModifyDeviceViewController>(rig);
    ASSERT_TRUE(modify);
    ASSERT_EQ(modify->form(), kry::DeviceForm::IPAddress);
    auto& nameField = *modify->tfIPDevName;
    EXPECT_EQ(nameField.text(), "Recorder");
    rig.tapAndSettle(nameField);
    for (size_t i = 0; i < std::string("Recorder").size(); ++i) rig.driver().window().deleteBackward();
    rig.driver().typeText("Gate recorder");
    EXPECT_EQ(nameField.text(), "Gate recorder");
    rig.shot("modify");
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    ASSERT_TRUE(rig.waitFor([&] { return topScreen<HomeViewController>(rig) != nullptr; }, 20))
        << "status " << modify->verifyStatus() << " " << rig.alertMessage().value_or("");
    rig.driver().runUntilIdle();
    rig.dismissAlert();
    ASSERT_TRUE(rig.waitFor([&] { return rig.find("device Gate recorder") != nullptr; }, 10));
    EXPECT_FALSE(rig.find("device Recorder"));
    rig.shot("renamed");

    // ---- Delete: the row and the program's device go ----
    // The saved modify asked for a refresh; options wait for it like a user who reads "being refreshed".
    ASSERT_TRUE(rig.waitFor([&] { return rig.deviceTree()->isRefreshIdle(); }, 30));
    const auto list = rig.deviceTree()->deviceArray();
    ASSERT_EQ(list->size(), 1u);
    const DeviceInfo device = *list->front();
    ASSERT_GT(rig.app().facade()->devmanager_get_devID_fromDeviceInfo(device), 0);
    chooseOption(rig, "Gate recorder", "home_options_delete");
    // The confirmation names the device it deletes.
    ASSERT_EQ(rig.alertMessage(), rt::StringTable::main().format("alertMsg3", {"Gate recorder"}));
    rig.shot("delete-confirm");
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("alertDelete")));
    ASSERT_TRUE(rig.waitFor([&] { return rig.deviceTree()->pendingActions() == 0 && !rig.find("device Gate recorder"); }, 20));
    EXPECT_TRUE(rig.deviceTree()->deviceArray()->empty());
    EXPECT_EQ(rig.app().facade()->devmanager_get_devID_fromDeviceInfo(device), -100);
    rig.shot("deleted");
}

} // namespace
