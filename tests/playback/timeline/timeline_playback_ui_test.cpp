// The timeline playback screen and the single-file player against a simulated recorder on
// loopback, through the real facade and the shell's event adapter: bring-up, pictures and the
// position on the timeline, seeking, pause and speed, the next file, snapshots and local
// recordings, clip downloads (checked with libavformat), and recorders that refuse, drop or stall.
#include "TimelineRig.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/Toast.h"
#include "platform/runtime/Paths.h"
#include "base/SavedNotice.h"
#include "platform/ui/kit/Kit.h"
#include "platform/ui/kit/NavigationController.h"
#include "playback/BackLineViewController.h"
#include "playback/BackViewController.h"
#include "playback/FilePosition.h"
#include "playback/PlayBackViewController.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "base/BackgroundExit.h"
#include "platform/runtime/Dispatch.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

using namespace ui;
using namespace std::chrono_literals;
using timelinetest::Rig;

namespace fs = std::filesystem;

namespace {

constexpr int k8h = 8 * 3600;

std::string text(const char* key) { return rt::localizedString(key); }

// The notice on screen ("" when none), and what the one after saving `file` says.
std::string notice() {
    auto n = ui::Toast::currentNotice();
    return n ? n->text() : "";
}
std::string savedIn(const char* key, const std::string& file) {
    return rt::StringTable::main().format(key, {base::folderForNotice(file, rt::Paths::userHome())});
}

std::string alertMessage() {
    auto alerts = AlertView::visibleAlerts();
    return alerts.empty() ? "" : alerts.back()->message();
}
void dismissAlerts(TestDriver& d) {
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
    d.runUntilIdle();
}

// The screen pushed on a navigation stack, as the record search pushes it.
struct LineScreen {
    TestDriver& d;
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<BackLineViewController> vc;

    LineScreen(TestDriver& driver, Rig& rig, const std::vector<DirInfo>& files, int index) : d(driver) {
        registerKitClasses();
        auto root = ui::make<ViewController>();
        root->setTitle("Search");
        nav = ui::make<NavigationController>(root);
        ViewController::setRootViewController(d.window(), nav);
        vc = ui::make<BackLineViewController>(rig.sdk, rig.events, std::vector<DevCart>{rig.cart(1)}, files, index,
                                             false, rig.sessions, rig.facilities);
        nav->pushViewController(vc, false);
        d.runUntilIdle();
    }
    // Leaves (unless recording) and waits until the view's facade work has ended.
    ~LineScreen() {
        if (vc->playerView()->get_isRecord()) vc->playerView()->btnRecordFileVideoAction();
        vc->back();
        d.waitFor([&] { return vc->playerView()->isWorkIdle() && !v().isDownloading(); }, 30);
    }
    BackLinePlayerView& v() { return *vc->playerView(); }
    bool framesBeyond(int n, double seconds = 20) {
        return d.waitFor([&] { return v().framesShown() > n; }, seconds);
    }
    bool playing() { return d.waitFor([&] { return v().isPlaying() && v().framesShown() >= 3; }, 25); }
    // The strip comes to rest at a time of day, as after a drag.
    void dragTo(int h, int m, int s) {
        auto& tl = *v().timeLine();
        if (tl.on_willBeginDragging) tl.on_willBeginDragging(tl);
        if (tl.on_didRevicedDate) tl.on_didRevicedDate(tl, h, m, s);
        d.runUntilIdle();
    }
    // Taps a control once the last result overlay (which takes the touches while shown) is gone.
    void tap(const char* label) {
        d.waitFor([&] { return !v().hud(); }, 5);
        View* b = d.findView(label);
        ASSERT_TRUE(b) << label;
        d.tap(*b);
        d.runUntilIdle();
    }
};

// Hands the facade's listener a small picture of the playback, placed at `percent` of the file
// asked for, as a decoder on the recorder's auxiliary connection hands one over.
void handOverPicture(Rig& rig, double percent) {
    std::vector<uint8_t> rgb(16 * 16 * 3, 90);
    VideoPicture picture;
    picture.layout = VideoPicture::Layout::RGB24;
    picture.width = picture.height = 16;
    picture.planes[0] = rgb.data();
    picture.strides[0] = 16 * 3;
    ASSERT_TRUE(rig.sdk->eventListener());
    rig.sdk->eventListener()->post(dev::PlaybackPicture{.devID = rig.devID, .picture = picture, .percent = percent});
}

} // namespace

TEST(TimelinePlaybackUi, BringsTheDeviceUpPlaysAndFollowsTheFileOnTheTimeline) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);
    ASSERT_TRUE(rig.loginThenLogout());
    EXPECT_FALSE(rig.online());

    TestDriver d(Screen::shortScreen());
    LineScreen s(d, rig, files, 0);
    ASSERT_EQ(s.v().layoutError(), "");
    EXPECT_TRUE(d.findView(text("tab_playback")));
    EXPECT_TRUE(d.findView("Yard"));
    EXPECT_EQ(s.v().timeLine()->drawView().drawInfoArray().size(), 3u);

    // The closed control connection: login, auxiliary link, every channel connected ahead, the
    // online flag written to the local list, then the file.
    ASSERT_TRUE(s.playing());
    EXPECT_FALSE(s.v().statusShown());
    EXPECT_FALSE(s.v().retryShown());
    EXPECT_EQ(rig.sdk->devmanager_isConnectSubToDevice(rig.devID), 1);
    EXPECT_TRUE(d.waitFor([&] { return rig.online(); }, 10));
    EXPECT_TRUE(d.waitFor([&] { return rig.sdk->devmanager_isConnectVideoToDevice(rig.devID, 2) == 1; }, 10));

    // The label and the marker follow the position.
    ASSERT_TRUE(d.waitFor([&] { return s.v().positionSeconds() >= k8h + 1; }, 20));
    const int pos = s.v().positionSeconds();
    EXPECT_EQ(s.v().timeText(), filepos::clockText(pos / 3600, pos / 60 % 60, pos % 60));
    EXPECT_NEAR(s.v().timeLine()->scrollView().contentOffset().x, timeLineOffset(8, 0, 0), 2.0);

    // Pause holds the position; play goes on.
    s.tap("btnPause");
    EXPECT_FALSE(s.v().isPlaying());
    d.waitFor([&] { return false; }, 0.5); // frames already on their way
    const int held = s.v().framesShown();
    EXPECT_FALSE(s.framesBeyond(held + 2, 1.5));
    s.tap("btnPlay");
    EXPECT_TRUE(s.v().isPlaying());
    ASSERT_TRUE(s.framesBeyond(held + 3));

    // Slow, then fast: the file runs on to its end and the next one follows, then the last one
    // ends the playback.
    s.tap("btnSlow");
    ASSERT_TRUE(s.framesBeyond(s.v().framesShown() + 2));
    s.tap("btnFast");
    ASSERT_TRUE(d.waitFor([&] { return s.v().fileIndex() == 1 && s.v().isPlaying(); }, 30));
    ASSERT_TRUE(d.waitFor([&] { return s.v().positionSeconds() >= k8h + 31; }, 20));
    s.tap("btnFast"); // the new file plays at normal speed
    s.dragTo(8, 1, 15);
    ASSERT_TRUE(d.waitFor([&] { return s.v().fileIndex() == 2 && s.v().isPlaying(); }, 20));
    s.tap("btnFast");
    ASSERT_TRUE(d.waitFor([&] { return s.v().isStopped(); }, 30));
    EXPECT_FALSE(s.v().isPlaying());
    EXPECT_EQ(s.v().fileIndex(), 2);
    // Ended, nothing plays to record or take a snapshot of: each says to play first.
    s.tap("btnRecord");
    EXPECT_FALSE(s.v().get_isRecord());
    ASSERT_TRUE(s.v().hud());
    EXPECT_EQ(s.v().hud()->labelText(), text("playback_recordPlayFirst"));
    s.tap("btnPhoto");
    EXPECT_EQ(s.v().hud()->labelText(), text("playback_photoPlayFirst"));
}

TEST(TimelinePlaybackUi, ADeviceNeverLoggedInSinceItWasMadeIsLoggedInAndPlays) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);
    // A device object made afresh (the home tab's refresh has not reached it): its control
    // connection reads "never opened", which needs a login as much as "closed" does.
    rig.sdk->devmanager_deleteDevice_devID(rig.devID);
    rig.devID = rig.sdk->devmanager_createDevice_deviceInfo(rig.device);
    ASSERT_EQ(rig.sdk->devmanager_isConnectMainToDevice(rig.devID), 3);

    TestDriver d(Screen::shortScreen());
    LineScreen s(d, rig, files, 1);
    ASSERT_TRUE(s.playing()) << s.v().statusText();
    EXPECT_FALSE(s.v().retryShown());
    EXPECT_TRUE(d.waitFor([&] { return rig.online(); }, 10));
}

TEST(TimelinePlaybackUi, SeeksByTheTimelineIntoFilesAndGaps) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1); // 08:00:00-08:00:20, 08:00:30-08:00:50, 08:01:00-08:01:20
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);
    const size_t logins = rig.sim.count(devsim::cmd::kLogin);

    TestDriver d(Screen::tallScreen());
    LineScreen s(d, rig, files, 1);
    ASSERT_TRUE(s.playing()); // logged in already: no login, the file at once
    EXPECT_EQ(rig.sim.count(devsim::cmd::kLogin), logins);

    // Into the middle of another file.
    s.dragTo(8, 1, 10);
    EXPECT_FALSE(s.v().isScrolling());
    ASSERT_TRUE(d.waitFor([&] { return s.v().fileIndex() == 2 && s.v().positionSeconds() >= k8h + 70; }, 20));
    EXPECT_TRUE(s.v().isPlaying());

    // Into the gap before the second file: the recording after the gap plays from its start, and
    // the notice says so.
    s.dragTo(8, 0, 25);
    EXPECT_EQ(s.v().lastNotice(), rt::StringTable::main().format("playback_gapNext", {"08:00:25", "08:00:30"}));
    EXPECT_TRUE(d.findView(s.v().lastNotice()));
    EXPECT_EQ(s.v().fileIndex(), 1);
    EXPECT_FALSE(s.v().isStopped());
    ASSERT_TRUE(d.waitFor([&] {
        const int at = s.v().positionSeconds();
        return s.v().isWorkIdle() && s.v().isPlaying() && at >= k8h + 30 && at < k8h + 50;
    }, 20)) << s.v().positionSeconds();
    ASSERT_TRUE(s.framesBeyond(s.v().framesShown() + 3));

    // Past the last recording: what plays goes on, and the marker comes back to it.
    const size_t stops = rig.sim.count(devsim::cmd::kStopFile);
    const size_t plays = rig.sim.count(devsim::cmd::kPlayFile);
    s.dragTo(8, 5, 0);
    EXPECT_EQ(s.v().lastNotice(), rt::StringTable::main().format("playback_gapKeep", {"08:05:00"}));
    EXPECT_TRUE(s.v().isPlaying());
    EXPECT_FALSE(s.v().isStopped());
    EXPECT_EQ(s.v().fileIndex(), 1);
    EXPECT_LT(s.v().timeLine()->scrollView().contentOffset().x, timeLineOffset(8, 0, 51));
    const int shown = s.v().framesShown();
    ASSERT_TRUE(s.framesBeyond(shown + 3));
    EXPECT_GE(s.v().positionSeconds(), k8h + 30);
    EXPECT_NEAR(s.v().timeLine()->scrollView().contentOffset().x,
                timeLineOffset(0, 0, s.v().positionSeconds()), 1.0);
    EXPECT_EQ(rig.sim.count(devsim::cmd::kStopFile), stops) << "nothing was stopped";
    EXPECT_EQ(rig.sim.count(devsim::cmd::kPlayFile), plays);

    // The day's last recording ends: stopped. Play asks for it again from its start.
    s.dragTo(8, 1, 15);
    ASSERT_TRUE(d.waitFor([&] { return s.v().isStopped(); }, 30));
    EXPECT_FALSE(s.v().isPlaying());
    EXPECT_EQ(s.v().fileIndex(), 2);
    s.dragTo(8, 3, 0);
    EXPECT_EQ(s.v().lastNotice(), rt::StringTable::main().format("playback_gapEnded", {"08:03:00"}));
    EXPECT_TRUE(s.v().isStopped());
    const size_t replays = rig.sim.count(devsim::cmd::kPlayFile);
    s.tap("btnPlay");
    EXPECT_TRUE(rig.sim.wait_for_command(devsim::cmd::kPlayFile, replays + 1, 10s));
    ASSERT_TRUE(d.waitFor([&] {
        const int at = s.v().positionSeconds();
        return s.v().isPlaying() && !s.v().isStopped() && at >= k8h + 60 && at < k8h + 70;
    }, 20)) << s.v().positionSeconds();
    ASSERT_TRUE(s.framesBeyond(s.v().framesShown() + 3));

    // Back into the current file after a stop: it is asked for again.
    ASSERT_TRUE(d.waitFor([&] { return s.v().isStopped(); }, 30));
    const size_t again = rig.sim.count(devsim::cmd::kPlayFile);
    s.dragTo(8, 1, 5);
    EXPECT_TRUE(rig.sim.wait_for_command(devsim::cmd::kPlayFile, again + 1, 10s));
    ASSERT_TRUE(d.waitFor([&] { return s.v().isPlaying() && s.v().positionSeconds() >= k8h + 65; }, 20));
    EXPECT_EQ(s.v().fileIndex(), 2);
}

// A picture of the file left that still comes once the new file has answered (decoded as the
// request went out, or sent by the recorder before it was asked for another file) lies past the
// end of the file asked for. It neither shows nor counts as that file's end.
TEST(TimelinePlaybackUi, APictureOfTheFileLeftAfterTheNewFileAnswersMovesNothing) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1); // 08:00:00-08:00:20, 08:00:30-08:00:50, 08:01:00-08:01:20
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);
    TestDriver d(Screen::tallScreen());
    LineScreen s(d, rig, files, 2);
    ASSERT_TRUE(s.playing());

    // Back into the first file. The recorder resumes the file a moment after the seek, so right
    // after the answer nothing of it has come yet.
    const size_t plays = rig.sim.count(devsim::cmd::kPlayFile);
    s.dragTo(8, 0, 5);
    ASSERT_TRUE(d.waitFor([&] { return s.v().isWorkIdle(); }, 20));
    d.runUntilIdle();
    ASSERT_EQ(s.v().fileIndex(), 0);
    const int shown = s.v().framesShown();

    // A picture of the third file at 08:01:10, placed as the first file's decoder places it.
    handOverPicture(rig, 70.0 / 20.0);
    d.runUntilIdle();
    EXPECT_EQ(s.v().framesShown(), shown) << "not shown";
    EXPECT_EQ(s.v().fileIndex(), 0) << "not taken for the first file's end";
    EXPECT_LT(s.v().positionSeconds(), k8h + 20);

    // The first file plays from where the strip was left, and nothing else was asked for.
    ASSERT_TRUE(d.waitFor([&] {
        const int at = s.v().positionSeconds();
        return s.v().framesShown() > shown + 3 && at >= k8h + 5 && at < k8h + 20;
    }, 20)) << s.v().positionSeconds();
    EXPECT_EQ(s.v().fileIndex(), 0);
    EXPECT_EQ(rig.sim.count(devsim::cmd::kPlayFile), plays + 1);
}

// A new screen on a device another screen just played from: what that playback still sends (on
// its way as it was stopped) can come before the new file's request answers, placed at or past the
// new file's end. It neither shows nor moves the screen on to the next file.
TEST(TimelinePlaybackUi, APictureOfAnotherScreensFileMovesNothingOnANewScreen) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1); // 08:00:00-08:00:20, 08:00:30-08:00:50, 08:01:00-08:01:20
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);
    TestDriver d(Screen::tallScreen());
    {
        LineScreen last(d, rig, files, 2);
        ASSERT_TRUE(last.playing());
    }
    // The recorder has stopped that file, and what it sent of it before has come (else it would
    // answer the new screen's request below).
    ASSERT_TRUE(rig.sim.wait_for_command(devsim::cmd::kStopFile, rig.sim.count(devsim::cmd::kStopFile), 10s));
    d.waitFor([] { return false; }, 0.5);

    // The first file on a new screen, its request left unanswered by the recorder.
    devsim::Faults silent;
    silent.silent.insert(devsim::cmd::kPlayFile);
    rig.sim.set_faults(silent);
    const size_t plays = rig.sim.count(devsim::cmd::kPlayFile);
    LineScreen s(d, rig, files, 0);
    ASSERT_TRUE(d.waitFor([&] { return rig.sim.count(devsim::cmd::kPlayFile) > plays; }, 10));
    d.runUntilIdle();
    ASSERT_FALSE(s.v().isWorkIdle()) << "the request has not answered";

    // A picture of the third file at 08:01:10, placed past the first file's end.
    handOverPicture(rig, 1.0);
    d.runUntilIdle();
    EXPECT_EQ(s.v().framesShown(), 0) << "not shown";
    EXPECT_EQ(s.v().fileIndex(), 0) << "not taken for the first file's end";

    // The request times out; the retry plays the first file from its start, and nothing else was
    // asked for.
    ASSERT_TRUE(d.waitFor([&] { return s.v().get_isCanChangeChn() && s.v().retryShown(); }, 20));
    EXPECT_EQ(s.v().fileIndex(), 0);
    rig.sim.set_faults({});
    s.tap("btnPlus");
    ASSERT_TRUE(d.waitFor([&] {
        const int at = s.v().positionSeconds();
        return s.v().framesShown() > 3 && at >= k8h && at < k8h + 20;
    }, 20)) << s.v().positionSeconds() << " " << s.v().statusText();
    EXPECT_EQ(s.v().fileIndex(), 0);
    EXPECT_EQ(rig.sim.count(devsim::cmd::kPlayFile), plays + 2);
}

// A seek inside the file that plays: a picture of the moment left neither shows nor moves the clock
// or the marker back, whether it was on its way to the screen as the strip was let go or the
// recorder still sends it once it has taken the seek (one it held back when it paused for it).
TEST(TimelinePlaybackUi, APictureOfTheMomentLeftMovesNothingAfterASeekInsideTheFile) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1); // 08:00:00-08:00:20, 08:00:30-08:00:50, 08:01:00-08:01:20
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);
    TestDriver d(Screen::shortScreen());
    LineScreen s(d, rig, files, 0);
    ASSERT_TRUE(s.playing());
    ASSERT_TRUE(d.waitFor([&] { return s.v().isWorkIdle(); }, 20));
    ASSERT_LT(s.v().positionSeconds(), k8h + 12);

    // A picture of 08:00:02, placed as the file's decoder places it.
    auto handOver = [&] { handOverPicture(rig, 2.0 / 20.0); };

    // From here on the clock and the marker never show a moment before 08:00:15.
    auto& tl = *s.v().timeLine();
    auto marker = [&] { return tl.secondsAtOffset(tl.scrollView().contentOffset().x); };
    int earliest = k8h + 15, leftmost = k8h + 15;
    auto watch = [&] {
        earliest = std::min(earliest, s.v().positionSeconds());
        leftmost = std::min(leftmost, marker());
    };

    // One on its way to the screen as the strip comes to rest at 08:00:15.
    handOver();
    tl.on_willBeginDragging(tl);
    tl.jumpToDateWithHour(8, 0, 15); // where the finger leaves the strip
    tl.on_scrollingDate(tl, 8, 0, 15);
    tl.on_didRevicedDate(tl, 8, 0, 15);
    EXPECT_EQ(s.v().timeText(), "08:00:15");
    watch();

    // One more once the recorder has taken the seek: it sends from there only a moment later.
    ASSERT_TRUE(d.waitFor([&] {
        watch();
        return s.v().isWorkIdle();
    }, 20));
    const int shown = s.v().framesShown();
    handOver();
    d.runUntilIdle();
    watch();
    EXPECT_EQ(s.v().framesShown(), shown) << "not shown";

    // The file plays on from 08:00:15.
    ASSERT_TRUE(d.waitFor([&] {
        watch();
        return s.v().framesShown() > shown + 3 && s.v().positionSeconds() >= k8h + 16;
    }, 20)) << s.v().positionSeconds();
    EXPECT_GE(earliest, k8h + 15);
    EXPECT_GE(leftmost, k8h + 14); // the strip's points round to a second or so
    EXPECT_EQ(s.v().fileIndex(), 0);
}

TEST(TimelinePlaybackUi, ARecordingAcrossMidnightPlaysOnEachDayItsPartOfThatDay) {
    // 23:59:00-23:59:20 and 23:59:40 to 00:00:20 the next morning.
    devsim::Settings settings = timelinetest::recorderSettings();
    settings.recordings.clear();
    for (int ch = 1; ch <= settings.channels; ++ch) {
        settings.recordings.push_back({ch, {2024, 5, 6, 23, 59, 0}, {2024, 5, 6, 23, 59, 20}});
        settings.recordings.push_back({ch, {2024, 5, 6, 23, 59, 40}, {2024, 5, 7, 0, 0, 20}});
    }
    Rig rig(settings);
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 2u) << "the search of its first day lists it";
    EXPECT_EQ(files[1].endTime(), DateTime::make(2024, 5, 6, 23, 59, 59)) << "up to the end of that day";
    const auto morning = rig.files(1, 7);
    ASSERT_EQ(morning.size(), 1u) << "and the search of the next day the rest";
    EXPECT_EQ(morning[0].startTime(), DateTime::make(2024, 5, 7, 0, 0, 0));
    EXPECT_EQ(morning[0].endTime(), DateTime::make(2024, 5, 7, 0, 0, 20));
    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);

    {
        TestDriver d(Screen::shortScreen());
        LineScreen s(d, rig, files, 1);
        ASSERT_TRUE(s.playing());
        // Its bar runs to the end of the day.
        const DrawViewInfo& bar = s.v().timeLine()->drawView().drawInfoArray().back();
        EXPECT_EQ((std::array{bar.eHour, bar.eMin, bar.eSec}), (std::array{23, 59, 59}));

        // A drag onto its bar before midnight plays it from there; at the end of the day this
        // day's playback ends.
        s.dragTo(23, 59, 56);
        EXPECT_FALSE(s.v().isStopped());
        EXPECT_EQ(s.v().fileIndex(), 1);
        ASSERT_TRUE(d.waitFor([&] {
            const int p = s.v().positionSeconds();
            return s.v().isWorkIdle() && s.v().isPlaying() && p >= 23 * 3600 + 59 * 60 + 56;
        }, 20)) << s.v().timeText();
        ASSERT_TRUE(d.waitFor([&] { return s.v().isStopped(); }, 20)) << s.v().timeText();
        EXPECT_GE(s.v().positionSeconds(), 23 * 3600 + 59 * 60 + 58);

        // The clip around a moment just before midnight reaches into the next day.
        s.dragTo(23, 59, 57);
        ASSERT_TRUE(d.waitFor([&] { return s.v().isWorkIdle() && s.v().isPlaying(); }, 20));
        s.tap("btnPause");
        s.tap("btnShowCut");
        s.v().startField()->setText("-5s");
        s.v().endField()->setText("5s");
        d.waitFor([] { return false; }, 0.7); // pictures already on their way
        const int at = s.v().positionSeconds();
        s.tap("btnCut");
        std::tm centre{};
        centre.tm_year = 124, centre.tm_mon = 4, centre.tm_mday = 6;
        centre.tm_hour = at / 3600, centre.tm_min = at / 60 % 60, centre.tm_sec = at % 60;
        centre.tm_isdst = -1;
        const time_t expected = std::mktime(&centre);
        EXPECT_EQ(s.v().lastClipWindow().first, expected - 5);
        EXPECT_EQ(s.v().lastClipWindow().second, expected + 5);
        ASSERT_TRUE(d.waitFor([&] { return !s.v().isDownloading(); }, 60));
        EXPECT_EQ(s.v().lastClipOutcome(), BackLinePlayerView::ClipOutcome::Success);
        const auto p = timelinetest::probe(s.v().lastClipFile());
        EXPECT_NEAR(p.seconds, 10, 1.0) << "the clip's ten seconds, across midnight";
        ASSERT_TRUE(d.waitFor([&] { return s.v().isWorkIdle(); }, 20));
    }

    // The next day's list plays the rest from midnight.
    TestDriver d(Screen::shortScreen());
    LineScreen s(d, rig, morning, 0);
    ASSERT_TRUE(s.playing());
    EXPECT_LT(s.v().positionSeconds(), 20);
    EXPECT_EQ(s.v().timeText().substr(0, 6), "00:00:");
    ASSERT_TRUE(d.waitFor([&] { return s.v().isStopped(); }, 30));
    EXPECT_GE(s.v().positionSeconds(), 18);
    EXPECT_LE(s.v().positionSeconds(), 20);
}

TEST(TimelinePlaybackUi, SnapshotAndALocalRecordingThatNoSeekEnds) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);

    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);

    TestDriver d(Screen::shortScreen());
    LineScreen s(d, rig, files, 0);
    ASSERT_TRUE(s.playing());

    // The snapshot lands in the photo folder; it says so once written.
    s.tap("btnPhoto");
    ASSERT_TRUE(d.waitFor([&] { return !s.v().lastSaved().empty(); }, 10));
    EXPECT_EQ(notice(), savedIn("photoSavedIn", s.v().lastSaved()));
    EXPECT_EQ(fs::path(s.v().lastSaved()).parent_path(), fs::path(rig.photoFolder()));
    ASSERT_TRUE(d.waitFor([&] {
        std::error_code ec;
        return fs::exists(rig.photoFolder(), ec) && !fs::is_empty(rig.photoFolder(), ec);
    }, 10));

    // Recording: the mark shows; leaving is refused meanwhile.
    s.tap("btnRecord");
    EXPECT_TRUE(s.v().get_isRecord());
    EXPECT_TRUE(s.v().recMarkShown());
    const int from = s.v().framesShown();
    ASSERT_TRUE(s.framesBeyond(from + 25));
    EXPECT_FALSE(s.vc->back());
    EXPECT_EQ(alertMessage(), text("alertMsg13"));
    dismissAlerts(d);
    // Dragging warns, and the seek is refused: the recording and the playback go on as they were.
    auto& tl = *s.v().timeLine();
    const size_t seeks = rig.sim.count(devsim::cmd::kSeekFile), plays = rig.sim.count(devsim::cmd::kPlayFile);
    tl.on_willBeginDragging(tl);
    EXPECT_EQ(alertMessage(), text("alertMsg39"));
    dismissAlerts(d);
    EXPECT_TRUE(s.v().isScrolling()) << "the strip follows the finger meanwhile";
    tl.on_didRevicedDate(tl, 8, 0, 40);
    d.runUntilIdle();
    EXPECT_TRUE(s.v().get_isRecord());
    EXPECT_TRUE(s.v().recMarkShown());
    EXPECT_FALSE(s.v().isScrolling());
    EXPECT_EQ(s.v().fileIndex(), 0);
    EXPECT_LT(s.v().positionSeconds(), k8h + 20);
    d.waitFor([] { return false; }, 0.5);
    EXPECT_EQ(rig.sim.count(devsim::cmd::kSeekFile), seeks);
    EXPECT_EQ(rig.sim.count(devsim::cmd::kPlayFile), plays);
    // Stopped by the user: "saved" is said once the stop has finished the file, which reads whole.
    const std::string snapshot = s.v().lastSaved();
    s.tap("btnRecord");
    EXPECT_FALSE(s.v().get_isRecord());
    EXPECT_FALSE(s.v().recMarkShown());
    ASSERT_TRUE(d.waitFor([&] { return s.v().lastSaved() != snapshot; }, 10));
    EXPECT_EQ(notice(), savedIn("videoSavedIn", s.v().lastSaved()));
    ASSERT_EQ(rig.recordings().size(), 1u);
    EXPECT_EQ(s.v().lastSaved(), rig.recordings().front());
    const auto p = timelinetest::probe(rig.recordings().front());
    ASSERT_TRUE(p.ok) << rig.recordings().front();
    EXPECT_GE(p.frames, 10); // from the first key frame after the start
    EXPECT_EQ(p.width, 160);
    // Without a recording the same drag seeks.
    s.dragTo(8, 0, 40);
    ASSERT_TRUE(d.waitFor([&] { return s.v().fileIndex() == 1 && s.v().isPlaying(); }, 20));

    // Paused: both buttons refuse to start, each saying to play first. The seek's file settles
    // first (the stop's result overlay once made this wait): a pause within a moment of a seek's
    // start is undone by it.
    d.waitFor([] { return false; }, 1.2);
    s.tap("btnPause");
    s.tap("btnRecord");
    EXPECT_FALSE(s.v().get_isRecord());
    EXPECT_EQ(s.v().hud()->labelText(), text("playback_recordPlayFirst"));
    s.tap("btnPhoto");
    EXPECT_EQ(s.v().hud()->labelText(), text("playback_photoPlayFirst"));

    // A recording that runs when the playback pauses still stops with the record button, and the
    // screen may then be left.
    s.tap("btnPlay");
    s.tap("btnRecord");
    ASSERT_TRUE(s.v().get_isRecord());
    const int frames = s.v().framesShown();
    ASSERT_TRUE(s.framesBeyond(frames + 15));
    s.tap("btnPause");
    const std::string first = s.v().lastSaved();
    s.tap("btnRecord");
    EXPECT_FALSE(s.v().get_isRecord());
    ASSERT_TRUE(d.waitFor([&] { return s.v().lastSaved() != first; }, 10));
    EXPECT_EQ(notice(), savedIn("videoSavedIn", s.v().lastSaved()));
    EXPECT_TRUE(d.waitFor([&] { return rig.recordings().size() == 2; }, 10));
}

TEST(TimelinePlaybackUi, ARecordingStoppedBeforeItsFirstKeyFrameLeavesNoFile) {
    devsim::Settings settings = timelinetest::recorderSettings();
    settings.gop = settings.loop_frames = 250; // a key frame every ten seconds of a file
    settings.recordings = devsim::make_recordings({2024, 5, 6, 8, 0, 0}, settings.channels, 1, 30, 10);
    Rig rig(settings);
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);

    TestDriver d(Screen::shortScreen());
    LineScreen s(d, rig, files, 0);
    ASSERT_TRUE(s.playing());
    // Past the file's first key frame, long before its next one.
    ASSERT_TRUE(d.waitFor([&] { return s.v().positionSeconds() >= k8h + 2; }, 20));
    s.tap("btnRecord");
    ASSERT_TRUE(s.v().get_isRecord());
    d.waitFor([] { return false; }, 0.5);
    s.tap("btnRecord");
    EXPECT_FALSE(s.v().get_isRecord());
    ASSERT_TRUE(d.waitFor([&] { return s.v().hud() && s.v().isWorkIdle(); }, 10));
    EXPECT_EQ(s.v().hud()->labelText(), text("videoEmpty"));
    EXPECT_TRUE(rig.recordings().empty());
}

TEST(TimelinePlaybackUi, ASnapshotTheStoreCannotWriteSaysItFailed) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);
    // A plain file holds the snapshot folder's name: nothing can be written there.
    std::error_code ec;
    fs::remove_all(rig.photoFolder(), ec);
    std::ofstream(rig.photoFolder()) << "not a folder";

    TestDriver d(Screen::shortScreen());
    LineScreen s(d, rig, files, 0);
    ASSERT_TRUE(s.playing());
    s.tap("btnPhoto");
    ASSERT_TRUE(d.waitFor([&] { return s.v().hud() != nullptr; }, 10));
    EXPECT_EQ(s.v().hud()->labelText(), text("photoFail"));
    EXPECT_TRUE(fs::is_regular_file(rig.photoFolder()));
}

TEST(TimelinePlaybackUi, TheCutButtonRefusesWhileRecordingAndDuringABringUp) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);

    TestDriver d(Screen::shortScreen());
    LineScreen s(d, rig, files, 0);
    ASSERT_TRUE(s.playing());
    s.tap("btnShowCut");

    // While a local recording of the playback runs.
    s.tap("btnRecord");
    ASSERT_TRUE(s.v().get_isRecord());
    const size_t stops = rig.sim.count(devsim::cmd::kStopFile);
    s.tap("btnCut");
    EXPECT_EQ(alertMessage(), text("alertMsg39"));
    EXPECT_FALSE(s.v().isDownloading());
    dismissAlerts(d);
    s.tap("btnRecord");
    ASSERT_FALSE(s.v().get_isRecord());

    // While a bring-up pass runs (the retry's, held up by a login answered late).
    rig.sdk->devmanager_logoutFromDevice_devID(rig.devID);
    devsim::Faults late;
    late.late_ms[devsim::cmd::kLogin] = 2000;
    rig.sim.set_faults(late);
    s.v().btnReplusDevAction();
    ASSERT_FALSE(s.v().get_isCanChangeChn());
    s.tap("btnCut");
    EXPECT_EQ(alertMessage(), text("alertMsg1"));
    EXPECT_FALSE(s.v().isDownloading());
    dismissAlerts(d);
    // Neither refusal stopped the playback or asked for a list.
    EXPECT_EQ(rig.sim.count(devsim::cmd::kStopFile), stops);
    EXPECT_EQ(BackgroundExit::shared().taskCount(), 0u);
    ASSERT_TRUE(d.waitFor([&] { return s.v().get_isCanChangeChn() && s.v().isWorkIdle(); }, 20));
    rig.sim.set_faults({});
}

TEST(TimelinePlaybackUi, ADeviceTheFacadeDoesNotKnowSaysSoAndOffersARetry) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);
    // A second row of the list that the facade has never been given.
    DeviceInfo other = rig.device;
    other.setDevname("Porch");
    DeviceInfoSqlite::addItem(other);
    other = DeviceInfoSqlite::getRecentItem();
    ASSERT_EQ(rig.sdk->devmanager_get_devID_fromDeviceInfo(other), -100);

    TestDriver d(Screen::shortScreen());
    registerKitClasses();
    auto nav = ui::make<NavigationController>(ui::make<ViewController>());
    ViewController::setRootViewController(d.window(), nav);
    DevCart cart;
    cart.setDevInfo(std::make_shared<DeviceInfo>(other));
    cart.setChnNum(1);
    auto vc = ui::make<BackLineViewController>(rig.sdk, rig.events, std::vector<DevCart>{cart}, files, 0, false,
                                               rig.sessions, rig.facilities);
    nav->pushViewController(vc, false);
    d.runUntilIdle();
    auto& v = *vc->playerView();
    ASSERT_TRUE(d.waitFor([&] { return v.get_isCanChangeChn() && v.retryShown(); }, 10));
    EXPECT_EQ(v.statusText(), text("playback_devUnknown"));
    EXPECT_NE(v.statusText(), text("searchDev"));
    EXPECT_FALSE(v.isPlaying());

    // Once the device list's refresh has made it (and logged it in), the retry plays.
    const int made = rig.sdk->devmanager_createDevice_deviceInfo(other);
    ASSERT_GT(made, 0);
    ASSERT_GT(rig.sdk->devmanager_loginToDevice_devID(made), 0);
    View* retry = d.findView("btnPlus");
    ASSERT_TRUE(retry);
    d.tap(*retry);
    ASSERT_TRUE(d.waitFor([&] { return v.isPlaying() && v.framesShown() > 2; }, 25)) << v.statusText();
    EXPECT_FALSE(v.retryShown());
    EXPECT_TRUE(vc->back());
    ASSERT_TRUE(d.waitFor([&] { return v.isWorkIdle(); }, 20));
}

TEST(TimelinePlaybackUi, DownloadsTheClipAroundThePositionIntoOneMp4) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);

    TestDriver d(Screen::shortScreen());
    LineScreen s(d, rig, files, 1);
    ASSERT_TRUE(s.playing());
    s.tap("btnPause");
    s.dragTo(8, 0, 35); // 5 s into the second file
    ASSERT_TRUE(d.waitFor([&] { return s.v().isWorkIdle() && s.v().isPlaying(); }, 20));
    s.tap("btnPause");

    // The panel: offsets through the bottom sheet, never a keyboard.
    s.tap("btnShowCut");
    ASSERT_FALSE(s.v().cutView()->isHidden());
    EXPECT_EQ(s.v().startField()->text(), "-10s");
    d.tap(*s.v().startField());
    EXPECT_FALSE(s.v().datePicker()->isHidden());
    EXPECT_EQ(s.v().datePicker()->pickType(), MyDatePickerTypeClipStart);
    s.v().datePicker()->btnCancelClick();
    d.runUntilIdle();
    s.v().startField()->setText("-20s");
    s.v().endField()->setText("0s");

    // 08:00:15 to 08:00:35 covers the end of the first file and the start of the second: the two
    // pieces, five seconds of each, go into one recording.
    const size_t before = rig.recordings().size();
    s.tap("btnCut");
    ASSERT_TRUE(s.v().isDownloading());
    ASSERT_TRUE(s.v().downloadOverlay());
    EXPECT_EQ(s.v().downloadOverlay()->labelText(), text("cutDownload"));
    EXPECT_TRUE(d.findView("btnCancelDownload"));
    ASSERT_TRUE(d.waitFor([&] { return !s.v().isDownloading(); }, 60));
    EXPECT_EQ(s.v().lastClipOutcome(), BackLinePlayerView::ClipOutcome::Success);
    const auto [from, to] = s.v().lastClipWindow();
    EXPECT_EQ(to - from, 20);
    EXPECT_EQ(notice(), savedIn("cutSavedIn", s.v().lastClipFile()));
    const auto after = rig.recordings();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(s.v().lastClipFile(), after.back());
    const auto p = timelinetest::probe(after.back());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.frames, 2 * 5 * 25); // every frame of both pieces, nothing more of their files
    EXPECT_NEAR(p.seconds, 10, 0.5);
    // The playback goes on where the cut stopped it.
    ASSERT_TRUE(d.waitFor([&] { return s.v().isWorkIdle() && s.v().framesShown() > 0 && s.v().fileIndex() == 1; }, 20));
    EXPECT_TRUE(s.framesBeyond(s.v().framesShown() + 2));
}

TEST(TimelinePlaybackUi, TheSecondPieceOfAClipIsWholeWhenTheMainThreadLags) {
    devsim::Settings settings = timelinetest::recorderSettings();
    settings.faults.late_ms[devsim::cmd::kDownloadFile] = 1500; // each piece starts a while after it is asked for
    Rig rig(settings);
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);

    // When the first piece's end reaches the main thread, the decoder has already repeated it once
    // more (it does until the piece is stopped), and the main thread then lags: it gets to that
    // repeat only after the worker has stopped the piece and gone on to the second one. Two
    // listeners of the device around the view's own: one before it (the repeat), one after it
    // (the lag).
    base::Interest interest;
    interest.device(rig.devID);
    bool repeated = false, lagged = false;
    base::FacadeEvents::Handlers first;
    first.onDownloadProgress = [&](const base::DownloadProgress& p) {
        if (repeated || p.percent < 1) return;
        repeated = true;
        DeviceEventSink* listener = rig.sdk->eventListener(); // as the decoder's thread calls it
        ASSERT_TRUE(listener);
        std::thread([&] { listener->post(dev::DownloadProgress{.devID = rig.devID, .percent = 1.0}); }).join();
    };
    auto before = rig.events->subscribe(interest, std::move(first));

    TestDriver d(Screen::shortScreen());
    LineScreen s(d, rig, files, 1);
    ASSERT_TRUE(s.playing());
    s.dragTo(8, 0, 35);
    ASSERT_TRUE(d.waitFor([&] { return s.v().isWorkIdle() && s.v().isPlaying(); }, 20));
    s.tap("btnShowCut");
    s.v().startField()->setText("-20s"); // 08:00:15 to 08:00:35: the first two files
    s.v().endField()->setText("0s");
    base::FacadeEvents::Handlers second;
    second.onDownloadProgress = [&](const base::DownloadProgress& p) {
        if (lagged || p.percent < 1) return;
        lagged = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    };
    auto after = rig.events->subscribe(interest, std::move(second));

    const size_t had = rig.recordings().size();
    s.tap("btnCut");
    ASSERT_TRUE(d.waitFor([&] { return !s.v().isDownloading(); }, 90));
    before->cancel();
    after->cancel();
    EXPECT_TRUE(repeated && lagged);
    EXPECT_EQ(rig.sim.count(devsim::cmd::kDownloadFile), 2u);
    EXPECT_EQ(s.v().lastClipOutcome(), BackLinePlayerView::ClipOutcome::Success);
    const auto now = rig.recordings();
    ASSERT_EQ(now.size(), had + 1);
    // Both pieces whole: the second piece did not end on the first one's end.
    EXPECT_EQ(timelinetest::probe(now.back()).frames, 2 * 5 * 25);
}

TEST(TimelinePlaybackUi, ACancelledOrStalledDownloadLeavesNoFile) {
    devsim::Settings settings = timelinetest::recorderSettings();
    Rig rig(settings);
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);

    TestDriver d(Screen::shortScreen());
    LineScreen s(d, rig, files, 1);
    EXPECT_EQ(s.v().downloadStallLimit(), BackLinePlayerView::kDownloadStallLimit);
    s.v().setDownloadStallLimit(1500ms);
    ASSERT_TRUE(s.playing());

    // Cancel while the list is awaited: no result, the playback resumes, nothing left behind.
    s.tap("btnShowCut");
    s.tap("btnCut");
    ASSERT_TRUE(s.v().isDownloading());
    s.tap("btnCancelDownload");
    ASSERT_TRUE(d.waitFor([&] { return !s.v().isDownloading(); }, 20));
    EXPECT_EQ(s.v().lastClipOutcome(), BackLinePlayerView::ClipOutcome::Cancelled);
    EXPECT_TRUE(rig.recordings().empty());
    ASSERT_TRUE(d.waitFor([&] { return s.v().isWorkIdle(); }, 20));
    ASSERT_TRUE(s.framesBeyond(s.v().framesShown() + 2));

    // A recorder that goes quiet half way: the download ends as a failure after the stall limit,
    // the overlay closes and the partial file goes.
    devsim::Faults faults;
    faults.download_stall_after = 200;
    rig.sim.set_faults(faults);
    s.tap("btnCut");
    ASSERT_TRUE(d.waitFor([&] { return !s.v().isDownloading(); }, 40));
    EXPECT_EQ(s.v().lastClipOutcome(), BackLinePlayerView::ClipOutcome::Stalled);
    EXPECT_FALSE(s.v().downloadOverlay());
    ASSERT_TRUE(s.v().hud());
    EXPECT_EQ(s.v().hud()->labelText(), text("cutFail"));
    EXPECT_TRUE(rig.recordings().empty());

    // Cancel during the download itself: the partial file goes too.
    faults.download_stall_after = 100;
    rig.sim.set_faults(faults);
    s.v().setDownloadStallLimit(30s);
    s.tap("btnCut");
    ASSERT_TRUE(d.waitFor([&] {
        auto* o = s.v().downloadOverlay();
        return o && o->progress() > 0;
    }, 20)) << int(s.v().lastClipOutcome()) << " " << s.v().isDownloading();
    s.tap("btnCancelDownload");
    ASSERT_TRUE(d.waitFor([&] { return !s.v().isDownloading(); }, 20));
    EXPECT_EQ(s.v().lastClipOutcome(), BackLinePlayerView::ClipOutcome::Cancelled);
    EXPECT_TRUE(rig.recordings().empty());
}

TEST(TimelinePlaybackUi, AClipIsSavedOnlyWhenItsFileIsThereAndReadable) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);
    // Something that is not a folder holds the recordings folder's name: no recording can start.
    std::error_code ec;
    fs::remove_all(rig.recordFolder(), ec);
    std::ofstream(rig.recordFolder()) << "not a folder";

    TestDriver d(Screen::shortScreen());
    LineScreen s(d, rig, files, 0);
    ASSERT_TRUE(s.playing());
    s.tap("btnShowCut");
    s.tap("btnCut");
    ASSERT_TRUE(s.v().isDownloading());
    EXPECT_EQ(BackgroundExit::shared().taskCount(), 1u) << "the program's end would cancel it";
    ASSERT_TRUE(d.waitFor([&] { return !s.v().isDownloading(); }, 60));
    EXPECT_EQ(s.v().lastClipOutcome(), BackLinePlayerView::ClipOutcome::Failure);
    ASSERT_TRUE(s.v().hud());
    EXPECT_EQ(s.v().hud()->labelText(), text("cutFail"));
    EXPECT_EQ(s.v().lastClipFile(), "");
    EXPECT_TRUE(fs::is_regular_file(rig.recordFolder())) << "left as it was";
    EXPECT_EQ(BackgroundExit::shared().taskCount(), 0u);
    // The playback goes on.
    ASSERT_TRUE(d.waitFor([&] { return s.v().isWorkIdle() && s.v().isPlaying(); }, 20));
    ASSERT_TRUE(s.framesBeyond(s.v().framesShown() + 2));
}

TEST(TimelinePlaybackUi, TheProgramsEndCancelsARunningClipAndRemovesItsFile) {
    devsim::Settings settings = timelinetest::recorderSettings();
    settings.faults.download_stall_after = 100; // the download goes quiet, its connection open
    Rig rig(settings);
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);

    TestDriver d(Screen::shortScreen());
    LineScreen s(d, rig, files, 1);
    ASSERT_TRUE(s.playing());
    s.tap("btnShowCut");
    s.tap("btnCut");
    ASSERT_TRUE(d.waitFor([&] {
        auto* o = s.v().downloadOverlay();
        return o && o->progress() > 0 && rig.recordings().size() == 1;
    }, 20));
    ASSERT_EQ(BackgroundExit::shared().taskCount(), 1u);

    // What the application delegate runs before it releases the SDK.
    BackgroundExit::shared().runTasks();
    EXPECT_TRUE(rig.recordings().empty());
    EXPECT_TRUE(s.v().isExit()) << "nothing more starts on the way out";
    EXPECT_EQ(s.v().lastClipOutcome(), BackLinePlayerView::ClipOutcome::Cancelled);
    ASSERT_TRUE(d.waitFor([&] { return !s.v().isDownloading() && s.v().isWorkIdle(); }, 20));
    EXPECT_TRUE(rig.recordings().empty());
    EXPECT_TRUE(d.waitFor([&] { return !rig.sim.downloading(); }, 10)) << "the download was stopped";
}

TEST(TimelinePlaybackUi, ARecorderThatRefusesOrDropsThePlayback) {
    devsim::Settings settings = timelinetest::recorderSettings();
    Rig rig(settings);
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);
    devsim::Faults refuse;
    refuse.drop = {devsim::cmd::kPlayFile};
    rig.sim.set_faults(refuse);
    ASSERT_TRUE(rig.loginThenLogout());

    TestDriver d(Screen::shortScreen());
    LineScreen s(d, rig, files, 0);
    // The request fails: its text and the retry button, not "playing".
    ASSERT_TRUE(d.waitFor([&] { return s.v().retryShown() && s.v().get_isCanChangeChn(); }, 30));
    EXPECT_FALSE(s.v().isPlaying());
    EXPECT_TRUE(s.v().statusShown());
    EXPECT_NE(s.v().statusText(), text("connecting"));
    EXPECT_EQ(s.v().framesShown(), 0);
    EXPECT_FALSE(d.saveScreenshot("playback", "timeline_playback_failed").empty());

    // The recorder accepts again: the retry brings the picture up.
    rig.sim.set_faults({});
    s.tap("btnPlus");
    ASSERT_TRUE(s.playing());
    EXPECT_FALSE(s.v().retryShown());

    // The recorder drops the links during the playback; a seek then fails and says so.
    rig.sim.drop_connections(devsim::Role::Aux);
    rig.sim.drop_connections(devsim::Role::Control);
    s.dragTo(8, 0, 40);
    ASSERT_TRUE(d.waitFor([&] { return s.v().retryShown() && s.v().isWorkIdle(); }, 30));
    EXPECT_FALSE(s.v().isPlaying());
    EXPECT_TRUE(s.v().isStopped());
    EXPECT_TRUE(s.v().statusShown());
}

TEST(TimelinePlaybackUi, ABringUpStuckBehindAnotherLoginEndsWithItsTextAndARetry) {
    devsim::Settings settings = timelinetest::recorderSettings();
    Rig rig(settings);
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);
    rig.sessions->setLinkWait(800ms);
    // Another screen's login, answered late, keeps the control connection "connecting".
    devsim::Faults late;
    late.late_ms[devsim::cmd::kLogin] = 2500;
    rig.sim.set_faults(late);
    std::thread other([&] { rig.sdk->devmanager_loginToDevice_devID(rig.devID); });
    ASSERT_TRUE(rig.sim.wait_for_command(devsim::cmd::kLogin, 2, 5s));

    TestDriver d(Screen::shortScreen());
    {
        LineScreen s(d, rig, files, 0);
        ASSERT_TRUE(d.waitFor([&] { return s.v().retryShown() && s.v().get_isCanChangeChn(); }, 10));
        EXPECT_EQ(s.v().statusText(), text("devTimeout"));
        other.join();
        rig.sim.set_faults({});
        s.tap("btnPlus");
        ASSERT_TRUE(s.playing());
    }
}

TEST(TimelinePlaybackUi, SingleFilePlayerFollowsWithItsSliderAndIgnoresARefusedDrag) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);

    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);

    TestDriver d(Screen::shortScreen());
    registerKitClasses();
    auto nav = ui::make<NavigationController>(ui::make<ViewController>());
    ViewController::setRootViewController(d.window(), nav);
    auto vc = ui::make<BackViewController>(rig.sdk, rig.events, std::vector<DevCart>{rig.cart(1)},
                                           std::vector<DirInfo>{files[1], files[2]}, false, rig.sessions, rig.facilities);
    nav->pushViewController(vc, false);
    d.runUntilIdle();
    auto& v = *vc->playerView();
    ASSERT_EQ(v.layoutError(), "");
    ASSERT_TRUE(d.waitFor([&] { return v.isPlaying() && v.slider()->value() > 0.02; }, 25));

    // A held slider stays under the finger.
    v.pressSliderAction();
    EXPECT_TRUE(v.isPressSlider());
    v.slider()->setValue(0.8);
    const int shown = v.framesShown();
    ASSERT_TRUE(d.waitFor([&] { return v.framesShown() > shown + 3; }, 20));
    EXPECT_DOUBLE_EQ(v.slider()->value(), 0.8);
    const size_t seeks = rig.sim.count(devsim::cmd::kSeekFile);
    v.touchUpSliderAction();
    EXPECT_TRUE(rig.sim.wait_for_command(devsim::cmd::kSeekFile, seeks + 1, 10s));
    ASSERT_TRUE(d.waitFor([&] { return v.slider()->value() >= 0.79; }, 20));

    // While recording the drag is refused, and its release does not seek.
    v.btnRecordFileVideoAction();
    ASSERT_TRUE(v.get_isRecord());
    v.pressSliderAction();
    EXPECT_EQ(alertMessage(), text("alertMsg39"));
    dismissAlerts(d);
    v.slider()->setValue(0.1);
    v.touchUpSliderAction();
    ASSERT_TRUE(d.waitFor([&] { return v.isWorkIdle(); }, 10));
    EXPECT_EQ(rig.sim.count(devsim::cmd::kSeekFile), seeks + 1);
    EXPECT_FALSE(vc->back());
    dismissAlerts(d);
    v.btnRecordFileVideoAction();
    EXPECT_FALSE(v.get_isRecord());
    EXPECT_TRUE(vc->back());
    ASSERT_TRUE(d.waitFor([&] { return v.isWorkIdle(); }, 20));
    EXPECT_TRUE(v.isExit());
}

TEST(TimelinePlaybackUi, Screenshots) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);
    for (const Screen& size : {Screen::shortScreen(), Screen::tallScreen()}) {
        TestDriver d(size);
        LineScreen s(d, rig, files, 0);
        ASSERT_TRUE(s.playing());
        ASSERT_TRUE(d.waitFor([&] { return s.v().positionSeconds() >= k8h + 2; }, 20));
        s.tap("btnPause");
        EXPECT_FALSE(d.saveScreenshot("playback", "timeline_playback").empty());
        d.rotate(Orientation::LandscapeLeft);
        EXPECT_FALSE(d.saveScreenshot("playback", "timeline_playback").empty());
        d.rotate(Orientation::Portrait);
        s.tap("btnPlay");

        // The download overlay, held half way by a recorder that goes quiet.
        devsim::Faults quiet;
        quiet.download_stall_after = 150;
        rig.sim.set_faults(quiet);
        s.tap("btnShowCut");
        s.tap("btnCut");
        ASSERT_TRUE(d.waitFor([&] {
            auto* o = s.v().downloadOverlay();
            return o && o->progress() > 0;
        }, 20));
        EXPECT_FALSE(d.saveScreenshot("playback", "clip_download").empty());
        s.tap("btnCancelDownload");
        ASSERT_TRUE(d.waitFor([&] { return !s.v().isDownloading(); }, 20));
        rig.sim.set_faults({});
    }
    // The single-file player.
    for (const Screen& size : {Screen::shortScreen(), Screen::tallScreen()}) {
        TestDriver d(size);
        auto nav = ui::make<NavigationController>(ui::make<ViewController>());
        ViewController::setRootViewController(d.window(), nav);
        auto vc = ui::make<BackViewController>(rig.sdk, rig.events, std::vector<DevCart>{rig.cart(1)},
                                               std::vector<DirInfo>{files[0]}, false, rig.sessions, rig.facilities);
        nav->pushViewController(vc, false);
        d.runUntilIdle();
        auto& v = *vc->playerView();
        ASSERT_TRUE(d.waitFor([&] { return v.isPlaying() && v.slider()->value() > 0.1; }, 25));
        v.btnPauseFileVideoAction();
        EXPECT_FALSE(d.saveScreenshot("playback", "single_file_player").empty());
        d.rotate(Orientation::LandscapeLeft);
        EXPECT_FALSE(d.saveScreenshot("playback", "single_file_player").empty());
        EXPECT_TRUE(vc->back());
        ASSERT_TRUE(d.waitFor([&] { return v.isWorkIdle(); }, 20));
    }
}

TEST(TimelinePlaybackUi, ARowOfTheRecordSearchOpensThePlaybackAndItsNewSearchButtonAnother) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(rig.sdk->devmanager_loginToDevice_devID(rig.devID), 2);

    TestDriver d(Screen::shortScreen());
    registerKitClasses();
    auto search = ui::make<PlayBackViewController>(rig.sdk, rig.events);
    auto nav = ui::make<NavigationController>(search);
    ViewController::setRootViewController(d.window(), nav);
    d.runUntilIdle();
    int searchesMade = 0;
    BackLineViewController::openFromSearch(
        search, rig.sdk, rig.events,
        [&]() -> ViewController::Ptr {
            ++searchesMade;
            return ui::make<ViewController>();
        },
        rig.sessions, rig.facilities);
    ASSERT_TRUE(search->on_openFile);
    search->on_openFile({rig.cart(1)}, files, 2);
    d.runUntilIdle();
    auto screen = std::dynamic_pointer_cast<BackLineViewController>(nav->viewControllers().back());
    ASSERT_TRUE(screen);
    auto& v = *screen->playerView();
    EXPECT_EQ(v.fileIndex(), 2);
    EXPECT_EQ(v.devCart().chnNum(), 1);
    ASSERT_TRUE(d.waitFor([&] { return v.isPlaying() && v.framesShown() > 2; }, 25));
    EXPECT_EQ(v.positionSeconds() / 60, (k8h + 60) / 60);

    // The new-search button ends this playback and puts a search in its place: nothing can come
    // back to the stopped screen.
    View* button = d.findView("btnNewSearch");
    ASSERT_TRUE(button);
    d.tap(*button);
    d.runUntilIdle();
    EXPECT_EQ(searchesMade, 1);
    EXPECT_TRUE(v.isExit());
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->viewControllers().front(), search);
    EXPECT_FALSE(std::dynamic_pointer_cast<BackLineViewController>(nav->viewControllers().back()));
    ASSERT_TRUE(d.waitFor([&] { return v.isWorkIdle(); }, 20));
    EXPECT_TRUE(rig.sim.wait_for_command(devsim::cmd::kStopFile, 1, 5s)) << "its playback was stopped";

    // Whatever still reaches the ended view asks the recorder for nothing and starts nothing.
    const size_t plays = rig.sim.count(devsim::cmd::kPlayFile), seeks = rig.sim.count(devsim::cmd::kSeekFile),
                 pauses = rig.sim.count(devsim::cmd::kPauseFile), searches = rig.sim.count(devsim::cmd::kRecordSearch);
    auto& tl = *v.timeLine();
    tl.on_willBeginDragging(tl);
    tl.on_didRevicedDate(tl, 8, 0, 35);
    v.btnPlayFileVideoAction();
    v.btnPauseFileVideoAction();
    v.btnRecordFileVideoAction();
    v.btnPhotoFileVideoAction();
    v.btnMontageFileVideoAction();
    d.runUntilIdle();
    EXPECT_FALSE(v.get_isRecord());
    EXPECT_FALSE(v.isDownloading());
    EXPECT_FALSE(v.hud());
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    ASSERT_TRUE(d.waitFor([&] { return v.isWorkIdle(); }, 10));
    d.waitFor([] { return false; }, 0.5);
    EXPECT_EQ(rig.sim.count(devsim::cmd::kPlayFile), plays);
    EXPECT_EQ(rig.sim.count(devsim::cmd::kSeekFile), seeks);
    EXPECT_EQ(rig.sim.count(devsim::cmd::kPauseFile), pauses);
    EXPECT_EQ(rig.sim.count(devsim::cmd::kRecordSearch), searches);
}

TEST(TimelinePlaybackUi, LeavingEndsABringUpThatWaitsForAnotherLogin) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);
    rig.sessions->setLinkWait(20s);
    devsim::Faults late;
    late.late_ms[devsim::cmd::kLogin] = 3000;
    rig.sim.set_faults(late);
    std::thread other([&] { rig.sdk->devmanager_loginToDevice_devID(rig.devID); });
    ASSERT_TRUE(rig.sim.wait_for_command(devsim::cmd::kLogin, 2, 5s));

    TestDriver d(Screen::shortScreen());
    {
        LineScreen s(d, rig, files, 0);
        ASSERT_FALSE(s.v().get_isCanChangeChn());
        EXPECT_EQ(s.v().statusText(), text("connecting"));
        ASSERT_TRUE(s.vc->back());
        // The pass gives up within a poll step or two, long before the login or the limit.
        EXPECT_TRUE(d.waitFor([&] { return s.v().isWorkIdle(); }, 2.5));
        EXPECT_EQ(rig.sim.count(devsim::cmd::kPlayFile), 0u);
    }
    other.join();
}

TEST(TimelinePlaybackUi, TheOnlineStateGoesToTheCloudListForACloudDevice) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const auto files = rig.files(1);
    ASSERT_EQ(files.size(), 3u);
    // The same recorder in the cloud account's list, under a row id the local list also has.
    DeviceInfo cloud = rig.device;
    cloud.setDevname("Yard (cloud)");
    P2PDeviceInfoSqlite::addItem(cloud);
    cloud = P2PDeviceInfoSqlite::getRecentItem();
    ASSERT_EQ(cloud.djLsh(), rig.device.djLsh());
    rig.sdk->devmanager_deleteDevice_devID(rig.devID);
    const int devID = rig.sdk->devmanager_createDevice_deviceInfo(cloud);
    ASSERT_GT(devID, 0);
    ASSERT_GT(rig.sdk->devmanager_loginToDevice_devID(devID), 0);
    rig.sdk->devmanager_logoutFromDevice_devID(devID);

    TestDriver d(Screen::shortScreen());
    registerKitClasses();
    auto nav = ui::make<NavigationController>(ui::make<ViewController>());
    ViewController::setRootViewController(d.window(), nav);
    DevCart cart;
    cart.setDevInfo(std::make_shared<DeviceInfo>(cloud));
    cart.setChnNum(1);
    auto vc = ui::make<BackLineViewController>(rig.sdk, rig.events, std::vector<DevCart>{cart}, files, 0, true,
                                               rig.sessions, rig.facilities);
    nav->pushViewController(vc, false);
    d.runUntilIdle();
    auto& v = *vc->playerView();
    ASSERT_TRUE(d.waitFor([&] { return v.isPlaying() && v.framesShown() > 2; }, 25));
    EXPECT_TRUE(d.waitFor([&] { return P2PDeviceInfoSqlite::getItem(kry::intValue(cloud.djLsh())).online() == "1"; }, 10));
    EXPECT_FALSE(rig.online()); // the local row is left alone
    EXPECT_TRUE(vc->back());
    ASSERT_TRUE(d.waitFor([&] { return v.isWorkIdle(); }, 20));
}
