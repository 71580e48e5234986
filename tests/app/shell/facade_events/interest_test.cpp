// What a screen's subscription watches: channels, whole devices, and alarms by channel mask.
#include "app/shell/FacadeEvents.h"

#include <gtest/gtest.h>

using app::Interest;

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
