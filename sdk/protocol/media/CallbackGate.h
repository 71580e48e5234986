// CallbackGate: lets callbacks of worker threads into an object run only while the object is alive.
// Each callback enters the gate and leaves it when done; close() shuts the gate and waits until
// every callback still inside (on other threads) has left. A thread that closes the gate from
// inside one of its own callbacks does not wait for itself.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class CallbackGate {
public:
    // False when the gate is closed: the callback must not touch its object.
    bool enter() {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_open) return false;
        m_inside.push_back(std::this_thread::get_id());
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> l(m_lock);
        auto it = std::find(m_inside.begin(), m_inside.end(), std::this_thread::get_id());
        if (it != m_inside.end()) m_inside.erase(it);
        m_idle.notify_all();
    }
    void close() {
        std::unique_lock<std::mutex> l(m_lock);
        m_open = false;
        const auto self = std::this_thread::get_id();
        m_idle.wait(l, [&] { return std::all_of(m_inside.begin(), m_inside.end(), [&](auto id) { return id == self; }); });
    }
    bool isOpen() const {
        std::lock_guard<std::mutex> l(m_lock);
        return m_open;
    }

    // Scope of one callback.
    class Pass {
    public:
        explicit Pass(CallbackGate& g) : m_gate(g), m_in(g.enter()) {}
        ~Pass() {
            if (m_in) m_gate.leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return m_in; }

    private:
        CallbackGate& m_gate;
        bool m_in;
    };

private:
    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    bool m_open = true;
    std::vector<std::thread::id> m_inside;
};
