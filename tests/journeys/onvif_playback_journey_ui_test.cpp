// An ONVIF camera's recordings through the program, against the test ONVIF camera (tools/onvifcam:
// its recording search and replay addresses) whose replay is served by GStreamer's RTSP server
// (tools/rtspserver, recorded media by time): the PlayBack tab lists yesterday's two recorded
// spans of the chosen channel, a row plays on the timeline from its start, a drag on the strip
// plays the moment it was dropped at (each replayed picture shows its moment as bars, read back
// here from the picture on screen), and Save clip writes an MP4 as long as the clip (ffprobe reads
// it). A camera without the recording search service is said to have none at once.
#include "JourneyRig.h"
#include "PlaybackSteps.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/PickerView.h"
#include "playback/BackLineViewController.h"
#include "playback/MyDatePicker.h"
#include "playback/PlayBackViewController.h"
#include "playback/TTTimeLineView.h"
#include "support/OnvifCam.h"
#include "support/PeerProcess.h"
#include "support/RtspServerPeer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace onvifpb {

using journey::JourneyRig;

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

// ffprobe's length of a movie in seconds (-1 when it can't read it).
double probedSeconds(const std::string& path) {
    const std::string cmd = "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + path + "'";
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return -1;
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    ::pclose(f);
    return read ? std::atof(line) : -1;
}

// The search form: the only device, channel `channel`, and (when given) that day.
void fillForm(JourneyRig& rig, PlayBackViewController& search, int channel, const Day* day) {
    auto* picker = search.datePicker();
    journey::tapNamed(rig, "tfDevName");
    EXPECT_TRUE(rig.waitFor([&] { return !picker->isHidden() && !picker->isLoadingDevices(); }, 10));
    EXPECT_TRUE(journey::spinWheel(rig, picker->pickerView(), 0, 0));
    EXPECT_TRUE(journey::spinWheel(rig, picker->pickerView(), 1, channel - 1));
    journey::tapNamed(rig, "pickerOK");
    EXPECT_EQ(journey::fieldText(rig, "tfChnNum"), std::to_string(channel));
    if (!day) return;
    auto& date = picker->datePicker();
    journey::tapNamed(rig, "tfCalendar");
    EXPECT_TRUE(journey::spinWheel(rig, date.pickerView(), 0, day->year - date.firstYear()));
    EXPECT_TRUE(journey::spinWheel(rig, date.pickerView(), 1, day->month - 1));
    EXPECT_TRUE(journey::spinWheel(rig, date.pickerView(), 2, day->day - 1));
    journey::tapNamed(rig, "pickerOK");
    EXPECT_EQ(journey::fieldText(rig, "tfCalendar"), dayText(*day));
    EXPECT_EQ(journey::fieldText(rig, "tfEndTime"), "23:59:59");
}

class OnvifPlaybackJourney : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
        if (!testsupport::onvifCamAvailable()) GTEST_SKIP() << "Node.js or the ONVIF camera's packages are missing";
        server = testsupport::RtspServerPeer::start(
            peers, {"--user", testsupport::kOnvifCamUser, "--password", testsupport::kOnvifCamPassword});
        ASSERT_TRUE(server) << peers.error();
    }
    testsupport::Peer* camera(std::vector<std::string> args) {
        args.insert(args.end(), {"--rtsp", "rtsp://127.0.0.1:" + std::to_string(server->port()), "--stream-path",
                                 "/{stream}"});
        return testsupport::startOnvifCam(peers, args);
    }
    DeviceInfo record(const std::string& name, uint16_t port, int channels, const std::string& caps) {
        DeviceInfo d;
        d.setKind("2");
        d.setIsP2P("0");
        d.setDevname(name);
        d.setIpaddr("127.0.0.1");
        d.setNPort(std::to_string(port));
        d.setUserName(testsupport::kOnvifCamUser);
        d.setPasswd(testsupport::kOnvifCamPassword);
        d.setNChnNum(std::to_string(channels));
        d.setMainAddress(server->url("/main"));
        d.setSubAddress(server->url("/sub"));
        d.setCaps(caps);
        return d;
    }
    testsupport::PeerLauncher peers;
    std::optional<testsupport::RtspServerPeer> server;
};

TEST_F(OnvifPlaybackJourney, TheDaysRecordingsListedADropPlaysThatMomentAndAClipIsSaved) {
    auto* cam = camera({"--sources", "2", "--segment", "00:05-00:20", "--segment", "08:00-08:30"});
    ASSERT_TRUE(cam) << peers.error();
    JourneyRig rig("onvif-playback");
    rig.listDevice(record("Garden", cam->port, 2, "ptz,events,search"));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    rig.tab(1);
    auto search = journey::searchScreen(rig);
    ASSERT_TRUE(search);
    const Day day = yesterday();
    fillForm(rig, *search, 2, &day);
    journey::tapNamed(rig, "btnSearch");
    ASSERT_TRUE(rig.waitFor([&] { return !search->isSearching(); }, 30));
    EXPECT_FALSE(rig.alertMessage()) << *rig.alertMessage();
    const std::string d = dayText(day);
    ASSERT_EQ(search->tableArray(), (std::vector<std::string>{d + " 00:05:00 - " + d + " 00:20:00",
                                                              d + " 08:00:00 - " + d + " 08:30:00"}));
    EXPECT_TRUE(rig.waitForText(search->tableArray()[1], 5));
    rig.shot("search-results");

    // The second row plays on the timeline from its start: the picture is of 08:00.
    rig.tapText(search->tableArray()[1]);
    ASSERT_TRUE(rig.waitFor([&] { return journey::timelineScreen(rig) != nullptr; }, 5));
    rig.driver().runUntilIdle();
    BackLinePlayerView* view = journey::timelineScreen(rig)->playerView();
    // Playing, and the file's request has come back: until then a drag is refused with an alert.
    ASSERT_TRUE(rig.waitFor([&] { return view->isPlaying() && view->framesShown() >= 5 && view->isWorkIdle(); }, 30))
        << view->statusText();
    constexpr int kStart = 8 * 3600;
    int shown = pictureMoment(view->playImage()->image().pixels());
    EXPECT_GE(shown, kStart) << clockText(shown);
    EXPECT_LT(shown, kStart + 15) << clockText(shown);
    EXPECT_GE(view->positionSeconds(), kStart);
    EXPECT_LT(view->positionSeconds(), kStart + 15) << view->timeText();
    EXPECT_EQ(view->timeText().substr(0, 5), "08:00");
    rig.shot("playing");

    // A drag on the strip, minutes on in the same span: the pictures are of the moment dropped at.
    auto& strip = view->timeLine()->scrollView();
    EXPECT_GE(journey::dragStrip(rig, strip, 8), 8);
    int h = 0, m = 0, s = 0;
    TTTimeLineView::timeFromOffset(strip.contentOffset().x, h, m, s);
    const int target = h * 3600 + m * 60 + s;
    ASSERT_GT(target, kStart + 120);
    ASSERT_LT(target, kStart + 30 * 60);
    ASSERT_TRUE(rig.waitFor([&] {
        const int at = pictureMoment(view->playImage()->image().pixels());
        return view->isWorkIdle() && view->isPlaying() && at >= target && at <= target + 5;
    }, 20)) << "dropped at " << clockText(target) << ", the picture shows "
            << clockText(pictureMoment(view->playImage()->image().pixels())) << ", the label " << view->timeText();
    shown = pictureMoment(view->playImage()->image().pixels());
    EXPECT_LE(std::abs(view->positionSeconds() - shown), 2) << view->timeText() << " over a picture of " << clockText(shown);
    ASSERT_TRUE(rig.waitFor([&] { return pictureMoment(view->playImage()->image().pixels()) > shown; }, 10))
        << "the replay goes on";
    rig.shot("after-drop");

    // Save clip: ten seconds either side of this moment, a movie of twenty seconds. The download
    // asks the camera not to pace it (Rate-Control: no): it takes less than the clip's own length,
    // which a replay sent at the recording's pace can't.
    journey::tapNamed(rig, "btnShowCut");
    EXPECT_EQ(view->startField()->text(), "-10s");
    EXPECT_EQ(view->endField()->text(), "10s");
    EXPECT_TRUE(rig.recordings().empty());
    const auto cutAt = std::chrono::steady_clock::now();
    journey::tapNamed(rig, "btnCut");
    ASSERT_TRUE(view->isDownloading());
    rig.shot("clip-downloading");
    ASSERT_TRUE(rig.waitFor([&] { return !view->lastClipFile().empty() && rig.noticeMessage(); }, 90))
        << "outcome " << int(view->lastClipOutcome()) << (view->hud() ? " " + view->hud()->labelText() : "");
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::savedIn("cutSavedIn", view->lastClipFile()));
    const double saveSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cutAt).count();
    std::printf("clip of 20 s saved in %.2f s\n", saveSeconds);
    EXPECT_LT(saveSeconds, 20.0) << "the clip came at the recording's pace";
    rig.shot("clip-saved");
    ASSERT_EQ(rig.recordings().size(), 1u);
    const std::string clip = rig.recordings().front();
    const auto [from, to] = view->lastClipWindow();
    EXPECT_EQ(to - from, 20);
    EXPECT_NEAR(probedSeconds(clip), 20.0, 1.2) << clip; // within a key-frame interval (a second)
    ASSERT_TRUE(rig.waitFor([&] { return !view->isDownloading() && view->isWorkIdle() && view->isPlaying(); }, 20));
    ASSERT_TRUE(rig.tapText("btnBack"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::timelineScreen(rig) == nullptr; }, 5));
}

// A camera without the recording search service: the search screen says so at once, without
// asking the camera; also when the record still says it had one (the camera then answers that it
// has none).
TEST_F(OnvifPlaybackJourney, WithoutTheRecordingSearchServiceTheSearchSaysSoAtOnce) {
    for (const std::string caps : {"ptz,events", "ptz,events,search"}) {
        SCOPED_TRACE(caps);
        auto* cam = camera({"--no-recordings"});
        ASSERT_TRUE(cam) << peers.error();
        JourneyRig rig("onvif-playback-none");
        rig.listDevice(record("Porch", cam->port, 1, caps));
        ASSERT_TRUE(rig.start()) << rig.error();
        ASSERT_TRUE(rig.waitForRefresh());
        rig.tab(1);
        auto search = journey::searchScreen(rig);
        ASSERT_TRUE(search);
        fillForm(rig, *search, 1, nullptr);
        journey::tapNamed(rig, "btnSearch");
        const std::string said = rt::StringTable::main().format("playback_onvifNoSearch", {"Porch"});
        ASSERT_TRUE(rig.waitFor([&] { return !search->isSearching() && rig.alertMessage(); }, 5));
        EXPECT_EQ(rig.alertMessage(), said);
        EXPECT_TRUE(search->tableArray().empty());
        if (caps.find("search") == std::string::npos) {
            const auto state = nlohmann::json::parse(testsupport::onvifCamControl(cam->port, "/control/state"), nullptr, false);
            ASSERT_FALSE(state.is_discarded());
            EXPECT_EQ(state.dump().find("FindRecordings"), std::string::npos) << "the camera was not asked";
            rig.shot("no-search-service");
        }
        rig.dismissAlert();
    }
}

} // namespace onvifpb
