// How a desktop window is shared: the phone screens beside a stage where there is room, the phone
// alone at phone size, the panel hidden, a wall-only window; at 1920x1080 a sixteen-tile wall on
// the stage covers at least three quarters of the window.
#include "app/shell/DesktopLayout.h"
#include "liveview/WallFrames.h"

#include <gtest/gtest.h>

namespace {

using app::paneLayout;

const ui::Size kTall{320, 568};

TEST(DesktopLayout, PanelBesideAStageWhereThereIsRoomElseThePhoneAlone) {
    struct Case {
        ui::Size window;
        bool desktop;
        ui::Rect phone;
        double scale;
        ui::Rect stage;
    };
    const Case cases[] = {
        // Full HD: the panel at 1.2 (a fifth of the width), the stage the rest, full height.
        {{1920, 1080}, true, {0, 0, 384, 682}, 1.2, {384, 0, 1536, 1080}},
        // 1366x768: the panel at 1, the stage the rest.
        {{1366, 768}, true, {0, 0, 320, 568}, 1, {320, 0, 1046, 768}},
        // 2560x1440: 1.6.
        {{2560, 1440}, true, {0, 0, 512, 909}, 1.6, {512, 0, 2048, 1440}},
        // Today's phone window (1.75): the phone alone, exactly as before.
        {{560, 994}, false, {0, 0, 560, 994}, 1.75, {}},
        // A narrow window: no room for a stage of 480 points beside the panel.
        {{799, 900}, false, {0, 0, 507, 900}, 900.0 / 568, {}},
        {{800, 600}, true, {0, 0, 320, 568}, 1, {320, 0, 480, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.window.width)) + "x" + std::to_string(int(c.window.height)));
        const auto l = paneLayout(c.window, kTall);
        EXPECT_EQ(l.desktop, c.desktop);
        EXPECT_EQ(l.stage, c.stage);
        EXPECT_NEAR(l.phoneScale, c.scale, 1e-9);
        if (c.desktop) {
            EXPECT_EQ(l.phone, c.phone);
            EXPECT_NEAR(l.stageScale, c.scale, 1e-9);
            // Under the panel to the window's bottom.
            EXPECT_EQ(l.foot, ui::Rect(0, c.phone.maxY(), c.phone.width(), c.window.height - c.phone.maxY()));
        } else {
            // Centred.
            EXPECT_NEAR(l.phone.midX(), c.window.width / 2, 1);
            EXPECT_NEAR(l.phone.midY(), c.window.height / 2, 1);
            EXPECT_NEAR(l.phone.width(), 320 * c.scale, 1);
        }
    }
}

TEST(DesktopLayout, HiddenPanelAndWallOnlyWindowsGiveTheStageEverything) {
    const auto hidden = paneLayout({1920, 1080}, kTall, true);
    EXPECT_TRUE(hidden.desktop);
    EXPECT_TRUE(hidden.phone.isEmpty());
    EXPECT_EQ(hidden.stage, ui::Rect(0, 0, 1920, 1080));
    EXPECT_NEAR(hidden.stageScale, 1.2, 1e-9);
    // Hiding the panel of a phone-size window changes nothing: there is no stage to give it to.
    EXPECT_EQ(paneLayout({560, 994}, kTall, true), paneLayout({560, 994}, kTall));
    const auto wall = paneLayout({1280, 1024}, kTall, false, true);
    EXPECT_TRUE(wall.phone.isEmpty());
    EXPECT_EQ(wall.stage, ui::Rect(0, 0, 1280, 1024));
}

TEST(DesktopLayout, SixteenTilesCoverThreeQuartersOfAFullHdWindow) {
    const auto l = paneLayout({1920, 1080}, kTall);
    const ui::Rect area = live::wall::area(l.stagePoints());
    // The wall's area in the window's pixels: the sixteen tiles and the gaps between them.
    const double covered = area.width() * l.stageScale * area.height() * l.stageScale;
    EXPECT_GE(covered / (1920.0 * 1080.0), 0.75);
    EXPECT_TRUE(live::wall::offers(36, area.size, l.stageScale));
}

} // namespace
