// What a screen's subscription watches: channels, whole devices, and alarms by channel mask.
#include "base/FacadeEvents.h"

#include <gtest/gtest.h>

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
