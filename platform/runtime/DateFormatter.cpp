/*
 * Formats and parses dates against a fixed pattern. tokenize splits the pattern into field tokens
 * and literal characters. format fills the fields from the broken-down UTC or local time. parse
 * reads exactly that many digits per field, checks the values, then turns the fields into an
 * instant, trying nearby zone offsets for local times. fromUnixSeconds and unixSeconds convert
 * between whole seconds and Date.
 */
#include "platform/runtime/DateFormatter.h"

#include <ctime>
#include <vector>

namespace rt {

namespace {

enum class Tok { Literal, Year, Month, Day, Hour, Minute, Second, Milli, Zone };

struct Piece {
    Tok tok;
    // The character a Literal piece stands for; field pieces leave it 0.
    char ch = 0;
};

std::vector<Piece> tokenize(const std::string& p) {
    std::vector<Piece> out;
    // Length of the run of c that starts at i.
    auto run = [&](size_t i, char c) {
        size_t n = 0;
        while (i + n < p.size() && p[i + n] == c)
            ++n;
        return n;
    };
    for (size_t i = 0; i < p.size();) {
        char c = p[i];
        size_t n = run(i, c);
        Tok t = Tok::Literal;
        size_t want = 0;
        switch (c) {
        case 'y':
            t = Tok::Year, want = 4;
            break;
        case 'M':
            t = Tok::Month, want = 2;
            break;
        case 'd':
            t = Tok::Day, want = 2;
            break;
        case 'H':
            t = Tok::Hour, want = 2;
            break;
        case 'm':
            t = Tok::Minute, want = 2;
            break;
        case 's':
            t = Tok::Second, want = 2;
            break;
        case 'S':
            t = Tok::Milli, want = 3;
            break;
        case 'Z':
            t = Tok::Zone, want = 1;
            break;
        default:
            break;
        }
        // A letter is a field only when its run has exactly the field's length. Otherwise its
        // first letter becomes a literal and scanning resumes one character later. So "yy" gives
        // two literal 'y', and "yyyyy" gives a literal 'y' followed by a Year.
        if (t != Tok::Literal && n == want) {
            out.push_back({t});
            i += n;
        } else {
            out.push_back({Tok::Literal, c});
            ++i;
        }
    }
    return out;
}

int64_t floorDiv(int64_t a, int64_t b) {
    // Rounds toward negative infinity for positive b, unlike '/': floorDiv(-1500, 1000) is -2, not
    // -1.
    return (a >= 0) ? a / b : -((-a + b - 1) / b);
}

bool isLeap(int y) {
    // Gregorian rule: 2000 is a leap year, 1900 is not.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
int daysInMonth(int y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12.
    return (m == 2 && isLeap(y)) ? 29 : d[m - 1];
}

void put(std::string& out, long v, int digits) {
    char buf[32];
    // Zero-pads to at least `digits` digits; a wider value is written in full, not cut.
    std::snprintf(buf, sizeof buf, "%0*ld", digits, v);
    out += buf;
}

struct Fields {
    // The values a field absent from the pattern keeps: 1970-01-01 00:00:00.000 with no zone.
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, milli = 0;
    bool hasZone = false;
    int zoneSeconds = 0;
};

bool sameFields(const std::tm& a, const Fields& f) {
    // Milliseconds are not compared; only the fields a local-time reading reproduces.
    return a.tm_year == f.year - 1900 && a.tm_mon == f.month - 1 && a.tm_mday == f.day &&
           a.tm_hour == f.hour && a.tm_min == f.minute && a.tm_sec == f.second;
}

} // namespace

DateFormatter::DateFormatter(std::string pattern, Zone zone) : m_pattern(std::move(pattern)), m_zone(zone) {}

Date DateFormatter::fromUnixSeconds(int64_t seconds) {
    return Date(std::chrono::seconds(seconds));
}

int64_t DateFormatter::unixSeconds(Date date) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    // Floored, so -1 ms falls in second -1.
    return floorDiv(ms, 1000);
}

std::string DateFormatter::format(Date date) const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    std::time_t secs = std::time_t(floorDiv(ms, 1000));
    // Always 0 to 999 because secs is floored: -1500 ms gives secs -2 and milli 500.
    int milli = int(ms - int64_t(secs) * 1000);
    std::tm tm{};
    long offset = 0;
    if (m_zone == Zone::UTC) {
        gmtime_r(&secs, &tm);
    } else {
        // Re-reads TZ on every call, so a changed TZ takes effect.
        tzset();
        localtime_r(&secs, &tm);
        // Seconds east of UTC. In UTC it stays 0, so Z writes "+0000".
        offset = tm.tm_gmtoff;
    }
    std::string out;
    for (auto& p : tokenize(m_pattern)) {
        switch (p.tok) {
        case Tok::Literal:
            out += p.ch;
            break;
        case Tok::Year:
            put(out, tm.tm_year + 1900L, 4);
            break;
        case Tok::Month:
            put(out, tm.tm_mon + 1, 2);
            break;
        case Tok::Day:
            put(out, tm.tm_mday, 2);
            break;
        case Tok::Hour:
            put(out, tm.tm_hour, 2);
            break;
        case Tok::Minute:
            put(out, tm.tm_min, 2);
            break;
        case Tok::Second:
            put(out, tm.tm_sec, 2);
            break;
        case Tok::Milli:
            put(out, milli, 3);
            break;
        case Tok::Zone: {
            long a = offset < 0 ? -offset : offset;
            out += offset < 0 ? '-' : '+';
            put(out, a / 3600, 2);
            // Seconds of the offset are dropped; -12600 gives "-0330".
            put(out, (a / 60) % 60, 2);
            break;
        }
        }
    }
    return out;
}

std::optional<Date> DateFormatter::parse(std::string_view text) const {
    Fields f;
    size_t i = 0;
    auto num = [&](int digits, int& out) {
        // Needs exactly `digits` ASCII digits, with no sign or spaces. On failure i is left
        // unchanged.
        if (i + size_t(digits) > text.size()) return false;
        int v = 0;
        for (int k = 0; k < digits; ++k) {
            char c = text[i + size_t(k)];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        i += size_t(digits);
        out = v;
        return true;
    };
    for (auto& p : tokenize(m_pattern)) {
        bool ok = true;
        switch (p.tok) {
        case Tok::Literal:
            ok = i < text.size() && text[i] == p.ch;
            i += ok ? 1 : 0;
            break;
        case Tok::Year:
            ok = num(4, f.year);
            break;
        case Tok::Month:
            ok = num(2, f.month);
            break;
        case Tok::Day:
            ok = num(2, f.day);
            break;
        case Tok::Hour:
            ok = num(2, f.hour);
            break;
        case Tok::Minute:
            ok = num(2, f.minute);
            break;
        case Tok::Second:
            ok = num(2, f.second);
            break;
        case Tok::Milli:
            ok = num(3, f.milli);
            break;
        case Tok::Zone: {
            // A missing sign fails here directly.
            if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return std::nullopt;
            int sign = text[i] == '-' ? -1 : 1;
            ++i;
            int hh = 0, mm = 0;
            ok = num(2, hh) && num(2, mm) && hh <= 23 && mm <= 59;
            f.hasZone = true;
            f.zoneSeconds = sign * (hh * 3600 + mm * 60);
            break;
        }
        }
        if (!ok) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // The month is checked before daysInMonth uses it as an index. The year has four digits, so it
    // is 0 to 9999.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month) || f.hour > 23 ||
        f.minute > 59 || f.second > 59)
        return std::nullopt;

    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    int64_t secs;
    if (f.hasZone || m_zone == Zone::UTC) {
        // With an offset in the text, the fields read as UTC minus that offset: "12:00+0200" is
        // 10:00 UTC.
        secs = int64_t(timegm(&tm)) - (f.hasZone ? f.zoneSeconds : 0);
    } else {
        tzset();
        // The offsets in force a day before, at and a day after the fields read as UTC cover any
        // single change of offset; keep the earliest instant whose local reading gives the fields.
        const int64_t u = int64_t(timegm(&tm));
        auto offsetAt = [](int64_t t) {
            std::time_t v = std::time_t(t);
            std::tm lt{};
            localtime_r(&v, &lt);
            return int64_t(lt.tm_gmtoff);
        };
        const int64_t before = offsetAt(u - 86400);
        std::optional<int64_t> best;
        // Gap example: the offset goes from +3600 to +7200 at 02:00 local and the fields say
        // 02:30. Then u-3600 reads back 03:30 and u-7200 reads 01:30, so neither matches and
        // u-3600 is used. Overlap example: the offset goes from +7200 to +3600 at 03:00 local and
        // the fields say 02:30. Both u-7200 and u-3600 read back 02:30, so the earlier one,
        // u-7200, is kept.
        for (int64_t off : {before, offsetAt(u), offsetAt(u + 86400)}) {
            std::time_t v = std::time_t(u - off);
            std::tm back{};
            localtime_r(&v, &back);
            if (sameFields(back, f) && (!best || int64_t(v) < *best)) best = int64_t(v);
        }
        // A time inside a gap: read it with the offset in force before the change.
        if (!best) best = u - before;
        secs = *best;
    }
    // The clock counts nanoseconds in 64 bits (about 1677 to 2262): a time it cannot hold is
    // refused rather than wrapped around.
    using namespace std::chrono;
    constexpr int64_t maxSecs = duration_cast<seconds>(Date::duration::max()).count();
    constexpr int64_t minSecs = duration_cast<seconds>(Date::duration::min()).count();
    // The strict bounds leave room for the up to 999 ms added next, so the sum stays within the
    // clock's range.
    if (secs >= maxSecs || secs <= minSecs) return std::nullopt;
    return Date(seconds(secs) + milliseconds(f.milli));
}

} // namespace rt
