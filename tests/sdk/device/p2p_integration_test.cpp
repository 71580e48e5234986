// The device object reaching the simulated recorder as a P2P device, through a stand-in P2P client:
// registrations confirmed, no heartbeat of its own, frame-mode media routed by channel, and the
// one-channel camera's rule for the auxiliary decoder.
#include "DeviceRig.h"
#include "P2PBridge.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

struct P2PRig {
    std::shared_ptr<P2PBridgeConfig> config = std::make_shared<P2PBridgeConfig>();
    // The family the rig's network layer is made over.
    std::unique_ptr<P2PFamily> family() const { return std::make_unique<P2PBridge>(config); }
};

} // namespace

TEST(DeviceP2P, OneChannelCameraInFrameMode) {
    P2PRig p2p;
    p2p.config->relayed = 1;
    DeviceRig rig(p2p.family());
    devsim::Settings s = smallSim();
    s.channels = 1;
    s.confirms_registrations = true;
    DeviceSettings ds = fastSettings();
    ds.heartbeatPeriod = 100ms;
    ASSERT_TRUE(rig.start(s, ds, 1));
    p2p.config->port = rig.sim->port();
    rig.info.setIsP2P("1");
    rig.info.setUuid("ABCD1234");
    rig.remake(ds);
    AVDevice& dev = *rig.dev;

    ASSERT_EQ(dev.login_isHeart(true), 1);
    EXPECT_GE(dev.get_main_id(), 1);
    EXPECT_LE(dev.get_main_id(), 100);
    EXPECT_TRUE(dev.get_main_isProxy());
    EXPECT_FALSE(dev.heartbeatRunning()); // the P2P layer keeps its connections alive
    ASSERT_EQ(dev.connectSubToDevice(), 1);
    const int id = dev.connectVideoToDevice_videoNum(1);
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 100);
    EXPECT_TRUE(dev.get_video_isProxy_fromVideoNum(1));
    // A P2P device's registrations are confirmed before they count.
    EXPECT_EQ(rig.sim->count(devsim::cmd::kRegister), 2u);

    ASSERT_EQ(dev.requestVideoFromDevice_videoNum(1, 0), 1);
    EXPECT_TRUE(dev.subChannel()->hasDecoder()); // the camera's audio path on the auxiliary connection
    ASSERT_TRUE(rig.listener.waitFor([&] { return rig.listener.livePictures >= 3 && rig.listener.liveAudio >= 3; }));
    EXPECT_EQ(rig.listener.liveChannel, 1);
    EXPECT_EQ(rig.listener.liveKind, 1);
    EXPECT_EQ(dev.videoChannel(1)->netSpeed(), 5);
    EXPECT_GT(dev.get_videoDataFlow(), 0u);

    EXPECT_EQ(dev.stopVideoFromDevice_videoNum(1, 0), 1);
    EXPECT_FALSE(dev.subChannel()->hasDecoder());

    // Talk: the device's audio arrives as frame-mode blocks on the auxiliary connection.
    EXPECT_EQ(dev.requestVoiceTalk(), 1);
    ASSERT_TRUE(rig.listener.waitFor([&] { return rig.listener.talkAudio >= 2; }));
    EXPECT_EQ(dev.stopVoiceTalk(), 1);

    EXPECT_EQ(rig.sim->count(devsim::cmd::kHeartbeat), 0u);
    dev.logout();
    EXPECT_EQ(dev.get_main_state(), 2);
}

TEST(DeviceP2P, PublicAddressIsReachedByDirectTcp) {
    P2PRig p2p;
    p2p.config->publicAddress = true;
    DeviceRig rig(p2p.family());
    devsim::Settings s = smallSim();
    s.confirms_registrations = true;
    ASSERT_TRUE(rig.start(s, fastSettings(), 4));
    p2p.config->port = rig.sim->port();
    rig.info.setIsP2P("1");
    rig.info.setUuid("ABCD1234");
    rig.remake(fastSettings());
    AVDevice& dev = *rig.dev;

    ASSERT_EQ(dev.login_isHeart(true), 4);
    EXPECT_GT(dev.get_main_id(), 100); // a TCP connection id
    ASSERT_EQ(dev.connectSubToDevice(), 1);
    EXPECT_GT(dev.get_sub_id(), 100);
    EXPECT_GT(dev.connectVideoToDevice_videoNum(2), 100);
    EXPECT_EQ(p2p.config->opened.load(), 0); // no P2P connection was needed
    EXPECT_FALSE(dev.get_main_isProxy());

    ASSERT_EQ(dev.requestVideoFromDevice_videoNum(2, 1), 1);
    ASSERT_TRUE(rig.listener.waitFor([&] { return rig.listener.livePictures >= 2; }));
    EXPECT_EQ(rig.listener.liveKind, 3); // a P2P device reached by direct TCP
    EXPECT_EQ(rig.listener.liveChannel, 2);
    EXPECT_FALSE(dev.heartbeatRunning()); // still a P2P device
}
