/*
 * served stores each frame's wait, plus the speed-ups made so far, in a ring of marks and takes
 * back up to one step of the least wait in the window; next is plain arithmetic on the times
 * passed in.
 */
#include "sdk/media/LivePacing.h"

#include <algorithm>
#include <limits>

namespace media_detail {

namespace {

// Two seconds of frames, held to 8..128: rate 25 gives 50, rate 2 gives 8, rate 100 gives 128.
int windowFor(int rate) { return std::clamp(2 * rate, LivePacing::kMinWindow, LivePacing::kMaxWindow); }

} // namespace

double LivePacing::served(double arrivedAt, double now, int rate) {
    if (rate <= 0) return 0;
    if (!m_started) {
        m_started = true;
        m_startedAt = now;
        return 0;
    }
    if (arrivedAt <= m_startedAt + kStart) return 0; // the start's backlog and bunching
    // A frame stamped after it was served (clocks of another thread's view) waited nothing.
    const double wait = std::max(0.0, now - arrivedAt);
    // Adding m_spedUp lets each later speed-up shorten every stored wait at once, by subtracting
    // the running sum.
    m_marks[size_t(m_next)] = wait + m_spedUp;
    m_next = (m_next + 1) % kMaxWindow;
    m_count = std::min(m_count + 1, kMaxWindow);
    const int window = std::min(m_count, windowFor(rate));
    double least = std::numeric_limits<double>::infinity();
    // Walks back from the newest mark; adding kMaxWindow keeps the index non-negative as it wraps.
    for (int i = 1; i <= window; ++i) least = std::min(least, m_marks[size_t((m_next - i + kMaxWindow) % kMaxWindow)]);
    const double spare = least - m_spedUp;
    const double most = (m_caughtUp ? kStep : kStartStep) / rate;
    const double step = std::min(most, std::max(0.0, spare));
    // Example: rate 25, caught up, spare 0.01 s: most is 0.004, so step is 0.004 and served
    // returns -0.004.
    if (spare <= most) m_caughtUp = true;
    m_spedUp += step;
    if (m_spedUp > 1e4) { // keeps the marks' precision over days of play
        for (double& m : m_marks) m -= m_spedUp;
        m_spedUp = 0;
    }
    return -step;
}

LivePacing::Next LivePacing::next(double place, double arrivedAt, double servedAt, double interval,
                                  double adjustment) {
    // Example: place 1.0, arrived 1.2, served 1.3, interval 0.04, no adjustment: stands at 1.2,
    // next place 1.24, due max(1.24, 1.32) = 1.32.
    const double stood = std::min(servedAt, std::max(place, arrivedAt));
    const double nextPlace = stood + interval + adjustment;
    return {nextPlace, std::max(nextPlace, servedAt + interval / 2)};
}

double LivePacing::spareWait() const {
    if (m_count == 0) return 0;
    double least = std::numeric_limits<double>::infinity();
    for (int i = 0; i < m_count; ++i) least = std::min(least, m_marks[size_t(i)]);
    return std::max(0.0, least - m_spedUp);
}

void LivePacing::reset() {
    m_next = 0;
    m_count = 0;
    m_spedUp = 0;
    m_started = false;
    m_caughtUp = false;
}

} // namespace media_detail
