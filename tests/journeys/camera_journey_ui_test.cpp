// Standard cameras through the program, against GStreamer's RTSP server on loopback
// (tools/rtspserver) beside a simulated recorder: a camera added by its stream address on Add
// device's camera form, with each reason a stream can't be had said in its own words (a stream on
// another host that asks for the password among them, which never goes there), the user and
// password typed into the address moved into their fields and never stored in the address; the
// camera's row in the Home tree; its picture live in four tiles beside three recorder channels; a
// camera (and an ONVIF camera) serving UDP only added with the transport left automatic; a stream
// that ends saying on its tile that it restarted.
#include "JourneyRig.h"
#include "ScreenSteps.h"
#include "support/Loopback.h"
#include "kry/BuildPaths.h"

#include "base/stores/DeviceInfoSqlite.h"
#include "devices/AddDeviceViewController.h"
#include "devices/ChannelCells.h"
#include "devices/DevListView.h"
#include "devices/OptionsView.h"
#include "devices/ModifyDeviceViewController.h"
#include "devices/HomeViewController.h"
#include "liveview/GridView.h"
#include "liveview/LiveServices.h"
#include "liveview/LiveToolbar.h"
#include "liveview/RealPlayerViewController.h"
#include "platform/audio/OpenALPlayer.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "sdk/device/facade/qxkry.h"
#include "support/FfprobeStreams.h"
#include "support/OnvifCam.h"
#include "support/PeerProcess.h"
#include "support/RtspRedirectPeer.h"
#include "support/RtspServerPeer.h"

#include "playback/MyDatePicker.h"
#include "playback/PlayBackViewController.h"
#include "playback/medialib/RecordPlayerViewController.h"
#include "playback/medialib/RecordViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using journey::JourneyRig;

DeviceInfo cameraRecord(const std::string& name, const std::string& address) {
    DeviceInfo d;
    d.setKind("1");
    d.setIsP2P("0");
    d.setDevname(name);
    d.setMainAddress(address);
    d.setUserName(testsupport::RtspServerPeer::kUser);
    d.setPasswd(testsupport::RtspServerPeer::kPassword);
    d.setNChnNum("1");
    return d;
}

class CameraJourney : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
        server = testsupport::RtspServerPeer::start(peers);
        ASSERT_TRUE(server) << peers.error();
    }
    testsupport::PeerLauncher peers;
    std::optional<testsupport::RtspServerPeer> server;
};

TEST_F(CameraJourney, AddedByItsAddressSaysWhyAStreamCannotBeHad) {
    JourneyRig rig("camera-add");
    rig.addRecorder("Recorder", 4);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    ASSERT_TRUE(rig.tapTextAndSettle("btnAddDev"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) != nullptr; }, 5));
    rig.driver().runUntilIdle();
    auto add = journey::addDeviceScreen(rig);
    auto* kinds = add->segmentConnect();
    ASSERT_TRUE(kinds);
    ASSERT_EQ(kinds->numberOfSegments(), 6);
    const ui::Rect b = kinds->bounds();
    rig.driver().tapAt(kinds->convertToWindow(ui::Point{b.size.width * 3.5 / 6, b.size.height / 2}));
    rig.driver().runUntilIdle();
    ASSERT_EQ(kinds->selectedSegmentIndex(), 3);
    ASSERT_TRUE(rig.driver().isVisible(*add->camView));
    EXPECT_FALSE(rig.driver().isVisible(*add->ipView));
    journey::clearAndType(rig, add->tfCamName.get(), "Porch");
    EXPECT_EQ(add->segmentTransport()->selectedSegmentIndex(), DeviceFormScreen::kTransportSegmentAuto)
        << "the transport is automatic unless chosen";
    rig.shot("camera-form");

    // A server that redirects to another host, which asks for the password (never sent there).
    auto redirect = testsupport::RtspRedirectPeer::start(peers, {"--auth", "digest", "--target-auth", "basic"});
    ASSERT_TRUE(redirect) << peers.error();
    const std::string port = std::to_string(server->port());
    struct Case {
        const char* what;
        std::string address, user, password;
        const char* key;
    };
    const Case cases[] = {
        {"refused password", server->url("/main"), "viewer", "not-it", "cam_alertRefused"},
        {"no such path", server->url("/nowhere"), "viewer", "secret", "cam_alertNotFound"},
        {"JPEG video", server->url("/mjpeg"), "viewer", "secret", "cam_alertCodec"},
        {"sound without video", server->url("/audio"), "viewer", "secret", "cam_noVideo"},
        {"a stream on another host", redirect->url("/main"), "viewer", "secret", "cam_alertOtherHost"},
        {"nothing listening", "rtsp://127.0.0.1:" + std::to_string(testsupport::closedPort()) + "/main", "viewer", "secret",
         "cam_alertUnreachable"},
        {"not a stream address", "http://127.0.0.1:" + port + "/main", "viewer", "secret", "cam_alertBadAddress"},
    };
    for (const auto& c : cases) {
        journey::clearAndType(rig, add->tfCamAddr.get(), c.address);
        journey::clearAndType(rig, add->tfCamUserName.get(), c.user);
        journey::clearAndType(rig, add->tfCamPwd.get(), c.password);
        ASSERT_TRUE(rig.tapTextAndSettle("save")) << c.what;
        ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 30)) << c.what;
        EXPECT_EQ(rig.alertMessage(), JourneyRig::text(c.key)) << c.what;
        rig.shot(std::string("refused-") + c.key);
        rig.dismissAlert();
        rig.driver().settle();
        ASSERT_TRUE(journey::waitForNoProgress(rig)) << c.what;
        ASSERT_TRUE(journey::addDeviceScreen(rig)) << c.what << ": the form stays";
    }
    EXPECT_FALSE(redirect->sawAuthorization("target")) << "the password went to another host";

    // The user and password typed into the address: on Save they move into their fields, and the
    // address keeps the rest.
    journey::clearAndType(rig, add->tfCamUserName.get(), "");
    journey::clearAndType(rig, add->tfCamPwd.get(), "");
    journey::clearAndType(rig, add->tfCamAddr.get(), "rtsp://viewer:secret@127.0.0.1:" + port + "/main");
    journey::clearAndType(rig, add->tfCamSubAddr.get(), server->url("/sub"));
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    EXPECT_EQ(add->tfCamAddr->text(), server->url("/main"));
    EXPECT_EQ(add->tfCamUserName->text(), "viewer");
    EXPECT_EQ(add->tfCamPwd->text(), "secret");
    rig.shot("credentials-moved");
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == nullptr; }, 30))
        << rig.alertMessage().value_or("no alert") << ", status " << add->verifyStatus();
    EXPECT_EQ(add->verifyStatus(), 1);
    // Said in a notice that fades: nothing to close.
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::text("alertMsg6"));
    EXPECT_FALSE(rig.alertMessage());

    // Stored as a camera with one channel, its addresses without credentials.
    std::optional<DeviceInfo> stored;
    for (const auto& d : DeviceInfoSqlite::getDeviceInfoList())
        if (d.devname() == "Porch") stored = d;
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isCamera());
    EXPECT_EQ(stored->mainAddress(), server->url("/main"));
    EXPECT_EQ(stored->subAddress(), server->url("/sub"));
    EXPECT_EQ(stored->userName(), "viewer");
    EXPECT_EQ(stored->transport(), std::to_string(kry::kTransportAuto)) << "automatic, TCP worked";
    EXPECT_EQ(stored->nChnNum(), "1");

    // The tree shows it as a camera, online after the refresh, with its address and no password.
    ASSERT_TRUE(rig.waitForRefresh(2));
    ASSERT_TRUE(rig.waitFor([&] { return rig.find("device Porch") != nullptr; }, 20));
    ASSERT_TRUE(rig.waitFor([&] {
        for (auto& d : *rig.deviceTree()->deviceArray())
            if (d->devname() == "Porch") return d->online() == "1";
        return false;
    }, 30));
    EXPECT_TRUE(rig.waitForText(rt::StringTable::main().format("home_cameraDetail", {server->url("/main")}), 10));
    EXPECT_FALSE(rig.find("secret"));
    rig.shot("home-with-camera");
}

// A listed H.265 camera plays in the four-tile layout beside three channels of a recorder.
TEST_F(CameraJourney, PlaysInFourTilesBesideARecorder) {
    JourneyRig rig("camera-live");
    rig.addRecorder("Recorder", 4);
    rig.listDevice(cameraRecord("Yard", server->url("/hevc")));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Recorder", {1, 2, 3}));
    ASSERT_TRUE(rig.tickChannels("Yard", {1}));
    rig.shot("ticked");
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 4);
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 4); }, 40));
    std::vector<rt::Image> first;
    for (int n = 1; n <= 4; ++n) first.push_back(p->tile(n).playImage->image().pixels());
    rig.pause(1.5);
    for (int n = 1; n <= 4; ++n)
        EXPECT_GT(ui::imageDifference(first[size_t(n - 1)], p->tile(n).playImage->image().pixels()), 0.0)
            << "tile " << n << " moves";
    rig.shot("four-pictures");

    // The camera's tile selected: talk and PTZ are greyed and a press says why; a recorder's tile
    // has them back.
    int yard = 0, recorder = 0;
    for (int n = 1; n <= 4; ++n)
        (p->tileState(n).device() && p->tileState(n).device()->devname() == "Yard" ? yard : recorder) = n;
    ASSERT_TRUE(yard && recorder);
    auto toolbar = p->toolbar();
    ASSERT_TRUE(toolbar);
    rig.tap(*p->tile(yard).playImage);
    rig.driver().settle();
    EXPECT_EQ(toolbar->unavailableReason(live::LiveTool::Ptz), std::optional<std::string>("live_cameraNoPtz"));
    EXPECT_EQ(toolbar->unavailableReason(live::LiveTool::Talk), std::optional<std::string>("live_cameraNoTalk"));
    EXPECT_FALSE(toolbar->unavailableReason(live::LiveTool::Snapshot));
    EXPECT_FALSE(toolbar->unavailableReason(live::LiveTool::Record));
    rig.tap(*p->btnToolPtz);
    rig.driver().settle();
    EXPECT_EQ(p->lastAlertKey(), "live_cameraNoPtz");
    rig.shot("camera-has-no-ptz");
    rig.dismissAlert();
    rig.tap(*p->tile(recorder).playImage);
    rig.driver().settle();
    EXPECT_FALSE(toolbar->unavailableReason(live::LiveTool::Ptz));
    EXPECT_FALSE(toolbar->unavailableReason(live::LiveTool::Talk));
}

// The video codec libavformat reads in a file ("" when it can't open it).
std::string codecIn(const std::string& path) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return "";
    std::string codec;
    if (avformat_find_stream_info(ctx, nullptr) >= 0)
        for (unsigned i = 0; i < ctx->nb_streams; ++i)
            if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                codec = avcodec_get_name(ctx->streams[i]->codecpar->codec_id);
                char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
                av_fourcc_make_string(tag, ctx->streams[i]->codecpar->codec_tag);
                codec += std::string("/") + tag;
            }
    avformat_close_input(&ctx);
    return codec;
}

// Records the selected tile `n` for a few seconds with the tool bar's Record button.
void recordTile(JourneyRig& rig, live::GridView& p, int n) {
    rig.tap(*p.tile(n).playImage);
    rig.driver().settle();
    if (!rig.driver().isVisible(*p.btnRecord)) rig.tap(*p.btnToolVideo);
    ASSERT_TRUE(rig.driver().isVisible(*p.btnRecord));
    rig.tap(*p.btnRecord);
    ASSERT_TRUE(rig.waitFor([&] { return p.get_isRecord(); }, 10)) << p.lastAlertKey();
    rig.pause(4);
    rig.tap(*p.btnRecord);
    const auto said = rig.answer(10);
    ASSERT_TRUE(said);
    ASSERT_FALSE(rig.recordings().empty());
    EXPECT_EQ(*said, JourneyRig::savedIn("videoSavedIn", rig.recordings().front()));
}

// An H.264 and an H.265 camera record MP4 files of their codec (avc1, hvc1) that libavformat
// reads and the media library plays to their end. The files keep the cameras' sound (G.711 as
// AAC at 8 kHz, AAC as it came at 16 kHz) for as long as their pictures, whether or not the user
// listened.
TEST_F(CameraJourney, RecordsH264AndH265AndPlaysThemBack) {
    JourneyRig rig("camera-record");
    rig.listDevice(cameraRecord("Front", server->url("/main")));
    rig.listDevice(cameraRecord("Yard", server->url("/hevc")));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Front", {1}));
    ASSERT_TRUE(rig.tickChannels("Yard", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 4);
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 2); }, 40));
    std::map<std::string, std::string> codecs; // file -> codec/tag
    for (int n = 1; n <= 2; ++n) {
        const auto before = rig.recordings();
        // The first is recorded while nobody listens, the second while its sound plays.
        rig.tap(*p->tile(n).playImage);
        rig.driver().settle();
        ASSERT_TRUE(rig.driver().isVisible(*p->btnAudio));
        if (p->isOpenAudio() != (n == 2)) rig.tap(*p->btnAudio);
        rig.driver().settle();
        ASSERT_EQ(p->isOpenAudio(), n == 2);
        recordTile(rig, *p, n);
        if (HasFatalFailure()) return;
        for (const auto& f : rig.recordings())
            if (std::find(before.begin(), before.end(), f) == before.end()) codecs[f] = codecIn(f);
    }
    rig.shot("recorded");
    ASSERT_EQ(codecs.size(), 2u);
    std::vector<std::string> seen;
    for (const auto& [file, codec] : codecs) {
        seen.push_back(codec);
        EXPECT_GE(JourneyRig::videoFramesIn(file), 50) << file;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"h264/avc1", "hevc/hvc1"}));
    for (const auto& [file, codec] : codecs) {
        const auto streams = testsupport::ffprobeStreams(file);
        const auto* video = testsupport::firstStream(streams, "video");
        const auto* sound = testsupport::firstStream(streams, "audio");
        ASSERT_TRUE(video && sound) << file << " has no sound";
        const int rate = codec == "h264/avc1" ? 8000 : 16000;
        EXPECT_EQ(sound->text("codec_name"), "aac") << file;
        EXPECT_EQ(sound->number("sample_rate"), rate) << file;
        EXPECT_GT(video->number("duration"), 2.0) << file;
        EXPECT_NEAR(sound->number("duration"), video->number("duration"), 1024.0 / rate + 0.04) << file;
        EXPECT_NEAR(sound->number("nb_read_frames") * 1024 / rate, sound->number("duration"), 2 * 1024.0 / rate) << file;
    }

    auto home = rig.homeScreen();
    auto live = std::dynamic_pointer_cast<RealPlayerViewController>(home->realPlayerViewController());
    ASSERT_TRUE(live && live->back());
    rig.driver().runUntilIdle();
    for (const auto& [file, codec] : codecs) {
        auto list = rig.openRecordings(file);
        ASSERT_TRUE(list) << file;
        ASSERT_TRUE(rig.tapText(file.substr(file.find_last_of('/') + 1))) << file;
        auto player = list->recordPlayerViewController();
        ASSERT_TRUE(player);
        ASSERT_TRUE(rig.waitFor([&] {
            auto m = player->moviePlayer();
            return m && (m->state() == media::MoviePlayer::State::Ended || m->state() == media::MoviePlayer::State::Failed);
        }, 30)) << codec;
        EXPECT_EQ(player->moviePlayer()->state(), media::MoviePlayer::State::Ended) << codec;
        // The whole file is played: every frame decoded and handed out. Most reach the screen; a
        // main thread running late shows the newest picture instead of those still waiting.
        EXPECT_GE(player->moviePlayer()->framesDecoded(), 50) << codec;
        EXPECT_GE(player->moviePlayer()->framesShown(), 25) << codec;
        rig.shot("played-" + codec.substr(0, codec.find('/')));
        player->back();
        if (auto* nav = list->navigationController()) nav->popToRootViewController(false);
        rig.driver().runUntilIdle();
    }
}

// One camera's stream goes away mid-play (the server stops it): its tile says the device failed
// while the other camera plays on; once the stream is back the tile plays again by itself.
TEST_F(CameraJourney, ALostCameraShowsOnItsTileAndComesBackByItself) {
    JourneyRig rig("camera-loss");
    rig.listDevice(cameraRecord("Yard", server->url("/main")));
    rig.listDevice(cameraRecord("Gate", server->url("/aac")));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Yard", {1}));
    ASSERT_TRUE(rig.tickChannels("Gate", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 4);
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 2); }, 40));
    ASSERT_TRUE(server->command("stop /main"));
    auto& label = *p->tile(1).lbStatus;
    ASSERT_TRUE(rig.waitFor([&] {
        return !label.isHidden() && label.text() == JourneyRig::text("devFailed") && p->tileState(1).playStatus() != 1;
    }, 30)) << label.text();
    EXPECT_EQ(p->tileState(2).playStatus(), 1) << "the other camera plays on";
    rig.shot("camera-gone");
    ASSERT_TRUE(server->command("start /main"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 1) && p->tile(1).lbStatus->isHidden(); }, 60))
        << label.text();
    const auto before = p->tile(1).playImage->image().pixels();
    rig.pause(1.5);
    EXPECT_GT(ui::imageDifference(before, p->tile(1).playImage->image().pixels()), 0.0);
    rig.shot("camera-back");
}

// The PlayBack tab's search for a camera that only streams says at once that it keeps no
// recordings to search, without asking the camera or waiting for a list; the form stays usable.
TEST_F(CameraJourney, PlaybackSaysACameraKeepsNoRecordings) {
    JourneyRig rig("camera-playback");
    rig.listDevice(cameraRecord("Yard", server->url("/main")));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    rig.tab(1);
    auto search = std::dynamic_pointer_cast<PlayBackViewController>(rig.app().appDelegate().playBackViewController());
    ASSERT_TRUE(search);
    auto* picker = search->datePicker();
    ASSERT_TRUE(picker);
    auto tapName = [&](const std::string& name) {
        ASSERT_TRUE(rig.waitForText(name, 5)) << name;
        rig.tap(*rig.find(name));
        rig.driver().runUntilIdle();
    };
    tapName("tfDevName");
    ASSERT_TRUE(rig.waitFor([&] { return !picker->isHidden() && !picker->isLoadingDevices(); }, 10));
    tapName("pickerOK");
    EXPECT_EQ(dynamic_cast<ui::TextField*>(rig.find("tfDevName"))->text(), "Yard");
    EXPECT_EQ(dynamic_cast<ui::TextField*>(rig.find("tfChnNum"))->text(), "1");
    for (int round = 0; round < 2; ++round) { // and again: nothing was left waiting
        tapName("btnSearch");
        ASSERT_TRUE(rig.waitFor([&] { return !search->isSearching() && rig.alertMessage().has_value(); }, 10))
            << "status " << search->searchStatus();
        EXPECT_EQ(rig.alertMessage(), rt::StringTable::main().format("playback_cameraKeepsNone", {"Yard"}));
        EXPECT_TRUE(search->tableArray().empty());
        if (round == 0) rig.shot("camera-keeps-no-recordings");
        rig.dismissAlert();
        rig.driver().settle();
    }
}

// The screen of type T on top of Home's stack once it has slid in, or null.
template <class T> std::shared_ptr<T> onTopOfHome(JourneyRig& rig) {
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

// The device row's More menu, then its entry titled by `titleKey`.
void deviceMenu(JourneyRig& rig, const std::string& name, const std::string& titleKey) {
    rig.driver().runUntilIdle();
    auto* cell = dynamic_cast<DevListCell*>(rig.find("device " + name));
    ASSERT_TRUE(cell) << "the row of " << name;
    rig.tapAndSettle(*cell->btnMore);
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text(titleKey))) << titleKey;
}

// A camera in the Home tree is modified (name, sub stream, UDP) and deleted as a recorder is: the
// modify screen shows its record without the password in any address, Save keeps the changes
// and the camera comes online over UDP, Delete takes its row, the program's device and its
// stored record.
TEST_F(CameraJourney, ModifiedAndDeletedLikeARecorder) {
    JourneyRig rig("camera-modify");
    rig.listDevice(cameraRecord("Yard", server->url("/main")));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    deviceMenu(rig, "Yard", "home_options_modify");
    if (HasFatalFailure()) return;
    auto modify = onTopOfHome<ModifyDeviceViewController>(rig);
    ASSERT_TRUE(modify);
    EXPECT_EQ(modify->form(), kry::DeviceForm::Stream);
    ASSERT_TRUE(rig.driver().isVisible(*modify->camView));
    EXPECT_EQ(modify->tfCamName->text(), "Yard");
    EXPECT_EQ(modify->tfCamAddr->text(), server->url("/main"));
    EXPECT_EQ(modify->tfCamUserName->text(), "viewer");
    EXPECT_EQ(modify->segmentTransport()->selectedSegmentIndex(), DeviceFormScreen::kTransportSegmentTcp);
    journey::clearAndType(rig, modify->tfCamName.get(), "Porch");
    journey::clearAndType(rig, modify->tfCamSubAddr.get(), server->url("/sub"));
    rig.tapSegment(*modify->segmentTransport(), DeviceFormScreen::kTransportSegmentUdp);
    rig.shot("modify-camera");
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
    ASSERT_TRUE(rig.waitFor([&] { return onTopOfHome<HomeViewController>(rig) != nullptr; }, 30))
        << "status " << modify->verifyStatus() << " " << rig.alertMessage().value_or("");
    rig.dismissAlert();
    ASSERT_TRUE(rig.waitFor([&] { return rig.find("device Porch") != nullptr; }, 10));
    EXPECT_FALSE(rig.find("device Yard"));

    auto stored = DeviceInfoSqlite::getDeviceInfoList();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].isCamera());
    EXPECT_EQ(stored[0].devname(), "Porch");
    EXPECT_EQ(stored[0].mainAddress(), server->url("/main"));
    EXPECT_EQ(stored[0].subAddress(), server->url("/sub"));
    EXPECT_EQ(stored[0].transport(), "1");
    EXPECT_EQ(stored[0].passwd(), testsupport::RtspServerPeer::kPassword);
    ASSERT_TRUE(rig.waitFor([&] {
        for (auto& d : *rig.deviceTree()->deviceArray())
            if (d->devname() == "Porch") return d->online() == "1";
        return false;
    }, 30)) << "online over UDP";
    rig.shot("modified");

    ASSERT_TRUE(rig.waitFor([&] { return rig.deviceTree()->isRefreshIdle(); }, 30));
    const DeviceInfo device = *rig.deviceTree()->deviceArray()->front();
    ASSERT_GT(rig.app().facade()->devmanager_get_devID_fromDeviceInfo(device), 0);
    deviceMenu(rig, "Porch", "home_options_delete");
    if (HasFatalFailure()) return;
    ASSERT_EQ(rig.alertMessage(), rt::StringTable::main().format("alertMsg3", {"Porch"}));
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("alertDelete")));
    ASSERT_TRUE(rig.waitFor([&] { return rig.deviceTree()->pendingActions() == 0 && !rig.find("device Porch"); }, 20));
    EXPECT_TRUE(rig.deviceTree()->deviceArray()->empty());
    EXPECT_EQ(rig.app().facade()->devmanager_get_devID_fromDeviceInfo(device), -100);
    EXPECT_TRUE(DeviceInfoSqlite::getDeviceInfoList().empty());
    rig.shot("deleted");
}

// The program's established TCP connections to a loopback port (its sockets whose far end is
// that port, read from /proc).
int connectionsTo(uint16_t port) {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
            f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            const auto colon = remote.rfind(':');
            if (state != "01" || colon == std::string::npos) continue;
            if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
        }
    }
    int n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0 && inodes.count(target.substr(8, target.size() - 9))) ++n;
    }
    return n;
}

// A tile whose camera has stopped sending (its stream stalled, its connection open) or stopped
// answering at all (the server frozen) closes at once: the tap returns, the tile is empty and the
// program's connection to the camera is gone long before the stall limit would have ended it.
TEST_F(CameraJourney, ClosingATileWhoseCameraStalledReturnsAtOnce) {
    const pid_t serverPid = server->peer()->process.pid();
    struct Case {
        const char* what;
        std::function<void()> silence, revive;
    };
    const Case cases[] = {
        {"stalled", [&] { ASSERT_TRUE(server->command("stall /main")); },
         [&] { ASSERT_TRUE(server->command("resume /main")); }},
        {"frozen", [&] { ::kill(serverPid, SIGSTOP); }, [&] { ::kill(serverPid, SIGCONT); }},
    };
    struct Thaw { // a failed step leaves no frozen server behind
        pid_t pid;
        ~Thaw() { ::kill(pid, SIGCONT); }
    } thaw{serverPid};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JourneyRig rig(std::string("camera-close-") + c.what);
        rig.listDevice(cameraRecord("Yard", server->url("/main")));
        rig.addRecorder("Recorder", 4); // beside it, so that the four-tile layout opens
        ASSERT_TRUE(rig.start()) << rig.error();
        ASSERT_TRUE(rig.waitForRefresh());
        ASSERT_TRUE(rig.tickChannels("Yard", {1}));
        ASSERT_TRUE(rig.tickChannels("Recorder", {1}));
        rig.tap(*rig.deviceTree()->btnPlay());
        ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
        auto p = journey::liveGrid(rig, 4);
        rig.driver().runUntilIdle();
        ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 2); }, 40));
        int yard = 0, other = 0; // the tiles of the camera and the recorder
        for (int n = 1; n <= 2; ++n) {
            const auto& cart = p->tileState(n).cart;
            ((cart && cart->devInfo() && cart->devInfo()->devname() == "Yard") ? yard : other) = n;
        }
        ASSERT_TRUE(yard && other);
        ASSERT_GE(connectionsTo(server->port()), 1);
        rig.tap(*p->tile(yard).playImage);
        rig.driver().settle();

        c.silence();
        rig.pause(0.5);
        const auto t0 = std::chrono::steady_clock::now();
        rig.tap(*p->btnClose);
        const double tapSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(tapSeconds, 1.5) << "the tap waited for the camera";
        EXPECT_FALSE(p->tile(yard).btnAdd->isHidden()) << "the tile is empty";
        EXPECT_EQ(p->tileState(other).playStatus(), 1) << "the recorder's tile plays on";
        const bool gone = rig.waitFor([&] { return connectionsTo(server->port()) == 0; }, 10);
        const double goneSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        c.revive();
        ASSERT_TRUE(gone) << "the connection to the camera stayed";
        // The stall limit (5 s) would end it anyway; a close that does not wait is far quicker.
        EXPECT_LT(goneSeconds, 2.5);
        rig.shot("closed");
    }
}

// The tile showing the device named `name` (0 when none does).
int tileOf(live::GridView& p, const std::string& name) {
    for (int n = 1; n <= p.tileCount(); ++n)
        if (p.tileState(n).device() && p.tileState(n).device()->devname() == name) return n;
    return 0;
}

// The size in pixels of the picture tile n shows.
std::pair<int, int> pictureSize(live::GridView& p, int n) {
    const ui::Image shown = p.tile(n).playImage->image();
    return {shown.pixels().width(), shown.pixels().height()};
}

// Whether the picture shows the test server's colour bars whole: the top row of its pattern, seven
// bars (white, yellow, cyan, green, magenta, red, blue) over two thirds of the height, each bar's
// middle near its colour near the top and at a third of the height. A picture decoded on a wrong or
// lost reference smears the rows into each other and fails.
bool showsColourBars(const rt::Image& picture) {
    if (picture.empty()) return false;
    static constexpr bool kLit[7][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}};
    for (int y : {picture.height() / 8, picture.height() / 3})
        for (int bar = 0; bar < 7; ++bar) {
            const auto p = picture.pixel((2 * bar + 1) * picture.width() / 14, y);
            const int rgb[3] = {p.r, p.g, p.b};
            for (int k = 0; k < 3; ++k)
                if (kLit[bar][k] ? rgb[k] < 140 : rgb[k] > 80) return false;
        }
    return true;
}

bool showsColourBars(live::GridView& p, int n) { return showsColourBars(p.tile(n).playImage->image().pixels()); }

// Every tile's picture changes within a second and a half (each plays, none froze).
void expectAllMoving(JourneyRig& rig, live::GridView& p) {
    std::vector<rt::Image> first;
    for (int n = 1; n <= p.tileCount(); ++n) first.push_back(p.tile(n).playImage->image().pixels());
    rig.pause(1.5);
    for (int n = 1; n <= p.tileCount(); ++n)
        EXPECT_GT(ui::imageDifference(first[size_t(n - 1)], p.tile(n).playImage->image().pixels()), 0.0)
            << "tile " << n << " moves";
}

// A camera plays beside a recorder's channels in the one-, nine- and sixteen-tile layouts (the
// four-tile one is above): a camera and a channel open four tiles, and the one-tile layout
// button shows the selected camera alone; eight and fifteen channels with the camera fill nine
// and sixteen tiles. Every tile shows a moving picture, the camera's among them.
TEST_F(CameraJourney, PlaysInOneNineAndSixteenTilesBesideARecorder) {
    struct Case {
        int tiles;
        int channels;     // the recorder's channels ticked (1..channels)
        bool fromFour;    // opened in four tiles, then the one-tile layout chosen with the camera selected
    };
    const Case cases[] = {{1, 1, true}, {9, 8, false}, {16, 15, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tiles) + " tiles");
        JourneyRig rig("camera-layout-" + std::to_string(c.tiles));
        rig.addRecorder("Recorder", 16);
        rig.listDevice(cameraRecord("Yard", server->url("/hevc")));
        ASSERT_TRUE(rig.start()) << rig.error();
        ASSERT_TRUE(rig.waitForRefresh());
        std::vector<int> channels;
        for (int n = 1; n <= c.channels; ++n) channels.push_back(n);
        ASSERT_TRUE(rig.tickChannels("Recorder", channels));
        ASSERT_TRUE(rig.tickChannels("Yard", {1}));
        rig.tap(*rig.deviceTree()->btnPlay());
        const int opened = c.fromFour ? 4 : c.tiles;
        ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, opened) != nullptr; }, 5));
        if (c.fromFour) {
            auto four = journey::liveGrid(rig, 4);
            rig.driver().runUntilIdle();
            ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*four, 2); }, 40));
            const int yard = tileOf(*four, "Yard");
            ASSERT_TRUE(yard);
            rig.tap(*four->tile(yard).playImage);
            rig.driver().settle();
            ASSERT_TRUE(rig.tapText("next")); // the tool bar's second page: the layouts
            rig.driver().settle();
            rig.shot("layouts");
            ASSERT_TRUE(rig.tapText("layout1"));
            ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 1) != nullptr; }, 10));
        }
        auto p = journey::liveGrid(rig, c.tiles);
        ASSERT_TRUE(p);
        rig.driver().runUntilIdle();
        ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, c.tiles); }, 60))
            << [&] {
                   std::string why;
                   for (int n = 1; n <= p->tileCount(); ++n)
                       why += " " + std::to_string(p->tileState(n).playStatus());
                   return why;
               }();
        const int yard = tileOf(*p, "Yard");
        ASSERT_TRUE(yard) << "the camera has a tile";
        std::set<int> shown;
        for (int n = 1; n <= p->tileCount(); ++n)
            if (n != yard) shown.insert(p->tileState(n).chnNum());
        EXPECT_EQ(shown, std::set<int>(channels.begin(), channels.end() - (c.fromFour ? 1 : 0)))
            << "the other tiles show the recorder's channels";
        EXPECT_EQ(pictureSize(*p, yard), (std::pair<int, int>{320, 240}));
        expectAllMoving(rig, *p);
        EXPECT_TRUE(showsColourBars(*p, yard)) << "the camera's picture is whole";
        rig.shot("pictures");
    }
}

// A camera with a second address plays it as its sub stream (160x120 on the test server, the main
// stream being 320x240); one without plays its one address on either; each tile switches on its
// own, the other keeping its stream.
TEST_F(CameraJourney, TheSubStreamIsTheSecondAddress) {
    JourneyRig rig("camera-sub-stream");
    DeviceInfo dual = cameraRecord("Dual", server->url("/main"));
    dual.setSubAddress(server->url("/sub"));
    rig.listDevice(dual);
    rig.listDevice(cameraRecord("Single", server->url("/main")));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Dual", {1}));
    ASSERT_TRUE(rig.tickChannels("Single", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 4);
    rig.driver().runUntilIdle();
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 2); }, 40));
    const int dualTile = tileOf(*p, "Dual"), singleTile = tileOf(*p, "Single");
    ASSERT_TRUE(dualTile && singleTile);
    using Size = std::pair<int, int>;
    const Size mainSize{320, 240}, subSize{160, 120};
    EXPECT_EQ(pictureSize(*p, dualTile), mainSize);
    EXPECT_EQ(pictureSize(*p, singleTile), mainSize);

    struct Case {
        const char* what;
        int tile;
        int stream; // 0 main, 1 sub
        Size dual, single;
    };
    const Case cases[] = {
        {"the camera with a sub address to sub", dualTile, 1, subSize, mainSize},
        {"the camera without one to sub", singleTile, 1, subSize, mainSize},
        {"the first back to main", dualTile, 0, mainSize, mainSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.tap(*p->tile(c.tile).playImage);
        rig.driver().settle();
        if (!rig.driver().isVisible(*p->sgStream)) rig.tap(*p->btnToolVideo);
        ASSERT_TRUE(rig.driver().isVisible(*p->sgStream));
        rig.tapSegment(*p->sgStream, c.stream);
        ASSERT_TRUE(rig.waitFor([&] { return p->tileState(c.tile).stream == c.stream; }, 10));
        ASSERT_TRUE(rig.waitFor([&] {
            return journey::allPictures(*p, 2) && pictureSize(*p, dualTile) == c.dual && pictureSize(*p, singleTile) == c.single;
        }, 30)) << pictureSize(*p, dualTile).first << " and " << pictureSize(*p, singleTile).first << " wide";
        expectAllMoving(rig, *p);
        EXPECT_TRUE(showsColourBars(*p, dualTile)) << "the first camera's picture is whole";
        EXPECT_TRUE(showsColourBars(*p, singleTile)) << "the second camera's picture is whole";
        rig.shot(std::string(c.stream ? "sub-" : "main-") + (c.tile == dualTile ? "dual" : "single"));
    }
}

// A camera being recorded whose picture size changes (its resolution set anew while it streams:
// a new key frame with other parameter sets): the recording goes on in a second file from that
// key frame on, each file decoding every one of its pictures without an error at its size, both
// listed in the media library.
TEST_F(CameraJourney, ARecordingAcrossAChangeOfPictureSizeGoesOnInASecondFile) {
    JourneyRig rig("camera-record-resize");
    rig.listDevice(cameraRecord("Front", server->url("/main")));
    rig.listDevice(cameraRecord("Yard", server->url("/aac")));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Front", {1}));
    ASSERT_TRUE(rig.tickChannels("Yard", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 4);
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 2); }, 40));
    const int front = tileOf(*p, "Front");
    ASSERT_TRUE(front);
    using Size = std::pair<int, int>;
    ASSERT_EQ(pictureSize(*p, front), (Size{320, 240}));

    rig.tap(*p->tile(front).playImage);
    rig.driver().settle();
    if (!rig.driver().isVisible(*p->btnRecord)) rig.tap(*p->btnToolVideo);
    ASSERT_TRUE(rig.driver().isVisible(*p->btnRecord));
    rig.tap(*p->btnRecord);
    ASSERT_TRUE(rig.waitFor([&] { return p->get_isRecord(); }, 10)) << p->lastAlertKey();
    rig.pause(3);
    ASSERT_TRUE(server->command("resize /main 160x120"));
    ASSERT_TRUE(rig.waitFor([&] { return pictureSize(*p, front) == Size{160, 120}; }, 20));
    rig.shot("recording-resized");
    rig.pause(3);
    ASSERT_TRUE(p->get_isRecord()) << "the recording went on";
    rig.tap(*p->btnRecord);
    ASSERT_TRUE(rig.waitFor([&] { return rig.recordings().size() == 2 && rig.noticeMessage(); }, 10))
        << p->lastAlertKey();

    const auto files = rig.recordings();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::savedIn("videoSavedIn", files.back()));
    const std::vector<Size> sizes[] = {{{320, 240}}, {{160, 120}}};
    for (size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k]);
        const auto decoded = testsupport::decodeVideo(files[k]);
        ASSERT_TRUE(decoded.ran);
        EXPECT_TRUE(decoded.errors.empty()) << decoded.errors.size() << " errors, the first: " << decoded.errors.front();
        EXPECT_EQ(decoded.sizeRuns(), sizes[k]);
        const auto streams = testsupport::ffprobeStreams(files[k]);
        const auto* video = testsupport::firstStream(streams, "video");
        ASSERT_TRUE(video);
        EXPECT_EQ(double(decoded.sizes.size()), video->number("nb_read_packets")) << "every picture decodes";
        EXPECT_GE(decoded.sizes.size(), 40u);
        EXPECT_TRUE(testsupport::firstStream(streams, "audio")) << "the sound goes on too";
    }

    auto home = rig.homeScreen();
    auto live = std::dynamic_pointer_cast<RealPlayerViewController>(home->realPlayerViewController());
    ASSERT_TRUE(live && live->back());
    rig.driver().runUntilIdle();
    auto list = rig.openRecordings(files.back());
    ASSERT_TRUE(list);
    for (const auto& file : files) {
        const std::string name = file.substr(file.find_last_of('/') + 1);
        EXPECT_TRUE(std::any_of(list->recordArray().begin(), list->recordArray().end(),
                                [&](const std::string& r) { return r.find(name) != std::string::npos; }))
            << name << " is listed";
    }
    rig.shot("both-listed");
}

// What reaches the program's sound output: the output the program wired, made through this, which
// keeps a copy of every packet on its way in.
struct Heard {
    std::mutex mu;
    std::vector<int16_t> pcm;
    int format = 0, rate = 0;

    size_t samples() {
        std::lock_guard<std::mutex> l(mu);
        return pcm.size();
    }
    void clear() {
        std::lock_guard<std::mutex> l(mu);
        pcm.clear();
    }
    std::vector<int16_t> last(size_t n) {
        std::lock_guard<std::mutex> l(mu);
        return std::vector<int16_t>(pcm.end() - std::ptrdiff_t(std::min(n, pcm.size())), pcm.end());
    }
};

class HeardOutput : public live::AudioOutput {
public:
    HeardOutput(std::unique_ptr<live::AudioOutput> out, std::shared_ptr<Heard> heard)
        : m_out(std::move(out)), m_heard(std::move(heard)) {}
    bool initOpenAL(int format, int sampleRate) override {
        {
            std::lock_guard<std::mutex> l(m_heard->mu);
            m_heard->format = format;
            m_heard->rate = sampleRate;
        }
        return m_out->initOpenAL(format, sampleRate);
    }
    void openAudioFromQueue(const uint8_t* data, size_t length) override {
        {
            std::lock_guard<std::mutex> l(m_heard->mu);
            for (size_t i = 0; i + 1 < length; i += 2)
                m_heard->pcm.push_back(int16_t(uint16_t(data[i] | data[i + 1] << 8)));
        }
        m_out->openAudioFromQueue(data, length);
    }
    void cleanUpOpenAL() override { m_out->cleanUpOpenAL(); }

private:
    std::unique_ptr<live::AudioOutput> m_out;
    std::shared_ptr<Heard> m_heard;
};

// The share of the sound's energy at `hz` (1 for a pure tone of that frequency on one of the
// window's bins): Goertzel's power at that frequency against the window's whole energy.
double shareAt(const std::vector<int16_t>& pcm, double hz, int rate) {
    const double c = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0, total = 0;
    for (int16_t v : pcm) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        total += double(v) * v;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return total > 0 ? 2 * power / (double(pcm.size()) * total) : 0;
}

double rms(const std::vector<int16_t>& pcm) {
    double sum = 0;
    for (int16_t v : pcm) sum += double(v) * v;
    return pcm.empty() ? 0 : std::sqrt(sum / double(pcm.size()));
}

// Three cameras (G.711 mu-law, A-law, AAC; each a 440 Hz tone) beside a recorder (a 400 Hz tone)
// in four tiles: with listening off nothing reaches the program's sound output; with it on, the
// selected tile's sound does, decoded to the output's 8000 Hz 16-bit mono - the camera's tone for
// a camera's tile, the recorder's for its tile - and nothing once listening is off again.
TEST_F(CameraJourney, PlaysTheSelectedCamerasSoundWhileListening) {
    JourneyRig rig("camera-sound");
    rig.addRecorder("Recorder", 4);
    rig.listDevice(cameraRecord("Mulaw", server->url("/main")));
    rig.listDevice(cameraRecord("Alaw", server->url("/sub")));
    rig.listDevice(cameraRecord("Aac", server->url("/aac")));
    ASSERT_TRUE(rig.start()) << rig.error();
    auto heard = std::make_shared<Heard>();
    {
        auto& live = rig.app().liveServices();
        ASSERT_TRUE(live.makeAudioOutput) << "the program has a sound output";
        live.makeAudioOutput = [wired = live.makeAudioOutput, heard]() -> std::unique_ptr<live::AudioOutput> {
            return std::make_unique<HeardOutput>(wired(), heard);
        };
    }
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Recorder", {1}));
    for (const char* name : {"Mulaw", "Alaw", "Aac"}) ASSERT_TRUE(rig.tickChannels(name, {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 4);
    rig.driver().runUntilIdle();
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 4); }, 40));
    ASSERT_TRUE(rig.driver().isVisible(*p->btnAudio));
    auto listen = [&](bool on) {
        if (p->isOpenAudio() != on) rig.tap(*p->btnAudio);
        rig.driver().settle();
        ASSERT_EQ(p->isOpenAudio(), on);
        EXPECT_EQ(p->btnAudio->isSelected(), on);
    };
    auto quiet = [&](const char* what) {
        rig.pause(0.3); // a block on its way when the choice changed
        heard->clear();
        rig.pause(1.5);
        EXPECT_EQ(heard->samples(), 0u) << what;
    };

    listen(false);
    if (HasFatalFailure()) return;
    rig.tap(*p->tile(tileOf(*p, "Mulaw")).playImage);
    rig.driver().settle();
    quiet("listening off");
    listen(true);
    if (HasFatalFailure()) return;

    struct Case {
        const char* device;
        const char* sound;
        double hz, otherHz;
    };
    const Case cases[] = {
        {"Mulaw", "G.711 mu-law", 440, 400},
        {"Alaw", "G.711 A-law", 440, 400},
        {"Aac", "AAC", 440, 400},
        {"Recorder", "the recorder's A-law", 400, 440},
    };
    constexpr size_t kWindow = 4000; // half a second: bins 2 Hz apart, 400 and 440 Hz on bins
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sound);
        const int n = tileOf(*p, c.device);
        ASSERT_TRUE(n);
        rig.tap(*p->tile(n).playImage);
        rig.driver().settle();
        ASSERT_EQ(p->selectedTile(), n);
        rig.pause(0.3);
        heard->clear();
        ASSERT_TRUE(rig.waitFor([&] { return heard->samples() >= 2 * kWindow; }, 15))
            << heard->samples() << " samples";
        const auto pcm = heard->last(kWindow);
        {
            std::lock_guard<std::mutex> l(heard->mu);
            EXPECT_EQ(heard->rate, 8000);
            EXPECT_EQ(heard->format, audio::OpenALPlayer::kFormatMono16);
        }
        EXPECT_GT(shareAt(pcm, c.hz, 8000), 0.5) << "the tone of " << c.device;
        EXPECT_LT(shareAt(pcm, c.otherHz, 8000), 0.05) << "not the other device's";
        EXPECT_GT(rms(pcm), 1000) << "audible";
        if (c.device == std::string("Aac")) rig.shot("listening");
    }
    listen(false);
    quiet("listening off again");
}

// The device menu of a camera in the Home tree greys the mosaic, the remote keypad and (for a camera
// known only by its stream address) the device settings, saying why beside them; a tap on any of
// them says why in an alert and opens nothing. A recorder's menu keeps them.
TEST_F(CameraJourney, TheDeviceMenuGreysMosaicKeypadAndSettingsForACamera) {
    JourneyRig rig("camera-menu");
    rig.addRecorder("Recorder", 4);
    rig.listDevice(cameraRecord("Yard", server->url("/main")));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.waitFor([&] {
        for (auto& d : *rig.deviceTree()->deviceArray())
            if (d->online() != "1") return false;
        return true;
    }, 30)) << "both online";
    auto openMenu = [&](const std::string& name) {
        rig.driver().runUntilIdle();
        auto* cell = dynamic_cast<DevListCell*>(rig.find("device " + name));
        ASSERT_TRUE(cell) << "the row of " << name;
        rig.tapAndSettle(*cell->btnMore);
        ASSERT_TRUE(rig.deviceTree()->optionsView() && rig.deviceTree()->optionsView()->isShown());
    };
    const std::string reason = JourneyRig::text("home_options_recordersOnly");

    openMenu("Yard");
    if (HasFatalFailure()) return;
    OptionsView* menu = rig.deviceTree()->optionsView();
    EXPECT_FALSE(menu->isMosaicEnable());
    EXPECT_FALSE(menu->isKeypadEnable());
    EXPECT_EQ(menu->reasonKey(OptionsView::Multiview), "home_options_recordersOnly");
    EXPECT_EQ(menu->reasonKey(OptionsView::Remote), "home_options_recordersOnly");
    EXPECT_EQ(rig.driver().findViews(reason).size(), 2u) << "the reason beside both rows";
    EXPECT_FALSE(menu->isSettingsEnable());
    EXPECT_EQ(menu->reasonKey(OptionsView::Setting), "home_options_streamOnly");
    EXPECT_EQ(rig.driver().findViews(JourneyRig::text("home_options_streamOnly")).size(), 1u);
    rig.shot("camera-menu");
    auto home = rig.homeScreen();
    struct Case {
        const char* row;
        const char* alert;
    };
    for (const Case& c : {Case{"home_options_multiview", "home_cameraNoMosaic"},
                          Case{"home_options_remote", "home_cameraNoKeypad"},
                          Case{"home_options_setting", "home_cameraNoSettings"}}) {
        SCOPED_TRACE(c.row);
        if (!menu->isShown()) openMenu("Yard");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text(c.row)));
        ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 5));
        EXPECT_EQ(rig.alertMessage(), JourneyRig::text(c.alert));
        rig.shot(std::string("refused-") + c.alert);
        rig.dismissAlert();
        rig.driver().settle();
        EXPECT_EQ(home->navigationController()->topViewController(), home.get()) << "nothing opened";
    }

    openMenu("Recorder");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(menu->isMosaicEnable());
    EXPECT_TRUE(menu->isKeypadEnable());
    EXPECT_TRUE(menu->isSettingsEnable());
    EXPECT_TRUE(menu->reasonKey(OptionsView::Multiview).empty());
    EXPECT_TRUE(menu->reasonKey(OptionsView::Setting).empty());
    EXPECT_TRUE(rig.driver().findViews(reason).empty());
    rig.shot("recorder-menu");
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("home_options_multiview")));
    EXPECT_TRUE(rig.waitFor([&] { return home->navigationController()->topViewController() != home.get(); }, 10))
        << "the recorder's mosaic opens";
    rig.shot("recorder-mosaic");
}

// Add device's form of the kind `segment` (3 stream camera, 4 ONVIF camera), opened from Home.
std::shared_ptr<AddDeviceViewController> openAddForm(JourneyRig& rig, int segment) {
    if (!rig.tapTextAndSettle("btnAddDev")) return nullptr;
    if (!rig.waitFor([&] { return journey::addDeviceScreen(rig) != nullptr; }, 5)) return nullptr;
    rig.driver().runUntilIdle();
    auto add = journey::addDeviceScreen(rig);
    if (!add || !add->segmentConnect()) return nullptr;
    rig.tapSegment(*add->segmentConnect(), segment);
    rig.driver().runUntilIdle();
    return add->segmentConnect()->selectedSegmentIndex() == segment ? add : nullptr;
}

// Saves the form and waits for its answer: a refusal's alert (closed here), or the notice that
// fades once the form has closed ("" for neither).
std::string saveForm(JourneyRig& rig, const std::shared_ptr<AddDeviceViewController>& add) {
    if (!rig.tapTextAndSettle("save")) return "no Save";
    rig.waitFor([&] { return rig.alertMessage().has_value() || journey::addDeviceScreen(rig) == nullptr; }, 40);
    const std::optional<std::string> alert = rig.alertMessage();
    const std::string said = alert ? *alert : rig.noticeMessage().value_or("");
    rig.dismissAlert();
    rig.driver().settle();
    // The refusal is shown from the worker; its progress overlay goes once the worker has returned,
    // and a tap on the form before then is lost.
    journey::waitForNoProgress(rig);
    (void)add;
    return said;
}

// Plays the named device's first channel (beside a recorder's, for the four-tile grid) and waits
// until both tiles show moving pictures.
void playsBesideARecorder(JourneyRig& rig, const std::string& name) {
    ASSERT_TRUE(rig.waitForRefresh(2));
    ASSERT_TRUE(rig.tickChannels(name, {1}));
    ASSERT_TRUE(rig.tickChannels("Recorder", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 4);
    rig.driver().runUntilIdle();
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 2); }, 40));
    const auto before = p->tile(1).playImage->image().pixels();
    rig.pause(1.5);
    EXPECT_GT(ui::imageDifference(before, p->tile(1).playImage->image().pixels()), 0.0) << "the picture moves";
}

// A camera that serves its stream over UDP only (GStreamer's server set so, as many cameras are):
// with the transport forced to TCP, Save says the camera refuses TCP; left at Automatic, it is
// added (kept as automatic over UDP, so that it opens straight over UDP) and plays.
TEST_F(CameraJourney, AUdpOnlyCameraIsAddedWithTheTransportLeftAutomaticAndPlays) {
    auto udpOnly = testsupport::RtspServerPeer::start(peers, {"--transport", "udp"});
    ASSERT_TRUE(udpOnly) << peers.error();
    JourneyRig rig("camera-udp-only");
    rig.addRecorder("Recorder", 4);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    auto add = openAddForm(rig, 3);
    ASSERT_TRUE(add);
    journey::clearAndType(rig, add->tfCamName.get(), "Shed");
    journey::clearAndType(rig, add->tfCamAddr.get(), udpOnly->url("/main"));
    journey::clearAndType(rig, add->tfCamUserName.get(), "viewer");
    journey::clearAndType(rig, add->tfCamPwd.get(), "secret");

    rig.tapSegment(*add->segmentTransport(), DeviceFormScreen::kTransportSegmentTcp);
    rig.shot("forced-tcp");
    EXPECT_EQ(saveForm(rig, add), JourneyRig::text("cam_alertRefusesTcp"));
    ASSERT_TRUE(journey::addDeviceScreen(rig)) << "the form stays";

    rig.tapSegment(*add->segmentTransport(), DeviceFormScreen::kTransportSegmentAuto);
    EXPECT_EQ(saveForm(rig, add), JourneyRig::text("alertMsg6"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == nullptr; }, 10));
    std::optional<DeviceInfo> stored;
    for (const auto& d : DeviceInfoSqlite::getDeviceInfoList())
        if (d.devname() == "Shed") stored = d;
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->transport(), std::to_string(kry::kTransportAutoUdp)) << "automatic, UDP worked";
    playsBesideARecorder(rig, "Shed");
    rig.shot("udp-only-plays");
}

// An ONVIF camera whose streams are served over UDP only is added on the ONVIF form and plays: its
// streams' transport is automatic too.
TEST_F(CameraJourney, AnOnvifCameraWhoseStreamsAreUdpOnlyIsAddedAndPlays) {
    if (!testsupport::onvifCamAvailable()) GTEST_SKIP() << "Node.js or the ONVIF camera's packages are missing";
    auto udpOnly = testsupport::RtspServerPeer::start(
        peers, {"--transport", "udp", "--user", testsupport::kOnvifCamUser, "--password", testsupport::kOnvifCamPassword});
    ASSERT_TRUE(udpOnly) << peers.error();
    auto* onvif = testsupport::startOnvifCam(
        peers, {"--rtsp", "rtsp://127.0.0.1:" + std::to_string(udpOnly->port()), "--stream-path", "/{stream}"});
    ASSERT_TRUE(onvif) << peers.error();
    JourneyRig rig("camera-onvif-udp-only");
    rig.addRecorder("Recorder", 4);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    auto add = openAddForm(rig, 4);
    ASSERT_TRUE(add);
    journey::clearAndType(rig, add->tfOnvName.get(), "Barn");
    journey::clearAndType(rig, add->tfOnvAddr.get(), "127.0.0.1");
    journey::clearAndType(rig, add->tfOnvPort.get(), std::to_string(onvif->port));
    journey::clearAndType(rig, add->tfOnvUserName.get(), testsupport::kOnvifCamUser);
    journey::clearAndType(rig, add->tfOnvPwd.get(), testsupport::kOnvifCamPassword);
    EXPECT_EQ(saveForm(rig, add), JourneyRig::text("alertMsg6")) << "status " << add->verifyStatus();
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == nullptr; }, 10));
    playsBesideARecorder(rig, "Barn");
    rig.shot("onvif-udp-only-plays");
}

// A camera on loopback that takes RTSP connections and answers OPTIONS, but answers DESCRIBE with
// what `describe` gives (nothing, part of an answer, the start of a head) and then only `trickle`,
// once every 100 ms, for as long as the connection stays (nothing when it is empty): a login to it
// waits for the opening's time limit.
class StalledRtspCamera {
public:
    explicit StalledRtspCamera(std::function<std::string(int cseq)> describe, std::string trickle = {})
        : m_describe(std::move(describe)), m_trickle(std::move(trickle)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 8) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~StalledRtspCamera() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listen >= 0) ::close(m_listen);
    }
    uint16_t port() const { return m_port; }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/stalled"; }
    // A DESCRIBE came (a login waits on the answer), within `seconds`.
    bool waitForDescribe(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!m_described && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return m_described;
    }

private:
    struct Conn {
        int fd;
        std::string in; // what it sent not read yet
        bool described = false;
    };
    void serve() {
        std::vector<Conn> conns;
        auto lastTrickle = std::chrono::steady_clock::now();
        while (!m_stop) {
            if (!m_trickle.empty() && std::chrono::steady_clock::now() - lastTrickle > std::chrono::milliseconds(100)) {
                lastTrickle = std::chrono::steady_clock::now();
                for (auto& c : conns)
                    if (c.described) (void)::send(c.fd, m_trickle.data(), m_trickle.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) conns.push_back({fd, {}});
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                auto& [fd, in, described] = conns[i - 1];
                char buf[4096];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    ::close(fd);
                    fd = -1;
                    continue;
                }
                in.append(buf, size_t(n));
                for (size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
                    const std::string head = in.substr(0, end);
                    in.erase(0, end + 4);
                    const size_t c = head.find("CSeq: ");
                    const int cseq = c == std::string::npos ? 0 : std::atoi(head.c_str() + c + 6);
                    std::string reply;
                    if (head.rfind("OPTIONS", 0) == 0) {
                        reply = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) +
                                "\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
                    } else if (head.rfind("DESCRIBE", 0) == 0) {
                        reply = m_describe(cseq);
                        described = true;
                        m_described = true;
                    }
                    if (!reply.empty()) (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
            }
            conns.erase(std::remove_if(conns.begin(), conns.end(), [](const Conn& c) { return c.fd < 0; }), conns.end());
        }
        for (auto& c : conns) ::close(c.fd);
    }

    std::function<std::string(int)> m_describe;
    std::string m_trickle;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_described{false};
};

// The window closes while the Home tab's refresh pass logs in to a camera whose server has
// stalled (silent, halfway through its answer, or in a head that never ends): the program's end
// waits for nothing on the network and releases the device library, long before the opening's
// time limit (8 s) would have ended the login. (Timed generously: a hang, not a speed goal.)
TEST(CameraQuitJourney, TheProgramEndsAtOnceWhileACamerasLoginIsStuck) {
    struct Case {
        const char* what;
        std::function<std::string(int cseq)> describe;
        std::string trickle;
    };
    const Case cases[] = {
        {"silent", [](int) { return std::string(); }, ""},
        {"halfway through its answer",
         [](int c) { return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(c) + "\r\nContent-Length: 400\r\n\r\nv=0\r\n"; },
         ""},
        {"a head that never ends",
         [](int c) { return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(c) + "\r\n"; },
         "X-Padding: " + std::string(60, 'x') + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StalledRtspCamera camera(c.describe, c.trickle);
        ASSERT_NE(camera.port(), 0);
        JourneyRig rig(std::string("camera-quit"));
        rig.listDevice(cameraRecord("Stalled", camera.url()));
        ASSERT_TRUE(rig.start()) << rig.error();
        ASSERT_TRUE(camera.waitForDescribe(30)) << "the refresh pass logs in to the camera";
        rig.pause(0.3); // well into its wait
        const auto t0 = std::chrono::steady_clock::now();
        rig.app().appDelegate().endProcess(0); // the window closed (the rig's exit returns)
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(took, 2.0) << "the end waited for the camera";
        EXPECT_TRUE(rig.app().facade()->released()) << "the device library was released";
    }
}

// A camera whose stream carries sound and no video says so on its tile, in the words the form uses.
TEST_F(CameraJourney, ACameraWithoutVideoSaysSoOnItsTile) {
    JourneyRig rig("camera-no-video");
    rig.addRecorder("Recorder", 4);
    rig.listDevice(cameraRecord("Bell", server->url("/audio")));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Bell", {1}));
    ASSERT_TRUE(rig.tickChannels("Recorder", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 4);
    rig.driver().runUntilIdle();
    const int bell = p->tileState(1).device() && p->tileState(1).device()->devname() == "Bell" ? 1 : 2;
    auto& label = *p->tile(bell).lbStatus;
    ASSERT_TRUE(rig.waitFor([&] { return !label.isHidden() && label.text() == JourneyRig::text("cam_noVideo"); }, 30))
        << label.text();
    rig.shot("no-video");
}

// A stream that ends (a server looping its file: each round is 3 s on the test server) says on its
// tile that it restarted, never that the camera is unreachable, and plays again by itself.
TEST_F(CameraJourney, AStreamThatEndsSaysItRestartedAndPlaysAgain) {
    JourneyRig rig("camera-loop");
    rig.addRecorder("Recorder", 4);
    rig.listDevice(cameraRecord("Loop", server->url("/loop")));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Loop", {1}));
    ASSERT_TRUE(rig.tickChannels("Recorder", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 4);
    rig.driver().runUntilIdle();
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 2); }, 40));
    const int loop = p->tileState(1).device() && p->tileState(1).device()->devname() == "Loop" ? 1 : 2;
    auto& label = *p->tile(loop).lbStatus;
    std::set<std::string> said;
    bool restarted = false;
    // The round ends, the tile says so, and the next round plays.
    ASSERT_TRUE(rig.waitFor([&] {
        if (!label.isHidden() && !label.text().empty()) said.insert(label.text());
        if (!restarted && !label.isHidden() && label.text() == JourneyRig::text("streamRestarted")) {
            restarted = true;
            rig.shot("stream-restarted");
        }
        return restarted && p->tileState(loop).playStatus() == 1;
    }, 30)) << label.text();
    EXPECT_EQ(said.count(JourneyRig::text("devFailed")), 0u) << "said the camera was unreachable";
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 2); }, 20));
    const auto before = p->tile(loop).playImage->image().pixels();
    rig.pause(1);
    EXPECT_GT(ui::imageDifference(before, p->tile(loop).playImage->image().pixels()), 0.0) << "it plays again";
}

} // namespace

namespace {

// A device list written by the release before cameras existed (tests/base/stores/fixtures, four
// recorders: by address, by P2P serial, by domain name, by address) opens in the program unchanged:
// every device is listed in its order with what it held, the one that answers comes online, and a
// camera can be listed beside them. (Its addresses are pointed at loopback first, so that the
// refresh pass sends nothing elsewhere.)
TEST(CameraStoreJourney, AStoreOfThePreviousReleaseKeepsEveryDevice) {
    JourneyRig rig("old-store");
    const size_t rec = rig.addRecorder("unused", 4, {}, /*listed=*/false);
    const std::filesystem::path docs = rig.documents();
    std::filesystem::create_directories(docs);
    const auto file = docs / "Kavo1.2.sqlite";
    std::filesystem::copy_file(std::filesystem::path(KRY_SOURCE_DIR) / "tests/base/stores/fixtures/previous_release_Kavo1.2.sqlite",
                               file, std::filesystem::copy_options::overwrite_existing);
    const std::string sql = "update DeviceInfo set IP = '127.0.0.1', port = '" +
                            std::to_string(rig.recorder(rec).port()) + "', passwd = '123456' where djLsh = 1;" +
                            "update DeviceInfo set domain = 'localhost', port = '" + std::to_string(testsupport::closedPort()) +
                            "' where djLsh = 3; update DeviceInfo set IP = '127.0.0.1', port = '" +
                            std::to_string(testsupport::closedPort()) + "' where djLsh = 5;";
    ASSERT_EQ(std::system(("sqlite3 '" + file.string() + "' \"" + sql + "\"").c_str()), 0);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    EXPECT_EQ(rig.deviceNames(), (std::vector<std::string>{"Shop front", "Warehouse", "Cabin", "Garage"}));
    ASSERT_TRUE(rig.waitFor([&] {
        for (auto& d : *rig.deviceTree()->deviceArray())
            if (d->devname() == "Shop front") return d->online() == "1";
        return false;
    }, 30));
    const auto list = DeviceInfoSqlite::getDeviceInfoList();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1].uuid(), "P2PUID0001");
    EXPECT_EQ(list[2].passwd(), "über:pw@x");
    EXPECT_EQ(list[3].djLsh(), "5");
    for (const auto& d : list) EXPECT_FALSE(d.isCamera()) << d.devname();
    rig.shot("old-store-home");
}

} // namespace
