#include "playback/FilePosition.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace filepos {

int timeOfDay(DateTime t) { return t.hour() * 3600 + t.minute() * 60 + t.second(); }

Clock positionInFile(const DirInfo& file, double p) {
    const int s = timeOfDay(file.startTime());
    const int e = timeOfDay(file.endTime());
    if (!std::isfinite(p)) p = 0;
    double span = double(e - s) * p;
    // A device may stamp a frame far outside its file; keep the clock within a day.
    if (span > 86400) span = 86400;
    if (span < -86400) span = -86400;
    Clock c;
    c.seconds = s + int(span); // truncated toward zero
    if (c.seconds < 0) c.seconds = 0;
    if (c.seconds > 86399) c.seconds = 86399;
    c.hour = c.seconds / 3600;
    c.min = (c.seconds % 3600) / 60;
    c.sec = c.seconds % 60;
    return c;
}

bool reachesEnd(const DirInfo& file, double p) {
    if (!std::isfinite(p)) return false;
    const int s = timeOfDay(file.startTime());
    const int e = timeOfDay(file.endTime());
    if (p >= 1.0 || e <= s) return p >= 1.0;
    // Frames are stamped to the second: the file's last second has begun.
    return positionInFile(file, p).seconds >= e - 1;
}

std::optional<SeekTarget> seekTarget(const std::vector<DirInfo>& files, int t) {
    for (size_t i = 0; i < files.size(); ++i) {
        const int s = timeOfDay(files[i].startTime());
        const int e = timeOfDay(files[i].endTime());
        if (s <= t && e > t) return SeekTarget{int(i), double(t - s) / double(e - s)};
    }
    return std::nullopt;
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
