// The program in a desktop window, as main() shows it (off screen, at a desktop's size): the phone
// screens in a side panel, the stage beside them. Live video opened from Home plays on the stage as
// a wall that covers most of the window; a double click fills the wall with a tile and plays its
// main stream; a channel dragged from the device tree plays on the tile it is let go on; the larger
// walls, the tour, and the window's title; the wall follows the window to phone size (onto the
// phone's navigation) and back, Home's device tree showing in the panel again. Screenshots at 1920x1080, 1366x768 and phone size go to
// build*/screenshots/desktop/.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "app/shell/DesktopLayout.h"
#include "app/shell/StageViewController.h"
#include "devices/DevListView.h"
#include "liveview/WallFrames.h"
#include "platform/ui/Display.h"
#include "platform/ui/kit/TreeView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

namespace desktop_journey_ui_test {

namespace {

using journey::JourneyRig;
namespace wall = live::wall;

constexpr ui::Size kFullHd{1920, 1080};
// A move between the stage and the phone's navigation shows at once: well within this (seconds),
// even on a loaded machine under the sanitizers. Its streams may take longer.
constexpr double kAtOnce = 5;

void largeMain(devsim::Settings& s) {
    s.main_width = 640, s.main_height = 360;
    s.sub_width = 64, s.sub_height = 48;
}

std::shared_ptr<live::GridView> wallGrid(JourneyRig& rig) {
    auto stage = rig.stage();
    auto live = stage ? stage->live() : nullptr;
    auto grid = live ? std::dynamic_pointer_cast<GridPlayer>(live->currentView()) : nullptr;
    return grid ? grid->grid() : nullptr;
}

bool wallPlays(JourneyRig& rig, int channels) {
    auto g = wallGrid(rig);
    if (!g) return false;
    int playing = 0;
    for (int n = 1; n <= g->tileCount(); ++n) {
        const auto& t = g->tileState(n);
        if (!t.cart) continue;
        if (t.playStatus() != 1 || t.busy() || g->tile(n).playImage->image().empty()) return false;
        ++playing;
    }
    return playing == channels;
}

// A channel row of the device tree on screen (its cell), scrolled into view.
ui::View* channelRow(JourneyRig& rig, const std::string& device, int chn) {
    auto& tree = *rig.deviceTree()->treeView();
    for (size_t r = 0; r < tree.numberOfVisibleRows(); ++r) {
        auto item = tree.itemForRow(int(r));
        auto n = std::static_pointer_cast<DevListView::Node>(item);
        if (n->chnNum != chn || n->device->devname() != device) continue;
        tree.tableView().scrollToRow(ui::IndexPath{0, int(r)}, ui::ScrollPosition::Middle, false);
        rig.driver().runUntilIdle();
        return tree.cellForItem(item).get();
    }
    return nullptr;
}

// The share of the pixels of `part` (of `picture`) whose colour is not the part's most common one
// (by more than a little in a channel): 0 where the part is one flat colour.
double unlikeTheMost(const rt::Image& picture, const ui::Rect& part) {
    const int x0 = std::max(0, int(part.minX())), y0 = std::max(0, int(part.minY()));
    const int x1 = std::min(picture.width(), int(part.maxX())), y1 = std::min(picture.height(), int(part.maxY()));
    if (x1 <= x0 || y1 <= y0) return 0;
    std::map<uint32_t, size_t> counts;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto p = picture.pixel(x, y);
            ++counts[uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b];
        }
    const uint32_t most =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const int mr = int(most >> 16), mg = int(most >> 8 & 0xff), mb = int(most & 0xff);
    size_t unlike = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto p = picture.pixel(x, y);
            if (std::max({std::abs(p.r - mr), std::abs(p.g - mg), std::abs(p.b - mb)}) > 40) ++unlike;
        }
    return double(unlike) / double((x1 - x0) * (y1 - y0));
}

} // namespace

TEST(DesktopJourney, LiveOnTheStageCoversTheWindowFollowsItsSizeAndTakesAChannelDragged) {
    JourneyRig rig("desktop-live");
    rig.addRecorder("Front door recorder", 16, largeMain);
    rig.useDesktop(kFullHd);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    auto stage = rig.stage();
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->shows(), StageViewController::Shows::Nothing);
    EXPECT_TRUE(stage->hint() && rig.centreInPixels(*stage->hint()) && !stage->hint()->isHidden());
    EXPECT_EQ(stage->hint()->text(), rig.text("stage_hint"));
    EXPECT_EQ(rig.title(), "krymobile");
    EXPECT_FALSE(rig.desktopShot("1920x1080-empty").empty());

    // Sixteen channels ticked, Play: they play on the stage, and Home stays in the panel.
    std::vector<int> all;
    for (int c = 1; c <= 16; ++c) all.push_back(c);
    ASSERT_TRUE(rig.tickChannels("Front door recorder", all));
    ASSERT_TRUE(rig.click(*rig.deviceTree()->btnPlay()));
    ASSERT_TRUE(rig.waitFor([&] { return stage->shows() == StageViewController::Shows::Live; }, 5));
    EXPECT_FALSE(journey::liveScreen(rig)) << "nothing is pushed over Home";
    ASSERT_TRUE(rig.waitFor([&] { return wallPlays(rig, 16); }, 40));
    EXPECT_EQ(rig.title(), "Live \u2014 Front door recorder \u2014 krymobile");
    auto g = wallGrid(rig);
    ASSERT_EQ(g->tileCount(), 16);
    // The wall (its tiles and the gaps between them) covers at least three quarters of the window.
    const auto first = rig.pixelsOf(*g->tile(1).tileView, {0, 0});
    const auto last = rig.pixelsOf(*g->tile(16).tileView, {g->tile(16).tileView->bounds().width(),
                                                          g->tile(16).tileView->bounds().height()});
    ASSERT_TRUE(first && last);
    const double covered = (last->x - first->x) * (last->y - first->y);
    EXPECT_GE(covered / (kFullHd.width * kFullHd.height), 0.75) << covered;
    // Each tile is smaller than its channel's main picture: the sub streams play.
    ASSERT_TRUE(rig.waitFor([&] {
        auto s = rig.recorder(0).live_streams();
        return s.size() == 16 && std::all_of(s.begin(), s.end(), [](auto& kv) { return kv.second == 1; });
    }, 20));
    EXPECT_FALSE(rig.desktopShot("1920x1080-wall16").empty());

    // A double click fills the wall with a tile, on its main stream; another goes back.
    ASSERT_TRUE(rig.click(*g->tile(6).tileView, 2));
    EXPECT_TRUE(g->isFullView());
    ASSERT_TRUE(rig.waitFor([&] { return rig.recorder(0).live_streams()[6] == 0 && g->tileState(6).playStatus() == 1; }, 20));
    ASSERT_TRUE(rig.waitFor([&] { return g->playImage->image().size().width == 640; }, 20));
    EXPECT_FALSE(rig.desktopShot("1920x1080-enlarged").empty());
    ASSERT_TRUE(rig.click(*g->fullView, 2));
    EXPECT_FALSE(g->isFullView());
    // (Tile 6 goes back to its sub stream: a layout waits until it plays again.)
    ASSERT_TRUE(rig.waitFor([&] { return rig.recorder(0).live_streams()[6] == 1 && wallPlays(rig, 16); }, 20));

    // The 36-tile wall: its button is on the strip; twenty tiles stay empty, offering to add.
    auto& buttons = stage->live()->tabBarButtons();
    ASSERT_EQ(buttons.size(), 6u);
    ASSERT_TRUE(buttons[5]->isEnabled());
    ASSERT_TRUE(rig.click(*buttons[5]));
    ASSERT_TRUE(rig.waitFor([&] { return wallGrid(rig) && wallGrid(rig)->tileCount() == 36 && wallPlays(rig, 16); }, 40));
    g = wallGrid(rig);
    EXPECT_FALSE(g->tile(17).btnAdd->isHidden());
    EXPECT_FALSE(rig.desktopShot("1920x1080-wall36").empty());

    // A channel dragged from the device tree onto the 17th tile plays there. The drag begins
    // sideways on its row and is let go over the tile.
    auto* row = channelRow(rig, "Front door recorder", 3);
    ASSERT_TRUE(row);
    const auto from = rig.centreInPixels(*row);
    const auto to = rig.centreInPixels(*g->tile(17).tileView);
    ASSERT_TRUE(from && to);
    // Channel 3 plays on tile 3 already: the drop says so and changes nothing.
    rig.dragPixels(*from, *to);
    EXPECT_EQ(rig.alertMessage(), rig.text("alertMsg35"));
    rig.dismissAlert();
    EXPECT_FALSE(g->tileState(17).cart);
    // The tile's own channel gives way to another one dropped on it.
    auto* other = channelRow(rig, "Front door recorder", 5);
    ASSERT_TRUE(other);
    rig.dragPixels(*rig.centreInPixels(*other), *rig.centreInPixels(*g->tile(2).tileView));
    ASSERT_TRUE(rig.waitFor([&] { return g->tileState(2).chnNum() == 5 || rig.alertMessage(); }, 5));
    EXPECT_EQ(rig.alertMessage(), rig.text("alertMsg35")) << "channel 5 plays on tile 5";
    rig.dismissAlert();

    // The window shrinks to 1366x768: the wall follows (36 tiles have no room there: 25).
    rig.resizeDesktop({1366, 768});
    ASSERT_TRUE(rig.waitFor([&] { return wallGrid(rig) && wallGrid(rig)->tileCount() == 25 && wallPlays(rig, 16); }, 40));
    EXPECT_FALSE(rig.desktopShot("1366x768-wall25").empty());

    // Phone size: the wall moves onto the phone's navigation, as the phone program shows it.
    rig.resizeDesktop({560, 994});
    ASSERT_TRUE(journey::waitForLiveScreen(rig));
    EXPECT_EQ(stage->shows(), StageViewController::Shows::Nothing);
    auto phoneLive = std::dynamic_pointer_cast<RealPlayerViewController>(journey::liveScreen(rig));
    ASSERT_TRUE(phoneLive);
    EXPECT_FALSE(phoneLive->onStage());
    EXPECT_EQ(phoneLive->devCartsArray()->size(), 16u);
    ASSERT_TRUE(rig.waitFor([&] {
        auto held = std::dynamic_pointer_cast<GridPlayer>(phoneLive->currentView());
        auto grid = held ? held->grid() : nullptr;
        if (!grid || grid->tileCount() != 16) return false;
        for (int n = 1; n <= 16; ++n)
            if (grid->tileState(n).playStatus() != 1 || grid->tileState(n).busy()) return false;
        return true;
    }, 40));
    EXPECT_FALSE(rig.desktopShot("phone-560x994-live").empty());
    // And back on the stage, at once, when the window grows again.
    rig.resizeDesktop(kFullHd);
    ASSERT_TRUE(rig.waitFor([&] { return stage->shows() == StageViewController::Shows::Live && !journey::liveScreen(rig); }, kAtOnce));
    EXPECT_TRUE(rig.waitFor([&] { return wallPlays(rig, 16); }, 40));

    // The phone's own size (a window brought back from fullscreen to the size it opened at), then
    // 1366x768: Home's device tree shows in the panel again, its rows where the pointer finds them.
    rig.resizeDesktop({320, 568});
    ASSERT_TRUE(journey::waitForLiveScreen(rig));
    rig.resizeDesktop({1366, 768});
    ASSERT_TRUE(rig.waitFor([&] { return stage->shows() == StageViewController::Shows::Live && !journey::liveScreen(rig); }, kAtOnce));
    EXPECT_TRUE(rig.waitFor([&] { return wallPlays(rig, 16); }, 40));
    {
        auto& table = rig.deviceTree()->treeView()->tableView();
        EXPECT_FALSE(table.isHidden());
        auto* row = channelRow(rig, "Front door recorder", 3);
        ASSERT_TRUE(row);
        const auto at = rig.centreInPixels(*row);
        ASSERT_TRUE(at);
        EXPECT_LT(at->x, 320);
        EXPECT_LT(at->y, 520) << "above the panel's buttons and tab bar";
        EXPECT_FALSE(rig.desktopShot("1366x768-after-phone-size").empty());
    }
    rig.resizeDesktop(kFullHd);
    ASSERT_TRUE(rig.waitFor([&] { return wallPlays(rig, 16); }, 40));

    // The tour: sixteen channels on four tiles are four pages, turned every ten seconds.
    auto live = stage->live();
    ASSERT_TRUE(rig.click(*live->tabBarButtons()[1]));
    ASSERT_TRUE(rig.waitFor([&] { return wallGrid(rig) && wallGrid(rig)->tileCount() == 4 && wallPlays(rig, 4); }, 30));
    EXPECT_EQ(live->pageCount(), 4);
    EXPECT_EQ(live->tourSeconds(), 10);
    ASSERT_TRUE(rig.click(*live->tourButton()));
    EXPECT_TRUE(live->touring());
    rig.driver().advance(10.5);
    EXPECT_EQ(live->page(), 1);
    ASSERT_TRUE(rig.waitFor([&] { return wallPlays(rig, 4) && wallGrid(rig)->tileState(1).chnNum() == 5; }, 30));
    EXPECT_TRUE(rig.waitFor([&] { return rig.recorder(0).live_streams().size() == 4; }, 10))
        << "the first page's streams stop";
    EXPECT_FALSE(rig.desktopShot("1920x1080-tour-page2").empty());
}

// The window drops to phone size while a wall plays and grows again while the phone's navigation is
// still sliding the live view in (a window leaving fullscreen for the size it had, then resized at
// once): the wall goes back to the stage, and Home is whole in the panel, its device list drawn and
// its rows where the pointer finds them.
TEST(DesktopJourney, WallBackOnTheStageWhileThePhoneStillSlidesLeavesHomeWhole) {
    JourneyRig rig("desktop-slide");
    rig.addRecorder("Front door recorder", 4);
    rig.useDesktop(kFullHd);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    auto stage = rig.stage();
    ASSERT_TRUE(stage);
    ASSERT_TRUE(rig.tickChannels("Front door recorder", {1, 2, 3, 4}));
    ASSERT_TRUE(rig.click(*rig.deviceTree()->btnPlay()));
    ASSERT_TRUE(rig.waitFor([&] { return wallPlays(rig, 4); }, 40));

    // Phone size, and the window grows again before the live view has slid in.
    auto& display = rig.driver().display();
    display.setPixelSize({320, 568});
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveScreen(rig) != nullptr; }, 10));
    auto* nav = rig.homeScreen()->navigationController();
    ASSERT_TRUE(nav);
    ASSERT_TRUE(nav->isTransitioning()) << "the live view has slid in already: nothing is in flight";
    display.setPixelSize({1366, 768});
    // (The live view's players, still logging in, stop behind the wall: it starts after them.)
    ASSERT_TRUE(rig.waitFor([&] { return stage->shows() == StageViewController::Shows::Live && !journey::liveScreen(rig); }, kAtOnce));
    ASSERT_TRUE(rig.waitFor([&] { return wallPlays(rig, 4); }, 40));
    rig.driver().runUntilIdle();
    EXPECT_FALSE(nav->isTransitioning());
    EXPECT_EQ(nav->topViewController(), rig.homeScreen().get());

    // Home's device list shows in the panel: in the window, on screen, drawn.
    auto& table = rig.deviceTree()->treeView()->tableView();
    EXPECT_TRUE(rig.driver().isVisible(table));
    const ui::Rect inWindow = table.convertRectTo(table.bounds(), nullptr);
    const ui::Rect window = rig.driver().window().bounds();
    EXPECT_GE(inWindow.minX(), window.minX());
    EXPECT_LE(inWindow.maxX(), window.maxX());
    EXPECT_GE(inWindow.minY(), window.minY());
    EXPECT_LT(inWindow.minY(), window.maxY() / 2) << "the list begins in the panel's upper half";
    auto* row = channelRow(rig, "Front door recorder", 3);
    ASSERT_TRUE(row);
    const auto at = rig.centreInPixels(*row);
    ASSERT_TRUE(at);
    EXPECT_LT(at->x, 320);
    EXPECT_LT(at->y, 520) << "above the panel's buttons and tab bar";
    const auto pane = display.paneFrame(rig.driver().window());
    ASSERT_TRUE(pane && pane->shown);
    const auto topLeft = rig.pixelsOf(table, table.bounds().origin);
    ASSERT_TRUE(topLeft);
    const ui::Rect list(topLeft->x, topLeft->y, table.bounds().width() * pane->scale,
                        std::min(table.bounds().height(), window.height() / 2) * pane->scale);
    const rt::Image shown = display.capture();
    EXPECT_GT(unlikeTheMost(shown, list), 0.02) << "the device list's part of the panel is one flat colour";
    EXPECT_FALSE(rig.desktopShot("1366x768-after-a-quick-phone-size").empty());
}

// The recorder answers logins late (a loaded machine, a slow link). The window drops to phone size
// while the wall is still logging in and grows again at once: the wall is on the stage at once, and
// nothing ends up on the phone's navigation at desktop size when the wall's stops come in. Then,
// with the wall playing, phone size and back while the phone's players log in: the wall is back at
// once, and plays again once their logins and stops are done.
TEST(DesktopJourney, WallMovesAtOnceWhateverTheLoginsAndStopsInFlight) {
    constexpr int kLateLogin = 8000; // ms: longer than kAtOnce
    JourneyRig rig("desktop-moves");
    rig.addRecorder("Front door recorder", 4);
    rig.useDesktop(kFullHd);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    auto stage = rig.stage();
    ASSERT_TRUE(stage);
    auto* nav = rig.homeScreen()->navigationController();
    ASSERT_TRUE(nav);
    devsim::Faults late;
    late.late_ms[devsim::cmd::kLogin] = kLateLogin;
    rig.recorder(0).set_faults(late);

    ASSERT_TRUE(rig.tickChannels("Front door recorder", {1, 2, 3, 4}));
    ASSERT_TRUE(rig.click(*rig.deviceTree()->btnPlay()));
    ASSERT_TRUE(rig.waitFor([&] { return stage->shows() == StageViewController::Shows::Live; }, kAtOnce));
    ASSERT_FALSE(wallPlays(rig, 4)) << "the wall's logins are answered already: nothing is in flight";
    // Phone size and back while the wall logs in.
    rig.resizeDesktop({560, 994});
    rig.resizeDesktop(kFullHd);
    ASSERT_TRUE(rig.waitFor([&] { return stage->shows() == StageViewController::Shows::Live && !journey::liveScreen(rig); }, kAtOnce));
    rig.recorder(0).set_faults({});
    ASSERT_TRUE(rig.waitFor([&] { return wallPlays(rig, 4); }, 40));
    rig.driver().runUntilIdle();
    EXPECT_EQ(stage->shows(), StageViewController::Shows::Live);
    EXPECT_EQ(nav->topViewController(), rig.homeScreen().get()) << "a live view went onto the phone's navigation";

    // Phone size: the wall is on the phone's navigation at once; back to the stage while the
    // phone's players log in.
    rig.recorder(0).set_faults(late);
    rig.resizeDesktop({560, 994});
    ASSERT_TRUE(journey::waitForLiveScreen(rig, kAtOnce));
    EXPECT_EQ(stage->shows(), StageViewController::Shows::Nothing);
    rig.resizeDesktop(kFullHd);
    ASSERT_TRUE(rig.waitFor([&] { return stage->shows() == StageViewController::Shows::Live && !journey::liveScreen(rig); }, kAtOnce));
    rig.recorder(0).set_faults({});
    EXPECT_TRUE(rig.waitFor([&] { return wallPlays(rig, 4); }, 40));
    EXPECT_EQ(nav->topViewController(), rig.homeScreen().get());
}

// A four-tile wall of a 1920x1080 window: its tiles (about 770x510 pixels) are larger than any sub
// picture, so they play the main streams from the start, before any main picture has been seen. A
// channel whose main picture turns out larger than its tile goes to the sub stream after its first.
TEST(DesktopJourney, AFourTileWallPlaysMainStreamsFromTheStart) {
    JourneyRig rig("desktop-main");
    rig.addRecorder("Front door recorder", 2, largeMain); // main 640x360: fits the tiles
    rig.addRecorder("Yard recorder", 2, [](devsim::Settings& s) {
        s.main_width = 1280, s.main_height = 720; // larger than the tiles
        s.sub_width = 64, s.sub_height = 48;
    });
    rig.useDesktop(kFullHd);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    auto stage = rig.stage();
    ASSERT_TRUE(stage);
    ASSERT_TRUE(rig.tickChannels("Front door recorder", {1, 2}));
    ASSERT_TRUE(rig.tickChannels("Yard recorder", {1, 2}));
    ASSERT_TRUE(rig.click(*rig.deviceTree()->btnPlay()));
    ASSERT_TRUE(rig.waitFor([&] { return wallPlays(rig, 4); }, 40));
    auto g = wallGrid(rig);
    ASSERT_EQ(g->tileCount(), 4);
    std::map<std::string, std::vector<int>> tiles; // device -> its tiles
    for (int n = 1; n <= 4; ++n) {
        const auto& t = g->tileState(n);
        ASSERT_TRUE(t.cart && t.cart->devInfo());
        tiles[t.cart->devInfo()->devname()].push_back(n);
        const ui::Size px = g->tilePixels(n);
        EXPECT_GE(px.width, wall::kMainWhenUnknown.width);
        EXPECT_GE(px.height, wall::kMainWhenUnknown.height);
        EXPECT_LT(px.width, 1280) << "the yard's main picture is larger than a tile";
    }
    ASSERT_EQ(tiles["Front door recorder"].size(), 2u);
    ASSERT_EQ(tiles["Yard recorder"].size(), 2u);
    // The front door's channels play their main streams, and show main pictures.
    EXPECT_EQ(rig.recorder(0).live_streams(), (std::map<int, int>{{1, 0}, {2, 0}}));
    for (int n : tiles["Front door recorder"]) EXPECT_EQ(g->tile(n).playImage->image().size().width, 640) << n;
    // The yard's started on main too (nothing was known of them); their first main pictures are
    // larger than the tiles: they go to the sub streams and stay there.
    ASSERT_TRUE(rig.waitFor([&] { return rig.recorder(1).live_streams() == std::map<int, int>{{1, 1}, {2, 1}}; }, 20));
    ASSERT_TRUE(rig.waitFor([&] {
        for (int n : tiles["Yard recorder"])
            if (g->tile(n).playImage->image().size().width != 64) return false;
        return wallPlays(rig, 4);
    }, 20));
    EXPECT_EQ(rig.recorder(0).live_streams(), (std::map<int, int>{{1, 0}, {2, 0}}));
    EXPECT_FALSE(rig.desktopShot("1920x1080-wall4-main").empty());
}

} // namespace desktop_journey_ui_test
