// The nine-tile player: its tiles against a simulated recorder on loopback, the empty tiles' add
// buttons, filling the empty tiles, selection and the full view, the grid frames in both
// orientations, and the per-tile rate.
#include "PlayerRig.h"

#include "kry/BuildPaths.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/ScrollView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Loads the nine-tile player and sizes it 320 wide from y 20, 460 or 548 high, so it ends at 480
// or 568, the screen lengths the landscape check expects. It is hung on the host's root, and the
// host holds it. It waits up to 10 s for settings and starts playback only when asked. A failed
// load returns null.
std::shared_ptr<live::GridView> open9(PlayerRig& rig, std::vector<DevCart> carts, bool start = true) {
    live::GridView::registerClasses();
    const bool shortScreen = ui::Screen::main().isShort();
    auto player = live::GridView::load(9, rig.services());
    if (!player) return nullptr;
    player->setFrame(ui::Rect(0, 20, 320, shortScreen ? 460 : 548));
    rig.host().root->addSubview(player);
    rig.host().player = player;
    TestHost::listen(rig.sharedHost(), *player);
    player->init(std::make_shared<std::vector<DevCart>>(std::move(carts)));
    // EXPECT rather than ASSERT, because this helper returns a pointer: a timeout is logged and
    // the player is still returned.
    EXPECT_TRUE(rig.runUntil([&] { return player->settingsLoaded(); }, 10s));
    if (start) player->start();
    return player;
}

} // namespace

TEST(Player9View, FiveChannelsPlayAndTheOtherTilesOfferAdd) {
    // The true argument picks the short screen, as in the orientation test.
    PlayerRig rig(true);
    const size_t rec = rig.addRecorder(1, 8);
    std::vector<DevCart> carts;
    for (int c = 1; c <= 5; ++c)
        carts.push_back(rig.cart(rec, c));
    live::GridView* p = open9(rig, carts).get(); // the host holds it
    ASSERT_TRUE(p);
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); })) << p->lastAlertKey();
    for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE(n);
        // Tiles 1–5 hold carts, so their add buttons hide and playStatus is 1; the empty tiles 6–9
        // report -1 and offer add.
        EXPECT_EQ(p->tile(n).btnAdd->isHidden(), n <= 5);
        EXPECT_EQ(p->tileState(n).playStatus(), n <= 5 ? 1 : -1);
        if (n <= 5) {
            EXPECT_EQ(p->tile(n).playImage->image().pixels().width(), PlayerRig::kWidth);
        }
    }
    // One live stream per cart on the recorder, so the four empty tiles open nothing.
    EXPECT_EQ(rig.sim(rec).live_streams().size(), 5u);
    // Tile 1 is selected at creation; a tap on tile 5 selects it and only it.
    EXPECT_EQ(p->selectedTile(), 1);
    rig.driver().tap(*p->tile(5).tileView);
    rig.driver().settle();
    EXPECT_EQ(p->selectedTile(), 5);
    // The choose frame shows on the selected tile alone.
    for (int n = 1; n <= 9; ++n)
        EXPECT_EQ(p->tile(n).chooseView->isHidden(), n != 5) << n;
    // A double tap enlarges it; a double tap on the full view returns to the grid with it selected.
    rig.driver().doubleTap(*p->tile(5).tileView);
    rig.driver().settle();
    EXPECT_TRUE(p->isFullView());
    EXPECT_EQ(p->fullTile(), 5);
    rig.driver().doubleTap(*p->fullView);
    rig.driver().settle();
    EXPECT_FALSE(p->isFullView());
    EXPECT_EQ(p->selectedTile(), 5);
    // The grid does not page by swipes.
    rig.driver().swipe(*p->mutiView, ui::kSwipeLeft);
    EXPECT_EQ(p->tileState(1).chnNum(), 1);
    rig.screenshot("player9_five");

    rig.close();
    // Closing the rig must end every stream the recorder served.
    EXPECT_TRUE(rig.runUntil([&] { return rig.sim(rec).live_streams().empty(); }));
}

TEST(Player9View, TheLowerTilesShowTheirFailureAndRetryBringsThePicture) {
    PlayerRig rig(true);
    const size_t up = rig.addRecorder(1, 8);
    // The final false leaves this recorder stopped, so its two carts, tiles 6 and 7, fail until it
    // is started below.
    const size_t lost = rig.addRecorder(2, 4, {}, false);
    std::vector<DevCart> carts;
    for (int c = 1; c <= 5; ++c)
        carts.push_back(rig.cart(up, c));
    carts.push_back(rig.cart(lost, 1));
    carts.push_back(rig.cart(lost, 2));
    live::GridView* p = open9(rig, carts).get();
    ASSERT_TRUE(p);
    // A tile counts as failed when its status label shows "devFailed" and its retry button is
    // visible.
    auto failed = [&](int n) {
        const auto& t = p->tile(n);
        return !t.lbStatus->isHidden() && t.lbStatus->text() == rt::localizedString("devFailed") && !t.btnPlus->isHidden();
    };
    ASSERT_TRUE(rig.runUntil([&] {
        // Tile 5 must play too, so the lower tiles' failures do not hold up the working recorder's
        // tiles.
        return failed(6) && failed(7) && p->tileState(5).playStatus() == 1;
    })) << p->tile(6).lbStatus->text();
    EXPECT_TRUE(p->tile(6).activity->isHidden());
    rig.screenshot("player9_failed");

    ASSERT_TRUE(rig.startRecorder(lost));
    // Retry is tapped on tile 7 alone, yet allPlaying and tile 6's hidden label show both tiles of
    // that recorder recover.
    rig.driver().tap(*p->tile(7).btnPlus);
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); })) << p->tile(7).lbStatus->text();
    EXPECT_TRUE(p->tile(7).btnPlus->isHidden());
    EXPECT_TRUE(p->tile(6).lbStatus->isHidden());
}

TEST(Player9View, ReloadFillsTheEmptyTilesInOrderAndDropsTheRest) {
    // No recorder here: the carts are built by hand and the player is never started, so only
    // layout and cart bookkeeping are tested.
    PlayerRig rig;
    auto dev = std::make_shared<DeviceInfo>();
    dev->setDjLsh("7");
    dev->setNChnNum("16");
    auto cart = [&](int c) {
        DevCart d;
        d.setDevInfo(dev);
        d.setChnNum(c);
        return d;
    };
    std::vector<DevCart> carts;
    for (int c = 1; c <= 9; ++c)
        carts.push_back(cart(c));
    live::GridView* p = open9(rig, carts, false).get();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->tile(9).btnAdd->isHidden()) << "nine carts: no add button";
    // Close tiles 2 and 7.
    for (int n : {2, 7}) {
        // A tile is selected before the close button acts on it; the host logs each removed tile.
        p->btnTileViewClick(n);
        p->btnCloseClick();
    }
    EXPECT_EQ(rig.host().removed, (std::vector<int>{2, 7}));
    EXPECT_FALSE(p->tile(2).btnAdd->isHidden());
    // New carts fill the emptied tiles in order: 10 goes to tile 2, 11 to tile 7, and 12 is
    // dropped because no empty tile remains.
    p->reload(*p->devCartArray(), {cart(10), cart(11), cart(12)});
    EXPECT_EQ(p->tileState(2).chnNum(), 10);
    EXPECT_EQ(p->tileState(7).chnNum(), 11);
    EXPECT_TRUE(p->tile(2).btnAdd->isHidden());
    std::vector<int> order;
    for (const DevCart& c : *p->devCartArray())
        order.push_back(c.chnNum());
    EXPECT_EQ(order, (std::vector<int>{1, 10, 3, 4, 5, 6, 11, 8, 9}));
}

TEST(Player9View, GridFramesInBothOrientationsAndTheTilesOwnRate) {
    // Each size gets a fresh rig, so nothing carries over between passes.
    for (bool shortScreen : {true, false}) {
        SCOPED_TRACE(shortScreen ? "short" : "tall");
        PlayerRig rig(shortScreen);
        auto dev = std::make_shared<DeviceInfo>();
        dev->setDjLsh("3");
        DevCart c;
        c.setDevInfo(dev);
        c.setChnNum(1);
        live::GridView* p = open9(rig, {c}, false).get();
        ASSERT_TRUE(p);
        // Portrait tiles are 104×85 on a 105 by 86 step. Tile 4 (row 2, column 1) sits at (3, 87),
        // and tile 9 at (3 + 2·105, 1 + 2·86) = (213, 173).
        p->returnViewFrameFromLandscape();
        EXPECT_EQ(p->tile(9).tileView->frame(), ui::Rect(213, 173, 104, 85));
        EXPECT_EQ(p->tile(4).tileView->frame(), ui::Rect(3, 87, 104, 85));
        EXPECT_EQ(p->tile(9).lbStatus->frame(), ui::Rect(0, 50, 105, 20));
        rig.driver().rotate(ui::Orientation::LandscapeLeft);
        // The landscape column step is width plus 2, so the third column starts at 2·(158+2) = 320
        // on the short screen or 2·(187.3+2) = 378.6 on the tall one.
        const double w = shortScreen ? 158 : 187.3, x3 = shortScreen ? 320 : 378.6;
        EXPECT_EQ(p->tile(9).tileView->frame(), ui::Rect(x3, 199, w, 98));
        EXPECT_EQ(p->mutiView->frame(), ui::Rect(0, 0, shortScreen ? 480 : 568, 300));
        // The small tiles' texts and buttons leave the view; the spinner stays.
        EXPECT_GT(p->tile(1).lbStatus->frame().origin.x, 1000);
        EXPECT_GT(p->tile(1).btnPlus->frame().origin.x, 1000);
        EXPECT_EQ(p->tile(1).activity->frame(), ui::Rect(70, 45, 20, 20));
        rig.driver().rotate(ui::Orientation::Portrait);
        EXPECT_EQ(p->tile(1).lbStatus->frame(), ui::Rect(0, 50, 105, 20));
        EXPECT_EQ(p->tile(1).btnPlus->frame(), ui::Rect(30, 25, 50, 50));

        // Tile 9's figure counts only tile 9's bytes.
        p->cancelTileView(100);
        p->btnTileViewClick(9);
        p->controller().takeBytes(9, 2048);
        p->controller().takeBytes(1, 4096);
        p->controller().rateTick();
        EXPECT_EQ(p->tileState(9).rate, 2048u);
        EXPECT_EQ(p->tileState(8).rate, 0u);
        EXPECT_EQ(p->totalDataFlow(), 6144u);
    }
}
