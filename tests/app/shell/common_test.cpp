#include "app/shell/Common.h"

#include "cloud/CloudAccount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

class ScopedTZ {
public:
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
    bool m_had = false;
};

TEST(Common, AlarmTitleKeysFollowTheTableAndItsGaps) {
    struct Case {
        int32_t code;
        const char* key; // nullptr: no title
    };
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
    EXPECT_NE(Common::getAlarmTitleFromAlarmType(0x0103)->find("isk"), std::string::npos);
    EXPECT_NE(Common::getAlarmTitleFromAlarmType(0x0104)->find("video"), std::string::npos);
}

TEST(Common, LocalizedStringOfAnUnknownKeyIsTheKey) {
    EXPECT_EQ(Common::LocalizedString("no_such_key_in_the_table"), "no_such_key_in_the_table");
    EXPECT_EQ(Common::LocalizedString("tab_more"), "More");
}

TEST(Common, DatesConvertBetweenLocalAndUtc) {
    ScopedTZ tz("UTC-2"); // two hours east of UTC
    auto utc = Common::getUTCFormateLocalDate("2015-06-01 10:30:00");
    ASSERT_TRUE(utc);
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
    for (const char* bad : {"", "2015-06-01", "2015-06-01 10:30", "2015-06-01 10:30:00 +0000", "2015-02-30 10:00:00",
                            "2015-06-01 24:00:00", "2015-6-1 10:30:00", "2015-06-01T10:30:00", "2015-06-01 10:30:00x"})
        EXPECT_FALSE(Common::getUTCFormateLocalDate(bad)) << bad;
    for (const char* bad : {"", "2015-06-01 10:30:00", "2015-06-01 10:30:00 0000", "2015-06-01 10:30:00 +00",
                            "2015-13-01 10:30:00 +0000"})
        EXPECT_FALSE(Common::getLocalDateFormateUTCDate(bad)) << bad;
}

TEST(Common, FieldsStartAsAtLaunchAndAreSafeAcrossThreads) {
    Common& c = Common::sharedInstance();
    c.resetForLaunch();
    EXPECT_EQ(c.isP2PListNew(), 0u);
    EXPECT_TRUE(c.isPullInEvent());
    EXPECT_FALSE(c.pushDeviceUID());
    EXPECT_EQ(&c, &Common::sharedInstance());

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            c.setPushDeviceUID("UID" + std::to_string(i % 10) + std::string(40, 'x'));
            c.setIsP2PListNew(uint64_t(i % 4));
        }
    });
    for (int i = 0; i < 20000; ++i) {
        auto uid = c.pushDeviceUID();
        if (uid) ASSERT_EQ(uid->size(), 44u);
        ASSERT_LE(c.isP2PListNew(), 3u);
    }
    stop = true;
    writer.join();
    c.setPushDeviceUID("A1B2C3D4");
    EXPECT_EQ(c.takePushDeviceUID().value_or(""), "A1B2C3D4");
    EXPECT_FALSE(c.pushDeviceUID());
    EXPECT_TRUE(c.takeIsPullInEvent());
    EXPECT_FALSE(c.isPullInEvent());
    c.resetForLaunch();
}

// The shell's push handler and launch write the flags through Common, the cloud account and the
// event centre through CloudListState: both are one set of flags.
TEST(Common, TheFieldsAreTheCloudListStates) {
    Common& c = Common::sharedInstance();
    CloudListState& state = CloudListState::sharedInstance();
    c.setPushDeviceUID("PUSH0001");
    c.setIsP2PListNew(Common::kP2PListFailed);
    c.setIsPullInEvent(false);
    EXPECT_EQ(state.pushDeviceUID().value_or(""), "PUSH0001");
    EXPECT_EQ(state.isP2PListNew(), CloudListState::kFailed);
    EXPECT_FALSE(state.isPullInEvent());

    state.setPushDeviceUID("PUSH0002");
    state.setIsP2PListNew(CloudListState::kLoaded);
    state.setIsPullInEvent(true);
    EXPECT_EQ(c.pushDeviceUID().value_or(""), "PUSH0002");
    EXPECT_EQ(c.isP2PListNew(), Common::kP2PListLoaded);
    EXPECT_TRUE(c.isPullInEvent());

    // A launch starts both afresh.
    state.setIsPullInEvent(false);
    c.resetForLaunch();
    EXPECT_EQ(state.isP2PListNew(), CloudListState::kIdle);
    EXPECT_TRUE(state.isPullInEvent());
    EXPECT_FALSE(state.pushDeviceUID());
}

} // namespace
