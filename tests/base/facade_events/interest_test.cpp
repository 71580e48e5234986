// What a screen's subscription watches: channels, whole devices, and alarms by channel mask.
#include "base/FacadeEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <functional>
#include <vector>

using base::Interest;

TEST(Interest, ChannelsWholeDevicesAndAlarmMasks) {
    Interest i;
    i.channel(1, 2).channel(1, 33).device(2);

    struct Case {
        int dev, channel;
        bool watched;
    } channels[] = {{1, 2, true}, {1, 33, true}, {1, 1, false}, {2, 1, true}, {2, 64, true}, {3, 1, false}};
    for (auto c : channels)
        EXPECT_EQ(i.watchesChannel(c.dev, c.channel), c.watched) << c.dev << "/" << c.channel;

    EXPECT_TRUE(i.watchesDevice(1));
    EXPECT_TRUE(i.watchesDevice(2));
    EXPECT_FALSE(i.watchesDevice(3));

    // Bit n-1 for channel n; channel 33 shares bit 0 with channel 1 (the mask has 32 bits).
    struct Alarm {
        int dev;
        uint32_t mask;
        bool watched;
    } alarms[] = {{1, 0x2u, true}, {1, 0x1u, true},        {1, 0x4u, false},       {1, 0u, false},
                  {2, 0u, true},   {2, 0x80000000u, true}, {3, 0xffffffffu, false}};
    for (auto a : alarms)
        EXPECT_EQ(i.watchesAlarm(a.dev, a.mask), a.watched) << a.dev << "/" << a.mask;

    // device() after channel() widens to the whole device again; channel() after it narrows.
    Interest j;
    j.channel(5, 1).device(5);
    EXPECT_TRUE(j.watchesChannel(5, 9));
    j.channel(5, 3);
    EXPECT_FALSE(j.watchesChannel(5, 9));
    EXPECT_TRUE(j.watchesChannel(5, 3));
}

// Live sound can be narrowed to the channels a screen plays (the selected tile); it never widens
// the channels watched.
TEST(Interest, LiveSoundOnlyOfTheChannelsNamed) {
    Interest all;
    all.channel(1, 1).channel(1, 2).device(2);
    Interest none = all;
    none.noLiveSound();
    Interest one = all;
    one.noLiveSound().liveSoundOf(1, 2).liveSoundOf(3, 1); // 3/1 is not watched

    struct Case {
        int dev, channel;
        bool all, none, one;
    } cases[] = {{1, 1, true, false, false}, {1, 2, true, false, true}, {1, 3, false, false, false},
                 {2, 7, true, false, false}, {3, 1, false, false, false}};
    for (auto c : cases) {
        EXPECT_EQ(all.wantsLiveSound(c.dev, c.channel), c.all) << c.dev << "/" << c.channel;
        EXPECT_EQ(none.wantsLiveSound(c.dev, c.channel), c.none) << c.dev << "/" << c.channel;
        EXPECT_EQ(one.wantsLiveSound(c.dev, c.channel), c.one) << c.dev << "/" << c.channel;
        // Pictures are not narrowed.
        EXPECT_EQ(one.watchesChannel(c.dev, c.channel), c.all) << c.dev << "/" << c.channel;
    }
}

// While media comes faster than the main thread takes it, the hand-overs' step fits the live
// pictures' rhythm: a whole fraction (or, for fast streams, a whole multiple) of their interval,
// never shorter than the least, so each channel's pictures wait the same time for theirs.
TEST(MediaDrainStep, FitsThePicturesRhythm) {
    using namespace std::chrono;
    using base::FacadeEvents;
    const auto least = duration_cast<microseconds>(FacadeEvents::kMediaDrainInterval);
    struct Case {
        microseconds pictures, step;
    } cases[] = {
        {microseconds(0), least},                   // not known
        {microseconds(40000), microseconds(20000)}, // 25 a second
        {microseconds(33333), microseconds(16666)}, // 30 a second (the remainder of a whole fraction)
        {microseconds(66666), microseconds(16666)}, // 15 a second
        {microseconds(16000), microseconds(16000)},
        {microseconds(20000), microseconds(20000)}, // 50 a second
        {microseconds(10000), microseconds(20000)}, // 100 a second: every other picture
        {microseconds(2000000), least},             // a pause, not a rhythm
    };
    for (const auto& c : cases) {
        const auto step = FacadeEvents::mediaDrainInterval(c.pictures);
        EXPECT_GE(step, least) << c.pictures.count();
        EXPECT_NEAR(double(duration_cast<microseconds>(step).count()), double(c.step.count()), 1.0)
            << c.pictures.count();
    }
}

// A channel's rhythm is its pictures' true interval although each picture reaches us late by a
// varying amount (a decoder's turn, a burst after a stall): the hand-overs' step follows the
// shortest of the channels, and a running average of the gaps made sixteen channels of 25
// pictures a second look like 37-42 ms, so the hand-overs came every 17-19 ms instead of 20.
TEST(PictureRhythm, TheIntervalDespiteLateArrivals) {
    using namespace std::chrono;
    using Rhythm = base::FacadeEvents::PictureRhythm;
    const steady_clock::time_point t0 = steady_clock::time_point{} + hours(1);
    // How late each picture comes, in ms, in turn: mostly a little, now and then a picture held
    // up so long that the next ones come in a burst behind it.
    const int late[] = {2, 9, 0, 31, 28, 14, 5, 0, 45, 41, 22, 3, 7, 1, 60, 44, 19, 6, 0, 12};
    struct Case {
        milliseconds interval;
        int pictures;
    } cases[] = {{milliseconds(40), 250}, {milliseconds(33), 300}, {milliseconds(66), 150}, {milliseconds(100), 100}};
    for (const auto& c : cases) {
        Rhythm r;
        EXPECT_EQ(r.interval().count(), 0);
        steady_clock::time_point at;
        for (int i = 0; i < c.pictures; ++i) {
            at = t0 + c.interval * i + milliseconds(late[i % std::size(late)]);
            r.picture(at);
            if (i == 0) EXPECT_EQ(r.interval().count(), 0);
        }
        EXPECT_EQ(r.last(), at);
        // Within 2% of the true interval: the arrival of the first and the last picture of the
        // window differ by up to 60 ms over four seconds.
        const double ms = duration_cast<microseconds>(r.interval()).count() / 1000.0;
        EXPECT_NEAR(ms, double(c.interval.count()), 0.02 * double(c.interval.count())) << c.interval.count();
    }
}

// A pause of a second or more starts the count again; a new rate is followed within the window.
TEST(PictureRhythm, PausesAndNewRates) {
    using namespace std::chrono;
    using Rhythm = base::FacadeEvents::PictureRhythm;
    steady_clock::time_point at = steady_clock::time_point{} + hours(1);
    Rhythm r;
    for (int i = 0; i < 200; ++i, at += milliseconds(40)) r.picture(at);
    EXPECT_EQ(duration_cast<milliseconds>(r.interval()).count(), 40);

    // After a pause, one picture is no rhythm yet; the next gap is.
    at += seconds(2);
    r.picture(at);
    EXPECT_EQ(r.interval().count(), 0);
    at += milliseconds(66);
    r.picture(at);
    EXPECT_EQ(duration_cast<milliseconds>(r.interval()).count(), 66);

    // Without a pause: from 25 to 10 pictures a second; the old rate is out of the window once
    // the window's time has passed.
    Rhythm s;
    for (int i = 0; i < 200; ++i, at += milliseconds(40)) s.picture(at);
    const auto window = Rhythm::kRhythmWindow + milliseconds(100);
    for (auto end = at + window; at < end; at += milliseconds(100)) s.picture(at);
    EXPECT_EQ(duration_cast<milliseconds>(s.interval()).count(), 100);
}

// A start's burst (a backlog of pictures a few milliseconds apart, then the stream's own rhythm) is
// left out once a second of pictures follows it: it made channels of 25 pictures a second look
// like 37.5-39.5 ms for as long as it stayed in the window.
TEST(PictureRhythm, AStartsBurstDoesNotSkewTheInterval) {
    using namespace std::chrono;
    using Rhythm = base::FacadeEvents::PictureRhythm;
    steady_clock::time_point at = steady_clock::time_point{} + hours(1);
    Rhythm r;
    for (int i = 0; i < 6; ++i, at += milliseconds(3)) r.picture(at); // the backlog
    EXPECT_GT(r.interval().count(), 0) << "a rhythm, however rough, from the start";
    using Ms = duration<double, std::milli>;
    for (int i = 0; i < 100; ++i) {
        at += milliseconds(40);
        r.picture(at);
        if (i >= 60) {
            EXPECT_NEAR(Ms(r.interval()).count(), 40.0, 0.05) << i;
        }
    }
}

// The rhythm is exact enough for the hand-overs' step to stay on a channel's pictures: a step off
// by 0.02 ms slips across them every twenty seconds or so (the picture it slips across goes a
// hand-over later). Pictures of a sender's exact 40 ms reach us through a reader that gathers
// every 20.15 ms (each picture late by 0-20 ms, a sawtooth), or with one late picture at the end
// of the window; the span from the first picture to the last was off by 0.1-0.2 ms.
TEST(PictureRhythm, ExactUnderTheReadersGathering) {
    using namespace std::chrono;
    using Rhythm = base::FacadeEvents::PictureRhythm;
    using Ms = duration<double, std::milli>;
    const auto t0 = steady_clock::time_point{} + hours(1);
    const auto gathered = [](double sentMs, double phase) {
        return std::ceil((sentMs - phase) / 20.15) * 20.15 + phase; // the reader's next turn
    };
    struct Case {
        const char* what;
        int pictures;
        double tolerance; // ms
    } cases[] = {
        {"five seconds", 125, 0.04},
        {"a minute", 1500, 0.004},
        {"ten minutes", 15000, 0.0005},
    };
    for (const auto& c : cases)
        for (double phase : {0.0, 7.3, 15.9}) {
            Rhythm r;
            for (int i = 0; i < c.pictures; ++i)
                r.picture(t0 + duration_cast<steady_clock::duration>(Ms(gathered(40.0 * i, phase))));
            EXPECT_NEAR(Ms(r.interval()).count(), 40.0, c.tolerance) << c.what << ", phase " << phase;
        }
    // A last picture 20 ms late; a stall that held up six pictures and then let them through in a
    // burst 3 ms apart, a quarter into the window (a plain least-squares line tilts by a tenth).
    for (int pictures : {125, 300}) {
        Rhythm r;
        for (int i = 0; i < pictures; ++i) r.picture(t0 + milliseconds(40 * i + (i == pictures - 1 ? 20 : 0)));
        EXPECT_NEAR(Ms(r.interval()).count(), 40.0, 0.02) << "late last, " << pictures;
        Rhythm s;
        const int stall = pictures - 75;
        for (int i = 0; i < pictures; ++i) {
            const bool held = i >= stall && i < stall + 6;
            s.picture(t0 + milliseconds(held ? 40 * (stall + 6) + 3 * (i - stall) : 40 * i));
        }
        EXPECT_NEAR(Ms(s.interval()).count(), 40.0, 0.02) << "stall, " << pictures;
    }
}

// Where the sender declares its rate, the rhythm is that rate at once, exactly: a few seconds of
// pictures give a line tenths of a millisecond off (the reader's gathering drifts 0.3 ms a picture
// for 66 pictures at a time), and pictures that come sooner are a backlog being caught up with
// (the decoders pace a live stream at its declared rate). Pictures that keep a slower rate are
// measured; a sender whose clock is a little off its declared rate is followed once its long line
// spans a minute.
TEST(PictureRhythm, TheDeclaredRateUnlessThePicturesAreSlower) {
    using namespace std::chrono;
    using Rhythm = base::FacadeEvents::PictureRhythm;
    using Ms = duration<double, std::milli>;
    const auto t0 = steady_clock::time_point{} + hours(1);
    struct Case {
        const char* what;
        int declared;
        double sentEveryMs;
        int pictures;
        double expectMs, tolerance;
    } cases[] = {
        {"declared, kept", 25, 40.0, 60, 40.0, 0.0},
        {"declared, kept, past a minute", 25, 40.0, 2000, 40.0, 0.001},
        {"not declared: measured", 0, 40.0, 60, 40.0, 0.5},
        {"declared, a slower rate kept", 25, 50.0, 90, 50.0, 0.1},
        {"declared, pictures sooner (a backlog caught up with)", 25, 36.0, 150, 40.0, 0.0},
        {"declared, clock a little slow, first minute", 25, 40.02, 1000, 40.0, 0.0},
        {"declared, clock a little slow, later", 25, 40.02, 2200, 40.02, 0.002},
    };
    for (const auto& c : cases) {
        Rhythm r;
        for (int i = 0; i < c.pictures; ++i) {
            const double sent = c.sentEveryMs * i;
            const double gathered = std::ceil(sent / 20.15) * 20.15; // the reader's next turn
            r.picture(t0 + duration_cast<steady_clock::duration>(Ms(gathered)), c.declared);
        }
        EXPECT_NEAR(Ms(r.interval()).count(), c.expectMs, c.tolerance) << c.what;
    }
    // A start's burst: the declared rate while the stream settles, then what the pictures keep.
    for (double every : {40.0, 100.0}) {
        Rhythm r;
        auto at = t0;
        for (int i = 0; i < 8; ++i, at += milliseconds(3)) {
            r.picture(at, 25);
            if (i > 0) EXPECT_EQ(duration_cast<microseconds>(r.interval()).count(), 40000) << "burst";
        }
        for (int i = 0; i < 100; ++i) {
            at += duration_cast<steady_clock::duration>(Ms(every));
            r.picture(at, 25);
        }
        EXPECT_NEAR(Ms(r.interval()).count(), every, 0.01) << every;
    }
}

// The step follows the fastest channels, on the median of those within 5% of the shortest
// interval: sixteen estimates of 25 pictures a second a few tenths of a millisecond apart give the
// step of their middle, not of the shortest; a faster channel among them sets it.
TEST(MediaDrainStep, OnTheMedianOfTheFastestChannels) {
    using namespace std::chrono;
    using base::FacadeEvents;
    using D = steady_clock::duration;
    auto us = [](int n) { return D(microseconds(n)); };
    std::vector<D> sixteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back(us(39700 + 40 * i)); // 39.70 .. 40.30 ms
    struct Case {
        const char* what;
        std::vector<D> intervals;
        int stepUs;
    } cases[] = {
        {"none known", {D{}, D{}}, int(duration_cast<microseconds>(FacadeEvents::kMediaDrainInterval).count())},
        {"one", {us(40000)}, 20000},
        {"sixteen about 40 ms", sixteen, 20000}, // not the shortest one's 19850
        {"unknown ones left out", {D{}, us(40000), us(40100), D{}}, 20025},
        {"a faster channel sets it", {us(40000), us(33333), us(40100)}, 16666},
        {"slower channels do not", {us(40000), us(66666), us(100000)}, 20000},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(double(duration_cast<microseconds>(FacadeEvents::mediaDrainStep(c.intervals)).count()), double(c.stepUs), 1.0)
            << c.what;
}

// A channel's pictures on hand-overs a fixed step apart (a step of 20 ms for 25 pictures a
// second), as the adapter runs them: a picture goes with the first hand-over at or after both
// its arrival and the time ShownPace gives it. Shown, in ms between pictures, after the first two.
namespace {
std::vector<double> shownGaps(const std::vector<double>& arrivalsMs, bool paced, double stepMs = 20, double intervalMs = 40) {
    using namespace std::chrono;
    using D = steady_clock::duration;
    const steady_clock::time_point origin{hours(1)};
    auto at = [&](double ms) { return origin + duration_cast<D>(duration<double, std::milli>(ms)); };
    const D step = duration_cast<D>(duration<double, std::milli>(stepMs));
    const D interval = duration_cast<D>(duration<double, std::milli>(intervalMs));
    base::FacadeEvents::ShownPace pace;
    std::vector<double> shown;
    double tick = 0;
    for (double arrived : arrivalsMs) {
        const auto until = paced ? pace.holdUntil(interval, step) : steady_clock::time_point{};
        while (tick < arrived || at(tick) < until) tick += stepMs;
        pace.shown(at(tick), at(arrived), step);
        shown.push_back(tick);
    }
    std::vector<double> gaps;
    for (size_t k = 2; k < shown.size(); ++k) gaps.push_back(shown[k] - shown[k - 1]);
    return gaps;
}
} // namespace

// Pictures 40 ms apart that come a little before and after a hand-over's time by turns (the
// link's jitter, the reader's turns, the decoders' shared threads) went with one hand-over or the
// next and were shown 20 and 60 ms apart; held to their place, they are shown 40 ms apart. So are
// pictures that come early by up to a step. A picture that comes late (after the channel's
// start) goes with the first hand-over after it (one gap of 60 ms), and the next ones 40 ms after
// it.
TEST(ShownPace, KeepsAChannelsPicturesAnIntervalApart) {
    struct Case {
        const char* what;
        std::function<double(int)> arrival; // of picture n, ms
        int late;                           // the gap of 60 ms (-1: none)
    } cases[] = {
        {"1.5 ms before and after a hand-over by turns", [](int n) { return 40.0 * n + 100 + (n % 2 ? 1.5 : -1.5); }, -1},
        {"every other one most of a step early", [](int n) { return 40.0 * n + 105 - (n % 2 ? 19 : 0); }, -1},
        {"the reader's turns: 20 and 60 ms apart", [](int n) { return 40.0 * n + 103 + (n % 3 == 1 ? -20 : 0); }, -1},
        {"one late by 30 ms", [](int n) { return 40.0 * n + 105 + (n == 20 ? 30 : 0); }, 18},
    };
    for (const auto& c : cases) {
        std::vector<double> arrivals;
        for (int n = 0; n < 30; ++n) arrivals.push_back(c.arrival(n));
        const auto held = shownGaps(arrivals, true);
        ASSERT_EQ(held.size(), 28u);
        for (int k = 0; k < 28; ++k) EXPECT_NEAR(held[size_t(k)], k == c.late ? 60.0 : 40.0, 0.01) << c.what << ", gap " << k;
    }
    // The fault the holding mends, on the plain grid.
    std::vector<double> jittery;
    for (int n = 0; n < 30; ++n) jittery.push_back(40.0 * n + 100 + (n % 2 ? 1.5 : -1.5));
    const auto plain = shownGaps(jittery, false);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), 20.0), 14) << "the plain grid's fault is not shown";
}

// A channel whose pictures have all come more than a hand-over and a quarter before they went, for
// a whole window, goes a hand-over sooner, once (one gap of 20 ms), and is shown 40 ms apart from
// there: after a late picture moved it a hand-over later, and when its pictures come sooner. Its
// start's pictures (the first half second) say nothing of its place, and the first window after
// the start is a short one: a channel that its start left a hand-over late (a picture late in the
// start, its first picture held up by the decoder's opening) comes back within its first second,
// not seconds later while it is watched.
TEST(ShownPace, ComesBackWhenThePicturesComeSoonerAgain) {
    struct Case {
        const char* what;
        std::function<double(int)> arrival;
        long gaps60;
        long gap20; // where the gap of 20 ms is (gaps counted after the first two pictures)
    } cases[] = {
        {"one late by 25 ms in the start", [](int n) { return 40.0 * n + 101 + (n == 10 ? 25 : 0); }, 1, 19},
        {"one late by 25 ms after the start", [](int n) { return 40.0 * n + 101 + (n == 30 ? 25 : 0); }, 1, 119},
        {"the first one held up 25 ms", [](int n) { return 40.0 * n + 101 + (n == 0 ? 25 : 0); }, 0, 20},
        {"30 ms sooner from picture 20 on", [](int n) { return 40.0 * n + 131 - (n >= 20 ? 30 : 0); }, 0, 69},
    };
    for (const auto& c : cases) {
        std::vector<double> arrivals;
        for (int n = 0; n < 200; ++n) arrivals.push_back(c.arrival(n));
        const auto gaps = shownGaps(arrivals, true);
        EXPECT_EQ(std::count(gaps.begin(), gaps.end(), 60.0), c.gaps60) << c.what;
        EXPECT_EQ(std::count(gaps.begin(), gaps.end(), 20.0), 1) << c.what;
        EXPECT_EQ(std::find(gaps.begin(), gaps.end(), 20.0) - gaps.begin(), c.gap20) << c.what;
        EXPECT_EQ(std::count(gaps.begin(), gaps.end(), 40.0), long(gaps.size()) - 1 - c.gaps60) << c.what;
    }
}

// What a picture waits for: nothing before the channel's first picture went, or without a known
// interval; else the hand-over from half a step before an interval after the last one went, a
// step sooner after the channel's picture overtook a waiting one.
TEST(ShownPace, HoldsUntilAboutAnIntervalAfterTheLastOne) {
    using namespace std::chrono;
    using base::FacadeEvents;
    using D = steady_clock::duration;
    const steady_clock::time_point t{hours(1)};
    const D interval = milliseconds(40), step = milliseconds(20);
    FacadeEvents::ShownPace pace;
    EXPECT_EQ(pace.holdUntil(interval, step), steady_clock::time_point{}) << "nothing went yet";
    pace.shown(t, t - milliseconds(3), step);
    EXPECT_EQ(pace.holdUntil(interval, step), t + milliseconds(30));
    EXPECT_EQ(pace.holdUntil(D{}, step), steady_clock::time_point{}) << "no interval known";
    EXPECT_EQ(pace.holdUntil(seconds(2), step), steady_clock::time_point{}) << "a pause, not a rhythm";
    pace.overtaken();
    EXPECT_EQ(pace.holdUntil(interval, step), t + milliseconds(10));
    pace.shown(t + milliseconds(20), t + milliseconds(15), step);
    EXPECT_EQ(pace.holdUntil(interval, step), t + milliseconds(50)) << "once";
}
