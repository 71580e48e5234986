// The history and favourites pages of the Home tab, installed as the program installs them:
// history rows by day (as the live view writes them), ticks, play and favourites; the favourites
// tree, its expand flags, play and delete; orphaned rows; screenshots.
#include "HomeRig.h"

#include "app/shell/MyTabBarController.h"
#include "base/stores/FavoritesSqlite.h"
#include "base/stores/HistoryInfoSqlite.h"
#include "base/stores/MediaFileStores.h"
#include "base/stores/StoreLocks.h"
#include "devices/FavoritesView.h"
#include "devices/HistoryView.h"
#include "devices/HomePages.h"
#include "devices/HomeViewController.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Image.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/Toast.h"
#include "platform/ui/kit/NavigationController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <future>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace history_favorites_ui_test {

using namespace ui;

namespace {

using Channels = std::vector<std::pair<std::string, int>>;

struct Home {
    std::shared_ptr<HomeViewController> home;
    HistoryView* history = nullptr;   // once made (the pages are made when first shown)
    FavoritesView* favorites = nullptr;
    std::vector<Channels> handOffs;

    void findPages() {
        for (auto& v : home->scrollView()->subviews()) {
            if (auto* hv = dynamic_cast<HistoryView*>(v.get())) history = hv;
            if (auto* fv = dynamic_cast<FavoritesView*>(v.get())) favorites = fv;
        }
    }
};

std::unique_ptr<Home> showHome(TestDriver& driver) {
    auto h = std::make_unique<Home>();
    h->home = ui::make<HomeViewController>(homeRefresh(), homeDirectory());
    installHomePages(h->home);
    auto nav = ui::make<MyNavController>(h->home);
    nav->setBarBackground("navi_bg.png");
    nav->tabBarItem().title = rt::localizedString("tab_home");
    nav->tabBarItem().image = Image::named("home_home_default");
    nav->tabBarItem().selectedImage = Image::named("home_home_selected");
    auto tabs = ui::make<MyTabBarController>();
    tabs->setViewControllers({nav});
    ViewController::setRootViewController(driver.window(), tabs);
    auto* raw = h.get();
    homeDirectory()->liveView = [raw](const HomeViewController::CartList& carts, bool) {
        Channels got;
        for (auto& c : *carts) got.emplace_back(c.devInfo()->devname(), c.chnNum());
        raw->handOffs.push_back(got);
        return std::shared_ptr<ui::ViewController>();
    };
    // The pages as the home screen makes them.
    auto chosen = h->home->on_page_chosen;
    h->home->on_page_chosen = [raw, chosen](int page) {
        if (chosen) chosen(page);
        raw->findPages();
    };
    auto shown = h->home->on_page_shown;
    h->home->on_page_shown = [raw, shown](int page) {
        if (shown) shown(page);
        raw->findPages();
    };
    driver.runUntilIdle();
    return h;
}

void choosePage(TestDriver& driver, HomeViewController& home, int page) {
    home.segmentedControl()->setSelectedSegmentIndex(page);
    home.segmentAction();
    driver.runUntilIdle();
}

std::string alertMessage() {
    auto alerts = AlertView::visibleAlerts();
    return alerts.empty() ? "" : alerts.back()->message();
}

std::string noticeMessage() {
    auto notice = Toast::currentNotice();
    return notice ? notice->text() : "";
}

void dismissAlerts() {
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
}

void addHistory(int devID, int chn, const std::string& time) {
    HistoryInfo h;
    h.dev_id = devID;
    h.chn_num = chn;
    h.time = time;
    ASSERT_TRUE(HistoryInfoSqlite::addHistoryInfo(h));
}

std::vector<std::pair<int, int>> favouriteRows() {
    std::vector<std::pair<int, int>> out;
    for (auto& r : FavoritesSqlite::getChnListFromFavoriteGroup(1).value_or(std::vector<ChnListInfo>{}))
        out.emplace_back(r.dev_id, r.selectChnNum);
    std::sort(out.begin(), out.end());
    return out;
}

TreeItem treeItem(TreeView& tree, const std::string& name, int chn) {
    for (size_t r = 0; r < tree.numberOfVisibleRows(); ++r) {
        auto n = std::static_pointer_cast<DevListView::Node>(tree.itemForRow(int(r)));
        if (n->chnNum == chn && n->device->devname() == name) return tree.itemForRow(int(r));
    }
    return nullptr;
}

// The rows of the tree as (device, channel; 0 for a device row).
Channels treeRows(TreeView& tree) {
    Channels out;
    for (size_t r = 0; r < tree.numberOfVisibleRows(); ++r) {
        auto n = std::static_pointer_cast<DevListView::Node>(tree.itemForRow(int(r)));
        out.emplace_back(n->device->devname(), n->chnNum);
    }
    return out;
}

void tapItem(TreeView& tree, const TreeItem& item) {
    if (tree.levelForItem(item) == 0) {
        if (tree.isExpanded(item)) tree.collapseRow(item);
        else tree.expandRow(item);
    }
    TreeNodeInfo info;
    info.level = tree.levelForItem(item);
    info.expanded = tree.isExpanded(item);
    tree.on_select_row(tree, item, info);
}

}  // namespace

TEST(HistoryDays, NewestDayFirstAndTextsThatAreNoDateLast) {
    EXPECT_EQ(HistoryView::arrSeqencing({"2026-01-05", "2026-12-01", "junk", "2025-12-31"}),
              (std::vector<std::string>{"2026-12-01", "2026-01-05", "2025-12-31", "junk"}));
}

TEST_F(HomeRig, HistoryListsRowsByDayAndDropsThoseOfDeletedDevices) {
    const int alpha = addLocal("Alpha", closedPort(), "123456", "4");
    const int beta = addLocal("Beta", closedPort(), "123456", "4");
    const int gone = addLocal("Gone", closedPort(), "123456", "4");
    addHistory(alpha, 1, "2026-12-10 08:00:00");
    addHistory(beta, 2, "2026-12-12 09:15:00");
    addHistory(alpha, 3, "2026-12-12 21:30:05");
    addHistory(beta, 4, "2026-11-30 23:59:59");
    addHistory(gone, 1, "2026-12-12 10:00:00");
    ASSERT_TRUE(DeviceInfoSqlite::deleteItem(gone));

    TestDriver driver;
    auto h = showHome(driver);
    choosePage(driver, *h->home, 1);
    ASSERT_TRUE(h->history);
    auto& page = *h->history;
    EXPECT_EQ(page.sectionArray(), (std::vector<std::string>{"2026-12-12", "2026-12-10", "2026-11-30"}));
    const auto& today = page.historyDictionary().at("2026-12-12");
    ASSERT_EQ(today.size(), 2u);
    EXPECT_EQ(today[0].chn_num, 3);  // newest first within the day
    EXPECT_EQ(today[1].chn_num, 2);
    // The deleted device's row left the store too.
    const auto rows = HistoryInfoSqlite::getHistoryListByTimeDesc();
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [&](const HistoryInfo& r) { return r.dev_id == gone; }));

    // Cells: the time only, the channel title, the section title the day.
    auto* table = page.tableView();
    auto cell = std::dynamic_pointer_cast<HistoryCell>(table->cellForRow({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->lbTime->text(), "21:30:05");
    EXPECT_EQ(cell->lbDevname->text(), "Alpha");
    EXPECT_EQ(cell->lbDevDetail->text(), "127.0.0.1");
    EXPECT_EQ(cell->lbChnNum->text(), rt::StringTable::main().format("home_chn%i", {3}));
    EXPECT_EQ(cell->picture, "dev_pic");
    EXPECT_TRUE(driver.findView("2026-12-12"));
    // A thumbnail written in the background (a live view that closed) shows once it is told.
    std::vector<uint8_t> px(size_t(16 * 12 * 3), 120);
    const auto thumb = ThumbnailManager::writeImage(rt::Image::fromRGB24(px.data(), 16, 12), alpha, 3);
    ASSERT_TRUE(thumb);
    rt::dispatch_async(rt::mainQueue(), [paths = std::vector<std::string>{*thumb}] {
        rt::NotificationCenter::defaultCenter().post(ThumbnailManager::kThumbnailsWritten, paths);
    });
    driver.runUntilIdle();
    cell = std::dynamic_pointer_cast<HistoryCell>(table->cellForRow({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->picture, *thumb);
    auto other = std::dynamic_pointer_cast<HistoryCell>(table->cellForRow({0, 1}));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->picture, "dev_pic") << "channel 2 of Beta";

    // A row the live view writes later shows when the page is chosen again.
    addHistory(beta, 1, "2026-12-13 07:00:00");
    choosePage(driver, *h->home, 0);
    choosePage(driver, *h->home, 1);
    EXPECT_EQ(page.sectionArray().front(), "2026-12-13");
}

TEST_F(HomeRig, HistoryTicksUpToFourThenPlaysAndAddsFavourites) {
    const int alpha = addLocal("Alpha", closedPort(), "123456", "8");
    for (int c = 1; c <= 5; ++c) addHistory(alpha, c, "2026-12-12 10:0" + std::to_string(c) + ":00");
    ASSERT_TRUE(FavoritesSqlite::addChnToFavoriteGroup(1, alpha, 4));
    TestDriver driver;
    auto h = showHome(driver);
    choosePage(driver, *h->home, 1);
    auto& page = *h->history;
    EXPECT_FALSE(page.btnPlay()->isEnabled());
    EXPECT_FALSE(page.btnFavor()->isEnabled());

    // Rows are newest first: channels 5, 4, 3, 2, 1.
    for (int row = 0; row < 4; ++row) page.rowTapped({0, row});
    EXPECT_EQ(page.channelsArray()->size(), 4u);
    page.rowTapped({0, 4});
    // This page's own limit, with its own number.
    const std::string limit = rt::StringTable::main().format("history_alertMaxChannels", {4});
    EXPECT_EQ(alertMessage(), limit);
    EXPECT_NE(limit.find('4'), std::string::npos);
    EXPECT_EQ(limit.find("16"), std::string::npos);
    dismissAlerts();
    EXPECT_EQ(page.channelsArray()->size(), 4u);
    // Tapping a ticked row unticks it (through the screen this time).
    View* row0 = driver.findView("history Alpha channel 5");
    ASSERT_TRUE(row0);
    driver.tap(*row0);
    EXPECT_EQ(page.channelsArray()->size(), 3u);
    auto cell = std::dynamic_pointer_cast<HistoryCell>(page.tableView()->cellForRow({0, 0}));
    EXPECT_FALSE(cell->btnCheck->isSelected());
    EXPECT_TRUE(page.btnPlay()->isEnabled());

    driver.tap(*page.btnFavor());
    // Said in a notice that fades: nothing to close.
    EXPECT_EQ(noticeMessage(), rt::localizedString("alertMsg30"));
    EXPECT_EQ(alertMessage(), "");
    // Channel 4 was a favourite already: no second row for it.
    EXPECT_EQ(favouriteRows(), (std::vector<std::pair<int, int>>{{alpha, 2}, {alpha, 3}, {alpha, 4}}));

    driver.tap(*page.btnPlay());
    ASSERT_EQ(h->handOffs.size(), 1u);
    EXPECT_EQ(h->handOffs[0], (Channels{{"Alpha", 4}, {"Alpha", 3}, {"Alpha", 2}}));
}

// A tap ticks the device as the page read it under the store lock, never a row that another
// thread is still rewriting under that lock.
TEST_F(HomeRig, HistoryTapNeverSeesARowHalfWrittenUnderTheLock) {
    const int alpha = addLocal("Alpha", closedPort(), "123456", "4");
    addHistory(alpha, 1, "2026-12-12 10:01:00");
    addHistory(alpha, 2, "2026-12-12 10:02:00");
    TestDriver driver;
    auto h = showHome(driver);
    choosePage(driver, *h->home, 1);
    auto& page = *h->history;
    ASSERT_EQ(page.sectionArray().size(), 1u);

    std::promise<void> halfWritten, tapped;
    auto tappedFuture = tapped.get_future();
    std::thread writer([&] {
        std::lock_guard g(DeviceInfoSqlite::lock());
        DeviceInfo d = DeviceInfoSqlite::getItem(alpha);
        const DeviceInfo whole = d;
        d.setDevname("");
        d.setIpaddr("");
        DeviceInfoSqlite::updateItem(d);
        halfWritten.set_value();
        tappedFuture.wait_for(std::chrono::seconds(5));
        DeviceInfoSqlite::updateItem(whole);
    });
    halfWritten.get_future().wait();
    page.rowTapped({0, 0});
    tapped.set_value();
    writer.join();

    ASSERT_EQ(page.channelsArray()->size(), 1u);
    const DevCart cart = page.channelsArray()->front();
    ASSERT_TRUE(cart.devInfo());
    EXPECT_EQ(cart.devInfo()->djLsh(), std::to_string(alpha));
    EXPECT_EQ(cart.devInfo()->devname(), "Alpha");
    EXPECT_EQ(cart.devInfo()->ipaddr(), "127.0.0.1");
    EXPECT_EQ(cart.chnNum(), 2);
    // Both rows of the device carry the same record, as the device tree's ticks do.
    page.rowTapped({0, 1});
    ASSERT_EQ(page.channelsArray()->size(), 2u);
    EXPECT_EQ((*page.channelsArray())[1].devInfo(), cart.devInfo());
}

TEST_F(HomeRig, FavouritesShowATreePlayAndDelete) {
    const int alpha = addLocal("Alpha", closedPort(), "123456", "8");
    const int beta = addLocal("Beta", closedPort(), "123456", "8");
    const int gamma = addLocal("Gamma", closedPort(), "123456", "8");
    const int gone = addLocal("Gone", closedPort(), "123456", "8");
    for (auto [dev, chn] : std::vector<std::pair<int, int>>{{gamma, 1}, {alpha, 5}, {beta, 3}, {alpha, 2}, {gone, 1}})
        ASSERT_TRUE(FavoritesSqlite::addChnToFavoriteGroup(1, dev, chn));
    ASSERT_TRUE(DeviceInfoSqlite::deleteItem(gone));

    TestDriver driver;
    auto h = showHome(driver);
    choosePage(driver, *h->home, 2);
    ASSERT_TRUE(h->favorites);
    auto& page = *h->favorites;
    auto& tree = *page.treeView();
    // Devices by row id, each expanded, channels ascending; no row for the deleted device.
    EXPECT_EQ(treeRows(tree), (Channels{{"Alpha", 0}, {"Alpha", 2}, {"Alpha", 5}, {"Beta", 0}, {"Beta", 3},
                                        {"Gamma", 0}, {"Gamma", 1}}));
    EXPECT_EQ(favouriteRows(), (std::vector<std::pair<int, int>>{{alpha, 2}, {alpha, 5}, {beta, 3}, {gamma, 1}}));
    // No device options from this page.
    auto devCell = std::dynamic_pointer_cast<DevListCell>(tree.cellForItem(treeItem(tree, "Alpha", 0)));
    ASSERT_TRUE(devCell);
    EXPECT_TRUE(devCell->btnMore->isHidden());

    // Gamma collapsed stays collapsed when the page is chosen again.
    tapItem(tree, treeItem(tree, "Gamma", 0));
    choosePage(driver, *h->home, 0);
    choosePage(driver, *h->home, 2);
    EXPECT_FALSE(treeItem(tree, "Gamma", 1));
    EXPECT_TRUE(treeItem(tree, "Gamma", 0));

    tapItem(tree, treeItem(tree, "Alpha", 5));
    tapItem(tree, treeItem(tree, "Beta", 3));
    EXPECT_TRUE(page.btnPlay()->isEnabled());
    driver.tap(*page.btnPlay());
    ASSERT_EQ(h->handOffs.size(), 1u);
    EXPECT_EQ(h->handOffs[0], (Channels{{"Alpha", 5}, {"Beta", 3}}));

    // Cancel changes nothing.
    driver.tap(*page.btnDelete());
    EXPECT_EQ(alertMessage(), rt::localizedString("alertMsg42"));
    AlertView::visibleAlerts().back()->dismissWithClickedButtonIndex(0, false);
    driver.runUntilIdle();
    EXPECT_EQ(favouriteRows().size(), 4u);
    EXPECT_EQ(page.channelsArray()->size(), 2u);

    // Deleting Beta's only favourite removes Beta; Gamma keeps its collapsed state.
    tapItem(tree, treeItem(tree, "Alpha", 5));
    driver.tap(*page.btnDelete());
    AlertView::visibleAlerts().back()->dismissWithClickedButtonIndex(1, false);
    driver.runUntilIdle();
    EXPECT_EQ(favouriteRows(), (std::vector<std::pair<int, int>>{{alpha, 2}, {alpha, 5}, {gamma, 1}}));
    EXPECT_EQ(treeRows(tree), (Channels{{"Alpha", 0}, {"Alpha", 2}, {"Alpha", 5}, {"Gamma", 0}}));
    EXPECT_TRUE(page.channelsArray()->empty());
    EXPECT_FALSE(page.btnDelete()->isEnabled());
    EXPECT_FALSE(page.btnPlay()->isEnabled());
}

// The pages are not made with the home screen: each is made, and loaded, the first time it shows,
// by a drag of the pager that brings part of it into view or by its segment.
TEST_F(HomeRig, HistoryAndFavouritesAreMadeWhenFirstShown) {
    const int alpha = addLocal("Alpha", closedPort(), "123456", "4");
    addHistory(alpha, 1, "2026-12-12 08:00:00");
    TestDriver driver;
    auto h = showHome(driver);
    h->findPages();
    EXPECT_FALSE(h->history) << "made with the home screen";
    EXPECT_FALSE(h->favorites) << "made with the home screen";

    // Dragged a third of the way to the history page: it shows, loaded; the favourites don't.
    const Point centre = TestDriver::centerOf(*h->home->scrollView());
    driver.drag(centre, {centre.x - 100, centre.y});
    ASSERT_TRUE(h->history);
    EXPECT_EQ(h->history->sectionArray(), std::vector<std::string>{"2026-12-12"});
    EXPECT_FALSE(h->favorites);

    choosePage(driver, *h->home, 2);
    ASSERT_TRUE(h->favorites);
    EXPECT_TRUE(driver.findView(rt::localizedString("favorites_empty")));
    // Made once: chosen again, the same pages are loaded again.
    HistoryView* history = h->history;
    FavoritesView* favorites = h->favorites;
    choosePage(driver, *h->home, 1);
    choosePage(driver, *h->home, 2);
    EXPECT_EQ(h->history, history);
    EXPECT_EQ(h->favorites, favorites);
}

TEST_F(HomeRig, EmptyHistoryAndFavouritesSayHowToFillThem) {
    const int alpha = addLocal("Alpha", closedPort(), "123456", "4");
    for (auto [page, name] : {std::pair{1, "history_empty"}, std::pair{2, "favorites_empty"}}) {
        auto shots = TestDriver::screenshots("devices", name, [&, page = page](TestDriver& d) {
            auto h = showHome(d);
            choosePage(d, *h->home, page);
        });
        EXPECT_EQ(shots.size(), 2u);
    }
    TestDriver driver;
    auto h = showHome(driver);
    struct Page {
        int index;
        const char* text;
        std::function<void()> fill;
    };
    const Page pages[] = {
        {1, "history_empty", [&] { addHistory(alpha, 1, "2026-12-12 08:00:00"); }},
        {2, "favorites_empty", [&] { ASSERT_TRUE(FavoritesSqlite::addChnToFavoriteGroup(1, alpha, 2)); }},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.text);
        const std::string text = rt::localizedString(p.text);
        ASSERT_NE(text, p.text);
        choosePage(driver, *h->home, p.index);
        EXPECT_TRUE(driver.findView(text));
        // A row made elsewhere replaces the text when the page is chosen again.
        p.fill();
        choosePage(driver, *h->home, 0);
        choosePage(driver, *h->home, p.index);
        EXPECT_FALSE(driver.findView(text));
    }
}

TEST_F(HomeRig, FavouritesAllowSixteenTicks) {
    const int alpha = addLocal("Alpha", closedPort(), "123456", "20");
    for (int c = 1; c <= 17; ++c) ASSERT_TRUE(FavoritesSqlite::addChnToFavoriteGroup(1, alpha, c));
    TestDriver driver;
    auto h = showHome(driver);
    choosePage(driver, *h->home, 2);
    auto& tree = *h->favorites->treeView();
    for (int c = 1; c <= 16; ++c) tapItem(tree, treeItem(tree, "Alpha", c));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    tapItem(tree, treeItem(tree, "Alpha", 17));
    EXPECT_EQ(alertMessage(), rt::localizedString("alertMsg23"));
    dismissAlerts();
    EXPECT_EQ(h->favorites->channelsArray()->size(), 16u);
}

TEST_F(HomeRig, HistoryAndFavouritesScreenshots) {
    const int alpha = addLocal("Front door", closedPort(), "123456", "4");
    const int beta = addLocal("Garage", closedPort(), "123456", "2");
    addHistory(alpha, 1, "2026-12-12 08:00:00");
    addHistory(beta, 2, "2026-12-12 09:15:00");
    addHistory(alpha, 3, "2026-12-11 21:30:05");
    FavoritesSqlite::addChnToFavoriteGroup(1, alpha, 2);
    FavoritesSqlite::addChnToFavoriteGroup(1, alpha, 4);
    FavoritesSqlite::addChnToFavoriteGroup(1, beta, 1);
    auto history = TestDriver::screenshots("devices", "history", [&](TestDriver& driver) {
        auto h = showHome(driver);
        choosePage(driver, *h->home, 1);
        h->history->rowTapped({0, 0});
        driver.runUntilIdle();
        ASSERT_TRUE(driver.waitFor([&] { return h->home->devListView()->finishedPasses() >= 1; }, 30));
        driver.advance(4);  // the network toast has gone
        driver.runUntilIdle();
    });
    EXPECT_EQ(history.size(), 2u);
    auto favorites = TestDriver::screenshots("devices", "favorites", [&](TestDriver& driver) {
        auto h = showHome(driver);
        choosePage(driver, *h->home, 2);
        tapItem(*h->favorites->treeView(), treeItem(*h->favorites->treeView(), "Front door", 4));
        ASSERT_TRUE(driver.waitFor([&] { return h->home->devListView()->finishedPasses() >= 1; }, 30));
        driver.advance(4);  // the network toast has gone
        driver.runUntilIdle();
    });
    EXPECT_EQ(favorites.size(), 2u);
}

}  // namespace history_favorites_ui_test
