// Files and addresses dropped on the program's window, as a file manager or a browser drops them
// (the window's drop, which the display hands on from the desktop): an MP4 plays in the media
// player over the tab that shows; a picture or a text that is no address is said to be neither;
// an RTSP address, as text or in a small file, opens Home's Add Device screen at the RTSP form
// filled in (its user and password moved into their fields), which then saves the camera; nothing
// opens while the first-run chooser covers the program.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "base/stores/DeviceInfoSqlite.h"
#include "devices/AddDeviceViewController.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Window.h"
#include "playback/medialib/RecordPlayerViewController.h"
#include "support/PeerProcess.h"
#include "support/RtspServerPeer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace drop_journey_ui_test {

namespace {

using journey::JourneyRig;

// Drops files (or a text) on the program's window; what the window's handler answered.
bool drop(JourneyRig& rig, std::vector<std::string> files, std::string text = {}) {
    ui::Window::Drop d;
    d.files = std::move(files);
    d.text = std::move(text);
    d.location = {160, 300};
    return rig.driver().window().sendDrop(d);
}

// A two-second H.264 MP4 of FFmpeg's test picture.
bool writeMovie(const std::string& path) {
    const std::string cmd = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=160x120:rate=10 -t 2 -c:v libx264 "
                            "-pix_fmt yuv420p '" + path + "'";
    return std::system(cmd.c_str()) == 0;
}

std::shared_ptr<RecordPlayerViewController> player(JourneyRig& rig) {
    return std::dynamic_pointer_cast<RecordPlayerViewController>(rig.topScreen());
}

} // namespace

TEST(DropJourney, AnMp4PlaysInTheMediaPlayerAndAPictureOrATextIsSaidToBeNeither) {
    JourneyRig rig("drop-movie");
    ASSERT_TRUE(rig.start()) << rig.error();
    // Named without ".mp4": what it holds says what it is.
    const std::string movie = rig.home() + "/from the phone.mov";
    ASSERT_TRUE(writeMovie(movie));

    // From the Playback tab: the player comes over it, and plays the file.
    rig.tab(1);
    ASSERT_TRUE(drop(rig, {movie}));
    ASSERT_TRUE(rig.waitFor([&] { return player(rig) != nullptr; }, 10));
    auto shown = player(rig);
    EXPECT_EQ(shown->filePath(), movie);
    ASSERT_TRUE(rig.waitFor([&] { return shown->moviePlayer() && shown->moviePlayer()->framesShown() >= 5; }, 20))
        << "failed " << shown->hasFailed();
    EXPECT_FALSE(shown->hasFailed());
    EXPECT_FALSE(rig.alertMessage());
    rig.shot("movie-dropped");
    // Dropped again while it plays: the same player starts it over.
    ASSERT_TRUE(drop(rig, {movie}));
    rig.pause(0.5);
    EXPECT_EQ(player(rig), shown);
    shown->back();
    rig.driver().settle();
    EXPECT_FALSE(player(rig));

    // A picture, and a text that is no address: neither, says a notice; nothing opens.
    const std::string picture = rig.home() + "/snapshot.png";
    std::vector<uint8_t> px(16 * 12 * 3, 90);
    ASSERT_TRUE(rt::ImageCodec::writePNG(rt::Image::fromRGB24(px.data(), 16, 12), picture));
    ASSERT_TRUE(drop(rig, {picture}));
    EXPECT_EQ(rig.answer(10), rt::StringTable::main().format("drop_neither", {"snapshot.png"}));
    rig.shot("picture-dropped");
    ASSERT_TRUE(drop(rig, {}, "a note about the front door"));
    EXPECT_EQ(rig.answer(10), JourneyRig::text("drop_textNotAddress"));
    EXPECT_FALSE(player(rig));
    EXPECT_FALSE(journey::addDeviceScreen(rig));
}

TEST(DropJourney, NothingOpensWhileTheChooserCoversTheProgram) {
    JourneyRig rig("drop-chooser");
    rig.showChooser();
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.app().appDelegate().defaultView());
    const std::string movie = rig.home() + "/clip.mp4";
    ASSERT_TRUE(writeMovie(movie));
    ASSERT_TRUE(drop(rig, {movie}));
    EXPECT_EQ(rig.answer(10), JourneyRig::text("drop_busy"));
    EXPECT_FALSE(player(rig));
}

class DropCameraJourney : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
        server = testsupport::RtspServerPeer::start(peers);
        ASSERT_TRUE(server) << peers.error();
    }
    testsupport::PeerLauncher peers;
    std::optional<testsupport::RtspServerPeer> server;
};

TEST_F(DropCameraJourney, AnAddressOpensTheRtspFormFilledInWhichSavesTheCamera) {
    JourneyRig rig("drop-address");
    ASSERT_TRUE(rig.start()) << rig.error();
    const std::string port = std::to_string(server->port());

    // A file that holds the address (as a browser's or a chat's saved link), dropped from the More
    // tab: Home comes forward with Add Device at its RTSP form.
    const std::string link = rig.home() + "/porch camera.txt";
    std::ofstream(link) << "rtsp://viewer:secret@127.0.0.1:" << port << "/main\n";
    rig.tab(3);
    ASSERT_TRUE(drop(rig, {link}));
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) != nullptr; }, 10));
    rig.driver().settle();
    auto add = journey::addDeviceScreen(rig);
    EXPECT_EQ(rig.app().appDelegate().mainTabBarController()->selectedIndex(), 0);
    ASSERT_EQ(add->segmentConnect()->selectedSegmentIndex(), 3);
    EXPECT_TRUE(rig.driver().isVisible(*add->camView));
    EXPECT_EQ(add->tfCamAddr->text(), server->url("/main")) << "no credentials left in the address";
    EXPECT_EQ(add->tfCamUserName->text(), "viewer");
    EXPECT_EQ(add->tfCamPwd->text(), "secret");
    rig.shot("address-dropped");

    // Another address dropped as text on the form that shows: it takes it (the user and password
    // already there stay).
    ASSERT_TRUE(drop(rig, {}, "  rtsp://other:pw@127.0.0.1:" + port + "/sub  \n"));
    ASSERT_TRUE(rig.waitFor([&] { return add->tfCamAddr->text() == server->url("/sub"); }, 5));
    rig.driver().runUntilIdle();
    EXPECT_EQ(journey::addDeviceScreen(rig), add) << "the same screen, not another over it";
    EXPECT_EQ(add->tfCamUserName->text(), "viewer");

    // Named and saved: the camera is tried and stored as any typed in.
    journey::clearAndType(rig, add->tfCamName.get(), "Porch");
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == nullptr; }, 30))
        << rig.alertMessage().value_or("no alert") << ", status " << add->verifyStatus();
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::text("alertMsg6"));
    std::optional<DeviceInfo> stored;
    for (const auto& d : DeviceInfoSqlite::getDeviceInfoList())
        if (d.devname() == "Porch") stored = d;
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isCamera());
    EXPECT_EQ(stored->mainAddress(), server->url("/sub"));
    EXPECT_EQ(stored->userName(), "viewer");
}

} // namespace drop_journey_ui_test
