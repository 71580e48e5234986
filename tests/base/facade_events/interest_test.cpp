// What a screen's subscription watches: channels, whole devices, and alarms by channel mask.
#include "base/FacadeEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

// A hand-over waits, by half its step at most, for the pictures expected about its time (their
// expected time and three times their deviation, at least a millisecond); one that would need
// longer is left to the next hand-over, and one long overdue is not waited for.
TEST(MediaDrainAt, WaitsBrieflyForThePicturesExpectedAboutThen) {
    using namespace std::chrono;
    using base::FacadeEvents;
    using Expected = FacadeEvents::ExpectedPicture;
    const steady_clock::time_point due{seconds(100)};
    const auto step = milliseconds(20);
    auto at = [&](int us, int deviationUs) {
        return Expected{due + microseconds(us), microseconds(deviationUs)};
    };
    struct Case {
        const char* what;
        std::vector<Expected> expected;
        int waitUs;
    } cases[] = {
        {"none", {}, 0},
        {"not known yet", {Expected{}}, 0},
        {"just after", {at(2000, 500)}, 3500},
        {"its deviation counts three times", {at(1000, 1500)}, 5500},
        {"up to the half step", {at(7000, 1000)}, 10000},
        {"past the half step: the next one's", {at(8000, 1000)}, 0},
        {"overdue within its deviations", {at(-3000, 2000)}, 3000},
        {"long overdue", {at(-10000, 1000)}, 0},
        {"the latest of those within bounds", {at(1000, 0), at(2500, 500), at(10500, 0), at(-500, 0)}, 4000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(duration_cast<microseconds>(FacadeEvents::mediaDrainAt(due, step, c.expected) - due).count(), c.waitUs)
            << c.what;
}

// A channel of 25 pictures a second whose pictures come 1.5 ms before and after a hand-over's
// time by turns (the link's jitter): hand-overs on a plain grid of 20 ms show them 20 and 60 ms
// apart by turns; waiting for the expected picture shows them 40 ms apart. The hand-overs are
// planned as the adapter plans them: each a step after the last one, on the expected pictures.
TEST(MediaDrainAt, KeepsAJitteryChannelEven) {
    using namespace std::chrono;
    using base::FacadeEvents;
    const auto interval = milliseconds(40);
    const auto step = FacadeEvents::mediaDrainInterval(interval);
    const auto jitter = microseconds(1500);
    const steady_clock::time_point start{seconds(100)};
    auto shown = [&](bool plan) {
        std::vector<steady_clock::time_point> arrivals, taken;
        for (int n = 0; n < 40; ++n)
            arrivals.push_back(start + n * interval + (n % 2 ? jitter : -jitter));
        FacadeEvents::ExpectedPicture next; // as the adapter keeps it
        size_t i = 0;
        for (auto last = start; i < arrivals.size(); ) {
            const auto at = plan ? FacadeEvents::mediaDrainAt(last + step, step, {next}) : last + step;
            last = at;
            if (arrivals[i] > at) continue; // not there yet
            taken.push_back(at);
            if (i > 0) {
                const auto off = abs(arrivals[i] - next.at);
                if (off < interval / 2) next.deviation += (off - next.deviation) / 8;
            }
            next.at = arrivals[i] + interval;
            ++i;
        }
        std::vector<double> gaps; // ms
        for (size_t k = 1; k < taken.size(); ++k)
            gaps.push_back(duration<double, std::milli>(taken[k] - taken[k - 1]).count());
        return gaps;
    };
    const auto plain = shown(false);
    ASSERT_EQ(plain.size(), 39u);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), 20.0), 19) << "the plain grid's fault is not shown";
    const auto planned = shown(true);
    ASSERT_EQ(planned.size(), 39u);
    // The first hand-overs move onto the channel's pictures; from then on about 40 ms apart (a
    // little more while the deviation is learnt).
    for (size_t k = 2; k < planned.size(); ++k) EXPECT_NEAR(planned[k], 40.0, 2.0) << k;
}
