/*
 * Measures playback speed from pairs of wall time and file position, keeping only the last
 * kSettleSpan seconds of them. add() feeds the samples and decides, once, whether the rate has
 * settled. measured() and rateSince() read the rate from the kept samples, and reset() starts
 * over.
 */
#include "playback/PlayRate.h"

#include <algorithm>
#include <cmath>

namespace playback {

void PlayRate::reset() {
    m_samples.clear();
    m_settled = false;
}

void PlayRate::add(double wall, double played) {
    if (!std::isfinite(wall) || !std::isfinite(played)) return;
    // Time running backwards on either axis drops every earlier sample and the settled flag.
    if (!m_samples.empty() && (played < m_samples.back().played || wall < m_samples.back().wall)) reset();
    m_samples.push_back({wall, played});
    auto keep = std::find_if(m_samples.begin(), m_samples.end(),
                             [&](const Sample& s) { return wall - s.wall <= kSettleSpan; });
    m_samples.erase(m_samples.begin(), keep);
    // Once settled, it stays so until reset, and the test never runs again.
    if (m_settled || m_samples.size() < 3) return;
    // Settled: the span is full, and its earlier and later halves ran at the same rate.
    const Sample& first = m_samples.front();
    if (wall - first.wall < kSettleSpan - 0.05) return;
    const double middle = (first.wall + wall) / 2;
    auto mid = std::find_if(m_samples.begin(), m_samples.end(), [&](const Sample& s) { return s.wall >= middle; });
    if (mid == m_samples.begin() || mid == m_samples.end() || mid->wall >= wall) return;
    const double earlier = (mid->played - first.played) / (mid->wall - first.wall);
    const double later = (played - mid->played) / (wall - mid->wall);
    // Example: two halves of 1.5 s each at 4× give a slack of 0.15·4 + 2/1.5 ≈ 1.93.
    const double slack = kSettleShare * std::max(earlier, later) + 2.0 / std::min(mid->wall - first.wall, wall - mid->wall);
    m_settled = std::abs(later - earlier) <= slack;
}

double PlayRate::rateSince(double from) const {
    if (m_samples.size() < 2) return 0;
    auto a = std::find_if(m_samples.begin(), m_samples.end(), [&](const Sample& s) { return s.wall >= from; });
    const Sample& b = m_samples.back();
    if (a == m_samples.end() || a->wall >= b.wall) return 0;
    // Less than a second between the two samples counts as no rate.
    if (b.wall - a->wall < 1.0) return 0;
    return (b.played - a->played) / (b.wall - a->wall);
}

double PlayRate::measured() const {
    if (m_samples.empty()) return 0;
    return rateSince(m_samples.back().wall - kWindow);
}

} // namespace playback
