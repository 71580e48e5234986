// Releasing on the main thread: a worker left holding the last reference hands it back.
#include "platform/runtime/MainRelease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Records where it was destroyed: 1 on the main thread, 2 elsewhere.
struct Probe {
    explicit Probe(std::atomic<int>* where) : m_where(where) {}
    ~Probe() { *m_where = rt::RunLoop::isMainThread() ? 1 : 2; }
    int touch() const { return 7; }
    std::atomic<int>* m_where;
};

} // namespace

TEST(MainRelease, AWorkerLeftWithTheLastReferenceHandsItToTheMainThread) {
    std::atomic<int> where{0};
    auto strong = std::make_shared<Probe>(&where);
    std::weak_ptr<Probe> weak = strong;
    std::atomic<bool> locked{false}, released{false};
    int touched = 0;
    std::thread worker([&] {
        if (auto s = rt::lockForWorker(weak)) {
            locked = true;
            while (!released) std::this_thread::yield();
            touched = s->touch();
        }
    });
    while (!locked) std::this_thread::yield();
    strong.reset(); // the worker holds the last reference now
    released = true;
    worker.join();
    EXPECT_EQ(touched, 7);
    EXPECT_EQ(where.load(), 0) << "still alive: its last reference waits on the main queue";
    rt::RunLoop::main().runUntilIdle();
    EXPECT_EQ(where.load(), 1);
}

TEST(MainRelease, OnTheMainThreadTheReferenceGoesAtOnceAndNothingLockedIsNothingReleased) {
    std::atomic<int> where{0};
    auto strong = std::make_shared<Probe>(&where);
    std::weak_ptr<Probe> weak = strong;
    {
        auto s = rt::lockForWorker(weak);
        ASSERT_TRUE(s);
        strong.reset();
    }
    EXPECT_EQ(where.load(), 1);
    EXPECT_FALSE(rt::lockForWorker(weak));
    std::shared_ptr<Probe> none;
    rt::releaseOnMain(std::move(none));
    EXPECT_EQ(rt::RunLoop::main().pendingBlocks(), 0u);
}
