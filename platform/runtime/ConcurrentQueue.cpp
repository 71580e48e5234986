#include "platform/runtime/ConcurrentQueue.h"

#include <algorithm>

namespace rt {

ConcurrentQueue::ConcurrentQueue(std::string name, size_t maxThreads, Duration idleExit)
    : m_name(std::move(name)), m_maxThreads(std::max<size_t>(1, maxThreads)), m_idleExit(idleExit) {}

ConcurrentQueue::~ConcurrentQueue() {
    std::list<std::thread> threads;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_cv.notify_all();
        threads.swap(m_threads);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

void ConcurrentQueue::async(Block block) {
    std::unique_lock<std::mutex> lock(m_mutex);
    joinFinishedLocked(lock);
    m_blocks.push_back(std::move(block));
    // One thread per block that no idle thread will take.
    if (m_blocks.size() > m_idle && m_live < m_maxThreads) {
        ++m_live;
        ++m_idle; // counts as idle until it takes its block
        m_threads.emplace_back([this] { worker(); });
    }
    m_cv.notify_one();
}

void ConcurrentQueue::joinFinishedLocked(std::unique_lock<std::mutex>&) {
    // Threads that ended on idle time-out announce themselves; join them here so that none is
    // left unjoined. They hold no lock and are past their last use of this object.
    for (auto id : m_finished) {
        auto it = std::find_if(m_threads.begin(), m_threads.end(),
                               [&](std::thread& t) { return t.get_id() == id; });
        if (it != m_threads.end()) {
            it->join();
            m_threads.erase(it);
        }
    }
    m_finished.clear();
}

void ConcurrentQueue::worker() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_blocks.empty()) {
            if (m_stopping) break;
            bool got = m_cv.wait_for(lock, m_idleExit, [&] { return !m_blocks.empty() || m_stopping; });
            if (!got) break; // idle too long
            continue;
        }
        Block b = std::move(m_blocks.front());
        m_blocks.pop_front();
        --m_idle;
        lock.unlock();
        if (b) b();
        b = nullptr; // release captures outside the lock
        lock.lock();
        ++m_idle;
    }
    --m_idle;
    --m_live;
    if (!m_stopping) m_finished.push_back(std::this_thread::get_id());
}

size_t ConcurrentQueue::threadCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live;
}

size_t ConcurrentQueue::busyCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live - m_idle;
}

size_t ConcurrentQueue::queuedCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks.size();
}

} // namespace rt
