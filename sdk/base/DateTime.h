// DateTime: the packed 32-bit date word of recorded files and media frames (little-endian on the
// wire): second bits 0-5, minute 6-11, hour 12-16, day 17-21 (1-31), month 22-25 (1-12), year
// minus 2000 bits 26-31. A plain value; the fields are read as stored, never checked.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct DateTime {
    uint32_t value = 0;

    int second() const { return int(value & 0x3f); }
    int minute() const { return int((value >> 6) & 0x3f); }
    int hour() const { return int((value >> 12) & 0x1f); }
    int day() const { return int((value >> 17) & 0x1f); }
    int month() const { return int((value >> 22) & 0x0f); }
    int year() const { return int(value >> 26); } // years since 2000
    int fullYear() const { return 2000 + year(); }

    // Packs the fields; each is masked to its bit width (year: full year, 2000-2063).
    static DateTime make(int fullYear, int month, int day, int hour, int minute, int second);
    // Reads / writes the 4-byte little-endian word.
    static DateTime read(const uint8_t* p);
    void write(uint8_t* p) const;

    // "%i-%02i-%02i %02i:%02i:%02i" from the full year, month, day, hour, minute, second.
    std::string text() const;
    // The moment these fields name in the process's local time zone (daylight saving decided by
    // the zone). Fields out of range are normalised as the C library does.
    time_t toLocalTime() const;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};
