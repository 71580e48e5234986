/*
 * Keeps the passcode lock's state: the on flag and the passcode go to the keychain through
 * VqKeychain, and the failed-entry times go to user defaults as decimal strings. Every failure
 * query reloads the record through loadFailures, which clamps future times to now and writes back
 * only when it clamped. recordFailure appends, trims to the newest kMaxRecorded and stores, and
 * failedAttemptsCount counts times under an hour old. The attempt limit and erase option live only
 * in memory on the shared instance.
 */
#include "app/passcode/VqPasscodeLock.h"

#include "app/passcode/VqKeychain.h"
#include "platform/runtime/UserDefaults.h"

#include <charconv>

VqPasscodeLock& VqPasscodeLock::sharedLock() {
    // Built on the first call and kept for the rest of the run.
    static VqPasscodeLock lock;
    return lock;
}

bool VqPasscodeLock::isPasscodeRequired() const {
    return VqKeychain::getStringForKey(kPasscodeOnKey).value_or("") == "YES";
}

std::string VqPasscodeLock::passcode() const {
    return VqKeychain::getStringForKey(kPasscodeKey).value_or("");
}

bool VqPasscodeLock::isEraseDataOn() const {
    return VqKeychain::getStringForKey(kEraseDataOnKey).value_or("") == "YES";
}

bool VqPasscodeLock::setPasscode(const std::string& passcode) {
    // The old passcode is read first so that a failed switch to "YES" can write it back.
    const std::string before = this->passcode();
    if (!VqKeychain::setString(passcode, kPasscodeKey)) return false;
    if (VqKeychain::setString("YES", kPasscodeOnKey)) return true;
    VqKeychain::setString(before, kPasscodeKey);
    return false;
}

bool VqPasscodeLock::turnOff() {
    if (!VqKeychain::setString("NO", kPasscodeOnKey)) return false;
    // The lock is already off here, so failing to empty the passcode does not change the answer.
    VqKeychain::setString("", kPasscodeKey);
    return true;
}

std::vector<int64_t> VqPasscodeLock::loadFailures(int64_t now) {
    auto texts = rt::UserDefaults::standard().stringArrayForKey(kErrorTimesKey).value_or(std::vector<std::string>{});
    std::vector<int64_t> times;
    bool clamped = false;
    for (const std::string& text : texts) {
        int64_t t = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), t);
        // from_chars accepts only digits with an optional leading minus, so "", " 12" or "12x" are
        // skipped; skipped texts vanish from storage only when a clamp rewrites the record.
        if (ec != std::errc() || end != text.data() + text.size()) continue; // not a time: ignored
        if (t > now) {
            t = now;
            clamped = true;
        }
        times.push_back(t);
    }
    // Writing the clamped values back keeps a future time from being clamped again at each later
    // now, which would let it count forever.
    if (clamped) storeFailures(times);
    return times;
}

void VqPasscodeLock::storeFailures(const std::vector<int64_t>& times) {
    std::vector<std::string> texts;
    texts.reserve(times.size());
    for (int64_t t : times) texts.push_back(std::to_string(t));
    auto& defaults = rt::UserDefaults::standard();
    defaults.setStringArray(kErrorTimesKey, texts);
    defaults.synchronize();
}

int64_t VqPasscodeLock::recordFailure(int64_t now) {
    std::vector<int64_t> times = loadFailures(now);
    times.push_back(now);
    while (times.size() > kMaxRecorded) times.erase(times.begin());
    storeFailures(times);
    // The count is taken from the stored record again, so it covers only times still under an hour
    // old.
    return failedAttemptsCount(now);
}

void VqPasscodeLock::clearFailures() {
    auto& defaults = rt::UserDefaults::standard();
    // With no record at all, a correct entry creates no key.
    if (!defaults.hasKey(kErrorTimesKey)) return;
    storeFailures({});
}

int64_t VqPasscodeLock::failedAttemptsCount(int64_t now) {
    int64_t count = 0;
    for (int64_t t : loadFailures(now))
        if (now - t < kLockoutSeconds) ++count;
    return count;
}

bool VqPasscodeLock::isLockedOut(int64_t now) {
    // The count starts at zero and only grows, so the cast never wraps; with attemptsAllowed 0
    // this is always true.
    return uint64_t(failedAttemptsCount(now)) >= m_attemptsAllowed;
}

// Unlike loadFailures, it does no clamping and never writes.
std::vector<int64_t> VqPasscodeLock::failureTimes() const {
    std::vector<int64_t> times;
    auto texts = rt::UserDefaults::standard().stringArrayForKey(kErrorTimesKey).value_or(std::vector<std::string>{});
    for (const std::string& text : texts) {
        int64_t t = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), t);
        if (ec == std::errc() && end == text.data() + text.size()) times.push_back(t);
    }
    return times;
}
