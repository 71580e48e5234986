// The record timeline's arithmetic: offsets and times of day, bar rectangles, and the part of a
// recorded file that lies on one day.
#include "playback/TTTimeLineView.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

TEST(TimelineMath, OffsetsTurnIntoTheNearestSecondAndTimesIntoOffsets) {
    struct Case {
        double offset;
        int hour, min, sec;
    } cases[] = {
        {0, 0, 0, 0},     {100, 1, 16, 55},  {77.99, 1, 0, 0},  {78, 1, 0, 0},       {1872, 24, 0, 0},
        {936, 12, 0, 0},  {99.67, 1, 16, 40}, {-3, 0, 0, 0},    {1900, 24, 0, 0},    {0.013, 0, 0, 1},
    };
    for (const auto& c : cases) {
        int h = -1, m = -1, s = -1;
        TTTimeLineView::timeFromOffset(c.offset, h, m, s);
        EXPECT_EQ(h, c.hour) << c.offset;
        EXPECT_EQ(m, c.min) << c.offset;
        EXPECT_EQ(s, c.sec) << c.offset;
    }
    // Every second of the day comes back from its own offset, at any zoom.
    for (double hourWidth : {TTTimeLineHourWidth, TTTimeLineHourWidth * 7.3, TTTimeLineHourWidth * TTTimeLineMaxZoom})
        for (int t = 0; t <= 86400; t += 7) {
            const double x = timeLineOffset(t / 3600, t / 60 % 60, t % 60, hourWidth);
            ASSERT_EQ(int(std::lround(x / hourWidth * 3600)), t) << hourWidth;
        }
    EXPECT_NEAR(timeLineOffset(1, 16, 40), (1 + 40 / 3600.0 + 16 / 60.0) * 78, 1e-9);
    EXPECT_NEAR(timeLineOffset(1, 16, 40), 99.67, 0.01);
    EXPECT_DOUBLE_EQ(timeLineOffset(24, 0, 0), 1872);
}

TEST(TimelineMath, BarsStartOnePointRightOfTheirTimeAndNeverRunBackwards) {
    struct Case {
        DrawViewInfo span;
        ui::Rect bar;
    } cases[] = {
        {{0, 0, 0, 1, 0, 0}, {1, 22, 78, 5}},
        {{8, 0, 0, 9, 0, 0}, {625, 22, 78, 5}},
        {{8, 30, 0, 8, 30, 0}, {664, 22, 0, 5}},
        // Crossing midnight: drawn up to the end of the day.
        {{23, 30, 0, 0, 10, 0}, {1834, 22, 39, 5}},
        {{23, 0, 0, 24, 0, 0}, {1795, 22, 78, 5}},
    };
    for (const auto& c : cases) {
        const ui::Rect r = TTTimeLineDrawView::barRect(c.span);
        EXPECT_NEAR(r.origin.x, c.bar.origin.x, 1e-9) << c.span.sHour << ":" << c.span.sMin;
        EXPECT_NEAR(r.origin.y, c.bar.origin.y, 1e-9);
        EXPECT_NEAR(r.size.width, c.bar.size.width, 1e-9) << c.span.sHour << ":" << c.span.sMin;
        EXPECT_GE(r.size.width, 0);
        EXPECT_NEAR(r.size.height, c.bar.size.height, 1e-9);
    }
    // Zoomed ten times: ten times as far and as wide.
    const ui::Rect zoomed = TTTimeLineDrawView::barRect({8, 0, 0, 9, 0, 0}, 780);
    EXPECT_NEAR(zoomed.origin.x, 6241, 1e-9);
    EXPECT_NEAR(zoomed.size.width, 780, 1e-9);
    EXPECT_NEAR(TTTimeLineDrawView::barRect({23, 30, 0, 0, 10, 0}, 780).size.width, 390, 1e-9);
}

TEST(TimelineMath, AFileIsClippedToTheDayItIsShownOn) {
    const DateTime lateStart = DateTime::make(2015, 3, 7, 23, 58, 10);
    const DateTime earlyEnd = DateTime::make(2015, 3, 8, 0, 3, 2);
    // On the day it starts: up to 24:00.
    auto first = spanOnDay(lateStart, earlyEnd, 2015, 3, 7);
    ASSERT_TRUE(first);
    EXPECT_EQ((std::array{first->sHour, first->sMin, first->sSec, first->eHour, first->eMin, first->eSec}),
              (std::array{23, 58, 10, 24, 0, 0}));
    // On the day it ends: from 00:00.
    auto second = spanOnDay(lateStart, earlyEnd, 2015, 3, 8);
    ASSERT_TRUE(second);
    EXPECT_EQ((std::array{second->sHour, second->sMin, second->sSec, second->eHour, second->eMin, second->eSec}),
              (std::array{0, 0, 0, 0, 3, 2}));
    // Another day, or a file whose end lies before its start: nothing.
    EXPECT_FALSE(spanOnDay(lateStart, earlyEnd, 2015, 3, 9));
    EXPECT_FALSE(spanOnDay(lateStart, earlyEnd, 2015, 3, 6));
    EXPECT_FALSE(spanOnDay(earlyEnd, lateStart, 2015, 3, 7));
    // A file within the day stays as it is.
    auto plain = spanOnDay(DateTime::make(2015, 3, 7, 8, 0, 0), DateTime::make(2015, 3, 7, 8, 10, 5), 2015, 3, 7);
    ASSERT_TRUE(plain);
    EXPECT_EQ((std::array{plain->sHour, plain->sMin, plain->eHour, plain->eMin, plain->eSec}),
              (std::array{8, 0, 8, 10, 5}));
}
