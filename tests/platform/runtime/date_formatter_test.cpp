/*
 * Tests rt::DateFormatter's parsing and formatting of local and UTC times, with patterns and
 * offsets. The fixture pins the process zone to Central European Time before each test and
 * restores the earlier setting afterwards, so results do not depend on the machine. The tests
 * cover conversion between local time and UTC, round trips across both summer time changes, strict
 * rejection of malformed or impossible texts, the limits of representable years, and date-only,
 * time-only and file-name patterns.
 */
#include "platform/runtime/DateFormatter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Runs each test in a fixed zone: Central European Time with its summer time rules, so the
// clocks go forward at 2015-03-29 02:00 and back at 2015-10-25 03:00 local time.
class DateFormatterTest : public ::testing::Test {
protected:
    // Records whether TZ was set, and its value, before overriding it, so TearDown can either
    // restore it or unset it; tzset makes the C library read TZ again.
    void SetUp() override {
        const char* old = std::getenv("TZ");
        m_hadTZ = old != nullptr;
        if (old) m_oldTZ = old;
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
    void TearDown() override {
        if (m_hadTZ)
            ::setenv("TZ", m_oldTZ.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_hadTZ = false;
    std::string m_oldTZ;
};

using rt::DateFormatter;

} // namespace

// Worked example: in June, 10:30 local is summer time (+0200), so 08:30 UTC. The winter text 23:15
// at -0530 is 04:45 UTC, and one hour ahead in CET that gives 05:45 on the next day.
TEST_F(DateFormatterTest, LocalToUtcAndBackAsTheEventScreensUseIt) {
    DateFormatter local("yyyy-MM-dd HH:mm:ss");
    DateFormatter utcZ("yyyy-MM-dd HH:mm:ss Z", DateFormatter::Zone::UTC);
    DateFormatter localZ("yyyy-MM-dd HH:mm:ss Z");
    auto d = local.parse("2015-06-01 10:30:00");
    ASSERT_TRUE(d);
    EXPECT_EQ(utcZ.format(*d), "2015-06-01 08:30:00 +0000");
    EXPECT_EQ(localZ.format(*d), "2015-06-01 10:30:00 +0200");
    auto back = utcZ.parse("2015-06-01 08:30:00 +0000");
    ASSERT_TRUE(back);
    EXPECT_EQ(local.format(*back), "2015-06-01 10:30:00");
    auto winter = localZ.parse("2015-01-10 23:15:00 -0530");
    ASSERT_TRUE(winter);
    EXPECT_EQ(local.format(*winter), "2015-01-11 05:45:00");
}

TEST_F(DateFormatterTest, RoundTripsEveryQuarterHourAcrossBothChanges) {
    DateFormatter local("yyyy-MM-dd HH:mm:ss");
    DateFormatter zoned("yyyy-MM-dd HH:mm:ss Z");
    for (int64_t start : {int64_t(1427580000), int64_t(1445727600)}) { // the days of the two changes
        // Steps every 900 seconds through twelve hours centred on each start, which gives 48
        // instants per change.
        for (int64_t t = start - 6 * 3600; t < start + 6 * 3600; t += 900) {
            auto d = DateFormatter::fromUnixSeconds(t);
            auto z = zoned.parse(zoned.format(d));
            ASSERT_TRUE(z) << zoned.format(d);
            EXPECT_EQ(DateFormatter::unixSeconds(*z), t) << zoned.format(d);
            // Without a zone a text of the repeated hour is ambiguous and reads as its first
            // occurrence; every other text reads back to the same instant.
            auto text = local.format(d);
            auto p = local.parse(text);
            ASSERT_TRUE(p) << text;
            // The first 13 characters are "yyyy-MM-dd HH", so this matches any time in the 02 hour
            // of 25 October, which occurs twice. Only the text is compared there, because a
            // second-occurrence time reads back one hour early.
            if (text.compare(0, 13, "2015-10-25 02") == 0)
                EXPECT_EQ(local.format(*p), text);
            else
                EXPECT_EQ(DateFormatter::unixSeconds(*p), t) << text;
        }
    }
}

TEST_F(DateFormatterTest, TimesAroundTheChangesReadAsDocumented) {
    DateFormatter local("yyyy-MM-dd HH:mm:ss");
    DateFormatter utc("yyyy-MM-dd HH:mm:ss", DateFormatter::Zone::UTC);
    // The repeated hour: the first occurrence (still summer time, +0200).
    EXPECT_EQ(utc.format(*local.parse("2015-10-25 02:30:00")), "2015-10-25 00:30:00");
    // The skipped hour: read with the offset before the change, landing after the gap.
    auto gap = local.parse("2015-03-29 02:30:00");
    ASSERT_TRUE(gap);
    EXPECT_EQ(utc.format(*gap), "2015-03-29 01:30:00");
    EXPECT_EQ(local.format(*gap), "2015-03-29 03:30:00");
}

TEST_F(DateFormatterTest, ParsingIsStrict) {
    DateFormatter full("yyyy-MM-dd HH:mm:ss");
    // Each text breaks one rule: missing seconds, a trailing space, a one-digit month, 29 February
    // in a common year, months 13 and 0, 31 June, hour 24, minute or second 60, wrong separators,
    // empty input, a full-width digit and a T separator.
    const char* bad[] = {
        "2015-06-01 10:30",     "2015-06-01 10:30:00 ", "2015-6-01 10:30:00",  "2015-02-29 00:00:00",
        "2015-13-01 00:00:00",  "2015-00-10 00:00:00",  "2015-06-31 00:00:00", "2015-06-01 24:00:00",
        "2015-06-01 10:60:00",  "2015-06-01 10:30:60",  "2015/06/01 10:30:00", "",
        "２015-06-01 10:30:00", "2015-06-01T10:30:00",
    };
    for (auto* b : bad)
        EXPECT_FALSE(full.parse(b)) << b;
    // 2016 is a leap year, so 29 February is accepted here, unlike 2015 above.
    EXPECT_TRUE(full.parse("2016-02-29 23:59:59"));
    DateFormatter zoned("yyyy-MM-dd HH:mm:ss Z");
    // With Z in the pattern the offset is required, and it must be a sign with four digits, no
    // colon and less than 24 hours.
    EXPECT_FALSE(zoned.parse("2015-06-01 10:30:00"));
    EXPECT_FALSE(zoned.parse("2015-06-01 10:30:00 0200"));
    EXPECT_FALSE(zoned.parse("2015-06-01 10:30:00 +02:00"));
    EXPECT_FALSE(zoned.parse("2015-06-01 10:30:00 +2400"));
}

// The clock holds about 1677-09-21 to 2262-04-11: years beyond are refused, never wrapped.
TEST_F(DateFormatterTest, YearsOutsideTheClockAreRefused) {
    // Both zones must agree: the first and last accepted years round-trip exactly, milliseconds
    // included, while the next years out are refused.
    for (auto zone : {DateFormatter::Zone::UTC, DateFormatter::Zone::Local}) {
        DateFormatter full("yyyy-MM-dd HH:mm:ss.SSS", zone);
        for (const char* text : {"2263-01-01 00:00:00.000", "9999-12-31 23:59:59.999", "2262-12-31 00:00:00.000",
                                 "1677-01-01 00:00:00.000", "0000-01-01 00:00:00.000", "1000-06-01 12:00:00.000"})
            EXPECT_FALSE(full.parse(text)) << text;
        for (const char* text : {"2261-12-31 23:59:59.999", "1678-01-01 00:00:00.000"}) {
            auto d = full.parse(text);
            ASSERT_TRUE(d) << text;
            EXPECT_EQ(full.format(*d), text);
        }
    }
    // With a zone in the text too.
    EXPECT_FALSE(DateFormatter("yyyy-MM-dd HH:mm:ss Z").parse("2300-01-01 00:00:00 +0000"));
}

TEST_F(DateFormatterTest, DateOnlyTimeOnlyAndFileNamePatterns) {
    DateFormatter day("yyyy-MM-dd");
    DateFormatter utcTime("HH:mm:ss", DateFormatter::Zone::UTC);
    DateFormatter file("yyyy-MM-dd-HH-mm-ss");
    DateFormatter rec("yyyy-MM-dd_HH-mm-ss");
    // A date-only text reads as local midnight of that day.
    auto d = day.parse("2015-06-01");
    ASSERT_TRUE(d);
    EXPECT_EQ(DateFormatter("yyyy-MM-dd HH:mm:ss").format(*d), "2015-06-01 00:00:00");
    // A time-only text read in UTC counts from the epoch day, so 22:00:00 becomes 79200 seconds.
    auto t = utcTime.parse("22:00:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(DateFormatter::unixSeconds(*t), 22 * 3600);
    auto when = DateFormatter::fromUnixSeconds(1433147400); // 2015-06-01 08:30:00 UTC
    // The local offset in June is +0200, so 08:30 UTC names the file 10-30-00.
    EXPECT_EQ(file.format(when), "2015-06-01-10-30-00");
    EXPECT_EQ(rec.format(when), "2015-06-01_10-30-00");
    // SSS pads the 7 milliseconds to three digits.
    EXPECT_EQ(DateFormatter("HH:mm:ss.SSS").format(when + std::chrono::milliseconds(7)), "10:30:00.007");
    // A negative count is formatted as a time before the epoch, here on the previous day.
    EXPECT_EQ(DateFormatter("yyyy-MM-dd HH:mm:ss", DateFormatter::Zone::UTC)
                  .format(DateFormatter::fromUnixSeconds(-1)),
              "1969-12-31 23:59:59");
}
