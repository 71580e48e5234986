// The home tab as a user meets it: the online marks follow a recorder that goes away (its process
// ends) and comes back on the same port with no player open, by themselves and without a pull, and
// a record search right after the return finds the recorder's files; the page chooser on the blue
// bar reads; the add-device screen proposes the next free device name.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "base/AppSettings.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "devices/AddDeviceViewController.h"
#include "devices/ChannelCells.h"
#include "devices/DevListView.h"
#include "devices/DeviceRefresh.h"
#include "devices/HomeViewController.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "platform/ui/kit/TextField.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/kit/TreeView.h"
#include "playback/MyDatePicker.h"
#include "playback/PlayBackViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace home_journey_ui_test {

namespace {

using journey::JourneyRig;
using namespace std::chrono_literals;

// The online picture of the tree's row of that device ("" when the row isn't shown).
std::string deviceImage(JourneyRig& rig, const std::string& name) {
    auto* page = rig.deviceTree();
    if (!page) return "";
    auto& view = *page->treeView();
    for (size_t r = 0; r < view.numberOfVisibleRows(); ++r) {
        auto item = view.itemForRow(int(r));
        auto node = std::static_pointer_cast<DevListView::Node>(item);
        if (node->chnNum != 0 || node->device->devname() != name) continue;
        auto cell = std::dynamic_pointer_cast<DevListCell>(view.cellForItem(item));
        return cell ? cell->deviceImageName() : "";
    }
    return "";
}

devsim::CivilTime todayAt(int hour, int minute, int second) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, hour, minute, second};
}

// The colour most pixels of `r` (points, window coordinates) have, and the contrast of the text
// drawn there with it: its ink is the colour farthest from that median.
struct Ink {
    ui::Color background;
    double contrast = 0;
};
Ink inkIn(JourneyRig& rig, ui::Rect r) {
    rt::Image img = rig.driver().capture();
    const double k = double(img.width()) / rig.driver().window().bounds().width();
    std::vector<std::pair<double, ui::Color>> px;
    for (int y = int(r.minY() * k); y < int(r.maxY() * k); ++y)
        for (int x = int(r.minX() * k); x < int(r.maxX() * k); ++x) {
            auto p = img.pixel(x, y);
            ui::Color c = ui::Color::fromRGB255(p.r, p.g, p.b);
            px.emplace_back(gfx::relativeLuminance(c), c);
        }
    if (px.empty()) return {};
    std::sort(px.begin(), px.end(), [](auto& a, auto& b) { return a.first < b.first; });
    Ink ink;
    ink.background = px[px.size() / 2].second;
    const ui::Color dark = px[px.size() / 100].second, light = px[px.size() - 1 - px.size() / 100].second;
    ink.contrast = std::max(gfx::contrastRatio(dark, ink.background), gfx::contrastRatio(light, ink.background));
    return ink;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

TEST(HomeOnlineJourney, ARecorderThatGoesAwayAndComesBackIsFollowedWithoutAPull) {
    JourneyRig rig("home-online");
    // Two files early today on every channel, so that a search from 00:00 to now finds them.
    const size_t rec = rig.addRestartableRecorder("Recorder", 4, [](devsim::Settings& s) {
        s.recordings = devsim::make_recordings(todayAt(0, 0, 1), s.channels, 2, 10, 5);
    });
    // A short refresh interval, so the journey need not wait the default half minute.
    rt::UserDefaults::standard().setInteger(AppSettings::kHomeRefreshInterval, 2);
    ASSERT_TRUE(rig.start()) << rig.error();
    EXPECT_EQ(rig.app().deviceRefresh()->watch().refreshInterval, 2s) << "the setting reaches the refresh";
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.waitFor([&] { return deviceImage(rig, "Recorder") == "home_dvr_online"; }, 10));
    const int passes = rig.deviceTree()->finishedPasses();
    rig.shot("online");

    // The recorder goes away while Home shows: grey within the control link's keep-alive time.
    rig.stopRecorder(rec);
    auto lostAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.waitFor([&] { return deviceImage(rig, "Recorder") == "home_dvr_offline"; }, 15))
        << "still " << deviceImage(rig, "Recorder") << " after " << secondsSince(lostAt) << " s";
    EXPECT_LT(secondsSince(lostAt), 10.1 + 1);
    rig.shot("gone");

    // It comes back on the same port: green within one refresh interval (and its login).
    ASSERT_TRUE(rig.startRecorderAgain(rec));
    const auto backAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.waitFor([&] { return deviceImage(rig, "Recorder") == "home_dvr_online"; }, 15))
        << "still " << deviceImage(rig, "Recorder") << " after " << secondsSince(backAt) << " s";
    EXPECT_LT(secondsSince(backAt), 2 + 5.0);
    EXPECT_EQ(rig.deviceTree()->finishedPasses(), passes) << "nobody pulled the list";
    // The round that brought it back counts itself once it has asked every device, which can be
    // a moment after the recorder's state was shown.
    EXPECT_TRUE(rig.waitFor([&] { return rig.app().deviceRefresh()->quietRounds() >= 1; }, 10))
        << "quiet rounds: " << rig.app().deviceRefresh()->quietRounds();
    rig.shot("back");

    // A search right after the return: the PlayBack tab, the recorder's first channel, today from
    // 00:00 to now.
    rig.tab(1);
    auto search = std::dynamic_pointer_cast<PlayBackViewController>(rig.app().appDelegate().playBackViewController());
    ASSERT_TRUE(search);
    EXPECT_FALSE(rig.app().deviceRefresh()->isWatching()) << "Home no longer shows";
    auto* picker = search->datePicker();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(rig.tapTextAndSettle("tfDevName"));
    ASSERT_TRUE(rig.waitFor([&] { return !picker->isHidden() && !picker->isLoadingDevices(); }, 10));
    ASSERT_TRUE(rig.tapTextAndSettle("pickerOK"));
    auto* device = dynamic_cast<ui::TextField*>(rig.find("tfDevName"));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->text(), "Recorder");
    ASSERT_TRUE(rig.tapTextAndSettle("btnSearch"));
    ASSERT_TRUE(rig.waitFor([&] { return !search->isSearching(); }, 30));
    EXPECT_FALSE(rig.alertMessage()) << *rig.alertMessage();
    EXPECT_EQ(search->tableArray().size(), 2u) << "status " << search->searchStatus();
    rig.shot("search-after-return");

    // Back on Home, the list follows again.
    rig.tab(0);
    EXPECT_TRUE(rig.app().deviceRefresh()->isWatching());
}

TEST(HomeJourney, ThePageChooserReadsOnTheBlueBar) {
    JourneyRig rig("home-bar");
    ASSERT_TRUE(rig.start()) << rig.error();
    auto home = rig.homeScreen();
    ASSERT_TRUE(home);
    auto* chooser = home->segmentedControl();
    ASSERT_TRUE(chooser && rig.driver().isVisible(*chooser));
    ASSERT_EQ(chooser->numberOfSegments(), 3);
    ASSERT_EQ(chooser->selectedSegmentIndex(), 0);
    const ui::Rect frame = chooser->convertRectTo(chooser->bounds(), nullptr);
    // The bar beside the chooser, where nothing is drawn over it.
    const ui::Rect bar{frame.maxX() + 2, frame.minY(), 2, frame.size.height};
    const ui::Color barColour = inkIn(rig, bar).background;
    const double w = frame.size.width / 3;
    for (int i = 0; i < 3; ++i) {
        const ui::Rect segment{frame.minX() + w * i + 4, frame.minY() + 4, w - 8, frame.size.height - 8};
        const Ink ink = inkIn(rig, segment);
        EXPECT_GE(ink.contrast, gfx::kTextContrast) << "segment " << i;
        // The unselected ones are the bar itself with their titles on it.
        if (i != 0) {
            EXPECT_LT(gfx::contrastRatio(ink.background, barColour), 1.3) << "segment " << i;
        }
    }
    rig.shot("page-chooser");
}

TEST(HomeJourney, ANewDeviceIsProposedTheNextFreeNumber) {
    JourneyRig rig("home-add-name");
    // Two devices were added and the first deleted again: one is listed, under the second row id.
    rig.addRecorder("Porch", 1);
    rig.addRecorder("Yard", 1);
    const auto rows = DeviceInfoSqlite::getDeviceInfoList();
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(DeviceInfoSqlite::deleteItem(kry::intValue(rows[0].djLsh())));
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    EXPECT_EQ(rig.deviceNames(), std::vector<std::string>{"Yard"});
    ASSERT_TRUE(rig.tapTextAndSettle("btnAddDev"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) != nullptr; }, 5));
    auto add = journey::addDeviceScreen(rig);
    ASSERT_TRUE(rig.waitFor([&] { return add->tfDevName && !add->tfDevName->text().empty(); }, 10));
    EXPECT_EQ(add->tfDevName->text(), "Device 02");
    EXPECT_EQ(add->tfIPDevName->text(), "Device 02");
    rig.shot("add-device-name");
}

}  // namespace home_journey_ui_test
