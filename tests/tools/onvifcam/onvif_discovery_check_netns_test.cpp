// The outside ONVIF client finds the camera peer with a WS-Discovery probe sent to the multicast
// group, then runs the whole check against the address it found. Two network namespaces joined by
// a veth pair make the LAN (the camera at 10.77.0.1, the client at 10.77.0.2), so the probe never
// leaves them. Skipped without the rights to make namespaces.
#include "CheckRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

using testsupport::PeerLauncher;

namespace {

class TwoHostLan {
public:
    TwoHostLan() : m_p("ko" + std::to_string(::getpid() % 100000) + "_") {}
    ~TwoHostLan() {
        for (const auto& n : m_ns) run("ip netns del " + n);
    }
    bool make() {
        if (::geteuid() != 0 || testsupport::programOnPath("ip").empty()) return false;
        for (const auto& n : {cam(), client()}) {
            if (!run("ip netns add " + n)) return false;
            m_ns.push_back(n);
        }
        const std::vector<std::string> cmds = {
            "ip -n " + cam() + " link add eth0 type veth peer name eth0 netns " + client(),
            "ip -n " + cam() + " addr add 10.77.0.1/24 dev eth0",
            "ip -n " + client() + " addr add 10.77.0.2/24 dev eth0",
        };
        for (const auto& c : cmds)
            if (!run(c)) return false;
        for (const auto& n : {cam(), client()})
            if (!run("ip -n " + n + " link set lo up") || !run("ip -n " + n + " link set eth0 up") ||
                !run("ip -n " + n + " route add 224.0.0.0/4 dev eth0"))
                return false;
        return true;
    }
    std::string cam() const { return m_p + "cam"; }
    std::string client() const { return m_p + "cli"; }

private:
    static bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
    std::string m_p;
    std::vector<std::string> m_ns;
};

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
