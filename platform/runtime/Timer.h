// A one-shot or repeating timer served by a run loop on that loop's thread. A repeating timer
// that fell behind (a long turn, a jump of the fake clock) fires once and is rescheduled from now.
#pragma once

#include "platform/runtime/Clock.h"
#include "platform/runtime/RunLoop.h"

#include <atomic>
#include <functional>
#include <memory>

namespace rt {

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Callback = std::function<void(Timer&)>;

    // Makes a timer and schedules it on `loop` to fire `interval` from now. A repeating timer's
    // interval is at least 0.1 ms.
    static std::shared_ptr<Timer> schedule(Duration interval, bool repeats, Callback callback, RunLoop& loop);
    static std::shared_ptr<Timer> schedule(Duration interval, bool repeats, Callback callback);

    // Thread-safe. Called on the loop's thread (from any callback included), the callback never
    // runs again. Called from another thread, a call that the loop is starting at that very moment
    // may still run once; none starts after that.
    void invalidate();
    bool isValid() const { return m_valid.load(); }
    Duration interval() const { return m_interval; }
    bool repeats() const { return m_repeats; }
    // Runs the callback now on the calling thread; a one-shot timer is invalidated by it.
    void fire();

    Timer(Duration interval, bool repeats, Callback callback);

private:
    friend class RunLoop;
    friend struct RunLoop::Core;
    void runCallback();

    Duration m_interval;
    bool m_repeats;
    Callback m_callback;
    std::atomic<bool> m_valid{true};
    std::weak_ptr<void> m_loop; // RunLoop::Core, kept weak so a timer may outlive its loop
    // Guarded by the loop's lock.
    Clock::TimePoint m_fireAt{};
    uint64_t m_seq = 0;
    bool m_scheduled = false;
};

} // namespace rt
