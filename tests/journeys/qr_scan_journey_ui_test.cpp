// Adding a P2P recorder from its QR code as a user does it through the program: Home's Add device,
// Scan, a picture of the code chosen (the camera stand-in reads the file); a picture of something
// that is no device code is refused and leaves the form as it was; the device's code fills the
// serial number and password, and Save adds the recorder, which comes online through the
// rendezvous server with its channels.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "base/AppSettings.h"
#include "devices/AddDeviceViewController.h"
#include "devices/ChannelCells.h"
#include "devices/DevListView.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/kit/TextField.h"
#include "sdk/device/facade/qxkry.h"
#include "tools/devsim/p2p/P2PDevice.h"
#include "tools/rendezvous/RendezvousServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace qr_scan_journey_ui_test {

namespace {

using journey::JourneyRig;
using namespace std::chrono_literals;

constexpr const char* kSerial = "JRNYQR01";
constexpr const char* kAccessKey = "J0U1R2N3E4Y5K6E7Y8S9T0O1R2E3D4K5E6";

// A QR picture of `text` made with the qrencode program.
std::string qrPicture(JourneyRig& rig, const std::string& name, const std::string& text) {
    const std::string png = rig.home() + "/" + name + ".png", txt = rig.home() + "/" + name + ".txt";
    FILE* f = std::fopen(txt.c_str(), "wb");
    if (!f) return "";
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const std::string cmd = "qrencode -s 6 -m 2 -o '" + png + "' -r '" + txt + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd << " (qrencode is in scripts/packages.txt)";
    return png;
}

// Scan, the picture file named, Read: true once the scan screen has gone again.
bool scan(JourneyRig& rig, const std::string& picture) {
    auto add = journey::addDeviceScreen(rig);
    if (!add || !rig.tapTextAndSettle("btnScan")) return false;
    if (!rig.waitFor([&] { return journey::named<ui::TextField>(rig, "pictureFile") != nullptr; }, 5)) return false;
    rig.typeInto(*journey::named<ui::TextField>(rig, "pictureFile"), picture);
    rig.shot("scan-screen");
    auto* read = journey::named(rig, "qr_readPicture");
    if (!read) return false;
    rig.tapAndSettle(*read);
    return rig.waitFor([&] { return journey::addDeviceScreen(rig) == add && !journey::named(rig, "pictureFile"); }, 10);
}

} // namespace

TEST(QRScanJourney, TheDevicesCodeFillsTheFormAndTheRecorderItNamesIsAdded) {
    rdv::ServerOptions options;
    options.faults.interval = 1;
    options.access_key = std::string(kAccessKey).substr(4);
    rdv::RendezvousServer server(options);
    ASSERT_TRUE(server.start());

    JourneyRig rig("qr-scan");
    // The recorder behind its P2P side, with the user name every P2P device is logged in with.
    const std::string user = AppSettings::kDefaultP2PDeviceUserName;
    const size_t index = rig.addRecorder("Recorder", 2, [&](devsim::Settings& s) {
        s.users = {{user, "qr-secret"}};
        s.confirms_registrations = true;
    }, /*listed=*/false);
    devsim::P2PDeviceSettings ps;
    ps.uid = kSerial;
    ps.version = 36;
    ps.server_port = server.port(0);
    ps.device_port = rig.recorder(index).port();
    ps.heartbeat_ms = 50;
    devsim::P2PDevice p2p(ps);
    ASSERT_TRUE(p2p.start());
    ASSERT_TRUE(p2p.wait_registered(3s));
    auto& defaults = rt::UserDefaults::standard();
    defaults.setString(AppSettings::kRendezvousHost, "127.0.0.1");
    defaults.setInteger(AppSettings::kRendezvousPort, server.port(0));
    defaults.setString(AppSettings::kP2PAccessKey, kAccessKey);
    defaults.synchronize();

    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh(1, 40));
    // No P2P device is listed yet: the P2P client starts with the first one added.

    // Home's Add device: the P2P form.
    ASSERT_TRUE(rig.tapTextAndSettle("btnAddDev"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) != nullptr; }, 5));
    auto add = journey::addDeviceScreen(rig);
    ASSERT_TRUE(rig.driver().isVisible(*add->tfDevUID));

    // A code that names no device: refused; what the user typed stays.
    rig.typeInto(*add->tfDevUID, "TYPED001");
    ASSERT_TRUE(scan(rig, qrPicture(rig, "web", "https://example.invalid/device")));
    ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 5));
    EXPECT_EQ(rig.alertMessage(), JourneyRig::text("alertMsg4"));
    rig.dismissAlert();
    EXPECT_EQ(add->tfDevUID->text(), "TYPED001");

    // The recorder's code: its serial number and password fill the form.
    const std::string code = std::string("SN;;uuid:") + kSerial + ";;pwd:qr-secret;;chn:2";
    ASSERT_TRUE(scan(rig, qrPicture(rig, "device", code)));
    EXPECT_FALSE(rig.alertMessage()) << *rig.alertMessage();
    EXPECT_EQ(add->tfDevUID->text(), kSerial);
    EXPECT_EQ(add->tfPasswd->text(), "qr-secret");
    const std::string name = add->tfDevName->text();
    EXPECT_FALSE(name.empty()) << "the proposed name";
    rig.shot("form-filled");

    // Save: the recorder is logged in through the rendezvous server and listed online.
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == nullptr; }, 30))
        << rig.alertMessage().value_or("no alert") << ", status " << add->verifyStatus();
    // Said in a notice that fades: nothing to close.
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::text("alertMsg6"));
    EXPECT_FALSE(rig.alertMessage());
    ASSERT_TRUE(rig.waitForRefresh(2, 40));
    std::shared_ptr<DeviceInfo> added;
    const auto list = rig.deviceTree()->deviceArray();
    for (auto& d : *list)
        if (d->uuid() == kSerial) added = d;
    ASSERT_TRUE(added);
    EXPECT_EQ(added->devname(), name);
    EXPECT_EQ(added->isP2P(), "1");
    EXPECT_EQ(added->passwd(), "qr-secret");
    EXPECT_EQ(added->nChnNum(), "2");
    EXPECT_EQ(added->online(), "1");
    EXPECT_GE(rig.recorder(index).sessions(), 1u) << "the program is logged in to it";
    EXPECT_GE(p2p.stats().connected, 1u);
    rig.shot("added");
}

}  // namespace qr_scan_journey_ui_test
