/*
 * SystemClock reads steady_clock as seconds and sleeps on the calling thread; system() hands out
 * one shared instance, and media_local_time turns calendar fields into a time point through mktime
 * in the local zone.
 */
#include "sdk/media/MediaClock.h"

#include <ctime>
#include <thread>

namespace {

class SystemClock final : public MediaClock {
public:
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    void idle(double seconds, const std::function<void(double)>& waitForEvent) override {
        // With no waiting function the pause is a plain sleep of the whole span.
        if (waitForEvent) waitForEvent(seconds);
        else sleep(seconds);
    }
};

} // namespace

std::shared_ptr<MediaClock> MediaClock::system() {
    // A function-local static, built once, thread-safely, on the first call.
    static const std::shared_ptr<MediaClock> clock = std::make_shared<SystemClock>();
    return clock;
}

std::chrono::system_clock::time_point media_local_time(int year, int month, int day, int hour, int minute,
                                                       int second, bool* ok) {
    // Day is checked only against 31; mktime normalizes the rest, so day 31 of month 2 rolls into
    // month 3.
    bool valid = year >= 1900 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
                 hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
    if (ok) *ok = valid;
    if (!valid) return {};
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies at that moment.
    t.tm_isdst = -1;
    std::time_t s = std::mktime(&t);
    if (s == std::time_t(-1)) {
        if (ok) *ok = false;
        return {};
    }
    return std::chrono::system_clock::from_time_t(s);
}
