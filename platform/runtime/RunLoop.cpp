#include "platform/runtime/RunLoop.h"

#include "platform/runtime/Timer.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace rt {

struct RunLoop::Core {
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool wakePending = false;
    std::deque<Block> blocks;
    std::map<std::pair<Clock::TimePoint, uint64_t>, std::shared_ptr<Timer>> timers;
    uint64_t nextSeq = 1;
    std::map<ObserverId, Block> observers;
    ObserverId nextObserver = 1;
    std::function<void(Duration)> waitHook;
    std::function<void()> wakeHook;
    Clock::ListenerId clockListener = 0;
    // While the loop waits: until when (on its clock). A timer that fires no sooner needs no
    // wake-up: the loop looks at its timers when the wait ends.
    bool waiting = false;
    Clock::TimePoint waitEnd{};

    Core() {
        clockListener = Clock::addTimeChangeListener([this] { wake(); });
    }
    ~Core() { Clock::removeTimeChangeListener(clockListener); }

    void wake() {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            wakePending = true;
            hook = wakeHook;
        }
        cv.notify_all();
        if (hook) hook();
    }

    // Caller holds the lock.
    void insertTimer(const std::shared_ptr<Timer>& t, Clock::TimePoint at) {
        if (t->m_scheduled) timers.erase({t->m_fireAt, t->m_seq});
        t->m_fireAt = at;
        t->m_seq = nextSeq++;
        t->m_scheduled = true;
        timers.emplace(std::make_pair(at, t->m_seq), t);
    }
    void eraseTimer(Timer* t) {
        if (!t->m_scheduled) return;
        timers.erase({t->m_fireAt, t->m_seq});
        t->m_scheduled = false;
    }
};

RunLoop::RunLoop() : m_core(std::make_shared<Core>()) {}

RunLoop::RunLoop(bool isMain) : m_core(std::make_shared<Core>()), m_isMain(isMain) {}

RunLoop::~RunLoop() {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    for (auto& [key, t] : m_core->timers)
        t->m_scheduled = false;
    m_core->timers.clear();
}

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop(true); // never destroyed: other threads may post during exit
    return *loop;
}

namespace {
// Forks so far, counted in each child: a thread's answer below is asked again after a fork (the
// child's one thread is its main thread).
std::atomic<unsigned> g_forks{0};
void countFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }
} // namespace

bool RunLoop::isMainThread() {
    // Asked of the kernel once per thread (two system calls), not at every call: views and
    // hand-overs ask for every picture.
    static const bool watchingForks = ::pthread_atfork(nullptr, nullptr, countFork) == 0;
    struct Known {
        unsigned forks = ~0u;
        bool main = false;
    };
    thread_local Known known;
    const unsigned forks = g_forks.load(std::memory_order_relaxed);
    if (!watchingForks || known.forks != forks) {
        known.main = ::syscall(SYS_gettid) == ::getpid();
        known.forks = forks;
    }
    return known.main;
}

bool RunLoop::isCurrent() const {
    if (m_isMain) return isMainThread();
    return m_runner.load() == std::this_thread::get_id();
}

void RunLoop::post(Block block) {
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->blocks.push_back(std::move(block));
    }
    m_core->wake();
}

std::shared_ptr<Timer> RunLoop::performAfter(Duration delay, Block block) {
    if (delay.count() < 0) delay = Duration::zero();
    return Timer::schedule(
        delay, false, [b = std::move(block)](Timer&) { b(); }, *this);
}

size_t RunLoop::pendingBlocks() const {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    return m_core->blocks.size();
}

size_t RunLoop::scheduledTimers() const {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    return m_core->timers.size();
}

RunLoop::ObserverId RunLoop::addTurnObserver(Block fn) {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    ObserverId id = m_core->nextObserver++;
    m_core->observers.emplace(id, std::move(fn));
    return id;
}

void RunLoop::removeTurnObserver(ObserverId id) {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->observers.erase(id);
}

void RunLoop::setWaitHooks(std::function<void(Duration)> wait, std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->waitHook = std::move(wait);
    m_core->wakeHook = std::move(wake);
}

bool RunLoop::runOnce(Duration maxWait) {
    Core& c = *m_core;
    m_runner.store(std::this_thread::get_id());
    auto clock = Clock::current();

    // Wait while nothing is ready. With a wait hook installed (a window's event pump) the hook is
    // called every turn, with zero time when work is ready, so that input is never left behind.
    std::function<void(Duration)> waitHook;
    Duration wait = Duration::zero();
    {
        std::unique_lock<std::mutex> lock(c.mutex);
        auto ready = [&] {
            return c.wakePending || !c.blocks.empty() ||
                   (!c.timers.empty() && c.timers.begin()->first.first <= clock->now());
        };
        waitHook = c.waitHook;
        if (!ready() && maxWait.count() > 0) {
            wait = maxWait;
            if (!c.timers.empty()) wait = std::min(wait, clock->realWaitFor(c.timers.begin()->first.first));
            if (wait.count() > 0) {
                c.waiting = true;
                c.waitEnd = clock->now() + wait;
            }
            if (!waitHook && wait.count() > 0) {
                c.cv.wait_for(lock, wait, ready);
                c.waiting = false;
            }
        }
        if (!waitHook) c.wakePending = false;
    }
    if (waitHook) {
        waitHook(wait);
        std::lock_guard<std::mutex> lock(c.mutex);
        c.wakePending = false;
        c.waiting = false;
    }

    bool didWork = false;

    // Timers due at the start of this turn, in order of their fire times.
    std::vector<std::shared_ptr<Timer>> due;
    auto now = clock->now();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        while (!c.timers.empty() && c.timers.begin()->first.first <= now) {
            auto t = c.timers.begin()->second;
            c.timers.erase(c.timers.begin());
            t->m_scheduled = false;
            due.push_back(std::move(t));
        }
    }
    for (auto& t : due) {
        if (t->m_repeats) {
            // Reschedule before the call, so that the callback may invalidate it.
            std::lock_guard<std::mutex> lock(c.mutex);
            if (!t->isValid()) continue;
            Clock::TimePoint next = t->m_fireAt + t->m_interval;
            if (next <= now) next = now + t->m_interval;
            c.insertTimer(t, next);
        } else if (!t->m_valid.exchange(false)) {
            continue;
        }
        didWork = true;
        t->runCallback();
    }

    // Blocks posted before this point.
    std::deque<Block> blocks;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        blocks.swap(c.blocks);
    }
    for (auto& b : blocks) {
        didWork = true;
        if (b) b();
    }

    std::vector<Block> observers;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        for (auto& [id, fn] : c.observers)
            observers.push_back(fn);
    }
    for (auto& fn : observers)
        fn();
    return didWork;
}

bool RunLoop::runUntil(const std::function<bool()>& pred, Duration timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return pred();
        // Short slices: the predicate may turn true through another thread without a post.
        Duration slice = std::min<Duration>(std::chrono::duration_cast<Duration>(deadline - now),
                                            std::chrono::milliseconds(5));
        runOnce(slice);
    }
}

int RunLoop::runUntilIdle(int maxTurns) {
    int turns = 0;
    while (turns < maxTurns && runOnce(Duration::zero()))
        ++turns;
    return turns;
}

void RunLoop::run() {
    m_stop.store(false);
    while (!m_stop.load())
        runOnce(std::chrono::seconds(1));
}

void RunLoop::stop() {
    m_stop.store(true);
    m_core->wake();
}

// ---- Timer ----

Timer::Timer(Duration interval, bool repeats, Callback callback)
    : m_interval(interval), m_repeats(repeats), m_callback(std::move(callback)) {
    if (m_interval.count() < 0) m_interval = Duration::zero();
    if (m_repeats && m_interval < std::chrono::microseconds(100)) m_interval = std::chrono::microseconds(100);
}

std::shared_ptr<Timer> Timer::schedule(Duration interval, bool repeats, Callback callback, RunLoop& loop) {
    auto t = std::make_shared<Timer>(interval, repeats, std::move(callback));
    auto core = loop.m_core;
    t->m_loop = core;
    auto at = Clock::current()->now() + t->m_interval;
    bool wake = true;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        core->insertTimer(t, at);
        // The loop's own thread is in a turn and looks at its timers before it waits; a waiting
        // loop that wakes no later than this timer anyway need not be woken now.
        wake = !loop.isCurrent() && !(core->waiting && at >= core->waitEnd);
    }
    if (wake) core->wake();
    return t;
}

std::shared_ptr<Timer> Timer::schedule(Duration interval, bool repeats, Callback callback) {
    return schedule(interval, repeats, std::move(callback), RunLoop::main());
}

void Timer::invalidate() {
    m_valid.store(false);
    if (auto p = m_loop.lock()) {
        auto core = std::static_pointer_cast<RunLoop::Core>(p);
        std::lock_guard<std::mutex> lock(core->mutex);
        core->eraseTimer(this);
    }
}

void Timer::fire() {
    if (!isValid()) return;
    if (!m_repeats) invalidate();
    runCallback();
}

void Timer::runCallback() {
    auto keep = shared_from_this(); // the callback may drop the last outside reference
    if (m_callback) m_callback(*this);
}

} // namespace rt
