// The zero-channel mosaic screen against the simulated recorder: the first mode by channel count,
// modes and paging as the recorder receives them, the capability gate and its bounded wait,
// leaving; and the gate's version and build-date rules as a table.
#include "PlayerRig.h"

#include "liveview/ZeroChannelView.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/NavigationController.h"

#include <gtest/gtest.h>

#include <thread>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace zero_channel_ui_test {

using namespace std::chrono_literals;

namespace {

std::string text(const std::string& key) { return rt::localizedString(key); }

struct ZeroScreen {
    PlayerRig& rig;
    std::shared_ptr<ZeroViewController> screen;
    std::shared_ptr<ui::NavigationController> nav;
    ZeroScreen(PlayerRig& r, size_t rec) : ZeroScreen(r, *r.record(rec)) {}
    ZeroScreen(PlayerRig& r, const DeviceInfo& info) : rig(r) {
        screen = ZeroViewController::make(info, rig.services());
        nav = ui::make<ui::NavigationController>(screen);
        ui::ViewController::setRootViewController(rig.driver().window(), nav);
        rig.driver().runUntilIdle(1);
    }
    ZeroPlayerView& view() { return *screen->zeroPlayerView(); }
    ~ZeroScreen() {
        std::weak_ptr<ZeroPlayerView> weak = screen->zeroPlayerView();
        if (auto v = weak.lock()) v->exitDeleteDevice();
        ui::ViewController::setRootViewController(rig.driver().window(), ui::make<ui::ViewController>());
        nav.reset();
        screen.reset();
        // Nothing of the screen may still be at work when the facade goes.
        EXPECT_TRUE(rig.runUntil([&] { return weak.expired(); }, 30s));
    }
};

TEST(ZeroChannel, ModesAndPagesReachTheRecorderAndLeavingStopsTheMosaic) {
    for (bool shortScreen : {false, true}) {
        SCOPED_TRACE(shortScreen ? "short" : "tall");
        PlayerRig rig(shortScreen);
        const size_t rec = rig.addRecorder(1, 16);
        ZeroScreen z(rig, rec);
        auto& v = z.view();
        // A 16-channel recorder opens in 16-picture mode, page 0.
        ASSERT_TRUE(rig.runUntil([&] { return v.isPlaying() && v.picturesDrawn() > 0; }, 30s)) << v.lastAlertKey();
        EXPECT_EQ(v.viewsNum(), 4);
        EXPECT_EQ(rig.sim(rec).zero_channel_params(), std::make_pair(16, 0));
        EXPECT_TRUE(v.detailLabel->isHidden());
        rig.screenshot("zero_channel");
        if (shortScreen) break;

        // Nine pictures: page 0 from channel 1, the next from channel 10, and no further page.
        rig.driver().tap(*v.btnNineView);
        ASSERT_TRUE(rig.runUntil([&] { return v.viewsNum() == 3 && v.get_isCanChangeChn(); }));
        EXPECT_EQ(rig.sim(rec).zero_channel_params(), std::make_pair(9, 0));
        rig.driver().tap(*v.btnTurnRight);
        ASSERT_TRUE(rig.runUntil([&] { return v.curChNum() == 10 && v.get_isCanChangeChn(); }));
        EXPECT_EQ(rig.sim(rec).zero_channel_params(), std::make_pair(9, 1));
        const size_t asked = rig.sim(rec).count(devsim::cmd::kLiveStream);
        v.btnTurnRightAction();
        v.handleSwipeFrom(ui::kSwipeLeft);
        EXPECT_EQ(v.curChNum(), 10);
        EXPECT_EQ(rig.sim(rec).count(devsim::cmd::kLiveStream), asked);
        v.handleSwipeFrom(ui::kSwipeRight); // back a page
        ASSERT_TRUE(rig.runUntil([&] { return v.curChNum() == 1 && v.get_isCanChangeChn(); }));
        EXPECT_EQ(rig.sim(rec).zero_channel_params(), std::make_pair(9, 0));

        // Landscape hides the controls and fills the width.
        v.transformViewFrameToLandscape();
        EXPECT_TRUE(v.controlsView->isHidden());
        EXPECT_EQ(v.fullView->frame(), ui::Rect(0, 0, 568, 300));
        v.returnViewFrameFromLandscape();
        EXPECT_FALSE(v.controlsView->isHidden());

        // Leaving stops the mosaic.
        EXPECT_TRUE(z.screen->back());
        ASSERT_TRUE(rig.runUntil([&] { return !rig.sim(rec).zero_channel_on(); }));
    }
}

TEST(ZeroChannel, LeavingWhileTheMosaicRequestIsUnderWayLeavesNoMosaic) {
    PlayerRig rig;
    // The recorder answers (and acts on) the mosaic request late.
    const size_t rec = rig.addRecorder(1, 16, [](devsim::Settings& s) {
        s.faults.late_ms[devsim::cmd::kLiveStream] = 1500;
    });
    ZeroScreen z(rig, rec);
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(rec).count(devsim::cmd::kLiveStream) >= 1; }, 30s));
    EXPECT_TRUE(z.screen->back());
    // Past the late answer (the recorder has acted on it): the mosaic it started is stopped again.
    ASSERT_TRUE(rig.sim(rec).wait_for_command(devsim::cmd::kLiveStream,
                                              rig.sim(rec).count(devsim::cmd::kLiveStream), 10s));
    EXPECT_TRUE(rig.runUntil([&] { return !rig.sim(rec).zero_channel_on(); }, 10s)) << "the mosaic streams on";
    rig.driver().runUntilIdle(1);
    EXPECT_FALSE(rig.sim(rec).zero_channel_on());
}

TEST(ZeroChannel, ADeviceTheFacadeDoesNotKnowSaysSoWithARetry) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    DeviceInfo orphan = *rig.record(rec); // a copy under another row is no device of the facade's
    orphan.setDjLsh("9");
    orphan.setNPort("1");
    ZeroScreen z(rig, orphan);
    auto& v = z.view();
    ASSERT_TRUE(rig.runUntil([&] { return !v.btnPlus->isHidden() && v.get_isCanChangeChn(); }, 20s))
        << v.lastAlertKey();
    EXPECT_TRUE(v.activity->isHidden());
    EXPECT_FALSE(v.isPlaying());
    EXPECT_FALSE(v.detailLabel->text().empty());
    EXPECT_NE(v.detailLabel->text(), text("connecting"));
}

TEST(ZeroChannel, FirstModeFollowsTheChannelCount) {
    const std::pair<int, int> cases[] = {{1, 1}, {4, 2}, {8, 3}, {16, 4}, {32, 4}, {2, 4}};
    for (auto [channels, mode] : cases)
        EXPECT_EQ(live::ZeroMosaicMode::firstMode(channels), mode) << channels;
    const std::pair<int, int> keypad[] = {{1, 1}, {4, 4}, {8, 9}, {16, 16}, {32, 16}, {6, 16}};
    for (auto [channels, pictures] : keypad)
        EXPECT_EQ(live::ZeroMosaicMode::keypadPictures(channels), pictures) << channels;
}

TEST(ZeroChannel, GateByAbilityVersionAndBuildDate) {
    struct Case {
        bool ability;
        const char* version;
        const char* date;
        bool typeAllows, p2p, allowed;
    } cases[] = {
        {true, "", "", false, true, true},                       // the ability is enough
        {false, "1.6.0000.2", "2014-1-1", true, false, true},    // address device: above 1
        {false, "1.6.0000.2", "2014-1-1", true, true, false},    // P2P device: 2 is too old
        {false, "1.6.0000.1", "2015-1-1", true, false, false},
        {false, "1.6.0000.4", "2000-1-1", true, true, true},     // P2P: above 3
        {false, "1.6.0000.3", "2014-5-15", true, true, true},    // P2P: 3 from 2014-5-15 on
        {false, "1.6.0000.3", "2014-10-1", true, true, true},    // compared as dates, not texts
        {false, "1.6.0000.3", "2014-5-14", true, true, false},
        {false, "1.6.0000.3", "garbage", true, true, false},
        {false, "2.6.0000.9", "2015-1-1", true, false, false},   // first number 2 or more
        {false, "1.5.0000.9", "2015-1-1", true, false, false},
        {false, "1.6.0000.9", "2015-1-1", false, false, false},  // a type without the zero channel
    };
    for (auto& c : cases) {
        live::ZeroCapability cap{c.ability, c.version, c.date};
        EXPECT_EQ(live::zeroChannelAllowed(cap, c.typeAllows, c.p2p), c.allowed) << c.version << " " << c.date << " p2p " << c.p2p;
    }
    EXPECT_EQ(live::parseBuildDate("2014-5-15"), (std::array<int, 3>{2014, 5, 15}));
    EXPECT_FALSE(live::parseBuildDate("2014-5"));
    EXPECT_FALSE(live::parseBuildDate("2014-5-x"));
}

TEST(ZeroChannel, WithoutTheCapabilityOrItsAnswersTheScreenSaysSo) {
    PlayerRig rig;
    const size_t none = rig.addRecorder(1, 4, [](devsim::Settings& s) { s.zero_ability = false; });
    {
        ZeroScreen z(rig, none);
        auto& v = z.view();
        ASSERT_TRUE(rig.runUntil([&] { return v.gateFailed(); }, 30s)) << v.lastAlertKey();
        ASSERT_TRUE(rig.runUntil([&] { return v.detailLabel->text() == text("noZeroAbility"); }));
        EXPECT_FALSE(v.btnNineView->isEnabled());
        EXPECT_FALSE(v.btnTurnRight->isEnabled());
        EXPECT_TRUE(v.btnPlus->isHidden());
        EXPECT_FALSE(rig.sim(none).zero_channel_on());
        rig.screenshot("zero_channel_no_ability");
    }
    // The recorder never answers the version queries: the wait ends with its text and a retry.
    const size_t silent = rig.addRecorder(2, 4, [](devsim::Settings& s) { s.faults.silent.insert(devsim::cmd::kAttributeQuery); });
    ZeroScreen z(rig, silent);
    auto& v = z.view();
    ASSERT_TRUE(rig.runUntil([&] { return v.lastAlertKey() == "zero_capability_failed"; }, 40s));
    ASSERT_TRUE(rig.runUntil([&] { return !v.btnPlus->isHidden() && v.get_isCanChangeChn(); }));
    EXPECT_FALSE(v.isPlaying());
    // Answers again: the retry brings the mosaic.
    rig.sim(silent).set_faults({});
    rig.driver().tap(*v.btnPlus);
    ASSERT_TRUE(rig.runUntil([&] { return v.isPlaying(); }, 30s)) << v.lastAlertKey();
}

TEST(ZeroChannel, ABringUpThatWaitedOutAnotherLoginSaysSoAndItsRetryPlays) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    // Another caller's login, answered late, keeps the control connection "connecting" past the
    // screen's wait.
    devsim::Faults late;
    late.late_ms[devsim::cmd::kLogin] = 2500;
    rig.sim(rec).set_faults(late);
    rig.services().sessions->setLinkWait(500ms);
    std::thread other([&] { rig.sdk()->devmanager_loginToDevice_devID(rig.devID(rec)); });
    ASSERT_TRUE(rig.runUntil([&] { return rig.sdk()->devmanager_isConnectMainToDevice(rig.devID(rec)) == 0; }, 5s));
    {
        ZeroScreen z(rig, rec);
        auto& v = z.view();
        ASSERT_TRUE(rig.runUntil([&] { return !v.btnPlus->isHidden() && v.get_isCanChangeChn(); }, 10s))
            << v.lastAlertKey();
        EXPECT_EQ(v.lastAlertKey(), "devTimeout");
        EXPECT_EQ(v.detailLabel->text(), text("devTimeout"));
        other.join();
        rig.sim(rec).set_faults({});
        rig.driver().tap(*v.btnPlus);
        ASSERT_TRUE(rig.runUntil([&] { return v.isPlaying(); }, 30s)) << v.lastAlertKey();
    }
    if (other.joinable()) other.join();
}

} // namespace

}  // namespace zero_channel_ui_test
