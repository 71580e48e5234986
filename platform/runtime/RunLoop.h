// The main run loop: blocks posted from any thread and timers, served in turns by one thread.
// A turn runs, in order: the input hook (the window's event pump, when one is installed), the
// timers that are due, the blocks posted before the turn began, then the turn observers (render).
// Blocks posted or timers made due during a turn run in the next turn, so nothing starves.
#pragma once

#include "platform/runtime/Clock.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rt {

class Timer;

class RunLoop {
public:
    using Block = std::function<void()>;

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The loop of the process's main thread (views change only there).
    static RunLoop& main();
    static bool isMainThread();

    // Thread-safe: queue a block for the next turn.
    void post(Block block);
    // Run a block after `delay` on the loop's clock; a delay of 0 means the next turn. The returned
    // timer can be invalidated to cancel it.
    std::shared_ptr<Timer> performAfter(Duration delay, Block block);

    // One turn; waits up to maxWait (real time) when nothing is ready. Answers whether anything ran.
    bool runOnce(Duration maxWait = Duration::zero());
    // Runs turns until pred() holds or `timeout` of real time passed; answers pred()'s last value.
    bool runUntil(const std::function<bool()>& pred, Duration timeout);
    // Runs turns without waiting while there is work (at most maxTurns); answers the turns that ran work.
    int runUntilIdle(int maxTurns = 10000);
    // Serves the loop until stop().
    void run();
    void stop();

    // Whether the calling thread is the one serving this loop (for main(): the main thread).
    bool isCurrent() const;

    size_t pendingBlocks() const;
    size_t scheduledTimers() const;

    using ObserverId = uint64_t;
    ObserverId addTurnObserver(Block fn);
    void removeTurnObserver(ObserverId id);

    // Replaces the idle wait (for a window: wait for input events up to the given time) and the
    // wake-up that post() and timer changes use to cut that wait short. Empty functions restore
    // the built-in wait.
    void setWaitHooks(std::function<void(Duration)> wait, std::function<void()> wake);

    struct Core;

private:
    friend class Timer;
    explicit RunLoop(bool isMain);
    std::shared_ptr<Core> m_core;
    bool m_isMain = false;
    std::atomic<std::thread::id> m_runner{};
    std::atomic<bool> m_stop{false};
};

} // namespace rt
