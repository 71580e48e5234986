// Live video of a single-connection recorder through the facade: every channel's packets arrive
// on the control connection, interleaved with the answers, and each reaches its own channel.
#include "SdkRig.h"

#include "sdk/protocol/ByteOrder.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// A live packet of the recorder's kind: header byte 8 names the channel (0 none).
std::vector<uint8_t> livePacket(uint8_t channel, size_t payload) {
    std::vector<uint8_t> p(32 + payload, 0x5a);
    std::fill(p.begin(), p.begin() + 32, uint8_t(0));
    p[0] = 0xbc;
    kry::put_le32(&p[4], uint32_t(payload));
    p[8] = channel;
    return p;
}
} // namespace

// Two channels stream at once over the one connection, main and extra stream, each to its own
// channel at its own size; stray live packets for no channel or an unconnected one are dropped;
// commands are answered in between; stopping one channel leaves the other playing.
TEST(SdkSingleConnection, TwoLiveChannelsOnTheControlConnection) {
    devsim::Settings s = smallSim(2);
    s.single_connection = true;
    s.max_piece = 4096; // packets much smaller than a picture: frames span many packets
    devsim::Device sim(s);
    ASSERT_TRUE(sim.start()) << sim.error();
    SdkRig rig;
    qxkry& k = *rig.sdk;
    const int dev = k.devmanager_createDevice_deviceInfo(SdkRig::recordFor(sim));
    ASSERT_EQ(k.devmanager_loginToDevice_devID(dev), 2);

    // Connecting opens nothing: each channel answers the control connection's id, and so does
    // the id query; a channel not connected has none.
    int mainId = 0;
    for (int ch = 1; ch <= 2; ++ch) {
        const int id = k.devmanager_connectVideoToDevice_devID(dev, ch);
        EXPECT_GT(id, 100) << ch;
        if (ch == 1) mainId = id;
        EXPECT_EQ(id, mainId) << ch;
        EXPECT_EQ(k.devmanager_get_videoID_fromDevID(dev, ch), id) << ch;
        EXPECT_EQ(k.devmanager_isConnectVideoToDevice(dev, ch), 1) << ch;
    }
    EXPECT_EQ(sim.connections(), 1u);

    // Channel 1 on its main stream, channel 2 on its extra stream.
    ASSERT_EQ(k.devmanager_requestVideoFromDevice_devID(dev, 1, 0), 1);
    ASSERT_EQ(k.devmanager_requestVideoFromDevice_devID(dev, 2, 1), 1);
    EXPECT_EQ(sim.live_streams(), (std::map<int, int>{{1, 0}, {2, 1}}));
    ASSERT_EQ(sim.push_raw(devsim::Role::Control, livePacket(0, 40)), 1); // the zero channel: not live
    ASSERT_EQ(sim.push_raw(devsim::Role::Control, livePacket(9, 40)), 1); // no such channel here
    ASSERT_TRUE(rig.rec.waitFor([&] { return rig.rec.frames[{dev, 1}] >= 5 && rig.rec.frames[{dev, 2}] >= 5; }));
    {
        std::lock_guard<std::mutex> l(rig.rec.mu);
        EXPECT_FALSE(rig.rec.badPicture);
        EXPECT_EQ((rig.rec.sizes[{dev, 1}]), std::make_pair(160, 128));
        EXPECT_EQ((rig.rec.sizes[{dev, 2}]), std::make_pair(96, 64));
    }
    EXPECT_GT(k.devmanager_getVideoDataFlow_devID(dev), 0u);
    EXPECT_TRUE(k.devmanager_test_mainIsConnected(dev)); // answers get through between the pictures

    // Stopping channel 2 stops its pictures; channel 1 goes on.
    EXPECT_EQ(k.devmanager_stopVideoFromDevice_devID(dev, 2, 1), 1);
    const int stopped = rig.rec.framesOf(dev, 2);
    const int first = rig.rec.framesOf(dev, 1);
    ASSERT_TRUE(rig.rec.waitFor([&] { return rig.rec.frames[{dev, 1}] >= first + 5; }));
    EXPECT_EQ(rig.rec.framesOf(dev, 2), stopped);

    EXPECT_EQ(k.devmanager_stopAllVideoFromDevice_devID(dev), 1);
    k.devmanager_logoutFromDevice_devID(dev);
    EXPECT_EQ(k.devmanager_get_videoID_fromDevID(dev, 1), 0); // no channel after the logout
    EXPECT_EQ(sim.protocol_errors(), 0u);
    sim.stop();
}
