/*
 * Tests the run loop: timers fired in order of due time as an installable clock advances, blocks
 * posted from any thread and run on the loop's thread in order, turn observers, stop and timeouts.
 * It also covers the main queue's sync, async and delayed dispatch, the fake clock itself, and
 * wait hooks. Tests using the FakeClockTest fixture see timers fire only when the test advances
 * the clock. The tests without it run on real time and bound their waits with steady_clock.
 */
#include "platform/runtime/Clock.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Installs a fake clock for the test and restores the system clock afterwards.
class FakeClockTest : public ::testing::Test {
protected:
    // A fresh fake clock is installed before any timer is scheduled, so every due time in the test
    // is computed from it.
    void SetUp() override {
        clock = std::make_shared<rt::FakeClock>();
        rt::Clock::setCurrent(clock);
    }
    void TearDown() override { rt::Clock::setCurrent(nullptr); }
    std::shared_ptr<rt::FakeClock> clock;
};

} // namespace

TEST_F(FakeClockTest, TimersFireInOrderOfTheirTimesAsTheClockAdvances) {
    rt::RunLoop loop;
    std::vector<std::string> fired;
    // The timers are scheduled out of order (3 s, 1 s, 2 s, 1 s) to show that firing follows due
    // time, not scheduling order.
    auto c = rt::Timer::schedule(
        3s, false, [&](rt::Timer&) { fired.push_back("c3"); }, loop);
    auto a = rt::Timer::schedule(
        1s, false, [&](rt::Timer&) { fired.push_back("a1"); }, loop);
    auto b = rt::Timer::schedule(
        2s, false, [&](rt::Timer&) { fired.push_back("b2"); }, loop);
    auto a2 = rt::Timer::schedule(
        1s, false, [&](rt::Timer&) { fired.push_back("a1bis"); }, loop);

    loop.runUntilIdle();
    EXPECT_TRUE(fired.empty()) << "nothing is due before the clock moves";

    // At 1.5 s only the two 1 s timers are due; the 2 s and 3 s ones keep waiting.
    clock->advance(1500ms);
    loop.runUntilIdle();
    EXPECT_EQ(fired, (std::vector<std::string>{"a1", "a1bis"})); // equal times: order of scheduling

    clock->advance(10s);
    loop.runUntilIdle();
    EXPECT_EQ(fired, (std::vector<std::string>{"a1", "a1bis", "b2", "c3"}));
    // A one-shot timer is no longer valid once it has fired, and the loop holds no timers after
    // all four have fired.
    EXPECT_FALSE(a->isValid());
    EXPECT_EQ(loop.scheduledTimers(), 0u);
}

TEST_F(FakeClockTest, RepeatingTimerFiresOncePerIntervalAndStopsWhenInvalidated) {
    rt::RunLoop loop;
    int ticks = 0;
    // The interval is 1 s and the clock takes five 1 s steps. The callback invalidates its own
    // timer on the third tick, so steps four and five fire nothing and ticks stays at 3.
    auto t = rt::Timer::schedule(
        1s, true,
        [&](rt::Timer& self) {
            if (++ticks == 3) self.invalidate();
        },
        loop);
    for (int i = 0; i < 5; ++i) {
        clock->advance(1s);
        loop.runUntilIdle();
    }
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(t->isValid());

    // A repeating timer that fell far behind fires once, not once per missed interval.
    int n = 0;
    auto r = rt::Timer::schedule(
        1s, true, [&](rt::Timer&) { ++n; }, loop);
    // Ten intervals pass in one step but only one tick is expected. The next due time is counted
    // from then, so exactly one more second gives the second tick.
    clock->advance(10s);
    loop.runUntilIdle();
    EXPECT_EQ(n, 1);
    clock->advance(1s);
    loop.runUntilIdle();
    EXPECT_EQ(n, 2);
    r->invalidate();
}

TEST_F(FakeClockTest, InvalidatedTimerNeverFiresEvenFromAnotherThread) {
    rt::RunLoop loop;
    std::atomic<int> fired{0};
    auto t = rt::Timer::schedule(
        1s, false, [&](rt::Timer&) { ++fired; }, loop);
    // The invalidation comes from another thread and is joined before the clock moves. The loop
    // must still skip the callback when it later finds the timer due.
    std::thread([&] { t->invalidate(); }).join();
    clock->advance(2s);
    loop.runUntilIdle();
    EXPECT_EQ(fired.load(), 0);
}

TEST_F(FakeClockTest, PerformAfterZeroRunsOnTheNextTurnNotInline) {
    rt::RunLoop loop;
    std::vector<int> order;
    // Inside the block, a zero-delay performAfter and a post are both queued. Neither runs during
    // the current turn, so the first runOnce records only 1 and 2.
    loop.post([&] {
        order.push_back(1);
        loop.performAfter(0s, [&] { order.push_back(3); });
        loop.post([&] { order.push_back(4); });
        order.push_back(2);
    });
    loop.runOnce();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    loop.runOnce(); // timers come before blocks within a turn
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(FakeClockTest, ACancelledPerformAfterDoesNotRun) {
    rt::RunLoop loop;
    bool ran = false;
    // performAfter returns a timer handle, so a delayed block is cancelled the same way as any
    // timer.
    auto t = loop.performAfter(5s, [&] { ran = true; });
    t->invalidate();
    clock->advance(6s);
    loop.runUntilIdle();
    EXPECT_FALSE(ran);
}

TEST_F(FakeClockTest, AWaitingLoopWakesWhenTheFakeClockReachesATimer) {
    rt::RunLoop loop;
    std::atomic<bool> fired{false};
    rt::Timer::schedule(
        1h, false, [&](rt::Timer&) { fired = true; }, loop);
    // Otherwise the loop would wait a real hour for the timer. Advancing the fake clock from
    // another thread must wake it, which the under-5 s bound checks against the 10 s limit.
    std::thread mover([&] {
        std::this_thread::sleep_for(20ms);
        clock->advance(1h);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(loop.runUntil([&] { return fired.load(); }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    mover.join();
}

// No fixture here, so the timeout is real time: runUntil must wait at least the full 50 ms before
// returning false.
TEST(RunLoop, RunUntilGivesUpAfterItsTimeout) {
    rt::RunLoop loop;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(loop.runUntil([] { return false; }, 50ms));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 50ms);
    EXPECT_LT(took, 5s);
}

TEST(RunLoop, BlocksPostedFromOtherThreadsRunOnTheLoopThreadInOrder) {
    rt::RunLoop loop;
    std::vector<int> seen;
    std::atomic<bool> wrongThread{false};
    auto self = std::this_thread::get_id();
    // One hundred blocks posted from a single thread must run in that thread's order, and only on
    // the thread calling runUntil.
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            loop.post([&, i] {
                if (std::this_thread::get_id() != self) wrongThread = true;
                seen.push_back(i);
            });
    });
    EXPECT_TRUE(loop.runUntil([&] { return seen.size() == 100; }, 10s));
    poster.join();
    EXPECT_FALSE(wrongThread.load());
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(seen[size_t(i)], i);
}

TEST(RunLoop, StopEndsRunFromAnotherThread) {
    rt::RunLoop loop;
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        // stop() runs in a block on the loop's own thread, posted there by the other thread, and
        // must make run() return.
        loop.post([&] { loop.stop(); });
    });
    loop.run();
    t.join();
    SUCCEED();
}

TEST(RunLoop, TurnObserversRunAfterTheBlocksOfEveryTurn) {
    rt::RunLoop loop;
    std::vector<std::string> order;
    // The observer runs after the turn's blocks. Once removed, it is not called on the next turn,
    // so "render" appears exactly once.
    auto id = loop.addTurnObserver([&] { order.push_back("render"); });
    loop.post([&] { order.push_back("block"); });
    loop.runOnce();
    loop.removeTurnObserver(id);
    loop.runOnce();
    EXPECT_EQ(order, (std::vector<std::string>{"block", "render"}));
}

TEST(MainQueue, SyncFromTheMainThreadRunsInline) {
    // The inline behaviour is expected only on the main thread, so the test first asserts it is
    // running there.
    ASSERT_TRUE(rt::RunLoop::isMainThread());
    bool ran = false;
    rt::dispatch_sync(rt::mainQueue(), [&] { ran = true; });
    EXPECT_TRUE(ran); // no turn of the loop was needed
}

TEST(MainQueue, SyncFromAWorkerWaitsForTheMainLoop) {
    std::atomic<bool> onMain{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        // The worker stays inside dispatch_sync until the main thread, serving its loop through
        // runUntil, has run the block. So returned turns true only after that.
        rt::dispatch_sync(rt::mainQueue(), [&] { onMain = rt::RunLoop::isMainThread(); });
        returned = true;
    });
    EXPECT_TRUE(rt::RunLoop::main().runUntil([&] { return returned.load(); }, 10s));
    worker.join();
    EXPECT_TRUE(onMain.load());
}

TEST(MainQueue, PerformOnMainThreadWaitingRunsInlineOnMain) {
    int n = 0;
    // With waiting set and called on the main thread, the block runs before the call returns.
    // Without waiting it is queued and runs only at the next runUntilIdle.
    rt::performOnMainThread([&] { ++n; }, true);
    EXPECT_EQ(n, 1);
    rt::performOnMainThread([&] { ++n; }, false);
    EXPECT_EQ(n, 1);
    rt::RunLoop::main().runUntilIdle();
    EXPECT_EQ(n, 2);
}

TEST_F(FakeClockTest, DispatchAfterOnTheMainQueueWaitsForTheClock) {
    bool ran = false;
    // With the fake clock unmoved, the 2 s delay keeps the block pending through a full idle run
    // of the main loop.
    rt::dispatch_after(2s, rt::mainQueue(), [&] { ran = true; });
    rt::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(ran);
    clock->advance(2s);
    rt::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(ran);
}

TEST_F(FakeClockTest, DispatchAfterOnTheGlobalQueueWaitsForTheClock) {
    std::atomic<bool> ran{false};
    std::atomic<bool> onMain{true};
    // The block must run off the main thread once the fake clock reaches 5 s. The 30 ms real sleep
    // shows that real time alone does not start it, and the polling then allows up to 10 s of real
    // time.
    rt::dispatch_after(5s, rt::globalQueue(), [&] {
        onMain = rt::RunLoop::isMainThread();
        ran = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(ran.load());
    clock->advance(5s);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ran.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(onMain.load());
}

TEST(Clock, ScopedClockRestoresThePreviousClock) {
    auto before = rt::Clock::current();
    {
        auto fake = std::make_shared<rt::FakeClock>();
        rt::ScopedClock scope(fake);
        EXPECT_EQ(rt::Clock::current(), fake);
    }
    EXPECT_EQ(rt::Clock::current(), before);
}

TEST(Clock, FakeClockMovesBothTimesAndIgnoresNegativeSteps) {
    // Steady time starts at 100 s and wall time at 1433147400 s. Advancing 90 s moves both, and
    // the -5 s step is ignored, giving 1433147490 and 190 s. setWall then changes only wall time,
    // leaving now() at 190 s.
    rt::FakeClock c(rt::Clock::TimePoint{} + 100s, rt::Clock::WallTime{} + std::chrono::seconds(1433147400));
    EXPECT_EQ(c.unixSeconds(), 1433147400);
    c.advance(90s);
    c.advance(-5s);
    EXPECT_EQ(c.unixSeconds(), 1433147490);
    EXPECT_EQ(c.now(), rt::Clock::TimePoint{} + 190s);
    c.setWall(rt::Clock::WallTime{} + 10s);
    EXPECT_EQ(c.unixSeconds(), 10);
    EXPECT_EQ(c.now(), rt::Clock::TimePoint{} + 190s);
}

TEST(RunLoop, AnInstalledWaitHookWaitsAndIsWokenByPosts) {
    rt::RunLoop loop;
    std::atomic<int> wakes{0};
    std::vector<rt::Duration> waits;
    // The first hook is handed the time the loop wants to wait, and the second is called to wake
    // it; both only record here.
    loop.setWaitHooks([&](rt::Duration d) { waits.push_back(d); }, [&] { ++wakes; });
    loop.runOnce(100ms); // idle: the hook is asked to wait the whole time
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0], rt::Duration(100ms));
    loop.post([] {});
    EXPECT_GE(wakes.load(), 1);
    EXPECT_TRUE(loop.runOnce(100ms)); // work ready: the hook only pumps, without waiting
    EXPECT_EQ(waits.back(), rt::Duration::zero());
    // The hooks are cleared before the locals they capture go out of scope.
    loop.setWaitHooks(nullptr, nullptr);
}
