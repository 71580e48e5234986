// More than one desktop window, and recordings on the stage, as a user walks them (off screen, at a
// desktop's size): "Open in new window" moves the wall into a window of its own, where it plays on
// in another layout while the main window's stage shows other channels; the program started again
// opens that window again as it was; closing its wall closes it for good. A recording opened from
// the PlayBack tab's search plays on the stage, its picture over its timeline, and the window says
// so.
#include "JourneyRig.h"
#include "PlaybackSteps.h"
#include "ScreenSteps.h"

#include "app/shell/StageViewController.h"
#include "playback/BackLinePlayerView.h"
#include "playback/MyDatePicker.h"
#include "platform/ui/Display.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

namespace desktop_windows_journey_ui_test {

namespace {

using journey::JourneyRig;
using Shows = StageViewController::Shows;

constexpr ui::Size kFullHd{1920, 1080};

std::shared_ptr<live::GridView> gridOf(const std::shared_ptr<StageViewController>& stage) {
    auto live = stage ? stage->live() : nullptr;
    auto grid = live ? std::dynamic_pointer_cast<GridPlayer>(live->currentView()) : nullptr;
    return grid ? grid->grid() : nullptr;
}

// The channels the stage's wall plays now (each tile playing and showing a picture), or nothing
// while any tile with a channel does not.
std::optional<std::set<int>> playing(const std::shared_ptr<StageViewController>& stage) {
    auto g = gridOf(stage);
    if (!g) return std::nullopt;
    std::set<int> out;
    for (int n = 1; n <= g->tileCount(); ++n) {
        const auto& t = g->tileState(n);
        if (!t.cart) continue;
        if (t.playStatus() != 1 || t.busy() || g->tile(n).playImage->image().empty()) return std::nullopt;
        out.insert(t.chnNum());
    }
    return out;
}

std::shared_ptr<StageViewController> wallWindowStage(JourneyRig& rig, int id) {
    return rig.app().wallDisplay(id) ? rig.app().desktop()->stage(id) : nullptr;
}

devsim::CivilTime todayAt(int hour, int minute, int second) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, hour, minute, second};
}

} // namespace

TEST(DesktopWindowsJourney, AWallMovesToANewWindowPlaysOnThereAndComesBackAtTheNextStart) {
    JourneyRig rig("desktop-windows");
    rig.addRecorder("Recorder", 8);
    rig.useDesktop(kFullHd);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    auto main = rig.stage();
    // With nothing on the stage there is nothing to move.
    EXPECT_FALSE(main->newWindowButton()->isEnabled());
    ASSERT_TRUE(rig.tickChannels("Recorder", {1, 2, 3, 4}));
    ASSERT_TRUE(rig.click(*rig.deviceTree()->btnPlay()));
    ASSERT_TRUE(rig.waitFor([&] { return playing(main) == std::set<int>{1, 2, 3, 4}; }, 40));

    // Open in new window: the wall goes there and plays on; the main stage is empty again.
    ASSERT_TRUE(rig.click(*main->newWindowButton()));
    ASSERT_TRUE(rig.waitFor([&] { return wallWindowStage(rig, 1) != nullptr; }, 10));
    auto second = wallWindowStage(rig, 1);
    ui::Display* secondDisplay = rig.app().wallDisplay(1);
    EXPECT_EQ(main->shows(), Shows::Nothing);
    ASSERT_TRUE(rig.waitFor([&] { return playing(second) == std::set<int>{1, 2, 3, 4}; }, 40));
    EXPECT_EQ(secondDisplay->title(), "Live \u2014 Recorder \u2014 krymobile");
    EXPECT_EQ(rig.title(), "krymobile");
    EXPECT_FALSE(second->panelButton()) << "a wall window has no panel to show";

    // The main window shows other channels meanwhile (the first four unticked, the others ticked).
    ASSERT_TRUE(rig.tickChannels("Recorder", {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(rig.click(*rig.deviceTree()->btnPlay()));
    ASSERT_TRUE(rig.waitFor([&] { return playing(main) == std::set<int>{5, 6, 7, 8}; }, 40));
    // Another layout in the new window: nine tiles.
    ASSERT_TRUE(rig.click(*second->live()->tabBarButtons()[2]));
    ASSERT_TRUE(rig.waitFor([&] { return gridOf(second) && gridOf(second)->tileCount() == 9; }, 10));
    ASSERT_TRUE(rig.waitFor([&] {
        return playing(second) == std::set<int>{1, 2, 3, 4} && rig.recorder(0).live_streams().size() == 8;
    }, 40));
    EXPECT_FALSE(rig.desktopShot("wall-window-1280x800", secondDisplay).empty());
    EXPECT_FALSE(rig.desktopShot("1920x1080-beside-a-wall-window").empty());

    // The program starts again: the wall window comes back as it was (its channels, nine tiles).
    ASSERT_TRUE(rig.restart()) << rig.error();
    ASSERT_TRUE(rig.waitFor([&] { return wallWindowStage(rig, 1) != nullptr; }, 10));
    second = wallWindowStage(rig, 1);
    ASSERT_TRUE(rig.waitFor([&] { return playing(second) == std::set<int>{1, 2, 3, 4}; }, 40));
    EXPECT_EQ(gridOf(second)->tileCount(), 9);
    EXPECT_EQ(rig.stage()->shows(), Shows::Nothing) << "the main window waits for the user";

    // Its wall's close closes the window, which is not opened again.
    ASSERT_TRUE(rig.click(*second->live()->closeButton()));
    ASSERT_TRUE(rig.waitFor([&] { return rig.app().wallDisplay(1) == nullptr; }, 10));
    EXPECT_TRUE(rig.waitFor([&] { return rig.recorder(0).live_streams().empty(); }, 10));
    ASSERT_TRUE(rig.restart()) << rig.error();
    rig.pause(1);
    EXPECT_EQ(rig.app().wallDisplay(1), nullptr);
    EXPECT_EQ(rig.app().desktop()->windows(), std::vector<int>{0});
}

TEST(DesktopWindowsJourney, ARecordingFromTheSearchPlaysOnTheStageOverItsTimeline) {
    JourneyRig rig("desktop-playback");
    rig.addRecorder("Recorder", 4, [](devsim::Settings& s) {
        s.recordings = devsim::make_recordings(todayAt(8, 0, 0), s.channels, 3, 600, 60);
    });
    rig.useDesktop(kFullHd);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    // PlayBack tab: the recorder's first channel, the whole of today, Search.
    rig.tab(1);
    auto search = journey::searchScreen(rig);
    ASSERT_TRUE(search);
    auto* picker = search->datePicker();
    journey::tapNamed(rig, "tfDevName");
    ASSERT_TRUE(rig.waitFor([&] { return !picker->isHidden() && !picker->isLoadingDevices(); }, 10));
    journey::tapNamed(rig, "pickerOK");
    journey::tapNamed(rig, "tfEndTime");
    for (auto [component, row] : {std::pair{0, 23}, {1, 59}, {2, 59}})
        EXPECT_TRUE(journey::spinWheel(rig, picker->pickerView(), component, row)) << component;
    journey::tapNamed(rig, "pickerOK");
    journey::tapNamed(rig, "btnSearch");
    ASSERT_TRUE(rig.waitFor([&] { return !search->isSearching() && search->tableArray().size() == 3; }, 30));

    // A row opens the recording on the stage; the search stays in the panel.
    ASSERT_TRUE(rig.tapText(search->tableArray()[0]));
    auto stage = rig.stage();
    ASSERT_TRUE(rig.waitFor([&] { return stage->shows() == Shows::Playback; }, 5));
    EXPECT_FALSE(journey::timelineScreen(rig)) << "nothing is pushed over the search";
    auto* view = dynamic_cast<BackLinePlayerView*>(stage->playback()->view()->subviews().empty()
                                                       ? nullptr
                                                       : stage->playback()->view()->subviews().back().get());
    ASSERT_TRUE(view);
    ASSERT_TRUE(rig.waitFor([&] { return view->isPlaying() && view->framesShown() >= 5; }, 30)) << view->statusText();
    EXPECT_EQ(rig.title(), "Playback \u2014 Recorder \u2014 krymobile");
    // The picture fills the stage above the timeline's panel, which sits whole under it.
    const auto picture = rig.pixelsOf(*view->playImage(), {0, 0});
    const auto pictureEnd = rig.pixelsOf(*view->playImage(), {view->playImage()->bounds().width(),
                                                              view->playImage()->bounds().height()});
    const auto timeline = rig.pixelsOf(*view->timeLine(), {0, 0});
    ASSERT_TRUE(picture && pictureEnd && timeline);
    EXPECT_GE((pictureEnd->x - picture->x) * (pictureEnd->y - picture->y), 0.5 * kFullHd.width * kFullHd.height);
    EXPECT_GE(timeline->y, pictureEnd->y - 1);
    EXPECT_LE(timeline->y + view->timeLine()->bounds().height() * 1.2, kFullHd.height);
    EXPECT_FALSE(rig.desktopShot("1920x1080-playback").empty());

    // Its close: the stage is empty again.
    ASSERT_TRUE(rig.click(*stage->playbackCloseButton()));
    EXPECT_EQ(stage->shows(), Shows::Nothing);
    EXPECT_EQ(rig.title(), "krymobile");
    // Another row plays on the stage again; the view's "New search" leaves it for the search beside
    // it.
    ASSERT_TRUE(rig.tapText(search->tableArray()[1]));
    ASSERT_TRUE(rig.waitFor([&] { return stage->shows() == Shows::Playback; }, 5));
    auto* again = dynamic_cast<BackLinePlayerView*>(stage->playback()->view()->subviews().back().get());
    ASSERT_TRUE(again);
    ui::View* newSearch = nullptr;
    for (auto* b : journey::visibleViewsOf<ui::Button>(*again))
        if (b->currentTitle() == rig.text("pb_newSearch")) newSearch = b;
    ASSERT_TRUE(newSearch);
    ASSERT_TRUE(rig.click(*newSearch));
    EXPECT_EQ(stage->shows(), Shows::Nothing);
    EXPECT_EQ(journey::searchScreen(rig).get(), rig.topScreen().get());
}

} // namespace desktop_windows_journey_ui_test
