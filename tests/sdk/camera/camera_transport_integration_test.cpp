// A camera's transport against GStreamer's RTSP server serving UDP only (as many cameras do: a
// SETUP for RTP inside the RTSP connection gets "461 Unsupported transport") or TCP only: the
// automatic transport plays either, keeps what worked in the record so that the next opening goes
// straight to it, and goes back to TCP when UDP is refused later; a forced transport the server
// refuses is said as such.
#include "CameraRig.h"

#include "sdk/base/ResultCodes.h"
#include "sdk/protocol/DeviceInfo.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace camtest;

namespace {

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
    }
    void start(const std::vector<std::string>& args) {
        std::string why;
        ASSERT_TRUE(rig.start(args, &why)) << why;
    }
    DeviceInfo record(int transport) {
        DeviceInfo d = rig.record("/main");
        d.setTransport(std::to_string(transport));
        return d;
    }
    // Log lines (since `from`) that hold `text`.
    size_t logged(const std::string& text, size_t from = 0) {
        const auto lines = log.lines();
        return size_t(std::count_if(lines.begin() + long(std::min(from, lines.size())), lines.end(),
                                    [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    CapturedLog log;
    CameraRig rig;
};

} // namespace

TEST_F(TransportTest, AutomaticPlaysAServerThatServesUdpOnlyAndKeepsIt) {
    start({"--transport", "udp"});
    // The trial: TCP refused, UDP plays; the record it hands back says so.
    DeviceInfo learned;
    ASSERT_EQ(rig.mgr->devmanager_trialDevice_deviceInfo(record(kry::kTransportAuto), learned), 1);
    EXPECT_EQ(learned.transport(), std::to_string(kry::kTransportAutoUdp));
    EXPECT_EQ(logged("TCP refused"), 1u);

    // Added with what it learnt: it logs in and plays over UDP without asking for TCP again.
    const size_t mark = log.lines().size();
    DeviceInfo added = record(kry::kTransportAuto);
    added.setTransport(learned.transport());
    const int dev = rig.mgr->devmanager_createDevice_deviceInfo(added);
    ASSERT_EQ(rig.play(dev), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 10 && rig.reports.soundBlocks >= 5; }));
    EXPECT_EQ(logged("TCP refused", mark), 0u);
    EXPECT_GE(logged("over UDP", mark), 1u);
    EXPECT_EQ(rig.mgr->devmanager_get_devInfo_fromDevID(dev)->transport(), std::to_string(kry::kTransportAutoUdp));
}

// A camera that learnt UDP and later takes TCP only is played over TCP, and keeps that.
TEST_F(TransportTest, AutomaticGoesBackToTcpWhenUdpIsRefused) {
    start({"--transport", "tcp"});
    const int dev = rig.mgr->devmanager_createDevice_deviceInfo(record(kry::kTransportAutoUdp));
    ASSERT_EQ(rig.play(dev), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 5; }));
    EXPECT_GE(logged("UDP refused"), 1u);
    EXPECT_EQ(rig.mgr->devmanager_get_devInfo_fromDevID(dev)->transport(), std::to_string(kry::kTransportAuto));
}

// A forced transport the server refuses says so (the trial's code), whatever else the server takes.
TEST_F(TransportTest, AForcedTransportTheServerRefusesIsSaidAsSuch) {
    start({});
    struct Case {
        const char* what;
        const char* serves;
        int transport;
        int code;
    };
    const Case cases[] = {
        {"TCP to a server of UDP only", "udp", kry::kTransportTcp, kry::kResultTransportRefused},
        {"UDP to a server of TCP only", "tcp", kry::kTransportUdp, kry::kResultTransportRefused},
        {"TCP to a server of TCP only", "tcp", kry::kTransportTcp, 1},
        {"automatic to a server of TCP only", "tcp", kry::kTransportAuto, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = testsupport::RtspServerPeer::start(rig.peers, {"--transport", c.serves});
        ASSERT_TRUE(server) << rig.peers.error();
        DeviceInfo d = record(c.transport);
        d.setMainAddress(server->url("/main"));
        DeviceInfo learned;
        EXPECT_EQ(rig.mgr->devmanager_trialDevice_deviceInfo(d, learned), c.code);
        if (c.code == 1) {
            EXPECT_EQ(learned.transport(), std::to_string(c.transport)) << "nothing else learnt";
        }
    }
}
