// Common: the helpers every screen shares: the text of a string key, the title of an alarm type and
// local/UTC date texts. (The cloud list's loading state, the last alarm push's device and the event
// centre's reload flag are the cloud account's: cloud::Account.) JSON conversion is the cloud
// client's (WebRESTData), the alarm-picture fetch the event store's (EventPictureFetch).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class Common {
public:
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

    Common() = delete;
};
