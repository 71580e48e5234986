// Slow and fast play of an ONVIF camera's recordings, through the program, against the test ONVIF
// camera (tools/onvifcam) whose replay is served by GStreamer's RTSP server (tools/rtspserver,
// recorded media by time, each picture showing its moment as bars): the camera replays at normal
// speed only, so the timeline's Slow and Fast are greyed, a press says why and changes nothing, and
// the replay goes on at one second of recording per second.
#include "JourneyRig.h"
#include "PlaybackSteps.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/PickerView.h"
#include "playback/BackLineViewController.h"
#include "playback/MyDatePicker.h"
#include "playback/PlayBackViewController.h"
#include "support/OnvifCam.h"
#include "support/PeerProcess.h"
#include "support/RtspServerPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace onvifspeed {

using journey::fieldText;
using journey::JourneyRig;
using journey::searchScreen;
using journey::spinWheel;
using journey::tapNamed;
using journey::timelineScreen;

struct Day {
    int year, month, day;
};

Day yesterday() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_mday -= 1;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    std::mktime(&t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
}

std::string dayText(const Day& d) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

std::string clockText(int s) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return text;
}

// The moment a replayed picture shows (seconds since local midnight): 17 bars across its top
// third, the first for bit 16, white for 1 (see tools/rtspserver). -1 when the picture has none.
int pictureMoment(const rt::Image& image) {
    if (image.empty()) return -1;
    int value = 0;
    for (int i = 0; i < 17; ++i) {
        const int x = (24 + 16 * i + 8) * image.width() / 320;
        const int y = 40 * image.height() / 240;
        const auto p = image.pixel(x, y);
        const int luma = (p.r + p.g + p.b) / 3;
        if (luma > 90 && luma < 170) return -1; // neither black nor white: no bars
        value = value * 2 + (luma >= 170 ? 1 : 0);
    }
    return value < 86400 ? value : -1;
}

// The search form: the only device, channel `channel`, and (when given) that day.
void fillForm(JourneyRig& rig, PlayBackViewController& search, int channel, const Day* day) {
    auto* picker = search.datePicker();
    tapNamed(rig, "tfDevName");
    EXPECT_TRUE(rig.waitFor([&] { return !picker->isHidden() && !picker->isLoadingDevices(); }, 10));
    EXPECT_TRUE(spinWheel(rig, picker->pickerView(), 0, 0));
    EXPECT_TRUE(spinWheel(rig, picker->pickerView(), 1, channel - 1));
    tapNamed(rig, "pickerOK");
    EXPECT_EQ(fieldText(rig, "tfChnNum"), std::to_string(channel));
    if (!day) return;
    auto& date = picker->datePicker();
    tapNamed(rig, "tfCalendar");
    EXPECT_TRUE(spinWheel(rig, date.pickerView(), 0, day->year - date.firstYear()));
    EXPECT_TRUE(spinWheel(rig, date.pickerView(), 1, day->month - 1));
    EXPECT_TRUE(spinWheel(rig, date.pickerView(), 2, day->day - 1));
    tapNamed(rig, "pickerOK");
    EXPECT_EQ(fieldText(rig, "tfCalendar"), dayText(*day));
    EXPECT_EQ(fieldText(rig, "tfEndTime"), "23:59:59");
}

class OnvifReplaySpeedJourney : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
        if (!testsupport::onvifCamAvailable()) GTEST_SKIP() << "Node.js or the ONVIF camera's packages are missing";
        server = testsupport::RtspServerPeer::start(
            peers, {"--user", testsupport::kOnvifCamUser, "--password", testsupport::kOnvifCamPassword});
        ASSERT_TRUE(server) << peers.error();
    }
    testsupport::PeerLauncher peers;
    std::optional<testsupport::RtspServerPeer> server;
};

TEST_F(OnvifReplaySpeedJourney, SlowAndFastAreGreyedWithTheirReasonAndTheReplayStaysAtNormalSpeed) {
    auto* cam = testsupport::startOnvifCam(
        peers, {"--rtsp", "rtsp://127.0.0.1:" + std::to_string(server->port()), "--stream-path", "/{stream}",
                "--segment", "08:00-08:30"});
    ASSERT_TRUE(cam) << peers.error();
    JourneyRig rig("onvif-replay-speed");
    DeviceInfo d;
    d.setKind("2");
    d.setIsP2P("0");
    d.setDevname("Garden");
    d.setIpaddr("127.0.0.1");
    d.setNPort(std::to_string(cam->port));
    d.setUserName(testsupport::kOnvifCamUser);
    d.setPasswd(testsupport::kOnvifCamPassword);
    d.setNChnNum("1");
    d.setMainAddress(server->url("/main"));
    d.setSubAddress(server->url("/sub"));
    d.setCaps("ptz,events,search");
    rig.listDevice(d);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    rig.tab(1);
    auto search = searchScreen(rig);
    ASSERT_TRUE(search);
    const Day day = yesterday();
    fillForm(rig, *search, 1, &day);
    tapNamed(rig, "btnSearch");
    ASSERT_TRUE(rig.waitFor([&] { return !search->isSearching(); }, 30));
    ASSERT_EQ(search->tableArray().size(), 1u) << rig.alertMessage().value_or("");
    rig.tapText(search->tableArray()[0]);
    ASSERT_TRUE(rig.waitFor([&] { return timelineScreen(rig) != nullptr; }, 5));
    rig.driver().runUntilIdle();
    BackLinePlayerView* view = timelineScreen(rig)->playerView();
    ASSERT_TRUE(rig.waitFor([&] { return view->isPlaying() && view->framesShown() >= 5; }, 30)) << view->statusText();

    EXPECT_EQ(view->speedUnavailableReason(), std::optional<std::string>("play_onvifNormalSpeedOnly"));
    for (const char* name : {"btnSlow", "btnFast"}) {
        ui::View* b = rig.find(name);
        ASSERT_TRUE(b) << name;
        EXPECT_LT(b->alpha(), 0.5) << name << " is greyed";
        tapNamed(rig, name);
        ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 5)) << name;
        EXPECT_EQ(rig.alertMessage(), JourneyRig::text("play_onvifNormalSpeedOnly")) << name;
        if (std::string(name) == "btnFast") rig.shot("fast-greyed");
        rig.dismissAlert();
        rig.driver().settle();
        EXPECT_EQ(view->speed(), FilePlayerView::Speed::Normal) << name;
        EXPECT_EQ(view->speedText(), JourneyRig::text("playback_speedNormal")) << name;
    }

    // The replay keeps to the clock: about as many seconds of recording as of real time.
    const int from = pictureMoment(view->playImage()->image().pixels());
    ASSERT_GE(from, 8 * 3600) << clockText(from);
    const auto t0 = std::chrono::steady_clock::now();
    rig.pause(6);
    const int to = pictureMoment(view->playImage()->image().pixels());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_NEAR(to - from, wall, 2.5) << clockText(from) << " to " << clockText(to) << " in " << wall << " s";
    ASSERT_TRUE(rig.tapText("btnBack"));
    ASSERT_TRUE(rig.waitFor([&] { return timelineScreen(rig) == nullptr; }, 5));
}

} // namespace onvifspeed
