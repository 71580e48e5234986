// The account forms' checks and the do-not-disturb window's conversion between local time and UTC.
#include "cloud/AccountUi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

class ZoneGuard {
public:
    explicit ZoneGuard(const std::string& tz) {
        if (const char* old = std::getenv("TZ")) m_old = old, m_had = true;
        setenv("TZ", tz.c_str(), 1);
        tzset();
    }
    ~ZoneGuard() {
        if (m_had) setenv("TZ", m_old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

// The UTC time of day of a local time of day on the day of `now`, by the C library.
std::string utcOfLocalToday(int hour, int minute, std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    const std::time_t t = mktime(&local);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

} // namespace

TEST(AccountForms, EmailAddressTest) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"ann@example.com", true},     {"a.b-c_d%e+f@mail.example.org", true}, {"x@y.io", true},
        {"x@y.info", true},            {"ann@example", false},                  {"ann@example.c", false},
        {"ann@example.museum", false}, {"ann @example.com", false},             {"ann@exa mple.com", false},
        {"annexample.com", false},     {"", false},                             {"ann@@example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(account::isValidateEmail(c.text), c.valid) << c.text;
}

TEST(AccountForms, SignupChecksInOrderAndStopAtTheFirst) {
    EXPECT_EQ(account::signupFormError("", "", "", ""), "alertMsg2");
    EXPECT_EQ(account::signupFormError("ann", "pw", "pw", ""), "alertMsg2");
    // Passwords are compared exactly, before the address is looked at.
    EXPECT_EQ(account::signupFormError("ann", "Secret", "secret", "bad"), "webacc_alertMsg21");
    EXPECT_EQ(account::signupFormError("ann", "pw", "pw", "ann@example"), "webacc_alertMsg26");
    EXPECT_EQ(account::signupFormError("ann", "pw", "pw", "ann@example.com"), std::nullopt);
}

TEST(DoNotDisturbWindow, EastOfUtcWrapsAroundMidnight) {
    ZoneGuard zone("CST-8");
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(account::localTimeToUTC("06:00:00", now), "22:00:00");
    EXPECT_EQ(account::localTimeToUTC("10:00:00", now), "02:00:00");
    EXPECT_EQ(account::utcTimeToLocal("22:00:00", now), "06:00:00");
    EXPECT_EQ(account::utcTimeToLocal("02:00:00", now), "10:00:00");
    EXPECT_EQ(account::localTimeToUTC("6:00", now), std::nullopt);
    EXPECT_EQ(account::utcTimeToLocal("24:00:00", now), std::nullopt);
}

// A zone whose summer time covers today but not 1 January: the window converts with today's
// offset (an hour more than on 1 January 2000).
TEST(DoNotDisturbWindow, UsesTodaysOffsetUnderDaylightSavingTime) {
    const std::time_t nowT = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&nowT, &utc);
    const int first = std::max(utc.tm_yday - 2, 5), last = std::min(utc.tm_yday + 3, 364);
    ZoneGuard zone("TST-1TDT," + std::to_string(first) + "/0," + std::to_string(last) + "/0");
    const auto now = std::chrono::system_clock::from_time_t(nowT);

    const std::string expected = utcOfLocalToday(6, 0, nowT);
    EXPECT_EQ(account::localTimeToUTC("06:00:00", now), expected);
    EXPECT_EQ(account::utcTimeToLocal(expected, now), "06:00:00");
    std::tm local{};
    localtime_r(&nowT, &local);
    if (local.tm_isdst > 0) {
        EXPECT_EQ(expected, "04:00:00");  // +2 today, where 1 January 2000 would give 05:00:00
    }
}
