// The four-tile player against simulated recorders on loopback, through the facade and the
// screens' event adapter, in a headless window.
#include "kry/BuildPaths.h"
#include "PlayerRig.h"

#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/FavoritesSqlite.h"
#include "base/stores/MediaFileStores.h"
#include "platform/media/ImageCodec.h"
#include "platform/render/Canvas.h"
#include "platform/ui/Display.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/device/facade/qxkry.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <filesystem>
#include <thread>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace player4_ui_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string text(const std::string& key) { return rt::localizedString(key); }

bool tileShows(live::GridView& p, int n, const std::string& key) {
    const auto& t = p.tile(n);
    return !t.lbStatus->isHidden() && t.lbStatus->text() == text(key);
}

rt::Image pictureOf(live::GridView& p, int n) { return p.tile(n).playImage->image().pixels(); }

// Frames counted for one channel by the adapter, to wait for fresh ones.
bool waitForNewFrames(PlayerRig& rig, int dev, int chn, int frames) {
    auto* events = rig.services().events.get();
    const uint64_t start = events->picturesReceivedOf(dev, chn);
    return rig.runUntil([&] { return events->picturesReceivedOf(dev, chn) >= start + uint64_t(frames); });
}

TEST(Player4View, FourChannelsOfOneRecorderPlayPageAndEnlarge) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 8);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2), rig.cart(rec, 3), rig.cart(rec, 4)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); })) << p.lastAlertKey();

    // Every tile shows its stream at the stream's size; the pictures move.
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(pictureOf(p, n).width(), PlayerRig::kWidth);
        EXPECT_EQ(pictureOf(p, n).height(), PlayerRig::kHeight);
        EXPECT_TRUE(p.tile(n).lbStatus->isHidden());
        EXPECT_TRUE(p.tile(n).activity->isHidden());
        EXPECT_TRUE(p.tile(n).btnPlus->isHidden());
    }
    const rt::Image before = pictureOf(p, 2);
    ASSERT_TRUE(waitForNewFrames(rig, rig.devID(rec), 2, 6));
    rig.runUntil([&] { return ui::imageDifference(before, pictureOf(p, 2)) > 0; }, 5s);
    EXPECT_GT(ui::imageDifference(before, pictureOf(p, 2)), 0.0);
    // Tile 1 is selected, the device was written online once in its list, alarms were opened.
    EXPECT_EQ(p.selectedTile(), 1);
    EXPECT_FALSE(p.tile(1).chooseView->isHidden());
    EXPECT_EQ(stores::DeviceListSqlite<stores::LocalDeviceList>::getItem(1).online(), "1");
    EXPECT_EQ(rig.sim(rec).alarm_subscriptions().size(), 5u);
    EXPECT_EQ(rig.sim(rec).count(devsim::cmd::kLogin) >= 1, true);
    rig.screenshot("grid_playing");

    // Selection moves with a tap; tapping the selected tile keeps it.
    rig.driver().tap(*p.tile(3).tileView);
    rig.driver().settle();
    EXPECT_EQ(p.selectedTile(), 3);
    EXPECT_TRUE(p.tile(1).chooseView->isHidden());
    rig.driver().tap(*p.tile(3).tileView);
    rig.driver().settle();
    EXPECT_EQ(p.selectedTile(), 3);

    // Paging: the next page shows channels 5..8 and plays them; there is no page after it.
    rig.driver().swipe(*p.mutiView, ui::kSwipeLeft, 120);
    ASSERT_EQ(p.initChnNum(), 5);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(p.tileState(n).chnNum(), 4 + n);
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying() && p.get_isCanChangeChn(); })) << p.lastAlertKey();
    EXPECT_EQ(rig.sim(rec).live_streams().count(1), 0u) << "the old page's streams were stopped";
    EXPECT_EQ(rig.sim(rec).live_streams().count(8), 1u);
    rig.driver().swipe(*p.mutiView, ui::kSwipeLeft, 120);
    EXPECT_EQ(p.initChnNum(), 5);
    rig.driver().swipe(*p.mutiView, ui::kSwipeRight, 120);
    EXPECT_EQ(p.initChnNum(), 1);
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying() && p.get_isCanChangeChn(); }));
    rig.driver().swipe(*p.mutiView, ui::kSwipeRight, 120);
    EXPECT_EQ(p.initChnNum(), 1) << "no page before channel 1";

    // Double tap enlarges tile 2; the full view draws its channel; a swipe moves it to channel 3.
    const uint64_t drawn = p.picturesDrawn();
    rig.driver().doubleTap(*p.tile(2).tileView);
    rig.driver().settle();
    ASSERT_TRUE(p.isFullView());
    EXPECT_EQ(p.fullTile(), 2);
    EXPECT_TRUE(rig.runUntil([&] { return !p.playImage->image().empty() && p.picturesDrawn() > drawn + 4; }));
    rig.screenshot("full_view");
    // A tap shows the direction pad; a pinch on it zooms the selected channel's camera.
    rig.driver().tap(*p.fullView);
    rig.driver().settle();
    ASSERT_NE(p.fullView->subviews().size(), 0u);
    const auto* pad = p.fullView->subviews().back().get();
    ASSERT_FALSE(pad->isHidden());
    rig.driver().pinch(*pad, 2.0);
    EXPECT_TRUE(rig.sim(rec).wait_for_command(devsim::cmd::kPtz, 1, 5s));
    rig.driver().tap(*pad);
    rig.driver().settle();
    EXPECT_TRUE(pad->isHidden());
    // Channel 3 is on tile 3 already: the swipe is refused like a pick of it from the list.
    rig.driver().swipe(*p.fullView, ui::kSwipeLeft, 120);
    EXPECT_EQ(p.lastAlertKey(), "alertMsg35");
    EXPECT_EQ(p.tileState(2).chnNum(), 2);
    EXPECT_EQ(p.tileState(2).playStatus(), 1);
    if (auto* ok = rig.driver().findView(text("alertOK"))) rig.driver().tap(*ok);
    rig.driver().settle();
    rig.driver().doubleTap(*p.fullView);
    rig.driver().settle();
    EXPECT_FALSE(p.isFullView());
    EXPECT_EQ(p.fullTile(), 0);
    EXPECT_EQ(p.selectedTile(), 2);
    EXPECT_TRUE(rig.runUntil([&] { return !p.tile(2).playImage->image().empty(); }, 10s));
    EXPECT_TRUE(rig.allPlaying());

    // Landscape: the grid fills the screen, the retry and add buttons stay on their tiles.
    ASSERT_TRUE(rig.driver().window().deviceOrientationChanged(ui::Orientation::LandscapeLeft));
    rig.driver().runUntilIdle(2);
    EXPECT_EQ(p.tile(4).tileView->frame().size.width, 281);
    const auto b = p.tile(4).btnPlus->frame();
    EXPECT_LE(b.origin.x + b.size.width, p.tile(4).tileView->frame().size.width);
    rig.screenshot("grid_playing");
    ASSERT_TRUE(rig.driver().window().deviceOrientationChanged(ui::Orientation::Portrait));
    rig.driver().runUntilIdle(2);
    EXPECT_EQ(p.tile(4).tileView->frame().size.width, 157);

    // Leaving stops every stream and closes the alarm subscriptions; the login stays.
    rig.close();
    EXPECT_TRUE(rig.runUntil([&] { return rig.sim(rec).live_streams().empty(); }, 10s));
    EXPECT_TRUE(rig.sim(rec).alarm_subscriptions().empty());
    EXPECT_EQ(rig.sim(rec).sessions(), 1u);
}

TEST(Player4View, SoundOfTheSelectedTileAndAlarmsOfPlayingChannels) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); })) << p.lastAlertKey();
    // Tiles 3 and 4 have no cart and offer the add button.
    EXPECT_FALSE(p.tile(3).btnAdd->isHidden());
    EXPECT_FALSE(p.tile(4).btnAdd->isHidden());
    EXPECT_TRUE(p.tile(2).btnAdd->isHidden());

    // Tile 1 is selected: its sound plays.
    ASSERT_TRUE(rig.runUntil([&] { return p.soundBlocksPlayed() >= 5; }));
    EXPECT_EQ(rig.audio().made, 1);
    // No tile selected: nothing plays however many frames arrive.
    p.cancelTileView(100);
    const uint64_t played = p.soundBlocksPlayed();
    ASSERT_TRUE(waitForNewFrames(rig, rig.devID(rec), 2, 10));
    EXPECT_EQ(p.soundBlocksPlayed(), played);
    p.btnTileViewClick(2);
    EXPECT_TRUE(rig.runUntil([&] { return p.soundBlocksPlayed() >= played + 5; }));
    // Listening off, another tile chosen, listening on again: the chosen tile's sound comes.
    p.btnCtrAudioClick();
    p.btnTileViewClick(1);
    p.btnCtrAudioClick();
    const uint64_t relistened = p.soundBlocksPlayed();
    EXPECT_TRUE(rig.runUntil([&] { return p.soundBlocksPlayed() >= relistened + 5; }));

    // An alarm on channels 2 and 4: one entry, for the tile that shows channel 2.
    ASSERT_GT(rig.sim(rec).push_alarm(2, 0b1010), 0);
    ASSERT_TRUE(rig.runUntil([&] { return p.alarmView()->alarms().size() >= 1; }));
    const AlarmInfo& a = p.alarmView()->alarms().front();
    EXPECT_EQ(a.chnNum, 2);
    EXPECT_EQ(a.alarmType, 2);
    EXPECT_EQ(a.alarmDetail, text("mot"));
    EXPECT_EQ(a.devName, "recorder1");
    EXPECT_TRUE(a.alarmImage.has_value());
    EXPECT_EQ(rig.host().alarmSignals, 1);
    EXPECT_EQ(rig.audio().alarmSounds, 1);
    // A payload too short to hold a channel mask adds nothing; a later good one still does.
    rig.sim(rec).push_alarm_bytes(1, {0x01, 0x00});
    rig.sim(rec).push_alarm(6, 0b0001);
    ASSERT_TRUE(rig.runUntil([&] { return p.alarmView()->alarms().size() >= 2; }));
    EXPECT_EQ(p.alarmView()->alarms().size(), 2u);
    EXPECT_EQ(p.alarmView()->alarms().front().chnNum, 1);
    EXPECT_EQ(p.alarmView()->alarms().front().alarmType, 0) << "type 6 has no text of its own";
    p.openAlarmView();
    rig.screenshot("alarm_list");

    // The playing tiles' pictures become their channels' thumbnails (written on a worker).
    p.saveCurVideoPicToLocal();
    EXPECT_TRUE(rig.runUntil([] {
        return ThumbnailManager::getPathWithDeviceID(1, 1).has_value() &&
               ThumbnailManager::getPathWithDeviceID(1, 2).has_value();
    }));
    EXPECT_FALSE(ThumbnailManager::getPathWithDeviceID(1, 3).has_value());

    rig.close();
    EXPECT_EQ(rig.audio().cleaned, 1);
}

TEST(Player4View, TwoRecordersPlayAndGridPagingIsOff) {
    PlayerRig rig(true);
    const size_t a = rig.addRecorder(1, 4);
    const size_t b = rig.addRecorder(2, 4);
    rig.open({rig.cart(a, 1), rig.cart(a, 2), rig.cart(b, 1), rig.cart(b, 2)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); })) << p.lastAlertKey();
    EXPECT_EQ(p.tileState(1).devID, rig.devID(a));
    EXPECT_EQ(p.tileState(3).devID, rig.devID(b));
    EXPECT_EQ(rig.sim(a).count(devsim::cmd::kLogin), rig.sim(b).count(devsim::cmd::kLogin));
    EXPECT_FALSE(p.isSwipe());
    rig.screenshot("grid_playing");
    rig.driver().swipe(*p.mutiView, ui::kSwipeLeft, 120);
    EXPECT_EQ(p.tileState(1).chnNum(), 1);
    ASSERT_TRUE(rig.driver().window().deviceOrientationChanged(ui::Orientation::LandscapeLeft));
    rig.driver().runUntilIdle(2);
    EXPECT_EQ(p.tile(2).tileView->frame().size.width, 237);
    rig.screenshot("grid_playing");
}

TEST(Player4View, FailingStepsShowTheirTextAndRetryBringsThePictureBack) {
    PlayerRig rig;
    const size_t refused = rig.addRecorder(1, 4, [](devsim::Settings& s) {
        s.force_login = devsim::LoginAnswer::WrongPassword;
    });
    const size_t lost = rig.addRecorder(2, 4, {}, false);
    const size_t unknown = rig.addRecorder(3, 4);
    // A record the facade has no device for (a copy is another record).
    auto orphan = std::make_shared<DeviceInfo>(*rig.record(unknown));
    orphan->setDjLsh("9");
    DevCart orphanCart;
    orphanCart.setDevInfo(orphan);
    orphanCart.setChnNum(1);
    rig.open({rig.cart(refused, 1), rig.cart(lost, 1), orphanCart, rig.cart(unknown, 2)});
    auto& p = rig.player();

    ASSERT_TRUE(rig.runUntil([&] { return tileShows(p, 1, "pwdError") && tileShows(p, 2, "devFailed") &&
                                          tileShows(p, 3, "Unknown Error (1)") && rig.allPlaying() == false &&
                                          p.tileState(4).playStatus() == 1 && p.get_isCanChangeChn(); }))
        << p.tile(1).lbStatus->text() << " / " << p.tile(2).lbStatus->text() << " / " << p.tile(3).lbStatus->text();
    for (int n = 1; n <= 3; ++n) {
        EXPECT_FALSE(p.tile(n).btnPlus->isHidden()) << n;
        EXPECT_TRUE(p.tile(n).activity->isHidden()) << n;
    }
    EXPECT_EQ(stores::DeviceListSqlite<stores::LocalDeviceList>::getItem(1).online(), "0");
    EXPECT_EQ(rig.sim(refused).alarm_subscriptions().size(), 0u);
    rig.screenshot("failing_tiles");

    // The password is right again and the recorder is back: retry brings both pictures.
    rig.sim(refused).set_force_login(std::nullopt);
    ASSERT_TRUE(rig.startRecorder(lost));
    rig.driver().tap(*p.tile(1).btnPlus);
    rig.driver().tap(*p.tile(2).btnPlus);
    ASSERT_TRUE(rig.runUntil([&] {
        return p.tileState(1).playStatus() == 1 && p.tileState(2).playStatus() == 1 &&
               !p.tile(1).playImage->image().empty() && !p.tile(2).playImage->image().empty();
    })) << p.tile(1).lbStatus->text() << " / " << p.tile(2).lbStatus->text();
    EXPECT_TRUE(p.tile(1).btnPlus->isHidden());
    EXPECT_TRUE(p.tile(1).lbStatus->isHidden());

    // A channel the recorder drops: the request fails with its text; retry plays it again.
    devsim::Faults f;
    f.drop.insert(devsim::cmd::kLiveStream);
    rig.sim(unknown).set_faults(f);
    p.btnTileViewClick(4);
    p.btnPlusDevClick(4); // a retry on a playing tile requests its stream again
    ASSERT_TRUE(rig.runUntil([&] { return !p.tile(4).btnPlus->isHidden() && p.tileState(4).playStatus() != 1; }))
        << p.tile(4).lbStatus->text();
    EXPECT_FALSE(p.tile(4).lbStatus->isHidden());
    const int failed = p.tileState(4).code;
    EXPECT_LT(failed, 0);
    EXPECT_EQ(p.tile(4).lbStatus->text(), text(*StatusKeyTable::tileKey(StatusStep::Request, failed)));
    rig.sim(unknown).set_faults({});
    rig.driver().tap(*p.tile(4).btnPlus);
    ASSERT_TRUE(rig.runUntil([&] { return p.tileState(4).playStatus() == 1 && p.get_isCanChangeChn(); }))
        << p.tile(4).lbStatus->text();
}

TEST(Player4View, ChannelLinksLostMidPlayShowOnTheirTilesAndARetryReconnectsWithoutALogin) {
    for (bool shortScreen : {false, true}) {
        SCOPED_TRACE(shortScreen ? "short" : "tall");
        PlayerRig rig(shortScreen);
        const size_t rec = rig.addRecorder(1, 4);
        rig.open({rig.cart(rec, 1), rig.cart(rec, 2), rig.cart(rec, 3)});
        auto& p = rig.player();
        ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying() && p.get_isCanChangeChn(); }));
        const size_t logins = rig.sim(rec).count(devsim::cmd::kLogin);

        // The recorder drops the channels' connections; its control connection stays. Each tile
        // says so on black, with its retry, instead of a picture that no longer moves.
        rig.sim(rec).drop_connections(devsim::Role::Live);
        ASSERT_TRUE(rig.runUntil([&] {
            for (int n = 1; n <= 3; ++n)
                if (!tileShows(p, n, "chnFailed") || p.tile(n).btnPlus->isHidden()) return false;
            return true;
        }, 15s)) << p.tile(1).lbStatus->text();
        EXPECT_EQ(p.tileState(2).playStatus(), -1);
        EXPECT_TRUE(p.tile(2).playImage->image().empty());
        rig.screenshot("links_lost");
        ASSERT_TRUE(rig.driver().window().deviceOrientationChanged(ui::Orientation::LandscapeLeft));
        rig.driver().runUntilIdle(2);
        rig.screenshot("links_lost");
        ASSERT_TRUE(rig.driver().window().deviceOrientationChanged(ui::Orientation::Portrait));
        rig.driver().runUntilIdle(2);

        // A tile's retry brings its channel back over the same login; lost while enlarged, the
        // enlarged view says so too, with its own retry.
        rig.driver().tap(*p.tile(1).btnPlus);
        ASSERT_TRUE(rig.runUntil([&] { return p.tileState(1).playStatus() == 1 && p.get_isCanChangeChn(); }));
        p.btnEnlargeTileClick(1);
        rig.driver().settle();
        rig.sim(rec).drop_connections(devsim::Role::Live);
        ASSERT_TRUE(rig.runUntil([&] { return !p.lbStatus->isHidden() && !p.btnPlus->isHidden(); }, 15s));
        EXPECT_EQ(p.lbStatus->text(), text("chnFailed"));
        rig.driver().tap(*p.btnPlus);
        ASSERT_TRUE(rig.runUntil([&] { return p.tileState(1).playStatus() == 1 && p.get_isCanChangeChn(); }))
            << p.tile(1).lbStatus->text();
        ASSERT_TRUE(waitForNewFrames(rig, rig.devID(rec), 1, 4));
        EXPECT_TRUE(p.tile(1).lbStatus->isHidden());
        EXPECT_TRUE(p.lbStatus->isHidden());
        EXPECT_TRUE(p.btnPlus->isHidden());
        // Tile 2 was not retried by hand: the player tries its channel again by itself.
        EXPECT_TRUE(rig.runUntil([&] { return p.tileState(2).playStatus() == 1 && p.tile(2).lbStatus->isHidden(); }))
            << p.tile(2).lbStatus->text();
        EXPECT_EQ(rig.sim(rec).count(devsim::cmd::kLogin), logins);
    }
}

TEST(Player4View, ThePlayingTilesBecomeThumbnailsEveryTenSecondsWhileTheyPlay) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 3)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));
    // The thumbnail thread's own round (the pictures taken on the main thread, the files written
    // on a worker), not the one leaving writes.
    EXPECT_TRUE(rig.runUntil([] { return ThumbnailManager::getPathWithDeviceID(1, 3).has_value(); }, 20s));
    EXPECT_TRUE(ThumbnailManager::getPathWithDeviceID(1, 1).has_value());
    EXPECT_FALSE(ThumbnailManager::getPathWithDeviceID(1, 2).has_value());
    EXPECT_EQ(p.tileState(1).playStatus(), 1);
}

TEST(Player4View, LeavingWritesThePlayingTilesLastPicturesOnceThePlayerHasGone) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 3)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));
    ASSERT_TRUE(rig.runUntil([&] { return p.controller().lastPicture(1) && p.controller().lastPicture(2); }));
    const int width = p.controller().lastPicture(1)->width();
    std::vector<std::vector<std::string>> notices;
    auto& center = rt::NotificationCenter::defaultCenter();
    const auto observer =
        center.addObserver(ThumbnailManager::kThumbnailsWritten, [&](const rt::Notification& n) {
            std::vector<std::string> paths;
            for (const auto& path : n.userInfo) paths.push_back(path.get<std::string>());
            notices.push_back(std::move(paths));
        });
    // Leaving hands the pictures over; the player goes, and the files and their notice follow.
    rig.close();
    EXPECT_TRUE(rig.runUntil([&] { return !notices.empty(); }, 20s));
    center.removeObserver(observer);
    ASSERT_EQ(notices.size(), 1u);
    const auto one = ThumbnailManager::getPathWithDeviceID(1, 1);
    const auto three = ThumbnailManager::getPathWithDeviceID(1, 3);
    ASSERT_TRUE(one && three);
    EXPECT_EQ(notices[0], (std::vector<std::string>{*one, *three}));
    auto stored = live::MediaSink::storedThumbnail(1, 1, false);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width(), width);
    EXPECT_FALSE(ThumbnailManager::getPathWithDeviceID(1, 2).has_value());
}

TEST(Player4View, ALoginPassReachesTheDevicesOfTilesAfterAClosedTile) {
    PlayerRig rig;
    const size_t first = rig.addRecorder(1, 4);
    const size_t late = rig.addRecorder(2, 4, {}, false); // away on the first pass
    rig.open({rig.cart(first, 1), rig.cart(first, 2), rig.cart(late, 1), rig.cart(late, 2)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] {
        return tileShows(p, 3, "devFailed") && tileShows(p, 4, "devFailed") && p.tileState(1).playStatus() == 1 &&
               p.tileState(2).playStatus() == 1 && p.get_isCanChangeChn();
    })) << p.tile(3).lbStatus->text();
    EXPECT_EQ(rig.sim(late).count(devsim::cmd::kLogin), 0u);

    // Tile 2 closed: the tiles after it still hold the second recorder's carts.
    p.btnTileViewClick(2);
    p.btnCloseClick();
    ASSERT_FALSE(p.tileState(2).cart);
    ASSERT_TRUE(rig.startRecorder(late));
    p.start();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying() && p.get_isCanChangeChn(); }))
        << p.tile(3).lbStatus->text() << " / " << p.tile(4).lbStatus->text();
    EXPECT_GE(rig.sim(late).count(devsim::cmd::kLogin), 1u);
    EXPECT_EQ(rig.sim(late).live_streams().size(), 2u);
    EXPECT_TRUE(p.tile(2).tileView && !p.tile(2).btnAdd->isHidden());
    EXPECT_EQ(p.tileState(2).playStatus(), -1);
}

TEST(Player4View, ClosingWhileRecordingLeavesAPlayableFile) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));
    p.btnRecordClick();
    ASSERT_TRUE(rig.runUntil([&] { return p.get_isRecord(); }));
    EXPECT_FALSE(p.tile(1).recImage->isHidden());
    // Paging and leaving are refused while recording.
    p.handleSwipe4From(ui::kSwipeLeft);
    EXPECT_EQ(p.lastAlertKey(), "alertMsg13");
    ASSERT_TRUE(waitForNewFrames(rig, rig.devID(rec), 1, 30));
    // Closing the tile finishes the file first.
    p.btnCloseClick();
    EXPECT_FALSE(p.get_isRecord());
    EXPECT_EQ(rig.host().removed, std::vector<int>{1});
    EXPECT_EQ(p.devCartArray()->size(), 1u);
    EXPECT_FALSE(p.tile(1).btnAdd->isHidden());
    rig.close();

    std::vector<fs::path> files;
    for (auto& e : fs::recursive_directory_iterator(rig.documents() / "Record"))
        if (e.path().extension() == ".mp4") files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(avformat_open_input(&ctx, files[0].c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(ctx, nullptr), 0);
    ASSERT_GE(ctx->nb_streams, 1u);
    EXPECT_EQ(ctx->streams[0]->codecpar->width, PlayerRig::kWidth);
    int packets = 0;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
        ++packets;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    EXPECT_GE(packets, 10);
}

} // namespace

namespace {

TEST(Player4View, ReadsItsSettingsOffTheMainThreadAndConnectsOnceTheyAreKnown) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    SetInfo set = SetInfoSqlite::getItem();
    set.stream = 1;       // the sub stream
    set.monitorAudio = 0; // not listening
    ASSERT_TRUE(SetInfoSqlite::updateItem(set));
    const bool shortScreen = ui::Screen::main().isShort();
    auto player = live::GridView::load(4, rig.services());
    ASSERT_TRUE(player);
    player->setFrame(ui::Rect(0, 20, 320, shortScreen ? 460 : 548));
    rig.host().root->addSubview(player);
    rig.host().player = player;
    TestHost::listen(rig.sharedHost(), *player);
    player->init(std::make_shared<std::vector<DevCart>>(std::vector<DevCart>{rig.cart(rec, 1), rig.cart(rec, 2)}));
    // The set-up did not read the store on the main thread: the settings land in a later turn.
    EXPECT_FALSE(player->settingsLoaded());
    player->start(); // asked early: the pass waits for them
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); })) << player->lastAlertKey();
    EXPECT_TRUE(player->settingsLoaded());
    EXPECT_EQ(rig.sim(rec).live_streams(), (std::map<int, int>{{1, 1}, {2, 1}})) << "both tiles on the sub stream";
    EXPECT_EQ(player->sgStream->selectedSegmentIndex(), 1);
    EXPECT_FALSE(player->isOpenAudio());
    EXPECT_FALSE(player->btnAudio->isSelected());
    player.reset(); // the rig holds it until it closes
    rig.close();
}

TEST(Player4View, RateLabelSumsTheTilesOrAveragesTheSelectedOne) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4, {}, false);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2)}); // nothing answers: the counters are ours
    auto& p = rig.player();
    auto& c = p.controller();
    p.exitDeleteDevice(); // the rate thread stops: the ticks below are the only ones
    p.cancelTileView(100);
    c.takeBytes(1, 1024);
    c.takeBytes(2, 3072);
    // No tile selected: the sum of this second's deltas (4096 bytes = 32 Kbps).
    EXPECT_EQ(c.rateTick(), "Rate: 32.00Kbps,Total:0.00MB");
    EXPECT_EQ(p.tileState(1).bytesAtTick, 1024u);
    // A counter that goes backwards (a new connection) counts as nothing.
    c.takeBytes(1, 100);
    c.takeBytes(2, 3072 + 1024 * 1024);
    EXPECT_EQ(c.rateTick(), "Rate: 8192.00Kbps,Total:1.00MB");
    // Tile 2 selected: the integer mean of its seconds so far ((3072 + 1 MiB + 0) / 3).
    p.btnTileViewClick(2);
    EXPECT_EQ(c.rateTick(), "Rate: 2738.66Kbps,Total:1.00MB");
    EXPECT_EQ(p.tileState(2).seconds.size(), 3u);
    EXPECT_EQ(p.tileState(1).seconds.back(), 0u);
}

} // namespace

namespace {

TEST(Player4View, AddAndReloadFillOnlyTheEmptyTiles) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 8, {}, false);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2)});
    auto& p = rig.player();
    p.exitDeleteDevice(); // only the tile bookkeeping matters here
    rig.driver().tap(*p.tile(3).btnAdd);
    EXPECT_EQ(rig.host().addChannelCalls, 1);

    p.reload(*p.devCartArray(), {rig.cart(rec, 5), rig.cart(rec, 6), rig.cart(rec, 7)});
    ASSERT_EQ(p.devCartArray()->size(), 4u) << "new carts beyond the empty tiles are dropped";
    EXPECT_EQ(p.tileState(3).chnNum(), 5);
    EXPECT_EQ(p.tileState(4).chnNum(), 6);
    EXPECT_EQ((*p.devCartArray())[3].chnNum(), 6);
    EXPECT_TRUE(p.tile(3).btnAdd->isHidden());
    EXPECT_TRUE(p.tile(4).btnAdd->isHidden());
}

} // namespace

namespace {

} // namespace

namespace {

TEST(Player4View, FullViewSwipeIsAChannelPickWithItsRefusals) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 8);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); })) << p.lastAlertKey();

    // Channel 2 is tile 2's: tile 1's full view does not take it too.
    p.btnEnlargeTileClick(1);
    p.handleSwipeFrom(ui::kSwipeLeft);
    EXPECT_EQ(p.lastAlertKey(), "alertMsg35");
    EXPECT_EQ(p.tileState(1).chnNum(), 1);
    p.btnNarrowTileClick();

    // Channel 3 is free: tile 2 moves there; a second swipe while it connects is refused as busy.
    p.btnEnlargeTileClick(2);
    p.handleSwipeFrom(ui::kSwipeLeft);
    EXPECT_EQ(p.tileState(2).chnNum(), 3);
    p.handleSwipeFrom(ui::kSwipeLeft);
    EXPECT_EQ(p.lastAlertKey(), "alertMsg1");
    EXPECT_EQ(p.tileState(2).chnNum(), 3);
    ASSERT_TRUE(rig.runUntil([&] {
        return rig.allPlaying() && rig.sim(rec).live_streams().count(2) == 0 &&
               rig.sim(rec).live_streams().count(3) == 1;
    }));

    // Recording on the enlarged tile: its channel stays.
    p.btnRecordClick();
    ASSERT_TRUE(rig.runUntil([&] { return p.get_isRecord(); }));
    p.handleSwipeFrom(ui::kSwipeRight);
    EXPECT_EQ(p.lastAlertKey(), "alertMsg19");
    EXPECT_EQ(p.tileState(2).chnNum(), 3);
    p.btnRecordClick();
    EXPECT_FALSE(p.get_isRecord());

    // Stopping tile 1 leaves tile 2 playing: no channel is on two tiles.
    p.btnNarrowTileClick();
    p.btnTileViewClick(1);
    p.btnStopClick();
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(rec).live_streams().count(1) == 0; }));
    const uint64_t drawn = p.picturesDrawn();
    EXPECT_TRUE(rig.runUntil([&] { return p.picturesDrawn() > drawn + 5; }));
    EXPECT_EQ(p.tileState(2).playStatus(), 1);
}

TEST(Player4View, ATileClosedWhileItsRequestOrPlayIsPendingLeavesNoStream) {
    PlayerRig rig;
    // The recorder answers stream requests late: there is time to close a tile meanwhile.
    const size_t rec = rig.addRecorder(1, 4, [](devsim::Settings& s) {
        s.faults.late_ms[devsim::cmd::kLiveStream] = 1500;
    });
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(rec).count(devsim::cmd::kLiveStream) >= 2; }));
    p.btnTileViewClick(2);
    p.btnCloseClick();
    ASSERT_TRUE(rig.runUntil([&] { return p.tileState(1).playStatus() == 1 && p.get_isCanChangeChn(); }));
    // The closed tile's request was answered after the close: its stream is given back.
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(rec).live_streams().count(2) == 0; }, 10s))
        << "the closed tile's stream runs on";
    EXPECT_EQ(p.tileState(2).playStatus(), -1);
    EXPECT_FALSE(p.tile(2).btnAdd->isHidden());

    // A Play on a stopped tile that is closed before the answer: the empty tile does not play.
    p.btnTileViewClick(1);
    p.btnStopClick();
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(rec).live_streams().empty(); }, 10s));
    const size_t asked = rig.sim(rec).count(devsim::cmd::kLiveStream);
    p.btnPlayClick();
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(rec).count(devsim::cmd::kLiveStream) >= asked + 1; }));
    p.btnCloseClick();
    rig.driver().runUntilIdle(1);
    // Until the recorder has answered (and acted on) that late request.
    ASSERT_TRUE(rig.sim(rec).wait_for_command(devsim::cmd::kLiveStream,
                                              rig.sim(rec).count(devsim::cmd::kLiveStream), 10s));
    rig.driver().runUntilIdle(1);
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(rec).live_streams().empty(); }, 10s));
    EXPECT_EQ(p.tileState(1).playStatus(), -1) << "an empty tile marked playing";
    EXPECT_FALSE(p.tileState(1).cart);
}

TEST(Player4View, AChannelChangeAfterACloseChangesThatTilesOwnCart) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 8);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2), rig.cart(rec, 3)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); })) << p.lastAlertKey();
    auto channels = [&] {
        std::vector<int> out;
        for (auto& c : *p.devCartArray())
            out.push_back(c.chnNum());
        return out;
    };
    // Closing tile 1 compacts the list; the tiles keep their numbers.
    p.btnTileViewClick(1);
    p.btnCloseClick();
    ASSERT_EQ(channels(), (std::vector<int>{2, 3}));
    p.btnTileViewClick(2);
    p.btnChannelClick(5);
    EXPECT_EQ(channels(), (std::vector<int>{5, 3}));
    p.btnTileViewClick(3);
    p.btnChannelClick(6);
    EXPECT_EQ(channels(), (std::vector<int>{5, 6}));
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying() && rig.sim(rec).live_streams().size() == 2; }));
    EXPECT_EQ(rig.sim(rec).live_streams().count(5), 1u);
    EXPECT_EQ(rig.sim(rec).live_streams().count(6), 1u);
}

TEST(Player4View, StopAndPlayEveryTileOrTheSelectedOne) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2), rig.cart(rec, 3)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); })) << p.lastAlertKey();
    auto streams = [&] { return rig.sim(rec).live_streams().size(); };

    // The selected tile alone.
    p.btnTileViewClick(2);
    p.btnStopClick();
    EXPECT_TRUE(tileShows(p, 2, "stop"));
    EXPECT_EQ(p.tileState(2).playStatus(), 0);
    EXPECT_TRUE(p.tile(2).playImage->image().empty());
    EXPECT_TRUE(p.btnClose->isEnabled());
    EXPECT_FALSE(p.sgStream->isEnabled());
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(rec).live_streams().count(2) == 0 && streams() == 2; }));
    EXPECT_EQ(p.tileState(1).playStatus(), 1);
    // A stopped tile lists no alarms of its channel; a playing one does.
    ASSERT_GT(rig.sim(rec).push_alarm(2, 0b0011), 0);
    ASSERT_TRUE(rig.runUntil([&] { return !p.alarmView()->alarms().empty(); }));
    rig.driver().runUntilIdle(1);
    ASSERT_EQ(p.alarmView()->alarms().size(), 1u);
    EXPECT_EQ(p.alarmView()->alarms().front().chnNum, 1);
    p.btnPlayClick();
    ASSERT_TRUE(rig.runUntil([&] {
        return p.tileState(2).playStatus() == 1 && streams() == 3 && !p.tile(2).playImage->image().empty();
    }));
    EXPECT_TRUE(p.tile(2).lbStatus->isHidden());
    EXPECT_TRUE(p.sgStream->isEnabled());

    // No tile selected: every tile.
    p.cancelTileView(100);
    p.btnStopClick();
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(tileShows(p, n, "stop")) << n;
        EXPECT_EQ(p.tileState(n).playStatus(), 0) << n;
    }
    EXPECT_FALSE(p.sgStream->isEnabled());
    ASSERT_TRUE(rig.runUntil([&] { return streams() == 0; }));
    p.btnPlayClick();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying() && streams() == 3; }));
    EXPECT_TRUE(p.btnClose->isEnabled());
    EXPECT_TRUE(p.sgStream->isEnabled());
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(p.tile(n).lbStatus->isHidden()) << n;
    EXPECT_EQ(p.tileState(4).playStatus(), -1) << "the empty tile stays idle";
}

TEST(Player4View, ACloudListCartStartsWithItsOwnThumbnail) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4, {}, false); // never answers: the stand-in stays
    // Row 1 of each list has a thumbnail of channel 1, told apart by their widths.
    auto picture = [](int width) {
        std::vector<uint8_t> rgb(size_t(width * 6 * 3), 90);
        return rt::Image::fromRGB24(rgb.data(), width, 6);
    };
    ASSERT_TRUE(ThumbnailManager::writeImage(picture(8), 1, 1));
    ASSERT_TRUE(ThumbnailManager::writeImage(picture(12), 1, 1, true));
    auto cloud = std::make_shared<DeviceInfo>(*rig.record(rec));
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(*cloud));
    rig.services().deviceList = &P2PDeviceInfoSqlite::store();
    DevCart cart;
    cart.setDevInfo(cloud);
    cart.setChnNum(1);
    rig.open({cart});
    EXPECT_TRUE(rig.runUntil([&] { return !rig.player().tile(1).playImage->image().empty(); }));
    EXPECT_EQ(rig.player().tile(1).playImage->image().pixels().width(), 12) << "the cloud row's thumbnail";
    rig.close();
    rig.services().deviceList = nullptr;
}

TEST(Player4View, CloudListCartsKeepTheirOwnThumbnailsAndAreNoFavourites) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    // Row 1 of the cloud list names this recorder there; row 1 of the local list is another record.
    auto cloud = std::make_shared<DeviceInfo>(*rig.record(rec));
    cloud->setDevname("cloud recorder");
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(*cloud));
    rig.services().deviceList = &P2PDeviceInfoSqlite::store();
    std::vector<DevCart> carts(2);
    for (int c = 1; c <= 2; ++c) {
        carts[size_t(c - 1)].setDevInfo(cloud);
        carts[size_t(c - 1)].setChnNum(c);
    }
    rig.open(carts);
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); })) << p.lastAlertKey();
    p.saveCurVideoPicToLocal();
    EXPECT_TRUE(rig.runUntil([] {
        return ThumbnailManager::getPathWithDeviceID(1, 1, true) &&
               ThumbnailManager::getPathWithDeviceID(1, 2, true);
    }));
    for (int c = 1; c <= 2; ++c) {
        EXPECT_TRUE(ThumbnailManager::getPathWithDeviceID(1, c, true)) << c;
        EXPECT_FALSE(ThumbnailManager::getPathWithDeviceID(1, c)) << "the local device's picture " << c;
    }
    EXPECT_EQ(ThumbnailManager::fileName(1, 2, true), "p2p-1-02.png");
    p.btnFavorClick();
    rig.driver().runUntilIdle(1);
    EXPECT_EQ(p.lastAlertKey(), "favor_cloud_device");
    EXPECT_TRUE(FavoritesSqlite::getChnListFromFavoriteGroup(1).value_or(std::vector<ChnListInfo>{}).empty());
    rig.close();
    rig.services().deviceList = nullptr;
}

TEST(Player4View, ARecorderLostWhileLiveComesBackByItself) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); })) << p.lastAlertKey();

    // The recorder goes away: each tile says so, with its retry, and nothing plays.
    rig.sim(rec).stop();
    ASSERT_TRUE(rig.runUntil([&] { return tileShows(p, 1, "devFailed") && tileShows(p, 2, "devFailed"); }, 20s))
        << p.tile(1).lbStatus->text();
    EXPECT_TRUE(p.tile(1).playImage->image().empty());
    // It comes back on its port: the tiles play again with no tap.
    ASSERT_TRUE(rig.startRecorder(rec));
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying() && rig.sim(rec).live_streams().size() == 2; }, 40s))
        << p.tile(1).lbStatus->text() << " / " << p.tile(2).lbStatus->text();
    EXPECT_TRUE(p.tile(1).btnPlus->isHidden());
    EXPECT_TRUE(p.tile(2).lbStatus->isHidden());
    EXPECT_GE(rig.sim(rec).count(devsim::cmd::kLogin), 1u);
}

// A recorder that hangs (or a cable pulled) keeps its links open and sends nothing: the silent
// tiles say so instead of freezing, and play again by themselves once the pictures can flow.
TEST(Player4View, AStreamThatGoesSilentOnOpenLinksShowsItAndComesBackByItself) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying() && p.get_isCanChangeChn(); })) << p.lastAlertKey();
    ASSERT_TRUE(waitForNewFrames(rig, rig.devID(rec), 1, 4));

    rig.sim(rec).set_stall(true);
    ASSERT_TRUE(rig.runUntil([&] { return tileShows(p, 1, "chnFailed") && tileShows(p, 2, "chnFailed"); }, 25s))
        << p.tile(1).lbStatus->text();
    EXPECT_TRUE(p.tile(1).playImage->image().empty());
    EXPECT_EQ(p.tileState(2).playStatus(), -1);

    rig.sim(rec).set_stall(false);
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying() && p.tile(1).lbStatus->isHidden() && p.tile(2).lbStatus->isHidden(); },
                             40s))
        << p.tile(1).lbStatus->text() << " / " << p.tile(2).lbStatus->text();
    EXPECT_TRUE(waitForNewFrames(rig, rig.devID(rec), 2, 4));
    EXPECT_TRUE(p.tile(2).btnPlus->isHidden());
}

TEST(Player4View, ATileRetriedAsItsRecorderWentComesBackByItself) {
    // One tile: no other tile's retry brings the device up for it.
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    rig.open({rig.cart(rec, 3)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); })) << p.lastAlertKey();

    // Retried at once, before the player saw the loss: the retry fails with the recorder away.
    rig.sim(rec).stop();
    p.btnPlusDevClick(1);
    ASSERT_TRUE(rig.runUntil([&] {
        return !p.tile(1).btnPlus->isHidden() && !p.tile(1).lbStatus->isHidden() && p.get_isCanChangeChn();
    }, 30s)) << p.tile(1).lbStatus->text();
    EXPECT_NE(p.tileState(1).playStatus(), 1);
    // Back on its port: the tile was live, so it is tried again by itself, as a loss the player
    // saw is.
    ASSERT_TRUE(rig.startRecorder(rec));
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying() && rig.sim(rec).live_streams().count(3) == 1; }, 40s))
        << p.tile(1).lbStatus->text();
    EXPECT_TRUE(p.tile(1).btnPlus->isHidden());
}

TEST(Player4View, RetriesTappedAsTheRecorderComesBackShareOneBringUpAndUndoNothing) {
    // A slow login: the taps on the other tiles come while the first tap's bring-up runs.
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4, [](devsim::Settings& s) { s.faults.late_ms[devsim::cmd::kLogin] = 1500; });
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2), rig.cart(rec, 3), rig.cart(rec, 4)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }, 40s)) << p.lastAlertKey();
    // What one bring-up and the four tiles' connects and requests send.
    const size_t logins = rig.sim(rec).count(devsim::cmd::kLogin);
    const size_t registrations = rig.sim(rec).count(devsim::cmd::kRegister);
    const size_t starts = rig.sim(rec).count(devsim::cmd::kLiveStream);

    // The recorder goes away; the tiles fail and try again by themselves meanwhile.
    rig.sim(rec).stop();
    ASSERT_TRUE(rig.runUntil([&] {
        for (int n = 1; n <= 4; ++n)
            if (p.tile(n).btnPlus->isHidden() || p.tile(n).lbStatus->isHidden()) return false;
        return p.get_isCanChangeChn(); // no retry under way: every tap below counts
    }, 60s)) << p.tile(1).lbStatus->text();

    // Back: the four retries tapped at once. One bring-up serves them; no connect closes the
    // links another builds, and each channel's link and stream are asked for once.
    ASSERT_TRUE(rig.startRecorder(rec));
    for (int n = 1; n <= 4; ++n)
        rig.driver().tap(*p.tile(n).btnPlus);
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying() && rig.sim(rec).live_streams().size() == 4; }, 40s))
        << p.tile(1).lbStatus->text() << " / " << p.tile(4).lbStatus->text();
    EXPECT_EQ(rig.sim(rec).count(devsim::cmd::kLogin), logins);
    EXPECT_EQ(rig.sim(rec).count(devsim::cmd::kRegister), registrations);
    EXPECT_EQ(rig.sim(rec).count(devsim::cmd::kLiveStream), starts);
    for (int n = 1; n <= 4; ++n)
        EXPECT_TRUE(p.tile(n).lbStatus->isHidden()) << n;
}

} // namespace

namespace {

// A page swipe on a recorder whose login failed: the next page's tiles show the device's failure
// and offer their retry; nothing stays busy, so the next swipe and a layout switch are taken.
TEST(Player4View, APageTurnOnARecorderWhoseLoginFailedHandsTheTilesBack) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 8, [](devsim::Settings& s) { s.force_login = devsim::LoginAnswer::WrongPassword; });
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2), rig.cart(rec, 3), rig.cart(rec, 4)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] {
        for (int n = 1; n <= 4; ++n)
            if (!tileShows(p, n, "pwdError")) return false;
        return p.get_isCanChangeChn();
    })) << p.tile(1).lbStatus->text();

    rig.driver().swipe(*p.mutiView, ui::kSwipeLeft, 120);
    ASSERT_EQ(p.initChnNum(), 5);
    rig.driver().runUntilIdle(1);
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(p.tileState(n).chnNum(), 4 + n);
        EXPECT_TRUE(tileShows(p, n, "pwdError")) << n << " " << p.tile(n).lbStatus->text();
        EXPECT_FALSE(p.tile(n).btnPlus->isHidden()) << n;
        EXPECT_TRUE(p.tile(n).activity->isHidden()) << n;
    }
    EXPECT_TRUE(p.get_isCanChangeChn()) << "the tiles are free again";
    rig.driver().swipe(*p.mutiView, ui::kSwipeRight, 120);
    EXPECT_NE(p.lastAlertKey(), "alertMsg1");
    EXPECT_EQ(p.initChnNum(), 1);

    // The password is right again: a retry brings the page's channel up.
    rig.sim(rec).set_force_login(std::nullopt);
    rig.driver().tap(*p.tile(2).btnPlus);
    ASSERT_TRUE(rig.runUntil([&] { return p.tileState(2).playStatus() == 1 && p.get_isCanChangeChn(); }))
        << p.tile(2).lbStatus->text();
    EXPECT_EQ(rig.sim(rec).live_streams().count(2), 1u);
}

// The grid pages while the next page starts at or below the channel count, also to a last page
// that holds a single channel; with no channel past the page there is no next page.
TEST(Player4View, ASwipePagesToEveryPageThatHoldsAChannel) {
    struct Case {
        int channels, from, page; // the device's channels, the page open, the page swiped to
        size_t carts;
    };
    const Case cases[] = {{4, 1, 1, 4}, {5, 1, 5, 1}, {6, 1, 5, 2}, {8, 1, 5, 4},
                          {9, 1, 5, 4}, {9, 5, 9, 1}, {12, 5, 9, 4}, {13, 9, 13, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " of " + std::to_string(c.channels));
        PlayerRig rig;
        const size_t rec = rig.addRecorder(1, c.channels, {}, false); // nothing answers: the pages only
        rig.open({rig.cart(rec, c.from), rig.cart(rec, c.from + 1), rig.cart(rec, c.from + 2), rig.cart(rec, c.from + 3)});
        auto& p = rig.player();
        ASSERT_TRUE(rig.runUntil([&] { return p.get_isCanChangeChn() && !p.tile(1).btnPlus->isHidden(); }));
        rig.driver().swipe(*p.mutiView, ui::kSwipeLeft, 120);
        EXPECT_EQ(p.initChnNum(), c.page);
        EXPECT_EQ(p.tileState(1).chnNum(), c.page);
        EXPECT_EQ(p.devCartArray()->size(), c.carts);
        // Channels past the count leave their tiles empty, offering the add button.
        for (int n = int(c.carts) + 1; n <= 4; ++n) {
            EXPECT_FALSE(p.tileState(n).cart) << n;
            EXPECT_FALSE(p.tile(n).btnAdd->isHidden()) << n;
        }
    }
}

} // namespace


// The tiles draw the decoders' own pictures: nothing turns them into RGB as they arrive and are
// drawn (a thumbnail round may, once a tile); a snapshot is the shown picture at full size,
// converted when it is taken.
TEST(Player4View, TilesDrawTheDecodersPicturesAndASnapshotIsTheFullSizePicture) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2), rig.cart(rec, 3), rig.cart(rec, 4)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); })) << p.lastAlertKey();
    for (int n = 1; n <= 4; ++n)
        EXPECT_NE(pictureOf(p, n).planes(), nullptr) << "tile " << n;

    const uint64_t conversions = rt::Image::planarConversions();
    const uint64_t drawn = p.picturesDrawn();
    uint64_t rendered = drawn;
    ASSERT_TRUE(rig.runUntil([&] {
        if (p.picturesDrawn() >= rendered + 4) {
            rendered = p.picturesDrawn();
            rig.driver().capture(); // the window drawn with its new pictures
        }
        return p.picturesDrawn() >= drawn + 40;
    }));
    EXPECT_LE(rt::Image::planarConversions() - conversions, 4u);

    const auto before = PhotoManager::getArrayByPhotoPath();
    p.btnPhotoClick();
    const rt::Image shown = pictureOf(p, p.selectedTile());
    std::string saved;
    ASSERT_TRUE(rig.runUntil([&] {
        for (const auto& f : PhotoManager::getArrayByPhotoPath())
            if (std::find(before.begin(), before.end(), f) == before.end()) saved = f;
        return !saved.empty();
    }));
    const rt::Image photo = rt::ImageCodec::decodeFile(saved);
    ASSERT_EQ(photo.width(), PlayerRig::kWidth);
    ASSERT_EQ(photo.height(), PlayerRig::kHeight);
    int differ = 0;
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) {
            const auto a = photo.pixel(x, y), b = shown.pixel(x, y);
            differ += a.r != b.r || a.g != b.g || a.b != b.b;
        }
    EXPECT_EQ(differ, 0);
}

}  // namespace player4_ui_test

// The tiles' pictures as the display draws them while they come (frames of the changed tiles
// only, each new picture made straight into the frame) are what a whole frame of the same window
// draws into a canvas of its own (each picture through a texture): the grid in portrait, an
// enlarged tile, and the grid in landscape.
TEST(Player4View, PicturesDrawnAsTheyComeAreWhatAWholeFrameDraws) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2), rig.cart(rec, 3), rig.cart(rec, 4)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); })) << p.lastAlertKey();
    ui::Window& window = rig.driver().window();
    gfx::Canvas& canvas = rig.driver().display().canvas();
    auto check = [&](const std::string& where) {
        window.renderFrame(canvas);
        // A few rounds of new pictures, each drawn in a frame of what changed.
        for (int round = 0; round < 6; ++round) {
            const uint64_t drawn = p.picturesDrawn();
            ASSERT_TRUE(rig.runUntil([&] { return p.picturesDrawn() >= drawn + 4; }, 10s)) << where;
            window.renderChanges(canvas);
        }
        const rt::Image live = canvas.readPixels();
        auto whole = gfx::Canvas::offscreen(window.bounds().width(), window.bounds().height(), canvas.scale());
        ASSERT_TRUE(whole);
        window.renderFrame(*whole);
        EXPECT_EQ(ui::imageDifference(live, whole->readPixels(), 0), 0.0) << where;
    };
    check("grid");
    rig.driver().doubleTap(*p.tile(2).tileView);
    rig.driver().settle();
    ASSERT_TRUE(p.isFullView());
    check("enlarged");
    rig.driver().doubleTap(*p.fullView);
    rig.driver().settle();
    ASSERT_FALSE(p.isFullView());
    rig.driver().rotate(ui::Orientation::LandscapeLeft);
    check("landscape");
    rig.driver().rotate(ui::Orientation::Portrait);
    rig.close();
}
