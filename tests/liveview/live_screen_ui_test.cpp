// The live-view screen with the real four- and nine-tile players against a simulated recorder on
// loopback: switching layouts and adding channels keep every cart playing and leave no stream of
// a replaced player open; leaving is refused while recording and otherwise closes every stream;
// alarms reach the list with their pictures and sound. Saves the screenshots of each layout and
// of the alarm list.
#include "ScreenRig.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <set>

using namespace std::chrono_literals;

namespace {

// Null for a null handle and for a player whose view is not a GridView, so callers test the result
// before use.
std::shared_ptr<live::GridView> playerOf(const std::shared_ptr<HostedPlayer>& h) {
    return h ? std::dynamic_pointer_cast<live::GridView>(h->view()) : nullptr;
}

// Every tile with a cart plays and shows a picture.
bool playing(const std::shared_ptr<live::GridView>& p) {
    // Tiles are numbered from 1. Tiles without a cart are skipped, so a grid with no carts counts
    // as playing; a tile with a cart needs play status 1 and a non-empty picture.
    if (!p) return false;
    for (int n = 1; n <= p->tileCount(); ++n) {
        const auto& r = p->tileState(n);
        if (!r.cart) continue;
        if (r.playStatus() != 1 || p->tile(n).playImage->image().empty()) return false;
    }
    return true;
}

// Only the channel numbers the recorder streams, whatever their stream kind, so tests compare sets
// of channels.
std::set<int> streams(devsim::Device& sim) {
    std::set<int> out;
    for (auto& [chn, kind] : sim.live_streams())
        out.insert(chn);
    return out;
}

// Each call makes a new list object; handing it to ScreenRig::open gives the screen its own list.
std::shared_ptr<std::vector<DevCart>> channels(PlayerRig& rig, size_t rec, std::vector<int> chns) {
    auto list = std::make_shared<std::vector<DevCart>>();
    for (int c : chns)
        list->push_back(rig.cart(rec, c));
    return list;
}

} // namespace

TEST(LiveScreen, SwitchesAndAddedChannelsKeepPlayingAndLeaveNoStreamBehind) {
    ScreenRig s;
    PlayerRig& rig = s.rig();
    const size_t rec = rig.addRecorder(1, 8);
    s.open(channels(rig, rec, {1, 2, 3, 4}));
    auto& screen = s.screen();
    // With four carts the screen opens on the four-tile player.
    auto four = playerOf(screen.currentView());
    ASSERT_TRUE(four);
    EXPECT_EQ(four->className(), "Player4View");
    ASSERT_TRUE(rig.runUntil([&] { return playing(four); })) << four->lastAlertKey();

    // The four-tile player moves its tile 4 to channel 8; the screen's list follows.
    four->btnTileViewClick(4);
    four->changeSelectedChannel(8);
    ASSERT_TRUE(rig.runUntil([&] { return streams(rig.sim(rec)) == std::set<int>{1, 2, 3, 8} && playing(four); }));

    // Adding one channel to four: a nine-tile player plays all five carts of the screen's list,
    // channel 8 among them (channel 4 is not back).
    screen.reloadPlayView(*screen.devCartsArray(), {rig.cart(rec, 5)});
    auto nine = playerOf(screen.currentView());
    ASSERT_TRUE(nine);
    EXPECT_EQ(nine->className(), "Player9View");
    ASSERT_TRUE(rig.runUntil([&] { return playing(nine) && streams(rig.sim(rec)) == std::set<int>{1, 2, 3, 5, 8}; }))
        << nine->lastAlertKey();
    EXPECT_EQ(nine->devCartArray()->size(), 5u);
    // The replaced player is taken out of the view tree.
    EXPECT_EQ(four->superview(), nullptr);

    // Switching to four tiles and back to nine: each ends with only its own channels open.
    ASSERT_TRUE(rig.runUntil([&] { return nine->get_isCanChangeChn(); }));
    screen.changView(2);
    // The switch completes on a later turn; the current view changing is what shows it took
    // effect.
    ASSERT_TRUE(rig.runUntil([&] { return playerOf(screen.currentView()) != nine; }));
    auto four2 = playerOf(screen.currentView());
    // Back on four tiles, channel 5 is not streamed: only the four carts shown stay open.
    ASSERT_TRUE(rig.runUntil([&] { return playing(four2) && streams(rig.sim(rec)) == std::set<int>{1, 2, 3, 8}; }))
        << four2->lastAlertKey();
    ASSERT_TRUE(rig.runUntil([&] { return four2->get_isCanChangeChn(); }));
    screen.changView(3);
    ASSERT_TRUE(rig.runUntil([&] { return playerOf(screen.currentView()) != four2; }));
    auto nine2 = playerOf(screen.currentView());
    // Back on nine tiles, all five carts play again, so the list kept channel 5 while only four
    // carts were shown.
    ASSERT_TRUE(rig.runUntil([&] { return playing(nine2) && streams(rig.sim(rec)).size() == 5; }))
        << nine2->lastAlertKey();

    // Leaving closes every stream.
    ASSERT_TRUE(rig.runUntil([&] { return nine2->get_isCanChangeChn(); }));
    EXPECT_TRUE(screen.back());
    // After back, the recorder must end with no stream open at all.
    EXPECT_TRUE(rig.runUntil([&] { return rig.sim(rec).live_streams().empty(); }));
}

// The channels a player shows: every tile with a cart plays and the recorder streams exactly those.
bool shows(const std::shared_ptr<HostedPlayer>& h, devsim::Device& sim, size_t count) {
    // The single-tile player (kind 1) plays one channel, so exactly one stream must be open; a
    // grid player must have every carted tile playing, exactly `count` streams and be free to
    // switch.
    if (!h) return false;
    if (h->kind() == 1) {
        auto one = std::dynamic_pointer_cast<live::GridView>(h->view());
        return one && one->get_isPlayStatus() && streams(sim).size() == 1;
    }
    return playing(playerOf(h)) && streams(sim).size() == count && h->get_isCanChangeChn();
}

// The screen is subscribed to every event the player raises.
bool subscribed(const std::shared_ptr<HostedPlayer>& h) {
    // The single-tile player is checked only for the alarm and channel-change handlers; grid
    // players need those, the remove-cart and page handlers, and an empty missingEvents.
    auto p = std::dynamic_pointer_cast<live::GridView>(h->view());
    if (p && p->single()) return p->on_alarm_info && p->on_change_channel;
    return p && p->missingEvents().empty() && p->on_alarm_info && p->on_remove_cart && p->on_change_channel &&
           p->on_page;
}

TEST(LiveScreen, TickedChannelsOpenTheirPlayerAndSwitchesEachWayKeepPlaying) {
    ScreenRig s;
    PlayerRig& rig = s.rig();
    const size_t rec = rig.addRecorder(1, 16);
    struct Case {
        int carts;
        const char* player;
    };
    // Carts up to a tile count choose that layout; ten carts, one more than nine, choose sixteen
    // tiles.
    for (const Case c : {Case{1, "Player1View"}, Case{4, "Player4View"}, Case{9, "Player9View"}, Case{10, "Player16View"}}) {
        SCOPED_TRACE(c.carts);
        std::vector<int> chns;
        for (int i = 1; i <= c.carts; ++i)
            chns.push_back(i);
        // Built straight from the list, outside the rig's navigation stack, to check the player
        // chosen at creation.
        auto screen = RealPlayerViewController::initWithDeviceCartArray(channels(rig, rec, chns), false, rig.services());
        auto h = screen->currentView();
        ASSERT_TRUE(h);
        EXPECT_EQ(h->view()->className(), c.player);
        EXPECT_TRUE(subscribed(h));
        EXPECT_TRUE(rig.runUntil([&] { return shows(h, rig.sim(rec), size_t(c.carts)); }));
        // Exits the player and waits for the recorder to close all its streams, so the next case's
        // stream count starts from zero.
        h->exitDeleteDevice();
        ASSERT_TRUE(rig.runUntil([&] { return rig.sim(rec).live_streams().empty(); }));
    }

    // Ten channels on sixteen tiles, then each layout in turn and back.
    std::vector<int> ten;
    for (int i = 1; i <= 10; ++i)
        ten.push_back(i);
    s.open(channels(rig, rec, ten));
    auto& screen = s.screen();
    ASSERT_TRUE(rig.runUntil([&] { return shows(screen.currentView(), rig.sim(rec), 10); }));
    struct Step {
        int tag;
        const char* player;
        size_t shown;
    };
    // From sixteen tiles with ten carts, smaller layouts show as many carts as fit and sixteen
    // tiles show all ten again, so the list keeps every cart through the smaller layouts. Tags 1
    // to 4 pick the one-, four-, nine- and sixteen-tile players.
    for (const Step st : {Step{3, "Player9View", 9}, Step{1, "Player1View", 1}, Step{2, "Player4View", 4},
                          Step{4, "Player16View", 10}, Step{2, "Player4View", 4}, Step{3, "Player9View", 9}}) {
        SCOPED_TRACE(st.player);
        auto before = screen.currentView();
        screen.changView(st.tag);
        // The new player is made on a later turn, so the test waits for the current view to differ
        // from the one before the switch.
        ASSERT_TRUE(rig.runUntil([&] { return screen.currentView() != before; }));
        EXPECT_EQ(screen.currentView()->view()->className(), st.player);
        EXPECT_TRUE(subscribed(screen.currentView()));
        EXPECT_TRUE(rig.runUntil([&] { return shows(screen.currentView(), rig.sim(rec), st.shown); }))
            << streams(rig.sim(rec)).size();
    }
    EXPECT_TRUE(screen.back());
    EXPECT_TRUE(rig.runUntil([&] { return rig.sim(rec).live_streams().empty(); }));
}

TEST(LiveScreen, TheTenthChannelTakesSixteenTilesAndTheNineTilePlayersStreamsGo) {
    ScreenRig s;
    PlayerRig& rig = s.rig();
    const size_t rec = rig.addRecorder(1, 16);
    s.open(channels(rig, rec, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    auto& screen = s.screen();
    auto nine = playerOf(screen.currentView());
    // Waits until the player reports it can change channel before tile 9's channel is changed.
    ASSERT_TRUE(rig.runUntil([&] { return playing(nine) && nine->get_isCanChangeChn(); }));
    // The nine-tile player moves its tile 9 to channel 14; the screen's list follows.
    nine->btnTileViewClick(9);
    nine->changeSelectedChannel(14);
    // Channel 14 now streams and channel 9's stream is gone.
    ASSERT_TRUE(rig.runUntil([&] { return streams(rig.sim(rec)).count(14) == 1 && streams(rig.sim(rec)).count(9) == 0; }));

    // Nine kept plus channel 10 makes ten carts, which takes the sixteen-tile player.
    screen.reloadPlayView(*screen.devCartsArray(), {rig.cart(rec, 10)});
    auto sixteen = playerOf(screen.currentView());
    ASSERT_TRUE(sixteen);
    EXPECT_EQ(sixteen->className(), "Player16View");
    // Expected streams: channels 1 to 8, the 14 that replaced 9, and the added 10; channel 9 must
    // not come back.
    std::set<int> want{10, 14};
    for (int c = 1; c <= 8; ++c)
        want.insert(c);
    EXPECT_TRUE(rig.runUntil([&] { return playing(sixteen) && streams(rig.sim(rec)) == want; }))
        << streams(rig.sim(rec)).size();
    EXPECT_EQ(sixteen->devCartArray()->size(), 10u);
    // Tile 11 is the first tile without a cart, and its add button shows.
    EXPECT_FALSE(sixteen->tile(11).btnAdd->isHidden());
}

TEST(LiveScreen, LeavingWhileRecordingIsRefusedAndNothingStops) {
    ScreenRig s;
    PlayerRig& rig = s.rig();
    const size_t rec = rig.addRecorder(1, 4);
    s.open(channels(rig, rec, {1, 2}));
    auto& screen = s.screen();
    auto four = playerOf(screen.currentView());
    ASSERT_TRUE(rig.runUntil([&] { return playing(four); }));
    four->btnTileViewClick(1);
    // Recording starts on tile 1, the selected tile.
    four->btnRecordClick();
    ASSERT_TRUE(rig.runUntil([&] { return four->get_isRecord(); }));
    // Leaving is refused with alertMsg13 while a recording runs.
    EXPECT_FALSE(screen.back());
    EXPECT_EQ(screen.lastAlertKey(), "alertMsg13");
    // More than three further pictures drawn show the refusal stopped nothing.
    const uint64_t drawn = four->picturesDrawn();
    EXPECT_TRUE(rig.runUntil([&] { return four->picturesDrawn() > drawn + 3; })) << "still playing";
    EXPECT_EQ(streams(rig.sim(rec)), (std::set<int>{1, 2}));
    // Lets the alert appear and taps its OK button if one is found, so it does not stay over the
    // screen for the steps after.
    s.driver().runUntilIdle(1);
    if (auto* ok = s.driver().findView(rt::localizedString("alertOK"))) s.driver().tap(*ok);

    // A second click stops the recording; back is then accepted and every stream closes.
    four->btnRecordClick();
    EXPECT_FALSE(four->get_isRecord());
    EXPECT_TRUE(screen.back());
    EXPECT_TRUE(rig.runUntil([&] { return rig.sim(rec).live_streams().empty(); }));
}

TEST(LiveScreen, AlarmsReachTheListWithPicturesAndOneSoundEach) {
    ScreenRig s;
    PlayerRig& rig = s.rig();
    const size_t rec = rig.addRecorder(1, 8);
    s.open(channels(rig, rec, {1, 2, 3, 4, 5}));
    auto& screen = s.screen();
    auto nine = playerOf(screen.currentView());
    ASSERT_TRUE(rig.runUntil([&] { return playing(nine); }));
    // Waits for the recorder to hold five alarm subscriptions before any alarm is pushed, so no
    // pushed alarm goes unheard.
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(rec).alarm_subscriptions().size() == 5; }));

    // Motion on channels 3 and 7: one entry (only channel 3 plays), one sound, the button lit.
    ASSERT_GT(rig.sim(rec).push_alarm(2, 0b1000100), 0);
    ASSERT_TRUE(rig.runUntil([&] { return nine->alarmView()->alarms().size() == 1; }));
    const AlarmInfo& a = nine->alarmView()->alarms().front();
    EXPECT_EQ(a.chnNum, 3);
    EXPECT_EQ(a.alarmDetail, rt::localizedString("mot"));
    EXPECT_TRUE(a.alarmImage.has_value());
    EXPECT_EQ(rig.audio().alarmSounds, 1);
    // The navigation bar's right button turns to the highlighted alarm image; a button with no
    // image compares as an empty image and fails.
    EXPECT_EQ(screen.rightButton()->backgroundImageForState(ui::kStateNormal).value_or(ui::Image()),
              ui::Image::named("navi_alarm_highlight.png"));
    // An unknown type is listed without a text; the list keeps filling while hidden.
    ASSERT_GT(rig.sim(rec).push_alarm(9, 0b1), 0);
    ASSERT_TRUE(rig.runUntil([&] { return nine->alarmView()->alarms().size() == 2; }));
    EXPECT_EQ(nine->alarmView()->alarms().front().alarmDetail, "");
    EXPECT_EQ(rig.audio().alarmSounds, 2);

    // The right button toggles the alarm list: this tap shows it and the tap at the end hides it.
    s.driver().tap(*screen.rightButton());
    EXPECT_TRUE(nine->isShowAlarmView());
    EXPECT_TRUE(s.driver().isVisible(*nine->alarmView()));
    auto table = nine->alarmView()->tvTableView();
    ASSERT_TRUE(table);
    // One idle turn lays out the table before its visible cells are counted.
    s.driver().runUntilIdle(1);
    EXPECT_EQ(table->visibleCells().size(), 2u);
    // The first visible cell is the newest entry: channel 1 of the recorder named recorder1.
    auto cell = std::dynamic_pointer_cast<AlarmViewCell>(table->visibleCells().front());
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->layoutError(), "");
    EXPECT_EQ(cell->lbDevice->text(), "recorder1");
    EXPECT_EQ(cell->lbChannel->text(), "1");
    s.driver().tap(*screen.rightButton());
    EXPECT_FALSE(nine->isShowAlarmView());
}

TEST(LiveScreen, AlarmSoundStaysSilentWhenTheSettingIsOff) {
    ScreenRig s;
    // Alarm sound is switched off in the stored settings before the screen opens.
    SetInfo set = SetInfoSqlite::getItem();
    set.alarmAudio = 0;
    SetInfoSqlite::updateItem(set);
    PlayerRig& rig = s.rig();
    const size_t rec = rig.addRecorder(1, 4);
    s.open(channels(rig, rec, {1, 2}));
    auto four = playerOf(s.screen().currentView());
    ASSERT_TRUE(rig.runUntil([&] { return playing(four); }));
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(rec).alarm_subscriptions().size() == 5; }));
    // Bits 0 and 1 are channels 1 and 2, both carts: two entries are listed, yet no sound plays.
    rig.sim(rec).push_alarm(1, 0b11);
    ASSERT_TRUE(rig.runUntil([&] { return four->alarmView()->alarms().size() == 2; }));
    EXPECT_EQ(rig.audio().alarmSounds, 0);
}

TEST(AlarmView, KeepsTheNewestTwoHundredNewestFirst) {
    PlayerRig rig;
    auto v = ui::make<AlarmView>();
    v->setFrame(ui::Rect(0, 0, 320, 172));
    v->initTableViewData();
    // Adds 205 entries, channels 1 to 205, each with a small picture.
    for (int i = 1; i <= 205; ++i) {
        AlarmInfo a;
        a.chnNum = i;
        a.alarmImage = rt::Image::fromPixels(std::vector<uint8_t>(4 * 4 * 3, 90), 4, 4, rt::PixelFormat::RGB24);
        v->addAlarmInfo(std::move(a));
    }
    // Only the newest kMaxAlarms are kept, 200 by the row count below: channels 205 down to 6,
    // newest first, so channels 1 to 5 were dropped.
    ASSERT_EQ(v->alarms().size(), AlarmView::kMaxAlarms);
    EXPECT_EQ(v->alarms().front().chnNum, 205);
    EXPECT_EQ(v->alarms().back().chnNum, 6);
    EXPECT_EQ(v->numberOfRows(*v->tvTableView(), 0), 200);
    // Initialising the table again clears the list.
    v->initTableViewData();
    EXPECT_TRUE(v->alarms().empty());
}

TEST(LiveScreen, Screenshots) {
    for (bool shortScreen : {true, false}) {
        // Each screen size gets its own rig and its own set of screenshots.
        ScreenRig s(shortScreen);
        PlayerRig& rig = s.rig();
        const size_t rec = rig.addRecorder(1, 16);
        s.open(channels(rig, rec, {1, 2, 3}));
        auto& screen = s.screen();
        auto four = playerOf(screen.currentView());
        ASSERT_TRUE(rig.runUntil([&] { return playing(four); }));
        rig.screenshot("live_screen_4");
        // Taps the tool bar's next button to show its layouts page for the second screenshot.
        s.driver().tap(*s.driver().findView("next"));
        s.driver().runUntilIdle(2);
        rig.screenshot("live_screen_4_layouts");
        // Each layout is also shot in landscape, then turned back to portrait so the next step
        // starts upright.
        s.driver().rotate(ui::Orientation::LandscapeLeft);
        rig.screenshot("live_screen_4");
        s.driver().rotate(ui::Orientation::Portrait);

        // Three kept plus six added is nine carts: the nine-tile player.
        screen.reloadPlayView(*screen.devCartsArray(), *channels(rig, rec, {4, 5, 6, 7, 8, 9}));
        auto nine = playerOf(screen.currentView());
        ASSERT_TRUE(rig.runUntil([&] { return playing(nine); }));
        rig.screenshot("live_screen_9");
        s.driver().rotate(ui::Orientation::LandscapeLeft);
        rig.screenshot("live_screen_9");
        s.driver().rotate(ui::Orientation::Portrait);

        // Nine plus three is twelve carts, which takes the sixteen-tile player; it is awaited
        // until free to switch before the alarm and layout steps.
        screen.reloadPlayView(*screen.devCartsArray(), *channels(rig, rec, {10, 11, 12}));
        auto sixteen = playerOf(screen.currentView());
        ASSERT_TRUE(rig.runUntil([&] { return playing(sixteen) && sixteen->get_isCanChangeChn(); }));
        rig.screenshot("live_screen_16");
        s.driver().rotate(ui::Orientation::LandscapeLeft);
        rig.screenshot("live_screen_16");
        s.driver().rotate(ui::Orientation::Portrait);

        // Alarms on channels 1 and 2, both carts, give two entries; the right button shows the
        // list for its screenshot and then hides it.
        rig.sim(rec).push_alarm(2, 0b11);
        ASSERT_TRUE(rig.runUntil([&] { return sixteen->alarmView()->alarms().size() == 2; }));
        s.driver().tap(*screen.rightButton());
        rig.screenshot("live_screen_alarms");
        s.driver().tap(*screen.rightButton());

        // Tag 1 switches to the single-tile player.
        screen.changView(1);
        ASSERT_TRUE(rig.runUntil([&] { return screen.currentView()->kind() == 1; }));
        auto one = std::dynamic_pointer_cast<live::GridView>(screen.currentView()->view());
        ASSERT_TRUE(rig.runUntil([&] { return one->get_isPlayStatus(); }));
        auto* events = rig.services().events.get();
        // Waits for two more pictures of channel 1 after it plays, so the screenshot is taken once
        // pictures are arriving.
        const uint64_t seen = events->picturesReceivedOf(rig.devID(rec), 1);
        EXPECT_TRUE(rig.runUntil([&] { return events->picturesReceivedOf(rig.devID(rec), 1) >= seen + 2; }));
        rig.screenshot("live_screen_1");
        s.driver().rotate(ui::Orientation::LandscapeLeft);
        rig.screenshot("live_screen_1");
        s.driver().rotate(ui::Orientation::Portrait);
    }
}

TEST(LiveScreen, ALayoutButtonAfterEveryTileClosedLeavesThePlayerWorking) {
    ScreenRig s;
    PlayerRig& rig = s.rig();
    const size_t rec = rig.addRecorder(1, 8);
    s.open(channels(rig, rec, {1, 2}));
    auto& screen = s.screen();
    auto four = playerOf(screen.currentView());
    ASSERT_TRUE(rig.runUntil([&] { return playing(four) && four->get_isCanChangeChn(); })) << four->lastAlertKey();
    // Closing the selected tile, first 1 and then 2, removes both carts from the screen's list.
    for (int n : {1, 2}) {
        four->btnTileViewClick(n);
        four->btnCloseClick();
    }
    ASSERT_TRUE(screen.devCartsArray()->empty());
    // A layout switch with an empty list is refused with alertMsg17, and the same player stays.
    screen.changView(3);
    rig.driver().runUntilIdle(1);
    EXPECT_EQ(screen.lastAlertKey(), "alertMsg17");
    EXPECT_EQ(playerOf(screen.currentView()), four);
    // Channels added afterwards play, and the next switch is not refused as busy.
    screen.reloadPlayView(*screen.devCartsArray(), {rig.cart(rec, 3), rig.cart(rec, 4)});
    ASSERT_TRUE(rig.runUntil([&] {
        return playing(four) && four->get_isCanChangeChn() && streams(rig.sim(rec)) == std::set<int>{3, 4};
    })) << four->tile(1).lbStatus->text();
    screen.changView(3);
    ASSERT_TRUE(rig.runUntil([&] { return playerOf(screen.currentView()) != four; }));
    // The later switch is not refused with alertMsg1, so closing every tile left no busy state
    // behind.
    EXPECT_NE(screen.lastAlertKey(), "alertMsg1");
    auto nine = playerOf(screen.currentView());
    ASSERT_TRUE(rig.runUntil([&] { return playing(nine) && nine->get_isCanChangeChn(); }));
    // Leaving closes every stream and every alarm subscription.
    EXPECT_TRUE(screen.back());
    // Alarm subscriptions close on leaving as well as streams.
    EXPECT_TRUE(rig.runUntil([&] { return rig.sim(rec).live_streams().empty() && rig.sim(rec).alarm_subscriptions().empty(); }));
}

TEST(LiveScreen, AddingChannelsThatWouldReplaceARecordingOrTalkingPlayerIsRefused) {
    ScreenRig s;
    PlayerRig& rig = s.rig();
    const size_t rec = rig.addRecorder(1, 8);
    s.open(channels(rig, rec, {1, 2, 3, 4}));
    auto& screen = s.screen();
    auto four = playerOf(screen.currentView());
    ASSERT_TRUE(rig.runUntil([&] { return playing(four) && four->get_isCanChangeChn(); })) << four->lastAlertKey();
    four->btnTileViewClick(2);
    // Tile 2 records; adding a fifth channel would need a nine-tile player to replace this one.
    four->btnRecordClick();
    ASSERT_TRUE(rig.runUntil([&] { return four->get_isRecord(); }));
    const auto before = *screen.devCartsArray();
    screen.reloadPlayView(before, {rig.cart(rec, 5)});
    rig.driver().runUntilIdle(1);
    // The refusal shows alertMsg13 and leaves the player, its recording and the four-cart list as
    // they were.
    EXPECT_EQ(screen.lastAlertKey(), "alertMsg13");
    EXPECT_EQ(playerOf(screen.currentView()), four);
    EXPECT_TRUE(four->get_isRecord()) << "the recording goes on";
    EXPECT_EQ(screen.devCartsArray()->size(), 4u);
    four->btnRecordClick();
    EXPECT_FALSE(four->get_isRecord());
    // Once it is finished, the channels are added.
    screen.reloadPlayView(*screen.devCartsArray(), {rig.cart(rec, 5)});
    auto nine = playerOf(screen.currentView());
    ASSERT_NE(nine, four);
    ASSERT_TRUE(rig.runUntil([&] { return playing(nine) && streams(rig.sim(rec)).size() == 5; }));
}

TEST(LiveScreen, OneTileShowsTheSelectedChannelAndItsChangeReachesTheList) {
    ScreenRig s;
    PlayerRig& rig = s.rig();
    const size_t rec = rig.addRecorder(1, 8);
    s.open(channels(rig, rec, {1, 2, 3, 4}));
    auto& screen = s.screen();
    auto four = playerOf(screen.currentView());
    ASSERT_TRUE(rig.runUntil([&] { return playing(four) && four->get_isCanChangeChn(); })) << four->lastAlertKey();
    // The selected tile 3 is the channel the single-tile player opens on.
    four->btnTileViewClick(3);
    screen.changView(1);
    ASSERT_TRUE(rig.runUntil([&] { return screen.currentView() && screen.currentView()->kind() == 1; }));
    auto one = std::dynamic_pointer_cast<live::GridView>(screen.currentView()->view());
    ASSERT_TRUE(one);
    EXPECT_EQ(one->chnNum(), 3);
    ASSERT_TRUE(rig.runUntil([&] { return one->get_isPlayStatus() && one->get_isCanChangeChn(); }));
    // Channel 6 there takes channel 3's place in the screen's list.
    one->btnChannelClick(6);
    std::vector<int> list;
    for (auto& c : *screen.devCartsArray())
        list.push_back(c.chnNum());
    EXPECT_EQ(list, (std::vector<int>{1, 2, 6, 4}));
    ASSERT_TRUE(rig.runUntil([&] { return one->get_isPlayStatus() && one->get_isCanChangeChn(); }));
    screen.changView(2);
    ASSERT_TRUE(rig.runUntil([&] { return screen.currentView()->kind() == 4; }));
    auto four2 = playerOf(screen.currentView());
    // The four-tile player then shows the changed list.
    ASSERT_TRUE(rig.runUntil([&] { return playing(four2) && streams(rig.sim(rec)) == std::set<int>{1, 2, 4, 6}; }));
}
// Two quick layout switches on a recorder that answers slowly: the first player's stops are still
// going out one by one when the third player is made; its streams are asked for after them, so
// none of them is stopped under it.
TEST(LiveScreen, TwoQuickSwitchesLeaveTheLastPlayersStreamsRunning) {
    ScreenRig s;
    PlayerRig& rig = s.rig();
    // The recorder answers on one control link in turn: eight late answers (four stops, four
    // requests) must end within the facade's 4 s answer time-out, or a heartbeat queued behind them
    // goes unanswered and the link is taken as lost.
    const size_t rec = rig.addRecorder(1, 4, [](devsim::Settings& st) { st.faults.late_ms[devsim::cmd::kLiveStream] = 300; });
    s.open(channels(rig, rec, {1, 2, 3, 4}));
    auto& screen = s.screen();
    auto first = playerOf(screen.currentView());
    // Four late requests make the first player slow to play, so this wait allows forty seconds.
    ASSERT_TRUE(rig.runUntil([&] { return playing(first) && first->get_isCanChangeChn(); }, 40s)) << first->lastAlertKey();
    // The live-stream command count so far, the base for the eight commands expected below.
    const size_t asked = rig.sim(rec).count(devsim::cmd::kLiveStream);

    // Both switches before the screen's next turn: the nine-tile player is replaced before it could
    // start (a started one would be busy connecting, and a switch then is refused).
    screen.changView(3);
    screen.changView(2);
    ASSERT_TRUE(rig.runUntil([&] {
        auto p = playerOf(screen.currentView());
        return p && p != first && p->tileCount() == 4;
    }, 5s)) << screen.lastAlertKey();
    // heldPlayer(9) gives the nine-tile player the screen made and still holds.
    auto second = playerOf(screen.heldPlayer(9));
    ASSERT_TRUE(second) << "the nine-tile player was made";
    auto third = playerOf(screen.currentView());
    ASSERT_NE(third, second);
    ASSERT_EQ(third->tileCount(), 4);
    // Every stop and request has been acted upon: four stops of the first player, four requests of
    // the third (the second never asked for anything).
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(rec).wait_for_command(devsim::cmd::kLiveStream, asked + 8, 0ms); }, 20s));
    // Once all eight are handled, the recorder must still stream channels 1 to 4: each stop of the
    // first player was handled before the third player's request for the same channel.
    EXPECT_EQ(streams(rig.sim(rec)), (std::set<int>{1, 2, 3, 4})) << "a stop of the first player landed on the third's stream";
    ASSERT_TRUE(rig.runUntil([&] { return playing(third) && third->get_isCanChangeChn(); }, 20s)) << third->lastAlertKey();
    // And their pictures move.
    auto* events = rig.services().events.get();
    // Counts channel 4's pictures and waits for three more, so the streams are delivering.
    const uint64_t seen = events->picturesReceivedOf(rig.devID(rec), 4);
    EXPECT_TRUE(rig.runUntil([&] { return events->picturesReceivedOf(rig.devID(rec), 4) >= seen + 3; }, 5s));
    EXPECT_TRUE(screen.back());
}

// A page of the four-tile grid reaches the screen's own list: the next layout shows the page's
// channels, not the ones the user paged away from.
TEST(LiveScreen, AGridPageReachesTheScreensListAndTheNextLayout) {
    ScreenRig s;
    PlayerRig& rig = s.rig();
    const size_t rec = rig.addRecorder(1, 8);
    s.open(channels(rig, rec, {1, 2, 3, 4}));
    auto& screen = s.screen();
    auto four = playerOf(screen.currentView());
    ASSERT_TRUE(four);
    ASSERT_TRUE(rig.runUntil([&] { return playing(four) && four->get_isCanChangeChn(); })) << four->lastAlertKey();
    // The first player's list is a separate object from the screen's, so a page change has to be
    // passed to the screen rather than seen through a shared list.
    EXPECT_NE(four->devCartArray(), screen.devCartsArray()) << "the first player holds copies";
    // A 120-point left swipe on the grid moves it forward one page, making 5 its first channel.
    s.driver().swipe(*four->mutiView, ui::kSwipeLeft, 120);
    ASSERT_EQ(four->initChnNum(), 5);
    std::vector<int> list;
    for (auto& c : *screen.devCartsArray())
        list.push_back(c.chnNum());
    // The screen's list now holds the page's channels 5 to 8 in place of 1 to 4.
    EXPECT_EQ(list, (std::vector<int>{5, 6, 7, 8}));
    ASSERT_TRUE(rig.runUntil([&] {
        return playing(four) && four->get_isCanChangeChn() && streams(rig.sim(rec)) == std::set<int>{5, 6, 7, 8};
    }));
    screen.changView(3);
    ASSERT_TRUE(rig.runUntil([&] { return playerOf(screen.currentView()) != four; }));
    auto nine = playerOf(screen.currentView());
    // The nine-tile player built from that list streams channels 5 to 8.
    ASSERT_TRUE(rig.runUntil([&] { return playing(nine) && streams(rig.sim(rec)) == std::set<int>{5, 6, 7, 8}; }))
        << nine->lastAlertKey();
}
