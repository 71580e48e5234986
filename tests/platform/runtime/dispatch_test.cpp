/*
 * Tests for the dispatch runtime: the global pool growing under blocking work, a bounded
 * concurrent queue that stops at its thread limit and queues the rest, idle threads ending, group
 * counting through enter, leave, notify and wait, one-time calls, detached threads and synchronous
 * dispatch. Blocks posted to the main queue run only while a test drives the main run loop through
 * runUntil or runUntilIdle. Each test waits for background work by polling against a deadline, so
 * a hang shows up as a failed expectation.
 */
#include "platform/runtime/ConcurrentQueue.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/DispatchGroup.h"
#include "platform/runtime/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

TEST(GlobalQueue, SixtyFourBlocksThatWaitForEachOtherAllRun) {
    // Each block blocks until all 64 have started: only a pool that grows can finish this.
    constexpr int kBlocks = 64;
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    std::atomic<int> finished{0};
    for (int i = 0; i < kBlocks; ++i) {
        // The blocks capture locals by reference, so the test body must not return before they
        // finish; the polling loop below holds it until finished reaches 64 or 30 s pass.
        rt::dispatch_async(rt::globalQueue(), [&] {
            std::unique_lock<std::mutex> lock(m);
            ++started;
            cv.notify_all();
            // Each block notifies before it waits, so the block that raises started to 64 wakes
            // every earlier one; the check after the 20 s timeout counts only blocks that saw all
            // 64 start.
            cv.wait_for(lock, 20s, [&] { return started == kBlocks; });
            if (started == kBlocks) ++finished;
        });
    }
    std::unique_lock<std::mutex> lock(m);
    // The test thread waits on the same condition variable, and the wait returns true only if all
    // 64 blocks were running at once.
    EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return started == kBlocks; }));
    lock.unlock();
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // finished is atomic and read without the mutex, so this poll takes no lock.
    while (finished.load() < kBlocks && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(finished.load(), kBlocks);
    EXPECT_LE(rt::globalPool().threadCount(), rt::globalPool().maxThreads());
}

TEST(ConcurrentQueue, StopsGrowingAtItsBoundAndQueuesTheRest) {
    std::atomic<int> done{0};
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    {
        // With a bound of 4, the first four blocks each hold a thread blocked on cv, so 10 - 4 = 6
        // blocks stay queued.
        rt::ConcurrentQueue q("bounded", 4);
        for (int i = 0; i < 10; ++i)
            q.async([&] {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return release; });
                ++done;
            });
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // Counts are checked only after all four threads have taken a block; an earlier check
        // could see fewer threads and more than six queued.
        while (q.busyCount() < 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(q.threadCount(), 4u);
        EXPECT_EQ(q.queuedCount(), 6u);
        {
            std::lock_guard<std::mutex> lock(m);
            // release is set under the mutex so a block cannot test it and start waiting between
            // this write and notify_all, which would lose the wakeup.
            release = true;
        }
        cv.notify_all();
    } // the destructor runs the queued blocks before joining
    // done is read after q's scope ends, so all 10 blocks must have run by the time its destructor
    // returned.
    EXPECT_EQ(done.load(), 10);
}

TEST(ConcurrentQueue, IdleThreadsEndAndNewWorkStartsNewOnes) {
    // A bound of 8 threads and a 20 ms idle limit: a thread with no work for 20 ms ends, so after
    // one block the count should fall to 0.
    rt::ConcurrentQueue q("short idle", 8, 20ms);
    std::atomic<int> n{0};
    q.async([&] { ++n; });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The loop needs both that the first block ran and that its thread has ended.
    while ((n.load() < 1 || q.threadCount() > 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(q.threadCount(), 0u);
    // With no threads left, n reaches 2 only if this call starts a new thread; the same deadline
    // serves both waits, giving them 10 s together.
    q.async([&] { ++n; });
    while (n.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(n.load(), 2);
}

TEST(DispatchGroup, NotifyRunsOnceAfterEveryLeave) {
    rt::DispatchGroup group;
    std::atomic<int> work{0};
    std::atomic<int> workAtNotify{-1};
    std::atomic<int> notifies{0};
    // Eight members join through group.async, each sleeping 5 ms before counting.
    for (int i = 0; i < 8; ++i)
        group.async(rt::globalQueue(), [&] {
            std::this_thread::sleep_for(5ms);
            ++work;
        });
    // The manual enter makes a ninth member with no block, so the count cannot reach zero before
    // the detached thread calls leave.
    group.enter(); // one manual member too
    // Members are still outstanding, so the notify block is held back; once posted to the main
    // queue it runs only while the main run loop is driven below.
    group.notify(rt::mainQueue(), [&] {
        workAtNotify = work.load();
        ++notifies;
    });
    // The detached thread increments work before leave, so at notify time work must be 8 + 1 = 9.
    std::thread([&] {
        std::this_thread::sleep_for(30ms);
        ++work;
        group.leave();
    }).detach();
    EXPECT_TRUE(rt::RunLoop::main().runUntil([&] { return notifies.load() > 0; }, 20s));
    // Draining the loop after the first notify lets a duplicate notify show up in the count check.
    rt::RunLoop::main().runUntilIdle();
    EXPECT_EQ(notifies.load(), 1);
    EXPECT_EQ(workAtNotify.load(), 9);
    EXPECT_EQ(group.count(), 0);
}

TEST(DispatchGroup, NotifyOnAnEmptyGroupRunsAtOnceAndExtraLeaveIsIgnored) {
    rt::DispatchGroup group;
    bool ran = false;
    // On an empty group the notify block is posted at once but still runs only when the main loop
    // is drained.
    group.notify(rt::mainQueue(), [&] { ran = true; });
    rt::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(ran);
    group.leave(); // unmatched: ignored
    // The count stays at 0 instead of going negative, so the enter below brings it to exactly 1.
    EXPECT_EQ(group.count(), 0);
    group.enter();
    EXPECT_EQ(group.count(), 1);
    group.leave();
    // A 0 ms wait still succeeds because the count is already zero.
    EXPECT_TRUE(group.wait(0ms));
}

TEST(DispatchGroup, WaitTimesOutWhileAMemberIsBusyAndSucceedsAfter) {
    rt::DispatchGroup group;
    std::atomic<bool> release{false};
    group.async(rt::globalQueue(), [&] {
        while (!release.load())
            std::this_thread::sleep_for(1ms);
    });
    // The member spins until release is set, so a 30 ms wait must time out and return false.
    EXPECT_FALSE(group.wait(30ms));
    release = true;
    EXPECT_TRUE(group.wait(10s));
    // The wait without a timeout also reports success once the group is empty.
    EXPECT_TRUE(group.wait());
}

TEST(Dispatch, OnceRunsExactlyOnceAcrossThreads) {
    std::once_flag flag;
    std::atomic<int> calls{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&] { rt::dispatch_once(flag, [&] { ++calls; }); });
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(calls.load(), 1);
}

TEST(Dispatch, DetachedThreadRunsOffTheMainThread) {
    std::atomic<int> state{0};
    // state stays 0 until the thread runs and then becomes 2 when it runs off the main thread; 1
    // would mean the callable ran on the main thread.
    rt::detachThread([&] { state = rt::RunLoop::isMainThread() ? 1 : 2; });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (state.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(state.load(), 2);
}

TEST(Dispatch, SyncOnTheGlobalQueueRunsOnTheCallingThread) {
    auto self = std::this_thread::get_id();
    std::thread::id ran;
    // A synchronous dispatch to the global queue runs the block on the caller's thread, so ran
    // equals the test thread's id.
    rt::dispatch_sync(rt::globalQueue(), [&] { ran = std::this_thread::get_id(); });
    EXPECT_EQ(ran, self);
}
