/*
 * Arithmetic for placing recorded files on a day's timeline, with no shared state. fileLength
 * derives a length from the start and end times of day and wraps by a day when needed.
 * positionInFile and reachesEnd build on that length to map a fraction to a clock time and
 * calendar date. seekTarget and nextFileAfter scan a file list by start time of day. The two
 * private day-number converters let a position past midnight carry into the next date.
 */
#include "playback/FilePosition.h"

#include <cctype>
#include <cmath>
#include <algorithm>
#include <cstdio>

namespace filepos {

int timeOfDay(DateTime t) { return t.hour() * 3600 + t.minute() * 60 + t.second(); }

namespace {

constexpr int kDay = 86400;

// Days since 1970-01-01 of a calendar date (proleptic Gregorian).
long daysFromCivil(int y, int m, int d) {
    // Years are counted from March, so February and any leap day end the year; January and
    // February belong to the previous year.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(long z, int& y, int& m, int& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

long dayNumber(DateTime t) { return daysFromCivil(t.fullYear(), t.month(), t.day()); }

} // namespace

int fileLength(const DirInfo& file) {
    const DateTime start = file.startTime(), end = file.endTime();
    const int length = timeOfDay(end) - timeOfDay(start);
    // An end earlier in the day than the start crosses midnight: start 23:00, end 01:00 gives 3600
    // - 82800 + 86400 = 7200.
    if (length < 0) return length + kDay;
    // The same time of day on the next day: a whole day.
    if (length == 0 && dayNumber(end) == dayNumber(start) + 1) return kDay;
    return length;
}

Clock positionInFile(const DirInfo& file, double p) {
    const DateTime start = file.startTime();
    const int s = timeOfDay(start);
    const int length = fileLength(file);
    if (!std::isfinite(p) || p < 0) p = 0;
    // A device may stamp a frame outside its file; the clock stays within it.
    // (A fraction made from whole seconds comes back as those seconds, not one less.)
    double span = double(length) * p + 1e-6;
    // A fraction past 1 is clamped to the end: p = 1.2 on a 3600-second file gives elapsed 3600.
    if (span > length) span = length;
    Clock c;
    c.elapsed = int(span); // truncated toward zero
    const int at = s + c.elapsed;
    // Start 23:30 (84600) plus elapsed 1800 gives at = 86400, so dayOffset is 1, the clock is
    // 00:00:00 and the date is the next day.
    c.dayOffset = at / kDay;
    c.seconds = at % kDay;
    c.hour = c.seconds / 3600;
    c.min = (c.seconds % 3600) / 60;
    c.sec = c.seconds % 60;
    civilFromDays(dayNumber(start) + c.dayOffset, c.year, c.month, c.day);
    return c;
}

bool reachesEnd(const DirInfo& file, double p) {
    if (!std::isfinite(p)) return false;
    if (p >= 1.0) return true;
    const int length = fileLength(file);
    if (length <= 0) return false;
    // Frames are stamped to the second: the file's last second has begun.
    return positionInFile(file, p).elapsed >= length - 1;
}

std::optional<SeekTarget> seekTarget(const std::vector<DirInfo>& files, int t) {
    for (size_t i = 0; i < files.size(); ++i) {
        const int s = timeOfDay(files[i].startTime());
        const int length = fileLength(files[i]);
        // The range is half-open, so a zero-length file never matches and an overlap goes to the
        // lower index; a file at 3600 lasting 1800 takes t = 4500 with percent 0.5.
        if (s <= t && t < s + length) return SeekTarget{int(i), double(t - s) / double(length)};
    }
    return std::nullopt;
}

std::optional<int> nextFileAfter(const std::vector<DirInfo>& files, int t) {
    std::optional<int> best;
    int bestStart = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const int s = timeOfDay(files[i].startTime());
        // Both comparisons are strict: a file starting exactly at t is skipped, and of equal
        // starts the lower index is kept.
        if (s > t && (!best || s < bestStart)) {
            best = int(i);
            bestStart = s;
        }
    }
    return best;
}

int offsetSeconds(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    bool digits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        digits = true;
        // Digits read after value reaches a day are no longer added, so a long run cannot overflow
        // before the clamp below.
        if (value < 86400) value = value * 10 + (text[i] - '0');
    }
    if (!digits) return 0;
    if (value > 86400) value = 86400;
    return int(negative ? -value : value);
}

std::string clockText(int hour, int min, int sec) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour, min, sec);
    return buf;
}

} // namespace filepos
