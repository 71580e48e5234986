/*
 * Runs blocks on one background thread at times of the current clock, kept in a time-ordered
 * multimap under one mutex. runAt and clock time changes set m_changed and notify, so the sleeping
 * thread recomputes its wait. The loop runs each due block with the lock released, otherwise
 * sleeps until the earliest block is due, or an hour when none is queued.
 */
#include "platform/runtime/Scheduler.h"

namespace rt {

Scheduler::Scheduler() {
    m_listener = Clock::addTimeChangeListener([this] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_changed = true;
        }
        m_cv.notify_all();
    });
    m_thread = std::thread([this] { loop(); });
}

Scheduler::~Scheduler() {
    Clock::removeTimeChangeListener(m_listener);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void Scheduler::runAt(Clock::TimePoint when, Block block) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.emplace(when, std::move(block));
        m_changed = true;
    }
    m_cv.notify_all();
}

void Scheduler::runAfter(Duration delay, Block block) {
    if (delay.count() < 0) delay = Duration::zero();
    runAt(Clock::current()->now() + delay, std::move(block));
}

size_t Scheduler::pending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks.size();
}

void Scheduler::loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        auto clock = Clock::current();
        auto now = clock->now();
        // Blocks with equal times run in the order they were queued, since multimap inserts equal
        // keys after existing ones.
        if (!m_blocks.empty() && m_blocks.begin()->first <= now) {
            Block b = std::move(m_blocks.begin()->second);
            m_blocks.erase(m_blocks.begin());
            lock.unlock();
            if (b) b();
            // The block is destroyed before relocking, so its captured state is released without
            // holding the mutex.
            b = nullptr;
            lock.lock();
            continue;
        }
        Duration wait =
            m_blocks.empty() ? Duration(std::chrono::hours(1)) : clock->realWaitFor(m_blocks.begin()->first);
        // Cleared before waiting: any runAt or time change after this point ends the wait early.
        m_changed = false;
        m_cv.wait_for(lock, wait, [&] { return m_stop || m_changed; });
    }
}

} // namespace rt
