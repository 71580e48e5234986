// How far a live stream's pictures (or its sound blocks) are held back: the pacing rule of the live
// decoder gives each picture an interval of 1/rate after the one before, plus an adjustment, so that
// frames the network bunched are shown evenly. A recording is held back by a queue of one second
// (the adjustment lengthens the interval while fewer than `rate` frames wait); a live stream only
// by what its link's jitter needs.
//
// LivePacing measures that need from the frames themselves. Each frame is stamped as it comes in;
// when it is served, the time it waited is noted. Over the last two seconds of frames, the least
// any of them waited is time by which every one of them was held back for nothing: the frame that
// came latest, measured against the pacing, was still early by that much. The pacing then runs a
// little faster (at most a tenth of an interval a frame, the rule's own step) until that least wait
// is gone, and never slower on purpose: there is no start that fills a queue. The queue grows only
// when a frame comes late and the frames behind it bunch up (the late one is served as soon as it
// comes, and those behind it an interval apart), and it stays as long as that happens within the
// window: on a clean link the pictures go as they come, on a link that bunches them the queue is as
// long as the bunches need, and once the bunching stops it drains. The stream's first frame is
// left out: it goes as it comes with nothing before it to be late against, so its wait of nothing
// says nothing of the link; so are the frames that come in within kStart of it (the backlog the
// stream started with, the burst of the connection's first moments, a frame held up by the
// decoder's opening): their waits are the start's, not the link's. The queue the start left is
// then drained faster, by up to kStartStep of an interval a frame, until the pacing first catches
// up with the frames; a camera that sent its first pictures in a burst had its pictures held back
// a few frames for seconds (the least wait of the start's bunched frames kept the window from
// draining), and shown unevenly while the queue drained into the time it is watched.
//
// A plain value: the caller passes the times in (any clock's seconds, the same for the arrival and
// the serving), so tests drive it with numbers.
#pragma once

#include <array>
#include <cstddef>

namespace media_detail {

class LivePacing {
public:
    // Frames the window holds: two seconds of them, within these bounds.
    static constexpr int kMinWindow = 8;
    static constexpr int kMaxWindow = 128;
    // The start: frames that come in this long (seconds) after the first one went.
    static constexpr double kStart = 0.5;
    // The speed-up a frame (a fraction of the interval) while the queue the start left drains, and
    // once the pacing has caught up with the frames.
    static constexpr double kStartStep = 0.25;
    static constexpr double kStep = 0.1;

    // A frame that came in at `arrivedAt` is served at `now`, in a stream of `rate` frames a
    // second: the adjustment (0 or less, seconds) of the pause that follows it. A rate of 0 or less
    // leaves the pacing as it is (0).
    double served(double arrivedAt, double now, int rate);

    // Where a frame that came in at `arrivedAt` and went at `servedAt` stands in the pacing, and
    // when the next one may go. `place` is when the next frame is due as the pacing runs (an
    // interval and the adjustment after this one's own place); `due` is that, but never sooner
    // than half an interval after this frame went.
    struct Next {
        double place = 0;
        double due = 0;
    };
    // `place` is the place the frame had (minus infinity: the pacing waited for it). It stands
    // there, or where it came in if that was later; served early (its thread was awake for another
    // channel), where it went, so channels served together stay due together. A thread that woke
    // late does not move the pacing, so the oversleeping of a busy machine never adds up to a lag,
    // and a frame held up (the decoder opening, say) is caught up with by the next few.
    static Next next(double place, double arrivedAt, double servedAt, double interval, double adjustment);

    // The least wait of the frames in the window, as the pacing stands now (0 before any frame).
    double spareWait() const;
    // Frames in the window now (the stream's first one, and those of its start, never are).
    int frames() const { return m_count; }
    // Forgets the frames served so far (a stream that starts again).
    void reset();

private:
    // Per frame in the window: its wait plus the speed-ups made until it was served. The speed-ups
    // made since shorten its wait, as the pacing stands now, by their sum.
    std::array<double, kMaxWindow> m_marks{};
    int m_next = 0;  // where the next mark goes
    int m_count = 0; // marks held
    double m_spedUp = 0;
    bool m_started = false; // the first frame has been served
    double m_startedAt = 0; // when
    bool m_caughtUp = false; // the pacing has caught up with the frames since the start
};

} // namespace media_detail
