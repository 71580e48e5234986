// The pacing threads the live decoders share. Each thread serves a few channels: it sleeps until
// the earliest time one of them needs it (a picture due, a sound block due, a frame coming in for
// a channel whose queue was empty, a stop) and then serves every channel that is due then or
// within its early margin (PacedChannel::earlyBy), one after the other. A channel is served by one
// thread at a time, so its own state needs no lock of its own.
//
// A live channel that waits for its next frame is not due at any time: the frame wakes its thread
// when it comes, or, for a stream with a receiving thread of its own, that thread serves the
// channel itself (frameArrived). Such a thread that leaves something for a later time (a picture
// that came early, a sound block) wakes the channel's thread only when that thread sleeps past
// that time; otherwise the thread's own wake-up serves it.
//
// A channel served early is paced from then on, so channels served together stay due together
// and one wake-up serves all of them. With a margin of half a frame interval, two groups of
// channels on a thread meet within one interval (one of them lies within half an interval after
// the other); from then on a picture goes early only by the difference of the channels' pacing
// adjustments and the work of those served before it in the same wake-up.
//
// A new channel goes to the thread with the most channels below kChannelsPerThread that is busy
// serving for at most half of its time (large pictures take longer to decode); a new thread when
// there is none. A channel whose thread is held up in another channel's work (a callback that
// blocks, or more work than the thread gets through) is moved to another such thread once it is
// late by kStall: the receiving side notices it when the channel's next frame comes in, and the
// pool grows when every thread is full, busy or held up. Channels whose clocks keep different times (MediaClock::timeline)
// never share a thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/media/MediaClock.h"

namespace media_detail {

class PacingThread;

// A channel served by a pacing thread. The derived object serves itself (serve) and lets go of
// what serving holds once it has stopped (finish); the pool calls both on the channel's thread.
class PacedChannel {
public:
    // When the channel next needs its thread, in its clock's time: infinity while it waits for a
    // frame. With `pause`, the thread sleeps until then even when that time has passed (a pacing
    // pause cut to nothing); without, it serves the channel again at once.
    // `poll`, with a wait for frames: something waits that only a frame coming in would serve
    // (sound that the next picture takes along, fed by a thread that does not serve it): should
    // no frame come, the thread looks again within a tenth of a second rather than only when a
    // frame comes.
    struct Due {
        double at = 0;
        bool pause = false;
        bool poll = false;
    };
    static constexpr double kWaitingForFrames = std::numeric_limits<double>::infinity();
    // How late a channel may be, held up by another channel on its thread, before it moves.
    static constexpr double kStall = 0.1;
    // Most channels a thread takes when it is given a new one.
    static constexpr int kChannelsPerThread = 4;

    PacedChannel() = default;
    PacedChannel(const PacedChannel&) = delete;
    PacedChannel& operator=(const PacedChannel&) = delete;

    // A frame went into the channel's queue (the receiving thread): a channel waiting for frames
    // gets its thread woken; one held up too long on its thread is moved. With `serveHere`, the
    // receiving thread serves a channel waiting for frames itself, as its thread would (unless a
    // thread serves it right now), and wakes the channel's thread only when something is left
    // for a later time: a stream with a receiving thread of its own shows the pictures that come
    // on time without handing each to another thread.
    void frameArrived(bool serveHere = false);

protected:
    virtual ~PacedChannel();
    // Hands the channel to a pacing thread of its clock's timeline.
    static void startPacing(const std::shared_ptr<PacedChannel>& channel, MediaClock& clock);
    // The channel stopped: its thread finishes it and lets it go.
    void stopPacing();
    // serve() calls this before it looks at an empty queue (see frameArrived).
    void expectFrames() { m_waitingForFrames.store(true); }
    void frameTaken() { m_waitingForFrames.store(false, std::memory_order_relaxed); }

    // Serves the channel at `now` (its clock's time; updated when it reads the clock again).
    virtual Due serve(double& now) = 0;
    // Serves it earlier by this many seconds when its thread is awake anyway.
    virtual double earlyBy() const = 0;
    virtual bool isRunning() const = 0;
    virtual void finish() = 0;
    virtual MediaClock& pacingClock() = 0;

private:
    friend class PacingThread;
    friend class PacingPool;
    std::shared_ptr<PacingThread> home();
    void wakeHome();
    // Serves the channel on the calling thread; false when another thread serves it now or it has
    // stopped.
    bool serveHere();

    std::mutex m_serveLock;                 // held while a thread serves the channel
    Due m_due;                              // under m_serveLock
    bool m_finished = false;                // under m_serveLock
    std::mutex m_homeLock;
    std::shared_ptr<PacingThread> m_home;   // under m_homeLock
    std::atomic<bool> m_waitingForFrames{false};
    std::atomic<double> m_lateAt{std::numeric_limits<double>::infinity()}; // steady seconds
};

} // namespace media_detail
