// A concurrent queue on a pool of threads that grows while its blocks block: a block that finds
// no idle thread gets a new one, up to maxThreads; beyond that it waits in order for a free thread.
// Device calls block for seconds at a time and many run at once, so a fixed small pool would
// stall (and deadlock when blocks wait for each other). Threads idle for idleExit end.
#pragma once

#include "platform/runtime/Clock.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace rt {

class ConcurrentQueue {
public:
    using Block = std::function<void()>;

    static constexpr size_t kDefaultMaxThreads = 256;

    explicit ConcurrentQueue(std::string name, size_t maxThreads = kDefaultMaxThreads,
                             Duration idleExit = std::chrono::seconds(10));
    // Runs every queued block, then joins the threads.
    ~ConcurrentQueue();
    ConcurrentQueue(const ConcurrentQueue&) = delete;
    ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;

    void async(Block block);

    const std::string& name() const { return m_name; }
    size_t maxThreads() const { return m_maxThreads; }
    size_t threadCount() const;
    size_t busyCount() const;
    size_t queuedCount() const;

private:
    void worker();
    void joinFinishedLocked(std::unique_lock<std::mutex>& lock);

    std::string m_name;
    size_t m_maxThreads;
    Duration m_idleExit;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Block> m_blocks;
    std::list<std::thread> m_threads;
    std::vector<std::thread::id> m_finished;
    size_t m_live = 0;
    size_t m_idle = 0;
    bool m_stopping = false;
};

} // namespace rt
