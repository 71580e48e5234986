// Date texts with fixed patterns in the C locale (ASCII digits, Gregorian calendar), in the
// process's time zone (TZ) or in UTC. Pattern letters: yyyy MM dd HH mm ss SSS Z (zone offset
// "+hhmm"); every other character stands for itself.
//
// parse() is strict: every field must have exactly its digits and a valid value (no 2015-02-30,
// no 24:00:00), and nothing may follow. With Z the zone comes from the text. Fields the pattern
// lacks take 1970-01-01 00:00:00. A local time that occurs twice (the hour the clocks go back)
// reads as the first of the two; one that does not exist (the hour they go forward) reads as the
// same time of the old offset, which lands past the gap.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace rt {

using Date = std::chrono::system_clock::time_point;

class DateFormatter {
public:
    enum class Zone { Local, UTC };

    explicit DateFormatter(std::string pattern, Zone zone = Zone::Local);

    std::string format(Date date) const;
    std::optional<Date> parse(std::string_view text) const;

    const std::string& pattern() const { return m_pattern; }
    Zone zone() const { return m_zone; }

    static Date fromUnixSeconds(int64_t seconds);
    static int64_t unixSeconds(Date date);

private:
    std::string m_pattern;
    Zone m_zone;
};

} // namespace rt
