// The live-view screen's own rules with stand-in players: which player a number of channels gets,
// layout switches, channels added across each boundary, the busy and leave guards, the cart list
// when a tile closes, the alarm button, rotation and history rows.
#include "ScreenRig.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/HistoryInfoSqlite.h"
#include "base/stores/StoreLocks.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Application.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

std::shared_ptr<std::vector<DevCart>> cartsOf(const std::shared_ptr<DeviceInfo>& info, int first, int count) {
    auto list = std::make_shared<std::vector<DevCart>>();
    for (int c = first; c < first + count; ++c)
        list->push_back(cartOf(info, c));
    return list;
}

std::vector<int> channelsOf(const std::vector<DevCart>& carts) {
    std::vector<int> out;
    for (const DevCart& c : carts)
        out.push_back(c.chnNum());
    return out;
}

} // namespace

TEST(RealPlayerViewController, TheNumberOfChannelsChoosesThePlayer) {
    struct Case {
        size_t carts;
        int kind;
    };
    for (const Case c : {Case{0, 4}, Case{1, 1}, Case{2, 4}, Case{4, 4}, Case{5, 9}, Case{9, 9}, Case{10, 16},
                         Case{16, 16}})
        EXPECT_EQ(RealPlayerViewController::PlayerChoiceRule(c.carts), c.kind) << c.carts << " carts";

    // The program has a player for every layout.
    live::Services given;
    given.playerMakers = RealPlayerViewController::builtInPlayerMakers();
    for (int kind : live::wall::kKinds) {
        EXPECT_TRUE(given.hasPlayerMaker(kind)) << kind;
        EXPECT_EQ(RealPlayerViewController::availableKind(kind, given), kind);
    }
    // Without the one-channel and sixteen-tile players the nearest available layout stands in.
    given.playerMakers[1] = nullptr;
    given.playerMakers.erase(16);
    EXPECT_EQ(RealPlayerViewController::availableKind(1, given), 4);
    EXPECT_EQ(RealPlayerViewController::availableKind(16, given), 9);
    EXPECT_EQ(RealPlayerViewController::availableKind(9, given), 9);
    given.playerMakers[9] = nullptr;
    EXPECT_EQ(RealPlayerViewController::availableKind(9, given), 4);
    given.playerMakers.clear();
    EXPECT_EQ(RealPlayerViewController::availableKind(4, given), 0);

    ScreenRig s;
    FakeMakers fakes(s.rig().services());
    auto dev = fakeDevice(1);
    for (const Case c : {Case{1, 1}, Case{3, 4}, Case{5, 9}, Case{9, 9}, Case{10, 16}, Case{16, 16}}) {
        auto list = cartsOf(dev, 1, int(c.carts));
        auto screen = RealPlayerViewController::initWithDeviceCartArray(list, false, s.rig().services());
        auto p = fakes.last();
        ASSERT_TRUE(p);
        EXPECT_EQ(screen->currentView(), p);
        EXPECT_EQ(p->kind(), c.kind) << c.carts << " carts";
        EXPECT_EQ(p->starts, 1) << "the first player starts before the screen is shown";
        // The player gets its own copies; the screen keeps the caller's list object.
        EXPECT_NE(p->carts, list);
        EXPECT_EQ(p->carts->size(), c.kind == 1 ? 1u : c.carts);
        EXPECT_EQ(screen->devCartsArray(), list);
    }
}

TEST(RealPlayerViewController, LayoutSwitchesExitTheOldPlayerAndShareTheList) {
    ScreenRig s;
    FakeMakers fakes(s.rig().services());
    auto dev = fakeDevice(1);
    auto list = cartsOf(dev, 1, 6);
    s.open(list);
    auto& screen = s.screen();
    auto nine = fakes.last();
    ASSERT_EQ(nine->kind(), 9);
    EXPECT_EQ(nine->view()->superview(), screen.view().get());

    // The tool bar's second page: the nine-tile button is the disabled one.
    ASSERT_EQ(screen.tabBarButtons().size(), 6u);
    EXPECT_TRUE(screen.tabBarButtons()[0]->isEnabled());
    EXPECT_TRUE(screen.tabBarButtons()[1]->isEnabled());
    EXPECT_FALSE(screen.tabBarButtons()[2]->isEnabled());
    EXPECT_EQ(screen.tabBarButtons()[0]->superview(), nine->bar().get());
    s.driver().tap(*screen.tabBarButtons()[4]); // next page
    s.driver().runUntilIdle(2);
    EXPECT_EQ(nine->bar()->contentOffset().x, 320);

    // To four tiles: the old player is exited, the new one gets the first four carts in a new list.
    s.driver().tap(*s.driver().findView("layout4"));
    s.driver().runUntilIdle(1);
    auto four = fakes.last();
    ASSERT_EQ(four->kind(), 4);
    EXPECT_EQ(nine->exits, 1);
    EXPECT_EQ(screen.currentView(), four);
    EXPECT_EQ(four->starts, 1);
    EXPECT_NE(four->carts, list);
    EXPECT_EQ(channelsOf(*four->carts), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(nine->view()->superview(), nullptr);
    EXPECT_FALSE(screen.tabBarButtons()[1]->isEnabled());
    EXPECT_EQ(screen.tabBarButtons()[1]->superview(), four->bar().get());
    EXPECT_EQ(four->bar()->contentOffset().x, 320) << "the layout buttons stay in view";

    // Back to nine: the screen's own list, all six carts.
    screen.changView(3);
    s.driver().runUntilIdle(1);
    auto nine2 = fakes.last();
    EXPECT_EQ(nine2->kind(), 9);
    EXPECT_EQ(nine2->carts, list);
    EXPECT_EQ(screen.heldPlayer(9), nine2) << "the slot holds the newest player of its kind";
    EXPECT_EQ(screen.heldPlayer(4), four);

    // To one tile: the first cart only.
    screen.changView(1);
    s.driver().runUntilIdle(1);
    EXPECT_EQ(fakes.last()->kind(), 1);
    EXPECT_EQ(channelsOf(*fakes.last()->carts), std::vector<int>{1});
    // An unknown tag does nothing.
    const size_t made = fakes.made.size();
    screen.changView(7);
    s.driver().runUntilIdle(1);
    EXPECT_EQ(fakes.made.size(), made);
}

// Two quick layout switches: the third player starts only once the first one's stops have all gone
// out, not as soon as the second (which never started, and has nothing to stop) has exited.
TEST(RealPlayerViewController, AQuickSecondSwitchWaitsForTheFirstPlayersStops) {
    ScreenRig s;
    FakeMakers fakes(s.rig().services());
    auto dev = fakeDevice(1);
    s.open(cartsOf(dev, 1, 4));
    auto& screen = s.screen();
    auto first = fakes.last();
    ASSERT_EQ(first->kind(), 4);
    first->holdStops = true; // its stops are still on their way to the recorder
    screen.changView(3);
    s.driver().runUntilIdle(1);
    auto second = fakes.last();
    ASSERT_EQ(second->kind(), 9);
    EXPECT_EQ(first->exits, 1);
    EXPECT_EQ(second->starts, 0);
    screen.changView(2);
    s.driver().runUntilIdle(1);
    auto third = fakes.last();
    ASSERT_EQ(third->kind(), 4);
    ASSERT_NE(third, first);
    EXPECT_EQ(second->exits, 1);
    EXPECT_EQ(third->starts, 0) << "started while the first player's stops were still going out";
    first->releaseStops();
    s.driver().runUntilIdle(1);
    EXPECT_EQ(third->starts, 1);
    EXPECT_EQ(second->starts, 0) << "a player replaced before it started never starts";
}

TEST(RealPlayerViewController, BusyRecordingOrEmptyListRefuseTheSwitch) {
    ScreenRig s;
    FakeMakers fakes(s.rig().services());
    auto dev = fakeDevice(1);
    auto list = cartsOf(dev, 1, 3);
    s.open(list);
    auto& screen = s.screen();
    auto four = fakes.last();

    struct Case {
        bool busy, recording;
        const char* key;
    };
    for (const Case c : {Case{true, false, "alertMsg1"}, Case{false, true, "alertMsg13"}}) {
        four->busy = c.busy;
        four->recording = c.recording;
        const size_t made = fakes.made.size();
        screen.changView(3);
        s.driver().runUntilIdle(1);
        EXPECT_EQ(screen.lastAlertKey(), c.key);
        EXPECT_EQ(fakes.made.size(), made);
        EXPECT_EQ(four->exits, 0);
        EXPECT_EQ(screen.currentView(), four);
        if (auto* ok = s.driver().findView(rt::localizedString("alertOK"))) s.driver().tap(*ok);
    }
    four->busy = four->recording = false;

    // Every tile closed: the switch says so and changes nothing; the player stays on screen and
    // live, so its add buttons still work.
    list->clear();
    const size_t made = fakes.made.size();
    screen.changView(4);
    s.driver().runUntilIdle(1);
    EXPECT_EQ(screen.lastAlertKey(), "alertMsg17");
    EXPECT_EQ(four->exits, 0);
    EXPECT_EQ(screen.currentView(), four);
    EXPECT_EQ(fakes.made.size(), made) << "no player is made for an empty list";
    EXPECT_FALSE(screen.heldPlayer(16));
}

TEST(RealPlayerViewController, AddingChannelsReloadsOrReplacesThePlayerByTheRules) {
    struct Case {
        int shown;   // carts the screen opens with
        int added;   // channels added
        int kind;    // the player afterwards
        bool replaced;
        size_t tiles; // carts the player afterwards shows
    };
    for (const Case c : {Case{3, 1, 4, false, 4}, Case{3, 2, 9, true, 5}, Case{4, 6, 16, true, 10},
                         Case{6, 3, 9, false, 9}, Case{7, 3, 16, true, 10}, Case{12, 2, 16, false, 14},
                         Case{9, 7, 16, true, 16}}) {
        SCOPED_TRACE(std::to_string(c.shown) + " + " + std::to_string(c.added));
        ScreenRig s;
        FakeMakers fakes(s.rig().services());
        auto dev = fakeDevice(1);
        s.open(cartsOf(dev, 1, c.shown));
        auto& screen = s.screen();
        auto before = fakes.last();
        auto kept = *before->carts;
        std::vector<DevCart> added = *cartsOf(dev, c.shown + 1, c.added);
        screen.reloadPlayView(kept, added);
        s.driver().runUntilIdle(1);
        auto after = screen.currentView();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->kind(), c.kind);
        EXPECT_EQ(after != before, c.replaced);
        auto* fake = dynamic_cast<FakePlayer*>(after.get());
        ASSERT_TRUE(fake);
        EXPECT_EQ(fake->carts->size(), c.tiles);
        EXPECT_EQ(screen.devCartsArray()->size(), size_t(c.shown + c.added));
        if (c.replaced) {
            // The replaced player is stopped; the new one starts once it is.
            EXPECT_EQ(before->exits, 1);
            EXPECT_EQ(before->view()->superview(), nullptr);
            EXPECT_EQ(fake->starts, 1);
        } else {
            EXPECT_EQ(before->exits, 0);
            EXPECT_EQ(fake->reloads, 1);
            EXPECT_EQ(fake->starts, 2);
        }
        // History rows: the opening carts and the added ones.
        EXPECT_TRUE(s.waitForHistoryRows(std::min<size_t>(size_t(c.shown + c.added), HistoryInfoSqlite::kMaxRows)));
    }
}

TEST(RealPlayerViewController, LeavingIsRefusedWithoutExitingAnythingAndOtherwiseExitsAll) {
    ScreenRig s;
    FakeMakers fakes(s.rig().services());
    auto dev = fakeDevice(1);
    s.open(cartsOf(dev, 1, 6));
    auto& screen = s.screen();
    EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());
    auto nine = fakes.last();
    screen.changView(2);
    s.driver().runUntilIdle(1);
    auto four = fakes.last();
    ASSERT_EQ(four->kind(), 4);
    ASSERT_EQ(nine->exits, 1);

    struct Case {
        bool recording, talking;
        const char* key;
    };
    for (const Case c : {Case{true, false, "alertMsg13"}, Case{false, true, "monitor_alertMsg_talking"}}) {
        // The current player (visited after the nine-tile one) records or talks.
        four->recording = c.recording;
        four->talking = c.talking;
        EXPECT_FALSE(screen.back());
        EXPECT_EQ(screen.lastAlertKey(), c.key);
        EXPECT_EQ(nine->exits, 1) << "a refused leave exits nothing";
        EXPECT_EQ(four->exits, 0);
        EXPECT_EQ(s.nav().topViewController(), &screen);
        s.driver().runUntilIdle(1);
        if (auto* ok = s.driver().findView(rt::localizedString("alertOK"))) s.driver().tap(*ok);
    }
    four->recording = four->talking = false;
    s.driver().tap(*s.driver().findView("back"));
    s.driver().runUntilIdle(2);
    EXPECT_EQ(four->exits, 1);
    EXPECT_EQ(nine->exits, 2);
    EXPECT_NE(s.nav().topViewController(), &screen);
    EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
}

TEST(RealPlayerViewController, ClosedTileTakesOnlyItsOwnDevicesCart) {
    ScreenRig s;
    FakeMakers fakes(s.rig().services());
    auto a = fakeDevice(1), b = fakeDevice(2);
    auto list = std::make_shared<std::vector<DevCart>>(
        std::vector<DevCart>{cartOf(a, 1), cartOf(a, 2), cartOf(b, 1), cartOf(b, 2)});
    s.open(list);
    auto& screen = s.screen();
    // The closed tile is told through the player's event, which the screen subscribed to.
    ASSERT_TRUE(fakes.last()->events.on_remove_cart);
    fakes.last()->events.on_remove_cart(nullptr, cartOf(b, 1));
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].devInfo(), a);
    EXPECT_EQ((*list)[0].chnNum(), 1);
    EXPECT_EQ((*list)[1].devInfo(), a);
    EXPECT_EQ((*list)[2].devInfo(), b);
    EXPECT_EQ((*list)[2].chnNum(), 2);
    // A later switch still shows device A's channel 1.
    screen.changView(4);
    s.driver().runUntilIdle(1);
    EXPECT_EQ((*fakes.last()->carts)[0].devInfo(), a);
    EXPECT_EQ((*fakes.last()->carts)[0].chnNum(), 1);
}

TEST(RealPlayerViewController, AlarmButtonFollowsTheSettingAndTogglesEveryHeldList) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "alarm list on" : "alarm list off");
        ScreenRig s;
        SetInfo set = SetInfoSqlite::getItem();
        set.alarmContent = enabled ? 1 : 0;
        SetInfoSqlite::updateItem(set);
        FakeMakers fakes(s.rig().services());
        auto dev = fakeDevice(1);
        s.open(cartsOf(dev, 1, 6));
        auto& screen = s.screen();
        auto nine = fakes.last();
        screen.changView(2);
        s.driver().runUntilIdle(1);
        auto four = fakes.last();
        const ui::Image normal = ui::Image::named("navi_alarm_normal.png");
        const ui::Image disabled = ui::Image::named("navi_alarm_disable.png");
        EXPECT_EQ(screen.rightButton()->backgroundImageForState(ui::kStateNormal).value_or(ui::Image()), enabled ? normal : disabled);
        s.driver().tap(*screen.rightButton());
        EXPECT_EQ(four->alarmShown, enabled);
        EXPECT_EQ(nine->alarmShown, enabled);
        if (!enabled) continue;
        // An alarm lights the button until the list is next closed.
        ASSERT_TRUE(four->events.on_alarm_info);
        four->events.on_alarm_info(nullptr, 0);
        EXPECT_EQ(screen.rightButton()->backgroundImageForState(ui::kStateSelected).value_or(ui::Image()), ui::Image::named("navi_alarm_highlight.png"));
        s.driver().tap(*screen.rightButton());
        EXPECT_FALSE(four->alarmShown);
        EXPECT_FALSE(nine->alarmShown);
        EXPECT_EQ(screen.rightButton()->backgroundImageForState(ui::kStateNormal).value_or(ui::Image()), normal);
    }
}

TEST(RealPlayerViewController, AlarmButtonWaitsForTheSettingAndAnEarlierAlarmStaysLit) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "alarm list on" : "alarm list off");
        ScreenRig s;
        SetInfo set = SetInfoSqlite::getItem();
        set.alarmContent = enabled ? 1 : 0;
        SetInfoSqlite::updateItem(set);
        FakeMakers fakes(s.rig().services());
        auto screen = RealPlayerViewController::initWithDeviceCartArray(cartsOf(fakeDevice(1), 1, 4), false, s.rig().services());
        // The setting is read on a worker queue and applied by the main loop, which has not run.
        EXPECT_FALSE(screen->settingsLoaded());
        EXPECT_TRUE(screen->rightButton()->isHidden());
        ASSERT_TRUE(fakes.last()->events.on_alarm_info);
        fakes.last()->events.on_alarm_info(nullptr, 0);
        ASSERT_TRUE(s.driver().waitFor([&] { return screen->settingsLoaded(); }, 10));
        EXPECT_FALSE(screen->rightButton()->isHidden());
        EXPECT_EQ(screen->rightButton()->backgroundImageForState(ui::kStateNormal).value_or(ui::Image()),
                  ui::Image::named("navi_alarm_highlight.png"));
        // The button opens the lists only when the setting allows them.
        screen->rightButton()->sendActions(ui::kTouchUpInside);
        EXPECT_EQ(fakes.last()->alarmShown, enabled);
    }
}

TEST(RealPlayerViewController, TurningLaysOutEveryHeldPlayerAndHidesTheBars) {
    ScreenRig s;
    FakeMakers fakes(s.rig().services());
    auto dev = fakeDevice(1);
    s.open(cartsOf(dev, 1, 3));
    auto four = fakes.last();
    s.screen().changView(3);
    s.driver().runUntilIdle(1);
    auto nine = fakes.last();
    s.driver().rotate(ui::Orientation::LandscapeLeft);
    EXPECT_TRUE(four->landscape);
    EXPECT_TRUE(nine->landscape);
    EXPECT_TRUE(nine->toolBarHidden);
    EXPECT_TRUE(s.nav().isNavigationBarHidden());
    s.driver().rotate(ui::Orientation::Portrait);
    EXPECT_FALSE(nine->landscape);
    EXPECT_FALSE(nine->toolBarHidden);
    EXPECT_FALSE(s.nav().isNavigationBarHidden());
}

TEST(RealPlayerViewController, CloudChannelsWriteNoHistoryAtOpeningButAddedOnesDo) {
    ScreenRig s;
    FakeMakers fakes(s.rig().services());
    auto dev = fakeDevice(1);
    s.open(cartsOf(dev, 1, 2), true);
    auto& screen = s.screen();
    screen.reloadPlayView(*fakes.last()->carts, *cartsOf(dev, 3, 1));
    ASSERT_TRUE(s.waitForHistoryRows(1));
    s.driver().runUntilIdle(1);
    std::vector<HistoryInfo> rows;
    {
        std::lock_guard lock(HistoryInfoSqlite::lock());
        rows = HistoryInfoSqlite::getHistoryListByTimeDesc();
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].dev_id, 1);
    EXPECT_EQ(rows[0].chn_num, 3);
}
