/*
 * Checks Common's alarm title lookup from alarm codes, the fallback of its localized strings, and
 * its conversion between local times and UTC, in both directions. ScopedTZ fixes the process time
 * zone for the length of a test so that the expected times do not depend on the machine.
 */
#include "base/Common.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

class ScopedTZ {
public:
    // tzset is called after each change to TZ, so the C library rereads the zone before the next
    // conversion.
    explicit ScopedTZ(const char* tz) {
        if (const char* old = std::getenv("TZ")) m_old = old, m_had = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTZ() {
        if (m_had) setenv("TZ", m_old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    // Tells an unset TZ from one set to an empty string, so the destructor can bring back the same
    // state.
    bool m_had = false;
};

TEST(Common, AlarmTitleKeysFollowTheTableAndItsGaps) {
    struct Case {
        int32_t code;
        const char* key; // nullptr: no title
    };
    // Codes in the title table, with the neighbouring codes that have no title, and values outside
    // it: -1, and 0x10101, whose low bytes alone would match 0x0101.
    const Case cases[] = {
        {0x0000, "alarmPush_alarm_0x0000"}, {0x0001, "alarmPush_alarm_0x0001"}, {0x0101, "alarmPush_alarm_0x0101"},
        {0x0107, "alarmPush_alarm_0x0107"}, {0x0201, "alarmPush_alarm_0x0201"}, {0x0301, "alarmPush_alarm_0x0301"},
        {0x0305, "alarmPush_alarm_0x0305"}, {0x0002, nullptr}, {0x0100, nullptr}, {0x0108, nullptr},
        {0x0200, nullptr}, {0x0202, nullptr}, {0x0300, nullptr}, {0x0306, nullptr}, {-1, nullptr},
        {0x10101, nullptr},
    };
    for (const auto& c : cases) {
        auto key = Common::alarmTitleKey(c.code);
        auto title = Common::getAlarmTitleFromAlarmType(c.code);
        if (c.key) {
            ASSERT_TRUE(key) << c.code;
            EXPECT_EQ(*key, c.key);
            ASSERT_TRUE(title);
            EXPECT_EQ(*title, Common::LocalizedString(c.key));
            // This check makes sure each key has its own text in the string table and does not
            // fall back to the key.
            EXPECT_NE(*title, c.key) << "the string table has a text for " << c.key;
        } else {
            EXPECT_FALSE(key) << c.code;
            EXPECT_FALSE(title) << c.code;
        }
    }
}

// Titles a user reads: a plain word for the codes nothing describes, what happened for a disk or
// the channels' video; never the code itself (the event's detail line carries that).
TEST(Common, AlarmTitlesAreWordsNotCodes) {
    for (int32_t code : {0x0000, 0x0001, 0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106, 0x0107, 0x0201, 0x0301,
                         0x0302, 0x0303, 0x0304, 0x0305}) {
        auto title = Common::getAlarmTitleFromAlarmType(code);
        ASSERT_TRUE(title) << code;
        EXPECT_EQ(title->find("0x"), std::string::npos) << *title;
        EXPECT_FALSE(title->empty());
    }
    // The substrings are matched without their first letter, so they fit either capitalization.
    EXPECT_NE(Common::getAlarmTitleFromAlarmType(0x0103)->find("isk"), std::string::npos);
    EXPECT_NE(Common::getAlarmTitleFromAlarmType(0x0104)->find("video"), std::string::npos);
}

TEST(Common, LocalizedStringOfAnUnknownKeyIsTheKey) {
    EXPECT_EQ(Common::LocalizedString("no_such_key_in_the_table"), "no_such_key_in_the_table");
    // A known key gives its English text.
    EXPECT_EQ(Common::LocalizedString("tab_more"), "More");
}

TEST(Common, DatesConvertBetweenLocalAndUtc) {
    ScopedTZ tz("UTC-2"); // two hours east of UTC
    auto utc = Common::getUTCFormateLocalDate("2015-06-01 10:30:00");
    ASSERT_TRUE(utc);
    // 10:30 local in a zone two hours east of UTC gives 08:30 UTC, and converting back gives 10:30
    // again.
    EXPECT_EQ(*utc, "2015-06-01 08:30:00 +0000");
    auto local = Common::getLocalDateFormateUTCDate(*utc);
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, "2015-06-01 10:30:00");
    // The zone of the input is its own offset.
    EXPECT_EQ(Common::getLocalDateFormateUTCDate("2015-06-01 10:30:00 +0500").value_or(""), "2015-06-01 07:30:00");
    // Across midnight and the year.
    EXPECT_EQ(Common::getUTCFormateLocalDate("2016-01-01 01:00:00").value_or(""), "2015-12-31 23:00:00 +0000");
}

TEST(Common, DatesThatDoNotMatchThePatternGiveNothing) {
    ScopedTZ tz("UTC");
    // The local-time form is exactly "YYYY-MM-DD HH:MM:SS" with two-digit fields and a real date
    // and time; an offset, a T, missing seconds or trailing text all give nothing.
    for (const char* bad : {"", "2015-06-01", "2015-06-01 10:30", "2015-06-01 10:30:00 +0000", "2015-02-30 10:00:00",
                            "2015-06-01 24:00:00", "2015-6-1 10:30:00", "2015-06-01T10:30:00", "2015-06-01 10:30:00x"})
        EXPECT_FALSE(Common::getUTCFormateLocalDate(bad)) << bad;
    // The UTC form needs a sign and four offset digits after the time, and a valid month.
    for (const char* bad : {"", "2015-06-01 10:30:00", "2015-06-01 10:30:00 0000", "2015-06-01 10:30:00 +00",
                            "2015-13-01 10:30:00 +0000"})
        EXPECT_FALSE(Common::getLocalDateFormateUTCDate(bad)) << bad;
}

} // namespace
