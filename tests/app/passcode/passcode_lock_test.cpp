/*
 * Tests of the shared passcode lock against the keychain and user defaults inside a fresh
 * ShellTestHome. They check which keychain value turns the lock on and that a failed write leaves
 * it off. They also check how the record of failed-entry times locks entry: counting, the one-hour
 * window, keeping the newest five, surviving a relaunch, and ignoring future or unreadable times.
 * The lock is the process-wide shared instance, reached through the fixture, while each test
 * builds its own home.
 */
#include "app/passcode/VqKeychain.h"
#include "app/passcode/VqPasscodeLock.h"

#include "support/ShellTestHome.h"
#include "platform/runtime/Keychain.h"
#include "platform/runtime/UserDefaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

constexpr int64_t kT0 = 1433147400; // 2015-06-01 08:30:00 UTC

class PasscodeLock : public ::testing::Test {
protected:
    ShellTestHome home;
    // The shared instance is the same object in every test; the first test shows that with a fresh
    // home it starts with no flag, no passcode, the erase option on and five allowed attempts.
    VqPasscodeLock& lock = VqPasscodeLock::sharedLock();
};

TEST_F(PasscodeLock, ANewInstallationHasNoLock) {
    EXPECT_FALSE(VqKeychain::getStringForKey("passcode_on"));
    EXPECT_FALSE(lock.isPasscodeRequired());
    EXPECT_EQ(lock.passcode(), "");
    EXPECT_TRUE(lock.eraseOption());
    EXPECT_EQ(lock.attemptsAllowed(), 5u);
}

TEST_F(PasscodeLock, ItemsUseTheServiceAndTheAccountOfTheAppName) {
    ASSERT_TRUE(lock.setPasscode("1234"));
    std::string value;
    // The passcode item is found by its service attribute, the app name plus " - passcode", and
    // the on flag is stored as the text YES.
    ASSERT_EQ(rt::Keychain::standard().copyMatching("service", VqKeychain::appName() + " - passcode", value),
              rt::KeychainStatus::Success);
    EXPECT_EQ(value, "1234");
    EXPECT_EQ(VqKeychain::getStringForKey("passcode_on").value_or(""), "YES");
    EXPECT_TRUE(lock.isPasscodeRequired());
    // A second write replaces the value.
    ASSERT_TRUE(lock.setPasscode("9876"));
    EXPECT_EQ(lock.passcode(), "9876");
}

TEST_F(PasscodeLock, TurningOffStoresNoAndAnEmptyPasscode) {
    ASSERT_TRUE(lock.setPasscode("1234"));
    ASSERT_TRUE(lock.turnOff());
    EXPECT_EQ(VqKeychain::getStringForKey("passcode_on").value_or(""), "NO");
    // value_or("x") tells an item that holds an empty string apart from a missing one; turning off
    // must leave the empty item.
    EXPECT_EQ(VqKeychain::getStringForKey("passcode").value_or("x"), "");
    EXPECT_FALSE(lock.isPasscodeRequired());
}

TEST_F(PasscodeLock, OnlyExactlyYesTurnsTheLockOn) {
    // Lower case, a trailing space and other truthy spellings all leave the lock off; only the
    // exact text YES turns it on.
    for (const char* v : {"yes", "YES ", "1", "true", ""}) {
        ASSERT_TRUE(VqKeychain::setString(v, "passcode_on"));
        EXPECT_FALSE(lock.isPasscodeRequired()) << v;
    }
    ASSERT_TRUE(VqKeychain::setString("YES", "passcode_on"));
    EXPECT_TRUE(lock.isPasscodeRequired());
}

TEST_F(PasscodeLock, APasscodeThatCannotBeStoredNeverTurnsTheLockOn) {
    // The keychain's folder cannot hold a file: every write fails.
    std::filesystem::remove_all(rt::Paths::keychain());
    std::filesystem::create_directories(std::filesystem::path(rt::Paths::keychain()).parent_path());
    { std::ofstream(rt::Paths::keychain()) << "not a folder"; }
    EXPECT_FALSE(VqKeychain::setString("1234", "passcode"));
    EXPECT_FALSE(lock.setPasscode("1234"));
    EXPECT_FALSE(lock.isPasscodeRequired());
    // An empty key is refused as well.
    EXPECT_FALSE(VqKeychain::setString("x", ""));
}

TEST_F(PasscodeLock, FiveFailuresWithinTheHourLockUntilTheOldestIsAnHourOld) {
    // One failure a minute: the counts 1 to 4 keep entry open, and the fifth, at kT0 + 240, locks.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(lock.recordFailure(kT0 + i * 60), i + 1);
        EXPECT_FALSE(lock.isLockedOut(kT0 + i * 60));
    }
    EXPECT_EQ(lock.recordFailure(kT0 + 4 * 60), 5);
    EXPECT_TRUE(lock.isLockedOut(kT0 + 4 * 60));
    // The hour runs from the oldest of the five, at kT0. kT0 + 3599 is still inside it. At kT0 +
    // 3600 it drops out, leaving four counted failures.
    EXPECT_TRUE(lock.isLockedOut(kT0 + 59 * 60));
    EXPECT_TRUE(lock.isLockedOut(kT0 + 3599));
    EXPECT_FALSE(lock.isLockedOut(kT0 + 3600)) << "the oldest of the five is an hour old";
    EXPECT_EQ(lock.failedAttemptsCount(kT0 + 3600), 4);
}

TEST_F(PasscodeLock, TheRecordKeepsTheNewestFiveAndSurvivesARestart) {
    // Seven failures one second apart keep only the newest five, kT0 + 2 to kT0 + 6, oldest first.
    for (int i = 0; i < 7; ++i) lock.recordFailure(kT0 + i);
    EXPECT_EQ(lock.failureTimes(), (std::vector<int64_t>{kT0 + 2, kT0 + 3, kT0 + 4, kT0 + 5, kT0 + 6}));
    home.relaunch();
    // After the relaunch the record is read back from the passwordErrorTime string array in the
    // defaults. At kT0 + 100 all five are inside the hour.
    auto stored = rt::UserDefaults::standard().stringArrayForKey("passwordErrorTime");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 5u);
    EXPECT_EQ(stored->front(), std::to_string(kT0 + 2));
    EXPECT_TRUE(lock.isLockedOut(kT0 + 100));
}

TEST_F(PasscodeLock, FailureTimesInTheFutureLockForOneHourAtMost) {
    // Five failures recorded while the clock was set a year ahead.
    const int64_t future = kT0 + 365 * 86400;
    // Times later than the clock count as now, so a clock moved back holds the lock for at most
    // one hour from that now, not until the stored times.
    for (int i = 0; i < 5; ++i) lock.recordFailure(future + i);
    EXPECT_TRUE(lock.isLockedOut(kT0)) << "they count as now";
    EXPECT_TRUE(lock.isLockedOut(kT0 + 3599));
    EXPECT_FALSE(lock.isLockedOut(kT0 + 3600)) << "never locked longer than an hour";
}

TEST_F(PasscodeLock, TextsThatAreNotTimesAreIgnored) {
    // Of the four stored texts only the one that parses wholly as a number counts: one failure,
    // and the next record makes two.
    rt::UserDefaults::standard().setStringArray("passwordErrorTime", {"abc", std::to_string(kT0), "12x", ""});
    EXPECT_EQ(lock.failedAttemptsCount(kT0 + 1), 1);
    EXPECT_EQ(lock.recordFailure(kT0 + 2), 2);
}

} // namespace
