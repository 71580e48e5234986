// The camera peer checked by an outside ONVIF client (the npm onvif package) on loopback: device
// information, the profiles of every source, the stream and snapshot addresses (and the snapshot
// itself), PTZ nodes, a continuous move and its stop, presets (list, set, go to) and a motion event
// pulled from a PullPoint subscription after the peer was asked to send it, and (a camera whose
// clock is hours off) its clock set to ours. Discovery needs multicast, so it is checked in the
// network-namespace test beside this one.
#include "CheckRun.h"

#include <gtest/gtest.h>

using testsupport::PeerLauncher;

namespace {

struct CheckCase {
    const char* name;
    std::vector<std::string> peerArgs;
    std::vector<std::string> checkArgs;
};

class OnvifClientCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(OnvifClientCheck, TheOutsideClientWorksWithThePeer) {
    if (!testsupport::onvifCamAvailable()) GTEST_SKIP() << "node or the npm packages of tools/onvifcam missing: run scripts/setup";
    const auto& c = GetParam();
    PeerLauncher peers;
    auto args = c.peerArgs;
    args.insert(args.end(), {"--rtsp", "rtsp://127.0.0.1:8554"});
    auto* cam = testsupport::startOnvifCam(peers, args);
    ASSERT_TRUE(cam) << peers.error();
    auto checkArgs = c.checkArgs;
    checkArgs.insert(checkArgs.end(), {"--port", std::to_string(cam->port), "--rtsp", "rtsp://127.0.0.1:8554"});
    const auto r = onvifcheck::runCheck(checkArgs);
    EXPECT_TRUE(r.passed) << r.output();
    for (const char* step : {"connect", "device-information", "profiles", "stream-uri", "snapshot-uri", "event"})
        EXPECT_TRUE(r.did(step)) << step << r.output();
    const bool ptz = std::find(c.checkArgs.begin(), c.checkArgs.end(), "--no-ptz") == c.checkArgs.end();
    for (const char* step : {"ptz-nodes", "ptz-move", "ptz-stop", "presets", "ptz-home"})
        EXPECT_EQ(r.did(step), ptz) << step << r.output();
    const bool setClock = std::find(c.checkArgs.begin(), c.checkArgs.end(), "--set-clock") != c.checkArgs.end();
    EXPECT_EQ(r.did("set-clock"), setClock) << r.output();
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, OnvifClientCheck,
    ::testing::Values(CheckCase{"camera", {}, {}},
                      CheckCase{"recorder_of_eight", {"--sources", "8"}, {"--sources", "8"}},
                      CheckCase{"no_ptz", {"--no-ptz"}, {"--no-ptz"}},
                      CheckCase{"clock_hours_off", {"--clock-offset", "-10800"}, {"--set-clock"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
