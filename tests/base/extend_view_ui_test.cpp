/*
 * Drives the expanding menu through a test driver that taps and advances animation time. Closed,
 * the menu sits at alpha 0.5 with none of its tool buttons attached; open, it widens leftwards by
 * 40 points per button, keeps its main button at the same point on screen, and holds the buttons
 * in a row at alpha 0.8. Taps that reverse the menu part-way through an animation are checked too,
 * as is the table position a tap recognizer carries.
 */
#include "base/ExtendView.h"
#include "platform/ui/Make.h"
#include "base/MyTapGestureRecognizer.h"

#include "platform/ui/TestDriver.h"

#include <gtest/gtest.h>

namespace {

TEST(ExtendView, OpensLeftwardsByFortyPointsAButtonAndClosesToItsExactFrame) {
    ui::TestDriver driver;
    std::vector<std::shared_ptr<ui::Button>> buttons;
    for (int i = 0; i < 5; ++i) buttons.push_back(ui::make<ui::Button>(ui::Rect{0, 0, 30, 20}));
    const ui::Rect closed{250, 100, 30, 30};
    auto menu = ExtendView::make(closed, buttons);
    driver.window().addSubview(menu);
    driver.runUntilIdle();
    EXPECT_DOUBLE_EQ(menu->alpha(), 0.5);
    EXPECT_FALSE(menu->isOpen());
    const ui::Point mainOnScreen = ui::TestDriver::centerOf(menu->mainButton());
    for (auto& b : buttons) EXPECT_FALSE(b->superview());

    driver.tap(menu->mainButton());
    driver.runUntilIdle();
    EXPECT_TRUE(menu->isOpen());
    EXPECT_DOUBLE_EQ(menu->alpha(), 0.8);
    EXPECT_EQ(menu->frame(), (ui::Rect{closed.x() - 200, closed.y(), closed.width() + 200, closed.height()}));
    ui::Point now = ui::TestDriver::centerOf(menu->mainButton());
    EXPECT_NEAR(now.x, mainOnScreen.x, 1e-6);
    EXPECT_NEAR(now.y, mainOnScreen.y, 1e-6);
    for (size_t i = 0; i < buttons.size(); ++i) {
        ASSERT_EQ(buttons[i]->superview(), menu.get());
        EXPECT_EQ(buttons[i]->frame(), (ui::Rect{40.0 * double(i) + 5, 5, 30, 20})) << i;
    }

    driver.tap(menu->mainButton());
    driver.runUntilIdle();
    EXPECT_FALSE(menu->isOpen());
    EXPECT_EQ(menu->frame(), closed);
    EXPECT_DOUBLE_EQ(menu->alpha(), 0.5);
    for (auto& b : buttons) EXPECT_FALSE(b->superview());
}

// A second tap while the menu is still opening closes it: the tool buttons never come up beside
// the closed menu, and a third tap opens it properly again.
TEST(ExtendView, ATapDuringTheOpeningClosesItWithoutItsButtons) {
    ui::TestDriver driver;
    std::vector<std::shared_ptr<ui::Button>> buttons;
    for (int i = 0; i < 5; ++i) buttons.push_back(ui::make<ui::Button>(ui::Rect{0, 0, 30, 20}));
    const ui::Rect closed{250, 100, 30, 30};
    auto menu = ExtendView::make(closed, buttons);
    driver.window().addSubview(menu);
    driver.runUntilIdle();

    menu->operatMenuAction();
    driver.advance(0.1); // within the 0.3-s opening
    menu->operatMenuAction();
    driver.runUntilIdle();
    EXPECT_FALSE(menu->isOpen());
    EXPECT_EQ(menu->frame(), closed);
    EXPECT_DOUBLE_EQ(menu->alpha(), 0.5);
    for (auto& b : buttons) EXPECT_FALSE(b->superview());

    // Opened while it is still closing: it ends open, at 0.8, with its buttons.
    menu->operatMenuAction();
    driver.runUntilIdle();
    menu->operatMenuAction();
    driver.advance(0.1);
    menu->operatMenuAction();
    driver.runUntilIdle();
    EXPECT_TRUE(menu->isOpen());
    EXPECT_DOUBLE_EQ(menu->alpha(), 0.8);
    for (auto& b : buttons) EXPECT_EQ(b->superview(), menu.get());
}

TEST(MyTapGestureRecognizer, CarriesATablePosition) {
    MyTapGestureRecognizer tap;
    EXPECT_FALSE(tap.indexPath());
    tap.setIndexPath(ui::IndexPath{2, 3});
    EXPECT_EQ(tap.indexPath()->section, 2);
    EXPECT_EQ(tap.indexPath()->row, 3);
}

} // namespace
