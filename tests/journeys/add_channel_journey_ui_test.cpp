// Channels added to a running live view as a user does it through the program: ten channels
// ticked on Home open the sixteen-tile view with six empty tiles; an empty tile's add button opens
// the add-channel screen, whose channel picker shows the playing channels ticked and locked and
// takes new ticks up to sixteen in all; Play there fills the sixteen tiles, the recorders send
// every chosen channel, and the new channels are in the viewing history.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/HistoryInfoSqlite.h"
#include "devices/AddView.h"
#include "devices/ChannelCells.h"
#include "platform/ui/kit/TreeView.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

using journey::JourneyRig;

std::set<int> streamedChannels(devsim::Device& recorder) {
    std::set<int> out;
    for (auto& [channel, stream] : recorder.live_streams()) out.insert(channel);
    return out;
}

std::set<int> range(int first, int last) {
    std::set<int> out;
    for (int c = first; c <= last; ++c) out.insert(c);
    return out;
}

// The channel picker on the screen on top, or null.
AddView* picker(JourneyRig& rig) {
    auto top = rig.topScreen();
    if (!top || !top->view()) return nullptr;
    auto found = journey::visibleViewsOf<AddView>(*top->view());
    return found.empty() ? nullptr : found.front();
}

// Whether the picker's row of that channel shows its tick.
bool ticked(AddView& view, const std::string& row) {
    for (auto* cell : journey::visibleViewsOf<ChnListCell>(view))
        if (cell->accessibilityLabel() == row) return cell->btnCheck->isSelected();
    return false;
}

int rowIdOf(const std::string& name) {
    for (const auto& d : DeviceInfoSqlite::getDeviceInfoList())
        if (d.devname() == name) return kry::intValue(d.djLsh());
    return 0;
}

} // namespace

TEST(AddChannelJourney, EmptyTilesFilledFromTheChannelPickerUpToSixteen) {
    JourneyRig rig("add-channel");
    rig.addRecorder("Recorder", 16);
    rig.addRecorder("Yard", 2);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    // Ten channels: the sixteen-tile view, ten pictures moving and six empty tiles to add to.
    std::vector<int> ten;
    for (int c = 1; c <= 10; ++c) ten.push_back(c);
    ASSERT_TRUE(rig.tickChannels("Recorder", ten));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(journey::waitForLiveScreen(rig));
    EXPECT_EQ(journey::waitForMovingPictures(rig, 10), 10u);
    ASSERT_TRUE(rig.waitFor([&] { return streamedChannels(rig.recorder(0)) == range(1, 10); }, 20));
    const std::string add = JourneyRig::text("live_add");
    ASSERT_EQ(rig.driver().findViews(add).size(), 6u) << "one add button on each empty tile";
    rig.shot("ten-of-sixteen");

    // An empty tile's add button: the picker lists both recorders with the ten playing channels
    // ticked; a tap on one of them changes nothing.
    rig.tap(*journey::button(rig, add));
    ASSERT_TRUE(rig.waitFor([&] { return picker(rig) != nullptr; }, 5));
    rig.driver().runUntilIdle();
    AddView* view = picker(rig);
    auto& table = view->treeView()->tableView();
    EXPECT_FALSE(view->btnPlay()->isEnabled());
    ASSERT_TRUE(rig.tapRow(table, "Recorder channel 1"));
    EXPECT_TRUE(ticked(*view, "Recorder channel 1")) << "a playing channel stays ticked";
    EXPECT_FALSE(view->btnPlay()->isEnabled());

    // Five more of the recorder and the yard's first: sixteen. The yard's second is one too many.
    std::vector<std::string> rows;
    for (int c = 11; c <= 15; ++c) rows.push_back("Recorder channel " + std::to_string(c));
    rows.push_back("Yard channel 1");
    for (const auto& row : rows) {
        ASSERT_TRUE(rig.tapRow(table, row)) << row;
        EXPECT_TRUE(ticked(*view, row)) << row;
    }
    ASSERT_TRUE(rig.tapRow(table, "Yard channel 2"));
    EXPECT_FALSE(ticked(*view, "Yard channel 2")) << "sixteen channels at most";
    ASSERT_TRUE(rig.tapRow(table, "Recorder channel 16"));
    EXPECT_FALSE(ticked(*view, "Recorder channel 16"));
    EXPECT_TRUE(view->btnPlay()->isEnabled());
    rig.shot("picker");

    // Play: back on the live view, sixteen pictures moving; the recorders send exactly the
    // chosen channels.
    rig.tap(*view->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return picker(rig) == nullptr && journey::liveScreen(rig) == rig.topScreen(); }, 5));
    EXPECT_EQ(journey::waitForMovingPictures(rig, 16), 16u);
    ASSERT_TRUE(rig.waitFor([&] {
        return streamedChannels(rig.recorder(0)) == range(1, 15) && streamedChannels(rig.recorder(1)) == range(1, 1);
    }, 20)) << streamedChannels(rig.recorder(0)).size() << " and " << streamedChannels(rig.recorder(1)).size();
    EXPECT_EQ(journey::livePictures(rig).size(), 16u);
    EXPECT_TRUE(rig.driver().findViews(add).empty()) << "no empty tile is left";
    rig.shot("sixteen");

    // The viewing history holds every channel shown, the added ones too.
    std::set<std::pair<int, int>> history;
    for (const auto& h : HistoryInfoSqlite::getHistoryListByTimeDesc()) history.insert({h.dev_id, h.chn_num});
    const int recorder = rowIdOf("Recorder"), yard = rowIdOf("Yard");
    for (int c = 1; c <= 15; ++c) EXPECT_TRUE(history.count({recorder, c})) << "Recorder channel " << c;
    EXPECT_TRUE(history.count({yard, 1}));
    EXPECT_EQ(history.size(), 16u);
}
