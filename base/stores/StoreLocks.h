// The two process-wide locks that callers take around store calls. The stores themselves never
// lock. Both are plain, non-recursive locks; hold neither across a device or cloud call, never
// both at once, and never take one you already hold.
#pragma once

#include <atomic>
#include <mutex>

namespace app {

class StoreLock {
public:
    void lock() {
        m_waiting.fetch_add(1);
        m_mutex.lock();
        m_waiting.fetch_sub(1);
    }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }
    // How many threads are waiting in lock() now: one that takes the lock again and again (a
    // long merge between its slices) lets them go first.
    int waiting() const { return m_waiting.load(); }

protected:
    StoreLock() = default;

private:
    std::mutex m_mutex;
    std::atomic<int> m_waiting{0};
};

} // namespace app

// Covers the device lists, favourites and history.
class SqliteLock : public app::StoreLock {
public:
    static SqliteLock& sharedInstance() {
        static SqliteLock instance;
        return instance;
    }
};

// Covers the app-state record.
class AppInfoSqliteLock : public app::StoreLock {
public:
    static AppInfoSqliteLock& sharedInstance() {
        static AppInfoSqliteLock instance;
        return instance;
    }
};
