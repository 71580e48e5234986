// The clock and sleeper of the paced decoders. The system clock is the default; tests replace it
// so that pacing is checked without real time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class MediaClock {
public:
    virtual ~MediaClock() = default;
    // Monotonic time in seconds.
    virtual double now() = 0;
    // Sleeps for the given number of seconds (nothing for 0 or less).
    virtual void sleep(double seconds) = 0;
    // An idle pause of at most the given seconds that may end early: the real clock runs
    // waitForEvent(seconds), which returns as soon as there is work; a clock of virtual time
    // sleeps the whole pause instead.
    virtual void idle(double seconds, const std::function<void(double)>& waitForEvent) {
        (void)waitForEvent;
        sleep(seconds);
    }

    // The clock whose time this one reads (itself, unless it passes another's on): decoders whose
    // clocks share a timeline may share a pacing thread.
    virtual const MediaClock* timeline() const { return this; }

    // The process-wide real clock.
    static std::shared_ptr<MediaClock> system();
};

// Local calendar time (the phone's time zone) of the given fields, as the decoders compare frame
// dates with a file's start and end. Fields out of range give the epoch and *ok false.
std::chrono::system_clock::time_point media_local_time(int year, int month, int day, int hour, int minute,
                                                       int second, bool* ok = nullptr);
