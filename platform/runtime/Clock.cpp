/*
 * Keeps the process-wide clock and the registry of time-change listeners, each in its own
 * never-destroyed, mutex-guarded state. setCurrent, FakeClock::advance and FakeClock::setWall
 * change time and then call notifyTimeChanged, which runs every listener so that waiters re-read
 * their deadlines. SystemClock reads the real steady and system clocks, while FakeClock holds both
 * times fixed until it is stepped.
 */
#include "platform/runtime/Clock.h"

#include <map>

namespace rt {

namespace {

struct ClockState {
    std::mutex mutex;
    std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
};

ClockState& clockState() {
    static ClockState* s = new ClockState; // never destroyed: threads may read it during exit
    return *s;
}

struct Listeners {
    std::mutex mutex;
    // Ids start at 1 and only grow, so 0 is never issued and a removed id is not handed out again.
    Clock::ListenerId next = 1;
    std::map<Clock::ListenerId, std::function<void()>> fns;
};

Listeners& listeners() {
    static Listeners* l = new Listeners;
    return *l;
}

} // namespace

int64_t Clock::unixSeconds() const {
    // duration_cast truncates toward zero, so a wall time 1.5 s before 1970 gives -1.
    return std::chrono::duration_cast<std::chrono::seconds>(wallNow().time_since_epoch()).count();
}

std::shared_ptr<Clock> Clock::current() {
    auto& s = clockState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.clock;
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    {
        auto& s = clockState();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The swap happens under the lock, but the lock is released before notifying, so a
        // listener may call current() without deadlocking.
        s.clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
    }
    notifyTimeChanged();
}

Clock::ListenerId Clock::addTimeChangeListener(std::function<void()> fn) {
    auto& l = listeners();
    std::lock_guard<std::mutex> lock(l.mutex);
    ListenerId id = l.next++;
    l.fns.emplace(id, std::move(fn));
    return id;
}

void Clock::removeTimeChangeListener(ListenerId id) {
    auto& l = listeners();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.fns.erase(id);
}

void Clock::notifyTimeChanged() {
    // Called under the registry lock so that a listener is never called after its removal returned.
    auto& l = listeners();
    // std::mutex is not recursive: a listener that adds or removes a listener on this same thread
    // would deadlock.
    std::lock_guard<std::mutex> lock(l.mutex);
    for (auto& [id, fn] : l.fns)
        fn();
}

Duration SystemClock::realWaitFor(TimePoint deadline) const {
    auto d = deadline - std::chrono::steady_clock::now();
    // A deadline already passed gives zero rather than a negative wait.
    return d.count() > 0 ? std::chrono::duration_cast<Duration>(d) : Duration::zero();
}

FakeClock::FakeClock() : m_now(std::chrono::steady_clock::now()), m_wall(std::chrono::system_clock::now()) {}

FakeClock::FakeClock(TimePoint start, WallTime wallStart) : m_now(start), m_wall(wallStart) {}

Clock::TimePoint FakeClock::now() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

Clock::WallTime FakeClock::wallNow() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wall;
}

Duration FakeClock::realWaitFor(TimePoint deadline) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (deadline <= m_now) return Duration::zero();
    // Every future deadline gets one hour; advance() wakes the waiter earlier through the
    // listeners.
    return std::chrono::hours(1);
}

void FakeClock::advance(Duration step) {
    if (step.count() <= 0) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += std::chrono::duration_cast<TimePoint::duration>(step);
        m_wall += std::chrono::duration_cast<WallTime::duration>(step);
    }
    // Notified only after m_mutex is released, so listeners can call now() and wallNow().
    notifyTimeChanged();
}

void FakeClock::setWall(WallTime wall) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wall = wall;
    }
    notifyTimeChanged();
}

} // namespace rt
