/*
 * Converts calendar fields to and from seconds since 2000-01-01, prints and parses them as text,
 * packs them into the 32-bit date word, and cuts a received byte stream into header-and-payload
 * packets. The calendar helpers count days from 1970, shifted by kEpoch2000. PacketReader holds
 * fed bytes behind a read position; next takes at most one packet per call, so callers loop until
 * it returns 0.
 */
#include "tools/devsim/Wire.h"

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <ctime>

namespace devsim {

namespace {

// Days from 1970-01-01 to the given civil date (Howard Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the last months of the year before, which puts the leap day at
    // the end of the counted year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yy + (m <= 2));
}

const int64_t kEpoch2000 = days_from_civil(2000, 1, 1);

} // namespace

int64_t to_seconds(const CivilTime& t) {
    // Only month and day are clamped; a day past the month's end, such as 31 in April, rolls into
    // the next month through the day count.
    const int month = std::clamp(t.month, 1, 12);
    const int day = std::clamp(t.day, 1, 31);
    const int64_t days = days_from_civil(t.year, unsigned(month), unsigned(day)) - kEpoch2000;
    return days * 86400 + int64_t(t.hour) * 3600 + int64_t(t.minute) * 60 + t.second;
}

CivilTime from_seconds(int64_t s) {
    // Rounds down rather than toward zero so rest stays 0..86399: s = -1 gives days -1 and rest
    // 86399, that is 23:59:59 of the day before.
    int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
    int64_t rest = s - days * 86400;
    CivilTime t;
    civil_from_days(days + kEpoch2000, t.year, t.month, t.day);
    t.hour = int(rest / 3600);
    t.minute = int(rest / 60 % 60);
    t.second = int(rest % 60);
    return t;
}

CivilTime local_now(int64_t offset_seconds) {
    time_t now = time(nullptr);
    struct tm tmv {};
    localtime_r(&now, &tmv);
    CivilTime t{tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec};
    if (offset_seconds) t = from_seconds(to_seconds(t) + offset_seconds);
    return t;
}

std::string to_text(const CivilTime& t) {
    char buf[48];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
             t.second);
    return buf;
}

bool parse_time(const std::string& text, CivilTime& out) {
    CivilTime t;
    int n = sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second);
    // Four fields, an hour without minutes, fail; fields not read keep their zero defaults.
    if (n != 3 && n != 5 && n != 6) return false;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
        t.minute > 59 || t.second < 0 || t.second > 59)
        return false;
    out = t;
    return true;
}

uint32_t pack_date(const CivilTime& t) {
    // Only the year is clamped; other fields are masked to their widths, so minute 64 packs as 0.
    const uint32_t y = uint32_t(std::clamp(t.year - 2000, 0, 63));
    return uint32_t(t.second & 63) | (uint32_t(t.minute & 63) << 6) | (uint32_t(t.hour & 31) << 12) |
           (uint32_t(t.day & 31) << 17) | (uint32_t(t.month & 15) << 22) | (y << 26);
}

CivilTime unpack_date(uint32_t w) {
    CivilTime t;
    t.second = int(w & 63);
    t.minute = int((w >> 6) & 63);
    t.hour = int((w >> 12) & 31);
    t.day = int((w >> 17) & 31);
    t.month = int((w >> 22) & 15);
    t.year = 2000 + int(w >> 26);
    return t;
}

int PacketReader::next(Packet& out) {
    if (m_failed) return -1;
    if (buffered() < kHeaderSize) return 0;
    const uint8_t* p = m_buf.data() + m_pos;
    const uint32_t len = kry::get_le32(p + 4);
    // Checked from the header alone, so an oversized declaration fails before its payload is
    // buffered; later calls keep returning -1.
    if (len > m_max) {
        m_failed = true;
        m_buf.clear();
        m_pos = 0;
        return -1;
    }
    if (buffered() < kHeaderSize + size_t(len)) return 0;
    std::copy(p, p + kHeaderSize, out.header.begin());
    out.payload.assign(p + kHeaderSize, p + kHeaderSize + len);
    m_pos += kHeaderSize + len;
    // Erasing the consumed front only once it passes 64 KiB keeps the byte moves rare while
    // bounding the dead bytes kept.
    if (m_pos == m_buf.size()) {
        m_buf.clear();
        m_pos = 0;
    } else if (m_pos > 65536) {
        m_buf.erase(m_buf.begin(), m_buf.begin() + std::ptrdiff_t(m_pos));
        m_pos = 0;
    }
    return 1;
}

} // namespace devsim
