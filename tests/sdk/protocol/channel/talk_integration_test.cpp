// Talk sending: PCM blocks encoded, packed into "QXAV" frames, paced by the talk sender and
// received by the simulated recorder as 0x1d talk-audio requests.
#include "ChannelRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> toneBlock(size_t bytes) {
    std::vector<uint8_t> pcm(bytes);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const auto v = int16_t(8000 * std::sin(double(i) / 10.0));
        pcm[i] = uint8_t(v & 0xff);
        pcm[i + 1] = uint8_t((uint16_t(v) >> 8) & 0xff);
    }
    return pcm;
}

bool waitForTalkFrames(devsim::Device& dev, size_t n, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (dev.talk_frames().size() < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(TalkTest, BlocksOf640BytesReachTheDeviceAsCheckedFrames) {
    ChannelRig rig;
    ASSERT_TRUE(rig.start({}));
    ASSERT_EQ(rig.openAndLogin(), 1);
    ASSERT_EQ(rig.ch->requestVoiceTalk(), 1);
    const auto block = toneBlock(640);
    // Before the sender exists a block is encoded and packed but dropped, and that is reported.
    EXPECT_EQ(rig.ch->sendVoiceTalkData(block.data(), int(block.size())), -3);
    rig.ch->createTalkSendQueue();
    rig.ch->createTalkSendQueue(); // one sender only
    ASSERT_TRUE(rig.ch->hasTalkSendQueue());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rig.ch->sendVoiceTalkData(block.data(), int(block.size())), 1);
    const auto shortBlock = toneBlock(320);
    EXPECT_EQ(rig.ch->sendVoiceTalkData(shortBlock.data(), int(shortBlock.size())), -3);
    EXPECT_EQ(rig.ch->sendVoiceTalkData(nullptr, 640), -3);
    ASSERT_TRUE(waitForTalkFrames(*rig.dev, 5, 3s));
    std::this_thread::sleep_for(100ms);
    const auto frames = rig.dev->talk_frames();
    ASSERT_EQ(frames.size(), 5u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.bytes.size(), 364u);
        EXPECT_TRUE(f.well_formed);
        EXPECT_TRUE(f.crc_ok);
        EXPECT_TRUE(f.during_talk);
    }
    rig.ch->deleteTalkSendQueue();
    EXPECT_FALSE(rig.ch->hasTalkSendQueue());
    EXPECT_EQ(rig.ch->sendVoiceTalkData(block.data(), int(block.size())), -3);
    EXPECT_EQ(rig.ch->stopVoiceTalk(), 1);
}

// Releasing the connection while its talk sender is busy sends nothing afterwards and touches
// nothing released.
TEST(TalkTest, ReleasingTheConnectionWhileTalking) {
    ChannelRig rig;
    ASSERT_TRUE(rig.start({}));
    ASSERT_EQ(rig.openAndLogin(), 1);
    rig.ch->createTalkSendQueue();
    const auto block = toneBlock(640);
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(rig.ch->sendVoiceTalkData(block.data(), int(block.size())), 1);
    std::this_thread::sleep_for(50ms);
    const size_t open = rig.dev->connections();
    rig.router.remove(rig.ch.get());
    rig.ch.reset();
    // What was sent before the release may still be on its way: count once the recorder has seen
    // the connection close (it has read everything before its end by then).
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (rig.dev->connections() >= open && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_LT(rig.dev->connections(), open);
    const size_t n = rig.dev->talk_frames().size();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.dev->talk_frames().size(), n);
}

} // namespace
