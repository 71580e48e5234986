// The two process-wide locks that callers take around store calls. The stores themselves never
// lock. Both are plain, non-recursive locks; hold neither across a device or cloud call, never
// both at once, and never take one you already hold.
#pragma once

#include <mutex>

namespace app {

class StoreLock {
public:
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

protected:
    StoreLock() = default;

private:
    std::mutex m_mutex;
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
