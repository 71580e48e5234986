// A camera's redirects (tools/rtspredirect: a server on 127.0.0.1 that redirects, and another host
// that keeps every request it is sent): the user's password goes to the host and port the user gave
// and nowhere else, whatever the redirecting server asks for first and whichever scheme the other
// host asks for; a stream elsewhere that needs no password plays; one that does is said to be on
// another host.
#include "CameraRig.h"

#include "sdk/base/ResultCodes.h"
#include "support/RtspRedirectPeer.h"

#include <gtest/gtest.h>

using namespace camtest;

namespace {

class RedirectTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
        std::string why;
        ASSERT_TRUE(rig.start({}, &why)) << why;
    }
    // The trial of a camera at `address` with the rig's account.
    int trial(const std::string& address) {
        DeviceInfo d = rig.record("/main");
        d.setMainAddress(address);
        return rig.mgr->devmanager_addDevice_deviceInfo(d);
    }

    CapturedLog log;
    CameraRig rig;
};

} // namespace

TEST_F(RedirectTest, ARedirectElsewhereNeverCarriesThePassword) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"digest first, the other host asks for basic", {"--auth", "digest", "--target-auth", "basic"}},
        {"basic first (an Authorization libavformat would send unasked)", {"--auth", "basic", "--target-auth", "basic"}},
        {"basic first, the other host asks for digest", {"--auth", "basic", "--target-auth", "digest"}},
        {"no account first", {"--auth", "none", "--target-auth", "digest"}},
        {"another port of the same host", {"--auth", "basic", "--target-address", "127.0.0.1"}},
        {"a 301", {"--auth", "digest", "--status", "301"}},
        // The description looked at first is a stream's; libavformat's own DESCRIBE is redirected.
        {"redirected only when libavformat asks", {"--auth", "basic", "--describe-ok", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::PeerLauncher peers;
        auto peer = testsupport::RtspRedirectPeer::start(peers, c.args);
        ASSERT_TRUE(peer) << peers.error();
        EXPECT_EQ(trial(peer->url("/main")), kry::kResultOtherHost);
        EXPECT_TRUE(peer->waitForRequests("target", 1)) << "the other host was asked, without the password";
        EXPECT_FALSE(peer->sawAuthorization("target"));
        for (const auto& r : peer->requests("target")) EXPECT_EQ(r.find(rig.password), std::string::npos) << r;
        // The server the user gave was asked with the account (it asked for one).
        if (c.args[1] != "none") {
            EXPECT_TRUE(peer->sawAuthorization("redirect"));
        }
    }
}

// A redirect to another path of the same host and port keeps the account.
TEST_F(RedirectTest, ARedirectOnTheSameHostAndPortKeepsTheAccount) {
    testsupport::PeerLauncher peers;
    auto peer = testsupport::RtspRedirectPeer::start(peers, {"--auth", "digest", "--location", "same-port"});
    ASSERT_TRUE(peer) << peers.error();
    EXPECT_EQ(trial(peer->url("/main")), kry::kResultNotFound); // the redirect's end answers 404
    ASSERT_TRUE(peer->waitForRequests("redirect", 4)); // DESCRIBE, with the account, then the moved one twice
    bool movedWithAccount = false;
    for (std::string r : peer->requests("redirect"))
        if (r.rfind("DESCRIBE", 0) == 0 && r.find("/moved") != std::string::npos && r.find("Authorization: Digest") != std::string::npos)
            movedWithAccount = true;
    EXPECT_TRUE(movedWithAccount) << "the moved stream was asked for with the account";
    EXPECT_TRUE(peer->requests("target").empty());
}

// A stream on another host that needs no password plays, and the camera plays it on.
TEST_F(RedirectTest, AStreamElsewhereThatNeedsNoPasswordPlays) {
    testsupport::PeerLauncher peers;
    auto open = testsupport::RtspServerPeer::start(peers, {"--address", "127.0.0.2", "--auth", "none"});
    ASSERT_TRUE(open) << peers.error();
    const std::string elsewhere = "rtsp://127.0.0.2:" + std::to_string(open->port()) + "/main";
    auto peer = testsupport::RtspRedirectPeer::start(peers, {"--auth", "basic", "--location", elsewhere});
    ASSERT_TRUE(peer) << peers.error();
    EXPECT_EQ(trial(peer->url("/main")), 1);
    DeviceInfo d = rig.record("/main");
    d.setMainAddress(peer->url("/main"));
    const int dev = rig.mgr->devmanager_createDevice_deviceInfo(d);
    ASSERT_EQ(rig.play(dev), 1);
    EXPECT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 5; }));
    bool said = false;
    for (const auto& l : log.lines()) said = said || l.find("opened without the credentials") != std::string::npos;
    EXPECT_TRUE(said);
    rig.mgr->devmanager_deleteDevice_devID(dev);
}
