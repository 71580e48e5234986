// The rendezvous server and access key in the user's settings are the ones the program uses:
// More > Help names that server, and a recorder reached only by its serial number through it
// plays in the live view once its channel is ticked.
#include "JourneyRig.h"

#include "app/settings/HelpViewController.h"
#include "base/AppSettings.h"
#include "devices/DevListView.h"
#include "devices/HomeViewController.h"
#include "liveview/RealPlayerViewController.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/kit/NavigationController.h"
#include "sdk/device/facade/qxkry.h"
#include "tools/devsim/p2p/P2PDevice.h"
#include "tools/rendezvous/RendezvousServer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using journey::JourneyRig;
using namespace std::chrono_literals;

constexpr const char* kSerial = "JRNYP2P1";
// Not the built-in key: the server accepts only this one (the client sends it from its fifth
// character on).
constexpr const char* kAccessKey = "J0U1R2N3E4Y5K6E7Y8S9T0O1R2E3D4K5E6";

std::shared_ptr<HelpViewController> helpScreen(JourneyRig& rig) {
    auto* nav = rig.app().appDelegate().moreViewController()->navigationController();
    if (!nav || !nav->topViewController()) return nullptr;
    return std::dynamic_pointer_cast<HelpViewController>(nav->topViewController()->shared_from_this());
}

std::shared_ptr<live::GridView> oneTile(JourneyRig& rig) {
    auto home = rig.homeScreen();
    auto live = home ? std::dynamic_pointer_cast<RealPlayerViewController>(home->realPlayerViewController()) : nullptr;
    if (!live || !live->currentView() || live->currentView()->kind() != 1) return nullptr;
    return std::dynamic_pointer_cast<live::GridView>(live->currentView()->view());
}

TEST(RendezvousJourney, TheServerInTheSettingsIsTheOneHelpNamesAndThroughWhichAP2PRecorderPlays) {
    rdv::ServerOptions options;
    options.faults.interval = 1;
    options.access_key = std::string(kAccessKey).substr(4);
    rdv::RendezvousServer server(options);
    ASSERT_TRUE(server.start());
    std::unique_ptr<devsim::P2PDevice> p2p;

    JourneyRig rig("rendezvous");
    // The recorder, reached only through its P2P side.
    const size_t index = rig.addRecorder("Yard", 2, [](devsim::Settings& s) { s.confirms_registrations = true; },
                                         /*listed=*/false);
    devsim::P2PDeviceSettings ps;
    ps.uid = kSerial;
    ps.version = 36;
    ps.server_port = server.port(0);
    ps.device_port = rig.recorder(index).port();
    ps.heartbeat_ms = 50;
    p2p = std::make_unique<devsim::P2PDevice>(ps);
    ASSERT_TRUE(p2p->start());
    ASSERT_TRUE(p2p->wait_registered(3s));
    DeviceInfo yard;
    yard.setIsP2P("1");
    yard.setUuid(kSerial);
    yard.setDevname("Yard");
    yard.setUserName("admin");
    yard.setPasswd("123456");
    yard.setNChnNum("2");
    rig.listDevice(yard);

    // The user's settings name the server and the key.
    auto& defaults = rt::UserDefaults::standard();
    defaults.setString(AppSettings::kRendezvousHost, "127.0.0.1");
    defaults.setInteger(AppSettings::kRendezvousPort, server.port(0));
    defaults.setString(AppSettings::kP2PAccessKey, kAccessKey);
    defaults.synchronize();

    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh(1, 40));
    EXPECT_EQ(rig.app().facade()->return_p2pserver_status(), 1);
    EXPECT_FALSE(rig.find(JourneyRig::text("network_failToServer")));
    rig.shot("home");

    // More > Help names the server.
    rig.tab(3);
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("tab_version")));
    auto help = helpScreen(rig);
    ASSERT_TRUE(help && help->textView());
    const std::string shown = help->textView()->text();
    EXPECT_NE(shown.find("127.0.0.1:" + std::to_string(server.port(0))), std::string::npos) << shown;
    rig.shot("help");
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("back")));

    // Home: the recorder's first channel ticked, Play; its picture arrives and moves.
    rig.tab(0);
    ASSERT_TRUE(rig.tickChannels("Yard", {1}));
    rig.shot("ticked");
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return oneTile(rig) != nullptr; }, 10));
    auto tile = oneTile(rig);
    ASSERT_TRUE(rig.waitFor([&] { return !tile->playImage->image().empty(); }, 30));
    const rt::Image first = tile->playImage->image().pixels();
    ASSERT_TRUE(rig.waitFor(
        [&] { return ui::imageDifference(first, tile->playImage->image().pixels()) > 0.0; }, 10));
    EXPECT_GE(p2p->stats().connected, 1u);
    rig.shot("playing");
}

} // namespace
