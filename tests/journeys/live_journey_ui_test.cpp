// Live view as a user walks it through the program: Home, the recorder expanded, four channels
// ticked, Play; the pictures arrive and move; a snapshot lands in the gallery, its notice says where
// and "Show in folder" opens that folder with the desktop's file manager; a five-second recording
// (its notice names its folder) plays in the media library to its end; the same recording from the
// one-tile layout.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "devices/DevListView.h"
#include "devices/HomeViewController.h"
#include "liveview/GridView.h"
#include "liveview/RealPlayerViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TableView.h"
#include "playback/medialib/MediaLibViewController.h"
#include "playback/medialib/RecordPlayerViewController.h"
#include "playback/medialib/RecordViewController.h"
#include "support/StandInOpener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using journey::JourneyRig;

std::shared_ptr<RealPlayerViewController> playerScreen(JourneyRig& rig) {
    auto home = rig.homeScreen();
    return home ? std::dynamic_pointer_cast<RealPlayerViewController>(home->realPlayerViewController()) : nullptr;
}

// Media library, Recordings: the list shows `file`; choosing it plays it to its end.
void playsInTheMediaLibrary(JourneyRig& rig, const std::string& file) {
    auto list = rig.openRecordings(file);
    ASSERT_TRUE(list) << file;
    const std::string name = file.substr(file.find_last_of('/') + 1);
    rig.shot("recordings-list");
    ASSERT_TRUE(rig.tapText(name)) << "the row of " << name;
    auto player = list->recordPlayerViewController();
    ASSERT_TRUE(player);
    ASSERT_TRUE(rig.waitFor([&] {
        auto m = player->moviePlayer();
        return m && (m->state() == media::MoviePlayer::State::Ended || m->state() == media::MoviePlayer::State::Failed);
    }, 30));
    EXPECT_EQ(player->moviePlayer()->state(), media::MoviePlayer::State::Ended);
    EXPECT_FALSE(player->hasFailed());
    EXPECT_GE(player->moviePlayer()->framesShown(), 100);
    rig.shot("recording-played");
    player->back();
    if (auto* nav = list->navigationController()) nav->popToRootViewController(false);
    rig.driver().runUntilIdle();
}

TEST(LiveJourney, FourChannelsPlayTakeASnapshotAndRecordInBothLayouts) {
    testsupport::StandInOpener opener;
    JourneyRig rig("live");
    rig.addRecorder("Recorder", 4);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    rig.shot("home");

    // Expand the recorder, tick four channels, Play.
    ASSERT_TRUE(rig.tickChannels("Recorder", {1, 2, 3, 4}));
    rig.shot("four-ticked");
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 4);
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 4); }, 30));
    // The program's application object keeps the display awake while the live view shows.
    EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());
    std::vector<rt::Image> first;
    for (int n = 1; n <= 4; ++n) first.push_back(p->tile(n).playImage->image().pixels());
    rig.pause(1.5);
    for (int n = 1; n <= 4; ++n)
        EXPECT_GT(ui::imageDifference(first[size_t(n - 1)], p->tile(n).playImage->image().pixels()), 0.0)
            << "tile " << n << " moves";
    rig.shot("four-pictures");

    // Snapshot of the selected tile: said only once the file is written; the gallery has it.
    rig.tap(*p->tile(1).playImage);
    rig.driver().settle();
    rig.tap(*p->btnToolPic);
    // The notice says where it went and offers the folder: "Show in folder" hands it to the
    // desktop's file manager (xdg-open, here a stand-in that records what it was given).
    ASSERT_TRUE(rig.waitFor([&] { return !rig.snapshots().empty() && rig.noticeMessage(); }, 10));
    EXPECT_EQ(rig.snapshots().size(), 1u);
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::savedIn("photoSavedIn", rig.snapshots().front()));
    rig.shot("snapshot-saved");
    ASSERT_TRUE(rig.tapText(JourneyRig::text("notice_showInFolder")));
    ASSERT_TRUE(opener.waitForCalls(1));
    EXPECT_EQ(opener.calls().front(),
              std::vector<std::string>{std::filesystem::path(rig.snapshots().front()).parent_path().string()});
    EXPECT_FALSE(rig.noticeMessage()) << "the notice closes once its action is taken";

    // Rec for five seconds on tile 1, then stop (the tool bar's Record button).
    if (!rig.driver().isVisible(*p->btnRecord)) rig.tap(*p->btnToolVideo);
    ASSERT_TRUE(rig.driver().isVisible(*p->btnRecord));
    rig.tap(*p->btnRecord);
    const bool recording = rig.waitFor([&] { return p->get_isRecord(); }, 10);
    if (!recording) rig.shot("recording-refused");
    ASSERT_TRUE(recording) << p->lastAlertKey();
    rig.shot("recording");
    // Five seconds of pictures, counted as drawn (a loaded machine draws them later, not fewer).
    const uint64_t fourDrawn = p->picturesDrawn();
    ASSERT_TRUE(rig.waitFor([&] { return p->picturesDrawn() >= fourDrawn + 4 * 125; }, 90));
    rig.tap(*p->btnRecord);
    ASSERT_TRUE(rig.waitFor([&] { return !rig.recordings().empty() && rig.noticeMessage(); }, 10));
    ASSERT_EQ(rig.recordings().size(), 1u);
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::savedIn("videoSavedIn", rig.recordings().front()));
    rig.shot("recording-saved");
    ASSERT_TRUE(rig.waitFor([&] { return !rig.noticeMessage(); }, 15)) << "it fades by itself";
    const std::string fourTileFile = rig.recordings().front();
    EXPECT_GE(JourneyRig::videoFramesIn(fourTileFile), 100) << fourTileFile;

    // The same from the one-tile layout.
    auto live = playerScreen(rig);
    ASSERT_TRUE(live);
    live->pageTurn(1);
    rig.driver().runUntilIdle();
    ASSERT_GE(live->tabBarButtons().size(), 1u);
    rig.tap(*live->tabBarButtons()[0]);
    ASSERT_TRUE(rig.waitFor([&] { return live->currentView() && live->currentView()->kind() == 1; }, 10));
    auto one = std::dynamic_pointer_cast<live::GridView>(live->currentView()->view());
    ASSERT_TRUE(one);
    // Playing, not only a picture: the player starts with the channel's stored thumbnail, and Record
    // before the stream plays is refused ("videoFail").
    ASSERT_TRUE(rig.waitFor([&] { return one->get_isPlayStatus() && !one->playImage->image().empty(); }, 30));
    rig.shot("one-tile");
    // The tool bar shows the layout page: back to the tools, where Video records.
    ASSERT_GE(live->tabBarButtons().size(), 6u);
    rig.tap(*live->tabBarButtons()[5]);
    rig.driver().runUntilIdle();
    rig.driver().settle();
    ASSERT_TRUE(rig.driver().isVisible(*one->btnToolVideo));
    rig.tap(*one->btnToolVideo);
    const bool oneRecording = rig.waitFor([&] { return one->get_isRecord(); }, 10);
    if (!oneRecording) rig.shot("one-tile-refused");
    ASSERT_TRUE(oneRecording) << "playing " << one->get_isPlayStatus() << " hit "
                              << (rig.driver().window().hitTest(ui::TestDriver::centerOf(*one->btnToolVideo))
                                      ? rig.driver().window().hitTest(ui::TestDriver::centerOf(*one->btnToolVideo))->className()
                                      : std::string("none"))
                              << " same " << (rig.driver().window().hitTest(ui::TestDriver::centerOf(*one->btnToolVideo)) == one->btnToolVideo.get())
                              << " enabled " << one->btnToolVideo->isEnabled() << " alert "
                              << one->lastAlertKey();
    const uint64_t oneDrawn = one->picturesDrawn();
    ASSERT_TRUE(rig.waitFor([&] { return one->picturesDrawn() >= oneDrawn + 125; }, 90));
    rig.tap(*one->btnToolVideo);
    ASSERT_TRUE(rig.waitFor([&] { return rig.recordings().size() == 2 && rig.noticeMessage(); }, 10));
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::savedIn("videoSavedIn", rig.recordings().front()));
    std::string oneTileFile;
    for (auto& f : rig.recordings())
        if (f != fourTileFile) oneTileFile = f;
    EXPECT_GE(JourneyRig::videoFramesIn(oneTileFile), 100) << oneTileFile;

    // Back to Home, then the media library plays both to their end.
    ASSERT_TRUE(live->back());
    rig.driver().runUntilIdle();
    EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
    playsInTheMediaLibrary(rig, fourTileFile);
    playsInTheMediaLibrary(rig, oneTileFile);
}

} // namespace

namespace {

// What tile n shows over its picture: its status text while the label is up, else "".
std::string tileText(live::GridView& p, int n) {
    auto& label = *p.tile(n).lbStatus;
    return label.isHidden() ? std::string() : label.text();
}

bool tileOffersRetry(JourneyRig& rig, live::GridView& p, int n, const std::string& text) {
    return tileText(p, n) == text && rig.driver().isVisible(*p.tile(n).btnPlus) && p.tileState(n).playStatus() != 1;
}

} // namespace

TEST(LiveJourney, ARecorderThatGoesAwayMidPlayShowsOnItsTilesAndComesBackByItself) {
    JourneyRig rig("live-restart");
    const size_t rec = rig.addRestartableRecorder("Recorder", 4);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Recorder", {1, 2, 3, 4}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 4);
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 4); }, 30));

    // Tile 1 records when the recorder goes away (a reboot, a pulled cable).
    rig.tap(*p->tile(1).playImage);
    rig.driver().settle();
    if (!rig.driver().isVisible(*p->btnRecord)) rig.tap(*p->btnToolVideo);
    rig.tap(*p->btnRecord);
    ASSERT_TRUE(rig.waitFor([&] { return p->get_isRecord(); }, 10)) << p->lastAlertKey();
    rig.pause(2);
    rig.stopRecorder(rec);

    // Every tile says so and offers its retry instead of a picture that no longer moves; the
    // recording ended with what came before and plays.
    const std::string gone = JourneyRig::text("devFailed");
    ASSERT_TRUE(rig.waitFor([&] {
        for (int n = 1; n <= 4; ++n)
            if (!tileOffersRetry(rig, *p, n, gone)) return false;
        return true;
    }, 15)) << tileText(*p, 1) << " / " << tileText(*p, 4);
    EXPECT_FALSE(p->get_isRecord());
    EXPECT_TRUE(p->tile(1).recImage->isHidden());
    rig.shot("recorder-gone");
    ASSERT_EQ(rig.recordings().size(), 1u);
    EXPECT_GT(JourneyRig::videoFramesIn(rig.recordings().front()), 0) << rig.recordings().front();

    // A retry while it is still away fails again and offers the retry again.
    rig.tap(*p->tile(2).btnPlus);
    ASSERT_TRUE(rig.waitFor([&] { return tileOffersRetry(rig, *p, 2, gone) && p->get_isCanChangeChn(); }, 15))
        << tileText(*p, 2);

    // Back again: the player tries by itself and brings the recorder's four tiles back without a
    // tap, and their pictures move.
    ASSERT_TRUE(rig.startRecorderAgain(rec));
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 4) && p->get_isCanChangeChn(); }, 40))
        << tileText(*p, 1) << " / " << tileText(*p, 3);
    std::vector<rt::Image> first;
    for (int n = 1; n <= 4; ++n) first.push_back(p->tile(n).playImage->image().pixels());
    rig.pause(1.5);
    for (int n = 1; n <= 4; ++n) {
        EXPECT_GT(ui::imageDifference(first[size_t(n - 1)], p->tile(n).playImage->image().pixels()), 0.0)
            << "tile " << n << " moves";
        EXPECT_TRUE(p->tile(n).btnPlus->isHidden()) << n;
        EXPECT_TRUE(p->tile(n).lbStatus->isHidden()) << n;
    }
    rig.shot("recorder-back");

    // The one-tile layout notices the same and comes back the same way.
    auto live = playerScreen(rig);
    ASSERT_TRUE(live);
    live->pageTurn(1);
    rig.driver().runUntilIdle();
    ASSERT_GE(live->tabBarButtons().size(), 1u);
    rig.tap(*live->tabBarButtons()[0]);
    ASSERT_TRUE(rig.waitFor([&] { return live->currentView() && live->currentView()->kind() == 1; }, 10));
    auto one = std::dynamic_pointer_cast<live::GridView>(live->currentView()->view());
    ASSERT_TRUE(one);
    ASSERT_TRUE(rig.waitFor([&] { return one->get_isPlayStatus() && !one->playImage->image().empty(); }, 30));
    rig.stopRecorder(rec);
    ASSERT_TRUE(rig.waitFor([&] {
        return !one->get_isPlayStatus() && !one->lbStatus->isHidden() && one->lbStatus->text() == gone &&
               rig.driver().isVisible(*one->btnPlus);
    }, 15)) << one->lbStatus->text();
    rig.shot("one-tile-gone");
    ASSERT_TRUE(rig.startRecorderAgain(rec));
    ASSERT_TRUE(rig.waitFor([&] { return one->get_isPlayStatus() && one->get_isCanChangeChn(); }, 40))
        << one->lbStatus->text();
    const auto before = one->playImage->image().pixels();
    rig.pause(1.5);
    EXPECT_GT(ui::imageDifference(before, one->playImage->image().pixels()), 0.0);
    EXPECT_TRUE(one->btnPlus->isHidden());
    rig.shot("one-tile-back");
    ASSERT_TRUE(live->back());
    rig.driver().runUntilIdle();
}
