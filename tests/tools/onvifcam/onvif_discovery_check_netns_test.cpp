// The outside ONVIF client finds the camera peer with a WS-Discovery probe sent to the multicast
// group, then runs the whole check against the address it found. Two network namespaces joined by
// a veth pair make the LAN (the camera at 10.77.0.1, the client at 10.77.0.2), so the probe never
// leaves them. Skipped without the rights to make namespaces.
#include "CheckRun.h"
#include "support/TwoHostLan.h"

#include <gtest/gtest.h>

using testsupport::PeerLauncher;
using testsupport::TwoHostLan;

namespace {

TEST(OnvifDiscoveryCheck, TheOutsideClientFindsThePeerByProbeAndUsesIt) {
    if (!testsupport::onvifCamAvailable()) GTEST_SKIP() << "node or the npm packages of tools/onvifcam missing: run scripts/setup";
    TwoHostLan lan;
    if (!lan.make()) GTEST_SKIP() << "no rights for network namespaces, or ip missing";
    PeerLauncher peers;
    auto* cam = testsupport::startOnvifCam(peers, {"--host", "10.77.0.1", "--multicast", "--sources", "2"}, lan.cam());
    ASSERT_TRUE(cam) << peers.error();
    const auto r = onvifcheck::runCheck(
        {"--host", "10.77.0.1", "--port", std::to_string(cam->port), "--discover", "eth0", "--sources", "2"}, lan.client());
    EXPECT_TRUE(r.passed) << r.output();
    for (const char* step : {"discovery", "connect", "device-information", "profiles", "stream-uri", "snapshot-uri",
                             "ptz-move", "ptz-stop", "presets", "event"})
        EXPECT_TRUE(r.did(step)) << step << r.output();
}

}  // namespace
