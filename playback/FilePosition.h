// FilePosition: the arithmetic of playing a day's recorded files on a timeline. A file's place in
// the day is its start and end time of day (seconds since midnight; the dates in the records are
// not compared); a frame's position within a file is a fraction 0..1. These helpers turn one into
// the other and find the file under a time of day. No state, any thread.
#pragma once

#include "sdk/device/facade/qxkry.h"

#include <optional>
#include <string>
#include <vector>

namespace filepos {

// hour x 3600 + minute x 60 + second.
int timeOfDay(DateTime t);

struct Clock {
    int seconds = 0; // time of day
    int hour = 0, min = 0, sec = 0;
};

// The time of day a fraction p of the file stands for: start + p x (end - start), truncated
// toward zero to whole seconds.
Clock positionInFile(const DirInfo& file, double p);

// True when a frame at fraction p lies in the last second of the file (or past its end): the
// moment to go on to the next file. A file without length ends at once.
bool reachesEnd(const DirInfo& file, double p);

struct SeekTarget {
    int index = 0;
    double percent = 0;
};
// The first file in list order with start <= t < end, and where t lies in it; nothing when t
// falls before, between or after the files.
std::optional<SeekTarget> seekTarget(const std::vector<DirInfo>& files, int timeOfDaySeconds);

// The integer value of an offset text: its leading, optionally signed digits ("-15s" is -15,
// "20s" 20); 0 when it has none. Bounded to a day either way.
int offsetSeconds(const std::string& text);

// "%02d:%02d:%02d".
std::string clockText(int hour, int min, int sec);

} // namespace filepos
