// The SDK end to end through the facade only, for a P2P device (isP2P "1", reached by its UID):
// the P2P client comes online against the simulated rendezvous server, then login, auxiliary
// connection, a live channel and decoded live video, over message mode, stream mode and the relay,
// against the simulated recorder bridged by its P2P side.
#include "SdkRig.h"
#include "support/LoopbackP2P.h"
#include "support/P2PLab.h"

#include "sdk/device/facade/qxkrySettings.h"
#include "sdk/net/qxnet.h"
#include "tools/devsim/p2p/P2PDevice.h"
#include "tools/rendezvous/RendezvousServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace sdk_p2p_integration_test {

using namespace std::chrono_literals;

namespace {

struct Case {
    uint32_t version;
    bool relay;
};

// Short time limits for the device objects and the P2P client, the client aimed at the simulated
// server on loopback.
qxkrySettings p2pSettings(const TempDir& docs, const rdv::RendezvousServer& server) {
    qxkrySettings s;
    s.device.firstFrameTimeout = 4000ms;
    s.device.main.answerTimeout = 3000ms;
    s.device.media.answerTimeout = 3000ms;
    s.lan.broadcastAddress = "127.0.0.1";
    s.lan.localPort = 0;
    s.documentsPath = docs.path;
    s.useP2PClient = true;
    s.p2p = testlab::loopbackP2PSettings(uint16_t(server.port(0)));
    return s;
}

// Polls pred every 10 ms for up to 5 s.
bool eventually(const std::function<bool()>& pred) {
    for (int i = 0; i < 500; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

// Also keeps the connection kind and the relay flag that each live frame arrives with.
struct KindRecorder : Recorder {
    std::atomic<int> isP2P{-1};
    std::atomic<int> isProxy{-1};
    void didReceivedVideoData(qxkry* s, int devID, int videoNum, const uint8_t* rgb, int width, int height,
                              int p2p, int proxy, int bandWidth, uint64_t dataFlow) override {
        isP2P = p2p;
        isProxy = proxy;
        Recorder::didReceivedVideoData(s, devID, videoNum, rgb, width, height, p2p, proxy, bandWidth,
                                       dataFlow);
    }
};

class SdkP2P : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(SdkP2P, LogsInOpensTheAuxiliaryConnectionAndStreamsLiveVideo) {
    const Case pc = GetParam();
    devsim::Settings simSettings = smallSim(2);
    // The SDK awaits the registration answer of every media connection to a P2P device.
    simSettings.confirms_registrations = true;
    devsim::Device sim(simSettings);
    ASSERT_TRUE(sim.start()) << sim.error();
    rdv::RendezvousServer server(testlab::labServerOptions());
    ASSERT_TRUE(server.start());
    const devsim::P2PDeviceSettings ds = testlab::pathDevice("SDKP", pc.version, pc.relay, sim.port());
    auto p2pdev = testlab::startLabDevice(ds, server);
    ASSERT_TRUE(p2pdev);

    TempDir docs;
    KindRecorder rec;
    qxkry k(p2pSettings(docs, server));
    struct Release {
        qxkry& k;
        ~Release() { k.setDelegate_devmanager(nullptr); }
    } release{k};
    k.setDelegate_devmanager(&rec);
    ASSERT_EQ(k.p2pserver_sdk_init(), 1);
    EXPECT_EQ(k.return_p2pserver_status(), 1);

    DeviceInfo info;
    info.setDjLsh("7");
    info.setIsP2P("1");
    info.setUuid(ds.uid);
    info.setUserName("admin");
    info.setPasswd("123456");
    info.setDevname("p2p recorder");
    info.setNChnNum("0");

    const int dev = k.devmanager_createDevice_deviceInfo(info);
    ASSERT_GE(dev, 0);
    ASSERT_EQ(k.devmanager_loginToDevice_devID(dev), 2);
    EXPECT_EQ(k.devmanager_isConnectMainToDevice(dev), 1);
    EXPECT_EQ(k.devmanager_get_main_isProxy(dev), pc.relay);
    ASSERT_EQ(k.devmanager_connectSubToDevice_devID(dev), 1);
    EXPECT_EQ(k.devmanager_isConnectSubToDevice(dev), 1);

    const int id = k.devmanager_connectVideoToDevice_devID(dev, 2);
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 100); // a P2P connection
    EXPECT_EQ(k.devmanager_isConnectVideoToDevice(dev, 2), 1);
    ASSERT_EQ(k.devmanager_requestVideoFromDevice_devID(dev, 2, 0), 1);
    ASSERT_TRUE(rec.waitFor([&] {
        auto it = rec.frames.find({dev, 2});
        return it != rec.frames.end() && it->second >= 3;
    })) << rec.framesOf(dev, 2)
        << " frames";
    {
        std::lock_guard<std::mutex> l(rec.mu);
        EXPECT_FALSE(rec.badPicture);
        EXPECT_EQ((rec.sizes[{dev, 2}]), std::make_pair(160, 128));
    }
    EXPECT_EQ(rec.isP2P.load(), 1);
    EXPECT_EQ(rec.isProxy.load(), pc.relay ? 1 : 0);

    // The recorder drops the live connection: the P2P side closes its peer connection, the loss
    // reaches the registry, and the channel connects again and streams.
    ASSERT_GT(sim.drop_connections(devsim::Role::Live), 0);
    ASSERT_TRUE(eventually([&] { return k.devmanager_isConnectVideoToDevice(dev, 2) == 2; }));
    const int again = k.devmanager_connectVideoToDevice_devID(dev, 2);
    EXPECT_GE(again, 1);
    EXPECT_LE(again, 100);
    EXPECT_EQ(k.devmanager_isConnectVideoToDevice(dev, 2), 1);
    const int before = rec.framesOf(dev, 2);
    ASSERT_EQ(k.devmanager_requestVideoFromDevice_devID(dev, 2, 0), 1);
    EXPECT_TRUE(rec.waitFor([&] { return rec.frames[{dev, 2}] >= before + 3; }));
    EXPECT_EQ(k.devmanager_stopVideoFromDevice_devID(dev, 2, 0), 1);

    // The P2P device closes every connection: the control link reads as closed, a new login works.
    p2pdev->close_all();
    ASSERT_TRUE(eventually([&] { return k.devmanager_isConnectMainToDevice(dev) == 2; }));
    ASSERT_EQ(k.devmanager_loginToDevice_devID(dev), 2);
    EXPECT_EQ(k.devmanager_isConnectMainToDevice(dev), 1);
    k.devmanager_logoutFromDevice_devID(dev);
    EXPECT_EQ(k.devmanager_isConnectMainToDevice(dev), 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, SdkP2P, ::testing::Values(Case{35, false}, Case{36, false}, Case{36, true}),
                         [](const auto& info) {
                             return "v" + std::to_string(info.param.version) +
                                    (info.param.relay ? "_relay" : "_direct");
                         });

}  // namespace sdk_p2p_integration_test
