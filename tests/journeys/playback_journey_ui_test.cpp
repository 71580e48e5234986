// Playback as a user walks it through the program: the PlayBack tab, the recorder, a channel and
// the whole of today chosen in the bottom sheet, Search, a row opened; the file plays on the
// timeline, a drag on the strip seeks, the clip around the moment is saved into the recordings
// folder (a movie libavformat reads) and the media library lists it. And a clip download that is
// still running when the program ends leaves no partial file behind.
#include "JourneyRig.h"

#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/PickerView.h"
#include "playback/BackLineViewController.h"
#include "playback/MyDatePicker.h"
#include "playback/PlayBackViewController.h"
#include "playback/medialib/MediaLibViewController.h"
#include "playback/medialib/RecordViewController.h"
#include "base/BackgroundExit.h"
#include "platform/runtime/StringTable.h"
#include "sdk/device/facade/qxkry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace {

using journey::JourneyRig;

constexpr int kFileSeconds = 600; // three ten-minute files from 08:00, a minute apart
constexpr int kFirstFile = 8 * 3600;

devsim::CivilTime todayAt(int hour, int minute, int second) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, hour, minute, second};
}

// The day `daysAgo` days before today (its date, this time of day), as the recorder keeps it.
devsim::CivilTime dayAt(int daysAgo, int hour, int minute, int second) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_mday -= daysAgo;
    t.tm_hour = 12; // clear of any clock change
    t.tm_isdst = -1;
    std::mktime(&t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, hour, minute, second};
}

constexpr int kEveningFile = (23 * 60 + 30) * 60;  // 23:30:00 to 23:35:00 yesterday
constexpr int kMidnightFile = (23 * 60 + 59) * 60 + 40; // 23:59:40 yesterday to 00:02:00 today

// Yesterday evening on every channel: a five-minute file, a gap of almost half an hour, then a
// file that starts 20 seconds before midnight and runs on into today (small pictures, five a
// second; the player shows them at the pace of their times).
void withMidnight(devsim::Settings& s) {
    s.fps = 5;
    s.playback_speed = 2;
    s.main_width = 160, s.main_height = 128;
    s.recordings.clear();
    for (int ch = 1; ch <= s.channels; ++ch) {
        s.recordings.push_back({ch, dayAt(1, 23, 30, 0), dayAt(1, 23, 35, 0)});
        s.recordings.push_back({ch, dayAt(1, 23, 59, 40), dayAt(0, 0, 2, 0)});
    }
}

std::string clockText(int seconds) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

// The recorder with today's recordings on every channel; a download sends at most 250 frames.
void withRecordings(devsim::Settings& s) {
    s.recordings = devsim::make_recordings(todayAt(8, 0, 0), s.channels, 3, kFileSeconds, 60);
    s.download_max_frames = 250;
}

// Turns a wheel of the bottom sheet to `row` with the finger: drags of at most four rows up or
// down across the wheel's middle.
bool spinWheel(JourneyRig& rig, ui::PickerView& wheel, int component, int row) {
    for (int tries = 0; tries < 40 && wheel.selectedRow(component) != row; ++tries) {
        const int step = std::clamp(row - wheel.selectedRow(component), -4, 4);
        const ui::Rect c = wheel.componentRect(component);
        const double h = wheel.rowHeightFor(component);
        const ui::Point middle = wheel.convertToWindow(
            ui::Point{c.origin.x + c.size.width / 2, wheel.bounds().height() / 2});
        // Up moves the wheel on to later rows.
        const double reach = step * h;
        rig.driver().drag(ui::Point{middle.x, middle.y + reach / 2}, ui::Point{middle.x, middle.y - reach / 2}, 12);
    }
    return wheel.selectedRow(component) == row;
}

// Drags the strip to the left with one finger, a point a frame, until it has moved `points`; the
// finger rests a moment before it lifts, so the strip stays where it was left.
double dragStrip(JourneyRig& rig, ui::ScrollView& strip, double points) {
    auto& d = rig.driver();
    auto& w = d.window();
    constexpr int kFinger = 7001;
    ui::Point p = ui::TestDriver::centerOf(strip);
    const double before = strip.contentOffset().x;
    w.sendTouch(kFinger, ui::TouchPhase::Began, p);
    for (int i = 0; i < 80 && strip.contentOffset().x - before < points; ++i) {
        d.advance(ui::TestDriver::kFrame);
        p.x -= 1;
        w.sendTouch(kFinger, ui::TouchPhase::Moved, p);
    }
    d.advance(ui::TestDriver::kFrame);
    w.sendTouch(kFinger, ui::TouchPhase::Moved, p);
    d.advance(ui::TestDriver::kFrame);
    w.sendTouch(kFinger, ui::TouchPhase::Ended, p);
    d.runUntilIdle();
    return strip.contentOffset().x - before;
}

// Taps the control of that name once it shows (and takes touches: no transition runs over it).
void tapNamed(JourneyRig& rig, const std::string& name) {
    ASSERT_TRUE(rig.waitForText(name, 5)) << name;
    ui::View* v = rig.find(name);
    ui::View* hit = rig.driver().window().hitTest(ui::TestDriver::centerOf(*v));
    ASSERT_TRUE(hit == v || (hit && hit->isDescendantOf(v))) << name << " is covered by " << (hit ? hit->className() : "nothing");
    rig.tap(*v);
    rig.driver().runUntilIdle(); // what the tap started (a sheet, a panel) has come in
}

std::string fieldText(JourneyRig& rig, const std::string& name) {
    auto* field = dynamic_cast<ui::TextField*>(rig.find(name));
    return field ? field->text() : "(no " + name + ")";
}

std::shared_ptr<PlayBackViewController> searchScreen(JourneyRig& rig) {
    return std::dynamic_pointer_cast<PlayBackViewController>(rig.app().appDelegate().playBackViewController());
}

std::shared_ptr<BackLineViewController> timelineScreen(JourneyRig& rig) {
    auto search = searchScreen(rig);
    auto* nav = search ? search->navigationController() : nullptr;
    if (!nav || !nav->topViewController()) return nullptr;
    return std::dynamic_pointer_cast<BackLineViewController>(nav->topViewController()->shared_from_this());
}

// The bottom sheet's device and channel wheels: the recorder (the only device), channel 2.
void chooseChannel2(JourneyRig& rig, MyDatePicker& picker) {
    tapNamed(rig, "tfDevName");
    EXPECT_TRUE(rig.waitFor([&] { return !picker.isHidden() && !picker.isLoadingDevices(); }, 10));
    EXPECT_TRUE(spinWheel(rig, picker.pickerView(), 0, 0));
    EXPECT_TRUE(spinWheel(rig, picker.pickerView(), 1, 1));
    rig.shot("device-and-channel");
    tapNamed(rig, "pickerOK");
    EXPECT_EQ(fieldText(rig, "tfDevName"), "Recorder");
    EXPECT_EQ(fieldText(rig, "tfChnNum"), "2");
}

// PlayBack tab: the recorder's channel 2, today from 00:00:00 to 23:59:59, Search, then the row of
// the first file. Answers the playback view once it shows pictures.
BackLinePlayerView* openFirstFile(JourneyRig& rig) {
    rig.tab(1);
    auto search = searchScreen(rig);
    EXPECT_TRUE(search);
    if (!search) return nullptr;
    rig.shot("search-form");
    auto* picker = search->datePicker();

    // The device and its channel.
    chooseChannel2(rig, *picker);

    // The end of the day as the end time.
    tapNamed(rig, "tfEndTime");
    EXPECT_FALSE(picker->isHidden());
    for (auto [component, row] : {std::pair{0, 23}, {1, 59}, {2, 59}})
        EXPECT_TRUE(spinWheel(rig, picker->pickerView(), component, row)) << component;
    tapNamed(rig, "pickerOK");
    EXPECT_EQ(fieldText(rig, "tfEndTime"), "23:59:59");

    tapNamed(rig, "btnSearch");
    EXPECT_TRUE(rig.waitFor([&] { return !search->isSearching() && search->tableArray().size() == 3; }, 30))
        << search->tableArray().size() << " rows, status " << search->searchStatus();
    EXPECT_FALSE(rig.alertMessage()) << *rig.alertMessage();
    rig.shot("search-results");
    if (search->tableArray().size() != 3) return nullptr;
    const std::string first = search->tableArray()[0];
    EXPECT_NE(first.find(" 08:00:00 - "), std::string::npos) << first;
    rig.tapText(first);
    EXPECT_TRUE(rig.waitFor([&] { return timelineScreen(rig) != nullptr; }, 5));
    auto screen = timelineScreen(rig);
    if (!screen) return nullptr;
    rig.driver().runUntilIdle(); // the screen has slid in
    auto* view = screen->playerView();
    EXPECT_TRUE(rig.waitFor([&] { return view->isPlaying() && view->framesShown() >= 5; }, 30))
        << view->statusText();
    return view;
}

TEST(PlaybackJourney, SearchPlaySeekOnTheTimelineAndSaveAClip) {
    JourneyRig rig("playback");
    rig.addRecorder("Recorder", 4, withRecordings);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    BackLinePlayerView* view = openFirstFile(rig);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->devCart().chnNum(), 2);
    // The pictures move and the clock under the marker follows them.
    const rt::Image firstPicture = view->playImage()->image().pixels();
    const int firstAt = view->positionSeconds();
    EXPECT_GE(firstAt, kFirstFile);
    EXPECT_LT(firstAt, kFirstFile + 30);
    ASSERT_TRUE(rig.waitFor([&] { return view->positionSeconds() >= firstAt + 2; }, 15)) << view->timeText();
    EXPECT_GT(ui::imageDifference(firstPicture, view->playImage()->image().pixels()), 0.0);
    EXPECT_EQ(view->timeText().substr(0, 5), "08:00");
    rig.shot("playing");

    // A drag on the strip to the left, about six minutes later in the same file.
    auto& strip = view->timeLine()->scrollView();
    const double moved = dragStrip(rig, strip, 8);
    EXPECT_GE(moved, 8) << "the strip follows the finger";
    EXPECT_LE(moved, 12) << "and stays where the finger left it";
    int h = 0, m = 0, sec = 0;
    TTTimeLineView::timeFromOffset(strip.contentOffset().x, h, m, sec);
    const int target = h * 3600 + m * 60;
    EXPECT_GT(target, firstAt + 120);
    EXPECT_LT(target, kFirstFile + kFileSeconds);
    // The picture goes on from there and the label shows it.
    ASSERT_TRUE(rig.waitFor([&] {
        const int at = view->positionSeconds();
        return view->isWorkIdle() && view->isPlaying() && at >= target && at <= target + 20;
    }, 20)) << "at " << view->positionSeconds() << ", asked for " << target << "; playing " << view->isPlaying()
             << ", idle " << view->isWorkIdle() << ", stopped " << view->isStopped() << ", file "
             << view->fileIndex() << ", frames " << view->framesShown() << ", label " << view->timeText()
             << ", seeks " << rig.recorder(0).count(devsim::cmd::kSeekFile) << ", plays "
             << rig.recorder(0).count(devsim::cmd::kPlayFile);
    const int seekAt = view->positionSeconds();
    ASSERT_TRUE(rig.waitFor([&] { return view->positionSeconds() > seekAt; }, 10));
    char label[16];
    const int shownAt = view->positionSeconds();
    std::snprintf(label, sizeof label, "%02d:%02d:%02d", shownAt / 3600, shownAt / 60 % 60, shownAt % 60);
    EXPECT_EQ(view->timeText(), label);
    EXPECT_EQ(view->fileIndex(), 0);
    rig.shot("after-seek");

    // The clip around this moment (the panel's offsets as they come: ten seconds each way).
    tapNamed(rig, "btnShowCut");
    ASSERT_TRUE(rig.driver().isVisible(*view->cutView()));
    EXPECT_EQ(view->startField()->text(), "-10s");
    EXPECT_EQ(view->endField()->text(), "10s");
    rig.shot("clip-panel");
    EXPECT_TRUE(rig.recordings().empty());
    tapNamed(rig, "btnCut");
    ASSERT_TRUE(view->isDownloading());
    EXPECT_TRUE(rig.waitForText(JourneyRig::text("cutDownload"), 5));
    rig.shot("clip-downloading");
    ASSERT_TRUE(rig.waitForText(JourneyRig::text("cutSuccess"), 60))
        << "outcome " << int(view->lastClipOutcome()) << (view->hud() ? " " + view->hud()->labelText() : "");
    rig.shot("clip-saved");
    ASSERT_EQ(rig.recordings().size(), 1u);
    const std::string clip = rig.recordings().front();
    EXPECT_EQ(view->lastClipFile(), clip);
    EXPECT_GT(JourneyRig::videoFramesIn(clip), 0) << clip;
    const auto [from, to] = view->lastClipWindow();
    EXPECT_EQ(to - from, 20);
    // The playback goes on where the clip stopped it.
    ASSERT_TRUE(rig.waitFor([&] { return !view->isDownloading() && view->isWorkIdle() && view->isPlaying(); }, 20));
    EXPECT_EQ(BackgroundExit::shared().taskCount(), 0u) << "nothing is left for the program's end";
    const int resumedAt = view->positionSeconds();
    EXPECT_TRUE(rig.waitFor([&] { return view->positionSeconds() > resumedAt; }, 15));

    // Back out of the timeline; the media library's recordings list the clip.
    ASSERT_TRUE(rig.tapText("btnBack"));
    ASSERT_TRUE(rig.waitFor([&] { return timelineScreen(rig) == nullptr; }, 5));
    ASSERT_TRUE(rig.openRecordings(clip)) << clip;
    const std::string name = clip.substr(clip.find_last_of('/') + 1);
    EXPECT_TRUE(rig.waitForText(name, 5));
    rig.shot("recordings-list");
}

TEST(PlaybackJourney, AClipDownloadRunningWhenTheProgramEndsLeavesNoFile) {
    JourneyRig rig("playback-exit");
    rig.addRecorder("Recorder", 4, [](devsim::Settings& s) {
        withRecordings(s);
        s.faults.download_stall_after = 60; // the download goes quiet part way, its link open
    });
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    BackLinePlayerView* view = openFirstFile(rig);
    ASSERT_TRUE(view);

    tapNamed(rig, "btnShowCut");
    tapNamed(rig, "btnCut");
    ASSERT_TRUE(view->isDownloading());
    // The clip's recording has begun: its file is there, part written.
    ASSERT_TRUE(rig.waitFor([&] {
        auto* o = view->downloadOverlay();
        return o && o->progress() > 0 && rig.recordings().size() == 1;
    }, 20));
    EXPECT_EQ(BackgroundExit::shared().taskCount(), 1u);
    rig.shot("clip-downloading");

    // The program ends (the window closed): the download is cancelled and its file goes.
    rig.app().appDelegate().endProcess(1);
    EXPECT_TRUE(rig.recordings().empty()) << rig.recordings().front();
    EXPECT_EQ(BackgroundExit::shared().taskCount(), 0u);
    EXPECT_EQ(qxkry::existingInstance(), nullptr) << "the facade is released once the download has stopped";
    EXPECT_NE(view->lastClipOutcome(), BackLinePlayerView::ClipOutcome::Success);
}

} // namespace

TEST(PlaybackJourney, YesterdaysRecordingsAGapAndAFileThatRunsPastMidnight) {
    JourneyRig rig("playback-midnight");
    rig.addRecorder("Recorder", 4, withMidnight);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    rig.tab(1);
    auto search = searchScreen(rig);
    ASSERT_TRUE(search);
    auto* picker = search->datePicker();
    chooseChannel2(rig, *picker);

    // Yesterday on the date wheels (year, month, day); the end time then covers the whole day.
    const devsim::CivilTime yesterday = dayAt(1, 0, 0, 0);
    tapNamed(rig, "tfCalendar");
    auto& date = picker->datePicker();
    ASSERT_FALSE(date.isHidden());
    EXPECT_TRUE(spinWheel(rig, date.pickerView(), 0, yesterday.year - date.firstYear()));
    EXPECT_TRUE(spinWheel(rig, date.pickerView(), 1, yesterday.month - 1));
    EXPECT_TRUE(spinWheel(rig, date.pickerView(), 2, yesterday.day - 1));
    rig.shot("yesterday");
    tapNamed(rig, "pickerOK");
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", yesterday.year, yesterday.month, yesterday.day);
    EXPECT_EQ(fieldText(rig, "tfCalendar"), day);
    EXPECT_EQ(fieldText(rig, "tfStartTime"), "00:00:00");
    EXPECT_EQ(fieldText(rig, "tfEndTime"), "23:59:59");

    tapNamed(rig, "btnSearch");
    ASSERT_TRUE(rig.waitFor([&] { return !search->isSearching() && search->tableArray().size() == 2; }, 30))
        << search->tableArray().size() << " rows, status " << search->searchStatus();
    const std::string evening = search->tableArray()[0], midnight = search->tableArray()[1];
    EXPECT_NE(evening.find(" 23:30:00 - "), std::string::npos) << evening;
    EXPECT_NE(midnight.find(" 23:59:40 - "), std::string::npos) << midnight;
    EXPECT_NE(midnight.find("00:02:00"), std::string::npos) << midnight;
    rig.shot("search-results");

    rig.tapText(evening);
    ASSERT_TRUE(rig.waitFor([&] { return timelineScreen(rig) != nullptr; }, 5));
    auto screen = timelineScreen(rig);
    rig.driver().runUntilIdle();
    BackLinePlayerView* view = screen->playerView();
    ASSERT_TRUE(rig.waitFor([&] { return view->isPlaying() && view->framesShown() >= 5; }, 30)) << view->statusText();
    EXPECT_EQ(view->fileIndex(), 0);
    EXPECT_GE(view->positionSeconds(), kEveningFile);
    EXPECT_EQ(view->timeText().substr(0, 4), "23:3");

    // A drag into the gap after the evening file: the file after the gap plays from its start,
    // and the notice says so.
    auto& strip = view->timeLine()->scrollView();
    const double moved = dragStrip(rig, strip, 12);
    EXPECT_GE(moved, 12);
    // The notice names the moment the strip was left at (the marker has gone on to 23:59:40).
    int h = 0, m = 0, sec = 0;
    const std::string notice = view->lastNotice();
    const size_t at = notice.find("23:");
    ASSERT_NE(at, std::string::npos) << notice;
    ASSERT_EQ(std::sscanf(notice.c_str() + at, "%d:%d:%d", &h, &m, &sec), 3) << notice;
    const int gapAt = h * 3600 + m * 60 + sec;
    EXPECT_GT(gapAt, kEveningFile + 300) << notice;
    EXPECT_LT(gapAt, kMidnightFile) << notice;
    EXPECT_EQ(notice, rt::StringTable::main().format("playback_gapNext", {clockText(gapAt), "23:59:40"}));
    EXPECT_TRUE(rig.waitForText(view->lastNotice(), 5));
    rig.shot("gap-notice");
    ASSERT_TRUE(rig.waitFor([&] {
        return view->fileIndex() == 1 && view->isWorkIdle() && view->isPlaying() &&
               view->positionSeconds() >= kMidnightFile;
    }, 20)) << "file " << view->fileIndex() << " at " << view->timeText() << ", stopped " << view->isStopped();
    EXPECT_FALSE(view->isStopped());

    // Its clock runs forward from its start in the evening...
    const int started = view->positionSeconds();
    EXPECT_EQ(view->timeText().substr(0, 6), "23:59:") << view->timeText();
    ASSERT_TRUE(rig.waitFor([&] {
        const int now = view->positionSeconds();
        return now > started && now >= kMidnightFile && now < 24 * 3600;
    }, 10)) << view->timeText();

    // ... and on past midnight it reads the early morning and still runs forward; the marker
    // rests at the end of the day, and the same file goes on.
    ASSERT_TRUE(rig.waitFor([&] { return view->positionSeconds() < 3600; }, 40)) << view->timeText();
    const int after = view->positionSeconds();
    EXPECT_EQ(view->timeText().substr(0, 4), "00:0") << view->timeText();
    ASSERT_TRUE(rig.waitFor([&] { return view->positionSeconds() > after && view->positionSeconds() < 3600; }, 10))
        << view->timeText();
    EXPECT_EQ(view->fileIndex(), 1);
    EXPECT_FALSE(view->isStopped());
    EXPECT_NEAR(strip.contentOffset().x, TTTimeLineDayWidth, 1.0);
    rig.shot("after-midnight");

    ASSERT_TRUE(rig.tapText("btnBack"));
    ASSERT_TRUE(rig.waitFor([&] { return timelineScreen(rig) == nullptr; }, 5));
}
