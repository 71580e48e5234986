// PlayRate: how fast a playback runs, in seconds of recording played per second of real time,
// from the pictures shown over the last seconds. Fast play shows it ("Fast 4×"). The caller passes
// in the time of each picture; nothing here reads a clock. Main thread (no lock).
#pragma once

#include <vector>

namespace playback {

class PlayRate {
public:
    // The rate is measured over this many seconds of pictures.
    static constexpr double kWindow = 2.0;
    // It has settled once the two halves of this many seconds ran at the same rate: within this
    // share of it, and two seconds of recording more (frames are stamped to the second).
    static constexpr double kSettleSpan = 3.0;
    static constexpr double kSettleShare = 0.15;

    // The playback jumped (a seek, another file, another speed): the measure starts again.
    void reset();
    // A picture `played` seconds into the file was shown at `wall` seconds (a monotonic clock).
    // One earlier in the file than the last (a jump back) starts the measure again.
    void add(double wall, double played);
    // The rate over the window, or 0 while it holds under a second of pictures.
    double measured() const;
    // The rate to show, or 0 while it has not settled since the measure began. As fast play starts,
    // the decoder first runs through the pictures it had queued, much faster than the stream then
    // comes; the rate of that run is no rate the clock keeps.
    double shown() const { return m_settled ? measured() : 0; }

private:
    struct Sample {
        double wall;
        double played;
    };
    // The rate between the samples nearest `from` and the last (0 without a second sample there).
    double rateSince(double from) const;
    std::vector<Sample> m_samples; // the last kSettleSpan seconds
    bool m_settled = false;
};

} // namespace playback
