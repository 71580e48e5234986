// The clock that timers, delayed blocks, the passcode lockout and animations read. Tests replace
// it with a FakeClock and step time by hand; everything else uses the system clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rt {

using Duration = std::chrono::nanoseconds;

class Clock {
public:
    // A monotonic point: only differences between two points mean anything.
    using TimePoint = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    virtual WallTime wallNow() const = 0;

    // How long a thread should block in real time to reach `deadline` on this clock. A fake clock
    // never reaches a future deadline by itself, so it answers a long wait that its advance() cuts short.
    virtual Duration realWaitFor(TimePoint deadline) const = 0;

    // Seconds since 1970 of wallNow().
    int64_t unixSeconds() const;

    // The process-wide clock (the system clock unless a test set another).
    static std::shared_ptr<Clock> current();
    // nullptr restores the system clock. Wakes every waiter so that it re-reads its deadline.
    static void setCurrent(std::shared_ptr<Clock> clock);

    // Waiters (run loops, the delayed-block scheduler) that must re-check their deadlines when
    // time jumps. The callback must only wake its owner; it runs on the thread that moved time.
    using ListenerId = uint64_t;
    static ListenerId addTimeChangeListener(std::function<void()> fn);
    static void removeTimeChangeListener(ListenerId id);

protected:
    static void notifyTimeChanged();
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
    Duration realWaitFor(TimePoint deadline) const override;
};

// Time stands still until advance() or setWall(). Starts at the real time of its creation, so that
// deadlines taken before a test installs it stay in a sensible range.
class FakeClock final : public Clock {
public:
    FakeClock();
    FakeClock(TimePoint start, WallTime wallStart);

    TimePoint now() const override;
    WallTime wallNow() const override;
    Duration realWaitFor(TimePoint deadline) const override;

    // Moves both the monotonic and the wall time forward (negative steps are ignored).
    void advance(Duration step);
    // Sets the wall time only (a user changing the phone's clock); the monotonic time stays.
    void setWall(WallTime wall);

private:
    mutable std::mutex m_mutex;
    TimePoint m_now;
    WallTime m_wall;
};

// Installs a clock for its own lifetime (a test's scope) and puts the previous one back.
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> clock) : m_previous(Clock::current()) {
        Clock::setCurrent(std::move(clock));
    }
    ~ScopedClock() { Clock::setCurrent(m_previous); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::shared_ptr<Clock> m_previous;
};

} // namespace rt
