// The client's WS-Discovery probe on a LAN of two network namespaces: sent to the multicast group
// on the interface named, it lists the camera peer (which answers from the other namespace) once,
// within the probe's own wait, and the address it gives is one the client can connect to. Skipped
// without the rights to make namespaces.
#include "sdk/camera/onvif/OnvifClient.h"
#include "sdk/camera/onvif/WsDiscovery.h"

#include "support/TwoHostLan.h"

#include <gtest/gtest.h>

using namespace onvif;
using namespace std::chrono_literals;
using testsupport::TwoHostLan;

TEST(OnvifDiscovery, AMulticastProbeFindsTheCameraOnTheLan) {
    if (!testsupport::onvifCamAvailable()) GTEST_SKIP() << "node or the npm packages of tools/onvifcam missing: run scripts/setup";
    TwoHostLan lan;
    if (!lan.make()) GTEST_SKIP() << "no rights for network namespaces, or ip missing";
    testsupport::PeerLauncher peers;
    auto* cam = testsupport::startOnvifCam(peers, {"--host", TwoHostLan::kCam, "--multicast", "--name", "Porch"}, lan.cam());
    ASSERT_TRUE(cam) << peers.error();

    Result<std::vector<DiscoveredDevice>> found;
    Status connected;
    std::chrono::steady_clock::duration took{};
    ASSERT_TRUE(TwoHostLan::in(lan.client(), [&] {
        discovery::ProbeOptions o;
        o.interface = "eth0";
        o.wait = 1500ms;
        const auto t0 = std::chrono::steady_clock::now();
        found = discovery::probe(o);
        took = std::chrono::steady_clock::now() - t0;
        if (found.ok() && found.value.size() == 1 && !found.value[0].xaddrs.empty()) {
            OnvifClient c(found.value[0].xaddrs[0], {testsupport::kOnvifCamUser, testsupport::kOnvifCamPassword});
            connected = c.connect();
        }
    }));
    ASSERT_TRUE(found.ok()) << found.error.message;
    ASSERT_EQ(found.value.size(), 1u);
    EXPECT_EQ(found.value[0].name, "Porch");
    EXPECT_EQ(found.value[0].from, TwoHostLan::kCam);
    EXPECT_EQ(found.value[0].xaddrs[0], "http://10.77.0.1:" + std::to_string(cam->port) + "/onvif/device_service");
    EXPECT_LT(took, 2500ms);
    EXPECT_FALSE(connected) << connected.message;

    // An interface the host doesn't have is an error, not a silent empty list.
    discovery::ProbeOptions bad;
    bad.interface = "no-such-if0";
    EXPECT_EQ(discovery::probe(bad).error.code, ErrorCode::Unreachable);
}
