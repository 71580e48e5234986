// The device options menu of the device tree and the screens and actions behind it: modify (the
// facade logs in with the saved credentials; a failed save changes nothing), delete (store, facade
// and cloud account), favourite, the push switch, and the entries to the device screens.
#include "DeviceScreensRig.h"

#include "base/ScreenDirectory.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/FavoritesSqlite.h"
#include "cloud/Account.h"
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
#include <functional>
#include <mutex>
#include <condition_variable>
#include <thread>

using namespace ui;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Opens the options menu of the named device's row. It finds the row cell by the name "device
// <name>", taps its more button and lets the menu's animation run. A failed assertion here ends
// only this helper, and the calling test goes on with the failure recorded.
void openOptions(TestDriver& driver, const std::string& device) {
    driver.advance(0.6);  // the tree has come to rest
    auto* cell = dynamic_cast<DevListCell*>(driver.findView("device " + device));
    ASSERT_TRUE(cell) << device;
    driver.tap(*cell->btnMore);
    driver.advance(0.4);
}

// Taps the view found under the given title key, then advances 0.4 s so the menu closes and any
// screen it opens starts to appear.
void tapOption(TestDriver& driver, const std::string& titleKey) {
    View* row = driver.findView(titleKey);
    ASSERT_TRUE(row) << titleKey;
    driver.tap(*row);
    driver.advance(0.4);
}

// Taps the button at the given index on the topmost visible alert. In the delete confirmations
// below, index 0 cancels and index 1 confirms.
void tapAlertButton(TestDriver& driver, int index) {
    auto alerts = AlertView::visibleAlerts();
    ASSERT_FALSE(alerts.empty());
    driver.tap(*alerts.back()->buttonAt(index));
    driver.advance(0.4);
}

// The delete confirmation names the device.
std::string deleteQuestion(const std::string& device) {
    // Formats the string table's confirmation text with the device name as its one argument, so
    // the expected text follows whatever language the table holds.
    return rt::StringTable::main().format("alertMsg3", {device});
}

// Matches any visible alert, not only the topmost, because a second confirmation may be stacked
// over the first.
bool waitAlertText(TestDriver& driver, const std::string& text, double seconds = 30) {
    return driver.waitFor([&] {
        for (auto& a : AlertView::visibleAlerts())
            if (a->message() == text) return true;
        return false;
    }, seconds);
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates and rewrites the file in binary mode, so the given bytes are its entire content
// afterwards. The modify test uses this both to corrupt the store and to restore it.
void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace

// A local recorder's menu: the favourite entry is enabled, and the push entry is dimmed with a
// note that push is for the cloud list only.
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
    // The menu has seven rows in its one section.
    EXPECT_EQ(menu->tableView()->numberOfRows(0), 7);
    // The faded push row says why.
    EXPECT_TRUE(driver.findView(rt::localizedString("home_options_cloudOnly")));
    EXPECT_FALSE(driver.findView(rt::localizedString("home_options_localOnly")));

    // The dimmed push row does nothing in the local view.
    tapOption(driver, "home_options_onPush");
    // Tapping the dimmed row still closes the menu, but it shows no alert and sends no request to
    // the cloud service.
    EXPECT_FALSE(menu->isShown());
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    EXPECT_TRUE(m_cloud.requests().empty());

    // The same recorder is added to favourites twice. Each round ends in a fading notice, never an
    // alert, and the second round must not duplicate the channels.
    for (int round = 0; round < 2; ++round) {
        openOptions(driver, "Recorder");
        tapOption(driver, "home_options_favor");
        ASSERT_TRUE(waitNotice(driver, "alertMsg30"));
        EXPECT_TRUE(AlertView::visibleAlerts().empty());
    }
    // Favourite group 1 holds exactly one entry per channel of the four-channel recorder, channels
    // 1 to 4 in order.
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

// The simulated device accepts only the user "operator" with "new-pw", and it listens on a port
// the store does not know yet. The stored record starts on a closed port with the old password, so
// only the values saved by the modify screen can log the facade in.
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
    // The facade's id for the stored record before the modify. It is compared later to show the
    // facade's device was made again.
    const int oldID = sdk->devmanager_get_devID_fromDeviceInfo(localRow(row));
    ASSERT_GT(oldID, 0);
    // The page's shared record. The modify screen must edit this very object, and after a failed
    // save its fields must still hold the old values.
    auto shared = page.deviceArray()->front();

    openOptions(driver, "Old name");
    tapOption(driver, "home_options_modify");
    std::shared_ptr<ModifyDeviceViewController> modify;
    ASSERT_TRUE(driver.waitFor([&] { return (modify = topAs<ModifyDeviceViewController>(*home)) != nullptr; }, 5));
    driver.advance(0.5);
    EXPECT_EQ(modify->layoutError(), "");
    EXPECT_EQ(modify->devInfo(), shared);
    EXPECT_EQ(modify->form(), kry::DeviceForm::IPAddress);
    EXPECT_FALSE(modify->ipView->isHidden());
    EXPECT_TRUE(modify->p2pView->isHidden());
    EXPECT_EQ(modify->tfIPAddr->text(), "127.0.0.1");
    EXPECT_FALSE(modify->tfIPAddr->isEnabled());
    EXPECT_EQ(modify->tfIPPwd->text(), "old-pw");
    modify->tfIPDevName->setText("Renamed");
    modify->tfIPUserName->setText("operator");
    modify->tfIPPort->setText(std::to_string(newPort));
    modify->tfIPAddr->setText("127.0.0.2");  // never read back

    // Checks that a failed save left everything as it was: the store row's name and password, the
    // shared record's name and user name, and the modify screen still on top.
    auto unchanged = [&] {
        EXPECT_EQ(localRow(row).devname(), "Old name");
        EXPECT_EQ(localRow(row).passwd(), "old-pw");
        EXPECT_EQ(shared->devname(), "Old name");
        EXPECT_EQ(shared->userName(), "admin");
        EXPECT_EQ(top(*home), modify.get());
    };
    // A refused login saves nothing.
    modify->tfIPPwd->setText("wrong-pw");
    // The device refuses the wrong password, so the save stops at the trial login and shows its
    // alert. Waiting for isSaving to clear makes sure the save has fully ended before the record
    // is checked.
    tapSave(driver);
    ASSERT_TRUE(waitAlert(driver, "alertMsg14"));
    ASSERT_TRUE(driver.waitFor([&] { return !modify->isSaving(); }, 20));
    dismissAlerts();
    unchanged();

    // A store that cannot be written: the failure is told, and the record keeps its values.
    modify->tfIPPwd->setText("new-pw");
    // The store's database file in the documents folder. Its good bytes are kept so the file can
    // be restored after the failure.
    const fs::path file = fs::path(rt::Paths::documents()) / "Kavo1.2.sqlite";
    const std::string good = readFile(file);
    // Overwriting the file with 4096 filler bytes makes the next write fail. The save therefore
    // passes the trial login with the right password and fails only at the store.
    writeFile(file, std::string(4096, 'x'));
    tapSave(driver);
    ASSERT_TRUE(waitAlert(driver, "dev_storeFailed"));
    ASSERT_TRUE(driver.waitFor([&] { return !modify->isSaving(); }, 20));
    dismissAlerts();
    // No success notice appears within 0.3 s, because the failure alert came in its place.
    EXPECT_FALSE(waitNotice(driver, "alertMsg7", 0.3));
    // The file is restored before unchanged() reads the row back from the store.
    writeFile(file, good);
    unchanged();
    // The facade still finds the device under the stored, unchanged values, so a failed store
    // write leaves the facade's device in place as well.
    EXPECT_GT(sdk->devmanager_get_devID_fromDeviceInfo(localRow(row)), 0);

    // The third save, with the right password and a working store, succeeds.
    tapSave(driver);
    ASSERT_TRUE(waitNotice(driver, "alertMsg7"));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    ASSERT_TRUE(driver.waitFor([&] { return top(*home) == home.get(); }, 5));
    const DeviceInfo saved = localRow(row);
    EXPECT_EQ(saved.devname(), "Renamed");
    EXPECT_EQ(saved.userName(), "operator");
    EXPECT_EQ(saved.nPort(), std::to_string(newPort));
    EXPECT_EQ(saved.passwd(), "new-pw");
    // The address is still the stored one, not the text put into the disabled field.
    EXPECT_EQ(saved.ipaddr(), "127.0.0.1");
    EXPECT_EQ(saved.nChnNum(), "4");  // its online mark is the refresh's, below
    EXPECT_EQ(shared->devname(), "Renamed");
    EXPECT_TRUE(driver.findView("device Renamed"));

    // The facade's device was made again: the old one is gone, and the refresh that follows the
    // save logs the new one in as saved.
    EXPECT_FALSE(sdk->devmanager_get_devInfo_fromDevID(oldID));
    const int newID = sdk->devmanager_get_devID_fromDeviceInfo(saved);
    ASSERT_GT(newID, 0);
    EXPECT_NE(newID, oldID);
    auto facadeCopy = sdk->devmanager_get_devInfo_fromDevID(newID);
    ASSERT_TRUE(facadeCopy);
    EXPECT_EQ(facadeCopy->userName(), "operator");
    EXPECT_EQ(facadeCopy->passwd(), "new-pw");
    // Waits until this page's refresh is idle and no pass runs anywhere, so the connection state
    // read next is the result of the refresh that follows the save.
    ASSERT_TRUE(driver.waitFor([&] { return page.isRefreshIdle() && DevListView::activePasses() == 0; }, 30));
    // The connect query answers 1 for a device the facade has logged in, and -100 for a device no
    // longer in the facade, as the delete test below expects.
    EXPECT_EQ(sdk->devmanager_isConnectMainToDevice(newID), 1);
    EXPECT_EQ(localRow(row).online(), "1");
}

TEST_F(DeviceScreensRig, ModifySavedWhileARefreshLogsTheOldDeviceInEndsOnline) {
    // The refresh's login waits for its late answer long enough for a save to come in between.
    m_settings.device.main.answerTimeout = std::chrono::milliseconds(8000);
    qxkry::setSettings(m_settings);
    const int row = addLocal("Yard", startRecorder(4));
    devsim::Device& recorder = *m_recorders.back();
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));
    ASSERT_EQ(localRow(row).online(), "1");

    // The control link dies; the next refresh logs in again and the recorder answers that late.
    devsim::Faults late;
    // Delays the recorder's answer to this message by 4000 ms; this is the message whose count is
    // read below as the number of logins.
    late.late_ms[0xd2] = 4000;
    recorder.set_faults(late);
    const size_t logins = recorder.count(0xd2);
    // Dropping the control connections makes the next refresh log in again. At least one
    // connection must have been open to drop.
    ASSERT_GT(recorder.drop_connections(devsim::Role::Control), 0);
    const int passes = page.finishedPasses();
    page.pullToRefresh();
    // Waits until the recorder has received the refresh's new login, which is now waiting for its
    // delayed answer.
    ASSERT_TRUE(driver.waitFor([&] { return recorder.count(0xd2) > logins; }, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // that login has read the fault
    // The faults are cleared, so logins after this point are answered at once. The login already
    // under way keeps its delay.
    recorder.set_faults({});

    openOptions(driver, "Yard");
    tapOption(driver, "home_options_modify");
    std::shared_ptr<ModifyDeviceViewController> modify;
    ASSERT_TRUE(driver.waitFor([&] { return (modify = topAs<ModifyDeviceViewController>(*home)) != nullptr; }, 5));
    driver.advance(0.5);
    modify->tfIPDevName->setText("Back yard");
    // The save lands while the refresh's login of the device as it was before the save is still
    // waiting for its answer.
    tapSave(driver);
    ASSERT_TRUE(waitNotice(driver, "alertMsg7"));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    // Waits up to 60 s for a pass newer than the one counted before the pull, and for every pass
    // to end. This covers the late answer and the refresh that the save starts.
    ASSERT_TRUE(driver.waitFor([&] {
        return page.finishedPasses() > passes && page.isRefreshIdle() && DevListView::activePasses() == 0;
    }, 60));
    const DeviceInfo saved = localRow(row);
    EXPECT_EQ(saved.devname(), "Back yard");
    // The record ends online even though the late login belonged to the device as it was before
    // the save.
    EXPECT_EQ(saved.online(), "1");
    qxkry* sdk = qxkry::sharedInstance();
    const int devID = sdk->devmanager_get_devID_fromDeviceInfo(saved);
    ASSERT_GT(devID, 0);
    EXPECT_EQ(sdk->devmanager_isConnectMainToDevice(devID), 1);
    driver.advance(0.6);
    auto* cell = dynamic_cast<DevListCell*>(driver.findView("device Back yard"));
    ASSERT_TRUE(cell);
    // The row shows the online recorder image, so the tree agrees with the stored mark.
    EXPECT_EQ(cell->deviceImageName(), "home_dvr_online");
}

TEST_F(DeviceScreensRig, CloudModifyUpdatesTheAccountBeforeTheStore) {
    startP2PRecorder("MODP0001", "vozudi", "dpw", 1);
    m_cloud.addDevice("alice", "MODP0001", "Gate", "dpw");
    // The stored account login together with isOnlineDevices "1" makes the home page show the
    // account's cloud list instead of the local one.
    homeAccount()->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "alice", "secret-1");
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
    EXPECT_EQ(modify->form(), kry::DeviceForm::P2P);
    EXPECT_FALSE(modify->p2pView->isHidden());
    EXPECT_EQ(modify->tfDevUID->text(), "MODP0001");
    modify->tfDevName->setText("Back gate");
    modify->tfDevUID->setText("OTHER001");  // never read back

    // Injects one fault: the cloud answers the next updateDevice request with state 9, and only
    // that one request (count 1). The first save fails and the second goes through.
    cloudsim::Fault f;
    f.mode = cloudsim::Fault::Mode::State;
    f.state = 9;
    f.endpoint = "device/updateDevice";
    f.count = 1;
    m_cloud.setFault(f);
    tapSave(driver);
    // The account refused the update, so neither the P2P store nor the page's record is renamed.
    // The account is written before the store.
    ASSERT_TRUE(waitAlert(driver, "webacc_alertMsg18"));
    ASSERT_TRUE(driver.waitFor([&] { return !modify->isSaving(); }, 20));
    dismissAlerts();
    EXPECT_EQ(P2PDeviceInfoSqlite::getItemByUuid("MODP0001").devname(), "Gate");
    EXPECT_EQ(page.deviceArray()->front()->devname(), "Gate");

    // The second save runs after the fault has been used up.
    tapSave(driver);
    ASSERT_TRUE(waitNotice(driver, "alertMsg7"));
    EXPECT_EQ(m_cloud.device("alice", "MODP0001").value("devicename", ""), "Back gate");
    const DeviceInfo saved = P2PDeviceInfoSqlite::getItemByUuid("MODP0001");
    EXPECT_EQ(saved.devname(), "Back gate");
    EXPECT_EQ(saved.nChnNum(), "1");
    // The last update request carries the stored UID, not the UID typed into the field, and sends
    // type "2".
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
    const auto list = page.deviceArray(); // held: a pass may swap the list meanwhile
    // Ticks channel 2 of each device in the page's selection, so the delete can be shown to remove
    // only the deleted device's entries.
    for (const auto& d : *list) {
        DevCart cart;
        cart.setDevInfo(d);
        cart.setChnNum(2);
        page.channelsArray()->push_back(cart);
    }

    // Cancel keeps everything.
    openOptions(driver, "Alpha");
    tapOption(driver, "home_options_delete");
    ASSERT_TRUE(waitAlertText(driver, deleteQuestion("Alpha")));
    // Button 0 cancels, and both devices stay stored.
    tapAlertButton(driver, 0);
    EXPECT_EQ(DeviceInfoSqlite::getDeviceInfoList().size(), 2u);

    openOptions(driver, "Alpha");
    tapOption(driver, "home_options_delete");
    ASSERT_TRUE(waitAlertText(driver, deleteQuestion("Alpha")));
    // Button 1 confirms the delete of Alpha.
    tapAlertButton(driver, 1);
    ASSERT_TRUE(driver.waitFor([&] { return page.pendingActions() == 0 && page.deviceArray()->size() == 1; }, 20));
    // Alpha's row now reads back with a row id of 0, while Beta's row keeps its name.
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

TEST_F(DeviceScreensRig, DeleteDropsTheExpandFlagAtTheDevicesPresentRow) {
    // Four devices, each with two channels and password "123456", all on a closed port. They stay
    // offline, and their rows never change order because of a login.
    for (const char* name : {"Alpha", "Beta", "Gamma", "Delta"}) addLocal(name, closedPort(), "123456", "2");
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));
    driver.advance(0.6);
    // Tapping a device row expands it. Alpha and Gamma are the first and third devices, which
    // gives the flags true, false, true, false.
    for (const char* name : {"Alpha", "Gamma"}) {
        View* row = driver.findView(std::string("device ") + name);
        ASSERT_TRUE(row) << name;
        driver.tap(*row);
    }
    ASSERT_EQ(page.expandFlags(), (std::vector<bool>{true, false, true, false}));
    // The confirmation quotes the device name, so Gamma's text and Alpha's text can be told apart
    // by waitAlertText.
    EXPECT_NE(deleteQuestion("Gamma").find("\"Gamma\""), std::string::npos);

    // Gamma's confirmation stays open while Alpha, above it, is deleted from a second menu.
    openOptions(driver, "Gamma");
    tapOption(driver, "home_options_delete");
    ASSERT_TRUE(waitAlertText(driver, deleteQuestion("Gamma")));
    // Calls the page's delete for index 0, Alpha, directly. This stacks a second confirmation over
    // Gamma's, which is still open.
    page.btnOptionsAction_delete(0);
    ASSERT_TRUE(waitAlertText(driver, deleteQuestion("Alpha")));
    tapAlertButton(driver, 1);
    ASSERT_TRUE(driver.waitFor([&] { return page.pendingActions() == 0 && page.deviceArray()->size() == 3; }, 20));
    // Alpha's flag is gone and the rest moved up one place: Gamma, now at index 1, is still
    // expanded.
    ASSERT_EQ(page.expandFlags(), (std::vector<bool>{false, true, false}));

    // Gamma is now second: its flag goes, Beta and Delta keep theirs.
    ASSERT_TRUE(waitAlertText(driver, deleteQuestion("Gamma"), 0));
    // Confirming Gamma's old alert must remove the flag at Gamma's present index 1, not at index 2
    // where Gamma stood when the alert opened. Index 2 now belongs to Delta, and Delta stays
    // collapsed either way.
    tapAlertButton(driver, 1);
    ASSERT_TRUE(driver.waitFor([&] { return page.pendingActions() == 0 && page.deviceArray()->size() == 2; }, 20));
    EXPECT_EQ(page.expandFlags(), (std::vector<bool>{false, false}));
    driver.advance(0.6);
    EXPECT_TRUE(driver.findView("device Delta"));
    // Delta stays collapsed: its row is shown but none of its channel rows.
    EXPECT_FALSE(driver.findView("Delta channel 1"));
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
    // The modify screen opens for Beta, so the menu keeps the device it was opened for, not the
    // row index.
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
    // Waits until the pull-to-refresh is running, so that the delete below is tried during the
    // refresh.
    ASSERT_TRUE(driver.waitFor([&] { return page.isPullToRefresh(); }, 20));
    page.btnOptionsAction_delete(0);
    // The delete is refused with an alert. After the pass completes, the store still holds its one
    // row.
    EXPECT_EQ(alertMessage(), rt::localizedString("alertMsg44"));
    dismissAlerts();
    ASSERT_TRUE(passesDone(driver, page, 1));
    EXPECT_EQ(DeviceInfoSqlite::getDeviceInfoList().size(), 1u);
}

TEST_F(DeviceScreensRig, CloudMenuSwitchesPushAndDeletesFromTheAccount) {
    m_cloud.addDevice("alice", "PUSH0001", "Gate", "dpw");
    // The device is registered for push under "push-1", and the app's token is the same, so the
    // menu offers to switch push off.
    m_cloud.registerPush("PUSH0001", "push-1");
    AppInfoSqlite::modify([](AppInfo& a) { a.device_token = "push-1"; });
    homeAccount()->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "alice", "secret-1");
    AppInfoSqlite::modify([](AppInfo& a) { a.isOnlineDevices = "1"; });
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(driver.waitFor([&] { return page.isOnline() && page.deviceArray()->size() == 1 &&
                                          page.isRefreshIdle(); }, 30));
    openOptions(driver, "Gate");
    OptionsView* menu = page.optionsView();
    ASSERT_TRUE(menu);
    // In the cloud list the favourite entry is disabled and the push entry is enabled.
    EXPECT_FALSE(menu->isFavorEnable());
    EXPECT_TRUE(menu->isPushEnable());
    EXPECT_EQ(menu->titleKey(OptionsView::Push), "home_options_offPush");
    EXPECT_TRUE(driver.findView(rt::localizedString("home_options_localOnly")));
    EXPECT_FALSE(driver.findView(rt::localizedString("home_options_cloudOnly")));
    // Favourites are not for the cloud list.
    tapOption(driver, "home_options_favor");
    // Tapping the disabled favourite row shows no alert.
    EXPECT_TRUE(AlertView::visibleAlerts().empty());

    openOptions(driver, "Gate");
    tapOption(driver, "home_options_offPush");
    ASSERT_TRUE(waitNotice(driver, "alarmPush_push_closeSucc"));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    // Switching push off stores pushType "0" and removes the device's registration from the cloud.
    EXPECT_EQ(P2PDeviceInfoSqlite::getItemByUuid("PUSH0001").pushType(), "0");
    EXPECT_TRUE(m_cloud.registrations("PUSH0001").empty());
    openOptions(driver, "Gate");
    EXPECT_EQ(menu->titleKey(OptionsView::Push), "home_options_onPush");
    tapOption(driver, "home_options_onPush");
    ASSERT_TRUE(waitNotice(driver, "alarmPush_push_openSucc"));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    // Switching push on again stores pushType "1" and registers the app's token once more.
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
    ASSERT_TRUE(waitAlertText(driver, deleteQuestion("Gate")));
    tapAlertButton(driver, 1);
    // The refused unregister stops the delete: the device remains in the account and in the P2P
    // store.
    ASSERT_TRUE(waitAlert(driver, "webacc_alertMsg8"));
    ASSERT_TRUE(driver.waitFor([&] { return page.pendingActions() == 0; }, 20));
    dismissAlerts();
    EXPECT_TRUE(m_cloud.hasDevice("alice", "PUSH0001"));
    EXPECT_EQ(P2PDeviceInfoSqlite::getDeviceInfoList().size(), 1u);

    // The second delete runs after the fault is used up. It unregisters the push, removes the
    // device from the account and empties the store.
    openOptions(driver, "Gate");
    tapOption(driver, "home_options_delete");
    ASSERT_TRUE(waitAlertText(driver, deleteQuestion("Gate")));
    tapAlertButton(driver, 1);
    ASSERT_TRUE(driver.waitFor([&] { return page.pendingActions() == 0 && page.deviceArray()->empty(); }, 20));
    EXPECT_FALSE(m_cloud.hasDevice("alice", "PUSH0001"));
    EXPECT_TRUE(m_cloud.registrations("PUSH0001").empty());
    EXPECT_TRUE(P2PDeviceInfoSqlite::getDeviceInfoList().empty());
}

TEST_F(DeviceScreensRig, PushSwitchKeepsTheMarksARefreshStoredMeanwhile) {
    startP2PRecorder("PUSH0002", "vozudi", "dpw", 2);
    devsim::Device& recorder = *m_recorders.back();
    m_cloud.addDevice("alice", "PUSH0002", "Yard", "dpw");
    AppInfoSqlite::modify([](AppInfo& a) { a.device_token = "push-2"; });
    homeAccount()->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "alice", "secret-1");
    AppInfoSqlite::modify([](AppInfo& a) { a.isOnlineDevices = "1"; });
    // The first refresh cannot log the recorder in: the tree's record says offline.
    devsim::Faults refuse;
    // The recorder drops the login message, so the first refresh stores the device as offline.
    refuse.drop.insert(0xd2);
    recorder.set_faults(refuse);
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(driver.waitFor([&] { return page.isOnline() && page.deviceArray()->size() == 1 &&
                                          page.isRefreshIdle() && DevListView::activePasses() == 0; }, 30));
    ASSERT_EQ(P2PDeviceInfoSqlite::getItemByUuid("PUSH0002").online(), "0");
    // The faults are cleared, so the next refresh can log in.
    recorder.set_faults({});

    // The cloud service holds its answer to the push switch while a second refresh logs in.
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false, release = false;
    // Runs before each cloud answer. For registerEx only, it marks held and blocks the service's
    // thread for up to 30 s until release is set, keeping the push switch waiting.
    m_cloud.setBeforeAnswer([&](const std::string& endpoint) {
        if (endpoint != "mobiledevice.registerEx") return;
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        cv.notify_all();
        cv.wait_for(lock, 30s, [&] { return release; });
    });
    // Its destructor runs fn when the test returns. If an assertion ends the test early, the held
    // service thread is still released instead of waiting out its 30 s.
    struct Release {
        std::function<void()> fn;
        ~Release() { fn(); }
    } releaseOnExit{[&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        cv.notify_all();
    }};
    openOptions(driver, "Yard");
    tapOption(driver, "home_options_onPush");
    ASSERT_TRUE(driver.waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }, 20));
    // The finished pass count before the second refresh, which runs while the push answer is held.
    const int passes = page.finishedPasses();
    page.pullToRefresh();
    ASSERT_TRUE(driver.waitFor([&] { return page.finishedPasses() > passes && page.isRefreshIdle(); }, 30));
    const DeviceInfo refreshed = P2PDeviceInfoSqlite::getItemByUuid("PUSH0002");
    // That refresh stored the device as online with two channels while the push switch was still
    // waiting.
    ASSERT_EQ(refreshed.online(), "1");
    ASSERT_EQ(refreshed.nChnNum(), "2");

    // Releases the held answer now. The destructor later runs fn again, which only sets the same
    // flag once more.
    releaseOnExit.fn();
    ASSERT_TRUE(waitNotice(driver, "alarmPush_push_openSucc"));
    ASSERT_TRUE(driver.waitFor([&] { return page.pendingActions() == 0; }, 20));
    dismissAlerts();
    m_cloud.setBeforeAnswer(nullptr);
    const DeviceInfo row = P2PDeviceInfoSqlite::getItemByUuid("PUSH0002");
    // The push switch's write changed only the push mark. It kept the refresh's online mark and
    // channel count instead of writing back the offline record it started from.
    EXPECT_EQ(row.pushType(), "1");
    EXPECT_EQ(row.online(), "1");
    EXPECT_EQ(row.nChnNum(), "2");
    EXPECT_EQ(m_cloud.registrations("PUSH0002"), std::set<std::string>{"push-2"});
}

TEST_F(DeviceScreensRig, DeviceScreensOpenForAReachableDeviceOnly) {
    addLocal("Online", startRecorder(2));
    addLocal("Offline", closedPort());
    auto& directory = *homeDirectory();
    std::vector<std::string> calls;
    // Returns a screen factory that records its entry name, the device name and whether the device
    // came from the cloud or local list, then returns a plain controller.
    auto maker = [&calls](const std::string& what) {
        return [&calls, what](const DeviceInfo& d, bool cloud) -> ViewController::Ptr {
            calls.push_back(what + ":" + d.devname() + (cloud ? ":cloud" : ":local"));
            return ui::make<ViewController>();
        };
    };
    // The home directory's three screen factories are replaced before the home screen is shown, so
    // each menu entry ends in a recorded call.
    directory.zeroChannel = maker("zero");
    directory.remoteKeypad = maker("remote");
    directory.deviceSettings = maker("settings");

    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));

    // The offline device gets an alert instead of a screen, and no factory is called.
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
    // For each entry of the online device, the factory is called with the local list, a screen is
    // pushed that hides the bottom bar, and the settings screen takes the settings title.
    for (const auto& [key, call] : entries) {
        SCOPED_TRACE(key);
        openOptions(driver, "Online");
        tapOption(driver, key);
        ASSERT_TRUE(driver.waitFor([&] { return top(*home) != home.get(); }, 5));
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), call);
        EXPECT_TRUE(top(*home)->hidesBottomBarWhenPushed());
        if (std::string(key) == "home_options_setting") {
            EXPECT_EQ(top(*home)->title(), rt::localizedString("home_options_setting"));
        }
        // Pops without animation back to the home screen, so the next entry starts from the same
        // place.
        home->navigationController()->popViewController(false);
        driver.advance(0.5);
    }
    // Exactly three calls were recorded, since the offline tap made none.
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(DeviceScreensRig, OptionsAndModifyScreenshots) {
    TestDriver::screenshots("devices", "options-menu", [&](TestDriver& driver) {
        // The device is added only when the store is empty, so running the closure again does not
        // add a second row.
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
