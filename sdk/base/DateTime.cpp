/*
 * Packs, stores and converts the 32-bit date word whose layout DateTime.h gives. make uses the
 * same shifts and masks as the field getters, so the values it packs read back unchanged while
 * each is within its bit width.
 */
#include "sdk/base/DateTime.h"

#include "sdk/base/ByteOrder.h"

#include <cstdio>

DateTime DateTime::make(int fullYear, int month, int day, int hour, int minute, int second) {
    DateTime d;
    // For example, 2024-03-15 10:30:45 packs 24 into bits 26-31, 3 into 22-25, 15 into 17-21, 10
    // into 12-16, 30 into 6-11 and 45 into 0-5. Year 1999 gives -1, which the mask turns into 63,
    // so it reads back as 2063.
    d.value = (uint32_t(second) & 0x3f) | ((uint32_t(minute) & 0x3f) << 6) | ((uint32_t(hour) & 0x1f) << 12) |
              ((uint32_t(day) & 0x1f) << 17) | ((uint32_t(month) & 0x0f) << 22) |
              ((uint32_t(fullYear - 2000) & 0x3f) << 26);
    return d;
}

DateTime DateTime::read(const uint8_t* p) {
    DateTime d;
    d.value = kry::get_le32(p);
    return d;
}

void DateTime::write(uint8_t* p) const {
    kry::put_le32(p, value);
}

std::string DateTime::text() const {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%i-%02i-%02i %02i:%02i:%02i", fullYear(), month(), day(), hour(),
                  minute(), second());
    return buf;
}

time_t DateTime::toLocalTime() const {
    std::tm tm{};
    tm.tm_year = fullYear() - 1900;
    tm.tm_mon = month() - 1;
    tm.tm_mday = day();
    tm.tm_hour = hour();
    tm.tm_min = minute();
    tm.tm_sec = second();
    // -1 leaves it to mktime to decide whether daylight saving applies.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}
