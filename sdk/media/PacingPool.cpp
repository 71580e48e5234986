#include "sdk/media/PacingPool.h"

#include <algorithm>
#include <chrono>
#include <malloc.h>
#include <system_error>
#include <thread>

namespace media_detail {

namespace {

double steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr double kNever = std::numeric_limits<double>::infinity();
// How soon a thread looks again at a channel another thread was serving.
constexpr double kLookAgain = 0.002;
// How long a thread whose channels all wait for frames sleeps: a clock of virtual time for this
// long, a clock of real time for kIdleWait (a frame, a stop or a move wakes it sooner; the
// wait's end only makes sure nothing is left waiting for ever), or for kIdlePoll too when a
// channel asks for the poll (PacedChannel::Due::poll).
constexpr double kIdlePoll = 0.1;
constexpr double kIdleWait = 1.0;

} // namespace

// One pacing thread and the channels it serves.
class PacingThread : public std::enable_shared_from_this<PacingThread> {
public:
    explicit PacingThread(const MediaClock* timeline) : m_timeline(timeline) {}

    void run();
    // Has the thread look at its channels again; with `at` (its clock's time), only when that is
    // before the time it sleeps until: a channel that is next due later is served at that wake-up
    // (or a later one that the channel's due time gives), so the thread is not woken just to go
    // back to sleep.
    void wake(double at = -kNever) {
        {
            std::lock_guard<std::mutex> l(m_lock);
            if (!m_signaled && m_sleepsUntil != kAwake && at >= m_sleepsUntil) return;
            m_signaled = true;
        }
        m_cv.notify_one();
    }
    int channelCount() {
        std::lock_guard<std::mutex> l(m_lock);
        return int(m_channels.size());
    }
    // Held up in one channel's work for longer than a channel may wait.
    bool heldUp(double now) const {
        const double since = m_busySince.load(std::memory_order_relaxed);
        return since != 0 && now - since > PacedChannel::kStall;
    }
    // Busy serving for more than half of the last second or so: it takes no more channels.
    bool loaded() const { return m_load.load(std::memory_order_relaxed) > 0.5; }

    const MediaClock* const m_timeline;
    bool m_leaving = false; // under the pool's lock
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_signaled = false;                               // under m_lock
    // While the thread waits for an event: the clock time its wait ends at; kAwake otherwise.
    static constexpr double kAwake = -kNever;
    double m_sleepsUntil = kAwake;                         // under m_lock
    std::vector<std::shared_ptr<PacedChannel>> m_channels; // under m_lock
    std::atomic<double> m_busySince{0};                    // steady seconds while serving; 0 otherwise
    std::atomic<double> m_load{0};                         // share of the time spent serving

private:
    // Serves the channels that are due; the time the thread next needs to wake (infinity: only
    // for a frame or a stop) and whether it has work at once (no sleep at all).
    struct Round {
        double wakeAt = kNever;
        bool rush = false;
        bool poll = false; // a channel waiting for frames asked for the idle poll
    };
    Round serveDue(std::vector<std::shared_ptr<PacedChannel>>& mine, double& now);
    // Adds a serve's seconds to the load; the share is taken once a second has passed.
    void countBusy(double from, double to) {
        m_busy += to - from;
        if (m_loadFrom == 0) m_loadFrom = from;
        if (to - m_loadFrom >= 1) {
            m_load.store(m_busy / (to - m_loadFrom), std::memory_order_relaxed);
            m_busy = 0;
            m_loadFrom = to;
        }
    }
    double m_busy = 0, m_loadFrom = 0; // the thread's own
    // Waits for an event for `seconds`, until `until` in the clock's time.
    void waitFor(double seconds, double until) {
        if (seconds <= 0) return;
        std::unique_lock<std::mutex> l(m_lock);
        m_sleepsUntil = until;
        m_cv.wait_for(l, std::chrono::duration<double>(seconds), [this] { return m_signaled; });
        m_sleepsUntil = kAwake;
    }
};

class PacingPool {
public:
    static PacingPool& instance() {
        static PacingPool* pool = new PacingPool; // never destroyed: its threads may outlive main
        return *pool;
    }

    void join(const std::shared_ptr<PacedChannel>& channel, MediaClock& clock) {
        std::lock_guard<std::mutex> l(m_lock);
        auto to = pick(clock.timeline(), nullptr);
        if (!to) return; // no thread: the channel is never served, as when a decoder thread fails
        // Its home first: a thread drops a channel it finds at home elsewhere (moved meanwhile).
        {
            std::lock_guard<std::mutex> h(channel->m_homeLock);
            channel->m_home = to;
        }
        {
            std::lock_guard<std::mutex> t(to->m_lock);
            to->m_channels.push_back(channel);
        }
        to->wake();
    }

    // Moves a channel whose thread is held up in another channel's work to another thread.
    void rescue(PacedChannel& channel) {
        std::unique_lock<std::mutex> serving(channel.m_serveLock, std::try_to_lock);
        if (!serving || channel.m_finished) return; // being served right now, or done
        std::lock_guard<std::mutex> l(m_lock);
        auto from = channel.home();
        if (!from || from->m_busySince.load() == 0) return; // its thread is on its way to it
        auto to = pick(from->m_timeline, from.get());
        if (!to) return;
        std::shared_ptr<PacedChannel> moving;
        {
            std::lock_guard<std::mutex> t(from->m_lock);
            auto it = std::find_if(from->m_channels.begin(), from->m_channels.end(),
                                   [&](const auto& c) { return c.get() == &channel; });
            if (it == from->m_channels.end()) return;
            moving = std::move(*it);
            from->m_channels.erase(it);
        }
        {
            std::lock_guard<std::mutex> h(channel.m_homeLock);
            channel.m_home = to;
        }
        {
            std::lock_guard<std::mutex> t(to->m_lock);
            to->m_channels.push_back(std::move(moving));
        }
        channel.m_lateAt.store(kNever);
        to->wake();
    }

    // A thread found itself without channels: it ends unless one was given to it meanwhile. The
    // last one to end (no live picture is decoded any more) gives the memory the allocator holds
    // free back to the system: the decoders' pictures and buffers were spread over the allocator
    // pools of many threads, and what a small block still held pins each pool's free memory
    // otherwise, so resident memory would grow with every player opened and closed.
    bool leave(PacingThread& thread) {
        bool last = false;
        {
            std::lock_guard<std::mutex> l(m_lock);
            {
                std::lock_guard<std::mutex> t(thread.m_lock);
                if (!thread.m_channels.empty()) return false;
            }
            thread.m_leaving = true;
            std::erase_if(m_threads, [&](const auto& t) { return t.get() == &thread; });
            last = m_threads.empty();
        }
        if (last) malloc_trim(0);
        return true;
    }

private:
    // The thread of the timeline with the most channels below the limit, neither busy nor held up
    // (the fewer threads, the fewer wake-ups); a new one when there is none. Under m_lock.
    std::shared_ptr<PacingThread> pick(const MediaClock* timeline, const PacingThread* except) {
        const double now = steadyNow();
        std::shared_ptr<PacingThread> best;
        int most = -1;
        for (const auto& t : m_threads) {
            if (t->m_timeline != timeline || t->m_leaving || t.get() == except || t->heldUp(now) || t->loaded())
                continue;
            const int n = t->channelCount();
            if (n < PacedChannel::kChannelsPerThread && n > most) {
                most = n;
                best = t;
            }
        }
        if (best) return best;
        auto made = std::make_shared<PacingThread>(timeline);
        try {
            std::thread([made] { made->run(); }).detach();
        } catch (const std::system_error&) {
            return nullptr;
        }
        m_threads.push_back(made);
        return made;
    }

    std::mutex m_lock;
    std::vector<std::shared_ptr<PacingThread>> m_threads;
};

void PacingThread::run() {
    std::vector<std::shared_ptr<PacedChannel>> mine;
    for (;;) {
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_signaled = false;
            mine = m_channels;
        }
        if (mine.empty()) {
            if (PacingPool::instance().leave(*this)) return;
            continue;
        }
        // All channels of a thread read the same time; the first one's clock sleeps for them.
        double now = mine.front()->pacingClock().now();
        const Round r = serveDue(mine, now); // now: the last time a channel read
        if (mine.empty() || r.rush) continue;
        MediaClock& clock = mine.front()->pacingClock();
        const bool idle = r.wakeAt == kNever && !r.poll;
        const double after = r.wakeAt == kNever ? kIdlePoll : std::max(0.0, r.wakeAt - now);
        // Only a clock of real time waits for events, so the end of its wait reads in the same
        // time as the channels' due times whichever thread serves them. Waiting for frames it
        // does not wake every poll: the frames wake it.
        clock.idle(after, [this, idle, now](double s) {
            const double wait = idle ? kIdleWait : s;
            waitFor(wait, now + wait);
        });
    }
}

PacingThread::Round PacingThread::serveDue(std::vector<std::shared_ptr<PacedChannel>>& mine, double& now) {
    Round r;
    // Channels that left this thread (moved) or that it finished. A moved one may come back before
    // the list is trimmed: it stays when it is at home here again.
    std::vector<PacedChannel*> moved, finished;
    for (const auto& c : mine) {
        PacedChannel& ch = *c;
        if (ch.home().get() != this) { // moved to another thread, which may be serving it now
            moved.push_back(&ch);
            continue;
        }
        // Another thread may serve the channel right now: its receiving thread (which wakes this
        // one if it leaves something for later), or a thread it moved to meanwhile, held up in the
        // channel's callback for all this thread knows. Waiting for it would hold up this thread's
        // other channels, while it looks as though it were on its way to them: it looks again soon.
        std::unique_lock<std::mutex> serving(ch.m_serveLock, std::try_to_lock);
        if (!serving) {
            r.wakeAt = std::min(r.wakeAt, now + kLookAgain);
            continue;
        }
        if (ch.home().get() != this) { // moved meanwhile
            moved.push_back(&ch);
            continue;
        }
        if (!ch.isRunning()) {
            if (!ch.m_finished) {
                ch.m_finished = true;
                ch.m_lateAt.store(kNever);
                ch.finish();
            }
            finished.push_back(&ch); // a finished channel never moves again
            continue;
        }
        PacedChannel::Due& due = ch.m_due;
        if (due.at == PacedChannel::kWaitingForFrames || due.at <= now + ch.earlyBy()) {
            const double from = steadyNow();
            m_busySince.store(from, std::memory_order_relaxed);
            due = ch.serve(now);
            const double steady = steadyNow();
            m_busySince.store(0, std::memory_order_relaxed);
            countBusy(from, steady);
            ch.m_lateAt.store(due.at == kNever ? kNever : steady + std::max(0.0, due.at - now) + PacedChannel::kStall,
                              std::memory_order_relaxed);
        }
        if (!due.pause && due.at <= now) r.rush = true;
        if (due.at == PacedChannel::kWaitingForFrames && due.poll) r.poll = true;
        r.wakeAt = std::min(r.wakeAt, due.at);
    }
    if (!moved.empty() || !finished.empty()) {
        const auto in = [](const std::vector<PacedChannel*>& list, const PacedChannel* c) {
            return std::find(list.begin(), list.end(), c) != list.end();
        };
        {
            // The home is read under the thread's lock (the home lock is taken under it, never the
            // other way round), so a channel moved back here meanwhile is kept.
            std::lock_guard<std::mutex> l(m_lock);
            std::erase_if(m_channels, [&](const auto& c) {
                return in(finished, c.get()) || (in(moved, c.get()) && c->home().get() != this);
            });
        }
        std::erase_if(mine, [&](const auto& c) { return in(finished, c.get()) || in(moved, c.get()); });
    }
    return r;
}

PacedChannel::~PacedChannel() = default;

void PacedChannel::startPacing(const std::shared_ptr<PacedChannel>& channel, MediaClock& clock) {
    PacingPool::instance().join(channel, clock);
}

void PacedChannel::stopPacing() { wakeHome(); }

std::shared_ptr<PacingThread> PacedChannel::home() {
    std::lock_guard<std::mutex> l(m_homeLock);
    return m_home;
}

void PacedChannel::wakeHome() {
    if (auto h = home()) h->wake();
}

bool PacedChannel::serveHere() {
    std::unique_lock<std::mutex> serving(m_serveLock, std::try_to_lock);
    if (!serving || m_finished || !isRunning()) return false;
    auto h = home();
    if (!h) return false;
    double now = pacingClock().now();
    m_due = serve(now);
    if (m_due.at == kWaitingForFrames) {
        m_lateAt.store(kNever, std::memory_order_relaxed);
        return true;
    }
    // Something waits for a later time (a picture that came early, sound): the thread plans it.
    m_lateAt.store(steadyNow() + std::max(0.0, m_due.at - now) + kStall, std::memory_order_relaxed);
    const double at = m_due.at;
    serving.unlock();
    h->wake(at);
    return true;
}

void PacedChannel::frameArrived(bool serveHere) {
    if (m_waitingForFrames.exchange(false)) {
        if (serveHere && this->serveHere()) return;
        m_lateAt.store(steadyNow() + kStall, std::memory_order_relaxed); // due now
        wakeHome();
        return;
    }
    if (steadyNow() < m_lateAt.load(std::memory_order_relaxed)) return;
    PacingPool::instance().rescue(*this);
}

} // namespace media_detail
