// Common: the one cross-screen object of the application and the helpers every screen shares.
//
// Three fields shared by the screens and their background work, safe from any thread: the loading
// state of the cloud device list, the device serial number of the last alarm push and the event
// centre's reload flag. The cloud account keeps them (CloudListState); Common answers them under
// their shell names. Class operations: the text of a string key, the title of an alarm type and
// local/UTC date texts. JSON conversion is the cloud client's (WebRESTData), the alarm-picture
// fetch the event store's (EventPictureFetch).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class Common {
public:
    // Loading states of the cloud device list.
    enum : uint64_t { kP2PListIdle = 0, kP2PListLoading = 1, kP2PListLoaded = 2, kP2PListFailed = 3 };

    // The one instance, made on first use (thread-safe) and never released.
    static Common& sharedInstance();

    uint64_t isP2PListNew() const;
    void setIsP2PListNew(uint64_t state);
    std::optional<std::string> pushDeviceUID() const;
    void setPushDeviceUID(std::optional<std::string> uid);
    // Answers the serial number and clears it in one step (the event centre's read-and-clear).
    std::optional<std::string> takePushDeviceUID();
    bool isPullInEvent() const;
    void setIsPullInEvent(bool on);
    // Answers the flag and clears it in one step.
    bool takeIsPullInEvent();

    // The text of a key in the application's string table; a key the table lacks answers itself.
    static std::string LocalizedString(const std::string& key);

    // "alarmPush_alarm_0x" and the code in four hex digits, for the fifteen codes that have a
    // title; nothing for any other code.
    static std::optional<std::string> alarmTitleKey(int32_t alarmType);
    // The localised title of an alarm type; nothing for a code without one.
    static std::optional<std::string> getAlarmTitleFromAlarmType(int32_t alarmType);

    // "yyyy-MM-dd HH:mm:ss" in the phone's zone -> "yyyy-MM-dd HH:mm:ss Z" in UTC; nothing when the
    // text does not match exactly.
    static std::optional<std::string> getUTCFormateLocalDate(const std::string& localDate);
    // "yyyy-MM-dd HH:mm:ss Z" (any offset) -> "yyyy-MM-dd HH:mm:ss" in the phone's zone.
    static std::optional<std::string> getLocalDateFormateUTCDate(const std::string& utcDate);

    Common(const Common&) = delete;
    Common& operator=(const Common&) = delete;

    // Back to the fields of a fresh launch (tests run several launches in one process).
    void resetForLaunch();

private:
    Common() = default;
};
