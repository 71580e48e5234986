// The times of a paced sound stream whose blocks another thread delivers at its own wake-ups (the
// live decoder's pictures carry their channel's sound so). A plain value: the caller passes
// the clock's time in, so tests drive it with numbers.
//
// Each block has a time, the previous block's time plus the pacing interval and its adjustment.
// A wake-up may deliver a block up to `early` seconds before its time; the next block's time is
// counted from the block's own time (after a stall, a block more than `early` late, the schedule
// starts again from the moment it went). So the blocks keep the pacing's rate on average, each at
// most `early` before its time, and at most `early` after it as long as the carrier wakes for a
// block when its next wake-up lies more than `early` beyond the block's time.
#pragma once

#include <algorithm>

namespace media_detail {

struct SoundSchedule {
    double due = 0; // the next block's time

    bool mayGo(double now, double early) const { return due <= now + early; }
    // A block went at `now`; interval and adjustment are the pacing's for that block.
    void sent(double now, double early, double interval, double adjustment) {
        due = (due < now - early ? now : due) + interval + adjustment;
    }
    // The same for a live stream's block that came in at `arrivedAt`: one that went more than
    // `early` late stands where it was due, or where it came in if that was later (after a gap in
    // the sound), not where the carrier's late wake-up put it. A busy machine's late wake-ups so
    // never add up to a lag: the blocks they held back go at the next wake-up, together.
    void sentLive(double now, double early, double arrivedAt, double interval, double adjustment) {
        const double stood = due < now - early ? std::min(now, std::max(due, arrivedAt)) : due;
        due = stood + interval + adjustment;
    }
    // Whether the next block has to be delivered before a wake-up at `wakeAt`.
    bool needsWakeBefore(double wakeAt, double early) const { return due + early < wakeAt; }
};

} // namespace media_detail
