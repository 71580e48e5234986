// The hand-offs of a view's (or a player controller's) work between the main thread and worker
// threads. The owner hands a block to a global queue (blocking facade or store calls) or to the
// main queue (state and view changes), and stays alive until the block ran; its last reference is
// dropped on the main thread, where views go. SerialBlocks runs the owner's blocks one after
// another in the order given (key presses, stops), on global-queue threads, never two at once.
// ViewHandOffs gives a class the three hand-offs as members that pass the owner itself to the
// block.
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

// The hand-offs as members of a class V (V derives from ViewHandOffs<V> and from
// enable_shared_from_this): the block gets the owner, which stays alive until the block ran and is
// let go on the main thread.
template <class V>
class ViewHandOffs {
protected:
    std::shared_ptr<V> self() { return std::static_pointer_cast<V>(static_cast<V*>(this)->shared_from_this()); }
    void onGlobal(std::function<void(V&)> block) {
        auto s = self();
        V* v = s.get();
        runOnGlobal(std::move(s), [v, block = std::move(block)] { block(*v); });
    }
    void onMain(std::function<void(V&)> block) {
        auto s = self();
        V* v = s.get();
        runOnMain(std::move(s), [v, block = std::move(block)] { block(*v); });
    }
    // Device calls that must run in the order given (a recording finished before its stream
    // stops, old channels closed before new ones open): one after the other, off the main thread.
    void onSerial(std::function<void(V&)> block) {
        auto s = self();
        V* v = s.get();
        m_serial.add(std::move(s), [v, block = std::move(block)] { block(*v); });
    }

private:
    SerialBlocks m_serial;
};

} // namespace live
