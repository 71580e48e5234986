// The arithmetic of the timeline playback: positions within a file, the end of a file, the file
// under a time of day and the clip offsets.
#include "playback/FilePosition.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

DirInfo file(int sh, int sm, int ss, int eh, int em, int es) {
    DirInfo f;
    DateTime::make(2024, 5, 6, sh, sm, ss).write(f.bytes.data() + 4);
    DateTime::make(2024, 5, 6, eh, em, es).write(f.bytes.data() + 8);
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
        {file(23, 59, 0, 23, 59, 59), 50.0, "23:59:59"},         // a wild position stays in the day
        {file(8, 0, 0, 9, 0, 0), std::nan(""), "08:00:00"},
    };
    for (const auto& c : cases) {
        const auto pos = filepos::positionInFile(c.f, c.p);
        EXPECT_EQ(filepos::clockText(pos.hour, pos.min, pos.sec), c.text) << c.p;
        EXPECT_EQ(pos.seconds, pos.hour * 3600 + pos.min * 60 + pos.sec);
    }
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
}

TEST(FilePosition, OffsetTexts) {
    const std::pair<const char*, int> cases[] = {
        {"-10s", -10}, {"10s", 10}, {"-15s", -15}, {"20", 20}, {"+5s", 5}, {"", 0},
        {"s10", 0},    {"-", 0},    {"99999999999999s", 86400}, {"-99999999999s", -86400},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(filepos::offsetSeconds(text), value) << text;
}
