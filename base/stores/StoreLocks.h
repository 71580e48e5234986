// The locks that callers take around store calls. Each belongs to its stores: the device stores'
// lock (DeviceListStore::lock(), shared by the two device lists, the favourites and the history)
// and the app-state record's (AppInfoSqlite::lock()). The stores' plain calls never lock. Both are
// plain, non-recursive locks; hold neither across a device or cloud call, never both at once, and
// never take one you already hold.
#pragma once

#include <atomic>
#include <mutex>

namespace stores {

class StoreLock {
public:
    StoreLock() = default;
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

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

private:
    std::mutex m_mutex;
    std::atomic<int> m_waiting{0};
};

} // namespace stores
