// Controls driven on a headless window: text fields and their delegate, switches, segmented
// controls, sliders, pickers, date pickers, toolbars and the horizontal picker cell.
#include "KitTestSupport.h"
#include "platform/ui/Animation.h"
#include "platform/ui/kit/DatePicker.h"
#include "platform/ui/kit/HorizontalPickerCell.h"
#include "platform/ui/kit/PickerView.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "platform/ui/kit/Slider.h"
#include "platform/ui/kit/Switch.h"
#include "platform/ui/kit/TextField.h"
#include "platform/ui/kit/Toolbar.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace ui;

namespace {

// A delegate whose every answer can be switched by a flag and which appends one entry per callback
// to log, so a test can check both what was refused and the order in which the field asked.
struct FieldRules : TextFieldDelegate {
    bool mayBegin = true, mayEnd = true, mayReturn = true;
    // Upper bound on the text's byte length after a change; shouldChangeCharacters compares the
    // would-be length against it.
    size_t limit = 100;
    std::vector<std::string> log;
    bool textFieldShouldBeginEditing(TextField&) override { log.push_back("shouldBegin"); return mayBegin; }
    void textFieldDidBeginEditing(TextField&) override { log.push_back("didBegin"); }
    bool shouldChangeCharacters(TextField& f, TextRange range, const std::string& s) override {
        log.push_back("change " + std::to_string(range.location) + "," + std::to_string(range.length) + " '" + s + "'");
        // The would-be length is the current size minus the replaced bytes plus the inserted ones:
        // with "ab" and limit 4, inserting "cde" gives 2 - 0 + 3 = 5 > 4, refused, while deleting
        // one byte at 1 gives 2 - 1 + 0 = 1, allowed.
        return f.text().size() - range.length + s.size() <= limit;
    }
    bool textFieldShouldReturn(TextField& f) override {
        log.push_back("return");
        // Resigning from inside the return callback is what makes shouldEnd and didEnd follow
        // "return" in the log.
        if (mayReturn) f.resignFirstResponder();
        return mayReturn;
    }
    bool textFieldShouldEndEditing(TextField&) override { log.push_back("shouldEnd"); return mayEnd; }
    void textFieldDidEndEditing(TextField&) override { log.push_back("didEnd"); }
};

}  // namespace

// Each delegate refusal (begin, change, end, return) is checked in turn on one field, with the log
// showing exactly which callbacks ran.
TEST(TextFieldUi, DelegateRefusalsAreHonoured) {
    TestDriver driver;
    auto rules = std::make_shared<FieldRules>();
    auto field = ui::make<TextField>(Rect{20, 100, 280, 31});
    field->setBorderStyle(TextBorderStyle::RoundedRect);
    field->setPlaceholder("user name");
    field->setDelegate(rules);
    driver.window().addSubview(field);

    // Refused begin: a tap does not focus.
    rules->mayBegin = false;
    driver.tap(*field);
    EXPECT_FALSE(field->isFirstResponder());
    // Only shouldBegin is logged: once it answers false, didBegin never runs.
    EXPECT_EQ(rules->log, (std::vector<std::string>{"shouldBegin"}));
    driver.typeText("x");
    // Keys typed while no field is focused reach nothing, so the text stays empty.
    EXPECT_EQ(field->text(), "");

    rules->mayBegin = true;
    rules->log.clear();
    driver.tap(*field);
    ASSERT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(rules->log, (std::vector<std::string>{"shouldBegin", "didBegin"}));

    // A change refused by length; deletes are asked too.
    rules->limit = 4;
    driver.typeText("ab");
    // The whole insertion is refused, not cut to fit: none of "cde" lands, so the text stays "ab".
    driver.typeText("cde");  // would make 5
    EXPECT_EQ(field->text(), "ab");
    driver.window().deleteBackward();
    EXPECT_EQ(field->text(), "a");
    // A backspace is put to the delegate as a change too: range location 1, length 1, with an
    // empty replacement.
    EXPECT_EQ(rules->log.back(), "change 1,1 ''");
    kittest::saveShot(driver, "text_field");

    // Refused end: the field keeps the focus; refused return does nothing.
    rules->mayEnd = false;
    // resignFirstResponder reports the refusal by returning false and leaves the focus where it
    // was.
    EXPECT_FALSE(field->resignFirstResponder());
    EXPECT_TRUE(field->isFirstResponder());
    rules->mayReturn = false;
    driver.window().returnKey();
    EXPECT_TRUE(field->isFirstResponder());
    // Nor can another field take the focus from it.
    auto other = ui::make<TextField>(Rect{20, 150, 280, 31});
    driver.window().addSubview(other);
    // While the focused field refuses to end editing, a tap on another field leaves the focus with
    // the first.
    driver.tap(*other);
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_FALSE(other->isFirstResponder());
    rules->mayEnd = true;
    rules->mayReturn = true;
    rules->log.clear();
    // With both flags restored, the return key runs textFieldShouldReturn, which resigns, so the
    // log holds exactly return, shouldEnd, didEnd.
    driver.window().returnKey();
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(rules->log, (std::vector<std::string>{"return", "shouldEnd", "didEnd"}));
}

// Keyboard filtering, masking, character-wise deletion, length limits and the return key in a
// multi-line view.
TEST(TextFieldUi, NumberPadSecureEntryAndUtf8Deletes) {
    TestDriver driver;
    auto field = ui::make<TextField>(Rect{20, 100, 280, 31});
    driver.window().addSubview(field);
    field->setKeyboardType(KeyboardType::NumberPad);
    // A hidden field still receives the keys (a passcode entry draws the digits elsewhere).
    field->setHidden(true);
    // Hiding the field does not stop it from becoming first responder or from taking typed text.
    ASSERT_TRUE(field->becomeFirstResponder());
    driver.typeText("12a");
    driver.typeText("34");
    // On NumberPad, "12a" holds a non-digit and is refused as a whole, so only the later "34"
    // lands.
    EXPECT_EQ(field->text(), "34");
    field->setKeyboardType(KeyboardType::Default);
    field->setSecureTextEntry(true);
    driver.typeText("\xC3\xA9t\xC3\xA9");  // three characters, five bytes
    // The display text repeats one mask sequence once per character, not per byte: "34" plus three
    // characters gives five repeats, though the text is seven bytes.
    EXPECT_EQ(field->displayText(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
    driver.window().deleteBackward();
    // Backspace removes the last whole character, here two bytes, and never leaves half a
    // multi-byte sequence behind.
    EXPECT_EQ(field->text(), "34\xC3\xA9t");
    field->setMaxLength(4);
    driver.typeText("xy");
    // With the limit at 4 and four characters already present, "xy" would exceed it and is refused
    // whole.
    EXPECT_EQ(field->text(), "34\xC3\xA9t");
    int changes = 0;
    field->addTarget([&](Control&) { ++changes; }, kEditingChanged);
    driver.window().deleteBackward();
    // The target is added after the earlier edits, so only this one deletion counts, and it sends
    // kEditingChanged exactly once.
    EXPECT_EQ(changes, 1);

    auto view = ui::make<TextView>(Rect{20, 200, 280, 100});
    driver.window().addSubview(view);
    driver.tap(*view);
    EXPECT_TRUE(view->isFirstResponder());
    // Tapping the text view moves the focus there and away from the hidden field.
    EXPECT_FALSE(field->isFirstResponder());
    driver.typeText("line");
    driver.window().returnKey();
    driver.typeText("two");
    // In a text view, the return key inserts a newline instead of ending editing.
    EXPECT_EQ(view->text(), "line\ntwo");
}

TEST(TextFieldUi, ALongTextBeingTypedShowsItsEndAndShowsItsStartOnceLeft) {
    // Two fields whose long texts differ only in their last character: while typing, the end (where
    // the caret is) is what shows, so the two pictures differ; once the focus leaves, both show the
    // same start cut with "...".
    TestDriver driver;
    const std::string start = "http://127.0.0.1:34559/video/stream/main/channel/";
    // Builds a fresh field for each picture, captures the window, then resigns and removes the
    // field, so each capture starts from an otherwise empty window.
    auto picture = [&](const std::string& last, bool editing) {
        auto field = ui::make<TextField>(Rect{20, 100, 280, 31});
        field->setBorderStyle(TextBorderStyle::RoundedRect);
        field->setText(start + last);
        driver.window().addSubview(field);
        if (editing) {
            EXPECT_TRUE(field->becomeFirstResponder());
        }
        // Lets layout and any caret or scroll changes settle before the capture.
        driver.runUntilIdle();
        const rt::Image shot = driver.capture();
        field->resignFirstResponder();
        field->removeFromSuperview();
        driver.runUntilIdle();
        return shot;
    };
    // While editing, the differing last character is on screen, so the pictures differ; unfocused,
    // both show the same truncated start and compare equal.
    EXPECT_GT(imageDifference(picture("1", true), picture("7", true), 8), 0.0);
    EXPECT_EQ(imageDifference(picture("1", false), picture("7", false), 8), 0.0);
    // A short text shows whole either way, its start at the field's left.
    auto field = ui::make<TextField>(Rect{20, 100, 280, 31});
    driver.window().addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    driver.typeText("ab");
    driver.runUntilIdle();
    const rt::Image typed = driver.capture();
    field->resignFirstResponder();
    driver.runUntilIdle();
    const rt::Image left = driver.capture();
    // Only the caret differs: well under a hundredth of the window.
    EXPECT_LT(imageDifference(typed, left, 8), 0.01);
}

// User actions on each control send their events, program changes do not, and disabled controls or
// items ignore touches.
TEST(ControlsUi, SwitchSegmentsSliderAndToolbar) {
    TestDriver driver;
    auto root = ui::make<View>(driver.window().bounds());
    root->setBackgroundColor(Color::white());
    driver.window().addSubview(root);

    auto sw = ui::make<Switch>(Rect{20, 40, 0, 0});
    root->addSubview(sw);
    int switched = 0;
    sw->addTarget([&](Control&) { ++switched; }, kValueChanged);
    driver.tap(*sw);
    EXPECT_TRUE(sw->isOn());
    EXPECT_EQ(switched, 1);
    sw->setOn(false);
    // setOn from code changes the state without sending kValueChanged, so the count stays at one.
    EXPECT_EQ(switched, 1);  // the program's change sends nothing
    sw->setEnabled(false);
    driver.tap(*sw);
    // A disabled switch ignores the tap and stays off.
    EXPECT_FALSE(sw->isOn());

    // Four segments in 280 points give 70 each, so x = 35 + 70 * i is the centre of segment i: 175
    // for segment 2 and 245 for segment 3, which is disabled.
    auto seg = ui::make<SegmentedControl>(std::vector<std::string>{"1", "4", "9", "16"});
    seg->setFrame({20, 100, 280, 29});
    seg->setSelectedSegmentIndex(0);
    seg->setEnabledForSegment(false, 3);
    root->addSubview(seg);
    std::vector<int> picked;
    seg->addTarget([&](Control& c) { picked.push_back(static_cast<SegmentedControl&>(c).selectedSegmentIndex()); },
                   kValueChanged);
    driver.tapAt(seg->convertToWindow({35 + 70 * 2, 15}));
    driver.tapAt(seg->convertToWindow({35 + 70 * 2, 15}));  // same segment: no change
    driver.tapAt(seg->convertToWindow({35 + 70 * 3, 15}));  // disabled
    // The first tap selects segment 2 and sends one event; the repeat sends none; the disabled
    // segment is ignored, so only 2 is recorded.
    EXPECT_EQ(picked, (std::vector<int>{2}));
    seg->setSelectedSegmentIndex(9);
    // An index past the last segment clears the selection instead of clamping it to the last
    // segment.
    EXPECT_EQ(seg->selectedSegmentIndex(), SegmentedControl::kNoSegment);

    auto slider = ui::make<Slider>(Rect{20, 160, 280, 31});
    root->addSubview(slider);
    std::vector<std::string> events;
    slider->addTarget([&](Control&) { events.push_back("down"); }, kTouchDown);
    slider->addTarget([&](Control&) { events.push_back("up"); }, kTouchUpInside | kTouchUpOutside);
    int changed = 0;
    slider->addTarget([&](Control&) { ++changed; }, kValueChanged);
    // Points 14 in from each end of the 280-point slider, dragged across in six steps.
    Point left = slider->convertToWindow({14, 15}), right = slider->convertToWindow({266, 15});
    driver.drag(left, right, 6);
    // The whole drag yields one touch-down and one touch-up; moves in between add no such events.
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
    // The drag ends at the right end, so the value reaches the maximum, which the setValue checks
    // below show to be 1.
    EXPECT_NEAR(slider->value(), 1.0, 1e-9);
    // Value changes may be sent on each move, so only at least one is required.
    EXPECT_GE(changed, 1);
    slider->setValue(7);
    EXPECT_EQ(slider->value(), 1.0);
    slider->setValue(-1);
    // setValue clamps into the range: 7 becomes 1 and -1 becomes 0.
    EXPECT_EQ(slider->value(), 0.0);

    auto bar = ui::make<Toolbar>(Rect{0, 400, 320, 44});
    int plays = 0;
    bar->setItems({BarButtonItem::withTitle("Play", [&] { ++plays; }), BarButtonItem::flexibleSpace(),
                   BarButtonItem::withTitle("Stop", [] {})});
    root->addSubview(bar);
    // Item views get frames only after layout, so the queries below need it first.
    root->layoutIfNeeded();
    ASSERT_TRUE(bar->viewForItem(0));
    EXPECT_EQ(bar->viewForItem(1), nullptr);
    // The flexible space has no view of its own and pushes the Stop item to the right end of the
    // 320-point bar.
    EXPECT_GT(bar->viewForItem(2)->frame().x(), 200);
    driver.tap(*bar->viewForItem(0));
    EXPECT_EQ(plays, 1);
    bar->setItemEnabled(0, false);
    driver.tap(*bar->viewForItem(0));
    // Once its item is disabled, the button's tap no longer runs the action.
    EXPECT_EQ(plays, 1);
    EXPECT_FALSE(bar->isItemEnabled(0));
    kittest::saveShot(driver, "controls");
}

namespace {
// Serves as both data source and delegate for a picker with two components: an hour wheel of rows
// rows and a minute wheel of 60, titled "h" or "m" plus the row number.
struct Wheels : PickerViewDataSource, PickerViewDelegate {
    std::vector<std::pair<int, int>> selections;
    // Mutable so a test can shrink the first component and reload.
    int rows = 24;
    int numberOfComponents(PickerView&) override { return 2; }
    int numberOfRows(PickerView&, int c) override { return c == 0 ? rows : 60; }
    std::optional<std::string> titleForRow(PickerView&, int row, int c) override {
        std::string title = c == 0 ? "h" : "m";
        title += std::to_string(row);
        return title;
    }
};
}  // namespace

// Programmatic and touch selections, including reloads, are kept within the rows each component
// has.
TEST(PickerUi, SelectionStaysWithinTheRows) {
    TestDriver driver;
    auto wheels = std::make_shared<Wheels>();
    auto picker = ui::make<PickerView>(Rect{0, 200, 320, 216});
    picker->setShowsSelectionIndicator(true);
    picker->setDataSource(wheels);
    picker->setDelegate(wheels);
    // Records each user selection as (row, component); the checks below expect nothing from
    // programmatic selectRow calls.
    picker->on_select = [w = wheels.get()](int row, int c) { w->selections.push_back({row, c}); };
    driver.window().addSubview(picker);
    EXPECT_EQ(picker->numberOfComponents(), 2);
    picker->selectRow(99, 0, true);
    EXPECT_EQ(picker->selectedRow(0), 23);
    picker->selectRow(-3, 1, false);
    EXPECT_EQ(picker->selectedRow(1), 0);
    // 99 clamps to the last of 24 rows (23), -3 clamps to 0, and a component that does not exist
    // reports -1.
    EXPECT_EQ(picker->selectedRow(5), -1);
    EXPECT_TRUE(wheels->selections.empty());  // program changes tell nobody

    // A tap one row below the middle of the first wheel selects the next row.
    Rect c0 = picker->componentRect(0);
    // 108 is half the picker's 216-point height, its middle row; 32 points below is the next row
    // at the row height these touches assume.
    driver.tapAt(picker->convertToWindow({c0.midX(), 108 + 32}));
    EXPECT_EQ(picker->selectedRow(0), 23);  // already the last row: nothing below
    picker->selectRow(5, 0, false);
    driver.tapAt(picker->convertToWindow({c0.midX(), 108 + 32}));
    // From row 5, the tap below the middle selects 6 and sends one callback, for component 0.
    EXPECT_EQ(picker->selectedRow(0), 6);
    ASSERT_EQ(wheels->selections.size(), 1u);
    EXPECT_EQ(wheels->selections[0], (std::pair<int, int>{6, 0}));
    // A long drag up on the second wheel stops at its last row.
    Rect c1 = picker->componentRect(1);
    Point p = picker->convertToWindow({c1.midX(), 200});
    driver.drag(p, {p.x, p.y - 5000}, 10);
    // A drag of 5000 points in ten steps stops at the last of 60 rows, not beyond it.
    EXPECT_EQ(picker->selectedRow(1), 59);
    kittest::saveShot(driver, "picker");

    // Fewer rows after a reload: the selection follows.
    wheels->rows = 3;
    picker->reloadComponent(0);
    // The selected row 6 no longer exists among 3 rows, so it clamps to the new last row, 2.
    EXPECT_EQ(picker->selectedRow(0), 2);
    wheels->rows = 0;
    picker->reloadAllComponents();
    // With no rows left, the component reports no selection (-1).
    EXPECT_EQ(picker->selectedRow(0), -1);
}

TEST(PickerUi, DatePickerKeepsWithinItsBounds) {
    TestDriver driver;
    auto dp = ui::make<DatePicker>(Rect{0, 300, 320, 216});
    dp->setMode(DatePicker::Mode::Time);
    driver.window().addSubview(dp);
    rt::DateFormatter f("yyyy-MM-dd HH:mm");
    // Dereferences the parse result directly, so each literal must match the "yyyy-MM-dd HH:mm"
    // pattern.
    auto day = [&](const char* s) { return *f.parse(s); };
    dp->setMinimumDate(day("2014-06-01 08:00"));
    dp->setMaximumDate(day("2014-06-01 20:30"));
    dp->setDate(day("2014-06-01 23:00"));
    EXPECT_EQ(f.format(dp->date()), "2014-06-01 20:30");
    dp->setDate(day("2014-05-01 10:00"));
    // setDate clamps into [minimum, maximum]: 23:00 becomes 20:30, and a date a month early
    // becomes the minimum.
    EXPECT_EQ(f.format(dp->date()), "2014-06-01 08:00");
    dp->setDate(day("2014-06-01 12:15"));
    EXPECT_EQ(dp->pickerView().selectedRow(0), 12);
    // In Time mode, component 0 holds the hour and component 1 the minute, so 12:15 selects rows
    // 12 and 15.
    EXPECT_EQ(dp->pickerView().selectedRow(1), 15);
    kittest::saveShot(driver, "date_picker");

    // The user turns the hour wheel past the maximum: it snaps back and reports the bound.
    int changes = 0;
    dp->addTarget([&](Control&) { ++changes; }, kValueChanged);
    Rect hours = dp->pickerView().componentRect(0);
    Point p = dp->pickerView().convertToWindow({hours.midX(), 108});
    // Eleven rows of 32 points up would take the hour wheel from 12 to 23, past the 20:30 maximum.
    driver.drag(p, {p.x, p.y - 32 * 11}, 8);  // 12 -> 23
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(f.format(dp->date()), "2014-06-01 20:30");
    // The drag sends one kValueChanged, the date lands on the maximum, and the hour wheel is moved
    // back to row 20.
    EXPECT_EQ(dp->pickerView().selectedRow(0), 20);

    // Date mode: 31 February becomes the last day of the month.
    dp->setMinimumDate(std::nullopt);
    dp->setMaximumDate(std::nullopt);
    dp->setMode(DatePicker::Mode::Date);
    dp->setDate(day("2015-01-31 00:00"));
    Rect months = dp->pickerView().componentRect(1);
    Point m = dp->pickerView().convertToWindow({months.midX(), 108 + 32});
    driver.tapAt(m);  // January -> February
    // Tapping one row below the middle of the month wheel moves January to February; day 31 does
    // not exist in February 2015, so it becomes the 28th.
    EXPECT_EQ(f.format(dp->date()).substr(0, 10), "2015-02-28");
    // A minimum after the maximum moves the maximum with it.
    dp->setMaximumDate(day("2015-03-01 00:00"));
    dp->setMinimumDate(day("2016-01-01 00:00"));
    // Setting a minimum later than the current maximum raises the maximum to that minimum.
    EXPECT_EQ(f.format(*dp->maximumDate()), "2016-01-01 00:00");
}

namespace {
// Supplies count items titled "1" to count, and records each selection with its index path, using
// {-1, -1} when the cell reports none.
struct Channels : HorizontalPickerDataSource {
    int count = 8;
    std::vector<std::pair<int, IndexPath>> picks;
    int numberOfItems(HorizontalPickerCell&) override { return count; }
    std::string titleForItem(HorizontalPickerCell&, int i) override { return std::to_string(i + 1); }
    // Not an override: it is reached only through the cell's on_select_item handler set in the
    // test.
    void didSelectItem(HorizontalPickerCell&, int index, std::optional<IndexPath> ip) {
        picks.push_back({index, ip.value_or(IndexPath{-1, -1})});
    }
};
// A grouped table of three sections, with two plain rows in sections 0 and 1 and a single row in
// section 2, which returns the shared picker cell, so that cell lives at {2, 0}.
struct OneCell : TableViewDataSource {
    std::shared_ptr<HorizontalPickerCell> cell;
    int numberOfSections(TableView&) override { return 3; }
    int numberOfRows(TableView&, int s) override { return s == 2 ? 1 : 2; }
    std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath ip) override {
        if (ip.section == 2) return cell;
        return ui::make<TableViewCell>();
    }
};
}  // namespace

// The picker cell reports selections with the index path the table gives it, and clamps its
// selection to the item count.
TEST(PickerUi, HorizontalPickerCellReportsItsIndexPath) {
    TestDriver driver;
    auto channels = std::make_shared<Channels>();
    auto src = std::make_shared<OneCell>();
    src->cell = ui::make<HorizontalPickerCell>();
    src->cell->label().setText("encode_channel");
    src->cell->setShowsSelectionGlass(true);
    // Insets of 35 points on each side leave the neighbouring items visible beside the selection,
    // which the tap on the right neighbour relies on.
    src->cell->setPeekInsets(35, 35);
    src->cell->setDataSource(channels);
    src->cell->on_select_item = [c = channels.get()](HorizontalPickerCell& cell, int index, std::optional<IndexPath> ip) {
        c->didSelectItem(cell, index, ip);
    };
    src->cell->selectItem(20, true);
    // 20 is past the eight items, so the selection clamps to the last index, 7.
    EXPECT_EQ(src->cell->selectedIndex(), 7);
    // Resets to item 0 before the cell is shown, so the tap below has a known starting point.
    src->cell->selectItem(0, true);
    auto table = ui::make<TableView>(driver.window().bounds(), TableStyle::Grouped);
    table->setRowHeight(50);
    table->setDataSource(src);
    driver.window().addSubview(table);
    table->reloadData();
    // The cell has no index path until the table has loaded and laid out its rows.
    driver.window().layoutIfNeeded();
    auto cell = src->cell;
    ASSERT_EQ(table->indexPathForCell(cell.get()), (IndexPath{2, 0}));
    // A tap on the right neighbour picks item 1.
    Rect sel = cell->selectionRect();
    driver.tapAt(cell->convertToWindow({sel.maxX() + 10, sel.midY()}));
    ASSERT_EQ(channels->picks.size(), 1u);
    EXPECT_EQ(channels->picks[0].first, 1);
    // Ten points right of the selection rect is item 1; the callback carries index 1 and the
    // cell's path {2, 0}.
    EXPECT_EQ(channels->picks[0].second, (IndexPath{2, 0}));
    // A drag to the left by three item widths moves three items on.
    Point from = cell->convertToWindow({sel.midX(), sel.midY()});
    driver.drag(from, {from.x - 3 * sel.width(), from.y}, 10);
    // From item 1, a leftward drag of three item widths selects 1 + 3 = 4.
    EXPECT_EQ(cell->selectedIndex(), 4);
    kittest::saveShot(driver, "horizontal_picker_cell");
    channels->count = 2;
    cell->reloadData();
    // With two items, the selection at 4 clamps to the last index, 1.
    EXPECT_EQ(cell->selectedIndex(), 1);
}

// The picker keeps the frames of supplied row views, centres the selected row, and hands views
// back for reuse instead of asking for new ones.
TEST(PickerUi, CustomRowViewsAreReused) {
    TestDriver driver;
    // Fifty rows of 40 points; a view handed back for reuse is returned as it is, and new views
    // are tagged with their row and tinted by row % 10, with made and reused counting each path.
    struct Views : PickerViewDataSource, PickerViewDelegate {
        int made = 0, reused = 0;
        int numberOfComponents(PickerView&) override { return 1; }
        int numberOfRows(PickerView&, int) override { return 50; }
        std::shared_ptr<View> viewForRow(PickerView&, int row, int, std::shared_ptr<View> reusing) override {
            if (reusing) {
                ++reused;
                return reusing;
            }
            ++made;
            // 320 - 20 - 12 = 288 points wide, starting 12 points in.
            auto v = ui::make<View>(Rect{12, 0, 320 - 20 - 12, 40});
            v->setBackgroundColor(Color(0.1 * (row % 10), 0.4, 0.6));
            v->setTag(row);
            return v;
        }
        double rowHeight(PickerView&, int) override { return 40; }
    };
    auto src = std::make_shared<Views>();
    auto picker = ui::make<PickerView>(Rect{0, 100, 320, 216});
    picker->setDataSource(src);
    picker->setDelegate(src);
    driver.window().addSubview(picker);
    driver.window().layoutIfNeeded();
    auto mid = picker->viewForRow(0, 0);
    ASSERT_TRUE(mid);
    EXPECT_NEAR(mid->convertToSuperview(mid->bounds().center()).y, 20, 0.5);
    // Row 0, selected by default, is centred at 20 in its container (half of 40), and the
    // container is centred at 108, half of the picker's 216 points.
    EXPECT_NEAR(mid->superview()->frame().midY(), 108, 0.5);
    EXPECT_EQ(mid->frame().x(), 12);  // the maker's frame stays
    // The reported row size is 300 wide with the delegate's height of 40, independent of the
    // supplied view's own 288-point width.
    EXPECT_EQ(picker->rowSizeForComponent(0), (Size{300, 40}));
    int made = src->made;
    EXPECT_GT(made, 0);
    picker->setNeedsLayout();
    driver.window().layoutIfNeeded();
    // A second layout creates no new views; the existing ones come back through the reusing
    // argument.
    EXPECT_EQ(src->made, made);
    EXPECT_GT(src->reused, 0);
    picker->selectRow(30, 0, true);
    driver.window().layoutIfNeeded();
    ASSERT_TRUE(picker->viewForRow(30, 0));
    EXPECT_EQ(picker->viewForRow(30, 0)->tag(), 30);
    // After scrolling to row 30, that row has a view tagged 30, while row 0 is off the wheel and
    // has none.
    EXPECT_FALSE(picker->viewForRow(0, 0));
    kittest::saveShot(driver, "picker_custom_views");
}

// Negative counts, null cells, NaN, negative or infinite sizes and out-of-range indexes are all
// bounded or ignored instead of breaking the views.
TEST(ControlsUi, AbsurdAnswersAndIndexesAreBounded) {
    TestDriver driver;
    struct Bad : TableViewDataSource, TableViewDelegate, PickerViewDataSource, PickerViewDelegate {
        int numberOfSections(TableView&) override { return -4; }
        int numberOfRows(TableView&, int) override { return -1; }
        std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath) override { return nullptr; }
        double heightForRow(TableView&, IndexPath) override { return std::nan(""); }
        int numberOfComponents(PickerView&) override { return 1 << 20; }
        int numberOfRows(PickerView&, int) override { return -9; }
        double rowHeight(PickerView&, int) override { return -5; }
        double widthForComponent(PickerView&, int) override { return std::numeric_limits<double>::infinity(); }
    };
    auto bad = std::make_shared<Bad>();
    auto table = ui::make<TableView>(Rect{0, 0, 320, 200});
    table->setDataSource(bad);
    table->setDelegate(bad);
    driver.window().addSubview(table);
    table->reloadData();
    // A negative section count is treated as zero sections.
    EXPECT_EQ(table->numberOfSections(), 0);
    EXPECT_TRUE(table->rectForRow({3, 3}).isEmpty());
    table->selectRow(IndexPath{5, 5}, true, ScrollPosition::Middle);
    EXPECT_FALSE(table->indexPathForSelectedRow());
    table->scrollToRow({-1, -1}, ScrollPosition::Top, true);
    // With no sections, selecting, scrolling or confirming a delete on a missing row does nothing,
    // and the delete confirmation reports false.
    EXPECT_FALSE(table->showDeleteConfirmation({0, 0}));

    // Rows of absurd height use the table's default; cells the source does not give are skipped.
    struct Tall : TableViewDataSource, TableViewDelegate {
        int numberOfRows(TableView&, int) override { return 3; }
        std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath ip) override {
            return ip.row == 1 ? nullptr : ui::make<TableViewCell>();
        }
        // Row 0 asks for a NaN height, row 2 for 1e12, and row 1 gets no cell.
        double heightForRow(TableView&, IndexPath ip) override { return ip.row == 0 ? std::nan("") : 1e12; }
    };
    auto tall = std::make_shared<Tall>();
    table->setDataSource(tall);
    table->setDelegate(tall);
    table->reloadData();
    EXPECT_EQ(table->rectForRow({0, 0}).height(), TableView::kDefaultRowHeight);
    EXPECT_LE(table->rectForRow({0, 2}).height(), 10000);
    // A null cell from the source leaves that row without a cell instead of failing the reload.
    EXPECT_EQ(table->cellForRow({0, 1}), nullptr);

    auto picker = ui::make<PickerView>();
    picker->setDataSource(bad);
    picker->setDelegate(bad);
    driver.window().addSubview(picker);
    // 1 << 20 = 1048576 components is capped at kMaxComponents.
    EXPECT_EQ(picker->numberOfComponents(), PickerView::kMaxComponents);
    EXPECT_EQ(picker->numberOfRows(0), 0);
    EXPECT_EQ(picker->rowHeightFor(0), PickerView::kDefaultRowHeight);
    picker->selectRow(3, 0, false);
    // -9 rows becomes 0, a -5 height falls back to the default, and selecting a row that does not
    // exist leaves -1.
    EXPECT_EQ(picker->selectedRow(0), -1);
    driver.tap(*picker);  // no rows: nothing to pick, nothing breaks
    driver.runUntilIdle();

    auto segPtr = ui::make<SegmentedControl>();
    SegmentedControl& seg = *segPtr;
    seg.insertSegment("a", 99);
    seg.insertSegment("b", -5);
    EXPECT_EQ(seg.titleForSegment(0), "b");
    // insertSegment clamps its index: 99 on an empty control appends "a" at 0, then -5 puts "b" in
    // front of it.
    EXPECT_EQ(seg.titleForSegment(1), "a");
    EXPECT_EQ(seg.titleForSegment(7), "");
    // Out-of-range segment and item indexes are ignored by these setters and answered with empty
    // values by the getters.
    seg.setEnabledForSegment(false, 12);

    auto barPtr = ui::make<Toolbar>();
    Toolbar& bar = *barPtr;
    bar.setItemEnabled(4, false);
    EXPECT_EQ(bar.viewForItem(-1), nullptr);

    auto dpPtr = ui::make<DatePicker>();
    DatePicker& dp = *dpPtr;
    dp.setMinuteInterval(7);  // not a divisor of 60: ignored
    dp.setMode(DatePicker::Mode::Time);
    EXPECT_EQ(dp.pickerView().numberOfRows(1), 60);
    dp.setMinuteInterval(15);
    // With a 15-minute interval the minute wheel has 60 / 15 = 4 rows; the rejected 7 left it at
    // 60.
    EXPECT_EQ(dp.pickerView().numberOfRows(1), 4);

    auto sPtr = ui::make<Slider>();
    Slider& s = *sPtr;
    s.setMinimumValue(std::nan(""));
    s.setValue(std::numeric_limits<double>::infinity());
    // Even with a NaN minimum, an infinite value is bounded, and the test requires it to read 0.
    EXPECT_EQ(s.value(), 0);
}

// A setter called with animated true starts a finite animation, one called without starts none,
// and running until idle ends them all.
TEST(ControlsUi, AnimatedSettersCrossFade) {
    TestDriver driver;
    auto sw = ui::make<Switch>(Rect{20, 100, 51, 31});
    auto slider = ui::make<Slider>(Rect{20, 150, 200, 30});
    driver.window().addSubview(sw);
    driver.window().addSubview(slider);
    driver.runUntilIdle();
    for (bool animated : {false, true}) {
        // Toggling from the current state makes each call a real change, so only the animated flag
        // decides whether an animation starts.
        sw->setOn(!sw->isOn(), animated);
        EXPECT_EQ(Animation::finiteCount() > 0, animated);
        driver.runUntilIdle();
        // The two passes use different values, 0.2 and then 0.8, so the second call is a change as
        // well.
        slider->setValue(animated ? 0.8 : 0.2, animated);
        EXPECT_EQ(Animation::finiteCount() > 0, animated);
        driver.runUntilIdle();
        EXPECT_EQ(Animation::finiteCount(), 0u);
    }
    // No change, no animation.
    sw->setOn(sw->isOn(), true);
    // Setting the same state with animation requested starts nothing.
    EXPECT_EQ(Animation::finiteCount(), 0u);
}

// A segmented control's outline is whole at every scale a desktop window draws at: the column of its
// right edge carries the border, whatever the fraction of a pixel the edge falls on, as do its other
// edges.
TEST(ControlsUi, SegmentedControlKeepsItsRightBorderAtFractionalScales) {
    const Color red = Color::fromRGB255(255, 0, 0);
    // The tint is pure red, so a border pixel is strongly red with weak green and blue, allowing
    // for blending at the edges.
    auto isBorder = [](const rt::Image::Pixel& p) { return p.r > 160 && p.g < 110 && p.b < 110; };
    struct Case {
        double scale;
        Rect frame;
    };
    // Scales and frames are chosen so edges fall on fractional pixels; for example, 13.5 points at
    // scale 1.2 is 16.2 pixels from the pane's origin.
    const Case cases[] = {
        {1.0, {20, 100, 280, 29}},   {1.2, {20, 100, 280, 29}},   {1.2, {17, 100, 283, 29}},
        {1.2, {13.5, 100, 211, 29}}, {1.25, {20, 100, 280, 29}},  {1.25, {18, 100, 271, 29}},
        {1.5, {20, 100, 280, 29}},   {1.5, {21, 100, 227, 29}},   {1.2, {98, 107, 110, 30}},
    };
    for (const auto& c : cases) {
        // Each case runs with no selection and with segment 2, the last of three, selected, so a
        // filled segment that reaches the right edge is checked as well.
        for (int selected : {SegmentedControl::kNoSegment, 2}) {
            SCOPED_TRACE("scale " + std::to_string(c.scale) + " x " + std::to_string(c.frame.x()) + " width " +
                         std::to_string(c.frame.width()) + " selected " + std::to_string(selected));
            // A new driver for each case gives the window the case's scale.
            TestDriver driver(Screen::tallScreen(), c.scale);
            auto root = ui::make<View>(driver.window().bounds());
            root->setBackgroundColor(Color::white());
            driver.window().addSubview(root);
            auto seg = ui::make<SegmentedControl>(std::vector<std::string>{"Auto", "Main", "Sub"});
            seg->setTintColor(red);
            seg->setFrame(c.frame);
            seg->setSelectedSegmentIndex(selected);
            root->addSubview(seg);
            driver.runUntilIdle();
            const rt::Image shot = driver.capture();
            // The control's pixels: [left, right) across, the middle row (away from the corners).
            const auto pane = driver.display().paneFrame(driver.window());
            ASSERT_TRUE(pane);
            const Rect in = seg->convertRectTo(seg->bounds(), nullptr);
            const double scale = pane->scale;
            const int left = int(std::floor(pane->pixels.x() + in.minX() * scale + 1e-9));
            // Floor and ceil take every pixel the control touches; the 1e-9 nudges keep an edge
            // that lies exactly on a pixel boundary, but is computed a hair off, from gaining an
            // extra column.
            const int right = int(std::ceil(pane->pixels.x() + in.maxX() * scale - 1e-9));
            const int y = int(pane->pixels.y() + in.midY() * scale);
            ASSERT_LT(right, shot.width());
            // The outermost columns that carry the border: the first and the last of the control's
            // pixels (a stroke one pixel inside the edge would leave the edge's column white).
            const bool leftDrawn = isBorder(shot.pixel(left, y)) || isBorder(shot.pixel(left + 1, y));
            // Either the outermost column or the one next inside may carry the stroke, allowing
            // for how anti-aliasing spreads it across the fractional edge.
            const bool rightDrawn = isBorder(shot.pixel(right - 1, y)) || isBorder(shot.pixel(right - 2, y));
            EXPECT_TRUE(leftDrawn);
            EXPECT_TRUE(rightDrawn) << "columns " << right - 3 << ".." << right << ": " << int(shot.pixel(right - 3, y).g)
                                    << " " << int(shot.pixel(right - 2, y).g) << " " << int(shot.pixel(right - 1, y).g)
                                    << " " << int(shot.pixel(right, y).g);
            // And the border is the control's last: nothing of it lies outside.
            EXPECT_FALSE(isBorder(shot.pixel(right + 1, y)));
        }
    }
}

// Titles too wide for their segments (six ways to connect on a phone-wide form) are drawn smaller
// so that each stays inside its own segment, clear of the lines between them; titles that fit are
// drawn as before.
TEST(ControlsUi, SegmentTitlesTooWideForTheirSegmentsStayInside) {
    const Color red = Color::fromRGB255(255, 0, 0);
    // Anything noticeably off white in green or blue counts as ink, which covers both the red tint
    // and darker title pixels.
    auto isInk = [](const rt::Image::Pixel& p) { return p.g < 200 || p.b < 200; };
    const std::vector<std::string> titles{"P2P", "IP", "Domain", "RTSP", "ONVIF", "MJPEG"};
    TestDriver driver;
    auto root = ui::make<View>(driver.window().bounds());
    root->setBackgroundColor(Color::white());
    driver.window().addSubview(root);
    auto seg = ui::make<SegmentedControl>(titles);
    seg->setTintColor(red);
    // 254 points across six segments gives about 42.33 points each.
    seg->setFrame(Rect{20, 100, 254, 29});
    root->addSubview(seg);
    driver.runUntilIdle();
    const rt::Image shot = driver.capture();
    const auto pane = driver.display().paneFrame(driver.window());
    ASSERT_TRUE(pane);
    const double scale = pane->scale;
    const Rect in = seg->convertRectTo(seg->bounds(), nullptr);
    const double w = in.width() / double(titles.size());
    // Inset 4 points from the top and bottom so the horizontal border strokes are not counted as
    // ink.
    const int top = int(pane->pixels.y() + (in.minY() + 4) * scale), bottom = int(pane->pixels.y() + (in.maxY() - 4) * scale);
    // Within a point of each line between segments, only the line itself.
    for (size_t i = 1; i < titles.size(); ++i) {
        const double line = pane->pixels.x() + (in.minX() + w * double(i)) * scale;
        // The columns 1.5 points on either side of each boundary; at scale 1 with the pane at the
        // origin, the first boundary at 62.33 gives columns 60 and 64.
        for (int x : {int(std::floor(line - 1.5 * scale)), int(std::ceil(line + 1.5 * scale))}) {
            int inked = 0;
            for (int y = top; y < bottom; ++y) inked += isInk(shot.pixel(x, y)) ? 1 : 0;
            // Any ink here would mean a title spilled across the line into its neighbour's
            // segment.
            EXPECT_EQ(inked, 0) << "beside the line after " << titles[i - 1] << ", column " << x;
        }
    }
    // Every title is still drawn: ink inside each segment, away from its lines.
    for (size_t i = 0; i < titles.size(); ++i) {
        const int from = int(pane->pixels.x() + (in.minX() + w * double(i) + 2) * scale);
        // The span of segment i, inset 2 points from each of its lines so the lines themselves are
        // not counted.
        const int to = int(pane->pixels.x() + (in.minX() + w * double(i + 1) - 2) * scale);
        int inked = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = from; x < to; ++x) inked += isInk(shot.pixel(x, y)) ? 1 : 0;
        // More than 20 inked pixels per span shows each title was still drawn after shrinking.
        EXPECT_GT(inked, 20) << titles[i];
    }
}
