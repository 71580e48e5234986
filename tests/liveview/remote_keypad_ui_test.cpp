// The remote keypad screen against the simulated recorder: the mosaic it asks for, one key code per
// press as the recorder receives it, vibration by the settings, the retry button, leaving.
#include "PlayerRig.h"

#include "base/stores/AppInfoSqlite.h"
#include "liveview/RemoteView.h"
#include "platform/audio/SystemSound.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/NavigationController.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

std::string text(const std::string& key) { return rt::localizedString(key); }

struct RemoteScreen {
    PlayerRig& rig;
    std::shared_ptr<RemoteViewController> screen;
    std::shared_ptr<ui::NavigationController> nav;
    // settle: let the main queue run once the screen is up (else the test turns it itself).
    RemoteScreen(PlayerRig& r, size_t rec, bool settle = true) : RemoteScreen(r, *r.record(rec), settle) {}
    RemoteScreen(PlayerRig& r, const DeviceInfo& info, bool settle = true) : rig(r) {
        screen = RemoteViewController::make(info, rig.services());
        nav = ui::make<ui::NavigationController>(screen);
        ui::ViewController::setRootViewController(rig.driver().window(), nav);
        screen->view();
        if (settle) rig.driver().runUntilIdle(1);
    }
    RemotePlayerView& view() { return *screen->remotePlayerView(); }
    ~RemoteScreen() {
        std::weak_ptr<RemotePlayerView> weak = screen->remotePlayerView();
        if (auto v = weak.lock()) v->exitDeleteDevice();
        ui::ViewController::setRootViewController(rig.driver().window(), ui::make<ui::ViewController>());
        nav.reset();
        screen.reset();
        EXPECT_TRUE(rig.runUntil([&] { return weak.expired(); }, 30s));
    }
};

// Taps the visible button showing the text of `key`.
void press(PlayerRig& rig, const std::string& key) {
    for (auto* v : rig.driver().findViews(text(key)))
        if (rig.driver().isVisible(*v)) return rig.driver().tap(*v);
    ADD_FAILURE() << "no visible button " << key;
}

std::vector<int> keysReceived(devsim::Device& sim) {
    std::vector<int> out;
    for (auto& c : sim.commands(devsim::cmd::kRemoteKey))
        out.push_back(c.header[8]);
    return out;
}

TEST(RemoteKeypad, LeavingWhileTheMosaicRequestIsUnderWayLeavesNoMosaic) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 8, [](devsim::Settings& s) {
        s.faults.late_ms[devsim::cmd::kLiveStream] = 1500;
    });
    RemoteScreen r(rig, rec);
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(rec).count(devsim::cmd::kLiveStream) >= 1; }, 30s));
    EXPECT_TRUE(r.screen->back());
    // Until the recorder has answered (and acted on) the late mosaic request.
    ASSERT_TRUE(rig.sim(rec).wait_for_command(devsim::cmd::kLiveStream,
                                              rig.sim(rec).count(devsim::cmd::kLiveStream), 10s));
    EXPECT_TRUE(rig.runUntil([&] { return !rig.sim(rec).zero_channel_on(); }, 10s)) << "the mosaic streams on";
    rig.driver().runUntilIdle(1);
    EXPECT_FALSE(rig.sim(rec).zero_channel_on());
}

TEST(RemoteKeypad, ADeviceTheFacadeDoesNotKnowSaysSoWithARetry) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    DeviceInfo orphan = *rig.record(rec); // a copy under another row is no device of the facade's
    orphan.setDjLsh("9");
    orphan.setNPort("1");
    RemoteScreen r(rig, orphan);
    auto& v = r.view();
    ASSERT_TRUE(rig.runUntil([&] { return !v.btnPlus->isHidden(); }, 20s));
    EXPECT_TRUE(v.activity->isHidden());
    EXPECT_FALSE(v.lbStatus->text().empty());
    EXPECT_NE(v.lbStatus->text(), text("connecting"));
}

TEST(RemoteKeypad, EachKeySendsItsCodeAndVibratesWhenSet) {
    for (bool shortScreen : {false, true}) {
        SCOPED_TRACE(shortScreen ? "short" : "tall");
        PlayerRig rig(shortScreen);
        SetInfoSqlite::modify([](SetInfo& s) { s.remote = 1; });
        const size_t rec = rig.addRecorder(1, 8);
        RemoteScreen r(rig, rec);
        auto& v = r.view();
        // An 8-channel recorder is asked for nine pictures.
        ASSERT_TRUE(rig.runUntil([&] { return v.isPlaying() && v.picturesDrawn() > 0; }, 30s)) << v.status();
        EXPECT_EQ(rig.sim(rec).zero_channel_params(), std::make_pair(9, 0));
        EXPECT_TRUE(v.isVibrate());
        rig.screenshot("remote_keypad");
        if (shortScreen) break;

        const uint64_t vibrations = audio::SystemSound::vibrationCount();
        const std::pair<const char*, int> page1[] = {
            {"remote_enter", 1}, {"remote_esc", 2},        {"ptz_up", 3},             {"ptz_down", 4},
            {"ptz_left", 5},     {"ptz_right", 6},         {"remote_fn", 30},         {"remote_turn_left", 38},
            {"remote_turn_right", 39}, {"remote_10plus", 40}, {"remote_backspace", 42},
        };
        std::vector<int> want;
        for (auto& [key, code] : page1) {
            press(rig, key);
            want.push_back(code);
        }
        // The digits take their code from their own title: 0 sends 7, 9 sends 16.
        press(rig, "remote_123");
        EXPECT_TRUE(v.optionPage1View->isHidden());
        EXPECT_FALSE(v.optionPage2View->isHidden());
        rig.screenshot("remote_keypad_digits");
        for (int d : {0, 9, 5}) {
            press(rig, "remote_d" + std::to_string(d));
            want.push_back(d + 7);
        }
        press(rig, "remote_back");
        EXPECT_FALSE(v.optionPage1View->isHidden());
        ASSERT_TRUE(rig.sim(rec).wait_for_command(devsim::cmd::kRemoteKey, want.size(), 5s));
        EXPECT_EQ(keysReceived(rig.sim(rec)), want);
        // Every press vibrates, the page switches included.
        EXPECT_EQ(audio::SystemSound::vibrationCount() - vibrations, want.size() + 2);

        // Leaving stops the mosaic.
        EXPECT_TRUE(r.screen->back());
        ASSERT_TRUE(rig.runUntil([&] { return !rig.sim(rec).zero_channel_on(); }));
    }
}

TEST(RemoteKeypad, WithoutVibrationAndWithARetryAfterAFailure) {
    PlayerRig rig;
    SetInfoSqlite::modify([](SetInfo& s) { s.remote = 0; });
    const size_t rec = rig.addRecorder(1, 4, {}, false); // down at first
    RemoteScreen r(rig, rec);
    auto& v = r.view();
    ASSERT_TRUE(rig.runUntil([&] { return !v.btnPlus->isHidden(); }, 30s)) << v.status() << " " << v.lbStatus->text();
    EXPECT_FALSE(v.lbStatus->isHidden());
    EXPECT_FALSE(v.isPlaying());
    rig.screenshot("remote_keypad_failed");

    const uint64_t vibrations = audio::SystemSound::vibrationCount();
    press(rig, "remote_123");
    press(rig, "remote_d1");
    press(rig, "remote_back");
    EXPECT_EQ(audio::SystemSound::vibrationCount(), vibrations);

    // The recorder is back: the retry button connects again and the picture comes.
    ASSERT_TRUE(rig.startRecorder(rec));
    rig.driver().tap(*v.btnPlus);
    ASSERT_TRUE(rig.runUntil([&] { return v.isPlaying() && v.picturesDrawn() > 0; }, 30s)) << v.status();
    EXPECT_EQ(rig.sim(rec).zero_channel_params(), std::make_pair(4, 0));
    press(rig, "remote_enter");
    ASSERT_TRUE(rig.sim(rec).wait_for_command(devsim::cmd::kRemoteKey, 1, 5s));
    EXPECT_EQ(keysReceived(rig.sim(rec)), std::vector<int>{1});
}

// The vibration setting is read off the main thread: a key pressed before it arrives does not
// vibrate, and the keys pressed after it do.
TEST(RemoteKeypad, AKeyPressedBeforeTheSettingArrivesDoesNotVibrate) {
    PlayerRig rig;
    SetInfoSqlite::modify([](SetInfo& s) { s.remote = 1; });
    const size_t rec = rig.addRecorder(1, 4);
    RemoteScreen r(rig, rec, false);
    auto& v = r.view();
    // The main queue has not run since the screen opened: the read's answer cannot have landed.
    ASSERT_FALSE(v.settingsLoaded());
    EXPECT_FALSE(v.isVibrate());
    const uint64_t vibrations = audio::SystemSound::vibrationCount();
    v.sendKey(RemoteKeyCode::kEnter);
    EXPECT_EQ(audio::SystemSound::vibrationCount(), vibrations);

    ASSERT_TRUE(rig.runUntil([&] { return v.settingsLoaded(); }, 10s));
    EXPECT_TRUE(v.isVibrate());
    ASSERT_TRUE(rig.runUntil([&] { return v.isPlaying(); }, 30s)) << v.status();
    const size_t keysBefore = rig.sim(rec).count(devsim::cmd::kRemoteKey);
    v.sendKey(RemoteKeyCode::kEsc);
    EXPECT_EQ(audio::SystemSound::vibrationCount(), vibrations + 1);
    ASSERT_TRUE(rig.sim(rec).wait_for_command(devsim::cmd::kRemoteKey, keysBefore + 1, 10s));
    EXPECT_EQ(keysReceived(rig.sim(rec)).back(), RemoteKeyCode::kEsc);
}

TEST(RemoteKeypad, DigitTitlesGiveTheirCodes) {
    for (int d = 0; d <= 9; ++d)
        EXPECT_EQ(RemoteKeyCode::forDigitTitle(std::to_string(d)), d + 7);
    for (const char* bad : {"", "10", "a", "-1"})
        EXPECT_FALSE(RemoteKeyCode::forDigitTitle(bad)) << bad;
}

} // namespace
