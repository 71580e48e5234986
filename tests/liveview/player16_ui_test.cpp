// The sixteen-tile player against simulated recorders: sixteen channels of four recorders at once,
// a recorder that goes away and comes back, empty tiles and their add buttons, the frames.
#include "PlayerRig.h"

#include "liveview/GridFrames.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Screen.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

std::shared_ptr<live::GridView> open16(PlayerRig& rig, std::vector<DevCart> carts) {
    const bool shortScreen = ui::Screen::main().isShort();
    auto player = live::GridView::load(16, rig.services());
    EXPECT_TRUE(player) << "no sixteen-tile player in its layout";
    if (!player) return nullptr;
    player->setFrame(ui::Rect(0, 20, 320, shortScreen ? 460 : 548));
    rig.host().root->addSubview(player);
    rig.host().player = player;
    player->init(std::make_shared<std::vector<DevCart>>(std::move(carts)));
    EXPECT_TRUE(rig.runUntil([&] { return player->settingsLoaded(); }, 10s));
    player->start();
    return player;
}

bool playing(live::GridView& p, int n) {
    return p.tileState(n).playStatus() == 1 && !p.tile(n).playImage->image().empty();
}

TEST(Player16View, SixteenChannelsOfFourRecordersPlayAndARecorderComesBack) {
    for (bool shortScreen : {false, true}) {
        SCOPED_TRACE(shortScreen ? "short" : "tall");
        PlayerRig rig(shortScreen);
        std::vector<DevCart> carts;
        for (int r = 0; r < 4; ++r) {
            const size_t rec = rig.addRecorder(r + 1, 4);
            for (int c = 1; c <= 4; ++c)
                carts.push_back(rig.cart(rec, c));
        }
        auto p = open16(rig, carts);
        ASSERT_TRUE(p);
        ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }, 40s));
        EXPECT_EQ(p->selectedTile(), 1);
        for (int n = 1; n <= 16; ++n) {
            EXPECT_TRUE(p->tile(n).btnAdd->isHidden()) << n;
            EXPECT_EQ(p->tile(n).tileView->frame(), live::gridframes::tile(16, n, false, shortScreen).tile) << n;
        }
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(rig.sim(size_t(r)).live_streams().size(), 4u);
        rig.screenshot("player16_playing");
        rig.driver().rotate(ui::Orientation::LandscapeLeft);
        EXPECT_EQ(p->tile(16).tileView->frame(), live::gridframes::tile(16, 16, true, shortScreen).tile);
        rig.screenshot("player16_playing");
        rig.driver().rotate(ui::Orientation::Portrait);
        if (shortScreen) break;

        // The third recorder goes away: its tiles fail on retry with their status and retry button.
        rig.sim(2).stop();
        for (int n = 9; n <= 12; ++n)
            p->btnPlusDevClick(n);
        ASSERT_TRUE(rig.runUntil([&] {
            for (int n = 9; n <= 12; ++n)
                if (p->tile(n).btnPlus->isHidden() || p->tile(n).lbStatus->isHidden()) return false;
            return p->get_isCanChangeChn(); // every retry pass has finished: the taps below count
        }, 60s)) << p->tile(9).lbStatus->text(); // the four retries of one recorder run one after another
        for (int n : {1, 8, 13, 16})
            EXPECT_TRUE(playing(*p, n)) << n;
        rig.screenshot("player16_recorder_lost");

        // Back again: the retry buttons bring the pictures back.
        ASSERT_TRUE(rig.startRecorder(2));
        for (int n = 9; n <= 12; ++n)
            rig.driver().tap(*p->tile(n).btnPlus);
        ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }, 40s)) << p->tile(9).lbStatus->text();
        for (int n = 9; n <= 12; ++n)
            EXPECT_TRUE(p->tile(n).lbStatus->isHidden()) << n;

        // Landscape: the tall row, tile 16 bottom right, no status or buttons on screen.
        p->transformViewFrameToLandscape();
        EXPECT_EQ(p->tile(16).tileView->frame(), ui::Rect(425.5, 224.5, 140, 73));
        EXPECT_GE(p->tile(16).btnPlus->frame().origin.x, 1000);
        p->returnViewFrameFromLandscape();
        EXPECT_EQ(p->tile(16).tileView->frame(), ui::Rect(240, 196, 78, 64));
    }
}

TEST(Player16View, EmptyTilesOfferAddAndTakeNewCartsInOrder) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 16, {}, false); // nothing answers: only the tile state counts
    std::vector<DevCart> carts;
    for (int c = 1; c <= 10; ++c)
        carts.push_back(rig.cart(rec, c));
    auto p = open16(rig, carts);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->selectedTile(), 1);
    for (int n = 1; n <= 16; ++n)
        EXPECT_EQ(p->tile(n).btnAdd->isHidden(), n <= 10) << n;

    // Grid swipes do nothing (no paging), and selection moves one frame.
    p->handleSwipe4From(ui::kSwipeLeft);
    EXPECT_EQ(p->tileState(1).chnNum(), 1);
    p->btnTileViewClick(16);
    EXPECT_EQ(p->selectedTile(), 16);
    for (int n = 1; n <= 16; ++n)
        EXPECT_EQ(p->tile(n).chooseView->isHidden(), n != 16) << n;

    // Tiles 5 and 9 closed; three new carts: tiles 5, 9, 11, the rest dropped once full.
    p->btnTileViewClick(5);
    p->btnCloseClick();
    p->btnTileViewClick(9);
    p->btnCloseClick();
    p->reload({}, {rig.cart(rec, 11), rig.cart(rec, 12), rig.cart(rec, 13)});
    EXPECT_EQ(p->tileState(5).chnNum(), 11);
    EXPECT_EQ(p->tileState(9).chnNum(), 12);
    EXPECT_EQ(p->tileState(11).chnNum(), 13);
    EXPECT_EQ(p->devCartArray()->size(), 11u);
    std::vector<DevCart> more;
    for (int c = 1; c <= 8; ++c)
        more.push_back(rig.cart(rec, c));
    p->reload({}, more);
    ASSERT_EQ(p->devCartArray()->size(), 16u);
    for (int n = 1; n <= 16; ++n)
        EXPECT_EQ((*p->devCartArray())[size_t(n - 1)].chnNum(), p->tileState(n).chnNum()) << n;

}

} // namespace
