/*
 * Observers are kept as shared entries so that a delivery and a removal can run on different
 * threads at once. post() copies the matching entries under the center's lock and calls each one
 * outside it, recording its thread as running in that entry. removeObserver() unlinks the entry
 * and waits on the entry's condition variable until no other thread is inside the callback.
 */
#include "platform/runtime/NotificationCenter.h"

#include <algorithm>
#include <thread>

namespace rt {

struct NotificationCenter::Entry {
    ObserverId id = 0;
    std::string name;
    Callback callback;
    std::mutex mutex;
    std::condition_variable cv;
    bool removed = false;
    // A nested post on the same thread adds this thread's id once per level, and each return
    // erases one of them.
    std::vector<std::thread::id> running; // threads inside the callback now
};

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never deleted, so it is still valid when code posts or removes observers during static
    // destruction.
    static NotificationCenter* c = new NotificationCenter;
    return *c;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const std::string& name, Callback callback) {
    auto e = std::make_shared<Entry>();
    e->name = name;
    e->callback = std::move(callback);
    std::lock_guard<std::mutex> lock(m_mutex);
    e->id = m_next++;
    m_entries.push_back(e);
    return e->id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::shared_ptr<Entry> e;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](auto& p) { return p->id == id; });
        if (it == m_entries.end()) return;
        e = *it;
        m_entries.erase(it);
    }
    auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(e->mutex);
    e->removed = true;
    // Wait for calls on other threads; a call on this thread is the caller itself.
    e->cv.wait(lock, [&] {
        return std::all_of(e->running.begin(), e->running.end(), [&](auto t) { return t == self; });
    });
}

void NotificationCenter::post(const std::string& name, nlohmann::json userInfo) {
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Callbacks run without m_mutex held, so they may add or remove observers. An observer
        // added during this post is not called by it.
        for (auto& e : m_entries)
            if (e->name == name) targets.push_back(e);
    }
    Notification n{name, std::move(userInfo)};
    auto self = std::this_thread::get_id();
    for (auto& e : targets) {
        {
            std::lock_guard<std::mutex> lock(e->mutex);
            // Checked under the entry's lock, so once removeObserver() has set removed, no new
            // call starts.
            if (e->removed) continue;
            e->running.push_back(self);
        }
        e->callback(n);
        {
            std::lock_guard<std::mutex> lock(e->mutex);
            auto it = std::find(e->running.begin(), e->running.end(), self);
            if (it != e->running.end()) e->running.erase(it);
        }
        e->cv.notify_all();
    }
}

size_t NotificationCenter::observerCount(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return size_t(
        std::count_if(m_entries.begin(), m_entries.end(), [&](auto& e) { return e->name == name; }));
}

} // namespace rt
