/*
 * Wraps the string table and the date formatter. An alarm type yields a key only when it appears
 * in the fixed list of fifteen codes. Each date conversion parses with one pattern and zone, then
 * formats with the other, and answers nothing when the parse fails.
 */
#include "base/Common.h"

#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/StringTable.h"

#include <array>
#include <cstdio>

namespace {

constexpr std::array<int32_t, 15> kAlarmTitleCodes = {
    0x0000, 0x0001, 0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106,
    0x0107, 0x0201, 0x0301, 0x0302, 0x0303, 0x0304, 0x0305,
};

constexpr const char* kLocalPattern = "yyyy-MM-dd HH:mm:ss";
constexpr const char* kZonedPattern = "yyyy-MM-dd HH:mm:ss Z";

} // namespace

std::string Common::LocalizedString(const std::string& key) {
    return rt::StringTable::main().text(key);
}

std::optional<std::string> Common::alarmTitleKey(int32_t alarmType) {
    // A linear search of the fixed list; any code not in it, negative ones included, falls through
    // to nothing.
    for (int32_t code : kAlarmTitleCodes) {
        if (code != alarmType) continue;
        char key[32];
        // For example, 0x0101 gives "alarmPush_alarm_0x0101"; %04X pads to four upper-case hex
        // digits.
        std::snprintf(key, sizeof key, "alarmPush_alarm_0x%04X", unsigned(code));
        return std::string(key);
    }
    return std::nullopt;
}

std::optional<std::string> Common::getAlarmTitleFromAlarmType(int32_t alarmType) {
    auto key = alarmTitleKey(alarmType);
    if (!key) return std::nullopt;
    return LocalizedString(*key);
}

std::optional<std::string> Common::getUTCFormateLocalDate(const std::string& localDate) {
    auto date = rt::DateFormatter(kLocalPattern, rt::DateFormatter::Zone::Local).parse(localDate);
    if (!date) return std::nullopt;
    return rt::DateFormatter(kZonedPattern, rt::DateFormatter::Zone::UTC).format(*date);
}

std::optional<std::string> Common::getLocalDateFormateUTCDate(const std::string& utcDate) {
    auto date = rt::DateFormatter(kZonedPattern, rt::DateFormatter::Zone::Local).parse(utcDate);
    if (!date) return std::nullopt;
    return rt::DateFormatter(kLocalPattern, rt::DateFormatter::Zone::Local).format(*date);
}
