/*
 * Implements the dispatch calls over two queue kinds. The main queue posts to the main run loop.
 * The global queue hands blocks to one shared ConcurrentQueue pool. The queue objects and the
 * delay scheduler are created once with new and never deleted. dispatch_after sends main-queue
 * blocks through the run loop's own timer, and sends all other blocks through a Scheduler that
 * calls async on the target queue when the delay ends. performOnMainThread only chooses between
 * sync and async on the main queue.
 */
#include "platform/runtime/Dispatch.h"

#include "platform/runtime/ConcurrentQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Timer.h"

#include <condition_variable>
#include <thread>

namespace rt {

namespace {

class MainDispatchQueue final : public DispatchQueue {
public:
    void async(Block block) override { RunLoop::main().post(std::move(block)); }
    // From another thread, the posted block runs and then sets a flag under a mutex that lives on
    // this stack frame. This is sound because the caller does not return until it sees the flag.
    void sync(Block block) override {
        if (RunLoop::isMainThread()) {
            block();
            return;
        }
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        RunLoop::main().post([&] {
            block();
            // The lock is taken only after block() returns, so done turns true only once the block
            // has finished. The predicate in wait() makes the waiter ignore spurious wake-ups and
            // a notify that comes before it starts waiting.
            std::lock_guard<std::mutex> lock(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
    }
    bool isMain() const override { return true; }
    std::string label() const override { return "main"; }
};

class GlobalDispatchQueue final : public DispatchQueue {
public:
    explicit GlobalDispatchQueue(ConcurrentQueue& pool) : m_pool(pool) {}
    void async(Block block) override { m_pool.async(std::move(block)); }
    void sync(Block block) override { block(); }
    std::string label() const override { return "global"; }

private:
    ConcurrentQueue& m_pool;
};

// Process-wide objects are never destroyed: detached threads may still use them during exit.
Scheduler& delayedScheduler() {
    static Scheduler* s = new Scheduler;
    return *s;
}

} // namespace

ConcurrentQueue& globalPool() {
    static ConcurrentQueue* q = new ConcurrentQueue("global");
    return *q;
}

DispatchQueue& mainQueue() {
    static MainDispatchQueue* q = new MainDispatchQueue;
    return *q;
}

DispatchQueue& globalQueue(int) {
    static GlobalDispatchQueue* q = new GlobalDispatchQueue(globalPool());
    return *q;
}

void dispatch_async(DispatchQueue& queue, std::function<void()> block) {
    queue.async(std::move(block));
}

void dispatch_sync(DispatchQueue& queue, std::function<void()> block) {
    queue.sync(std::move(block));
}

void dispatch_after(Duration delay, DispatchQueue& queue, std::function<void()> block) {
    // Delays on the main queue go to the run loop's performAfter, so the block fires on the main
    // thread without going through the scheduler.
    if (queue.isMain()) {
        RunLoop::main().performAfter(delay, std::move(block));
        return;
    }
    // Only the queue's address is captured, so the queue must still exist when the delay ends. The
    // queues made in this file are never destroyed.
    DispatchQueue* q = &queue;
    // The lambda is mutable so that the stored block can be moved into async() rather than copied.
    delayedScheduler().runAfter(delay, [q, b = std::move(block)]() mutable { q->async(std::move(b)); });
}

void detachThread(std::function<void()> block) {
    // Detached, so nothing joins the thread and the call returns at once.
    std::thread(std::move(block)).detach();
}

void dispatch_once(std::once_flag& flag, const std::function<void()>& fn) {
    std::call_once(flag, fn);
}

void performOnMainThread(std::function<void()> block, bool waitUntilDone) {
    if (waitUntilDone)
        mainQueue().sync(std::move(block));
    else
        mainQueue().async(std::move(block));
}

} // namespace rt
