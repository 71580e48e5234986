// The Home tab against simulated recorders and the simulated cloud service: the online-state
// refresh, the tree with its ticks and hand-off, the local/cloud switch, and screenshots.
#include "HomeRig.h"

#include "base/ScreenDirectory.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/FavoritesSqlite.h"
#include "base/stores/MediaFileStores.h"
#include "cloud/Account.h"
#include "devices/DevListView.h"
#include "devices/HomeViewController.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Image.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/Toast.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TabBarController.h"
#include "app/shell/MyTabBarController.h"
#include "sdk/device/facade/qxkry.h"
#include "tools/rendezvous/RendezvousServer.h"
#include "support/P2PLab.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace ui;
using Clock = std::chrono::steady_clock;

namespace {

// As the shell hosts it: the root of the first tab's navigation controller.
std::shared_ptr<HomeViewController> showHome(TestDriver& driver) {
    // The controller gets the rig's shared refresh and screen directory, so a test can still
    // replace the directory's factories (liveView, cloudLoginPanel) after this call and the screen
    // uses the replacement, as the hand-off tests below rely on.
    auto home = ui::make<HomeViewController>(homeRefresh(), homeDirectory());
    auto nav = ui::make<MyNavController>(home);
    nav->setBarBackground("navi_bg.png");
    nav->tabBarItem().title = rt::localizedString("tab_home");
    nav->tabBarItem().image = Image::named("home_home_default");
    nav->tabBarItem().selectedImage = Image::named("home_home_selected");
    // A second, plain tab so the tab bar holds two items; nothing in it is exercised here.
    auto more = ui::make<ViewController>();
    more->tabBarItem().title = rt::localizedString("tab_more");
    more->tabBarItem().image = Image::named("home_more_default");
    more->tabBarItem().selectedImage = Image::named("home_more_selected");
    auto tabs = ui::make<MyTabBarController>();
    tabs->setViewControllers({nav, more});
    // Nothing is run here: each caller waits on its own condition (passesDone, waitFor) for the
    // first refresh pass the screen starts.
    ViewController::setRootViewController(driver.window(), tabs);
    return home;
}

// True once at least `passes` refresh passes have ended and the page also reports no refresh
// running, polled for up to `seconds`; false on time-out, which the callers turn into ASSERT
// failures. Counts start at the page's creation, so after one pullToRefresh the caller waits for
// 2.
bool passesDone(TestDriver& driver, DevListView& page, int passes, double seconds = 30) {
    return driver.waitFor([&] { return page.finishedPasses() >= passes && page.isRefreshIdle(); }, seconds);
}

// Simulates a tap on a tree item as the tree reports it: device rows expand first.
void tapItem(TreeView& tree, const TreeItem& item) {
    // Device rows (level 0) are toggled before the callback, so the callback sees the state after
    // the tap; channel rows go to the callback unchanged, which is where ticks are made or
    // removed.
    if (tree.levelForItem(item) == 0) {
        if (tree.isExpanded(item)) tree.collapseRow(item);
        else tree.expandRow(item);
    }
    // Read after the toggle: tapping a collapsed device reports level 0 and expanded true.
    TreeNodeInfo info;
    info.level = tree.levelForItem(item);
    info.expanded = tree.isExpanded(item);
    tree.on_select_row(tree, item, info);
}

// Scans visible rows only and assumes each item is a DevListView::Node; channel number 0 marks a
// device row. Returns nullptr when no row matches, which tests use to check that a row is gone.
TreeItem deviceItem(TreeView& tree, const std::string& name) {
    for (size_t r = 0; r < tree.numberOfVisibleRows(); ++r) {
        auto item = tree.itemForRow(int(r));
        auto n = std::static_pointer_cast<DevListView::Node>(item);
        if (n->chnNum == 0 && n->device->devname() == name) return item;
    }
    return nullptr;
}

// Channel rows are visible only under an expanded device, so callers expand the device first;
// nullptr otherwise.
TreeItem channelItem(TreeView& tree, const std::string& name, int chn) {
    for (size_t r = 0; r < tree.numberOfVisibleRows(); ++r) {
        auto item = tree.itemForRow(int(r));
        auto n = std::static_pointer_cast<DevListView::Node>(item);
        if (n->chnNum == chn && n->device->devname() == name) return item;
    }
    return nullptr;
}

// Only the topmost (last) visible alert; the empty string when none shows, so a test can expect ""
// for no alert.
std::string visibleAlertMessage() {
    auto alerts = AlertView::visibleAlerts();
    return alerts.empty() ? "" : alerts.back()->message();
}

// Closes every visible alert with button 0 and no animation, so a refusal checked earlier cannot
// be mistaken for a later one.
void dismissAlerts() {
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
}

}  // namespace

// The screen is built from its layout resource: the pager of three pages under the device list,
// and the title bar (the three page titles, the cloud list's title hidden, the switch), each wired
// to the screen's actions.
TEST_F(HomeRig, HomeIsBuiltFromItsLayoutResource) {
    TestDriver driver;
    auto home = showHome(driver);
    EXPECT_EQ(home->layoutError(), "");
    ASSERT_TRUE(home->scrollView());
    // 960 holds three pages side by side, 320 wide each; page 2 therefore starts at 640, the
    // offset awaited below.
    EXPECT_EQ(home->scrollView()->contentSize().width, 960);
    EXPECT_TRUE(home->scrollView()->isPagingEnabled());
    EXPECT_EQ(home->devListView()->superview(), home->scrollView());
    auto* segments = home->segmentedControl();
    ASSERT_TRUE(segments);
    ASSERT_EQ(segments->numberOfSegments(), 3);
    const char* titles[] = {"home_devList", "home_history", "home_favor"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(segments->titleForSegment(i), rt::localizedString(titles[i]));
    EXPECT_TRUE(home->topLabel()->isHidden());
    EXPECT_EQ(home->topLabel()->text(), rt::localizedString("home_devList"));
    EXPECT_EQ(home->switchButton()->accessibilityLabel(), "btnSwitch");
    // The segmented control's action is the screen's: choosing a page scrolls the pager there.
    segments->setSelectedSegmentIndex(2);
    // Fires the control's wired target rather than calling segmentAction, so this checks the
    // wiring from the layout and not only the action.
    segments->sendActions(kValueChanged);
    // Polled for up to 5 seconds rather than read once: 640 is 2 × 320.
    EXPECT_TRUE(driver.waitFor([&] { return home->scrollView()->contentOffset().x == 640; }, 5));
}

TEST_F(HomeRig, RefreshLogsInReachableDevicesInParallelWithinOneTimeOut) {
    const int good = addLocal("Recorder", startRecorder(4));
    const int refusing = addLocal("Refusing", startRecorder(4), "wrong-password");
    const int silent = addLocal("Silent", silentPort());
    const int keepsCount = addLocal("Eight", startRecorder(4), "123456", "8");

    TestDriver driver;
    // Taken before the screen is shown, so the measured time covers the first pass from its start.
    const auto start = Clock::now();
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // One login time-out (two answers at most) plus a margin, not one per device.
    EXPECT_LT(seconds, 2 * std::chrono::duration<double>(kAnswerTimeout).count() + 4.0);

    EXPECT_EQ(localRow(good).online(), "1");
    EXPECT_EQ(localRow(good).nChnNum(), "4");  // "0" takes the login's count
    // One device answers with a wrong password, the other never answers; both end marked "0".
    EXPECT_EQ(localRow(refusing).online(), "0");
    EXPECT_EQ(localRow(silent).online(), "0");
    EXPECT_EQ(localRow(keepsCount).online(), "1");
    EXPECT_EQ(localRow(keepsCount).nChnNum(), "8");  // a stored count is never replaced

    // The tree shows the marks: the recorder's image is the online one.
    auto& tree = *page.treeView();
    // Four collapsed device rows and no channel rows yet.
    ASSERT_EQ(tree.numberOfVisibleRows(), 4u);
    auto cell = std::dynamic_pointer_cast<DevListCell>(tree.cellForItem(deviceItem(tree, "Recorder")));
    ASSERT_TRUE(cell);
    // The image name is built from device kind and state: home_dvr_online here, home_dvr_offline
    // for the silent one, and a "_selected" suffix once a channel is ticked (as checked further
    // down).
    EXPECT_EQ(cell->deviceImageName(), "home_dvr_online");
    EXPECT_EQ(cell->lbDevDetail->text(), "127.0.0.1");
    cell = std::dynamic_pointer_cast<DevListCell>(tree.cellForItem(deviceItem(tree, "Silent")));
    EXPECT_EQ(cell->deviceImageName(), "home_dvr_offline");

    // A second pass finds the live device logged in and keeps it online without a new login.
    page.pullToRefresh();
    ASSERT_TRUE(passesDone(driver, page, 2));
    EXPECT_EQ(localRow(good).online(), "1");
    EXPECT_EQ(localRow(silent).online(), "0");
}

TEST_F(HomeRig, TicksAcrossDevicesUpToSixteenAndHandsThemOnInOrder) {
    // Both devices sit on a closed port and stay offline, so their stored count "10" is what the
    // tree shows.
    addLocal("Alpha", closedPort(), "123456", "10");
    addLocal("Beta", closedPort(), "123456", "10");
    TestDriver driver;
    auto home = showHome(driver);
    // Each hand-off is recorded as (device name, channel) in cart order; the factory returns no
    // controller.
    std::vector<std::vector<std::pair<std::string, int>>> handOffs;
    homeDirectory()->liveView = [&](const HomeViewController::CartList& carts, bool) {
        std::vector<std::pair<std::string, int>> got;
        for (auto& c : *carts) got.emplace_back(c.devInfo()->devname(), c.chnNum());
        handOffs.push_back(got);
        return std::shared_ptr<ui::ViewController>();
    };
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));
    auto& tree = *page.treeView();
    EXPECT_FALSE(page.btnPlay()->isEnabled());
    EXPECT_FALSE(page.btnFavor()->isEnabled());
    EXPECT_TRUE(page.btnAddDev()->isEnabled());

    // Beta is expanded first, then Alpha: 2 device rows + 10 + 10 channels = 22 visible rows.
    tapItem(tree, deviceItem(tree, "Beta"));
    tapItem(tree, deviceItem(tree, "Alpha"));
    ASSERT_EQ(tree.numberOfVisibleRows(), 22u);
    std::vector<std::pair<std::string, int>> expected;
    // Eight of Beta in descending order (10..3), then eight of Alpha (1..8): 16 ticks. `expected`
    // keeps tick order, which the hand-off must reproduce instead of tree order.
    for (int c = 10; c >= 3; --c) {
        tapItem(tree, channelItem(tree, "Beta", c));
        expected.emplace_back("Beta", c);
    }
    for (int c = 1; c <= 8; ++c) {
        tapItem(tree, channelItem(tree, "Alpha", c));
        expected.emplace_back("Alpha", c);
    }
    EXPECT_EQ(page.channelsArray()->size(), 16u);
    EXPECT_TRUE(page.btnPlay()->isEnabled());
    EXPECT_TRUE(page.btnFavor()->isEnabled());

    // The seventeenth is refused with its message and changes nothing.
    tapItem(tree, channelItem(tree, "Alpha", 9));
    driver.runUntilIdle();
    EXPECT_EQ(visibleAlertMessage(), rt::localizedString("alertMsg23"));
    dismissAlerts();
    EXPECT_EQ(page.channelsArray()->size(), 16u);

    // Tapping a ticked channel unticks it; the rows stay expanded and show the ticks.
    tapItem(tree, channelItem(tree, "Beta", 5));
    expected.erase(std::find(expected.begin(), expected.end(), std::make_pair(std::string("Beta"), 5)));
    EXPECT_EQ(tree.numberOfVisibleRows(), 22u);
    auto chn = std::dynamic_pointer_cast<ChnListCell>(tree.cellForItem(channelItem(tree, "Alpha", 1)));
    ASSERT_TRUE(chn);
    EXPECT_TRUE(chn->btnCheck->isSelected());
    EXPECT_EQ(chn->picture, "dev_pic");
    auto devCell = std::dynamic_pointer_cast<DevListCell>(tree.cellForItem(deviceItem(tree, "Alpha")));
    // Alpha has ticked channels, so its offline image takes the "_selected" suffix.
    EXPECT_EQ(devCell->deviceImageName(), "home_dvr_offline_selected");

    // A refresh replaces the device records; the ticks survive by row id and channel.
    page.pullToRefresh();
    ASSERT_TRUE(passesDone(driver, page, 2));
    EXPECT_EQ(page.channelsArray()->size(), 15u);
    chn = std::dynamic_pointer_cast<ChnListCell>(tree.cellForItem(channelItem(tree, "Alpha", 1)));
    ASSERT_TRUE(chn);
    EXPECT_TRUE(chn->btnCheck->isSelected());

    // One hand-off, in tick order.
    driver.tap(*page.btnPlay());
    ASSERT_EQ(handOffs.size(), 1u);
    EXPECT_EQ(handOffs[0], expected);
    EXPECT_EQ(page.channelsArray()->size(), 15u);  // Play leaves them ticked

    // Favourites: each channel once, however often it is added.
    driver.tap(*page.btnFavor());
    driver.tap(*page.btnFavor());
    // Said in a notice that fades: nothing to close.
    auto notice = Toast::currentNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text(), rt::localizedString("alertMsg30"));
    EXPECT_EQ(visibleAlertMessage(), "");
    EXPECT_EQ(FavoritesSqlite::getChnListFromFavoriteGroup(1).value_or(std::vector<ChnListInfo>{}).size(), 15u);

    // An empty hand-off does nothing.
    home->realPlayer_deviceCartArray(std::make_shared<std::vector<DevCart>>());
    EXPECT_EQ(handOffs.size(), 1u);
}

TEST_F(HomeRig, FortyDevicesKeepTheirExpandFlags) {
    // One closed port serves all forty devices, each with two channels.
    const uint16_t closed = closedPort();
    for (int i = 1; i <= 40; ++i) addLocal("Dev " + std::to_string(i), closed, "123456", "2");
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));
    auto& tree = *page.treeView();
    ASSERT_EQ(tree.numberOfVisibleRows(), 40u);
    // Dev 38 is near the end of the list; expanding it adds its 2 channels: 40 + 2 = 42.
    tapItem(tree, deviceItem(tree, "Dev 38"));
    EXPECT_EQ(tree.numberOfVisibleRows(), 42u);
    // A reload rebuilds the rows; the count of 42 shows the expand state is restored from the
    // page's flags.
    page.treeViewReloadData();
    EXPECT_EQ(tree.numberOfVisibleRows(), 42u);  // still expanded after a reload
    EXPECT_GE(page.expandFlags().size(), 40u);
    // Flags are indexed in list order from 0: Dev 38, the 38th added, is index 37.
    EXPECT_TRUE(page.expandFlags()[37]);
    tapItem(tree, channelItem(tree, "Dev 38", 2));
    EXPECT_EQ(page.channelsArray()->size(), 1u);
}

TEST_F(HomeRig, ViewSwitchDuringAPassCannotMakeItWriteTheOtherList) {
    // Local row 1 is a live recorder, row 2 keeps the pass busy for a time-out.
    const int good = addLocal("Recorder", startRecorder(4));
    addLocal("Silent", silentPort());
    // Cloud row 1 shares the row id of the local recorder.
    DeviceInfo cloudDev;
    cloudDev.setIsP2P("1");
    cloudDev.setUuid("CLOUD0001");
    cloudDev.setDevname("Cloud cam");
    cloudDev.setNChnNum("0");
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(cloudDev));
    // The cloud row's id equals the local recorder's, the collision this test depends on.
    ASSERT_EQ(kry::intValue(P2PDeviceInfoSqlite::getRecentItem().djLsh()), good);
    homeAccount()->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "alice", "secret-1");
    // A stored cloud login, yet the screen starts on the local list ("0").
    AppInfoSqlite::modify([](AppInfo& a) { a.isOnlineDevices = "0"; });

    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    // Waits until the first pass is running, held open by the silent device.
    ASSERT_TRUE(driver.waitFor([&] { return page.isPullToRefresh(); }, 20));
    // The home screen refuses its switch while the pass runs.
    driver.tap(*home->switchButton());
    EXPECT_EQ(visibleAlertMessage(), rt::localizedString("alertMsg44"));
    dismissAlerts();
    // The refused switch leaves the page on the local list.
    EXPECT_FALSE(page.isOnline());
    // A switch that comes in anyway (the mode applied at an appearance) starts a pass afterwards.
    home->showTopViewWithOnlineDevices(true);
    ASSERT_TRUE(passesDone(driver, page, 1));

    // The pass wrote the local row only: the cloud row with the same id keeps online "0" and count
    // "0".
    EXPECT_EQ(localRow(good).online(), "1");
    EXPECT_EQ(localRow(good).nChnNum(), "4");
    const DeviceInfo cloudRow = P2PDeviceInfoSqlite::getItem(good);
    EXPECT_EQ(cloudRow.uuid(), "CLOUD0001");
    EXPECT_EQ(cloudRow.online(), "0");
    EXPECT_EQ(cloudRow.nChnNum(), "0");
    // The tree ends on the cloud list.
    auto list = page.deviceArray();
    ASSERT_FALSE(list->empty());
    EXPECT_EQ((*list)[0]->uuid(), "CLOUD0001");
    EXPECT_EQ(AppInfoSqlite::getItem().isOnlineDevices, "1");
}

TEST_F(HomeRig, CloudRowsShowTheirOwnThumbnailsNotThoseOfTheLocalRowWithTheirId) {
    DeviceInfo cloudDev;
    cloudDev.setIsP2P("1");
    cloudDev.setUuid("CLOUD0001");
    cloudDev.setDevname("Cloud cam");
    cloudDev.setNChnNum("2");
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(cloudDev));
    const int row = kry::intValue(P2PDeviceInfoSqlite::getRecentItem().djLsh());
    // The local device of the same row id has a thumbnail of its own.
    std::vector<uint8_t> px(8 * 6 * 3, 90);
    // A local thumbnail for the same row and channel 1; the trailing true writes the cloud list's
    // own file.
    ASSERT_TRUE(ThumbnailManager::writeImage(rt::Image::fromRGB24(px.data(), 8, 6), row, 1));
    const auto cloudThumb = ThumbnailManager::writeImage(rt::Image::fromRGB24(px.data(), 8, 6), row, 1, true);
    ASSERT_TRUE(cloudThumb);
    homeAccount()->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "alice", "secret-1");
    AppInfoSqlite::modify([](AppInfo& a) { a.isOnlineDevices = "1"; });

    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    auto& tree = *page.treeView();
    // Waits both for cloud mode and for the cloud device's row to appear.
    ASSERT_TRUE(driver.waitFor([&] { return page.isOnline() && deviceItem(tree, "Cloud cam") != nullptr; }, 20));
    tapItem(tree, deviceItem(tree, "Cloud cam"));
    dismissAlerts();
    ASSERT_TRUE(channelItem(tree, "Cloud cam", 2));
    auto one = std::dynamic_pointer_cast<ChnListCell>(tree.cellForItem(channelItem(tree, "Cloud cam", 1)));
    ASSERT_TRUE(one);
    // Channel 1 shows the cloud file, not the local one written for the same id and channel.
    EXPECT_EQ(one->picture, *cloudThumb);
    auto two = std::dynamic_pointer_cast<ChnListCell>(tree.cellForItem(channelItem(tree, "Cloud cam", 2)));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->picture, "dev_pic") << "no thumbnail of its own";
}

TEST_F(HomeRig, ChannelRowsShowThumbnailsWrittenInTheBackgroundWhenTold) {
    const int row = addLocal("Alpha", closedPort(), "123456", "4");
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));
    auto& tree = *page.treeView();
    tapItem(tree, deviceItem(tree, "Alpha"));
    auto cellOf = [&](int chn) {
        return std::dynamic_pointer_cast<ChnListCell>(tree.cellForItem(channelItem(tree, "Alpha", chn)));
    };
    ASSERT_TRUE(cellOf(1) && cellOf(2));
    EXPECT_EQ(cellOf(1)->picture, "dev_pic");
    // A live view that closed has its last pictures written on a worker: channel 1 of this row,
    // and channel 2 of the cloud list's row with the same id (another device).
    std::vector<uint8_t> px(size_t(16 * 12 * 3), 120);
    const auto one = ThumbnailManager::writeImage(rt::Image::fromRGB24(px.data(), 16, 12), row, 1);
    const auto cloudTwo = ThumbnailManager::writeImage(rt::Image::fromRGB24(px.data(), 16, 12), row, 2, true);
    ASSERT_TRUE(one && cloudTwo);
    driver.runUntilIdle();
    EXPECT_EQ(cellOf(1)->picture, "dev_pic") << "rows on screen are not read again by themselves";
    // Their notice, as the writer posts it on the main queue.
    rt::dispatch_async(rt::mainQueue(), [paths = std::vector<std::string>{*one, *cloudTwo}] {
        rt::NotificationCenter::defaultCenter().post(ThumbnailManager::kThumbnailsWritten, paths);
    });
    driver.runUntilIdle();
    ASSERT_TRUE(cellOf(1));
    EXPECT_EQ(cellOf(1)->picture, *one);
    // Width 16 shows the file was loaded into the image, not only its path stored.
    EXPECT_EQ(cellOf(1)->chnImage->image().pixels().width(), 16);
    EXPECT_EQ(cellOf(2)->picture, "dev_pic") << "the cloud row's thumbnail is not this row's";
}

TEST_F(HomeRig, ASwitchShowsTheOtherListAtOnceWhileAPassStillRuns) {
    // The local list's only recorder keeps a pass busy for its answer time-out.
    addLocal("Silent", silentPort());
    DeviceInfo cloudDev;
    cloudDev.setIsP2P("1");
    cloudDev.setUuid("CLOUD0001");
    cloudDev.setDevname("Cloud cam");
    cloudDev.setNChnNum("1");
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(cloudDev));
    homeAccount()->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "alice", "secret-1");
    AppInfoSqlite::modify([](AppInfo& a) { a.isOnlineDevices = "0"; });

    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    auto& tree = *page.treeView();
    ASSERT_TRUE(driver.waitFor([&] { return page.isPullToRefresh(); }, 20));
    ASSERT_TRUE(deviceItem(tree, "Silent"));
    // Recorded before the switch, to show below that the cloud list appears without any pass
    // ending.
    const int passes = page.finishedPasses();
    // The mode applied at an appearance (after a login or logout) while the pass waits.
    home->showTopViewWithOnlineDevices(true);
    ASSERT_TRUE(driver.waitFor([&] { return deviceItem(tree, "Cloud cam") != nullptr; }, 1));
    EXPECT_FALSE(deviceItem(tree, "Silent"));
    EXPECT_EQ(page.finishedPasses(), passes) << "shown only once a pass had ended";
    // And back.
    home->showTopViewWithOnlineDevices(false);
    ASSERT_TRUE(driver.waitFor([&] { return deviceItem(tree, "Silent") != nullptr; }, 1));
    EXPECT_FALSE(deviceItem(tree, "Cloud cam"));
    ASSERT_TRUE(passesDone(driver, page, passes + 1));
    EXPECT_TRUE(deviceItem(tree, "Silent"));
}

TEST_F(HomeRig, CloudViewShowsTheSyncedListWithPushMarks) {
    m_cloud.addDevice("alice", "AAAA0001", "Front door", "dpw1");
    m_cloud.addDevice("alice", "AAAA0002", "Garage", "dpw2");
    // The push registration for AAAA0001 matches the app's device token "push-1", so its row gets
    // push type "1" and the other "0".
    m_cloud.registerPush("AAAA0001", "push-1");
    AppInfoSqlite::modify([](AppInfo& a) { a.device_token = "push-1"; });
    homeAccount()->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "alice", "secret-1");
    AppInfoSqlite::modify([](AppInfo& a) { a.isOnlineDevices = "1"; });

    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(driver.waitFor([&] { return page.isOnline(); }, 5));
    // Cloud mode: switch selected, the three page titles hidden, the single top label shown.
    EXPECT_TRUE(home->switchButton()->isSelected());
    EXPECT_TRUE(home->segmentedControl()->isHidden());
    EXPECT_FALSE(home->topLabel()->isHidden());
    ASSERT_TRUE(driver.waitFor([&] { return page.deviceArray()->size() == 2 && page.isRefreshIdle(); }, 30));
    const auto rows = P2PDeviceInfoSqlite::getDeviceInfoList();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].pushType(), "1");
    EXPECT_EQ(rows[1].pushType(), "0");
    EXPECT_TRUE(driver.findView("device Front door"));
    // Its serial, and (no rendezvous here, so its login failed) that it is offline.
    EXPECT_TRUE(driver.findView(rt::StringTable::main().format("home_deviceOffline", {std::string("AAAA0002")})));
    // The rig recorded no alert for the offline device.
    EXPECT_TRUE(m_alerts.empty());
    // In the cloud view Favourites stays off while Play follows the ticks.
    auto& tree = *page.treeView();
    // Two device rows, both collapsed.
    EXPECT_EQ(tree.numberOfVisibleRows(), 2u);
}

TEST_F(HomeRig, FailingCloudListShowsItsAlert) {
    homeAccount()->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "alice", "secret-1");
    AppInfoSqlite::modify([](AppInfo& a) { a.isOnlineDevices = "1"; });
    cloudsim::Fault f;
    // Every cloud request answers HTTP 500; the rig records the alert key (webacc_alertMsg9) and
    // the account marks its list kFailed.
    f.mode = cloudsim::Fault::Mode::Http500;
    m_cloud.setFault(f);
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(driver.waitFor([&] { return page.finishedPasses() >= 1 && page.isOnline() &&
                                          !m_alerts.empty(); }, 30));
    EXPECT_EQ(m_alerts.front(), "webacc_alertMsg9");
    EXPECT_EQ(homeAccount()->isP2PListNew(), cloud::Account::kFailed);
}

TEST_F(HomeRig, LoggedOutSwitchOpensTheLoginPanelOverTheTabs) {
    TestDriver driver;
    auto home = showHome(driver);
    int asked = 0;
    std::shared_ptr<View> panel;
    std::function<void()> finish;
    // The factory counts calls, keeps the finish callback and returns a 10 × 10 view, which the
    // screen must resize to the window.
    homeDirectory()->cloudLoginPanel = [&](std::function<void()> onFinished) {
        ++asked;
        finish = std::move(onFinished);
        panel = ui::make<View>(Rect{0, 0, 10, 10});
        return panel;
    };
    ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
    // An empty list says how to add a device; Add device is the one button enabled.
    EXPECT_TRUE(driver.findView(rt::localizedString("home_noDevices")));
    EXPECT_TRUE(home->devListView()->btnAddDev()->isEnabled());
    EXPECT_FALSE(home->devListView()->btnPlay()->isEnabled());
    driver.tap(*home->switchButton());
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(panel);
    EXPECT_EQ(home->loginPanel(), panel);
    EXPECT_TRUE(driver.isVisible(*panel));
    EXPECT_EQ(panel->frame().size, driver.window().bounds().size) << "over the whole shell";
    // Opening the panel leaves the switch unselected and the page on the local list; only a
    // finished login could change that.
    EXPECT_FALSE(home->switchButton()->isSelected());
    EXPECT_FALSE(home->devListView()->isOnline());
    // A login there finishes the panel: it goes.
    ASSERT_TRUE(finish);
    // Calling the kept callback removes the panel from its superview and from the screen.
    finish();
    EXPECT_FALSE(panel->superview());
    EXPECT_FALSE(home->loginPanel());
    // Reset so the directory holds no lambda referring to this test's locals once they are gone.
    homeDirectory()->cloudLoginPanel = nullptr;
}

TEST_F(HomeRig, RefreshConnectsTheP2PClientToTheRendezvousServerOnlyForP2PDevices) {
    rdv::RendezvousServer server(testlab::labServerOptions());
    ASSERT_TRUE(server.start());
    // The app is pointed at the lab server's first port.
    useRendezvous(server.port(0));
    addLocal("Recorder", startRecorder(2));
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    // Only devices reached by address: the rendezvous server is left alone.
    ASSERT_TRUE(passesDone(driver, page, 1));
    // With only devices reached by address, the facade status stays at 2; it changes to 1 only
    // after a pass with a P2P row present.
    EXPECT_EQ(homeFacade()->return_p2pserver_status(), 2);
    EXPECT_FALSE(driver.findView(rt::localizedString("network_failToServer")));

    // A P2P device in the list: the next pass connects the client.
    DeviceInfo p2pDev;
    p2pDev.setIsP2P("1");
    p2pDev.setUuid("NOPE0001");
    p2pDev.setDevname("Cabin");
    p2pDev.setNChnNum("1");
    ASSERT_TRUE(DeviceInfoSqlite::addItem(p2pDev));
    page.pullToRefresh();
    ASSERT_TRUE(passesDone(driver, page, 2));
    EXPECT_EQ(homeFacade()->return_p2pserver_status(), 1);
    EXPECT_FALSE(driver.findView(rt::localizedString("network_failToServer")));
    server.stop();
}

TEST_F(HomeRig, UnreachableRendezvousServerShowsItsToastAndRefusesOneP2PChannel) {
    // A closed port stands for the rendezvous server, so the pass shows the network_failToServer
    // toast and leaves the P2P device "0".
    useRendezvous(closedPort());
    DeviceInfo p2pDev;
    p2pDev.setIsP2P("1");
    p2pDev.setUuid("NOPE0001");
    p2pDev.setDevname("Cabin");
    p2pDev.setNChnNum("1");
    ASSERT_TRUE(DeviceInfoSqlite::addItem(p2pDev));
    TestDriver driver;
    auto home = showHome(driver);
    int handOffs = 0;
    homeDirectory()->liveView = [&](const HomeViewController::CartList&, bool) {
        ++handOffs;
        return std::shared_ptr<ui::ViewController>();
    };
    auto& page = *home->devListView();
    ASSERT_TRUE(driver.waitFor([&] { return driver.findView(rt::localizedString("network_failToServer")); }, 20));
    ASSERT_TRUE(passesDone(driver, page, 1));
    EXPECT_EQ(DeviceInfoSqlite::getItemByUuid("NOPE0001").online(), "0");

    auto& tree = *page.treeView();
    tapItem(tree, deviceItem(tree, "Cabin"));
    tapItem(tree, channelItem(tree, "Cabin", 1));
    auto cell = std::dynamic_pointer_cast<DevListCell>(tree.cellForItem(deviceItem(tree, "Cabin")));
    ASSERT_TRUE(cell);
    // A P2P device shows as an ipc image and lists its serial as detail instead of an address.
    EXPECT_EQ(cell->deviceImageName(), "home_ipc_offline_selected");
    EXPECT_EQ(cell->lbDevDetail->text(), "NOPE0001");
    // Play with this one offline P2P channel is refused with alertMsg34 and no hand-off happens.
    driver.tap(*page.btnPlay());
    EXPECT_EQ(visibleAlertMessage(), rt::localizedString("alertMsg34"));
    dismissAlerts();
    EXPECT_EQ(handOffs, 0);
}

TEST_F(HomeRig, PlayOpensTheLiveViewThatTheFactoryMakes) {
    addLocal("Alpha", closedPort(), "123456", "4");
    HomeViewController::CartList given;
    homeDirectory()->liveView = [&](const HomeViewController::CartList& carts, bool) {
        given = carts;
        // A real controller this time, which the screen keeps as its live view.
        return ui::make<ViewController>();
    };
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));
    auto& tree = *page.treeView();
    tapItem(tree, deviceItem(tree, "Alpha"));
    tapItem(tree, channelItem(tree, "Alpha", 3));
    driver.tap(*page.btnPlay());
    // Reset so no lambda referring to `given` outlives this test.
    homeDirectory()->liveView = nullptr;
    ASSERT_TRUE(home->realPlayerViewController());
    // The live view keeps the page's own array: what it removes is unticked on the page.
    EXPECT_EQ(given, page.channelsArray());
    // The bottom tab bar hides while the live view is pushed.
    EXPECT_TRUE(home->realPlayerViewController()->hidesBottomBarWhenPushed());
}

// ---- Screenshots ----

namespace {

// One 160 × 120 RGB24 picture per channel: red 40 + 40·c (80 for channel 1, 200 for channel 4),
// green 80..139 down the rows, blue 120..173 across the columns, so channels can be told apart.
// Red wraps above five channels: channel 6 gives 280, stored as 24.
void writeThumbnails(int row, int channels) {
    for (int c = 1; c <= channels; ++c) {
        std::vector<uint8_t> px(size_t(160 * 120 * 3));
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                // Row-major, three bytes per pixel: pixel (x, y) starts at (y·160 + x)·3.
                uint8_t* p = &px[size_t((y * 160 + x) * 3)];
                p[0] = uint8_t(40 + c * 40), p[1] = uint8_t(80 + y / 2), p[2] = uint8_t(120 + x / 3);
            }
        // The returned path is not checked here; a failed write just leaves that channel with the
        // default picture.
        ThumbnailManager::writeImage(rt::Image::fromRGB24(px.data(), 160, 120), row, c);
    }
}

}  // namespace

TEST_F(HomeRig, Screenshots) {
    // Each screenshots call builds its own screen through the callback, so each shot shows what
    // the stores hold at that point.
    auto paths = TestDriver::screenshots("devices", "home-empty", [&](TestDriver& driver) {
        auto home = showHome(driver);
        ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
        // Simulated time moves on so passing notices fade before the shot.
        driver.advance(3.5);
    });
    EXPECT_EQ(paths.size(), 2u);
    // Added only after the empty shot, so that one has no devices.
    const int rec = addLocal("Demo recorder", startRecorder(4));
    addLocal("Garage camera", closedPort(), "123456", "1");
    writeThumbnails(rec, 4);
    paths = TestDriver::screenshots("devices", "home-local", [&](TestDriver& driver) {
        auto home = showHome(driver);
        auto& page = *home->devListView();
        ASSERT_TRUE(passesDone(driver, page, 1));
        auto& tree = *page.treeView();
        tapItem(tree, deviceItem(tree, "Demo recorder"));
        tapItem(tree, channelItem(tree, "Demo recorder", 2));
        driver.advance(3.5);  // the network toast has gone
    });
    EXPECT_EQ(paths.size(), 2u);

    // A silent device keeps the next pass running, so the short 0.5 s advance catches the refresh
    // in progress.
    addLocal("Silent", silentPort());
    paths = TestDriver::screenshots("devices", "home-refreshing", [&](TestDriver& driver) {
        auto home = showHome(driver);
        auto& page = *home->devListView();
        ASSERT_TRUE(driver.waitFor([&] { return page.isPullToRefresh(); }, 30));
        driver.advance(0.5);
    });
    EXPECT_EQ(paths.size(), 2u);

    m_cloud.addDevice("alice", "AAAA0001", "Front door", "dpw1");
    m_cloud.addDevice("alice", "AAAA0002", "Garage", "dpw2");
    homeAccount()->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "alice", "secret-1");
    AppInfoSqlite::modify([](AppInfo& a) { a.isOnlineDevices = "1"; });
    paths = TestDriver::screenshots("devices", "home-cloud", [&](TestDriver& driver) {
        auto home = showHome(driver);
        auto& page = *home->devListView();
        ASSERT_TRUE(driver.waitFor([&] { return page.isOnline() && page.deviceArray()->size() == 2 &&
                                              page.isRefreshIdle(); }, 30));
        driver.advance(3.5);
    });
    EXPECT_EQ(paths.size(), 2u);
}

TEST_F(HomeRig, SwipingThePagerChoosesTheSegmentAndItsPage) {
    // A short screen: each page is 367 high.
    TestDriver driver(Screen::shortScreen());
    auto home = showHome(driver);
    EXPECT_EQ(HomeViewController::pageHeight(), 367);
    std::vector<int> chosen;
    // Replaces the callback outright, so only the pages chosen by this test are recorded.
    home->on_page_chosen = [&](int page) { chosen.push_back(page); };
    auto history = ui::make<View>();
    // Page 1 goes one page width (320) to the right.
    home->setPage(1, history);
    EXPECT_EQ(history->frame().origin.x, 320);
    ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
    auto& pager = *home->scrollView();
    // An offset of 320 followed by end-of-deceleration acts as a finished swipe to page 1: the
    // segment follows and the callback fires once, with 1.
    pager.setContentOffset(Point{320, 0}, false);
    pager.on_end_decelerating(pager);
    EXPECT_EQ(home->segmentedControl()->selectedSegmentIndex(), 1);
    EXPECT_EQ(chosen, std::vector<int>{1});
}
