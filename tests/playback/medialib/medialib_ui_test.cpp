// The media library menu, the recordings list and the recording player, on recordings made by the
// SDK's recorder.
#include "MediaHome.h"
#include "base/Common.h"
#include "playback/medialib/MediaLibViewController.h"
#include "playback/medialib/RecordManager.h"
#include "playback/medialib/RecordPlayerViewController.h"
#include "playback/medialib/RecordViewController.h"
#include "platform/runtime/Files.h"
#include "platform/ui/Application.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/AlertView.h"
#include "app/shell/MyTabBarController.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TableViewCell.h"

#include <gtest/gtest.h>

using medialibtest::MediaHome;
using rt::Files;
using namespace ui;

namespace {

// The back button is found by its localised title.
std::string backTitle() { return Common::LocalizedString("back"); }

// 2026-03-04 10:00:00 and 10:05:00 local time.
std::time_t localTime(int minute) {
    // mktime reads the fields as local wall-clock time, with tm_mon counted from 0. A tm_isdst of
    // -1 leaves mktime to decide daylight saving.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 4;
    tm.tm_hour = 10;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Keeps the library and its navigation controller alive for the test.
struct Library {
    std::shared_ptr<MediaLibViewController> lib;
    std::shared_ptr<MyNavController> nav;
};

// The RemoveFile given here goes to the library's constructor; tests that pass none give an empty
// one.
Library showLibrary(TestDriver& driver, RecordViewController::RemoveFile removeRecording = {}) {
    Library l;
    l.lib = ui::make<MediaLibViewController>(&svc::PhotoAlbum::shared(), &Application::shared(),
                                             std::move(removeRecording));
    l.nav = ui::make<MyNavController>(l.lib);
    l.nav->setBarBackground("navi_bg.png");  // as the app shell does
    ViewController::setRootViewController(driver.window(), l.nav);
    driver.runUntilIdle();
    return l;
}

// Returns nullptr when no "Recordings" row is found. Otherwise it taps the row, lets the push
// finish and returns the list the library now holds.
std::shared_ptr<RecordViewController> openRecordings(TestDriver& driver, Library& l) {
    View* row = driver.findView("Recordings");
    if (!row) return nullptr;
    driver.tap(*row);
    driver.runUntilIdle();
    return l.lib->recordViewController();
}

// Collects the text of each row in section 0 in display order. Rows for which cellForRow gives
// nothing are skipped.
std::vector<std::string> shownNames(RecordViewController& list) {
    std::vector<std::string> names;
    auto& table = list.tableView();
    for (int r = 0; r < table.numberOfRows(0); ++r)
        if (auto cell = table.cellForRow({0, r})) names.push_back(cell->textLabel().text());
    return names;
}

std::string visibleAlertMessage() {
    auto alerts = AlertView::visibleAlerts();
    return alerts.empty() ? std::string() : alerts.back()->message();
}

// Dismisses each visible alert with button 0, then runs the loop until the dismissals are done.
void closeAlerts(TestDriver& driver) {
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
    driver.runUntilIdle();
}

class MediaLibUi : public ::testing::Test {
protected:
    // Resets the shared Application that every library in these tests is given.
    void TearDown() override { Application::shared().reset(); }
    // The recordings list's removal: `failing` in its place while set (a failing disk), else the
    // program's own.
    RecordViewController::RemoveFile removal() {
        // The lambda reads failing when it is called, not when it is built. A test can therefore
        // switch to a failing disk after the list is shown.
        return [this](const std::string& path) { return failing ? failing(path) : RecordManager::deleteFilePath(path); };
    }
    // Set by a test to stand in for the removal; nullptr switches back to
    // RecordManager::deleteFilePath.
    RecordViewController::RemoveFile failing;
    MediaHome home;
};

} // namespace

TEST_F(MediaLibUi, MenuListsRecordingsNewestFirstAndPlaysThemToTheEnd) {
    ASSERT_TRUE(home.ok());
    // The first argument counts frames: 25 frames recorded at minute 0, then 10 at minute 5.
    const std::string older = home.record(25, localTime(0));
    const std::string newer = home.record(10, localTime(5));
    // A file with an upper-case extension and a picture file lie in the same folder; neither is
    // expected in the list.
    home.writeRecordFile("b.MP4", "not listed");
    home.writeRecordFile("c.png", "not listed");

    TestDriver driver(Screen::shortScreen());
    auto l = showLibrary(driver);
    // layoutError is empty when the screen laid out without a problem.
    ASSERT_EQ(l.lib->layoutError(), "");
    ASSERT_FALSE(l.lib->title().empty());
    EXPECT_TRUE(driver.findView(l.lib->title()));
    ASSERT_TRUE(driver.findView("Snapshots"));
    auto list = openRecordings(driver, l);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->layoutError(), "");
    EXPECT_EQ(l.nav->topViewController(), list.get());
    // Newest first: the minute-5 recording comes before the minute-0 one.
    EXPECT_EQ(shownNames(*list), (std::vector<std::string>{Files::lastComponent(newer), Files::lastComponent(older)}));
    // The file name follows the local time the recording was given.
    EXPECT_EQ(Files::lastComponent(older), "2026-03-04_10-00-00.mp4");

    // The older, longer recording plays: its pictures reach the view and the end is reached.
    driver.tap(*driver.findView(Files::lastComponent(older)));
    // The player screen exists once a row has been tapped.
    auto player = list->recordPlayerViewController();
    ASSERT_TRUE(player);
    ASSERT_EQ(player->layoutError(), "");
    EXPECT_EQ(player->filePath(), older);
    // The wait allows up to 30 seconds for the clip to reach the Ended state.
    ASSERT_TRUE(driver.waitFor([&] { return player->moviePlayer()->state() == media::MoviePlayer::State::Ended; }, 30));
    EXPECT_GE(player->moviePlayer()->framesShown(), 1);
    // At least one picture reached the view, at the clip's width.
    EXPECT_EQ(player->playerView()->image().pixels().width(), MediaHome::kClipWidth);
    EXPECT_FALSE(player->hasFailed());

    // Back, then the same recording again: it starts from the beginning; then the other one.
    driver.tap(*driver.findView(backTitle()));
    driver.runUntilIdle();
    EXPECT_EQ(l.nav->topViewController(), list.get());
    driver.tap(*driver.findView(Files::lastComponent(older)));
    // Tapping a row again reuses the player screen and starts playback near zero.
    EXPECT_EQ(list->recordPlayerViewController(), player) << "the player screen is kept";
    EXPECT_LT(player->moviePlayer()->currentPlaybackTime(), 0.5);
    ASSERT_TRUE(driver.waitFor([&] { return player->moviePlayer()->state() == media::MoviePlayer::State::Ended; }, 30));
    driver.tap(*driver.findView(backTitle()));
    driver.runUntilIdle();
    driver.tap(*driver.findView(Files::lastComponent(newer)));
    // The kept player switches to the newer file.
    EXPECT_EQ(player->filePath(), newer);
    ASSERT_TRUE(driver.waitFor([&] { return player->moviePlayer()->state() == media::MoviePlayer::State::Ended; }, 30));
    // 10 frames at kClipFps frames a second is the expected duration, within 0.1 second.
    EXPECT_NEAR(player->moviePlayer()->duration(), 10.0 / MediaHome::kClipFps, 0.1);
}

TEST_F(MediaLibUi, AtTheEndTheSliderStandsAtTheEndAsTheTimeSays) {
    ASSERT_TRUE(home.ok());
    // 4 times kClipFps frames make a recording of exactly four seconds.
    const std::string four = home.record(4 * MediaHome::kClipFps, localTime(0)); // four seconds
    // Each screen size gets its own driver and library.
    for (const Screen& size : {Screen::shortScreen(), Screen::tallScreen()}) {
        TestDriver driver(size);
        auto l = showLibrary(driver);
        auto list = openRecordings(driver, l);
        ASSERT_TRUE(list);
        driver.tap(*driver.findView(Files::lastComponent(four)));
        auto player = list->recordPlayerViewController();
        ASSERT_TRUE(player);
        ASSERT_TRUE(driver.waitFor([&] { return player->moviePlayer()->state() == media::MoviePlayer::State::Ended; }, 30));
        driver.runUntilIdle();
        // dynamic_cast gives null when the found view is of another type, and the assertion below
        // catches that.
        auto* time = dynamic_cast<ui::Label*>(driver.findView("lbTime"));
        auto* slider = dynamic_cast<ui::Slider*>(driver.findView("sliderPosition"));
        ASSERT_TRUE(time && slider);
        // At the end both times read four seconds and the slider stands at 1.0.
        EXPECT_EQ(time->text(), "00:04 / 00:04");
        EXPECT_DOUBLE_EQ(slider->value(), 1.0);
        // The thumb at the end sits at the end of the bar's free width: right before the time,
        // not well short of it (it read as three quarters of the way).
        const double thumbRight = slider->convertToWindow(ui::Point{slider->bounds().width(), 0}).x;
        // textLeft is where text of its fitted width would start if it ended at the label's right
        // edge.
        const double textLeft = time->convertToWindow(ui::Point{time->bounds().width(), 0}).x -
                                time->sizeThatFits(time->bounds().size).width;
        // The slider's right edge must reach that point and stay no more than 16 points short of
        // it.
        EXPECT_LE(thumbRight, textLeft);
        EXPECT_GE(thumbRight, textLeft - 16);
        driver.saveScreenshot("medialib", "player_end");
    }
}

TEST_F(MediaLibUi, AnUnreadableRecordingIsListedAndSaysItCannotPlay) {
    ASSERT_TRUE(home.ok());
    // A real recording of 5 frames; its first 200 bytes stand for a file cut short.
    const std::string good = home.record(5, localTime(0));
    // A recording cut short while it was written, and something that is no video at all.
    auto bytes = Files::readFile(good);
    ASSERT_TRUE(bytes);
    home.writeRecordFile("2026-03-04_11-00-00.mp4", bytes->substr(0, 200));
    home.writeRecordFile("2026-03-04_12-00-00.mp4", "this is not a video");

    TestDriver driver(Screen::shortScreen());
    auto l = showLibrary(driver);
    auto list = openRecordings(driver, l);
    ASSERT_TRUE(list);
    // All three files are listed, the broken ones included.
    ASSERT_EQ(list->recordArray().size(), 3u);
    // The broken files are opened newest first. Each one must fail, show the message and go back
    // to the list.
    for (const char* name : {"2026-03-04_12-00-00.mp4", "2026-03-04_11-00-00.mp4"}) {
        ASSERT_EQ(l.nav->topViewController(), list.get());
        ASSERT_TRUE(driver.findView(name)) << name;
        driver.tap(*driver.findView(name));
        driver.runUntilIdle();
        auto player = list->recordPlayerViewController();
        ASSERT_TRUE(player);
        ASSERT_TRUE(driver.waitFor([&] { return player->hasFailed(); }, 10)) << name;
        EXPECT_TRUE(driver.findView("This recording cannot be played."));
        driver.tap(*driver.findView(backTitle()));
        driver.runUntilIdle();
    }
    // The good one still plays after them.
    driver.tap(*driver.findView(Files::lastComponent(good)));
    // The good recording still plays to the end afterwards, with no failure text.
    auto player = list->recordPlayerViewController();
    ASSERT_TRUE(driver.waitFor([&] { return player->moviePlayer()->state() == media::MoviePlayer::State::Ended; }, 30));
    EXPECT_FALSE(player->hasFailed());
    EXPECT_FALSE(driver.findView("This recording cannot be played."));
}

TEST_F(MediaLibUi, SwipeDeletesARecordingAndAFailedDeleteKeepsItsRow) {
    ASSERT_TRUE(home.ok());
    // The files hold a single letter each and are never played. Only their names and their removal
    // matter.
    const std::string a = home.writeRecordFile("2026-03-04_10-00-00.mp4", "a");
    const std::string b = home.writeRecordFile("2026-03-04_10-05-00.mp4", "b");

    TestDriver driver(Screen::shortScreen());
    // removal() routes deletes through failing while it is set.
    auto l = showLibrary(driver, removal());
    auto list = openRecordings(driver, l);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->recordArray().size(), 2u);

    // The file stays (a failing disk): the row stays and the user is told.
    failing = [](const std::string&) { return false; };
    // A left swipe of 80 must bring up the delete confirmation before the Delete button is tapped.
    auto swipeDelete = [&](int row) {
        auto cell = list->tableView().cellForRow({0, row});
        ASSERT_TRUE(cell);
        driver.swipe(*cell, kSwipeLeft, 80);
        ASSERT_TRUE(list->tableView().rowShowingDeleteConfirmation());
        View* button = driver.findView(Common::LocalizedString("alertDelete"));
        ASSERT_TRUE(button);
        driver.tap(*button);
        driver.runUntilIdle();
    };
    // Row 0 is b, the newer name.
    swipeDelete(0);
    EXPECT_TRUE(Files::exists(b));
    EXPECT_EQ(list->recordArray().size(), 2u);
    EXPECT_EQ(list->tableView().numberOfRows(0), 2);
    // The failed delete keeps the file, the array entry and the row, and shows this alert.
    EXPECT_EQ(visibleAlertMessage(), "The recording could not be deleted.");
    closeAlerts(driver);

    // Outside editing mode a swipe deletes the file and its row.
    failing = nullptr;
    // With failing cleared, RecordManager::deleteFilePath removes b. a and its row remain.
    swipeDelete(0);
    EXPECT_FALSE(Files::exists(b));
    EXPECT_TRUE(Files::exists(a));
    EXPECT_EQ(shownNames(*list), std::vector<std::string>{"2026-03-04_10-00-00.mp4"});
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
}

TEST_F(MediaLibUi, EmptyDeletesEveryRecordingAndStaysInEditMode) {
    ASSERT_TRUE(home.ok());
    std::vector<std::string> files;
    // Three files with placeholder contents, one for each row.
    for (const char* name : {"2026-03-04_10-00-00.mp4", "2026-03-04_10-05-00.mp4", "2026-03-04_10-10-00.mp4"})
        files.push_back(home.writeRecordFile(name, "x"));

    TestDriver driver(Screen::shortScreen());
    auto l = showLibrary(driver, removal());
    auto list = openRecordings(driver, l);
    ASSERT_TRUE(list);
    // With rows present, the empty-list text is not shown.
    EXPECT_FALSE(list->tableView().isShowingEmptyText());
    EXPECT_FALSE(driver.findView(Common::LocalizedString("recordEmptyList")));
    // "edit" puts the table in editing mode, where "empty" and "done" appear.
    driver.tap(*driver.findView("edit"));
    EXPECT_TRUE(list->tableView().isEditing());
    ASSERT_TRUE(driver.findView("empty"));
    ASSERT_TRUE(driver.findView("done"));

    // One file refuses to go: it alone stays listed, and the user hears of it.
    const std::string stubborn = files[1];
    // Every file but stubborn is really removed. stubborn reports failure.
    failing = [stubborn](const std::string& path) {
        return path == stubborn ? false : Files::removeRecursive(path);
    };
    driver.tap(*driver.findView("empty"));
    // Only the file that refused stays in the array.
    EXPECT_EQ(list->recordArray(), std::vector<std::string>{stubborn});
    EXPECT_EQ(visibleAlertMessage(), "Some recordings could not be deleted.");
    closeAlerts(driver);

    failing = nullptr;
    // With the program's own removal, "empty" takes the rest.
    driver.tap(*driver.findView("empty"));
    for (const auto& f : files) EXPECT_FALSE(Files::exists(f));
    EXPECT_EQ(list->tableView().numberOfRows(0), 0);
    // After emptying, the table shows its empty text and stays in editing mode, with "done" still
    // present.
    EXPECT_TRUE(list->tableView().isShowingEmptyText()) << "the emptied list says so";
    EXPECT_TRUE(driver.findView(Common::LocalizedString("recordEmptyList")));
    EXPECT_TRUE(list->tableView().isEditing());
    EXPECT_TRUE(driver.findView("done"));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());

    // "done" leaves editing and brings back "edit" and the back button.
    driver.tap(*driver.findView("done"));
    EXPECT_FALSE(list->tableView().isEditing());
    EXPECT_TRUE(driver.findView("edit"));
    EXPECT_TRUE(driver.findView(backTitle()));
}

TEST_F(MediaLibUi, AnEmptyListSaysThereIsNoRecordingInsteadOfABarePage) {
    ASSERT_TRUE(home.ok());
    TestDriver driver(Screen::shortScreen());
    auto l = showLibrary(driver);
    auto list = openRecordings(driver, l);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->tableView().numberOfRows(0), 0);
    const std::string empty = Common::LocalizedString("recordEmptyList");
    // The looked-up text must differ from its key.
    ASSERT_NE(empty, "recordEmptyList") << "the text is in the strings";
    View* shown = driver.findView(empty);
    ASSERT_TRUE(shown);
    // The empty-list text is shown wider than 100 points.
    EXPECT_GT(shown->frame().width(), 100);
    // Two shots are expected of the empty recordings list.
    auto shots = TestDriver::screenshots("medialib", "recordings_none", [](TestDriver& d) {
        auto l = showLibrary(d);
        openRecordings(d, l);
    });
    EXPECT_EQ(shots.size(), 2u);

    // A recording made meanwhile replaces the text by its row when the list shows again.
    driver.tap(*driver.findView(backTitle()));
    driver.runUntilIdle();
    // The recording is made after the list was built. Opening the list again picks it up.
    home.record(10, localTime(0));
    list = openRecordings(driver, l);
    ASSERT_TRUE(list);
    EXPECT_EQ(shownNames(*list), std::vector<std::string>{"2026-03-04_10-00-00.mp4"});
    EXPECT_FALSE(driver.findView(empty));
}

TEST_F(MediaLibUi, LibraryAndRecordingsKeepToPortrait) {
    ASSERT_TRUE(home.ok());
    TestDriver driver(Screen::shortScreen());
    auto l = showLibrary(driver);
    // The library refuses landscape, and so does the recordings list once opened.
    driver.rotate(Orientation::LandscapeLeft);
    EXPECT_EQ(driver.window().orientation(), Orientation::Portrait);
    openRecordings(driver, l);
    driver.rotate(Orientation::LandscapeRight);
    EXPECT_EQ(driver.window().orientation(), Orientation::Portrait);
}

TEST_F(MediaLibUi, Screenshots) {
    ASSERT_TRUE(home.ok());
    // Two playable recordings plus a cut-short file give the list screenshots both kinds of row.
    home.record(25, localTime(0));
    home.record(10, localTime(5));
    home.writeRecordFile("2026-03-04_10-12-30.mp4", "cut short");

    auto lib = TestDriver::screenshots("medialib", "library", [](TestDriver& d) { showLibrary(d); });
    EXPECT_EQ(lib.size(), 2u);
    auto recordings = TestDriver::screenshots("medialib", "recordings", [](TestDriver& d) {
        auto l = showLibrary(d);
        openRecordings(d, l);
    });
    EXPECT_EQ(recordings.size(), 2u);
    auto editing = TestDriver::screenshots("medialib", "recordings_edit", [](TestDriver& d) {
        auto l = showLibrary(d);
        openRecordings(d, l);
        d.tap(*d.findView("edit"));
    });
    EXPECT_EQ(editing.size(), 2u);
    auto playing = TestDriver::screenshots("medialib", "player", [](TestDriver& d) {
        auto l = showLibrary(d);
        auto list = openRecordings(d, l);
        // The player shot plays the minute-0 recording to its end.
        d.tap(*d.findView("2026-03-04_10-00-00.mp4"));
        auto player = list->recordPlayerViewController();
        d.waitFor([&] { return player->moviePlayer()->state() == media::MoviePlayer::State::Ended; }, 30);
    });
    EXPECT_EQ(playing.size(), 2u);
}
