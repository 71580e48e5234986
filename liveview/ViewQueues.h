// The hand-offs of a view's work between the main thread and worker threads. A view hands a block
// to a global queue (blocking facade or store calls) or to the main queue (view changes), and stays
// alive until the block ran; its last reference is dropped on the main thread, where views go.
// SerialBlocks runs a view's blocks one after another in the order given (key presses sent to a
// device), on global-queue threads, never two at once.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace live {

// Runs `block` on a global queue, keeping `owner` until it ran; then lets `owner` go on the main
// queue.
void runOnGlobal(std::shared_ptr<const void> owner, std::function<void()> block);
// Runs `block` on the main queue, keeping `owner` until it ran.
void runOnMain(std::shared_ptr<const void> owner, std::function<void()> block);

class SerialBlocks {
public:
    // Queues `block` behind those not run yet; when none is running, a runner starts on a global
    // queue (keeping `owner`, which must own this object, until the queue is empty).
    void add(std::shared_ptr<const void> owner, std::function<void()> block);

private:
    std::mutex m_mu;
    std::deque<std::function<void()>> m_blocks;
    bool m_running = false;
};

} // namespace live
