#include "sdk/protocol/DirInfo.h"

#include "sdk/base/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace {

// Days since 1970-01-01 of a calendar date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

constexpr int64_t kDay = 86400;

// Seconds of a calendar moment on one count (the zone's clock as it reads, no offsets).
int64_t civilSeconds(int year, int month, int day, int hour, int minute, int second) {
    return daysFromCivil(year, month, day) * kDay + hour * 3600 + minute * 60 + second;
}

int64_t civilSeconds(const std::tm& t) {
    return civilSeconds(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

bool validFields(DateTime t) {
    return t.month() >= 1 && t.month() <= 12 && t.day() >= 1 && t.day() <= 31 && t.hour() <= 23 &&
           t.minute() <= 59 && t.second() <= 59;
}

int64_t civilSeconds(DateTime t) {
    return civilSeconds(t.fullYear(), t.month(), t.day(), t.hour(), t.minute(), t.second());
}

// The DateTime of a moment on the civil count (years 2000-2063).
DateTime dateTimeAt(int64_t seconds) {
    const int64_t days = seconds >= 0 ? seconds / kDay : -((-seconds + kDay - 1) / kDay);
    const int64_t rest = seconds - days * kDay;
    int y = 0, m = 0, d = 0;
    civilFromDays(days, y, m, d);
    return DateTime::make(y, m, d, int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
}

} // namespace

RecordListPage appendRecordListEntries(const uint8_t* packet, size_t len, const RecordListWindow& window,
                                       std::vector<DirInfo>& out, std::set<std::array<uint8_t, 24>>* seen) {
    constexpr size_t kHeader = 32;
    RecordListPage page;
    if (!packet || len < kHeader) return page;
    const uint64_t declared = kry::get_le32(packet + 4);
    if (declared < 1) return page;
    const uint64_t payload = std::min<uint64_t>(declared, len - kHeader);
    if (payload < DirInfo::kSize) return page;
    const int64_t to = civilSeconds(window.to);
    const int64_t dayStart = to - (window.to.tm_hour * 3600 + window.to.tm_min * 60 + window.to.tm_sec);
    const int64_t dayLast = dayStart + kDay - 1;
    // A day's search keeps what overlaps its day up to the end; a clip's, what overlaps its window.
    const int64_t from = window.clipToDay ? dayStart : civilSeconds(window.from);
    for (uint64_t off = 0; off + DirInfo::kSize <= payload; off += DirInfo::kSize) {
        ++page.sent;
        DirInfo entry = DirInfo::fromBytes(packet + kHeader + off);
        const DateTime start = entry.startTime(), end = entry.endTime();
        if (!validFields(start) || !validFields(end)) continue;
        const int64_t s = civilSeconds(start), e = civilSeconds(end);
        if (e < s) continue;
        if (!page.lastEnd || e > civilSeconds(*page.lastEnd)) page.lastEnd = end;
        if (seen && !seen->insert(entry.bytes).second) continue;
        // Overlaps [from, to): starts before the end and ends after the start (a file of no length
        // counts when it lies in the window).
        if (!(s < to && (e > from || (e == s && s >= from)))) continue;
        if (window.clipToDay && (s < dayStart || e > dayLast)) {
            const int64_t cs = std::max(s, dayStart), ce = std::min(e, dayLast);
            const uint64_t length = entry.fileLength();
            // The part kept, in the file's length unit (e > s here: the file sticks out of the day).
            const uint64_t part = length * uint64_t(ce - cs) / uint64_t(e - s);
            dateTimeAt(cs).write(entry.bytes.data() + 4);
            dateTimeAt(ce).write(entry.bytes.data() + 8);
            kry::put_le32(entry.bytes.data() + 12, uint32_t(part));
        }
        out.push_back(entry);
        ++page.added;
    }
    return page;
}
