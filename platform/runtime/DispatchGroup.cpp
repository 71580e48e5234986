/*
 * Implements the group over one State shared by every copy. The State holds a counter, a condition
 * variable for wait() and a list of pending notify blocks with their queues, all guarded by one
 * mutex. When leave() brings the count to zero, it wakes the waiters and takes the pending
 * notifies, which it posts only after releasing the lock.
 */
#include "platform/runtime/DispatchGroup.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace rt {

struct DispatchGroup::State {
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    int count = 0;
    std::vector<std::pair<DispatchQueue*, std::function<void()>>> notifies;
};

DispatchGroup::DispatchGroup() : m_state(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    ++m_state->count;
}

void DispatchGroup::leave() {
    std::vector<std::pair<DispatchQueue*, std::function<void()>>> ready;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->count <= 0) {
            std::fprintf(stderr, "rt: dispatch group left more often than entered\n");
            return;
        }
        if (--m_state->count > 0) return;
        // The notifies are taken under the lock but posted outside it, so a queue that runs a
        // block inline cannot deadlock on this group's mutex.
        ready.swap(m_state->notifies);
        m_state->cv.notify_all();
    }
    for (auto& [q, b] : ready)
        q->async(std::move(b));
}

void DispatchGroup::async(DispatchQueue& queue, std::function<void()> block) {
    enter();
    // The copy shares the State and keeps it alive, so the block can leave the group even if the
    // caller's object is gone.
    DispatchGroup self = *this;
    queue.async([self, b = std::move(block)]() mutable {
        b();
        // The block and its captures are released before leave(), so waiters and notify blocks see
        // the group empty only after that cleanup.
        b = nullptr;
        self.leave();
    });
}

void DispatchGroup::notify(DispatchQueue& queue, std::function<void()> block) {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // The count test and the append happen under one lock, so a concurrent leave() cannot
        // reach zero between them and miss this block.
        if (m_state->count > 0) {
            m_state->notifies.emplace_back(&queue, std::move(block));
            return;
        }
    }
    queue.async(std::move(block));
}

bool DispatchGroup::wait(std::optional<Duration> timeout) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    auto empty = [&] { return m_state->count == 0; };
    if (!timeout) {
        m_state->cv.wait(lock, empty);
        return true;
    }
    return m_state->cv.wait_for(lock, *timeout, empty);
}

int DispatchGroup::count() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->count;
}

} // namespace rt
