// The mouse wheel on the toolkit: scroll views move along the axis that scrolls and tell a run of
// notches like a drag, tables keep the upright wheel, pagers move a page a notch, pickers turn the
// component under the pointer.
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/PickerView.h"
#include "platform/ui/kit/ScrollView.h"
#include "platform/ui/kit/TableView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace wheel_ui_test {

using namespace ui;

namespace {

struct Events {
    std::vector<std::string> log;
    void watch(ScrollView& sv) {
        sv.on_begin_dragging = [this](ScrollView&) { log.push_back("begin"); };
        sv.on_end_dragging = [this](ScrollView&, bool decelerates) { log.push_back(decelerates ? "end+decelerate" : "end"); };
        sv.on_end_decelerating = [this](ScrollView&) { log.push_back("stopped"); };
    }
};

struct Rows : TableViewDataSource {
    int rows = 3;
    int numberOfRows(TableView&, int) override { return rows; }
    std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath) override { return ui::make<TableViewCell>(); }
};

struct Wheels : PickerViewDataSource {
    int numberOfComponents(PickerView&) override { return 2; }
    int numberOfRows(PickerView&, int) override { return 10; }
};

}  // namespace

TEST(Wheel, ScrollsTheAxisThatScrollsAndEndsLikeADrag) {
    struct Case {
        const char* name;
        Size content;
        Point notches;  // (sideways, upright)
        unsigned mods;
        Point expected;
    };
    // A 200x200 view; a notch is ScrollView::kWheelStep (40) points.
    for (const Case& c : std::vector<Case>{
             {"down two notches", {200, 1000}, {0, -2}, kModNone, {0, 80}},
             {"up past the top stops there", {200, 1000}, {0, 3}, kModNone, {0, 0}},
             {"sideways-only view turns the wheel sideways", {1000, 200}, {0, -1}, kModNone, {40, 0}},
             {"shift turns it sideways too", {1000, 1000}, {0, -1}, kModShift, {40, 0}},
             {"a sideways wheel", {1000, 1000}, {1, 0}, kModNone, {40, 0}},
             {"clamped at the end", {200, 260}, {0, -5}, kModNone, {0, 60}},
         }) {
        TestDriver driver;
        auto sv = ui::make<ScrollView>(Rect{0, 100, 200, 200});
        sv->setContentSize(c.content);
        driver.window().addSubview(sv);
        Events events;
        events.watch(*sv);
        EXPECT_TRUE(driver.scrollWheel(*sv, c.notches.y, c.notches.x, c.mods)) << c.name;
        EXPECT_EQ(sv->contentOffset(), c.expected) << c.name;
        EXPECT_EQ(events.log, std::vector<std::string>{"begin"}) << c.name;
        driver.advance(ScrollView::kWheelRest + 0.05);
        EXPECT_EQ(events.log, (std::vector<std::string>{"begin", "end"})) << c.name;
    }
}

TEST(Wheel, ARunOfNotchesIsOneDragAndAStepMayBeSet) {
    TestDriver driver;
    auto sv = ui::make<ScrollView>(Rect{0, 100, 200, 30});
    sv->setContentSize({2000, 30});
    sv->setWheelStep(19.5);
    driver.window().addSubview(sv);
    Events events;
    events.watch(*sv);
    for (int i = 0; i < 4; ++i) {
        driver.scrollWheel(*sv, -1);
        driver.advance(ScrollView::kWheelRest / 2);
    }
    EXPECT_EQ(sv->contentOffset().x, 78);
    driver.advance(ScrollView::kWheelRest);
    EXPECT_EQ(events.log, (std::vector<std::string>{"begin", "end"}));
}

TEST(Wheel, NothingToScrollLeavesTheWheelToTheViewBehind) {
    TestDriver driver;
    auto outer = ui::make<ScrollView>(Rect{0, 100, 200, 200});
    outer->setContentSize({200, 1000});
    auto inner = ui::make<ScrollView>(Rect{0, 0, 200, 100});
    inner->setContentSize({200, 100});
    outer->addSubview(inner);
    driver.window().addSubview(outer);
    EXPECT_TRUE(driver.scrollWheel(*inner, -1));
    EXPECT_EQ(inner->contentOffset(), Point(0, 0));
    EXPECT_EQ(outer->contentOffset(), Point(0, 40));
    // A disabled scroll view takes nothing.
    outer->setScrollEnabled(false);
    EXPECT_FALSE(driver.scrollWheel(*inner, -1));
}

TEST(Wheel, ATableKeepsTheUprightWheelInsideASidewaysPager) {
    TestDriver driver;
    auto pager = ui::make<ScrollView>(Rect{0, 20, 320, 400});
    pager->setPagingEnabled(true);
    pager->setContentSize({960, 400});
    auto table = ui::make<TableView>(Rect{0, 0, 320, 400});
    auto rows = std::make_shared<Rows>();
    table->setDataSource(rows);
    pager->addSubview(table);
    driver.window().addSubview(pager);
    driver.runUntilIdle();
    // Three rows fit: the table does not move, and the pager does not turn a page either.
    EXPECT_TRUE(driver.scrollWheel(*table, -1));
    EXPECT_EQ(table->contentOffset(), Point(0, 0));
    EXPECT_EQ(pager->contentOffset(), Point(0, 0));
    rows->rows = 40;
    table->reloadData();
    driver.runUntilIdle();
    driver.scrollWheel(*table, -3);
    EXPECT_EQ(table->contentOffset(), Point(0, 120));
    // A sideways wheel turns the pager a page, told as a flick that settles.
    Events events;
    events.watch(*pager);
    driver.scrollWheel(*table, 0, 1);
    driver.advance(1);
    EXPECT_EQ(pager->contentOffset(), Point(320, 0));
    EXPECT_EQ(events.log, (std::vector<std::string>{"begin", "end+decelerate", "stopped"}));
}

TEST(Wheel, APickerTurnsTheComponentUnderThePointer) {
    TestDriver driver;
    auto picker = ui::make<PickerView>(Rect{0, 200, 320, 216});
    auto wheels = std::make_shared<Wheels>();
    picker->setDataSource(wheels);
    driver.window().addSubview(picker);
    std::vector<std::pair<int, int>> selected;
    picker->on_select = [&](int row, int component) { selected.emplace_back(row, component); };
    driver.runUntilIdle();
    Rect right = picker->componentRect(1);
    Point over = picker->convertToWindow(right.center());
    // Towards the user moves to later rows, one a notch; it stops at the ends.
    EXPECT_TRUE(driver.window().sendScrollWheel(over, {0, -2}));
    EXPECT_EQ(picker->selectedRow(1), 2);
    EXPECT_EQ(picker->selectedRow(0), 0);
    driver.window().sendScrollWheel(over, {0, 5});
    EXPECT_EQ(picker->selectedRow(1), 0);
    driver.window().sendScrollWheel(over, {0, 1});
    EXPECT_EQ(selected, (std::vector<std::pair<int, int>>{{2, 1}, {0, 1}}));
}

}  // namespace wheel_ui_test
