// Playback as a user walks it through the program: the PlayBack tab, the recorder, a channel and
// the whole of today chosen in the bottom sheet, Search, a row opened; the file plays on the
// timeline, a drag on the strip seeks, the clip around the moment is saved into the recordings
// folder (a movie libavformat reads, as long as the clip's span) and the media library lists it.
// A whole day of the demo recorder lists every file; letting go of the strip plays what the
// marker shows, to the second, in both sizes and turned; Ctrl+wheel zooms the strip; the speed
// shows and Fast and Slow change it; a recording always stops and no seek ends it. And a clip
// download that is still running when the program ends leaves no partial file behind.
#include "JourneyRig.h"
#include "PlaybackSteps.h"

#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/PickerView.h"
#include "platform/ui/kit/Toast.h"
#include "playback/BackLineViewController.h"
#include "playback/MyDatePicker.h"
#include "playback/PlayBackViewController.h"
#include "playback/medialib/MediaLibViewController.h"
#include "playback/medialib/RecordViewController.h"
#include "base/BackgroundExit.h"
#include "platform/runtime/StringTable.h"
#include "sdk/device/facade/qxkry.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <functional>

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

// The recorder with today's recordings on every channel.
void withRecordings(devsim::Settings& s) {
    s.recordings = devsim::make_recordings(todayAt(8, 0, 0), s.channels, 3, kFileSeconds, 60);
}

// What libavformat reads as the movie's length, in seconds (-1 when it can't open it).
double movieSeconds(const std::string& path) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0) return -1;
    double seconds = -1;
    if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->duration != AV_NOPTS_VALUE)
        seconds = double(fmt->duration) / AV_TIME_BASE;
    avformat_close_input(&fmt);
    return seconds;
}

// The bottom sheet's device and channel wheels: the recorder (the only device), channel 2.
void chooseChannel2(JourneyRig& rig, MyDatePicker& picker) {
    journey::tapNamed(rig, "tfDevName");
    EXPECT_TRUE(rig.waitFor([&] { return !picker.isHidden() && !picker.isLoadingDevices(); }, 10));
    EXPECT_TRUE(journey::spinWheel(rig, picker.pickerView(), 0, 0));
    EXPECT_TRUE(journey::spinWheel(rig, picker.pickerView(), 1, 1));
    rig.shot("device-and-channel");
    journey::tapNamed(rig, "pickerOK");
    EXPECT_EQ(journey::fieldText(rig, "tfDevName"), "Recorder");
    EXPECT_EQ(journey::fieldText(rig, "tfChnNum"), "2");
}

// PlayBack tab: the recorder's channel 2, today from 00:00:00 to 23:59:59, Search, then the row of
// the first file. Answers the playback view once it shows pictures.
BackLinePlayerView* openFirstFile(JourneyRig& rig) {
    rig.tab(1);
    auto search = journey::searchScreen(rig);
    EXPECT_TRUE(search);
    if (!search) return nullptr;
    rig.shot("search-form");
    auto* picker = search->datePicker();

    // The device and its channel.
    chooseChannel2(rig, *picker);

    // The end of the day as the end time.
    journey::tapNamed(rig, "tfEndTime");
    EXPECT_FALSE(picker->isHidden());
    for (auto [component, row] : {std::pair{0, 23}, {1, 59}, {2, 59}})
        EXPECT_TRUE(journey::spinWheel(rig, picker->pickerView(), component, row)) << component;
    journey::tapNamed(rig, "pickerOK");
    EXPECT_EQ(journey::fieldText(rig, "tfEndTime"), "23:59:59");

    journey::tapNamed(rig, "btnSearch");
    EXPECT_TRUE(rig.waitFor([&] { return !search->isSearching() && search->tableArray().size() == 3; }, 30))
        << search->tableArray().size() << " rows, status " << search->searchStatus();
    EXPECT_FALSE(rig.alertMessage()) << *rig.alertMessage();
    rig.shot("search-results");
    if (search->tableArray().size() != 3) return nullptr;
    const std::string first = search->tableArray()[0];
    EXPECT_NE(first.find(" 08:00:00 - "), std::string::npos) << first;
    rig.tapText(first);
    EXPECT_TRUE(rig.waitFor([&] { return journey::timelineScreen(rig) != nullptr; }, 5));
    auto screen = journey::timelineScreen(rig);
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
    // The file's request has come back too: until then a drag on the strip is refused with an alert.
    ASSERT_TRUE(rig.waitFor([&] { return view->positionSeconds() >= firstAt + 2 && view->isWorkIdle(); }, 15))
        << view->timeText();
    EXPECT_GT(ui::imageDifference(firstPicture, view->playImage()->image().pixels()), 0.0);
    EXPECT_EQ(view->timeText().substr(0, 5), "08:00");
    rig.shot("playing");

    // A drag on the strip to the left, about six minutes later in the same file.
    auto& strip = view->timeLine()->scrollView();
    const double moved = journey::dragStrip(rig, strip, 8);
    EXPECT_GE(moved, 8) << "the strip follows the finger";
    EXPECT_LE(moved, 12) << "and stays where the finger left it";
    int h = 0, m = 0, sec = 0;
    TTTimeLineView::timeFromOffset(strip.contentOffset().x, h, m, sec);
    const int target = h * 3600 + m * 60 + sec;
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
    journey::tapNamed(rig, "btnShowCut");
    ASSERT_TRUE(rig.driver().isVisible(*view->cutView()));
    EXPECT_EQ(view->startField()->text(), "-10s");
    EXPECT_EQ(view->endField()->text(), "10s");
    rig.shot("clip-panel");
    EXPECT_TRUE(rig.recordings().empty());
    journey::tapNamed(rig, "btnCut");
    ASSERT_TRUE(view->isDownloading());
    EXPECT_TRUE(rig.waitForText(JourneyRig::text("cutDownload"), 5));
    rig.shot("clip-downloading");
    ASSERT_TRUE(rig.waitFor([&] { return !view->lastClipFile().empty() && rig.noticeMessage(); }, 60))
        << "outcome " << int(view->lastClipOutcome()) << (view->hud() ? " " + view->hud()->labelText() : "");
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::savedIn("cutSavedIn", view->lastClipFile()));
    rig.shot("clip-saved");
    ASSERT_EQ(rig.recordings().size(), 1u);
    const std::string clip = rig.recordings().front();
    EXPECT_EQ(view->lastClipFile(), clip);
    EXPECT_GT(JourneyRig::videoFramesIn(clip), 0) << clip;
    const auto [from, to] = view->lastClipWindow();
    EXPECT_EQ(to - from, 20);
    // The file holds the clip's span (within a key-frame interval at each end), not the recording
    // it was cut from.
    constexpr double kKeyFrameInterval = 10.0 / 25; // the rig's recorders: a key frame every 10 of 25 a second
    EXPECT_NEAR(movieSeconds(clip), 20.0, 2 * kKeyFrameInterval) << clip;
    // The playback goes on where the clip stopped it.
    ASSERT_TRUE(rig.waitFor([&] { return !view->isDownloading() && view->isWorkIdle() && view->isPlaying(); }, 20));
    EXPECT_EQ(BackgroundExit::shared().taskCount(), 0u) << "nothing is left for the program's end";
    const int resumedAt = view->positionSeconds();
    EXPECT_TRUE(rig.waitFor([&] { return view->positionSeconds() > resumedAt; }, 15));

    // Back out of the timeline; the media library's recordings list the clip.
    ASSERT_TRUE(rig.tapText("btnBack"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::timelineScreen(rig) == nullptr; }, 5));
    auto list = rig.openRecordings(clip);
    ASSERT_TRUE(list) << clip;
    const std::string name = clip.substr(clip.find_last_of('/') + 1);
    EXPECT_TRUE(rig.waitForText(name, 5));
    // Under its name, the channel it is of and its length.
    char length[16];
    std::snprintf(length, sizeof length, "0:%02d", int(movieSeconds(clip) + 0.5));
    const std::string detail = rt::StringTable::main().format("chn%i", {2}) + " \u00b7 " + length;
    EXPECT_TRUE(rig.waitFor([&] { return list->detailText(clip) == detail; }, 10)) << list->detailText(clip);
    EXPECT_TRUE(rig.waitForText(detail, 5)) << detail;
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

    journey::tapNamed(rig, "btnShowCut");
    journey::tapNamed(rig, "btnCut");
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
    EXPECT_TRUE(rig.app().facade()->released()) << "the facade is released once the download has stopped";
    EXPECT_NE(view->lastClipOutcome(), BackLinePlayerView::ClipOutcome::Success);
}

} // namespace

TEST(PlaybackJourney, YesterdaysRecordingsAGapAndAFileThatRunsPastMidnight) {
    JourneyRig rig("playback-midnight");
    rig.addRecorder("Recorder", 4, withMidnight);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    rig.tab(1);
    auto search = journey::searchScreen(rig);
    ASSERT_TRUE(search);
    auto* picker = search->datePicker();
    chooseChannel2(rig, *picker);

    // Yesterday on the date wheels (year, month, day); the end time then covers the whole day.
    const devsim::CivilTime yesterday = dayAt(1, 0, 0, 0);
    journey::tapNamed(rig, "tfCalendar");
    auto& date = picker->datePicker();
    ASSERT_FALSE(date.isHidden());
    EXPECT_TRUE(journey::spinWheel(rig, date.pickerView(), 0, yesterday.year - date.firstYear()));
    EXPECT_TRUE(journey::spinWheel(rig, date.pickerView(), 1, yesterday.month - 1));
    EXPECT_TRUE(journey::spinWheel(rig, date.pickerView(), 2, yesterday.day - 1));
    rig.shot("yesterday");
    journey::tapNamed(rig, "pickerOK");
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", yesterday.year, yesterday.month, yesterday.day);
    EXPECT_EQ(journey::fieldText(rig, "tfCalendar"), day);
    EXPECT_EQ(journey::fieldText(rig, "tfStartTime"), "00:00:00");
    EXPECT_EQ(journey::fieldText(rig, "tfEndTime"), "23:59:59");

    journey::tapNamed(rig, "btnSearch");
    ASSERT_TRUE(rig.waitFor([&] { return !search->isSearching() && search->tableArray().size() == 2; }, 30))
        << search->tableArray().size() << " rows, status " << search->searchStatus();
    const std::string evening = search->tableArray()[0], midnight = search->tableArray()[1];
    EXPECT_NE(evening.find(" 23:30:00 - "), std::string::npos) << evening;
    // The file across midnight, cut at the end of this day.
    EXPECT_EQ(midnight, std::string(day) + " 23:59:40 - " + day + " 23:59:59");
    rig.shot("search-results");

    rig.tapText(evening);
    ASSERT_TRUE(rig.waitFor([&] { return journey::timelineScreen(rig) != nullptr; }, 5));
    auto screen = journey::timelineScreen(rig);
    rig.driver().runUntilIdle();
    BackLinePlayerView* view = screen->playerView();
    ASSERT_TRUE(rig.waitFor([&] { return view->isPlaying() && view->framesShown() >= 5 && view->isWorkIdle(); }, 30))
        << view->statusText();
    EXPECT_EQ(view->fileIndex(), 0);
    EXPECT_GE(view->positionSeconds(), kEveningFile);
    EXPECT_EQ(view->timeText().substr(0, 4), "23:3");

    // A drag into the gap after the evening file: the file after the gap plays from its start,
    // and the notice says so.
    auto& strip = view->timeLine()->scrollView();
    const double moved = journey::dragStrip(rig, strip, 12);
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

    // Its clock runs forward from its start in the evening up to the end of the day, where this
    // day's playback ends.
    const int started = view->positionSeconds();
    EXPECT_EQ(view->timeText().substr(0, 6), "23:59:") << view->timeText();
    ASSERT_TRUE(rig.waitFor([&] { return view->positionSeconds() > started; }, 10)) << view->timeText();
    ASSERT_TRUE(rig.waitFor([&] { return view->isStopped(); }, 40)) << view->timeText();
    EXPECT_GE(view->positionSeconds(), 24 * 3600 - 2) << view->timeText();
    EXPECT_EQ(view->fileIndex(), 1);
    rig.shot("end-of-day");
    ASSERT_TRUE(rig.tapText("btnBack"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::timelineScreen(rig) == nullptr; }, 5));
    rig.driver().runUntilIdle(); // the search form has slid back in

    // Today lists the rest of that file first, from midnight, and it plays from there.
    const devsim::CivilTime today = dayAt(0, 0, 0, 0);
    journey::tapNamed(rig, "tfCalendar");
    EXPECT_TRUE(journey::spinWheel(rig, date.pickerView(), 0, today.year - date.firstYear()));
    EXPECT_TRUE(journey::spinWheel(rig, date.pickerView(), 1, today.month - 1));
    EXPECT_TRUE(journey::spinWheel(rig, date.pickerView(), 2, today.day - 1));
    journey::tapNamed(rig, "pickerOK");
    journey::tapNamed(rig, "btnSearch");
    ASSERT_TRUE(rig.waitFor([&] { return !search->isSearching() && search->tableArray().size() == 1; }, 30))
        << search->tableArray().size() << " rows, status " << search->searchStatus();
    char todayText[16];
    std::snprintf(todayText, sizeof todayText, "%04d-%02d-%02d", today.year, today.month, today.day);
    const std::string morning = search->tableArray()[0];
    EXPECT_EQ(morning, std::string(todayText) + " 00:00:00 - " + todayText + " 00:02:00");
    rig.tapText(morning);
    ASSERT_TRUE(rig.waitFor([&] { return journey::timelineScreen(rig) != nullptr; }, 5));
    rig.driver().runUntilIdle();
    view = journey::timelineScreen(rig)->playerView();
    ASSERT_TRUE(rig.waitFor([&] { return view->isPlaying() && view->framesShown() >= 5; }, 30)) << view->statusText();
    const int early = view->positionSeconds();
    EXPECT_LT(early, 30) << view->timeText();
    ASSERT_TRUE(rig.waitFor([&] { return view->positionSeconds() > early; }, 10)) << view->timeText();
    EXPECT_EQ(view->timeText().substr(0, 5), "00:00");
    rig.shot("after-midnight");

    ASSERT_TRUE(rig.tapText("btnBack"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::timelineScreen(rig) == nullptr; }, 5));
}

namespace {

// The demo recorder's two days (as scripts/run starts it): a ten-minute file every half hour of
// yesterday and today, and one from 23:55 yesterday to 00:05 today in place of today's first.
void withDemoDays(devsim::Settings& s) {
    s.main_width = 160, s.main_height = 128;
    s.recordings = devsim::day_recordings(dayAt(1, 0, 0, 0), s.channels);
    const auto today = devsim::day_recordings(dayAt(0, 0, 0, 0), s.channels);
    s.recordings.insert(s.recordings.end(), today.begin(), today.end());
    devsim::add_recording(s.recordings, dayAt(1, 23, 55, 0), 600, s.channels);
}

std::string dayText(const devsim::CivilTime& d) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

// The day on the date wheels of the search form.
void chooseDay(JourneyRig& rig, PlayBackViewController& search, const devsim::CivilTime& d) {
    auto& date = search.datePicker()->datePicker();
    journey::tapNamed(rig, "tfCalendar");
    EXPECT_TRUE(journey::spinWheel(rig, date.pickerView(), 0, d.year - date.firstYear()));
    EXPECT_TRUE(journey::spinWheel(rig, date.pickerView(), 1, d.month - 1));
    EXPECT_TRUE(journey::spinWheel(rig, date.pickerView(), 2, d.day - 1));
    journey::tapNamed(rig, "pickerOK");
    EXPECT_EQ(journey::fieldText(rig, "tfCalendar"), dayText(d));
}

// The end of the day as the end time.
void chooseDayEnd(JourneyRig& rig, PlayBackViewController& search) {
    auto* picker = search.datePicker();
    journey::tapNamed(rig, "tfEndTime");
    for (auto [component, row] : {std::pair{0, 23}, {1, 59}, {2, 59}})
        EXPECT_TRUE(journey::spinWheel(rig, picker->pickerView(), component, row)) << component;
    journey::tapNamed(rig, "pickerOK");
    EXPECT_EQ(journey::fieldText(rig, "tfEndTime"), "23:59:59");
}

// The table that shows `rowText` (a row on screen), or null.
ui::TableView* tableOf(JourneyRig& rig, const std::string& rowText) {
    for (ui::View* v = rig.find(rowText); v; v = v->superview())
        if (auto* t = dynamic_cast<ui::TableView*>(v)) return t;
    return nullptr;
}

// Scrolls the result list with the finger until the row shows, then taps it.
bool tapRow(JourneyRig& rig, PlayBackViewController& search, const std::string& rowText) {
    ui::TableView* table = tableOf(rig, search.tableArray().front());
    if (!table) table = tableOf(rig, search.tableArray().back());
    for (int tries = 0; tries < 40 && table; ++tries) {
        if (ui::View* v = rig.find(rowText)) {
            const ui::Point c = ui::TestDriver::centerOf(*v);
            const double top = table->convertToWindow(table->bounds().origin).y;
            if (c.y > top + 4 && c.y < top + table->bounds().height() - 4) {
                rig.driver().settle();
                rig.tap(*v);
                return true;
            }
        }
        // Up towards later rows unless the row is above.
        const auto& rows = search.tableArray();
        const auto want = std::find(rows.begin(), rows.end(), rowText) - rows.begin();
        const auto shown = table->indexPathsForVisibleRows();
        const bool up = shown.empty() || want > shown.back().row;
        const ui::Point mid = ui::TestDriver::centerOf(*table);
        const double reach = table->bounds().height() / 3;
        rig.driver().drag(ui::Point{mid.x, mid.y + (up ? reach : -reach) / 2},
                          ui::Point{mid.x, mid.y - (up ? reach : -reach) / 2}, 10);
        rig.driver().advance(0.05);
        rig.driver().runUntilIdle();
    }
    return false;
}

// Searches the recorder's channel 2 (chosen already) for the whole day the form shows.
bool searchForm(JourneyRig& rig, PlayBackViewController& search, size_t rows) {
    journey::tapNamed(rig, "btnSearch");
    const bool ok = rig.waitFor([&] { return !search.isSearching() && search.tableArray().size() == rows; }, 60);
    EXPECT_TRUE(ok) << search.tableArray().size() << " rows, status " << search.searchStatus();
    EXPECT_FALSE(rig.alertMessage()) << *rig.alertMessage();
    return ok;
}

BackLinePlayerView* waitForPlayback(JourneyRig& rig) {
    if (!rig.waitFor([&] { return journey::timelineScreen(rig) != nullptr; }, 5)) return nullptr;
    rig.driver().runUntilIdle();
    BackLinePlayerView* view = journey::timelineScreen(rig)->playerView();
    EXPECT_TRUE(rig.waitFor([&] { return view->isPlaying() && view->framesShown() >= 3 && view->isWorkIdle(); }, 30))
        << view->statusText();
    return view;
}

void leavePlayback(JourneyRig& rig) {
    ASSERT_TRUE(rig.tapText("btnBack"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::timelineScreen(rig) == nullptr; }, 5));
    rig.driver().runUntilIdle();
}

} // namespace

// A whole day of the demo recorder: every file of the day is a row, the one across midnight on
// both days cut at midnight, and each of those rows plays.
TEST(PlaybackJourney, AWholeDayOfTheDemoRecorderListsEveryFile) {
    JourneyRig rig("playback-day");
    rig.addRecorder("Recorder", 4, withDemoDays);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    rig.tab(1);
    auto search = journey::searchScreen(rig);
    ASSERT_TRUE(search);
    chooseChannel2(rig, *search->datePicker());
    const devsim::CivilTime today = dayAt(0, 0, 0, 0), yesterday = dayAt(1, 0, 0, 0);
    const std::string t = dayText(today), y = dayText(yesterday);

    // Today, 00:00:00 to 23:59:59: the end of the file that began yesterday evening, then a file
    // every half hour from 00:30 to 23:30.
    chooseDayEnd(rig, *search);
    ASSERT_TRUE(searchForm(rig, *search, 48));
    std::vector<std::string> want{t + " 00:00:00 - " + t + " 00:05:00"};
    for (int i = 1; i < 48; ++i) {
        char row[64];
        std::snprintf(row, sizeof row, "%s %02d:%02d:00 - %s %02d:%02d:00", t.c_str(), i / 2, i % 2 * 30, t.c_str(),
                      i / 2, i % 2 * 30 + 10);
        want.push_back(row);
    }
    EXPECT_EQ(search->tableArray(), want);
    rig.shot("today");
    // The last row is there to scroll to, and plays; the day's 48 files are bars on the strip.
    ASSERT_TRUE(tapRow(rig, *search, want.back()));
    rig.shot("today-last-row");
    BackLinePlayerView* view = waitForPlayback(rig);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->fileIndex(), 47);
    EXPECT_EQ(view->timeLine()->drawView().drawInfoArray().size(), 48u);
    EXPECT_GE(view->positionSeconds(), 23 * 3600 + 30 * 60);
    rig.shot("today-last-file");
    leavePlayback(rig);
    // The first row plays from midnight.
    ASSERT_TRUE(tapRow(rig, *search, want.front()));
    view = waitForPlayback(rig);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->fileIndex(), 0);
    EXPECT_LT(view->positionSeconds(), 300) << view->timeText();
    rig.shot("today-from-midnight");
    leavePlayback(rig);

    // Yesterday: 48 half-hourly files and the start of the one that runs into today.
    chooseDay(rig, *search, yesterday);
    EXPECT_EQ(journey::fieldText(rig, "tfEndTime"), "23:59:59");
    ASSERT_TRUE(searchForm(rig, *search, 49));
    EXPECT_EQ(search->tableArray().front(), y + " 00:00:00 - " + y + " 00:10:00");
    EXPECT_EQ(search->tableArray()[47], y + " 23:30:00 - " + y + " 23:40:00");
    EXPECT_EQ(search->tableArray()[48], y + " 23:55:00 - " + y + " 23:59:59");
    ASSERT_TRUE(tapRow(rig, *search, search->tableArray()[48]));
    rig.shot("yesterday-last-row");
    view = waitForPlayback(rig);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->fileIndex(), 48);
    EXPECT_GE(view->positionSeconds(), 23 * 3600 + 55 * 60) << view->timeText();
    rig.shot("yesterday-last-file");
    leavePlayback(rig);
}

namespace {

// Three ten-minute files of today from 08:00, ten minutes apart: 08:00-08:10, 08:20-08:30 and
// 08:40-08:50, small pictures.
constexpr int kSpaced[3] = {8 * 3600, 8 * 3600 + 20 * 60, 8 * 3600 + 40 * 60};
void withSpacedFiles(devsim::Settings& s) {
    s.main_width = 160, s.main_height = 128;
    s.recordings = devsim::make_recordings(todayAt(8, 0, 0), s.channels, 3, kFileSeconds, kFileSeconds);
}

// What the strip showed as the finger lifted: the time under the marker and the label's text.
struct LetGo {
    int at = 0;
    std::string label;
};

// Drags the strip with one finger by `points` (to the left: later), in moves of a few points,
// then holds the finger still a moment, as a hand does, and lifts it without moving again.
LetGo holdAndRelease(JourneyRig& rig, BackLinePlayerView& view, double points) {
    ui::ScrollView& strip = view.timeLine()->scrollView();
    auto& d = rig.driver();
    auto& w = d.window();
    constexpr int kFinger = 7002;
    ui::Point p = ui::TestDriver::centerOf(strip);
    p.x += points > 0 ? 100 : -100;
    w.sendTouch(kFinger, ui::TouchPhase::Began, p);
    const int steps = std::max(2, int(std::abs(points) / 3));
    const double step = points / steps;
    for (int i = 0; i < steps; ++i) {
        d.advance(ui::TestDriver::kFrame);
        p.x -= step;
        w.sendTouch(kFinger, ui::TouchPhase::Moved, p);
    }
    d.advance(0.3); // held still
    const LetGo shown{view.timeLine()->secondsAtOffset(strip.contentOffset().x), view.timeText()};
    w.sendTouch(kFinger, ui::TouchPhase::Ended, p);
    d.runUntilIdle();
    return shown;
}

// The texts of the notices showing over the playback.
std::vector<std::string> noticesShown(ui::View& v) {
    std::vector<std::string> out;
    if (v.isHidden()) return out;
    if (auto* t = dynamic_cast<ui::Toast*>(&v); t && t->alpha() > 0.01) out.push_back(t->text());
    for (auto& sub : v.subviews()) {
        auto more = noticesShown(*sub);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

int fileAt(int t) {
    for (int i = 0; i < 3; ++i)
        if (t >= kSpaced[i] && t < kSpaced[i] + kFileSeconds) return i;
    return -1;
}

// Lets the strip go at `target` (a time of day; a drag of what it takes from where it is) and
// checks that what the marker and the label showed when the finger lifted is what plays.
void letGoAt(JourneyRig& rig, BackLinePlayerView& view, int target, const std::string& what) {
    SCOPED_TRACE(what);
    auto& tl = *view.timeLine();
    auto& strip = tl.scrollView();
    auto& dev = rig.recorder(0);
    ASSERT_TRUE(rig.waitFor([&] { return view.isWorkIdle() && !view.isDownloading() && !view.hud(); }, 20));
    const double points = tl.offsetOf(target / 3600, target / 60 % 60, target % 60) - strip.contentOffset().x;
    const size_t seeks = dev.count(devsim::cmd::kSeekFile), plays = dev.count(devsim::cmd::kPlayFile);
    const LetGo shown = holdAndRelease(rig, view, points);
    // What the finger left under the marker; the label said just that as the finger lifted.
    const int at = shown.at;
    EXPECT_NEAR(at, target, 60) << "the strip follows the finger";
    const std::string label = clockText(at);
    EXPECT_EQ(shown.label, label);
    const int file = fileAt(at);
    if (file >= 0) {
        // The recorder is asked for that second of that file, and the pictures come from there.
        ASSERT_TRUE(rig.waitFor([&] {
            return dev.count(devsim::cmd::kSeekFile) > seeks || dev.count(devsim::cmd::kPlayFile) > plays;
        }, 10));
        const int frames = view.framesShown();
        // Meanwhile the clock never goes back to a moment before the one let go at (a picture of
        // the moment left, still on its way to the screen, would take it there for a while); the
        // recorder stamps its frames to the second, so the first may read a second earlier.
        int earliest = view.positionSeconds();
        ASSERT_TRUE(rig.waitFor([&] {
            const int p = view.positionSeconds();
            earliest = std::min(earliest, p);
            return view.isWorkIdle() && view.isPlaying() && view.framesShown() > frames + 10 && p >= at && p <= at + 4;
        }, 20)) << view.timeText() << ", let go at " << label;
        EXPECT_GE(earliest, at - 1) << clockText(earliest) << " shown after letting go at " << label;
        EXPECT_EQ(view.fileIndex(), file);
        // A notice of an earlier drag (a gap it fell into) went with the new drag.
        EXPECT_TRUE(noticesShown(view).empty()) << noticesShown(view).front();
        rig.pause(0.5);
        EXPECT_GE(view.positionSeconds(), at) << view.timeText() << ", let go at " << label;
        EXPECT_LE(view.positionSeconds(), at + 6) << view.timeText() << ", let go at " << label;
    } else {
        // Between files: the next recording plays from its start, and the notice names the very
        // second the strip was left at.
        int next = -1;
        for (int i = 2; i >= 0; --i)
            if (kSpaced[i] > at) next = i;
        ASSERT_GE(next, 0);
        EXPECT_EQ(view.lastNotice(), rt::StringTable::main().format("playback_gapNext", {label, clockText(kSpaced[next])}));
        ASSERT_TRUE(rig.waitFor([&] { return view.isWorkIdle() && view.isPlaying() && view.fileIndex() == next; }, 20));
        EXPECT_GE(view.positionSeconds(), kSpaced[next]);
        EXPECT_LE(view.positionSeconds(), kSpaced[next] + 4);
    }
}

// Turns the mouse wheel with Ctrl held over a view, as the window's display takes it.
void ctrlWheel(JourneyRig& rig, ui::View& over, int notches) {
    const ui::Point c = ui::TestDriver::centerOf(over);
    const double scale = rig.driver().display().scale();
    SDL_SetModState(KMOD_LCTRL);
    for (int i = 0; i < std::abs(notches); ++i) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = notches > 0 ? 1 : -1;
        e.wheel.preciseY = float(e.wheel.y);
        e.wheel.mouseX = int(c.x * scale);
        e.wheel.mouseY = int(c.y * scale);
        rig.driver().display().handleEvent(e);
        rig.driver().advance(0.02);
    }
    SDL_SetModState(KMOD_NONE);
    rig.driver().runUntilIdle();
}

void stripJourney(const std::string& name, const ui::Screen& screen) {
    JourneyRig rig(name, screen);
    rig.addRecorder("Recorder", 4, withSpacedFiles);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    BackLinePlayerView* view = openFirstFile(rig);
    ASSERT_TRUE(view);
    rig.shot("playing");

    // A short drag (three points, about two minutes), then points inside files and in gaps.
    const int now = view->positionSeconds();
    letGoAt(rig, *view, now + 140, "a short drag");
    rig.shot("short-drag");
    letGoAt(rig, *view, now + 140 + 300, "five minutes on inside the file playing, soon after the last drop");
    letGoAt(rig, *view, 8 * 3600 + 25 * 60 + 17, "inside the second file");
    letGoAt(rig, *view, 8 * 3600 + 35 * 60, "in the gap before the third file");
    rig.shot("gap");
    letGoAt(rig, *view, 7 * 3600 + 40 * 60, "before the first file");
    letGoAt(rig, *view, 8 * 3600 + 47 * 60 + 30, "inside the third file");
    rig.shot("third-file");

    // Ctrl+wheel over the strip zooms its scale around the marker: the time there stays, nothing
    // is sought, and a drag then reaches a second more closely.
    auto& tl = *view->timeLine();
    const size_t seeks = rig.recorder(0).count(devsim::cmd::kSeekFile);
    const double hourBefore = tl.hourWidth();
    ctrlWheel(rig, tl.scrollView(), 12);
    EXPECT_GT(tl.hourWidth(), 3 * hourBefore) << "Ctrl+wheel zooms";
    EXPECT_NEAR(tl.secondsAtOffset(tl.scrollView().contentOffset().x), view->positionSeconds(), 3);
    EXPECT_EQ(rig.recorder(0).count(devsim::cmd::kSeekFile), seeks);
    rig.shot("zoomed");
    letGoAt(rig, *view, 8 * 3600 + 45 * 60 + 7, "zoomed, inside the third file");
    ctrlWheel(rig, tl.scrollView(), -12);
    EXPECT_NEAR(tl.hourWidth(), hourBefore, 1e-6);

    // Turned to landscape the strip still plays what it shows.
    rig.driver().rotate(ui::Orientation::LandscapeLeft);
    rig.driver().runUntilIdle();
    ASSERT_TRUE(rig.driver().isVisible(tl));
    letGoAt(rig, *view, 8 * 3600 + 22 * 60 + 40, "landscape, inside the second file");
    rig.shot("landscape");
    letGoAt(rig, *view, 8 * 3600 + 15 * 60, "landscape, in the gap before the second file");
    rig.driver().rotate(ui::Orientation::Portrait);
    rig.driver().runUntilIdle();
}

} // namespace

TEST(PlaybackJourney, LettingGoOfTheStripPlaysWhatTheMarkerShowsTall) {
    stripJourney("playback-strip", ui::Screen::tallScreen());
}

TEST(PlaybackJourney, LettingGoOfTheStripPlaysWhatTheMarkerShowsShort) {
    stripJourney("playback-strip", ui::Screen::shortScreen());
}

namespace {

// How fast the playback clock runs over `seconds` of real time; `meanwhile` sees the screen as it
// goes.
double clockRate(JourneyRig& rig, BackLinePlayerView& view, double seconds,
                 const std::function<void()>& meanwhile = {}) {
    const int from = view.positionSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const auto until = t0 + std::chrono::duration<double>(seconds);
    rig.waitFor([&] {
        if (meanwhile) meanwhile();
        return std::chrono::steady_clock::now() >= until;
    }, seconds + 5);
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (view.positionSeconds() - from) / real;
}

// The number in a speed label such as "Fast 4×", or 0.
int rateIn(const std::string& label) {
    const size_t digit = label.find_first_of("0123456789");
    return digit == std::string::npos ? 0 : std::atoi(label.c_str() + digit);
}

} // namespace

// The speed shows over the picture, and Slow and Fast change how fast the recording runs; paused,
// a snapshot says to press Play first.
TEST(PlaybackJourney, TheSpeedShowsAndFastAndSlowChangeIt) {
    JourneyRig rig("playback-speed");
    rig.addRecorder("Recorder", 4, withSpacedFiles);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    BackLinePlayerView* view = openFirstFile(rig);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->speedText(), JourneyRig::text("playback_speedNormal"));
    EXPECT_TRUE(rig.waitForText(JourneyRig::text("playback_speedNormal"), 5));
    const double normal = clockRate(rig, *view, 4);
    EXPECT_GT(normal, 0.6);
    EXPECT_LT(normal, 1.5);

    journey::tapNamed(rig, "btnSlow");
    EXPECT_EQ(view->speedText(), JourneyRig::text("playback_speedSlow"));
    rig.shot("slow");
    const double slow = clockRate(rig, *view, 6);
    EXPECT_GT(slow, 0.2);
    EXPECT_LT(slow, 0.8);

    journey::tapNamed(rig, "btnFast");
    EXPECT_EQ(view->speedText(), JourneyRig::text("playback_speedFast")) << "the asked speed, until one is measured";
    // What the clock and the label said as the seconds went.
    struct Seen {
        double at;
        int position;
        int rate;
    };
    std::vector<Seen> seen;
    const auto t0 = std::chrono::steady_clock::now();
    // As Fast starts, the player first runs through the pictures it holds, faster than the
    // recorder then sends: the label gives no rate of that run.
    const double fast = clockRate(rig, *view, 6, [&] {
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        seen.push_back({at, view->positionSeconds(), rateIn(view->speedText())});
    });
    EXPECT_GT(fast, 2.5);
    // The label gives the rate it measures once it has settled, never one far above the rate the
    // clock ran at over the seconds before it (the label's own measure is of the last two).
    const std::string shown = view->speedText();
    EXPECT_GE(rateIn(shown), 2) << shown;
    for (const auto& s : seen) {
        if (s.rate == 0 || s.at < 3) continue;
        const auto from = std::find_if(seen.begin(), seen.end(), [&](const Seen& e) { return e.at >= s.at - 3; });
        const double clock = (s.position - from->position) / (s.at - from->at);
        EXPECT_LE(s.rate, 1.5 * clock + 1) << "at " << s.at << " s the clock ran at " << clock << "x over 3 s";
    }
    rig.shot("fast");

    journey::tapNamed(rig, "btnPlay");
    EXPECT_EQ(view->speedText(), JourneyRig::text("playback_speedNormal"));
    journey::tapNamed(rig, "btnPause");
    EXPECT_EQ(view->speedText(), JourneyRig::text("playback_speedPaused"));
    const int pausedAt = view->positionSeconds();
    rig.pause(1.5);
    EXPECT_LE(view->positionSeconds(), pausedAt + 1);
    // A snapshot while paused says what to do, as Rec does, and saves nothing.
    const size_t snapshots = rig.snapshots().size();
    journey::tapNamed(rig, "btnPhoto");
    ASSERT_TRUE(view->hud());
    EXPECT_EQ(view->hud()->labelText(), JourneyRig::text("playback_photoPlayFirst"));
    rig.shot("snapshot-while-paused");
    rig.pause(0.5);
    EXPECT_EQ(rig.snapshots().size(), snapshots);
}

// A recording of the playback stops whenever the user asks, also while the playback is paused
// or after the day's last file ended; and no seek ends it.
TEST(PlaybackJourney, ARecordingAlwaysStopsAndNoSeekEndsIt) {
    JourneyRig rig("playback-record");
    rig.addRecorder("Recorder", 4, withSpacedFiles);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    BackLinePlayerView* view = openFirstFile(rig);
    ASSERT_TRUE(view);
    auto& dev = rig.recorder(0);

    // Recording, then paused: the record button stops the recording.
    journey::tapNamed(rig, "btnRecord");
    ASSERT_TRUE(view->get_isRecord());
    const int frames = view->framesShown();
    ASSERT_TRUE(rig.waitFor([&] { return view->framesShown() > frames + 20; }, 20));
    journey::tapNamed(rig, "btnPause");
    const std::string savedBefore = view->lastSaved();
    journey::tapNamed(rig, "btnRecord");
    EXPECT_FALSE(view->get_isRecord());
    EXPECT_FALSE(view->recMarkShown());
    ASSERT_TRUE(rig.waitFor([&] { return view->lastSaved() != savedBefore; }, 10));
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::savedIn("videoSavedIn", view->lastSaved()));
    rig.shot("stopped-while-paused");
    EXPECT_EQ(rig.recordings().size(), 1u);

    // Recording again, a drag on the strip: it says to stop the recording first, the strip goes
    // back to the playback when let go, nothing is sought, and the recording goes on.
    // The notice has gone (it lies over the strip while it shows).
    ASSERT_TRUE(rig.waitFor([&] { return !view->hud() && !rig.noticeMessage(); }, 15));
    journey::tapNamed(rig, "btnPlay");
    ASSERT_TRUE(rig.waitFor([&] { return view->isPlaying(); }, 5));
    journey::tapNamed(rig, "btnRecord");
    ASSERT_TRUE(view->get_isRecord());
    const size_t seeks = dev.count(devsim::cmd::kSeekFile), plays = dev.count(devsim::cmd::kPlayFile);
    const int before = view->positionSeconds();
    auto& strip = view->timeLine()->scrollView();
    holdAndRelease(rig, *view, 20);
    EXPECT_EQ(rig.alertMessage(), JourneyRig::text("alertMsg39"));
    rig.shot("seek-refused");
    rig.dismissAlert();
    EXPECT_TRUE(view->get_isRecord());
    EXPECT_TRUE(view->recMarkShown());
    rig.pause(1);
    EXPECT_EQ(dev.count(devsim::cmd::kSeekFile), seeks);
    EXPECT_EQ(dev.count(devsim::cmd::kPlayFile), plays);
    EXPECT_GE(view->positionSeconds(), before);
    EXPECT_LE(view->positionSeconds(), before + 5);
    EXPECT_NEAR(view->timeLine()->secondsAtOffset(strip.contentOffset().x), view->positionSeconds(), 3);
    journey::tapNamed(rig, "btnRecord");
    EXPECT_FALSE(view->get_isRecord());
    ASSERT_TRUE(rig.waitFor([&] { return rig.recordings().size() == 2; }, 10));

    // The last file of the day, near its end: recording as it ends, the record button still stops
    // it, and the screen can be left.
    letGoAt(rig, *view, kSpaced[2] + kFileSeconds - 8, "near the end of the day's last file");
    journey::tapNamed(rig, "btnRecord");
    ASSERT_TRUE(view->get_isRecord());
    ASSERT_TRUE(rig.waitFor([&] { return view->isStopped(); }, 30)) << view->timeText();
    rig.shot("ended-while-recording");
    const std::string savedEarlier = view->lastSaved();
    journey::tapNamed(rig, "btnRecord");
    EXPECT_FALSE(view->get_isRecord());
    ASSERT_TRUE(rig.waitFor([&] { return view->lastSaved() != savedEarlier; }, 10));
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::savedIn("videoSavedIn", view->lastSaved()));
    EXPECT_TRUE(rig.waitFor([&] { return rig.recordings().size() == 3; }, 10));
    ASSERT_TRUE(rig.tapText("btnBack"));
    EXPECT_FALSE(rig.alertMessage()) << *rig.alertMessage();
    EXPECT_TRUE(rig.waitFor([&] { return journey::timelineScreen(rig) == nullptr; }, 5));
}
