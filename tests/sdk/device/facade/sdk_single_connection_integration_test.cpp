// Live video of a single-connection recorder through the facade: every channel's packets arrive
// on the control connection, interleaved with the answers, and each reaches its own channel.
#include "SdkRig.h"

#include "sdk/base/ByteOrder.h"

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

    // Stopping channel 2 stops its pictures; channel 1 goes on. The facade's sink is held by the
    // decoder, so the stop does not wait for a picture already being handed over: that one may
    // still arrive, no picture after it.
    EXPECT_EQ(k.devmanager_stopVideoFromDevice_devID(dev, 2, 1), 1);
    const int stopped = rig.rec.framesOf(dev, 2);
    const int first = rig.rec.framesOf(dev, 1);
    ASSERT_TRUE(rig.rec.waitFor([&] { return rig.rec.frames[{dev, 1}] >= first + 5; }));
    EXPECT_LE(rig.rec.framesOf(dev, 2), stopped + 1);

    EXPECT_EQ(k.devmanager_stopAllVideoFromDevice_devID(dev), 1);
    k.devmanager_logoutFromDevice_devID(dev);
    EXPECT_EQ(k.devmanager_get_videoID_fromDevID(dev, 1), 0); // no channel after the logout
    EXPECT_EQ(sim.protocol_errors(), 0u);
    sim.stop();
}

// The zero-channel mosaic and the device's talk audio of a single-connection recorder arrive on
// the control connection too, while a live channel streams there: the mosaic (a live packet that
// names no channel) reaches the playback picture callback, the talk audio the talk callback, and
// neither is taken for an answer or for the live channel.
TEST(SdkSingleConnection, ZeroChannelAndTalkOnTheControlConnection) {
    devsim::Settings s = smallSim(2);
    s.single_connection = true;
    s.max_piece = 4096;
    devsim::Device sim(s);
    ASSERT_TRUE(sim.start()) << sim.error();
    SdkRig rig;
    qxkry& k = *rig.sdk;
    const int dev = k.devmanager_createDevice_deviceInfo(SdkRig::recordFor(sim));
    ASSERT_EQ(k.devmanager_loginToDevice_devID(dev), 2);
    ASSERT_EQ(k.devmanager_connectSubToDevice_devID(dev), 1);
    ASSERT_GT(k.devmanager_connectVideoToDevice_devID(dev, 1), 100);
    EXPECT_EQ(sim.connections(), 1u);

    // The zero channel plays beside live channel 1.
    ASSERT_EQ(k.devmanager_requestVideoFromDevice_devID(dev, 1, 0), 1);
    ASSERT_EQ(k.zeroVideo_requestZeroVideo_devID(dev, 1, 2), 1);
    EXPECT_EQ(sim.zero_channel_params(), std::make_optional(std::make_pair(1, 2)));
    const int live = rig.rec.framesOf(dev, 1);
    ASSERT_TRUE(rig.rec.waitFor([&] { return rig.rec.filePictures >= 3 && rig.rec.frames[{dev, 1}] >= live + 3; }));
    {
        std::lock_guard<std::mutex> l(rig.rec.mu);
        EXPECT_DOUBLE_EQ(rig.rec.filePercents.back(), 0.0); // mosaic pictures carry no position
        EXPECT_FALSE(rig.rec.badPicture);
        EXPECT_EQ((rig.rec.sizes[{dev, 1}]), std::make_pair(160, 128)); // no mosaic bytes in the live stream
        EXPECT_EQ(rig.rec.frames.count({dev, 0}), 0u);
    }
    EXPECT_EQ(k.zeroVideo_startRecord_devID(dev), 1); // the zero channel counts as playing
    k.zeroVideo_stopRecord_devID(dev);
    EXPECT_EQ(k.zeroVideo_stopZeroVideo_devID(dev), 1);
    EXPECT_EQ(k.devmanager_stopAllVideoFromDevice_devID(dev), 1);

    // Talk: accepted, a block goes out, the device's audio comes back on the same connection.
    ASSERT_EQ(k.voiceTalk_requestVoiceTalk_devID(dev), 1);
    EXPECT_TRUE(sim.talk_open());
    std::vector<uint8_t> block(640, 0x10);
    EXPECT_EQ(k.voiceTalk_sendVoiceTalk_devID(dev, block.data(), int(block.size())), 1);
    ASSERT_TRUE(rig.rec.waitFor([&] { return rig.rec.talkAudio >= 3; }));
    // The block reaches the device (the second 0x1d) before the stop (the third).
    EXPECT_TRUE(sim.wait_for_command(devsim::cmd::kTalk, 2, 5s));
    EXPECT_EQ(k.voiceTalk_stopVoiceTalk_devID(dev), 1);
    EXPECT_TRUE(sim.wait_for_command(devsim::cmd::kTalk, 3, 2s));
    EXPECT_FALSE(sim.talk_open());
    const auto frames = sim.talk_frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames.front().well_formed);
    EXPECT_TRUE(frames.front().during_talk);

    // Answers still get through after all of it.
    EXPECT_TRUE(k.devmanager_test_mainIsConnected(dev));
    EXPECT_EQ(sim.connections(), 1u);
    EXPECT_EQ(sim.protocol_errors(), 0u);
    k.devmanager_logoutFromDevice_devID(dev);
    sim.stop();
}
