// ListenerSlot: one non-owning listener (delegate) reference that callbacks on other threads read.
// Setting or clearing the slot returns only when no callback is still running in the previous
// listener on another thread, so the listener may be destroyed right after it cleared the slot. A
// callback that sets its own slot does not wait for itself, nor for other callbacks of the same
// slot that are setting it from inside their own calls at the same moment (they would wait for
// each other for ever). Shared by the network layer's users, the pipeline objects and the facade.
#pragma once

#include <condition_variable>
#include <mutex>

namespace kry_detail {
// Slots this thread is inside a callback of (innermost last); nesting is shallow.
struct SlotStack {
    static constexpr int kMax = 16;
    const void* slots[kMax];
    int depth = 0;
    int count(const void* slot) const {
        int n = 0;
        for (int i = 0; i < depth && i < kMax; ++i) n += slots[i] == slot;
        return n;
    }
};
inline thread_local SlotStack t_slotStack;
} // namespace kry_detail

template <class T> class ListenerSlot {
public:
    // Replaces the listener, then waits until no callback runs in the previous one (see above).
    void set(T* listener) {
        std::unique_lock<std::mutex> lk(m_lock);
        m_listener = listener;
        const int own = kry_detail::t_slotStack.count(this);
        if (own == 0) {
            m_idle.wait(lk, [&] { return m_inCall == 0; });
            return;
        }
        m_parked += own;
        m_idle.notify_all();
        m_idle.wait(lk, [&] { return m_inCall <= m_parked; });
        m_parked -= own;
    }

    // Replaces the listener without waiting for a callback still running in the previous one: for
    // a listener that is kept alive by other means until its last callback has returned.
    void setWithoutWaiting(T* listener) {
        std::lock_guard<std::mutex> lk(m_lock);
        m_listener = listener;
    }

    T* get() const {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_listener;
    }

    // Calls f(listener) when the slot holds one; false when it is empty.
    template <class F> bool call(F&& f) {
        T* l;
        {
            std::lock_guard<std::mutex> lk(m_lock);
            l = m_listener;
            if (!l) return false;
            ++m_inCall;
        }
        auto& st = kry_detail::t_slotStack;
        if (st.depth < kry_detail::SlotStack::kMax) st.slots[st.depth] = this;
        ++st.depth;
        struct Leave {
            ListenerSlot* self;
            ~Leave() {
                --kry_detail::t_slotStack.depth;
                std::lock_guard<std::mutex> lk(self->m_lock);
                --self->m_inCall;
                self->m_idle.notify_all();
            }
        } leave{this};
        f(l);
        return true;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    T* m_listener = nullptr;
    int m_inCall = 0;
    int m_parked = 0; // own calls of the callers waiting in set() from inside a callback
};
