// The wall's geometry: its tiles tile the wall without gaps or overlaps beyond the gap between
// them, a stage offers the larger walls only where their tiles stay large enough, and a tile's
// stream follows its size under the automatic choice.
#include "liveview/WallFrames.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace live;

TEST(WallFrames, TilesCoverTheAreaInRowsAndColumns) {
    const ui::Rect area(10, 20, 1536, 1036);
    for (int tiles : wall::kKinds) {
        SCOPED_TRACE(tiles);
        const int side = wall::side(tiles);
        EXPECT_EQ(side * side, tiles);
        double covered = 0;
        for (int n = 1; n <= tiles; ++n) {
            const ui::Rect t = wall::tile(tiles, n, area);
            covered += t.width() * t.height();
            // Inside the area, and every tile of a row at the same height, of a column at the same x.
            EXPECT_GE(t.minX(), area.minX() - 1e-9);
            EXPECT_GE(t.minY(), area.minY() - 1e-9);
            EXPECT_LE(t.maxX(), area.maxX() + 1e-9);
            EXPECT_LE(t.maxY(), area.maxY() + 1e-9);
            EXPECT_DOUBLE_EQ(t.y(), wall::tile(tiles, (n - 1) / side * side + 1, area).y());
            EXPECT_DOUBLE_EQ(t.x(), wall::tile(tiles, (n - 1) % side + 1, area).x());
            for (int m = 1; m < n; ++m) EXPECT_FALSE(t.intersects(wall::tile(tiles, m, area))) << n << " and " << m;
        }
        // All of the area but the gaps.
        const double gaps = (side - 1) * wall::kGap;
        EXPECT_NEAR(covered, (area.width() - gaps) * (area.height() - gaps), 1e-6);
        // The last tile ends at the area's corner.
        const ui::Rect last = wall::tile(tiles, tiles, area);
        EXPECT_NEAR(last.maxX(), area.maxX(), 1e-9);
        EXPECT_NEAR(last.maxY(), area.maxY(), 1e-9);
    }
    EXPECT_TRUE(wall::tile(16, 0, area).isEmpty());
    EXPECT_TRUE(wall::tile(16, 17, area).isEmpty());
}

TEST(WallFrames, LargerWallsOnlyWhereTheirTilesStayLargeEnough) {
    struct Case {
        ui::Size stage;
        double scale;
        std::vector<int> kinds;
    };
    const Case cases[] = {
        // 1920x1080 less a side panel of 384 pixels, at 1.2 pixels a point.
        {{1280, 900}, 1.2, {1, 4, 9, 16, 25, 36}},
        // 1366x768 less a 320-pixel panel, at 1.
        {{1046, 768}, 1, {1, 4, 9, 16, 25}},
        // A small stage keeps today's four walls.
        {{800, 560}, 1, {1, 4, 9, 16}},
        // The same stage at twice the pixels takes them all.
        {{800, 560}, 2, {1, 4, 9, 16, 25, 36}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stage.width) + "x" + std::to_string(c.stage.height) + "@" + std::to_string(c.scale));
        EXPECT_EQ(wall::offered(wall::area(c.stage).size, c.scale), c.kinds);
    }
    EXPECT_FALSE(wall::offers(5, {4000, 4000}, 1));
    // The wall for a number of channels: the smallest that shows them all, else the largest offered.
    const ui::Size big = wall::area({1280, 900}).size, small = wall::area({800, 560}).size;
    EXPECT_EQ(wall::kindFor(1, big, 1.2), 1);
    EXPECT_EQ(wall::kindFor(2, big, 1.2), 4);
    EXPECT_EQ(wall::kindFor(16, big, 1.2), 16);
    EXPECT_EQ(wall::kindFor(17, big, 1.2), 25);
    EXPECT_EQ(wall::kindFor(30, big, 1.2), 36);
    EXPECT_EQ(wall::kindFor(99, big, 1.2), 36);
    EXPECT_EQ(wall::kindFor(30, small, 1), 16);
}

TEST(WallFrames, StreamFollowsTheTileUnderTheAutomaticChoice) {
    using P = wall::StreamPolicy;
    const ui::Size hd{1280, 720};
    struct Case {
        P policy;
        ui::Size tile;
        std::optional<ui::Size> main;
        bool enlarged;
        int stream;
    };
    const Case cases[] = {
        {P::Automatic, {380, 258}, hd, false, 1},           // a sixteenth of a wall: sub
        {P::Automatic, {380, 258}, std::nullopt, false, 1}, // main unknown, a small tile: sub
        {P::Automatic, {767, 512}, std::nullopt, false, 0}, // main unknown, a quarter of 1920x1080: main
        {P::Automatic, {640, 360}, std::nullopt, false, 0}, // exactly the size taken to fit
        {P::Automatic, {639, 360}, std::nullopt, false, 1}, // one pixel short
        {P::Automatic, {640, 359}, std::nullopt, false, 1},
        {P::Automatic, {767, 512}, hd, false, 1},           // ... until the main picture shows larger
        {P::Automatic, {767, 512}, ui::Size{640, 360}, false, 0}, // or smaller
        {P::Automatic, {1536, 1036}, hd, false, 0},         // the main picture fits: main
        {P::Automatic, {1280, 720}, hd, false, 0},          // exactly
        {P::Automatic, {1279, 720}, hd, false, 1},          // one pixel short
        {P::Automatic, {1280, 719}, hd, false, 1},
        {P::Automatic, {380, 258}, hd, true, 0},            // enlarged: main
        {P::Automatic, {380, 258}, std::nullopt, true, 0},
        {P::Main, {100, 80}, hd, false, 0},
        {P::Main, {100, 80}, std::nullopt, false, 0},
        {P::Sub, {4000, 3000}, hd, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.policy)) + " " + std::to_string(c.tile.width) + "x" + std::to_string(c.tile.height) +
                     (c.enlarged ? " enlarged" : ""));
        EXPECT_EQ(wall::streamFor(c.policy, c.tile, c.main, c.enlarged), c.stream);
    }
}

TEST(WallFrames, StripFitsTheNarrowestStage) {
    // The narrowest desktop stage (1366 pixels less a 320-pixel panel) holds the strip's controls
    // and the screen's buttons without the rate; a wide one gives the rate the rest.
    const double reserve = wall::kScreenButtons + wall::kWindowButtons;
    const auto narrow = wall::strip(1046, 724, reserve);
    EXPECT_LE(narrow.close.maxX(), 1046 - reserve);
    EXPECT_FALSE(narrow.rate);
    for (const ui::Rect& r : {narrow.bar, narrow.play, narrow.listen, narrow.favourite, narrow.close}) {
        EXPECT_GE(r.minY(), 724);
        EXPECT_LE(r.maxY(), 724 + wall::kStripHeight);
    }
    EXPECT_LE(narrow.bar.maxX(), narrow.play.minX());
    EXPECT_LE(narrow.play.maxX(), narrow.listen.minX());
    EXPECT_LE(wall::layoutButtonX(5) + 33, narrow.bar.maxX());
    EXPECT_LE(wall::toolButton(4).maxX(), wall::layoutButtonX(0));
    EXPECT_LE(wall::kStreamSwitch.maxX(), narrow.play.width());
    const auto wide = wall::strip(1600, 1036, reserve);
    ASSERT_TRUE(wide.rate);
    EXPECT_GE(wide.rate->minX(), wide.close.maxX());
    EXPECT_LE(wide.rate->maxX(), 1600 - reserve);
}

} // namespace
