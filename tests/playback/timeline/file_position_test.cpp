// The arithmetic of the timeline playback: positions within a file, the end of a file, the file
// under a time of day and the clip offsets.
#include "playback/FilePosition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace {

DirInfo file(int sh, int sm, int ss, int eh, int em, int es) {
    DirInfo f;
    DateTime::make(2024, 5, 6, sh, sm, ss).write(f.bytes.data() + 4);
    DateTime::make(2024, 5, 6, eh, em, es).write(f.bytes.data() + 8);
    return f;
}

// 2015-03-07 23:58:10 to 2015-03-08 00:03:02: 292 s across midnight.
DirInfo acrossMidnight() {
    DirInfo f;
    DateTime::make(2015, 3, 7, 23, 58, 10).write(f.bytes.data() + 4);
    DateTime::make(2015, 3, 8, 0, 3, 2).write(f.bytes.data() + 8);
    return f;
}

} // namespace

TEST(FilePosition, PositionWithinAFile) {
    struct Case {
        DirInfo f;
        double p;
        const char* text;
    } cases[] = {
        {file(10, 20, 50, 10, 25, 50), 0.1, "10:21:20"},
        {file(8, 0, 0, 9, 0, 0), 0.5, "08:30:00"},
        {file(8, 0, 0, 9, 0, 0), 0.0, "08:00:00"},
        {file(8, 0, 0, 9, 0, 0), 1.0, "09:00:00"},
        {file(8, 0, 0, 8, 0, 10), 0.99, "08:00:09"},            // truncated toward zero
        {file(23, 59, 0, 23, 59, 59), 50.0, "23:59:59"},         // a wild position stays in the file
        {file(8, 0, 0, 9, 0, 0), -0.5, "08:00:00"},
        {file(8, 0, 0, 9, 0, 0), std::nan(""), "08:00:00"},
    };
    for (const auto& c : cases) {
        const auto pos = filepos::positionInFile(c.f, c.p);
        EXPECT_EQ(filepos::clockText(pos.hour, pos.min, pos.sec), c.text) << c.p;
        EXPECT_EQ(pos.seconds, pos.hour * 3600 + pos.min * 60 + pos.sec);
    }
}

TEST(FilePosition, ARecordingAcrossMidnightRunsOnIntoTheNextDay) {
    const DirInfo f = acrossMidnight();
    EXPECT_EQ(filepos::fileLength(f), 292);
    struct Case {
        double p;
        const char* text;
        int dayOffset;
        int day;
    } cases[] = {
        {0.0, "23:58:10", 0, 7},
        {0.25, "23:59:23", 0, 7},
        {0.5, "00:00:36", 1, 8}, // halfway: 146 s after the start
        {0.9, "00:02:32", 1, 8},
        {1.0, "00:03:02", 1, 8},
    };
    int before = -1;
    for (const auto& c : cases) {
        const auto pos = filepos::positionInFile(f, c.p);
        EXPECT_EQ(filepos::clockText(pos.hour, pos.min, pos.sec), c.text) << c.p;
        EXPECT_EQ(pos.dayOffset, c.dayOffset) << c.p;
        EXPECT_EQ(pos.year, 2015);
        EXPECT_EQ(pos.month, 3);
        EXPECT_EQ(pos.day, c.day) << c.p;
        EXPECT_GT(pos.elapsed, before) << "runs forward at " << c.p;
        before = pos.elapsed;
    }
    // Its end is due in its last second, not only at 1.0.
    EXPECT_FALSE(filepos::reachesEnd(f, 0.5));
    EXPECT_TRUE(filepos::reachesEnd(f, 291.5 / 292));
    // On its day's timeline it covers the rest of the day, 24:00 included.
    const std::vector<DirInfo> files = {file(23, 0, 0, 23, 10, 0), f};
    const auto late = filepos::seekTarget(files, 23 * 3600 + 59 * 60);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->index, 1);
    EXPECT_DOUBLE_EQ(late->percent, 50.0 / 292);
    const auto midnight = filepos::seekTarget(files, 86400);
    ASSERT_TRUE(midnight);
    EXPECT_DOUBLE_EQ(midnight->percent, 110.0 / 292);
    EXPECT_FALSE(filepos::seekTarget(files, 60)) << "its morning part lies on the next day";

    // A month's and a year's last day.
    DirInfo newYear;
    DateTime::make(2024, 12, 31, 23, 59, 0).write(newYear.bytes.data() + 4);
    DateTime::make(2025, 1, 1, 0, 1, 0).write(newYear.bytes.data() + 8);
    const auto ny = filepos::positionInFile(newYear, 0.75);
    EXPECT_EQ(filepos::clockText(ny.hour, ny.min, ny.sec), "00:00:30");
    EXPECT_EQ(ny.year * 10000 + ny.month * 100 + ny.day, 20250101);
    // A whole day, from a time to the same time the next day.
    DirInfo day;
    DateTime::make(2024, 2, 28, 12, 0, 0).write(day.bytes.data() + 4);
    DateTime::make(2024, 2, 29, 12, 0, 0).write(day.bytes.data() + 8);
    EXPECT_EQ(filepos::fileLength(day), 86400);
}

TEST(FilePosition, TheNextFileIsDueWithinOneSecondOfTheEnd) {
    const DirInfo f = file(8, 0, 0, 8, 0, 20); // 20 s
    EXPECT_FALSE(filepos::reachesEnd(f, 0.5));
    EXPECT_FALSE(filepos::reachesEnd(f, 0.9));  // 2 s left
    EXPECT_TRUE(filepos::reachesEnd(f, 0.95));  // the last frames are stamped a second early
    EXPECT_TRUE(filepos::reachesEnd(f, 1.0));
    EXPECT_TRUE(filepos::reachesEnd(f, 1.2));   // stamped after the end
    EXPECT_FALSE(filepos::reachesEnd(f, std::nan("")));
}

TEST(FilePosition, TheFileUnderATimeOfDay) {
    const std::vector<DirInfo> files = {file(8, 0, 0, 8, 0, 20), file(8, 0, 30, 8, 0, 50), file(8, 1, 0, 8, 1, 20)};
    struct Case {
        int t;
        int index; // -1: none
        double percent;
    } cases[] = {
        {8 * 3600, 0, 0.0},
        {8 * 3600 + 10, 0, 0.5},
        {8 * 3600 + 20, -1, 0},  // a file's end is outside it
        {8 * 3600 + 25, -1, 0},  // the gap
        {8 * 3600 + 45, 1, 0.75},
        {8 * 3600 + 60, 2, 0.0},
        {7 * 3600, -1, 0},       // before the first
        {9 * 3600, -1, 0},       // after the last
    };
    for (const auto& c : cases) {
        const auto target = filepos::seekTarget(files, c.t);
        if (c.index < 0) {
            EXPECT_FALSE(target) << c.t;
            continue;
        }
        ASSERT_TRUE(target) << c.t;
        EXPECT_EQ(target->index, c.index) << c.t;
        EXPECT_DOUBLE_EQ(target->percent, c.percent) << c.t;
    }
    EXPECT_FALSE(filepos::seekTarget({}, 100));

    // The first file after a time, whatever the list's order.
    const std::vector<DirInfo> shuffled = {files[2], files[0], files[1]};
    const std::pair<int, int> next[] = {{8 * 3600 + 25, 2}, {7 * 3600, 1}, {8 * 3600 + 55, 0}, {9 * 3600, -1}};
    for (auto [t, index] : next) {
        const auto n = filepos::nextFileAfter(shuffled, t);
        EXPECT_EQ(n ? *n : -1, index) << t;
    }
}

TEST(FilePosition, OffsetTexts) {
    const std::pair<const char*, int> cases[] = {
        {"-10s", -10}, {"10s", 10}, {"-15s", -15}, {"20", 20}, {"+5s", 5}, {"", 0},
        {"s10", 0},    {"-", 0},    {"99999999999999s", 86400}, {"-99999999999s", -86400},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(filepos::offsetSeconds(text), value) << text;
}
