// The texts and geometry that the event screens share: an event's title and its line with local
// time, device and channel, a row's height and the size of its picture strip, and the list of
// rows whose picture is hidden. Plain functions, any thread.
#pragma once

#include "platform/ui/Types.h"

#include <functional>
#include <string>
#include <vector>

namespace eventcentre {

constexpr double kRowHeightWithPicture = 203;
constexpr double kRowHeightWithoutPicture = 96;
constexpr double kRowHeightUnknown = 250; // a row beyond the height list

// The alarm type's title: Common's title of the type, or "" for a type without one.
std::string alarmTitle(int alarmType);

// Whether the title says what happened (a disk, the channels' video); the other titles are plain
// and the detail line carries the type's code.
bool titleNamesTheAlarm(int alarmType);

// "yyyy-MM-dd HH:mm:ss" (or the media key's stamp "yyyyMMddHHmmss") in UTC to
// "yyyy-MM-dd HH:mm:ss" in the phone's zone; "" when it is no such time.
std::string localTimeOfUTC(const std::string& utcTime);

// How a row names the device: its name with the serial after it, or the serial alone when the
// device list has no other name for it.
std::string deviceText(const std::string& serial, const std::string& deviceName);

// The line under the title: local time, the device, the channel counted from 1 unless the alarm
// concerns no channel (-1, or any other negative number), and the code of a type whose title does
// not say what happened.
std::string detailLine(const std::string& utcTime, const std::string& serial, int channel, int alarmType,
                       const std::string& deviceName = {});

// 203 when the event has a picture that is not hidden, else 96.
double rowHeight(int medianum, bool hidden = false);

// The picture strip of a row: origin (12, 54), height 95, width 127 for one or two pictures (one
// picture shows) and 296 for more; zero size without a picture.
ui::Rect stripFrame(int medianum);

// The rows whose picture the user hid, kept in step with the list when a row leaves it: the row
// goes and the rows below it move up by one.
class HiddenRows {
public:
    bool contains(int row) const;
    void add(int row);
    void remove(int row);
    void rowDeleted(int row);
    void clear() { m_rows.clear(); }
    const std::vector<int>& rows() const { return m_rows; }

private:
    std::vector<int> m_rows; // ascending
};

// Blocking work of the event screens (table calls, picture fetches, device teardown) on a global
// queue, counted, so that whoever ends the process (or a test) can wait until none is left. The
// work's closure is released on the main thread after it ran (a screen it holds dies there), and
// the work counts as done once that has happened.
void runInBackground(std::function<void()> work);
int backgroundWorkInFlight();
// Waits until no background work is left or the deadline passes; true when none is left. On the
// main thread it serves the main loop while it waits.
bool waitForBackgroundWork(double seconds);

} // namespace eventcentre
