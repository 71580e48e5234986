// The live pacing rule with numbers: frames come in at given times and are served as the live
// decoder serves them (the first as it comes; each next one an interval plus the adjustment after
// the one before, or as it comes when it comes later than that). How long the pictures wait, how
// evenly they go and how many go in the first second, for links that deliver frames cleanly, with
// jitter, in bunches, with a backlog, or a little faster or slower than the stream's rate says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sdk/media/LivePacing.h"

namespace {

using media_detail::LivePacing;

struct Served {
    std::vector<double> at;   // when each picture went
    std::vector<double> wait; // how long it waited since it came in
    std::vector<double> step; // the speed-up after it (seconds, 0 or more)
    std::vector<int> marked;  // the frames in the pacing's window once it was served
};

// The decoder's loop over the arrivals, decoding taking no time.
Served serve(const std::vector<double>& arrivals, int rate) {
    LivePacing pacing;
    Served s;
    double pictureAt = -1e9;
    for (double arrived : arrivals) {
        const double t = std::max(pictureAt, arrived);
        const double adjustment = pacing.served(arrived, t, rate);
        EXPECT_LE(adjustment, 0.0);
        EXPECT_GE(adjustment, -LivePacing::kStartStep / rate - 1e-12);
        s.at.push_back(t);
        s.wait.push_back(t - arrived);
        s.step.push_back(-adjustment);
        s.marked.push_back(pacing.frames());
        pictureAt = t + 1.0 / rate + adjustment;
    }
    return s;
}

// Arrivals of n frames at `rate`, each moved by offset(i).
std::vector<double> arrivals(int n, double interval, const std::function<double(int)>& offset = {}) {
    std::vector<double> a;
    for (int i = 0; i < n; ++i) a.push_back(1.0 + i * interval + (offset ? offset(i) : 0));
    std::sort(a.begin(), a.end()); // a frame never overtakes the one before it on one link
    return a;
}

double maxOf(const std::vector<double>& v, size_t from = 0, size_t to = SIZE_MAX) {
    double m = 0;
    for (size_t i = from; i < std::min(to, v.size()); ++i) m = std::max(m, v[i]);
    return m;
}

// The spread of the intervals between pictures from picture `from` on: their standard deviation.
double intervalSpread(const std::vector<double>& at, size_t from) {
    std::vector<double> d;
    for (size_t i = from + 1; i < at.size(); ++i) d.push_back(at[i] - at[i - 1]);
    if (d.size() < 2) return 0;
    double mean = 0;
    for (double x : d) mean += x;
    mean /= double(d.size());
    double var = 0;
    for (double x : d) var += (x - mean) * (x - mean);
    return std::sqrt(var / double(d.size()));
}

int picturesWithin(const std::vector<double>& at, double seconds) {
    return int(std::count_if(at.begin(), at.end(), [&](double t) { return t < at.front() + seconds - 1e-9; }));
}

// A fixed pseudo-random jitter in [-half, half].
std::function<double(int)> jitter(double half) {
    return [half](int i) {
        unsigned x = unsigned(i) * 2654435761u + 12345u;
        x ^= x >> 13;
        x *= 0x5bd1e995u;
        x ^= x >> 15;
        return (double(x % 10001) / 10000.0 * 2 - 1) * half;
    };
}

struct Case {
    std::string name;
    std::vector<double> arrivals;
    int rate;
    size_t steadyFrom;    // pictures before this one are the link settling
    double maxWait;       // the longest a picture waits from steadyFrom on
    double maxSpread;     // the intervals' standard deviation from steadyFrom on
    double endWait;       // the longest of the last second's waits
    int firstSecond;      // pictures in the first second, at least
};

TEST(LivePacing, HoldsPicturesBackOnlyAsLongAsTheLinkNeeds) {
    const double i25 = 1.0 / 25;
    // Five frames come together every 200 ms for the first four seconds, then one every 40 ms.
    std::vector<double> bunchedThenClean;
    for (int i = 0; i < 100; ++i) bunchedThenClean.push_back(1.0 + (i / 5 + 1) * 5 * i25);
    for (int i = 100; i < 500; ++i) bunchedThenClean.push_back(1.0 + i * i25 + 0.2);
    // Three frames come together at the start, then one every 40 ms.
    std::vector<double> startBurst = {1.0, 1.0, 1.0};
    for (int i = 3; i < 250; ++i) startBurst.push_back(1.0 + (i - 2) * i25);
    // A second of frames waits at the start (a stream kept while nobody watched), then the rest.
    std::vector<double> backlog(25, 1.0);
    for (int i = 25; i < 600; ++i) backlog.push_back(1.0 + (i - 24) * i25);
    // A camera's start: its first frame, then the four it had queued 19 ms later, then one every
    // 40 ms.
    std::vector<double> cameraBurst = {1.0, 1.019, 1.019, 1.019, 1.019};
    for (int i = 1; i < 250; ++i) cameraBurst.push_back(1.019 + i * i25);
    // The decoder's opening held the second frame up 30 ms; the third came on time right behind it.
    std::vector<double> heldUp = {1.0, 1.07, 1.08};
    for (int i = 3; i < 250; ++i) heldUp.push_back(1.0 + i * i25);
    const std::vector<Case> cases = {
        // The pictures go as they come: nothing is held back, and 25 of them in the first second.
        {"clean", arrivals(250, i25), 25, 0, 1e-9, 1e-9, 1e-9, 25},
        // Each frame up to 5 ms early or late: the wait is at most what the jitter spans, the
        // pictures go more evenly than they came.
        {"jitter of 5 ms", arrivals(500, i25, jitter(0.005)), 25, 50, 0.0101, 0.003, 0.0101, 24},
        // Bunches of five: the queue holds a bunch and the pictures go an interval apart.
        {"bunches of five", arrivals(500, i25, [&](int i) { return (4 - i % 5) * i25; }), 25, 5, 0.161, 1e-6, 0.161,
         25},
        // A burst as the stream starts is no jitter of the link: it drains within a second.
        {"a burst at the start", startBurst, 25, 25, 1e-9, 0.0025, 1e-9, 25},
        // So is one that comes a moment after the first frame went: the queue it left is gone
        // a second after the start (half a second draining it), and the pictures go evenly from
        // then on.
        {"a camera's burst just after the start", cameraBurst, 25, 38, 1e-9, 1e-9, 1e-9, 25},
        // And a frame held up by the decoder's opening, with the next one bunched behind it.
        {"a frame held up at the start", heldUp, 25, 25, 1e-9, 1e-9, 1e-9, 25},
        // Once the bunching stops, the queue it needed drains (a tenth of an interval a picture).
        {"bunches, then clean", bunchedThenClean, 25, 5, 0.161, 0.0025, 1e-6, 25},
        // A backlog of a second drains faster (a quarter of an interval a picture), from half a
        // second on.
        {"backlog", backlog, 25, 0, 1.0, 0.006, 1e-9, 25},
        // A sender a little faster than its rate says: the wait grows until the window shows it
        // (two seconds), and from then on the pacing keeps the sender's pace.
        {"sender 5% fast", arrivals(500, 0.038), 25, 0, 0.101, 0.002, 0.101, 25},
        // A little slower: every picture goes as it comes.
        {"sender 5% slow", arrivals(500, 0.042), 25, 0, 1e-9, 1e-9, 1e-9, 23},
        // Another rate, with jitter.
        {"10 fps, jitter of 20 ms", arrivals(200, 0.1, jitter(0.02)), 10, 20, 0.0401, 0.012, 0.0401, 9},
    };
    for (const auto& c : cases) {
        const Served s = serve(c.arrivals, c.rate);
        EXPECT_LE(maxOf(s.wait, c.steadyFrom), c.maxWait) << c.name;
        EXPECT_LE(intervalSpread(s.at, c.steadyFrom), c.maxSpread) << c.name;
        EXPECT_LE(maxOf(s.wait, s.wait.size() - size_t(c.rate)), c.endWait) << c.name;
        EXPECT_GE(picturesWithin(s.at, 1.0), c.firstSecond) << c.name;
        // Never faster than the rule's step allows: a quarter of an interval while the queue the
        // start left drains, a tenth once the pacing has caught up with the frames (it sped up by
        // less than a start's step after the start).
        bool caughtUp = false;
        for (size_t i = 0; i < s.at.size(); ++i) {
            const double most = (caughtUp ? LivePacing::kStep : LivePacing::kStartStep) / c.rate;
            ASSERT_LE(s.step[i], most + 1e-12) << c.name << " picture " << i;
            if (i > 0) ASSERT_GE(s.at[i] - s.at[i - 1], 1.0 / c.rate - s.step[i - 1] - 1e-9) << c.name << " picture " << i;
            caughtUp = caughtUp || (s.marked[i] > 0 && s.step[i] < LivePacing::kStartStep / c.rate - 1e-12);
        }
    }
}

// Where a served frame stands in the pacing and when the next one may go.
TEST(LivePacing, AThreadThatWokeLateDoesNotMoveThePacing) {
    struct Case {
        const char* name;
        double place, arrivedAt, servedAt, adjustment;
        double nextPlace, due;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"on time", 1.0, 0.99, 1.0, 0, 1.04, 1.04},
        {"woke 10 ms late", 1.0, 0.99, 1.01, 0, 1.04, 1.04},
        {"woke 30 ms late: half an interval after it at least", 1.0, 0.99, 1.03, 0, 1.04, 1.05},
        {"the frame was waited for", -inf, 1.02, 1.021, 0, 1.06, 1.06},
        {"the frame came after its place", 1.0, 1.005, 1.006, 0, 1.045, 1.045},
        {"served early with another channel", 1.0, 0.9, 0.985, 0, 1.025, 1.025},
        {"sped up", 1.0, 0.99, 1.0, -0.004, 1.036, 1.036},
    };
    for (const auto& c : cases) {
        const auto n = LivePacing::next(c.place, c.arrivedAt, c.servedAt, 0.04, c.adjustment);
        EXPECT_NEAR(n.place, c.nextPlace, 1e-12) << c.name;
        EXPECT_NEAR(n.due, c.due, 1e-12) << c.name;
    }
}

// The spare wait the pacing sees, and its reset.
TEST(LivePacing, SpareWaitIsTheLeastWaitStillToTakeOff) {
    LivePacing p;
    EXPECT_EQ(p.spareWait(), 0.0);
    // The stream's first frame is left out, whatever it waited, and so are those that came in
    // before it went or within the start after it.
    EXPECT_EQ(p.served(0.0, 0.5, 25), 0.0);
    EXPECT_EQ(p.served(0.4, 0.6, 25), 0.0);
    EXPECT_EQ(p.served(0.5 + LivePacing::kStart, 1.1, 25), 0.0);
    EXPECT_EQ(p.frames(), 0);
    // The next waited 100 ms: the queue the start left drains by a step of 10 ms.
    EXPECT_NEAR(p.served(1.2, 1.3, 25), -0.01, 1e-12);
    EXPECT_NEAR(p.spareWait(), 0.09, 1e-12);
    EXPECT_EQ(p.frames(), 1);
    // A frame served as it came leaves nothing spare, and nothing is sped up.
    EXPECT_EQ(p.served(2.0, 2.0, 25), 0.0);
    EXPECT_EQ(p.spareWait(), 0.0);
    // The pacing has caught up: a queue that grows later (once the late frame has left the
    // window) drains by the rule's own step of 4 ms.
    for (int i = 1; i < 50; ++i) p.served(2.0 + i * 0.04, 2.0 + i * 0.04 + 0.05, 25);
    EXPECT_NEAR(p.served(4.0, 4.05, 25), -0.004, 1e-12);
    p.reset();
    EXPECT_EQ(p.frames(), 0);
    EXPECT_EQ(p.spareWait(), 0.0);
    // No rate: no pacing to adjust. After a reset the first frame is left out again.
    EXPECT_EQ(p.served(0.0, 5.0, 0), 0.0);
    EXPECT_EQ(p.served(0.0, 5.0, 25), 0.0);
    EXPECT_EQ(p.frames(), 0);
}

} // namespace
