// A P2P device (isP2P "1") reached through the real P2P client: the control connection opens by
// UID through the network layer, logs in, exchanges heartbeats and searches recordings, over
// message mode, stream mode and the relay, against the simulated recorder's TCP side bridged by
// its P2P side.
#include "sdk/net/qxnet.h"
#include "support/LoopbackP2P.h"
#include "support/P2PLab.h"
#include "support/QuietMainChannel.h"
#include "sdk/p2p/p2pdeal.h"
#include "sdk/protocol/channel/AVMainChannel.h"
#include "tools/devsim/Device.h"
#include "tools/devsim/p2p/P2PDevice.h"
#include "tools/rendezvous/RendezvousServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

using namespace p2p;
using namespace std::chrono_literals;

namespace {

// Routes the connection's bytes to the control connection, as the registry does.
struct Router : qxnetDelegate {
    std::atomic<AVMainChannel*> channel{nullptr};
    std::atomic<int> id{0};
    void qxnet_onConnect(int) override {}
    void qxnet_onDisconnect(int, int) override {}
    void qxnet_onRecv(int conn, const uint8_t* data, int len, bool, uint16_t, uint16_t) override {
        AVMainChannel* ch = channel.load();
        if (ch && conn == id.load()) ch->processMainData(conn, data, len);
    }
    void qxnet_onRecvTCPDeviceIP(const std::string&, int) override {}
};

struct Reports : testlab::QuietMainChannel {
    std::mutex mu;
    std::vector<uint8_t> loginId;
    size_t files = 0;
    void didReceived_devUID(AVMainChannel*, const uint8_t* d, int n) override {
        std::lock_guard<std::mutex> lk(mu);
        loginId.assign(d, d + n);
    }
    void didReceived_videoFileResult(AVMainChannel*, const std::vector<DirInfo>& f) override {
        std::lock_guard<std::mutex> lk(mu);
        files += f.size();
    }
};

P2PSettings fast_settings(const rdv::RendezvousServer& server) {
    return testlab::loopbackP2PSettings(uint16_t(server.port(0)));
}

struct Case {
    uint32_t version;
    bool relay;
};

class ControlOverP2P : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(ControlOverP2P, LogsInAndTalksThroughThePeerConnection) {
    const Case pc = GetParam();
    devsim::Settings rs;
    rs.channels = 4;
    rs.recordings = devsim::make_recordings({2024, 5, 6, 8, 0, 0}, rs.channels, 3, 60, 30);
    devsim::Device recorder(rs);
    ASSERT_TRUE(recorder.start()) << recorder.error();
    rdv::RendezvousServer server(testlab::labServerOptions());
    ASSERT_TRUE(server.start());
    const devsim::P2PDeviceSettings ds = testlab::pathDevice("CTRL", pc.version, pc.relay, recorder.port());
    auto p2pdev = testlab::startLabDevice(ds, server);
    ASSERT_TRUE(p2pdev);

    Router router;
    auto multiplexer =
        std::make_shared<qxnet>(std::make_unique<p2pdeal>(fast_settings(server), std::make_shared<P2PClient>()));
    qxnet* net = multiplexer.get();
    net->setDelegate(&router);
    ASSERT_EQ(net->p2pserver_sdk_init(), 1);

    DeviceInfo info;
    info.setIsP2P("1");
    info.setUuid(ds.uid);
    info.setUserName("admin");
    info.setPasswd("123456");
    Reports reports;
    MainChannelSettings cs;
    cs.net = multiplexer;
    cs.answerTimeout = 3000ms;
    {
        AVMainChannel ch(&info, cs);
        ch.setDelegate(&reports);
        router.channel = &ch;
        // No byte may reach the channel once it is gone (even when an assertion ends the test
        // early): unhook the router and wait until no callback runs in it, as the registry does.
        struct Unhook {
            Router& r;
            qxnet* n;
            ~Unhook() {
                r.channel = nullptr;
                n->setDelegate(nullptr);
            }
        } unhook{router, net};
        const int id = ch.create_connection();
        ASSERT_GE(id, 1);
        ASSERT_LE(id, 100);
        router.id = id;
        EXPECT_EQ(ch.connectionKind(), AVMainChannel::kKindP2P);
        EXPECT_EQ(ch.get_isProxy(), pc.relay);

        const int login = ch.loginToDevice();
        EXPECT_GE(login, 1);
        EXPECT_LE(login, 3);
        {
            std::lock_guard<std::mutex> lk(reports.mu);
            EXPECT_EQ(reports.loginId.size(), 4u);
        }
        EXPECT_EQ(info.nChnNum(), "4");
        EXPECT_EQ(ch.heartbeatToDevice(), 1);
        EXPECT_TRUE(recorder.wait_for_command(0xa1, 1, 2s));

        std::tm day{};
        day.tm_year = 2024 - 1900;
        day.tm_mon = 4;
        day.tm_mday = 6;
        day.tm_isdst = -1;
        const time_t start = std::mktime(&day);
        EXPECT_EQ(ch.searchVideoFile_videoNum(1, start, start + 86399), 1);
        {
            std::lock_guard<std::mutex> lk(reports.mu);
            EXPECT_EQ(reports.files, 3u);
        }
    }
    EXPECT_TRUE([&] {
        for (int i = 0; i < 200 && p2pdev->connections() != 0; ++i)
            std::this_thread::sleep_for(10ms);
        return p2pdev->connections() == 0; // the channel closed its connection
    }());
    cs.net.reset();
    multiplexer.reset();
}

INSTANTIATE_TEST_SUITE_P(Modes, ControlOverP2P,
                         ::testing::Values(Case{35, false}, Case{36, false}, Case{36, true}),
                         [](const auto& info) {
                             return "v" + std::to_string(info.param.version) +
                                    (info.param.relay ? "_relay" : "_direct");
                         });
