/*
 * Implements the hand-offs on rt::dispatch_async: each dispatched closure captures the owner, so
 * the owner lives until its block ran, and SerialBlocks drains its deque from one runner on the
 * global queue.
 */
#include "liveview/ViewQueues.h"

#include "platform/runtime/Dispatch.h"

namespace live {

void runOnGlobal(std::shared_ptr<const void> owner, std::function<void()> block) {
    rt::dispatch_async(rt::globalQueue(), [owner = std::move(owner), block = std::move(block)]() mutable {
        block();
        // The block's captures are released on the worker before the owner is posted, so the
        // owner's last reference drops on the main queue.
        block = nullptr;
        rt::dispatch_async(rt::mainQueue(), [owner = std::move(owner)] {});
    });
}

void runOnMain(std::shared_ptr<const void> owner, std::function<void()> block) {
    rt::dispatch_async(rt::mainQueue(), [owner = std::move(owner), block = std::move(block)] { block(); });
}

void SerialBlocks::add(std::shared_ptr<const void> owner, std::function<void()> block) {
    {
        std::lock_guard<std::mutex> lock(m_mu);
        m_blocks.push_back(std::move(block));
        if (m_running) return;
        m_running = true;
    }
    runOnGlobal(std::move(owner), [this] {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard<std::mutex> lock(m_mu);
                // m_running is cleared under the same lock as the empty check, so an add that
                // races the exit either has its block picked up by this loop or starts a new
                // runner.
                if (m_blocks.empty()) {
                    m_running = false;
                    return;
                }
                next = std::move(m_blocks.front());
                m_blocks.pop_front();
            }
            next();
        }
    });
}

} // namespace live
