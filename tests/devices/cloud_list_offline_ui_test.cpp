// An offline camera in the Home tab's cloud list: its row says that it is offline, and a tap on it
// says why nothing opens (the account's list knows no channel count before a login told one).
#include "HomeRig.h"

#include "app/shell/MyTabBarController.h"
#include "base/stores/AppInfoSqlite.h"
#include "cloud/Account.h"
#include "devices/DevListView.h"
#include "devices/HomeViewController.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/AlertView.h"

#include <gtest/gtest.h>

using namespace ui;

namespace {

// Builds the home screen the way the app shows it: the home controller inside a navigation
// controller inside the tab bar, made the window's root. The returned controller gives the test
// its device list page.
std::shared_ptr<HomeViewController> showHome(TestDriver& driver) {
    auto home = ui::make<HomeViewController>(homeRefresh(), homeDirectory());
    auto tabs = ui::make<MyTabBarController>();
    tabs->setViewControllers({ui::make<MyNavController>(home)});
    ViewController::setRootViewController(driver.window(), tabs);
    return home;
}

// Looks only at the rows now visible in the tree and returns the device row whose device has the
// given name, or null if none is on screen. Device rows carry channel 0, so a device's channel
// rows, with their nonzero channels, are skipped.
TreeItem deviceItem(TreeView& tree, const std::string& name) {
    for (size_t r = 0; r < tree.numberOfVisibleRows(); ++r) {
        auto item = tree.itemForRow(int(r));
        auto n = std::static_pointer_cast<DevListView::Node>(item);
        if (n->chnNum == 0 && n->device->devname() == name) return item;
    }
    return nullptr;
}

// Returns the text of the topmost visible alert, or an empty string when none is shown, so a
// comparison fails plainly instead of reading from an empty list.
std::string visibleAlertMessage() {
    auto alerts = AlertView::visibleAlerts();
    return alerts.empty() ? "" : alerts.back()->message();
}

}  // namespace

TEST_F(HomeRig, AnOfflineCameraOfTheCloudListSaysSo) {
    m_cloud.addDevice("alice", "AAAA0001", "Porch camera", "dpw1", nlohmann::json(0));
    homeAccount()->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "alice", "secret-1");
    AppInfoSqlite::modify([](AppInfo& a) { a.isOnlineDevices = "1"; });

    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    // Waits up to 30 seconds for the cloud list to be live, hold the one added device, have
    // finished at least one refresh pass and be idle. The offline mark checked next is then the
    // refresh's result, not the list's first state.
    ASSERT_TRUE(driver.waitFor([&] {
        return page.isOnline() && page.deviceArray()->size() == 1 && page.finishedPasses() >= 1 &&
               page.isRefreshIdle();
    }, 30));
    ASSERT_EQ(page.deviceArray()->front()->online(), "0"); // no rendezvous here: the login fails
    auto& tree = *page.treeView();
    auto item = deviceItem(tree, "Porch camera");
    ASSERT_TRUE(item);
    auto cell = std::dynamic_pointer_cast<DevListCell>(tree.cellForItem(item));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->lbDevDetail->text(),
              rt::StringTable::main().format("home_deviceOffline", {std::string("AAAA0001")}));
    EXPECT_NE(cell->lbDevDetail->text().find("offline"), std::string::npos);
    EXPECT_NE(driver.saveScreenshot("devices", "cloud-list-offline"), "");

    // The row's select handler is called directly with an empty node info, not through a tap.
    TreeNodeInfo info;
    tree.on_select_row(tree, item, info);
    EXPECT_EQ(visibleAlertMessage(), rt::localizedString("webacc_alertMsg12"));
    // Every alert left open is dismissed before the test ends, so none outlives the window.
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
}
