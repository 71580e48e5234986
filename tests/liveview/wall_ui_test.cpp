// The live view as a wall on a stage, against simulated recorders: sixteen channels fill the stage
// above its strip and play their sub streams until a tile is enlarged (a double click), which
// plays its main stream and fills the wall; the larger walls where the stage has room; channels
// dropped on tiles; the tour through the wall's pages.
#include "ScreenRig.h"

#include "liveview/WallFrames.h"
#include "platform/ui/Display.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/Make.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace std::chrono_literals;

namespace {

namespace wall = live::wall;

// A stage of its own beside the rig's phone window: a window of any size drawn off screen.
class Stage {
public:
    Stage(PlayerRig& rig, ui::Size size, double scale) : m_rig(rig), m_size(size), m_scale(scale) {
        m_window = ui::make<ui::Window>(ui::Screen::main());
        m_window->setShowsStatusBar(false);
        m_window->setFrame(ui::Rect(0, 0, size.width, size.height));
        m_display = ui::Display::headless(m_window, scale);
    }
    ~Stage() {
        if (m_screen) {
            for (int k : wall::kKinds)
                if (auto p = m_screen->heldPlayer(k)) {
                    if (auto grid = std::dynamic_pointer_cast<GridPlayer>(p)) {
                        m_players.push_back(grid->grid());
                        m_players.push_back(grid->grid()->controller().weak_from_this().lock());
                    }
                    p->exitDeleteDevice();
                }
            ui::ViewController::setRootViewController(*m_window, nullptr);
            m_screen.reset();
        }
        EXPECT_TRUE(m_rig.runUntil(
            [&] {
                return std::all_of(m_players.begin(), m_players.end(), [](auto& w) { return w.expired(); });
            },
            30s))
            << "worker blocks still hold a player";
        m_display.reset();
    }

    RealPlayerViewController::Stage place(double hostReserve = wall::kWindowButtons) const { return {m_size, m_scale, hostReserve}; }
    RealPlayerViewController& open(std::vector<DevCart> carts) {
        m_screen = RealPlayerViewController::initWithDeviceCartArray(
            std::make_shared<std::vector<DevCart>>(std::move(carts)), false, m_rig.services(), nullptr, place());
        ui::ViewController::setRootViewController(*m_window, m_screen);
        m_rig.driver().runUntilIdle(1);
        EXPECT_TRUE(m_rig.runUntil([&] { return m_screen->settingsLoaded(); }, 10s));
        return *m_screen;
    }
    RealPlayerViewController& screen() { return *m_screen; }
    live::GridView& grid() {
        return *std::dynamic_pointer_cast<GridPlayer>(m_screen->currentView())->grid();
    }
    ui::Window& window() { return *m_window; }
    ui::Display& display() { return *m_display; }

    // A click (or a double click) at a point of the stage, as the mouse gives it.
    void click(ui::Point p, int clicks = 1) {
        auto& d = m_rig.driver();
        for (int i = 0; i < clicks; ++i) {
            const int id = 1000 + m_touch++;
            m_window->sendTouch(id, ui::TouchPhase::Began, p, i + 1);
            d.advance(0.05);
            m_window->sendTouch(id, ui::TouchPhase::Ended, p, i + 1);
            rt::RunLoop::main().runUntilIdle();
            if (i + 1 < clicks) d.advance(0.1);
        }
        d.settle();
    }
    static ui::Point centre(const ui::View& v) { return v.convertToWindow(ui::Point(v.bounds().width() / 2, v.bounds().height() / 2)); }
    void shot(const std::string& name) {
        m_rig.driver().runUntilIdle(1);
        const std::string dir = ui::TestDriver::screenshotDir("desktop");
        EXPECT_TRUE(m_display->screenshot(dir + "/" + name + ".png"));
    }

private:
    PlayerRig& m_rig;
    ui::Size m_size;
    double m_scale;
    std::shared_ptr<ui::Window> m_window;
    std::unique_ptr<ui::Display> m_display;
    std::shared_ptr<RealPlayerViewController> m_screen;
    std::vector<std::weak_ptr<const void>> m_players;
    int m_touch = 0;
};

bool allPlaying(live::GridView& g) {
    for (int n = 1; n <= g.tileCount(); ++n) {
        const auto& t = g.tileState(n);
        if (!t.cart) continue;
        if (t.playStatus() != 1 || t.busy() || g.tile(n).playImage->image().empty()) return false;
    }
    return true;
}

// The stream each channel of the recorder plays now (channel -> 0 main, 1 sub).
std::map<int, int> streams(devsim::Device& d) { return d.live_streams(); }

// Main pictures larger than a sixteenth of the stage, small sub pictures.
void largeMain(devsim::Settings& s) {
    s.main_width = 640, s.main_height = 360;
    s.sub_width = 64, s.sub_height = 48;
}

TEST(WallOnStage, SixteenTilesFillTheStagePlaySubAndAnEnlargedTilePlaysMain) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 16, largeMain);
    std::vector<DevCart> carts;
    for (int c = 1; c <= 16; ++c) carts.push_back(rig.cart(rec, c));
    // 1920x1080 less a side panel of 384 pixels, at 1.2 pixels a point.
    Stage stage(rig, {1280, 900}, 1.2);
    auto& screen = stage.open(carts);
    auto& g = stage.grid();
    ASSERT_EQ(g.tileCount(), 16);
    ASSERT_TRUE(rig.runUntil([&] { return allPlaying(g); }, 40s));

    // The tiles cover the stage above its strip; the strip holds the tools and the screen's buttons.
    const ui::Rect area = wall::area({1280, 900});
    double covered = 0;
    for (int n = 1; n <= 16; ++n) {
        const ui::Rect f = g.tile(n).tileView->convertRectTo(g.tile(n).tileView->bounds(), nullptr);
        EXPECT_EQ(f, wall::tile(16, n, area)) << n;
        covered += f.width() * f.height();
    }
    EXPECT_GE(covered, 0.9 * 1280 * 900);
    for (auto* b : {screen.closeButton().get(), screen.tourButton().get(), screen.rightButton().get(),
                    g.btnToolPic.get(), g.btnPlay.get()}) {
        ASSERT_TRUE(b);
        EXPECT_FALSE(b->isHidden());
        const ui::Point c = Stage::centre(*b);
        EXPECT_GT(c.y, area.maxY());
        EXPECT_LT(c.x, 1280 - wall::kWindowButtons) << "inside what the host keeps for its own buttons";
        EXPECT_EQ(stage.window().hitTest(c), b) << "covered";
    }
    // Each tile is smaller than its channel's main picture: all sixteen play the sub stream.
    ASSERT_TRUE(rig.runUntil([&] { return streams(rig.sim(rec)) == std::map<int, int>{
                                              {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1},
                                              {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}}; },
                             20s));
    stage.shot("wall16-stage-1280x900");

    // A double click on tile 6 fills the wall with it, on the main stream; the others stay on sub.
    stage.click(Stage::centre(*g.tile(6).tileView), 2);
    EXPECT_TRUE(g.isFullView());
    EXPECT_EQ(g.fullTile(), 6);
    EXPECT_EQ(g.fullView->frame(), area);
    ASSERT_TRUE(rig.runUntil([&] { return streams(rig.sim(rec))[6] == 0 && g.tileState(6).playStatus() == 1; }, 20s));
    EXPECT_EQ(streams(rig.sim(rec))[5], 1);
    ASSERT_TRUE(rig.runUntil([&] { return g.playImage->image().size().width == 640; }, 20s)) << "the main picture shows";
    stage.shot("wall16-enlarged-stage-1280x900");
    // Again: back to the wall, tile 6 back on the sub stream.
    stage.click(Stage::centre(*g.fullView), 2);
    EXPECT_FALSE(g.isFullView());
    EXPECT_TRUE(rig.runUntil([&] { return streams(rig.sim(rec))[6] == 1 && allPlaying(g); }, 20s));

    // The wall's switch is its stream choice, "Auto" at first. "Main": every tile asks for the
    // main stream, and the choice is kept for the walls to come.
    ASSERT_EQ(g.sgStream->numberOfSegments(), 3);
    EXPECT_EQ(g.sgStream->selectedSegmentIndex(), 0);
    stage.click(g.sgStream->convertToWindow({g.sgStream->bounds().width() / 2, g.sgStream->bounds().height() / 2}));
    EXPECT_EQ(screen.streamPolicy(), wall::StreamPolicy::Main);
    EXPECT_EQ(rt::UserDefaults::standard().integerForKey("wallStream"), 1);
    EXPECT_TRUE(rig.runUntil([&] {
        auto s = streams(rig.sim(rec));
        return s.size() == 16 && std::all_of(s.begin(), s.end(), [](auto& kv) { return kv.second == 0; });
    }, 30s));
}

TEST(WallOnStage, LargerWallsWhereTheStageHasRoomAndAShrunkStageGivesWay) {
    PlayerRig rig;
    const size_t a = rig.addRecorder(1, 16), b = rig.addRecorder(2, 16);
    std::vector<DevCart> carts;
    for (int c = 1; c <= 16; ++c) carts.push_back(rig.cart(a, c));
    for (int c = 1; c <= 14; ++c) carts.push_back(rig.cart(b, c));
    Stage stage(rig, {1280, 900}, 1.2);
    auto& screen = stage.open(carts);
    // Thirty channels take the 36-tile wall; its six layout buttons are on the strip, all usable
    // but the current one.
    ASSERT_EQ(screen.currentView()->kind(), 36);
    const auto& buttons = screen.tabBarButtons();
    ASSERT_EQ(buttons.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(buttons[i]->isEnabled(), i != 5) << i;
    ASSERT_TRUE(rig.runUntil([&] { return allPlaying(stage.grid()); }, 60s));
    EXPECT_TRUE(stage.grid().tile(31).btnAdd->isHidden() == false) << "an empty tile offers to add";
    stage.shot("wall36-stage-1280x900");

    // The stage shrinks to 1366x768's: no room for 36 tiles, so the wall gives way to 25 and the
    // 36 button is dimmed.
    screen.setStage({{1046, 768}, 1, wall::kWindowButtons});
    rig.driver().runUntilIdle(1);
    EXPECT_EQ(screen.currentView()->kind(), 25);
    EXPECT_FALSE(screen.tabBarButtons()[5]->isEnabled());
    EXPECT_LT(screen.tabBarButtons()[5]->alpha(), 0.5);
    EXPECT_EQ(screen.pageCount(), 2);
    // Its tiles fit the new stage.
    const auto& last = stage.grid().tile(25).tileView;
    EXPECT_NEAR(last->convertRectTo(last->bounds(), nullptr).maxX(), 1046, 0.01);
    // And the strip's controls all have room on it: none covers another, none reaches into what
    // the window keeps for its own buttons.
    auto& g = stage.grid();
    std::vector<ui::View*> controls{screen.closeButton().get(), screen.tourButton().get(),
                                    screen.tourIntervalButton().get(), screen.rightButton().get(),
                                    g.btnAudio.get(), g.btnFavor.get(), g.btnClose.get(), g.btnPlay.get(),
                                    g.btnStop.get(), g.sgStream.get(), g.btnToolChn.get(), g.btnToolPic.get(),
                                    g.btnToolAudio.get(), g.btnToolPtz.get(), g.btnToolVideo.get()};
    for (auto& b : screen.tabBarButtons()) controls.push_back(b.get());
    std::vector<ui::Rect> frames;
    for (ui::View* v : controls) {
        ASSERT_TRUE(v);
        const ui::Rect f = v->convertRectTo(v->bounds(), nullptr);
        EXPECT_GE(f.minY(), 768 - wall::kStripHeight);
        EXPECT_LE(f.maxX(), 1046 - wall::kWindowButtons) << v->accessibilityLabel();
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_FALSE(f.intersects(frames[i])) << v->accessibilityLabel() << " covers " << controls[i]->accessibilityLabel();
        frames.push_back(f);
    }
}

TEST(WallOnStage, ChannelsDroppedOnTilesPlayThere) {
    PlayerRig rig;
    const size_t a = rig.addRecorder(1, 8), b = rig.addRecorder(2, 4);
    Stage stage(rig, {1280, 900}, 1.2);
    auto& screen = stage.open({rig.cart(a, 1), rig.cart(a, 2), rig.cart(a, 3)});
    auto& g = stage.grid();
    ASSERT_EQ(g.tileCount(), 4);
    ASSERT_TRUE(rig.runUntil([&] { return allPlaying(g); }, 40s));

    // Onto the empty fourth tile: another recorder's channel plays there and joins the list.
    EXPECT_TRUE(screen.dropCart(Stage::centre(*g.tile(4).tileView), rig.cart(b, 2)));
    ASSERT_TRUE(rig.runUntil([&] { return allPlaying(g) && g.tileState(4).chnNum() == 2; }, 30s));
    EXPECT_EQ(g.tileState(4).device()->djLsh(), "2");
    EXPECT_EQ(rig.sim(b).live_streams().count(2), 1u);
    ASSERT_EQ(screen.devCartsArray()->size(), 4u);

    // Onto tile 2, which plays: its channel gives way (its stream stops) to the dropped one.
    EXPECT_TRUE(screen.dropCart(Stage::centre(*g.tile(2).tileView), rig.cart(a, 7)));
    ASSERT_TRUE(rig.runUntil([&] { return allPlaying(g) && g.tileState(2).chnNum() == 7; }, 30s));
    EXPECT_TRUE(rig.runUntil([&] { return rig.sim(a).live_streams().count(2) == 0; }, 10s));
    std::set<int> listed;
    for (const auto& c : *screen.devCartsArray())
        if (c.devInfo()->djLsh() == "1") listed.insert(c.chnNum());
    EXPECT_EQ(listed, (std::set<int>{1, 3, 7}));

    // A channel another tile shows, and a drop beside the tiles, are refused.
    EXPECT_FALSE(screen.dropCart(Stage::centre(*g.tile(1).tileView), rig.cart(a, 3)));
    EXPECT_EQ(screen.lastAlertKey(), "alertMsg35");
    EXPECT_FALSE(screen.dropCart({10, 880}, rig.cart(a, 5)));
    EXPECT_EQ(g.tileState(1).chnNum(), 1);
}

TEST(WallOnStage, TheTourTurnsThePagesEveryIntervalAndWaitsWhileRecording) {
    PlayerRig rig;
    const size_t a = rig.addRecorder(1, 16), b = rig.addRecorder(2, 4);
    std::vector<DevCart> carts;
    for (int c = 1; c <= 16; ++c) carts.push_back(rig.cart(a, c));
    for (int c = 1; c <= 4; ++c) carts.push_back(rig.cart(b, c));
    // A stage without room for 25 tiles: twenty channels on a sixteen-tile wall are two pages.
    Stage stage(rig, {800, 560}, 1);
    auto& screen = stage.open(carts);
    ASSERT_EQ(screen.currentView()->kind(), 16);
    ASSERT_EQ(screen.pageCount(), 2);
    ASSERT_TRUE(rig.runUntil([&] { return allPlaying(stage.grid()); }, 40s));

    // The interval button steps through its choices; the tour waits a whole interval.
    stage.click(Stage::centre(*screen.tourIntervalButton()));
    EXPECT_EQ(screen.tourSeconds(), 20);
    screen.setTourSeconds(5);
    stage.click(Stage::centre(*screen.tourButton()));
    EXPECT_TRUE(screen.touring());
    rig.driver().advance(4.5);
    EXPECT_EQ(screen.page(), 0);
    rig.driver().advance(1);
    EXPECT_EQ(screen.page(), 1);
    // The second page shows the other recorder's four channels, and they play.
    ASSERT_TRUE(rig.runUntil([&] { return allPlaying(stage.grid()) && stage.grid().tileState(1).device()->djLsh() == "2"; }, 40s));
    EXPECT_FALSE(stage.grid().tileState(5).cart);
    EXPECT_TRUE(rig.runUntil([&] { return rig.sim(a).live_streams().empty(); }, 10s)) << "the first page's streams stop";

    // While a tile records, the tour waits; once it stops, the tour goes on (back to page one).
    stage.grid().btnRecordClick();
    ASSERT_TRUE(rig.runUntil([&] { return stage.grid().get_isRecord(); }, 20s));
    rig.driver().advance(5.5);
    EXPECT_EQ(screen.page(), 1);
    stage.grid().btnRecordClick();
    ASSERT_TRUE(rig.runUntil([&] { return !stage.grid().get_isRecord(); }, 20s));
    rig.driver().advance(5.5);
    EXPECT_EQ(screen.page(), 0);
    ASSERT_TRUE(rig.runUntil([&] { return allPlaying(stage.grid()); }, 40s));
    EXPECT_EQ(stage.grid().tileState(16).chnNum(), 16);

    // Off: the pages stay.
    stage.click(Stage::centre(*screen.tourButton()));
    EXPECT_FALSE(screen.touring());
    rig.driver().advance(6);
    EXPECT_EQ(screen.page(), 0);
}

} // namespace
