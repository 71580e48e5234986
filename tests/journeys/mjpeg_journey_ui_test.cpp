// MJPEG cameras through the program, against FFmpeg's HTTP server (a moving test picture) and
// tools/mjpegcam (Digest authentication, a stream that stalls): one added on Add device's MJPEG
// form, a wrong password refused in the camera's words and an address that isn't http:// too; its
// picture live in a tile beside three recorder channels, with PTZ and talk greyed; a snapshot and a
// recording of it (an MP4 file of its JPEG pictures that ffprobe reads, as long as it was
// recorded); a stream that stalls shown on its tile and played again by itself; modified and
// deleted as other cameras are.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "base/stores/DeviceInfoSqlite.h"
#include "devices/AddDeviceViewController.h"
#include "devices/ChannelCells.h"
#include "devices/DevListView.h"
#include "devices/HomeViewController.h"
#include "devices/ModifyDeviceViewController.h"
#include "liveview/GridView.h"
#include "liveview/LiveToolbar.h"
#include "platform/runtime/StringTable.h"
#include "sdk/kinds/KindTable.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "support/FfprobeStreams.h"
#include "support/MjpegPeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

using journey::JourneyRig;
using testsupport::MjpegCamPeer;

// Index of the MJPEG form in Add device's connection-kind control, looked up through
// kry::formIndex so the test follows that table rather than a fixed position.
const int kMjpegForm = kry::formIndex(kry::DeviceForm::Mjpeg);

// Builds a stored device record that rig.listDevice puts in the list before start, so the program
// finds the camera already added; user and password stay empty for the FFmpeg peer, which is
// listed without them.
DeviceInfo mjpegRecord(const std::string& name, const std::string& address, const std::string& user = "",
                       const std::string& password = "") {
    DeviceInfo d;
    d.setKind("3");
    d.setIsP2P("0");
    d.setDevname(name);
    d.setMainAddress(address);
    d.setUserName(user);
    d.setPasswd(password);
    // One channel, so tickChannels(name, {1}) has exactly one channel to tick.
    d.setNChnNum("1");
    return d;
}

// Waits up to 10 seconds for the navigation controller holding Home to have a top controller of
// type T, runs the driver until idle so that screen finishes its layout, then looks again. It
// returns null on timeout, and also when the top is no longer T after idle.
template <class T> std::shared_ptr<T> onTopOfHome(JourneyRig& rig) {
    auto top = [&]() -> std::shared_ptr<T> {
        auto home = rig.homeScreen();
        auto* nav = home ? home->navigationController() : nullptr;
        if (!nav || !nav->topViewController()) return nullptr;
        // shared_from_this gives a shared pointer to the raw top controller so
        // dynamic_pointer_cast can test its type.
        return std::dynamic_pointer_cast<T>(nav->topViewController()->shared_from_this());
    };
    if (!rig.waitFor([&] { return top() != nullptr; }, 10)) return nullptr;
    rig.driver().runUntilIdle();
    return top();
}

// Opens a device row's "more" menu and taps the entry with the given title key; its ASSERTs only
// return from this helper, so callers check HasFatalFailure afterwards.
void deviceMenu(JourneyRig& rig, const std::string& name, const std::string& titleKey) {
    rig.driver().runUntilIdle();
    auto* cell = dynamic_cast<DevListCell*>(rig.find("device " + name));
    ASSERT_TRUE(cell) << "the row of " << name;
    rig.tapAndSettle(*cell->btnMore);
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text(titleKey))) << titleKey;
}

class MjpegJourney : public ::testing::Test {
protected:
    void SetUp() override {
        pictures = peers.home() + "/pictures";
        std::filesystem::create_directories(pictures);
        // A fatal failure in SetUp keeps the test body from running, so no test starts without its
        // three pictures.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(testsupport::makeTestJpeg(pictures + "/" + std::to_string(i) + ".jpg", 320, 240, "yuvj420p", i * 2));
    }
    std::vector<std::string> jpegs() const {
        return {pictures + "/0.jpg", pictures + "/1.jpg", pictures + "/2.jpg"};
    }
    // Launches the camera peers; its home() directory holds the pictures they serve.
    testsupport::PeerLauncher peers;
    std::string pictures;
};

TEST_F(MjpegJourney, AddedByItsAddressWithItsPassword) {
    auto cam = MjpegCamPeer::start(peers, {"--auth", "digest"}, jpegs());
    ASSERT_TRUE(cam) << peers.error();
    JourneyRig rig("mjpeg-add");
    rig.addRecorder("Recorder", 4);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    ASSERT_TRUE(rig.tapTextAndSettle("btnAddDev"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) != nullptr; }, 5));
    rig.driver().runUntilIdle();
    auto add = journey::addDeviceScreen(rig);
    auto* kinds = add->segmentConnect();
    ASSERT_TRUE(kinds);
    // The control is expected to offer six connection kinds.
    ASSERT_EQ(kinds->numberOfSegments(), 6);
    rig.tapSegment(*kinds, kMjpegForm);
    rig.driver().runUntilIdle();
    ASSERT_EQ(kinds->selectedSegmentIndex(), kMjpegForm);
    ASSERT_TRUE(rig.driver().isVisible(*add->camView));
    EXPECT_FALSE(rig.driver().isVisible(*add->segmentTransport())) << "an HTTP stream has no transport";
    EXPECT_EQ(add->lbCamAddr->text(), JourneyRig::text("mjpegAddrLabel"));
    journey::clearAndType(rig, add->tfCamName.get(), "Shed");
    rig.shot("mjpeg-form");

    // Each refused save: what it tries, the address and password typed, and the key of the alert
    // the program must show.
    struct Case {
        const char* what;
        std::string address, password;
        const char* key;
    };
    const Case cases[] = {
        {"wrong password", cam->url(), "not-it", "cam_alertRefused"},
        {"not an http address", "rtsp://127.0.0.1:" + std::to_string(cam->port()) + "/video", "secret", "mjpeg_alertBadAddress"},
    };
    for (const auto& c : cases) {
        journey::clearAndType(rig, add->tfCamAddr.get(), c.address);
        journey::clearAndType(rig, add->tfCamUserName.get(), MjpegCamPeer::kUser);
        journey::clearAndType(rig, add->tfCamPwd.get(), c.password);
        ASSERT_TRUE(rig.tapTextAndSettle("save")) << c.what;
        ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 30)) << c.what;
        EXPECT_EQ(rig.alertMessage(), JourneyRig::text(c.key)) << c.what;
        rig.shot(std::string("refused-") + c.key);
        rig.dismissAlert();
        rig.driver().settle();
        // Waiting until no progress shows keeps the next case from typing into the form while the
        // last check still runs.
        ASSERT_TRUE(journey::waitForNoProgress(rig)) << c.what;
        ASSERT_TRUE(journey::addDeviceScreen(rig)) << c.what << ": the form stays";
    }

    // The user name typed in the loop stays, so only the address and password are set again.
    journey::clearAndType(rig, add->tfCamAddr.get(), cam->url());
    journey::clearAndType(rig, add->tfCamPwd.get(), MjpegCamPeer::kPassword);
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    // The add screen leaving the stack is the sign of success; on timeout the message gives any
    // alert and the verify status.
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == nullptr; }, 30))
        << rig.alertMessage().value_or("no alert") << ", status " << add->verifyStatus();
    EXPECT_EQ(add->verifyStatus(), 1);

    // Finds the stored record by name in the database; if several share the name, the last one is
    // kept.
    std::optional<DeviceInfo> stored;
    for (const auto& d : DeviceInfoSqlite::getDeviceInfoList())
        if (d.devname() == "Shed") stored = d;
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->deviceKind(), kry::DeviceKind::Mjpeg);
    EXPECT_EQ(stored->mainAddress(), cam->url());
    EXPECT_EQ(stored->userName(), MjpegCamPeer::kUser);
    EXPECT_EQ(stored->passwd(), MjpegCamPeer::kPassword);
    EXPECT_EQ(stored->nChnNum(), "1");

    ASSERT_TRUE(rig.waitForRefresh(2));
    // The lambda returns at the first "Shed" row, so while that row is not yet online the wait
    // keeps polling.
    ASSERT_TRUE(rig.waitFor([&] {
        for (auto& d : *rig.deviceTree()->deviceArray())
            if (d->devname() == "Shed") return d->online() == "1";
        return false;
    }, 30));
    // Home shows the camera's detail line built from its address.
    EXPECT_TRUE(rig.waitForText(rt::StringTable::main().format("home_cameraDetail", {cam->url()}), 10));
    rig.shot("home-with-mjpeg-camera");
}

TEST_F(MjpegJourney, PlaysBesideARecorderSnapsAndRecords) {
    auto ff = testsupport::FfmpegMjpegPeer::start(peers, "640x480", 10);
    ASSERT_TRUE(ff) << peers.error();
    JourneyRig rig("mjpeg-live");
    rig.addRecorder("Recorder", 4);
    rig.listDevice(mjpegRecord("Shed", ff->url()));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Recorder", {1, 2, 3}));
    ASSERT_TRUE(rig.tickChannels("Shed", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 4);
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 4); }, 40));
    // Which tile got the camera is not assumed; shed stays 0 if no tile shows it, and the
    // assertion below stops the test then.
    int shed = 0;
    for (int n = 1; n <= 4; ++n)
        if (p->tileState(n).device() && p->tileState(n).device()->devname() == "Shed") shed = n;
    ASSERT_TRUE(shed);
    const auto first = p->tile(shed).playImage->image().pixels();
    rig.pause(1.5);
    EXPECT_GT(ui::imageDifference(first, p->tile(shed).playImage->image().pixels()), 0.0) << "the camera's picture moves";
    rig.shot("mjpeg-beside-recorder");

    // Its tile selected: PTZ and talk greyed, snapshot and record offered.
    rig.tap(*p->tile(shed).playImage);
    rig.driver().settle();
    auto toolbar = p->toolbar();
    ASSERT_TRUE(toolbar);
    // unavailableReason gives the string key of the reason a tool is greyed, and nothing for a
    // tool that is offered.
    EXPECT_EQ(toolbar->unavailableReason(live::LiveTool::Ptz), std::optional<std::string>("live_cameraNoPtz"));
    EXPECT_EQ(toolbar->unavailableReason(live::LiveTool::Talk), std::optional<std::string>("live_cameraNoTalk"));
    EXPECT_FALSE(toolbar->unavailableReason(live::LiveTool::Snapshot));
    EXPECT_FALSE(toolbar->unavailableReason(live::LiveTool::Record));

    rig.tap(*p->btnToolPic);
    ASSERT_TRUE(rig.waitFor([&] { return !rig.snapshots().empty(); }, 10));
    EXPECT_EQ(rig.answer(10), JourneyRig::savedIn("photoSavedIn", rig.snapshots().front()));

    if (!rig.driver().isVisible(*p->btnRecord)) rig.tap(*p->btnToolVideo);
    ASSERT_TRUE(rig.driver().isVisible(*p->btnRecord));
    rig.tap(*p->btnRecord);
    ASSERT_TRUE(rig.waitFor([&] { return p->get_isRecord(); }, 10)) << p->lastAlertKey();
    // Timing starts once recording is confirmed and ends just after the stop tap; ffprobe's
    // duration must match it within one second.
    const auto started = std::chrono::steady_clock::now();
    rig.pause(4);
    rig.tap(*p->btnRecord);
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto said = rig.answer(10);
    ASSERT_TRUE(said);
    ASSERT_EQ(rig.recordings().size(), 1u);
    EXPECT_EQ(*said, JourneyRig::savedIn("videoSavedIn", rig.recordings().front()));
    const auto streams = testsupport::ffprobeStreams(rig.recordings().front());
    const auto* video = testsupport::firstStream(streams, "video");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->text("codec_name"), "mjpeg");
    EXPECT_EQ(video->number("width"), 640);
    EXPECT_NEAR(video->number("duration"), recorded, 1.0);
    // About four seconds of the camera's pictures must give at least 20 frames in the file.
    EXPECT_GE(JourneyRig::videoFramesIn(rig.recordings().front()), 20);
    rig.shot("mjpeg-recorded");
}

TEST_F(MjpegJourney, AStreamThatStallsShowsOnItsTileAndComesBackByItself) {
    // The camera serves pictures and then stalls, and asks for Basic authentication.
    auto cam = MjpegCamPeer::start(peers, {"--mode", "stall", "--auth", "basic"}, jpegs());
    ASSERT_TRUE(cam) << peers.error();
    JourneyRig rig("mjpeg-loss");
    rig.listDevice(mjpegRecord("Shed", cam->url(), MjpegCamPeer::kUser, MjpegCamPeer::kPassword));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Shed", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 1) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 1);
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 1); }, 40));
    const auto requests = [&] {
        int n = 0;
        // rfind(..., 0) == 0 is a prefix test: each log line of the camera process that starts
        // with this text counts as one request for the stream.
        for (const auto& l : cam->peer()->process.lines()) n += l.rfind("request /video auth=Basic", 0) == 0;
        return n;
    };
    // Taken after the first picture shows, so later requests are those the program made after it.
    const int before = requests();
    // Two pictures, then silence: the stall limit ends the stream, the tile says the device
    // failed, and the program opens the stream again by itself.
    auto& label = *p->tile(1).lbStatus;
    ASSERT_TRUE(rig.waitFor([&] { return !label.isHidden() && label.text() == JourneyRig::text("devFailed"); }, 40))
        << label.text();
    rig.shot("mjpeg-stalled");
    // More than before + 1 requires at least two further requests, together with tile 1's play
    // status back at 1.
    ASSERT_TRUE(rig.waitFor([&] { return requests() > before + 1 && p->tileState(1).playStatus() == 1; }, 60))
        << "requests " << requests() << ", tile " << label.text();
    rig.shot("mjpeg-back");
}

TEST_F(MjpegJourney, ModifiedAndDeletedLikeTheOtherCameras) {
    // Digest with SHA-256; the device starts out listed with the path /old, and the form must show
    // that address.
    auto cam = MjpegCamPeer::start(peers, {"--auth", "digest-sha256"}, jpegs());
    ASSERT_TRUE(cam) << peers.error();
    JourneyRig rig("mjpeg-modify");
    rig.listDevice(mjpegRecord("Shed", cam->url("/old"), MjpegCamPeer::kUser, MjpegCamPeer::kPassword));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    deviceMenu(rig, "Shed", "home_options_modify");
    if (HasFatalFailure()) return;
    auto modify = onTopOfHome<ModifyDeviceViewController>(rig);
    ASSERT_TRUE(modify);
    ASSERT_TRUE(rig.driver().isVisible(*modify->camView));
    EXPECT_EQ(modify->shownForm(), kry::DeviceForm::Mjpeg);
    EXPECT_FALSE(rig.driver().isVisible(*modify->segmentTransport()));
    EXPECT_FALSE(rig.driver().isVisible(*modify->lbCamTransport));
    EXPECT_EQ(modify->lbCamAddr->text(), JourneyRig::text("mjpegAddrLabel"));
    // The MJPEG form relabels the sub-address field with the still-picture label.
    EXPECT_EQ(modify->lbCamSubAddr->text(), JourneyRig::text("mjpegStillLabel"));
    EXPECT_EQ(modify->tfCamAddr->text(), cam->url("/old"));
    journey::clearAndType(rig, modify->tfCamName.get(), "Barn");
    journey::clearAndType(rig, modify->tfCamAddr.get(), cam->url("/video"));
    rig.shot("modify-mjpeg");
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    // Home back on top of the navigation stack means the modify screen has closed; the alert it
    // may leave is dismissed next.
    ASSERT_TRUE(rig.waitFor([&] { return onTopOfHome<HomeViewController>(rig) != nullptr; }, 30))
        << "status " << modify->verifyStatus() << " " << rig.alertMessage().value_or("");
    rig.dismissAlert();
    ASSERT_TRUE(rig.waitFor([&] { return rig.find("device Barn") != nullptr; }, 10));
    auto stored = DeviceInfoSqlite::getDeviceInfoList();
    // Exactly one stored record: the modify replaced the device instead of adding one.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].deviceKind(), kry::DeviceKind::Mjpeg);
    EXPECT_EQ(stored[0].mainAddress(), cam->url("/video"));
    EXPECT_EQ(stored[0].passwd(), MjpegCamPeer::kPassword);

    // The tree is left to finish refreshing before the record is copied; the copy outlives the
    // delete so the facade can be asked about it afterwards.
    ASSERT_TRUE(rig.waitFor([&] { return rig.deviceTree()->isRefreshIdle(); }, 30));
    const DeviceInfo device = *rig.deviceTree()->deviceArray()->front();
    deviceMenu(rig, "Barn", "home_options_delete");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("alertDelete")));
    // The delete is done once the tree has no pending actions and the row is gone.
    ASSERT_TRUE(rig.waitFor([&] { return rig.deviceTree()->pendingActions() == 0 && !rig.find("device Barn"); }, 20));
    // After the delete, the facade returns -100 for the copied record.
    EXPECT_EQ(rig.app().facade()->devmanager_get_devID_fromDeviceInfo(device), -100);
    EXPECT_TRUE(DeviceInfoSqlite::getDeviceInfoList().empty());
    rig.shot("deleted");
}

} // namespace
