// The app's Settings screen, the viewing history and the favourites as a user walks them through
// the program: a stream and an alarm-sound choice made under More > Settings are what the next
// live view asks the recorder for and does on an alarm, and with the alarm list off its alarm
// button opens none; channels watched are listed on Home's History page; a channel made a
// favourite in the live view and one added from History are on the Favourites page, one ticked
// there plays, and one deleted there is gone from the page and the store.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/FavoritesSqlite.h"
#include "base/stores/HistoryInfoSqlite.h"
#include "devices/ChannelCells.h"
#include "devices/FavoritesView.h"
#include "devices/HistoryView.h"
#include "liveview/AlarmView.h"
#include "platform/audio/SystemSound.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "platform/ui/kit/Switch.h"
#include "platform/ui/kit/TableViewCell.h"
#include "platform/ui/kit/TreeView.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <set>
#include <utility>

namespace {

using journey::JourneyRig;

std::map<int, int> streams(devsim::Device& recorder) { return recorder.live_streams(); }

std::string text(const std::map<int, int>& streams) {
    std::string out;
    for (auto& [channel, stream] : streams) out += " " + std::to_string(channel) + (stream ? ":sub" : ":main");
    return out.empty() ? " none" : out;
}

std::set<int> streamedChannels(devsim::Device& recorder) {
    std::set<int> out;
    for (auto& [channel, stream] : recorder.live_streams()) out.insert(channel);
    return out;
}

// The cell of the settings row whose label reads `text`, or null.
ui::TableViewCell* settingsRow(JourneyRig& rig, const std::string& text) {
    for (ui::View* v : rig.driver().findViews(text)) {
        if (!rig.driver().isVisible(*v)) continue;
        for (ui::View* p = v->superview(); p; p = p->superview())
            if (auto* cell = dynamic_cast<ui::TableViewCell*>(p)) return cell;
    }
    return nullptr;
}

template <class T>
T* controlInRow(JourneyRig& rig, const std::string& label) {
    auto* row = settingsRow(rig, label);
    if (!row) return nullptr;
    auto found = journey::visibleViewsOf<T>(*row);
    return found.empty() ? nullptr : found.front();
}

// Home, taps the rows of `taps` (a tick, or an untick of a channel still ticked from before) and
// plays; true once `playing` pictures move.
bool playFromHome(JourneyRig& rig, const std::vector<int>& taps, size_t playing) {
    rig.tab(0);
    if (!rig.tickChannels("Recorder", taps)) return false;
    rig.tap(*rig.deviceTree()->btnPlay());
    if (!journey::waitForLiveScreen(rig)) return false;
    return journey::waitForMovingPictures(rig, playing) == playing;
}

// The live view's back button; true once Home is on top again.
bool leaveLiveView(JourneyRig& rig) {
    auto* back = journey::button(rig, "back");
    if (!back) return false;
    rig.tap(*back);
    const bool left = rig.waitFor([&] { return journey::liveScreen(rig) == nullptr; }, 10);
    if (!left) rig.shot("live-view-not-left");
    rig.driver().runUntilIdle(); // Home has slid in
    return left;
}

std::vector<AlarmViewCell*> alarmRows(JourneyRig& rig) {
    auto screen = journey::liveScreen(rig);
    return screen ? journey::visibleViewsOf<AlarmViewCell>(*screen->view()) : std::vector<AlarmViewCell*>{};
}

int recorderRowId() {
    for (const auto& d : DeviceInfoSqlite::getDeviceInfoList())
        if (d.devname() == "Recorder") return kry::intValue(d.djLsh());
    return 0;
}

std::set<std::pair<int, int>> favourites() {
    std::set<std::pair<int, int>> out;
    if (auto list = FavoritesSqlite::getChnListFromFavoriteGroup(1))
        for (const auto& f : *list) out.insert({f.dev_id, f.selectChnNum});
    return out;
}

// The rows of the favourites' tree, top first.
std::vector<std::string> favoriteRows(JourneyRig& rig, FavoritesView& page) {
    auto& tree = page.treeView()->tableView();
    std::vector<std::string> rows;
    for (int row = 0; row < tree.numberOfRows(0); ++row) {
        tree.scrollToRow(ui::IndexPath{0, row}, ui::ScrollPosition::Middle, false);
        rig.driver().runUntilIdle();
        if (auto cell = tree.cellForRow(ui::IndexPath{0, row})) rows.push_back(cell->accessibilityLabel());
    }
    return rows;
}

// Whether the row of that channel shows its tick.
bool ticked(ui::View& page, const std::string& row) {
    for (auto* cell : journey::visibleViewsOf<ChnListCell>(page))
        if (cell->accessibilityLabel() == row) return cell->btnCheck->isSelected();
    return false;
}

template <class Page>
Page* homePage(JourneyRig& rig) {
    auto home = rig.homeScreen();
    if (!home || !home->view()) return nullptr;
    auto found = journey::visibleViewsOf<Page>(*home->view());
    return found.empty() ? nullptr : found.front();
}

} // namespace

TEST(SettingsJourney, TheStreamAndAlarmSoundChosenInSettingsAreWhatTheNextLiveViewUses) {
    JourneyRig rig("settings");
    rig.addRecorder("Recorder", 4);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    // As installed: the main stream, and an alarm sounds.
    ASSERT_TRUE(playFromHome(rig, {1}, 1));
    ASSERT_TRUE(rig.waitFor([&] { return streams(rig.recorder(0)) == std::map<int, int>{{1, 0}}; }, 10))
        << "streams:" << text(streams(rig.recorder(0)));
    ASSERT_TRUE(leaveLiveView(rig));

    // More > Settings: the sub stream, and no alarm sound.
    rig.tab(3);
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("tab_setting")));
    auto* stream = controlInRow<ui::SegmentedControl>(rig, JourneyRig::text("stream"));
    auto* sound = controlInRow<ui::Switch>(rig, JourneyRig::text("alarmAudio"));
    ASSERT_TRUE(stream && sound);
    EXPECT_EQ(stream->selectedSegmentIndex(), 0);
    EXPECT_TRUE(sound->isOn());
    rig.tapSegment(*stream, 1);
    rig.tap(*sound);
    rig.driver().runUntilIdle();
    EXPECT_EQ(stream->selectedSegmentIndex(), 1);
    EXPECT_FALSE(sound->isOn());
    const SetInfo stored = SetInfoSqlite::getItem();
    EXPECT_EQ(stored.stream, 1);
    EXPECT_EQ(stored.alarmAudio, 0);
    EXPECT_EQ(stored.alarmContent, 1) << "the other settings as they were";
    EXPECT_EQ(stored.monitorAudio, 1);
    rig.shot("settings-changed");
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("back")));

    // The next live view asks for the sub stream, and lists an alarm without a sound. (Home keeps
    // channel 1 ticked: the user unticks it.)
    ASSERT_TRUE(playFromHome(rig, {1, 2}, 1));
    ASSERT_TRUE(rig.waitFor([&] { return streams(rig.recorder(0)) == std::map<int, int>{{2, 1}}; }, 10))
        << "streams:" << text(streams(rig.recorder(0)));
    auto* alarmButton = journey::button(rig, "alarm");
    ASSERT_TRUE(alarmButton);
    rig.tap(*alarmButton);
    rig.driver().settle();
    const uint64_t sounds = audio::SystemSound::soundsPlayed();
    ASSERT_GT(rig.recorder(0).push_alarm(2, 1u << 1), 0);
    const bool listed = rig.waitFor([&] { return alarmRows(rig).size() == 1; }, 10);
    if (!listed) rig.shot("alarm-not-listed");
    ASSERT_TRUE(listed);
    EXPECT_EQ(alarmRows(rig).front()->lbChannel->text(), "2");
    EXPECT_EQ(audio::SystemSound::soundsPlayed(), sounds) << "the alarm sound is off";
    rig.shot("sub-stream-silent-alarm");
    ASSERT_TRUE(leaveLiveView(rig));

    // The alarm list off: the next live view's alarm button opens no list.
    rig.tab(3);
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("tab_setting")));
    auto* list = controlInRow<ui::Switch>(rig, JourneyRig::text("alarmContent"));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->isOn());
    rig.tap(*list);
    rig.driver().runUntilIdle();
    EXPECT_EQ(SetInfoSqlite::getItem().alarmContent, 0);
    EXPECT_EQ(SetInfoSqlite::getItem().stream, 1) << "the stream chosen before stays";
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("back")));
    ASSERT_TRUE(playFromHome(rig, {2, 3}, 1));
    ASSERT_TRUE(rig.waitFor([&] { return journey::button(rig, "alarm") != nullptr; }, 5)) << "the alarm button shows";
    rig.tap(*journey::button(rig, "alarm"));
    rig.driver().settle();
    EXPECT_FALSE(rig.find(JourneyRig::text("alarm_list_title")));
    rig.shot("no-alarm-list");
    ASSERT_TRUE(leaveLiveView(rig));
}

TEST(HistoryFavoritesJourney, WatchedChannelsAreInHistoryAndAFavouritePlaysFromFavourites) {
    JourneyRig rig("history-favorites");
    rig.addRecorder("Recorder", 4);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    const int recorder = recorderRowId();
    ASSERT_GT(recorder, 0);

    // Channels 2 and 3 watched; channel 3 made a favourite from the live view.
    ASSERT_TRUE(playFromHome(rig, {2, 3}, 2));
    auto pictures = journey::livePictures(rig);
    ASSERT_EQ(pictures.size(), 2u);
    journey::tapPicture(rig, pictures[1]);
    auto* fav = journey::button(rig, JourneyRig::text("live_fav"));
    ASSERT_TRUE(fav);
    rig.tap(*fav);
    // Said over the player in its result overlay that fades: nothing to close.
    ASSERT_TRUE(rig.waitForText(JourneyRig::text("alertMsg30"), 10)) << rig.alertMessage().value_or("no alert");
    EXPECT_FALSE(rig.alertMessage());
    EXPECT_EQ(favourites(), (std::set<std::pair<int, int>>{{recorder, 3}}));
    ASSERT_TRUE(leaveLiveView(rig));

    // History: today's section lists both channels, and the store holds them.
    auto home = rig.homeScreen();
    rig.tapSegment(*home->segmentedControl(), 1);
    auto* history = homePage<HistoryView>(rig);
    ASSERT_TRUE(history);
    char today[16];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(today, sizeof today, "%Y-%m-%d", &local);
    EXPECT_EQ(history->sectionArray(), std::vector<std::string>{today});
    auto& table = *history->tableView();
    std::set<std::string> listed;
    for (int row = 0; row < table.numberOfRows(0); ++row)
        if (auto cell = table.cellForRow(ui::IndexPath{0, row})) listed.insert(cell->accessibilityLabel());
    EXPECT_EQ(listed, (std::set<std::string>{"history Recorder channel 2", "history Recorder channel 3"}));
    std::set<std::pair<int, int>> stored;
    for (const auto& h : HistoryInfoSqlite::getHistoryListByTimeDesc()) stored.insert({h.dev_id, h.chn_num});
    EXPECT_EQ(stored, (std::set<std::pair<int, int>>{{recorder, 2}, {recorder, 3}}));
    rig.shot("history");

    // Channel 2 ticked there and added to the favourites.
    ASSERT_TRUE(rig.tapRow(table, "history Recorder channel 2"));
    ASSERT_TRUE(history->btnFavor()->isEnabled());
    rig.tap(*history->btnFavor());
    EXPECT_EQ(rig.answer(5), JourneyRig::text("alertMsg30"));
    EXPECT_EQ(favourites(), (std::set<std::pair<int, int>>{{recorder, 2}, {recorder, 3}}));

    // Favourites: the recorder with channels 2 and 3; channel 2 ticked and played alone.
    rig.tapSegment(*home->segmentedControl(), 2);
    auto* favorites = homePage<FavoritesView>(rig);
    ASSERT_TRUE(favorites);
    auto& tree = favorites->treeView()->tableView();
    EXPECT_EQ(favoriteRows(rig, *favorites), (std::vector<std::string>{"favorite device Recorder", "favorite Recorder channel 2",
                                                                  "favorite Recorder channel 3"}));
    ASSERT_TRUE(rig.tapRow(tree, "favorite Recorder channel 2"));
    rig.shot("favorites");
    ASSERT_TRUE(favorites->btnPlay()->isEnabled());
    rig.tap(*favorites->btnPlay());
    ASSERT_TRUE(journey::waitForLiveScreen(rig));
    EXPECT_EQ(journey::waitForMovingPictures(rig, 1), 1u);
    ASSERT_TRUE(rig.waitFor([&] { return streamedChannels(rig.recorder(0)) == std::set<int>{2}; }, 10))
        << streamedChannels(rig.recorder(0)).size() << " channels streamed";
    EXPECT_EQ(journey::livePictures(rig).size(), 1u);
    rig.shot("favorite-playing");
    ASSERT_TRUE(leaveLiveView(rig));

    // Back on Favourites, channel 3 alone ticked and deleted after the question: channel 2 is the
    // one favourite left, on the page and in the store.
    favorites = homePage<FavoritesView>(rig);
    ASSERT_TRUE(favorites);
    auto& left = favorites->treeView()->tableView();
    if (ticked(*favorites, "favorite Recorder channel 2")) {
        ASSERT_TRUE(rig.tapRow(left, "favorite Recorder channel 2"));
    }
    ASSERT_TRUE(rig.tapRow(left, "favorite Recorder channel 3"));
    EXPECT_TRUE(ticked(*favorites, "favorite Recorder channel 3"));
    EXPECT_FALSE(ticked(*favorites, "favorite Recorder channel 2"));
    ASSERT_TRUE(favorites->btnDelete()->isEnabled());
    rig.tap(*favorites->btnDelete());
    ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 5));
    EXPECT_EQ(rig.alertMessage(), JourneyRig::text("alertMsg42"));
    rig.dismissAlert(1);
    EXPECT_EQ(favourites(), (std::set<std::pair<int, int>>{{recorder, 2}}));
    EXPECT_EQ(favoriteRows(rig, *favorites), (std::vector<std::string>{"favorite device Recorder", "favorite Recorder channel 2"}));
    EXPECT_FALSE(favorites->btnDelete()->isEnabled()) << "nothing is ticked any more";
    EXPECT_FALSE(favorites->btnPlay()->isEnabled());
    rig.shot("favorite-deleted");
}
