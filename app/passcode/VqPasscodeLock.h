// The passcode lock: whether it is on, the stored passcode, and the record of failed entries.
//
// Failed entries are kept under the user-defaults key "passwordErrorTime" as texts of Unix times
// ("%ld"), oldest first, at most five; a correct entry empties the record. Five failures within
// one hour lock the entry until the oldest of them is an hour old, across launches. A time later
// than now (the clock was set back) is taken as now and stored so, so it counts for one hour at
// most from then.
// Main thread only (the keychain and the defaults are written synchronously).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class VqPasscodeLock {
public:
    static VqPasscodeLock& sharedLock();

    // "passcode_on" is exactly "YES".
    bool isPasscodeRequired() const;
    // The stored passcode ("" when none).
    std::string passcode() const;
    // "erase_data_on" is exactly "YES" (only ever read).
    bool isEraseDataOn() const;

    // Stores the passcode and, only when that worked, turns the lock on. Answers whether the lock
    // is on with that passcode; when it is not, the passcode stored before is put back.
    bool setPasscode(const std::string& passcode);
    // Turns the lock off and, only when that worked, empties the passcode. Answers whether the
    // lock is off.
    bool turnOff();

    // ---- Failed entries ----
    static constexpr int64_t kLockoutSeconds = 3600;
    static constexpr size_t kMaxRecorded = 5;
    // Records a failure at `now` (Unix seconds) and answers the failures within the last hour.
    int64_t recordFailure(int64_t now);
    // A correct entry: the failures recorded so far no longer count.
    void clearFailures();
    // The failures within the hour before `now`.
    int64_t failedAttemptsCount(int64_t now);
    // Whether entry is locked at `now`: the failures within the hour reached attemptsAllowed.
    bool isLockedOut(int64_t now);
    // The stored times (for tests and diagnostics).
    std::vector<int64_t> failureTimes() const;

    bool eraseOption() const { return m_eraseOption; }
    void setEraseOption(bool on) { m_eraseOption = on; }
    uint64_t attemptsAllowed() const { return m_attemptsAllowed; }
    void setAttemptsAllowed(uint64_t n) { m_attemptsAllowed = n; }

    static constexpr const char* kPasscodeOnKey = "passcode_on";
    static constexpr const char* kPasscodeKey = "passcode";
    static constexpr const char* kEraseDataOnKey = "erase_data_on";
    static constexpr const char* kErrorTimesKey = "passwordErrorTime";

private:
    VqPasscodeLock() = default;
    // Reads the record, taking a time later than now as now (and storing that change).
    std::vector<int64_t> loadFailures(int64_t now);
    void storeFailures(const std::vector<int64_t>& times);

    bool m_eraseOption = true;
    uint64_t m_attemptsAllowed = 5;
};
