// A thread that runs blocks at given times of the current clock; delayed blocks for queues other
// than the main queue go through it (the main queue uses the main run loop's timers).
#pragma once

#include "platform/runtime/Clock.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace rt {

class Scheduler {
public:
    using Block = std::function<void()>;

    Scheduler();
    // Drops blocks that are not due yet and joins the thread.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // The block runs on the scheduler's thread and must be short (hand the work on to a queue).
    void runAt(Clock::TimePoint when, Block block);
    void runAfter(Duration delay, Block block);
    size_t pending() const;

private:
    void loop();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::multimap<Clock::TimePoint, Block> m_blocks;
    bool m_stop = false;
    bool m_changed = false;
    Clock::ListenerId m_listener = 0;
    std::thread m_thread;
};

} // namespace rt
