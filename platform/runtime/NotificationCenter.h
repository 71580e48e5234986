// Notifications by name, delivered synchronously on the posting thread to every observer of that
// name, in the order the observers were added. removeObserver() may be called at any time, also
// from inside a delivery: once it returns, the observer is not called again, and (unless it is
// called from the observer's own callback) no call of it is still running.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rt {

struct Notification {
    std::string name;
    nlohmann::json userInfo; // null unless the poster gave one
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;
    using ObserverId = uint64_t;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    ObserverId addObserver(const std::string& name, Callback callback);
    void removeObserver(ObserverId id);
    void post(const std::string& name, nlohmann::json userInfo = nullptr);
    size_t observerCount(const std::string& name) const;

    struct Entry;

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Entry>> m_entries;
    ObserverId m_next = 1;
};

} // namespace rt
