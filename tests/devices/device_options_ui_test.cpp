// The device options menu of the device tree and the screens and actions behind it: modify (the
// facade logs in with the saved credentials; a failed save changes nothing), delete (store, facade
// and cloud account), favourite, the push switch, and the entries to the device screens.
#include "DeviceScreensRig.h"

#include "app/shell/ScreenDirectory.h"
#include "app/stores/AppInfoSqlite.h"
#include "app/stores/FavoritesSqlite.h"
#include "cloud/CloudAccount.h"
#include "devices/ModifyDeviceViewController.h"
#include "devices/OptionsView.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"
#include "sdk/device/facade/qxkry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace ui;
namespace fs = std::filesystem;

namespace {

void openOptions(TestDriver& driver, const std::string& device) {
    driver.advance(0.6);  // the tree has come to rest
    auto* cell = dynamic_cast<DevListCell*>(driver.findView("device " + device));
    ASSERT_TRUE(cell) << device;
    driver.tap(*cell->btnMore);
    driver.advance(0.4);
}

void tapOption(TestDriver& driver, const std::string& titleKey) {
    View* row = driver.findView(titleKey);
    ASSERT_TRUE(row) << titleKey;
    driver.tap(*row);
    driver.advance(0.4);
}

void tapAlertButton(TestDriver& driver, int index) {
    auto alerts = AlertView::visibleAlerts();
    ASSERT_FALSE(alerts.empty());
    driver.tap(*alerts.back()->buttonAt(index));
    driver.advance(0.4);
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace

TEST_F(DeviceScreensRig, LocalMenuAddsFavouritesOnceAndLeavesPushAlone) {
    addLocal("Recorder", startRecorder(4));
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));
    openOptions(driver, "Recorder");
    OptionsView* menu = page.optionsView();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isShown());
    EXPECT_TRUE(menu->isFavorEnable());
    EXPECT_FALSE(menu->isPushEnable());
    EXPECT_EQ(menu->titleKey(OptionsView::Push), "home_options_onPush");
    EXPECT_EQ(menu->tableView()->numberOfRows(0), 7);

    // The dimmed push row does nothing in the local view.
    tapOption(driver, "home_options_onPush");
    EXPECT_FALSE(menu->isShown());
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    EXPECT_TRUE(m_cloud.requests().empty());

    for (int round = 0; round < 2; ++round) {
        openOptions(driver, "Recorder");
        tapOption(driver, "home_options_favor");
        ASSERT_TRUE(waitAlert(driver, "alertMsg30"));
        dismissAlerts();
    }
    auto group = FavoritesSqlite::getChnListFromFavoriteGroup(1);
    ASSERT_TRUE(group);
    ASSERT_EQ(group->size(), 4u);
    for (int c = 1; c <= 4; ++c) EXPECT_EQ((*group)[size_t(c - 1)].selectChnNum, c);

    // The backdrop closes the menu.
    openOptions(driver, "Recorder");
    driver.tap(*driver.findView("optionsBackdrop"));
    driver.advance(0.5);
    EXPECT_FALSE(menu->isShown());
}

TEST_F(DeviceScreensRig, ModifySavesNameUserPortAndPasswordAndTheFacadeLogsInWithThem) {
    devsim::Settings s;
    s.channels = 4;
    s.main_width = 64, s.main_height = 48, s.sub_width = 64, s.sub_height = 48;
    s.lan_search = false;
    s.users = {{"operator", "new-pw"}};
    auto dev = std::make_unique<devsim::Device>(s);
    ASSERT_TRUE(dev->start()) << dev->error();
    const uint16_t newPort = dev->port();
    m_recorders.push_back(std::move(dev));
    const int row = addLocal("Old name", closedPort(), "old-pw");

    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));
    qxkry* sdk = qxkry::sharedInstance();
    const int oldID = sdk->devmanager_get_devID_fromDeviceInfo(localRow(row));
    ASSERT_GT(oldID, 0);
    auto shared = page.deviceArray()->front();

    openOptions(driver, "Old name");
    tapOption(driver, "home_options_modify");
    std::shared_ptr<ModifyDeviceViewController> modify;
    ASSERT_TRUE(driver.waitFor([&] { return (modify = topAs<ModifyDeviceViewController>(*home)) != nullptr; }, 5));
    driver.advance(0.5);
    EXPECT_EQ(modify->layoutError(), "");
    EXPECT_EQ(modify->devInfo(), shared);
    EXPECT_EQ(modify->devType(), 2);
    EXPECT_FALSE(modify->ipView->isHidden());
    EXPECT_TRUE(modify->p2pView->isHidden());
    EXPECT_EQ(modify->tfIPAddr->text(), "127.0.0.1");
    EXPECT_FALSE(modify->tfIPAddr->isEnabled());
    EXPECT_EQ(modify->tfIPPwd->text(), "old-pw");
    modify->tfIPDevName->setText("Renamed");
    modify->tfIPUserName->setText("operator");
    modify->tfIPPort->setText(std::to_string(newPort));
    modify->tfIPAddr->setText("127.0.0.2");  // never read back

    auto unchanged = [&] {
        EXPECT_EQ(localRow(row).devname(), "Old name");
        EXPECT_EQ(localRow(row).passwd(), "old-pw");
        EXPECT_EQ(shared->devname(), "Old name");
        EXPECT_EQ(shared->userName(), "admin");
        EXPECT_EQ(top(*home), modify.get());
    };
    // A refused login saves nothing.
    modify->tfIPPwd->setText("wrong-pw");
    tapSave(driver);
    ASSERT_TRUE(waitAlert(driver, "alertMsg14"));
    ASSERT_TRUE(driver.waitFor([&] { return !modify->isSaving(); }, 20));
    dismissAlerts();
    unchanged();

    // A store that cannot be written: the failure is told, and the record keeps its values.
    modify->tfIPPwd->setText("new-pw");
    const fs::path file = fs::path(rt::Paths::documents()) / "Kavo1.2.sqlite";
    const std::string good = readFile(file);
    writeFile(file, std::string(4096, 'x'));
    tapSave(driver);
    ASSERT_TRUE(waitAlert(driver, "dev_storeFailed"));
    ASSERT_TRUE(driver.waitFor([&] { return !modify->isSaving(); }, 20));
    dismissAlerts();
    EXPECT_FALSE(waitAlert(driver, "alertMsg7", 0.3));
    writeFile(file, good);
    unchanged();
    EXPECT_GT(sdk->devmanager_get_devID_fromDeviceInfo(localRow(row)), 0);

    tapSave(driver);
    ASSERT_TRUE(waitAlert(driver, "alertMsg7"));
    dismissAlerts();
    ASSERT_TRUE(driver.waitFor([&] { return top(*home) == home.get(); }, 5));
    const DeviceInfo saved = localRow(row);
    EXPECT_EQ(saved.devname(), "Renamed");
    EXPECT_EQ(saved.userName(), "operator");
    EXPECT_EQ(saved.nPort(), std::to_string(newPort));
    EXPECT_EQ(saved.passwd(), "new-pw");
    EXPECT_EQ(saved.ipaddr(), "127.0.0.1");
    EXPECT_EQ(saved.online(), "1");
    EXPECT_EQ(saved.nChnNum(), "4");
    EXPECT_EQ(shared->devname(), "Renamed");
    EXPECT_TRUE(driver.findView("device Renamed"));

    // The facade's device was made again: the old one is gone, the new one logs in as saved.
    EXPECT_FALSE(sdk->devmanager_get_devInfo_fromDevID(oldID));
    const int newID = sdk->devmanager_get_devID_fromDeviceInfo(saved);
    ASSERT_GT(newID, 0);
    EXPECT_NE(newID, oldID);
    auto facadeCopy = sdk->devmanager_get_devInfo_fromDevID(newID);
    ASSERT_TRUE(facadeCopy);
    EXPECT_EQ(facadeCopy->userName(), "operator");
    EXPECT_EQ(facadeCopy->passwd(), "new-pw");
    EXPECT_EQ(sdk->devmanager_loginToDevice_devID(newID), 4);
    sdk->devmanager_logoutFromDevice_devID(newID);
}

TEST_F(DeviceScreensRig, CloudModifyUpdatesTheAccountBeforeTheStore) {
    startP2PRecorder("MODP0001", "vozudi", "dpw", 1);
    m_cloud.addDevice("alice", "MODP0001", "Gate", "dpw");
    CloudAccount::storeLogin(CloudAccount::LoginForm::AccountScreen, "", "alice", "secret-1");
    AppInfoSqlite::modify([](AppInfo& a) { a.isOnlineDevices = "1"; });
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(driver.waitFor([&] { return page.isOnline() && page.deviceArray()->size() == 1 &&
                                          page.isRefreshIdle(); }, 30));
    openOptions(driver, "Gate");
    tapOption(driver, "home_options_modify");
    std::shared_ptr<ModifyDeviceViewController> modify;
    ASSERT_TRUE(driver.waitFor([&] { return (modify = topAs<ModifyDeviceViewController>(*home)) != nullptr; }, 5));
    driver.advance(0.5);
    EXPECT_EQ(modify->devType(), 1);
    EXPECT_FALSE(modify->p2pView->isHidden());
    EXPECT_EQ(modify->tfDevUID->text(), "MODP0001");
    modify->tfDevName->setText("Back gate");
    modify->tfDevUID->setText("OTHER001");  // never read back

    cloudsim::Fault f;
    f.mode = cloudsim::Fault::Mode::State;
    f.state = 9;
    f.endpoint = "device/updateDevice";
    f.count = 1;
    m_cloud.setFault(f);
    tapSave(driver);
    ASSERT_TRUE(waitAlert(driver, "webacc_alertMsg18"));
    ASSERT_TRUE(driver.waitFor([&] { return !modify->isSaving(); }, 20));
    dismissAlerts();
    EXPECT_EQ(P2PDeviceInfoSqlite::getItemByUuid("MODP0001").devname(), "Gate");
    EXPECT_EQ(page.deviceArray()->front()->devname(), "Gate");

    tapSave(driver);
    ASSERT_TRUE(waitAlert(driver, "alertMsg7"));
    EXPECT_EQ(m_cloud.device("alice", "MODP0001").value("devicename", ""), "Back gate");
    const DeviceInfo saved = P2PDeviceInfoSqlite::getItemByUuid("MODP0001");
    EXPECT_EQ(saved.devname(), "Back gate");
    EXPECT_EQ(saved.nChnNum(), "1");
    const auto sent = m_cloud.requestsTo("device/updateDevice");
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent.back().body.find("MODP0001"), std::string::npos);
    EXPECT_EQ(sent.back().json.value("type", ""), "2") << sent.back().body;
}

TEST_F(DeviceScreensRig, DeleteRemovesTheDeviceFromStoreAndFacadeAndUnticksOnlyIt) {
    const int alpha = addLocal("Alpha", startRecorder(2));
    const int beta = addLocal("Beta", startRecorder(2));
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));
    qxkry* sdk = qxkry::sharedInstance();
    const int alphaID = sdk->devmanager_get_devID_fromDeviceInfo(localRow(alpha));
    ASSERT_GT(alphaID, 0);
    ASSERT_EQ(sdk->devmanager_isConnectMainToDevice(alphaID), 1);
    for (const auto& d : *page.deviceArray()) {
        DevCart cart;
        cart.setDevInfo(d);
        cart.setChnNum(2);
        page.channelsArray()->push_back(cart);
    }

    // Cancel keeps everything.
    openOptions(driver, "Alpha");
    tapOption(driver, "home_options_delete");
    ASSERT_TRUE(waitAlert(driver, "alertMsg3"));
    tapAlertButton(driver, 0);
    EXPECT_EQ(DeviceInfoSqlite::getDeviceInfoList().size(), 2u);

    openOptions(driver, "Alpha");
    tapOption(driver, "home_options_delete");
    ASSERT_TRUE(waitAlert(driver, "alertMsg3"));
    tapAlertButton(driver, 1);
    ASSERT_TRUE(driver.waitFor([&] { return page.pendingActions() == 0 && page.deviceArray()->size() == 1; }, 20));
    EXPECT_EQ(kry::intValue(localRow(alpha).djLsh()), 0);
    EXPECT_EQ(localRow(beta).devname(), "Beta");
    EXPECT_FALSE(driver.findView("device Alpha"));
    EXPECT_TRUE(driver.findView("device Beta"));
    ASSERT_EQ(page.channelsArray()->size(), 1u);
    EXPECT_EQ(page.channelsArray()->front().devInfo()->devname(), "Beta");
    // Logged out and gone from the facade.
    EXPECT_FALSE(sdk->devmanager_get_devInfo_fromDevID(alphaID));
    EXPECT_EQ(sdk->devmanager_isConnectMainToDevice(alphaID), -100);
}

TEST_F(DeviceScreensRig, TheMenuActsOnTheDeviceItWasOpenedForAfterAReload) {
    const int alpha = addLocal("Alpha", closedPort());
    addLocal("Beta", closedPort());
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));
    openOptions(driver, "Beta");
    // The list changes under the open menu: Beta moves up a place.
    ASSERT_TRUE(DeviceInfoSqlite::deleteItem(alpha));
    page.refreshDevicesList();
    page.treeViewReloadData();
    tapOption(driver, "home_options_modify");
    std::shared_ptr<ModifyDeviceViewController> modify;
    ASSERT_TRUE(driver.waitFor([&] { return (modify = topAs<ModifyDeviceViewController>(*home)) != nullptr; }, 5));
    EXPECT_EQ(modify->devInfo()->devname(), "Beta");
}

TEST_F(DeviceScreensRig, DeleteWhileTheRefreshRunsIsRefused) {
    addLocal("Silent", silentPort());
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(driver.waitFor([&] { return page.isPullToRefresh(); }, 20));
    page.btnOptionsAction_delete(0);
    EXPECT_EQ(alertMessage(), rt::localizedString("alertMsg44"));
    dismissAlerts();
    ASSERT_TRUE(passesDone(driver, page, 1));
    EXPECT_EQ(DeviceInfoSqlite::getDeviceInfoList().size(), 1u);
}

TEST_F(DeviceScreensRig, CloudMenuSwitchesPushAndDeletesFromTheAccount) {
    m_cloud.addDevice("alice", "PUSH0001", "Gate", "dpw");
    m_cloud.registerPush("PUSH0001", "push-1");
    AppInfoSqlite::modify([](AppInfo& a) { a.device_token = "push-1"; });
    CloudAccount::storeLogin(CloudAccount::LoginForm::AccountScreen, "", "alice", "secret-1");
    AppInfoSqlite::modify([](AppInfo& a) { a.isOnlineDevices = "1"; });
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(driver.waitFor([&] { return page.isOnline() && page.deviceArray()->size() == 1 &&
                                          page.isRefreshIdle(); }, 30));
    openOptions(driver, "Gate");
    OptionsView* menu = page.optionsView();
    ASSERT_TRUE(menu);
    EXPECT_FALSE(menu->isFavorEnable());
    EXPECT_TRUE(menu->isPushEnable());
    EXPECT_EQ(menu->titleKey(OptionsView::Push), "home_options_offPush");
    // Favourites are not for the cloud list.
    tapOption(driver, "home_options_favor");
    EXPECT_TRUE(AlertView::visibleAlerts().empty());

    openOptions(driver, "Gate");
    tapOption(driver, "home_options_offPush");
    ASSERT_TRUE(waitAlert(driver, "alarmPush_push_closeSucc"));
    dismissAlerts();
    EXPECT_EQ(P2PDeviceInfoSqlite::getItemByUuid("PUSH0001").pushType(), "0");
    EXPECT_TRUE(m_cloud.registrations("PUSH0001").empty());
    openOptions(driver, "Gate");
    EXPECT_EQ(menu->titleKey(OptionsView::Push), "home_options_onPush");
    tapOption(driver, "home_options_onPush");
    ASSERT_TRUE(waitAlert(driver, "alarmPush_push_openSucc"));
    dismissAlerts();
    EXPECT_EQ(P2PDeviceInfoSqlite::getItemByUuid("PUSH0001").pushType(), "1");
    EXPECT_EQ(m_cloud.registrations("PUSH0001"), std::set<std::string>{"push-1"});

    // The push is unregistered before the delete; a refusal keeps the device.
    cloudsim::Fault f;
    f.mode = cloudsim::Fault::Mode::State;
    f.state = -1;
    f.endpoint = "mobiledevice.unregisterEx";
    f.count = 1;
    m_cloud.setFault(f);
    openOptions(driver, "Gate");
    tapOption(driver, "home_options_delete");
    ASSERT_TRUE(waitAlert(driver, "alertMsg3"));
    tapAlertButton(driver, 1);
    ASSERT_TRUE(waitAlert(driver, "webacc_alertMsg8"));
    ASSERT_TRUE(driver.waitFor([&] { return page.pendingActions() == 0; }, 20));
    dismissAlerts();
    EXPECT_TRUE(m_cloud.hasDevice("alice", "PUSH0001"));
    EXPECT_EQ(P2PDeviceInfoSqlite::getDeviceInfoList().size(), 1u);

    openOptions(driver, "Gate");
    tapOption(driver, "home_options_delete");
    ASSERT_TRUE(waitAlert(driver, "alertMsg3"));
    tapAlertButton(driver, 1);
    ASSERT_TRUE(driver.waitFor([&] { return page.pendingActions() == 0 && page.deviceArray()->empty(); }, 20));
    EXPECT_FALSE(m_cloud.hasDevice("alice", "PUSH0001"));
    EXPECT_TRUE(m_cloud.registrations("PUSH0001").empty());
    EXPECT_TRUE(P2PDeviceInfoSqlite::getDeviceInfoList().empty());
}

TEST_F(DeviceScreensRig, DeviceScreensOpenForAReachableDeviceOnly) {
    addLocal("Online", startRecorder(2));
    addLocal("Offline", closedPort());
    auto& directory = ScreenDirectory::shared();
    struct Restore {
        ScreenDirectory saved = ScreenDirectory::shared();
        ~Restore() { ScreenDirectory::shared() = saved; }
    } restore;
    std::vector<std::string> calls;
    auto maker = [&calls](const std::string& what) {
        return [&calls, what](const DeviceInfo& d, bool cloud) -> ViewController::Ptr {
            calls.push_back(what + ":" + d.devname() + (cloud ? ":cloud" : ":local"));
            return ui::make<ViewController>();
        };
    };
    directory.zeroChannel = maker("zero");
    directory.remoteKeypad = maker("remote");
    directory.deviceSettings = maker("settings");

    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));

    openOptions(driver, "Offline");
    tapOption(driver, "home_options_multiview");
    EXPECT_EQ(alertMessage(), rt::localizedString("webacc_alertMsg12"));
    dismissAlerts();
    EXPECT_TRUE(calls.empty());

    const std::pair<const char*, const char*> entries[] = {
        {"home_options_multiview", "zero:Online:local"},
        {"home_options_remote", "remote:Online:local"},
        {"home_options_setting", "settings:Online:local"},
    };
    for (const auto& [key, call] : entries) {
        SCOPED_TRACE(key);
        openOptions(driver, "Online");
        tapOption(driver, key);
        ASSERT_TRUE(driver.waitFor([&] { return top(*home) != home.get(); }, 5));
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), call);
        EXPECT_TRUE(top(*home)->hidesBottomBarWhenPushed());
        if (std::string(key) == "home_options_setting")
            EXPECT_EQ(top(*home)->title(), rt::localizedString("home_options_setting"));
        home->navigationController()->popViewController(false);
        driver.advance(0.5);
    }
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(DeviceScreensRig, OptionsAndModifyScreenshots) {
    TestDriver::screenshots("devices", "options-menu", [&](TestDriver& driver) {
        if (DeviceInfoSqlite::getDeviceInfoList().empty()) addLocal("Front door", closedPort(), "123456", "4");
        auto home = showHome(driver);
        ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
        openOptions(driver, "Front door");
        driver.advance(0.5);
    });
    TestDriver::screenshots("devices", "modify", [&](TestDriver& driver) {
        if (DeviceInfoSqlite::getDeviceInfoList().empty()) addLocal("Front door", closedPort(), "123456", "4");
        auto home = showHome(driver);
        ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
        openOptions(driver, "Front door");
        tapOption(driver, "home_options_modify");
        driver.advance(0.6);
    });
}
