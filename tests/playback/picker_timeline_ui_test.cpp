// The bottom-sheet picker and the record timeline, on a headless window.
#include "PlaybackHome.h"

#include "platform/runtime/DateFormatter.h"
#include "platform/ui/Layout.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/Kit.h"
#include "playback/MyDatePicker.h"
#include "playback/TTTimeLineView.h"

#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

using namespace ui;
using playbacktest::PlaybackHome;

namespace {

// Holds one on_receiveString call: the text (empty when the sheet is cancelled), the index the
// sheet sends for the kind of answer, and the row id. The tests expect 1 for a day, 2 for a time,
// 3 for a device and 0 for a cancel.
struct Answer {
    std::optional<std::string> text;
    unsigned index = 99;
    int rowId = -1;
};

// Puts a MyDatePicker into a 320×480 host on a headless window and records both of its callbacks.
// Plain answers go to answers; clip offsets go to delegateAnswers with the type the sheet passes.
// The frame checks below are measured against this 480-point host height.
struct PickerRig {
    TestDriver driver{Screen::shortScreen()};
    std::shared_ptr<View> host = ui::make<View>(Rect{0, 0, 320, 480});
    std::shared_ptr<MyDatePicker> picker = ui::make<MyDatePicker>();
    std::vector<Answer> answers;
    std::vector<std::pair<std::string, int>> delegateAnswers;

    // showInView attaches the sheet to the host before any setTitle call. The final runUntilIdle
    // lets the layout settle, so the first frame check sees the sheet's placed position.
    PickerRig() {
        registerKitClasses();
        host->setBackgroundColor(Color::white(0.9, 1));
        driver.window().addSubview(host);
        picker->showInView(*host);
        picker->on_receiveString = [this](const std::optional<std::string>& t, unsigned i, int row) {
            answers.push_back({t, i, row});
        };
        picker->on_didReceivedData = [this](MyDatePicker&, const std::string& t, int type) {
            delegateAnswers.emplace_back(t, type);
        };
        driver.runUntilIdle();
    }
    // The tap alone only queues the work. Running the loop until idle lets the answer callback
    // fire and the sheet hide before the test asserts on either.
    void ok() {
        driver.tap(picker->sureButton());
        driver.runUntilIdle();
    }
    void cancel() {
        driver.tap(picker->cancelButton());
        driver.runUntilIdle();
    }
    // The device list loads asynchronously, and isLoadingDevices stays true until it arrives.
    // Without this wait, the row counts could be read from an empty list.
    bool devicesLoaded() {
        return driver.waitFor([&] { return !picker->isLoadingDevices(); }, 10);
    }
    // Turns a wheel as a user does (the sheet hears of the change).
    void turn(int row, int component) {
        // selectRow with animation off does not notify the sheet. didSelectRow is therefore called
        // by hand, so the sheet can reload the channel wheel when the device changes.
        picker->pickerView().selectRow(row, component, false);
        picker->didSelectRow(row, component);
    }
};

// Reads the driver's clock rather than the system clock. That way, expected days and times follow
// any wall time the test sets with setWall.
std::tm localNow(TestDriver& driver) {
    const std::time_t t = std::chrono::system_clock::to_time_t(driver.clock().wallNow());
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

// The sheet starts hidden, sitting 306 points above the host's bottom edge and 216 points tall.
// Its y origin is 480 − 306 = 174.
TEST(MyDatePickerUi, IsPlacedHiddenAboveTheHostsBottomAndShowsPerType) {
    PickerRig rig;
    EXPECT_TRUE(rig.picker->isHidden());
    const Rect f = rig.picker->frame();
    EXPECT_EQ(f.origin.x, 0);
    EXPECT_EQ(f.origin.y, 480 - 306);
    EXPECT_EQ(f.size.width, 320);
    EXPECT_EQ(f.size.height, 216);
    // It is added last, so it lies above every other subview of the host.
    EXPECT_EQ(rig.host->subviews().back().get(), rig.picker.get());

    // The type decides which control shows: a date type uses the date picker, and the other types
    // use the wheel view.
    rig.picker->setTitle("Day", MyDatePickerTypeDate);
    EXPECT_FALSE(rig.picker->isHidden());
    EXPECT_FALSE(rig.picker->datePicker().isHidden());
    EXPECT_TRUE(rig.picker->pickerView().isHidden());
    EXPECT_EQ(rig.picker->titLabel().text(), "Day");
    rig.picker->setTitle("Start", MyDatePickerTypeTime);
    EXPECT_TRUE(rig.picker->datePicker().isHidden());
    EXPECT_FALSE(rig.picker->pickerView().isHidden());
    // A time has three wheels: hours 0–23 in component 0, and seconds 0–59 in component 2.
    EXPECT_EQ(rig.picker->pickerView().numberOfComponents(), 3);
    EXPECT_EQ(rig.picker->pickerView().numberOfRows(0), 24);
    EXPECT_EQ(rig.picker->pickerView().numberOfRows(2), 60);
    // The wheels below the sheet's frame take touches.
    EXPECT_TRUE(rig.picker->pointInside(Point{100, 250}));
}

TEST(MyDatePickerUi, TimeStartsAtTheCurrentTimeAndAnswersIt) {
    PickerRig rig;
    std::tm tm = localNow(rig.driver);
    // The wall clock is moved to 23:59:59 today, the last second of the day. This checks that the
    // wheels open on the current time without wrapping to the next day.
    tm.tm_hour = 23, tm.tm_min = 59, tm.tm_sec = 59;
    // A tm_isdst of −1 lets mktime decide daylight saving itself, so the set time is the local
    // 23:59:59 in either season.
    tm.tm_isdst = -1;
    rig.driver.clock().setWall(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
    rig.picker->setTitle("Start", MyDatePickerTypeTime);
    rig.driver.runUntilIdle();
    EXPECT_EQ(rig.picker->pickerView().selectedRow(0), 23);
    EXPECT_EQ(rig.picker->pickerView().selectedRow(1), 59);
    EXPECT_EQ(rig.picker->pickerView().selectedRow(2), 59);
    rig.ok();
    ASSERT_EQ(rig.answers.size(), 1u);
    EXPECT_EQ(rig.answers[0].text, "23:59:59");
    EXPECT_EQ(rig.answers[0].index, 2u);
    EXPECT_TRUE(rig.picker->isHidden());

    rig.picker->setTitle("End", MyDatePickerTypeTime);
    // The wheels are set directly, with no didSelectRow. The answer "08:05:00" shows that the sure
    // button reads the wheel positions and pads each part to two digits.
    rig.picker->pickerView().selectRow(8, 0, false);
    rig.picker->pickerView().selectRow(5, 1, false);
    rig.picker->pickerView().selectRow(0, 2, false);
    rig.ok();
    ASSERT_EQ(rig.answers.size(), 2u);
    EXPECT_EQ(rig.answers[1].text, "08:05:00");
}

TEST(MyDatePickerUi, DateAnswersTheDayKeepsItAndStaysWithinTheCentury) {
    PickerRig rig;
    rt::DateFormatter day("yyyy-MM-dd");
    rig.picker->setTitle("Day", MyDatePickerTypeDate);
    // The date is set on the date picker itself. The answer text uses the same yyyy-MM-dd form as
    // the formatter.
    rig.picker->datePicker().setDate(*day.parse("2015-03-07"));
    rig.ok();
    ASSERT_EQ(rig.answers.size(), 1u);
    EXPECT_EQ(rig.answers[0].text, "2015-03-07");
    EXPECT_EQ(rig.answers[0].index, 1u);
    // cal() keeps the last answered day, and the next setTitle for a date opens on it again.
    EXPECT_EQ(rig.picker->cal(), "2015-03-07");
    // Shown again: still that day.
    rig.picker->setTitle("Day", MyDatePickerTypeDate);
    EXPECT_EQ(day.format(rig.picker->datePicker().date()), "2015-03-07");
    // 2000-01-01 is the earliest day the picker allows, so 1999-06-01 is raised to it.
    rig.picker->datePicker().setDate(*day.parse("1999-06-01"));
    EXPECT_EQ(day.format(rig.picker->datePicker().date()), "2000-01-01");
    // Nothing after today: the year wheel ends with this year, and a later day turns back to today.
    const std::tm now = localNow(rig.driver);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &now);
    rig.picker->datePicker().setDate(*day.parse("2150-06-01"));
    EXPECT_EQ(day.format(rig.picker->datePicker().date()), today);
    auto& wheels = rig.picker->datePicker().pickerView();
    // The year wheel runs from 2000 to this year inclusive. In 2026, for example, that is 2026 −
    // 2000 + 1 = 27 rows.
    EXPECT_EQ(wheels.numberOfRows(0), now.tm_year + 1900 - 2000 + 1);
    EXPECT_EQ(rig.picker->datePicker().lastYear(), now.tm_year + 1900);
}

TEST(MyDatePickerUi, DeviceWheelsFollowTheDeviceAndAnswerNameChannelAndRowId) {
    PickerRig rig;
    PlaybackHome home;
    ASSERT_TRUE(home.ok());
    // Three devices with 4, 16 and 0 channels cover an ordinary device, a name that contains the
    // "::" separator, and a device without channels.
    const DeviceInfo garage = home.addDevice("Garage", 4);
    const DeviceInfo front = home.addDevice("Front::door", 16);
    const DeviceInfo broken = home.addDevice("Attic", 0);
    rig.picker->setTitle("Device", MyDatePickerTypeDevice);
    ASSERT_TRUE(rig.devicesLoaded());
    auto& wheels = rig.picker->pickerView();
    EXPECT_EQ(wheels.numberOfComponents(), 2);
    // Component 0 lists the devices, and component 1 lists the channels of the selected device,
    // which here is the first with 4.
    ASSERT_EQ(wheels.numberOfRows(0), 3);
    EXPECT_EQ(wheels.numberOfRows(1), 4);
    EXPECT_EQ(rig.picker->titleForRow(1, 0), "Front::door");
    // Channel titles count from one: row 2 is "Channel 3".
    EXPECT_EQ(rig.picker->titleForRow(2, 1), "Channel 3");

    // The channel is moved to row 3 first. This shows that changing the device afterwards puts the
    // channel wheel back on row 0.
    rig.turn(3, 1);
    rig.turn(1, 0);  // the second device: 16 channels, back on the first
    EXPECT_EQ(wheels.numberOfRows(1), 16);
    EXPECT_EQ(wheels.selectedRow(1), 0);
    // Row 2 of the second device, so the answer joins the unchanged name and channel 3 with "::",
    // giving "Front::door::3".
    rig.turn(2, 1);
    rig.ok();
    ASSERT_EQ(rig.answers.size(), 1u);
    EXPECT_EQ(rig.answers[0].text, "Front::door::3");
    EXPECT_EQ(rig.answers[0].index, 3u);
    // The row id is the chosen device's own id, converted by kry::intValue. It is compared against
    // a second device so that a match by accident cannot pass.
    EXPECT_EQ(rig.answers[0].rowId, kry::intValue(front.djLsh()));
    EXPECT_NE(rig.answers[0].rowId, kry::intValue(garage.djLsh()));

    // Shown again: read afresh, first device and channel.
    rig.picker->setTitle("Device", MyDatePickerTypeDevice);
    ASSERT_TRUE(rig.devicesLoaded());
    EXPECT_EQ(wheels.selectedRow(0), 0);
    EXPECT_EQ(wheels.numberOfRows(1), 4);
    // A device without channels answers channel 0.
    rig.turn(2, 0);
    // A device with no channels leaves the channel wheel empty, and the answer then uses channel
    // 0.
    EXPECT_EQ(wheels.numberOfRows(1), 0);
    rig.ok();
    ASSERT_EQ(rig.answers.size(), 2u);
    EXPECT_EQ(rig.answers[1].text, "Attic::0");
    EXPECT_EQ(rig.answers[1].rowId, kry::intValue(broken.djLsh()));

    // The cloud list is another store.
    rig.picker->setIsOnline(true);
    rig.picker->setTitle("Device", MyDatePickerTypeDevice);
    ASSERT_TRUE(rig.devicesLoaded());
    EXPECT_EQ(wheels.numberOfRows(0), 0);
    rig.ok();  // an empty list answers nothing
    EXPECT_EQ(rig.answers.size(), 2u);
    EXPECT_TRUE(rig.picker->isHidden());
}

TEST(MyDatePickerUi, ClipOffsetsGoToTheDelegateAndCancelOnlyToTheSearchScreen) {
    PickerRig rig;
    rig.picker->setTitle("Before", MyDatePickerTypeClipStart);
    // A clip offset uses one wheel, which opens on row 1 each time it is shown, even after another
    // row was picked.
    EXPECT_EQ(rig.picker->pickerView().numberOfComponents(), 1);
    EXPECT_EQ(rig.picker->pickerView().selectedRow(0), 1);
    rig.picker->pickerView().selectRow(3, 0, false);
    rig.ok();
    rig.picker->setTitle("Before", MyDatePickerTypeClipStart);
    EXPECT_EQ(rig.picker->pickerView().selectedRow(0), 1);  // starts again on "-10s"
    rig.ok();
    rig.picker->setTitle("After", MyDatePickerTypeClipEnd);
    rig.ok();
    // Clip answers go only to on_didReceivedData: row 3 gives "-20s" and row 1 gives "-10s", both
    // with type 4, and the end type's first choice gives "10s" with type 5.
    EXPECT_EQ(rig.delegateAnswers,
              (std::vector<std::pair<std::string, int>>{{"-20s", 4}, {"-10s", 4}, {"10s", 5}}));
    EXPECT_TRUE(rig.answers.empty());

    rig.picker->setTitle("After", MyDatePickerTypeClipEnd);
    // Cancel sends nothing to the delegate. It sends one plain answer with no text and index 0.
    rig.cancel();
    EXPECT_EQ(rig.delegateAnswers.size(), 3u);
    ASSERT_EQ(rig.answers.size(), 1u);
    EXPECT_FALSE(rig.answers[0].text);
    EXPECT_EQ(rig.answers[0].index, 0u);
    EXPECT_TRUE(rig.picker->isHidden());
}

TEST(MyDatePickerUi, ScreenshotOfTheDeviceWheels) {
    PlaybackHome home;
    ASSERT_TRUE(home.ok());
    home.addDevice("Garage", 4);
    home.addDevice("Front::door", 16);
    // The callback builds its own scene on the driver it is given, so it registers the kit classes
    // and creates the views itself. It waits for the device list before the image is taken, and
    // the call returns two images.
    auto paths = TestDriver::screenshots("playback", "picker-device", [](TestDriver& driver) {
        registerKitClasses();
        auto host = ui::make<View>(Rect{0, 0, 320, driver.window().bounds().size.height});
        host->setBackgroundColor(Color::white(0.92, 1));
        driver.window().addSubview(host);
        auto picker = ui::make<MyDatePicker>();
        picker->showInView(*host);
        picker->setTitle("Device", MyDatePickerTypeDevice);
        ASSERT_TRUE(driver.waitFor([&] { return !picker->isLoadingDevices(); }, 10));
        driver.runUntilIdle();
    });
    EXPECT_EQ(paths.size(), 2u);
}

// ---- Timeline -------------------------------------------------------------------------------------

namespace {

// Puts a 320×40 timeline on a headless window and records what it reports. scrolling collects
// every time seen during movement, rested collects each stop, and dragsBegun counts drag starts.
struct TimelineRig {
    TestDriver driver{Screen::shortScreen()};
    std::shared_ptr<TTTimeLineView> timeline = ui::make<TTTimeLineView>(Rect{0, 100, 320, 40});
    std::vector<std::array<int, 3>> scrolling, rested;
    int dragsBegun = 0;

    TimelineRig() {
        driver.window().addSubview(timeline);
        timeline->on_scrollingDate = [this](TTTimeLineView&, int h, int m, int s) { scrolling.push_back({h, m, s}); };
        timeline->on_didRevicedDate = [this](TTTimeLineView&, int h, int m, int s) { rested.push_back({h, m, s}); };
        timeline->on_willBeginDragging = [this](TTTimeLineView&) { ++dragsBegun; };
        driver.runUntilIdle();
    }
    double offset() { return timeline->scrollView().contentOffset().x; }
    // A slow drag of the strip by dx points (negative: towards later times), then rest.
    void drag(double dx) {
        const Point c = TestDriver::centerOf(timeline->scrollView());
        driver.drag(c, Point{c.x + dx, c.y}, 30);
        driver.runUntilIdle();
    }
};

}  // namespace

TEST(TimelineUi, PartsSitWhereTheMarkerReadsTheOffset) {
    TimelineRig rig;
    // The strip is inset 5 points on each side. Each hour is 78 points wide, so a day is 24 × 78 =
    // 1872 points, and the content is 1872 + 310 = 2182.
    EXPECT_EQ(rig.timeline->scrollView().frame(), (Rect{5, 5, 310, 30}));
    EXPECT_EQ(rig.timeline->scrollView().contentSize(), (Size{2182, 30}));
    // The drawing starts at half the strip's width, 155. At offset 0, 00:00 therefore lies under
    // the marker at x 160, which is 5 + 155 in the timeline's frame.
    EXPECT_EQ(rig.timeline->drawView().frame(), (Rect{155, 0, 1872, 30}));
    EXPECT_EQ(rig.timeline->markerView().frame(), (Rect{160, 5, 1, 30}));
    // The marker takes no touches, so a drag that starts on it still reaches the strip beneath.
    EXPECT_FALSE(rig.timeline->markerView().isUserInteractionEnabled());
    // The largest offset, 1872, stands for 24:00:00.
    EXPECT_DOUBLE_EQ(rig.timeline->scrollView().maximumContentOffset().x, 1872);
}

TEST(TimelineUi, JumpsStopAtTheEndOfTheLastSpanAdded) {
    TimelineRig rig;
    rig.timeline->jumpToDateWithHour(0, 0, 0);
    EXPECT_EQ(rig.offset(), 0);
    // With no span drawn, every jump past 00:00:00 is ignored.
    rig.timeline->jumpToDateWithHour(0, 0, 1);  // no span yet: ignored
    EXPECT_EQ(rig.offset(), 0);

    rig.timeline->drawLayerWithStartHour(8, 0, 0, 9, 0, 0);
    rig.timeline->drawLayerWithStartHour(10, 0, 0, 10, 30, 0);
    rig.scrolling.clear();
    // The limit is the end of the last span added, 10:30:00. Any earlier time can be reached, even
    // one between spans: 9.5 h × 78 = 741.
    rig.timeline->jumpToDateWithHour(9, 30, 0);  // a gap is fine
    EXPECT_DOUBLE_EQ(rig.offset(), 9.5 * 78);
    ASSERT_FALSE(rig.scrolling.empty());
    EXPECT_EQ(rig.scrolling.back(), (std::array{9, 30, 0}));
    EXPECT_TRUE(rig.rested.empty());  // a jump never reports a rest
    // One second past the limit is ignored, so the offset stays at 741.
    rig.timeline->jumpToDateWithHour(10, 30, 1);
    EXPECT_DOUBLE_EQ(rig.offset(), 9.5 * 78);
    // 01:16:40 is 4600 seconds, and 4600 / 3600 × 78 ≈ 99.67.
    rig.timeline->jumpToDateWithHour(1, 16, 40);
    EXPECT_NEAR(rig.offset(), 99.67, 0.01);
    EXPECT_EQ(rig.scrolling.back(), (std::array{1, 16, 40}));

    // Added the other way round, the limit is 09:00:00.
    auto other = ui::make<TTTimeLineView>(Rect{0, 200, 320, 40});
    rig.driver.window().addSubview(other);
    other->drawLayerWithStartHour(10, 0, 0, 10, 30, 0);
    other->drawLayerWithStartHour(8, 0, 0, 9, 0, 0);
    // Spans here are added in the other order, so the limit is 09:00:00. One second later is
    // refused and the offset stays at 0, while 09:00:00 itself moves to 9 × 78 = 702.
    other->jumpToDateWithHour(9, 0, 1);
    EXPECT_EQ(other->scrollView().contentOffset().x, 0);
    other->jumpToDateWithHour(9, 0, 0);
    EXPECT_DOUBLE_EQ(other->scrollView().contentOffset().x, 9 * 78);
}

TEST(TimelineUi, ASpanAcrossMidnightEndsTheDayAndLetsJumpsReachIt) {
    TimelineRig rig;
    // The span runs from 23:30 to 00:10 of the next day. It is drawn as one bar that ends at the
    // day's right edge.
    rig.timeline->drawLayerWithStartHour(23, 30, 0, 0, 10, 0);
    ASSERT_EQ(rig.timeline->drawView().drawInfoArray().size(), 1u);
    const Rect bar = TTTimeLineDrawView::barRect(rig.timeline->drawView().drawInfoArray()[0]);
    EXPECT_GT(bar.size.width, 0);
    // Bars start one point to the right of their time. The bar's right edge is therefore 1872 + 1.
    EXPECT_DOUBLE_EQ(bar.origin.x + bar.size.width, 1872 + 1);
    // The span's end counts as 24:00, so 23:45 can be reached: 23.75 × 78 = 1852.5.
    rig.timeline->jumpToDateWithHour(23, 45, 0);
    EXPECT_DOUBLE_EQ(rig.offset(), 23.75 * 78);
}

TEST(TimelineUi, DraggingReportsTheTimeUnderTheMarkerToTheSecond) {
    TimelineRig rig;
    rig.timeline->drawLayerWithStartHour(0, 0, 0, 23, 0, 0);
    // A negative dx moves the content left, so the offset grows towards later times.
    rig.drag(-120);
    EXPECT_EQ(rig.dragsBegun, 1);
    ASSERT_FALSE(rig.rested.empty());
    const double x = rig.offset();
    EXPECT_GT(x, 60);
    int h, m, s;
    // timeFromOffset is the same conversion the view uses. Both the rest report and the last
    // scrolling report must equal what it gives for the final offset.
    TTTimeLineView::timeFromOffset(x, h, m, s);
    EXPECT_EQ(rig.rested.back(), (std::array{h, m, s}));
    ASSERT_FALSE(rig.scrolling.empty());
    EXPECT_EQ(rig.scrolling.back(), (std::array{h, m, s}));

    // Dragged to the right end: 24:00:00.
    for (int i = 0; i < 12 && rig.offset() < 1872; ++i) rig.drag(-300);
    EXPECT_DOUBLE_EQ(rig.offset(), 1872);
    EXPECT_EQ(rig.rested.back(), (std::array{24, 0, 0}));
}

// A finger that moves a few points drags the strip; one that rests before it lifts leaves the
// strip where it rested (no flick carries it on), and that is the time reported.
TEST(TimelineUi, ShortDragsCountAndTheStripRestsWhereTheFingerLifts) {
    TimelineRig rig;
    rig.timeline->drawLayerWithStartHour(0, 0, 0, 23, 0, 0);
    // The jump sets the starting offset to 8 × 78 = 624.
    rig.timeline->jumpToDateWithHour(8, 0, 0);
    auto& w = rig.driver.window();
    const Point c = TestDriver::centerOf(rig.timeline->scrollView());
    // Three points, in three moves.
    w.sendTouch(91, TouchPhase::Began, c);
    for (int i = 1; i <= 3; ++i) {
        rig.driver.advance(TestDriver::kFrame);
        w.sendTouch(91, TouchPhase::Moved, Point{c.x - i, c.y});
    }
    rig.driver.advance(TestDriver::kFrame);
    w.sendTouch(91, TouchPhase::Ended, Point{c.x - 3, c.y});
    rig.driver.runUntilIdle();
    EXPECT_EQ(rig.dragsBegun, 1);
    EXPECT_DOUBLE_EQ(rig.offset(), 8 * 78 + 3);
    int h, m, s;
    // 3 points is 3 / 78 h ≈ 138.46 s, which is 2 min 18 s after 08:00. The report is 08:02:18.
    TTTimeLineView::timeFromOffset(8 * 78 + 3, h, m, s);
    ASSERT_EQ(rig.rested.size(), 1u);
    EXPECT_EQ(rig.rested.back(), (std::array{h, m, s}));
    EXPECT_EQ(rig.rested.back(), (std::array{8, 2, 18}));

    // Quick moves, then the finger rests a moment and lifts: the strip stays.
    w.sendTouch(92, TouchPhase::Began, c);
    for (int i = 1; i <= 10; ++i) {
        rig.driver.advance(TestDriver::kFrame);
        w.sendTouch(92, TouchPhase::Moved, Point{c.x - 3 * i, c.y});
    }
    // The finger holds still for 0.4 before lifting. The strip stays at 627 + 30 = 657, which is 8
    // × 78 + 33.
    rig.driver.advance(0.4);
    const double held = rig.offset();
    w.sendTouch(92, TouchPhase::Ended, Point{c.x - 30, c.y});
    rig.driver.runUntilIdle();
    EXPECT_DOUBLE_EQ(rig.offset(), held);
    EXPECT_DOUBLE_EQ(held, 8 * 78 + 33);
    // Even a flick rests where the finger left the strip.
    w.sendTouch(93, TouchPhase::Began, c);
    // Five quick 8-point moves with no pause. The strip still stops where the finger lifted: 657 +
    // 40 = 697, which is 8 × 78 + 73.
    for (int i = 1; i <= 5; ++i) {
        rig.driver.advance(TestDriver::kFrame);
        w.sendTouch(93, TouchPhase::Moved, Point{c.x - 8 * i, c.y});
    }
    w.sendTouch(93, TouchPhase::Ended, Point{c.x - 40, c.y});
    rig.driver.runUntilIdle();
    EXPECT_DOUBLE_EQ(rig.offset(), 8 * 78 + 73);
    // One rest is reported for each of the three drags.
    ASSERT_EQ(rig.rested.size(), 3u);
    TTTimeLineView::timeFromOffset(8 * 78 + 73, h, m, s);
    EXPECT_EQ(rig.rested.back(), (std::array{h, m, s}));
}

// Two fingers apart zoom the day scale around the marker; the marker's time stays, nothing is
// reported as a rest, and the bars and the scale follow the zoom.
TEST(TimelineUi, APinchZoomsTheScaleAroundTheMarker) {
    TimelineRig rig;
    rig.timeline->drawLayerWithStartHour(8, 0, 0, 9, 0, 0);
    // The 0–23 span is added last, which sets the jump limit to 23:00:00.
    rig.timeline->drawLayerWithStartHour(0, 0, 0, 23, 0, 0);
    rig.timeline->jumpToDateWithHour(8, 30, 0);
    // A pinch by 3 makes each hour 3 × 78 = 234 points. The content becomes 24 × 234 + 310 = 5926,
    // and the drawing becomes 24 × 234 = 5616 wide.
    rig.driver.pinch(rig.timeline->scrollView(), 3.0);
    rig.driver.runUntilIdle();
    EXPECT_EQ(rig.dragsBegun, 0);
    EXPECT_TRUE(rig.rested.empty());
    EXPECT_NEAR(rig.timeline->zoom(), 3.0, 1e-9);
    EXPECT_NEAR(rig.timeline->hourWidth(), 234, 1e-9);
    EXPECT_NEAR(rig.timeline->scrollView().contentSize().width, 24 * 234 + 310, 1e-9);
    EXPECT_EQ(rig.timeline->drawView().frame(), (Rect{155, 0, 24 * 234, 30}));
    // The first bar, 08:00–09:00, now starts at 8 × 234 + 1 = 1873.
    EXPECT_NEAR(TTTimeLineDrawView::barRect(rig.timeline->drawView().drawInfoArray()[0], rig.timeline->drawView().hourWidth()).origin.x,
                8 * 234 + 1, 1e-9);
    // The offset is rescaled during the zoom, so the marker still reads 08:30:00.
    EXPECT_EQ(rig.timeline->secondsAtOffset(rig.offset()), 8 * 3600 + 30 * 60);
    EXPECT_FALSE(rig.timeline->scaleView().isHidden());
    // At 234 points an hour, the scale puts a label every 900 seconds.
    EXPECT_EQ(TTTimeLineScaleView::labelStep(234), 900);
    // Jumps and reports follow the zoom.
    rig.timeline->jumpToDateWithHour(8, 45, 10);
    // After the zoom, jumps use the new hour width: (8 + 45/60 + 10/3600) × 234.
    EXPECT_NEAR(rig.offset(), (8 + 45 / 60.0 + 10 / 3600.0) * 234, 1e-9);
    EXPECT_EQ(rig.scrolling.back(), (std::array{8, 45, 10}));
    // Further in, at most 78 points a minute; back out, the plain scale image again.
    rig.driver.pinch(rig.timeline->scrollView(), 100.0);
    EXPECT_NEAR(rig.timeline->zoom(), TTTimeLineMaxZoom, 1e-9);
    EXPECT_EQ(TTTimeLineScaleView::labelStep(rig.timeline->hourWidth()), 60);
    EXPECT_EQ(rig.timeline->secondsAtOffset(rig.offset()), 8 * 3600 + 45 * 60 + 10);
    auto shot = rig.driver.saveScreenshot("playback", "timeline-zoomed");
    EXPECT_FALSE(shot.empty());
    // Pinching far out is clamped at zoom 1. The scale view hides and the content returns to 2182,
    // while the marker still reads 08:45:10.
    rig.driver.pinch(rig.timeline->scrollView(), 0.001);
    EXPECT_NEAR(rig.timeline->zoom(), 1, 1e-9);
    EXPECT_TRUE(rig.timeline->scaleView().isHidden());
    EXPECT_EQ(rig.timeline->scrollView().contentSize(), (Size{2182, 30}));
    EXPECT_EQ(rig.timeline->secondsAtOffset(rig.offset()), 8 * 3600 + 45 * 60 + 10);
    EXPECT_TRUE(rig.rested.empty());
}

TEST(TimelineUi, TheWheelMovesAQuarterHourANotchAndRestsLikeADrag) {
    TimelineRig rig;
    rig.timeline->drawLayerWithStartHour(0, 0, 0, 23, 0, 0);
    rig.timeline->jumpToDateWithHour(8, 0, 0);
    rig.scrolling.clear();
    // Towards the user: later; away: earlier. A run of notches is one drag.
    rig.driver.scrollWheel(rig.timeline->scrollView(), -3);
    rig.driver.scrollWheel(rig.timeline->scrollView(), 1);
    EXPECT_EQ(rig.dragsBegun, 1);
    EXPECT_DOUBLE_EQ(rig.offset(), 8.5 * 78);
    EXPECT_EQ(rig.scrolling.back(), (std::array{8, 30, 0}));
    EXPECT_TRUE(rig.rested.empty());
    // The rest is reported only once kWheelRest has passed without another notch, and it comes as
    // one rest for the whole run.
    rig.driver.advance(ui::ScrollView::kWheelRest + 0.05);
    EXPECT_EQ(rig.rested, (std::vector<std::array<int, 3>>{{8, 30, 0}}));
    // A sideways wheel moves the same way as the strip's own direction.
    rig.driver.scrollWheel(rig.timeline->scrollView(), 0, 2);
    EXPECT_DOUBLE_EQ(rig.offset(), 9 * 78);
}

TEST(TimelineUi, ALayoutResourceBuildsTheSameWidget) {
    TestDriver driver(Screen::shortScreen());
    // Registering the layout classes lets Layout find "TTTimeLineView" by its class name in the
    // JSON.
    TTTimeLineView::registerLayoutClasses();
    LayoutResult r = Layout::loadString(
        R"({"objects": [{"class": "TTTimeLineView", "frame": [0, 300, 320, 40]}]})", nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    auto timeline = std::dynamic_pointer_cast<TTTimeLineView>(r.object(0));
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline->frame(), (Rect{0, 300, 320, 40}));
    EXPECT_EQ(timeline->scrollView().frame(), (Rect{5, 5, 310, 30}));
    EXPECT_EQ(timeline->markerView().frame(), (Rect{160, 5, 1, 30}));
    // A span of 00:00–01:00 sets the limit to 01:00, so 00:30 can be reached at 0.5 × 78 = 39.
    timeline->drawLayerWithStartHour(0, 0, 0, 1, 0, 0);
    timeline->jumpToDateWithHour(0, 30, 0);
    EXPECT_DOUBLE_EQ(timeline->scrollView().contentOffset().x, 39);
}

TEST(TimelineUi, ScreenshotWithSpans) {
    // Five 40-minute spans and one that crosses midnight are drawn, and the view jumps to 10:20
    // before the images are taken. The call returns two images.
    auto paths = TestDriver::screenshots("playback", "timeline", [](TestDriver& driver) {
        auto host = ui::make<View>(Rect{0, 0, 320, driver.window().bounds().size.height});
        host->setBackgroundColor(Color::fromRGB255(40, 44, 52));
        driver.window().addSubview(host);
        auto timeline = ui::make<TTTimeLineView>(Rect{0, 200, 320, 40});
        host->addSubview(timeline);
        for (int hour : {8, 9, 10, 11, 12}) timeline->drawLayerWithStartHour(hour, 0, 0, hour, 40, 0);
        timeline->drawLayerWithStartHour(23, 30, 0, 0, 20, 0);
        timeline->jumpToDateWithHour(10, 20, 0);
        driver.runUntilIdle();
    });
    EXPECT_EQ(paths.size(), 2u);
}
