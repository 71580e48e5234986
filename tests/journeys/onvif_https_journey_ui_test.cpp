// An ONVIF camera reached over HTTPS, through the program, against the test ONVIF camera
// (tools/onvifcam) serving HTTPS with a certificate it made itself (made here with the openssl
// program) and streaming through GStreamer's RTSP server (tools/rtspserver), all on loopback:
// typed as an https:// address on Add device's ONVIF form, the camera is refused with its
// certificate's SHA-256 fingerprint; Cancel stores nothing; Trust stores the camera with that
// fingerprint and it plays. When the camera later shows another certificate, saving it again is
// refused with the new fingerprint, the old one staying trusted until the user trusts the new one.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "base/stores/DeviceInfoSqlite.h"
#include "devices/AddDeviceViewController.h"
#include "devices/ChannelCells.h"
#include "devices/DeviceForm.h"
#include "devices/DevListView.h"
#include "devices/ModifyDeviceViewController.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "sdk/base/Log.h"
#include "support/OnvifCam.h"
#include "support/PeerProcess.h"
#include "support/RtspServerPeer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <mutex>

namespace onvifhttps {

using journey::JourneyRig;

template <class T>
std::shared_ptr<T> onTopOfHome(JourneyRig& rig) {
    auto top = [&]() -> std::shared_ptr<T> {
        auto home = rig.homeScreen();
        auto* nav = home ? home->navigationController() : nullptr;
        if (!nav || !nav->topViewController()) return nullptr;
        return std::dynamic_pointer_cast<T>(nav->topViewController()->shared_from_this());
    };
    if (!rig.waitFor([&] { return top() != nullptr; }, 10)) return nullptr;
    rig.driver().runUntilIdle();
    return top();
}

// What a shell command prints (trailing newline removed), or "" when it fails.
std::string shell(const std::string& cmd) {
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    if (::pclose(f) != 0) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A certificate the camera made itself for 127.0.0.1, and its SHA-256 fingerprint as the openssl
// program writes it ("AB:CD:..."); "" when it could not be made.
std::string makeCertificate(const std::string& cert, const std::string& key) {
    if (shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
              "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " 2>/dev/null && echo made")
            .empty())
        return "";
    const std::string line = shell("openssl x509 -in " + cert + " -noout -fingerprint -sha256");
    const auto eq = line.find('=');
    return eq == std::string::npos ? "" : line.substr(eq + 1);
}

// The hex digits of a fingerprint or of a message showing one (upper case, nothing between them).
std::string hexRun(const std::string& text) {
    std::string out;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) out += char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::optional<DeviceInfo> stored(const std::string& name) {
    for (const auto& d : DeviceInfoSqlite::getDeviceInfoList())
        if (d.devname() == name) return d;
    return std::nullopt;
}

class OnvifHttpsJourney : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
        if (!testsupport::onvifCamAvailable()) GTEST_SKIP() << "Node.js or the ONVIF camera's packages are missing";
        if (testsupport::programOnPath("openssl").empty()) GTEST_SKIP() << "openssl missing: run scripts/setup";
        server = testsupport::RtspServerPeer::start(
            peers, {"--user", testsupport::kOnvifCamUser, "--password", testsupport::kOnvifCamPassword});
        ASSERT_TRUE(server) << peers.error();
        kryLogSetSink([this](LogTag, LogLevel, const std::string& line) {
            std::lock_guard<std::mutex> lk(logMutex);
            logLines.push_back(line);
        });
    }
    void TearDown() override {
        kryLogSetSink(nullptr);
        kryLogSetVerbose(false);
    }
    // The camera over HTTPS with the certificate `cert`, on `port` (0: one the system picks).
    testsupport::Peer* camera(const std::string& cert, const std::string& key, uint16_t port = 0) {
        std::vector<std::string> args = {"--tls-cert", cert, "--tls-key", key, "--rtsp",
                                         "rtsp://127.0.0.1:" + std::to_string(server->port()), "--stream-path",
                                         "/{stream}"};
        if (port) args.insert(args.end(), {"--port", std::to_string(port)});
        return testsupport::startOnvifCam(peers, args);
    }
    std::vector<std::string> logged() {
        std::lock_guard<std::mutex> lk(logMutex);
        return logLines;
    }
    testsupport::PeerLauncher peers;
    std::optional<testsupport::RtspServerPeer> server;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

TEST_F(OnvifHttpsJourney, ASelfMadeCertificateIsRefusedWithItsFingerprintTrustedToPlayAndRefusedAgainOnceChanged) {
    const testsupport::TempHome certs("kry-onvif-https-certs");
    const std::string certA = certs.path() + "/a.pem", keyA = certs.path() + "/a.key";
    const std::string certB = certs.path() + "/b.pem", keyB = certs.path() + "/b.key";
    const std::string fpA = makeCertificate(certA, keyA), fpB = makeCertificate(certB, keyB);
    ASSERT_EQ(fpA.size(), 95u) << "the openssl program could not make the certificates";
    ASSERT_EQ(fpB.size(), 95u);
    auto* cam = camera(certA, keyA);
    ASSERT_TRUE(cam) << peers.error();
    const uint16_t port = cam->port;

    JourneyRig rig("onvif-https");
    ASSERT_TRUE(rig.start()) << rig.error();
    kryLogSetVerbose(true);
    ASSERT_TRUE(rig.tapTextAndSettle("btnAddDev"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) != nullptr; }, 10));
    rig.driver().runUntilIdle();
    auto add = journey::addDeviceScreen(rig);
    ASSERT_TRUE(add);
    rig.tapSegment(*add->segmentConnect(), 4);
    rig.driver().runUntilIdle();
    ASSERT_TRUE(add->segmentOnvifScheme() && rig.driver().isVisible(*add->segmentOnvifScheme()));
    EXPECT_EQ(add->segmentOnvifScheme()->selectedSegmentIndex(), 0) << "plain HTTP unless chosen";
    journey::clearAndType(rig, add->tfOnvName.get(), "Porch");
    // Typed with its scheme and port: the form takes HTTPS and the port from it.
    journey::clearAndType(rig, add->tfOnvAddr.get(), "https://127.0.0.1:" + std::to_string(port));
    journey::clearAndType(rig, add->tfOnvUserName.get(), testsupport::kOnvifCamUser);
    journey::clearAndType(rig, add->tfOnvPwd.get(), testsupport::kOnvifCamPassword);

    const std::string untrusted =
        rt::StringTable::main().format("cam_alertUntrustedCertificate", {devform::fingerprintLines(fpA)});
    // Refused with the certificate's fingerprint; Cancel leaves the form and stores nothing.
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 30));
    EXPECT_EQ(rig.alertMessage(), untrusted) << "status " << add->verifyStatus();
    EXPECT_NE(hexRun(rig.alertMessage().value_or("")).find(hexRun(fpA)), std::string::npos) << "the whole fingerprint";
    EXPECT_EQ(add->tfOnvAddr->text(), "127.0.0.1");
    EXPECT_EQ(add->tfOnvPort->text(), std::to_string(port));
    EXPECT_EQ(add->segmentOnvifScheme()->selectedSegmentIndex(), 1);
    rig.shot("certificate-refused");
    ASSERT_TRUE(rig.dismissAlert(0));
    rig.driver().settle();
    ASSERT_TRUE(journey::waitForNoProgress(rig));
    EXPECT_TRUE(journey::addDeviceScreen(rig)) << "the form stays";
    EXPECT_FALSE(stored("Porch"));
    EXPECT_TRUE(add->trustedCertificate().empty());

    // Trust: saved again with it, and stored with the fingerprint.
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 30));
    ASSERT_EQ(rig.alertMessage(), untrusted);
    ASSERT_TRUE(rig.dismissAlert(1));
    ASSERT_TRUE(rig.waitFor([&] { return onTopOfHome<HomeViewController>(rig) != nullptr; }, 30))
        << rig.alertMessage().value_or("no alert") << ", status " << add->verifyStatus();
    // Said in a notice that fades: nothing to close.
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::text("alertMsg6"));
    EXPECT_FALSE(rig.alertMessage());
    auto porch = stored("Porch");
    ASSERT_TRUE(porch);
    EXPECT_TRUE(porch->isOnvif());
    EXPECT_EQ(porch->https(), "1");
    EXPECT_EQ(porch->certificate(), fpA);
    EXPECT_EQ(porch->nPort(), std::to_string(port));
    EXPECT_EQ(porch->mainAddress(), server->url("/main"));

    // It plays.
    ASSERT_TRUE(rig.waitForRefresh(2));
    ASSERT_TRUE(rig.tickChannels("Porch", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(journey::waitForLiveScreen(rig));
    EXPECT_EQ(journey::waitForMovingPictures(rig, 1), 1u);
    rig.shot("trusted-camera-plays");
    auto* nav = rig.homeScreen()->navigationController();
    ASSERT_TRUE(nav);
    nav->popViewController(false);
    rig.driver().settle();

    // The camera now shows another certificate: saving it again is refused with the new
    // fingerprint; Cancel keeps the trusted one; Trust takes the new one.
    ASSERT_EQ(peers.stop(cam), 0);
    ASSERT_TRUE(camera(certB, keyB, port)) << peers.error();
    rig.driver().runUntilIdle();
    auto* cell = dynamic_cast<DevListCell*>(rig.find("device Porch"));
    ASSERT_TRUE(cell);
    rig.tapAndSettle(*cell->btnMore);
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("home_options_modify")));
    auto modify = onTopOfHome<ModifyDeviceViewController>(rig);
    ASSERT_TRUE(modify);
    const std::string changed =
        rt::StringTable::main().format("cam_alertChangedCertificate", {devform::fingerprintLines(fpB)});
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 30));
    EXPECT_EQ(rig.alertMessage(), changed) << "status " << modify->verifyStatus();
    EXPECT_NE(hexRun(rig.alertMessage().value_or("")).find(hexRun(fpB)), std::string::npos) << "the whole fingerprint";
    rig.shot("certificate-changed");
    ASSERT_TRUE(rig.dismissAlert(0));
    ASSERT_TRUE(journey::waitForNoProgress(rig));
    EXPECT_EQ(stored("Porch")->certificate(), fpA) << "still the one the user trusted";

    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 30));
    ASSERT_EQ(rig.alertMessage(), changed);
    ASSERT_TRUE(rig.dismissAlert(1));
    ASSERT_TRUE(rig.waitFor([&] { return onTopOfHome<HomeViewController>(rig) != nullptr; }, 30))
        << rig.alertMessage().value_or("no alert") << ", status " << modify->verifyStatus();
    rig.dismissAlert();
    EXPECT_EQ(stored("Porch")->certificate(), fpB);

    // The password was in no log line; the refusals were logged with the fingerprints.
    bool refusalLogged = false;
    for (const auto& l : logged()) {
        EXPECT_EQ(l.find(testsupport::kOnvifCamPassword), std::string::npos) << l;
        refusalLogged = refusalLogged || l.find(fpB) != std::string::npos;
    }
    EXPECT_TRUE(refusalLogged);
}

} // namespace onvifhttps
