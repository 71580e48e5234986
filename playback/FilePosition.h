// FilePosition: the arithmetic of playing a day's recorded files on a timeline. A file's place in
// the day is its start time of day (seconds since midnight) and its length; a file whose end time
// of day is not later than its start ends on the next day (a recording across midnight). A frame's
// position within a file is a fraction 0..1. These helpers turn one into the other and find the
// file under a time of day. No state, any thread.
#pragma once

#include "sdk/device/facade/qxkry.h"

#include <ctime>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace filepos {

// hour x 3600 + minute x 60 + second.
int timeOfDay(DateTime t);

// Seconds from the file's start to its end. An end at or before the start's time of day lies on
// the next day when its date says so, or whenever it is earlier than the start.
int fileLength(const DirInfo& file);

struct Clock {
    int seconds = 0; // time of day, 0..86399
    int hour = 0, min = 0, sec = 0;
    int elapsed = 0;   // seconds since the file's start
    int dayOffset = 0; // 1 once the position has passed midnight after the file's start
    int year = 0, month = 0, day = 0; // the calendar day of the position (full year)
};

// Where a fraction p of the file lies: start + p x length, truncated toward zero to whole seconds
// and kept within the file.
Clock positionInFile(const DirInfo& file, double p);

// True when a frame at fraction p lies in the last second of the file (or past its end): the
// moment to go on to the next file. A file without length ends only at 1.0.
bool reachesEnd(const DirInfo& file, double p);

struct SeekTarget {
    int index = 0;
    double percent = 0;
};
// The first file in list order with start <= t < start + length (t a time of day on the day the
// files start on, 86400 being its end), and where t lies in it; nothing when t falls before,
// between or after the files.
std::optional<SeekTarget> seekTarget(const std::vector<DirInfo>& files, int timeOfDaySeconds);

// The file that starts first after t (a time of day), or nothing when none does.
std::optional<int> nextFileAfter(const std::vector<DirInfo>& files, int timeOfDaySeconds);

// The integer value of an offset text: its leading, optionally signed digits ("-15s" is -15,
// "20s" 20); 0 when it has none. Bounded to a day either way.
int offsetSeconds(const std::string& text);

// "%02d:%02d:%02d".
std::string clockText(int hour, int min, int sec);

} // namespace filepos
