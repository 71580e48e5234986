// The add-device screen against simulated recorders: by IP address and domain name, by P2P UID
// through the rendezvous server, from a QR picture, from the LAN search, into the cloud account;
// the refusals before and after the trial login; screenshots of the form, the scan screen and the
// LAN list.
#include "DeviceScreensRig.h"

#include "base/AppSettings.h"
#include "base/stores/AppInfoSqlite.h"
#include "cloud/Account.h"
#include "devices/BroadcastViewController.h"
#include "devices/QRScanViewController.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Animation.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"
#include "sdk/device/facade/qxkry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace ui;
namespace fs = std::filesystem;

namespace {

// A QR picture of `text`, made with qrencode.
std::string qrPicture(const fs::path& dir, const std::string& name, const std::string& text) {
    // The text reaches qrencode through a file read with -r rather than on the command line, so
    // its semicolons and colons never pass through the shell; -s 6 sets the module size in pixels
    // and -m 2 the margin in modules.
    const fs::path path = dir / (name + ".png");
    const fs::path textFile = dir / (name + ".txt");
    {
        // Binary mode, so the bytes of `text` reach qrencode unchanged; the .txt file stays beside
        // the .png in `dir`.
        FILE* f = std::fopen(textFile.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    const std::string cmd = "qrencode -s 6 -m 2 -o '" + path.string() + "' -r '" + textFile.string() + "'";
    // A failing qrencode is reported as a test failure, but the path is still returned, so the
    // caller then scans a picture that does not exist.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path.string();
}

// Fills the five fields of the IP form with setText alone: no taps and no typing events. The port
// is written as its decimal string, e.g. 6036 becomes "6036".
void fillIP(AddDeviceViewController& add, const std::string& name, const std::string& addr, uint16_t port,
            const std::string& user, const std::string& pwd) {
    add.tfIPDevName->setText(name);
    add.tfIPAddr->setText(addr);
    add.tfIPPort->setText(std::to_string(port));
    add.tfIPUserName->setText(user);
    add.tfIPPwd->setText(pwd);
}

// Sets the selector's index and then runs connectValueChanged directly, so the chosen form is
// shown without a tap. Index 0 is the P2P form, 1 the IP form and 2 the domain form, as the cases
// below use them.
void chooseForm(AddDeviceViewController& add, int index) {
    add.segmentConnect()->setSelectedSegmentIndex(index);
    add.connectValueChanged();
}

}  // namespace

// IP and domain adds against one four-channel recorder. Each add must show the success notice,
// bring back the tree, and leave one more row in DeviceInfoSqlite.
TEST_F(DeviceScreensRig, AddByIpAndByDomainStoresTheDeviceAndRefreshesTheTree) {
    const uint16_t port = startRecorder(4);
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    // The first refresh pass must have finished before the add screen opens, because the pass
    // counts used later (2, then 3) are reckoned from it.
    ASSERT_TRUE(passesDone(driver, page, 1));
    auto add = openAdd(driver, *home);
    ASSERT_TRUE(add);
    EXPECT_EQ(add->layoutError(), "");
    EXPECT_TRUE(add->hidesBottomBarWhenPushed());
    // The default name is filled in after the screen opens, so it is waited for. With nothing
    // stored yet it is "Device 01".
    ASSERT_TRUE(driver.waitFor([&] { return add->tfIPDevName->text() == "Device 01"; }, 10));
    // The second of the form selector's six segments is "IP".
    {
        auto& kinds = *add->segmentConnect();
        ASSERT_EQ(kinds.numberOfSegments(), 6);
        // Taps the centre of the second of six equal segments. For a width of 300 that is x = 300
        // * 1.5 / 6 = 75, the middle of the segment that runs from 50 to 100.
        driver.tapAt(kinds.convertToWindow(Point{kinds.bounds().size.width * 1.5 / 6, kinds.bounds().size.height / 2}));
    }
    EXPECT_FALSE(add->ipView->isHidden());
    EXPECT_TRUE(add->p2pView->isHidden());
    EXPECT_TRUE(add->dView->isHidden());
    // Only the address goes through a tap and real typing; the other fields are set directly.
    driver.tap(*add->tfIPAddr);
    driver.typeText("127.0.0.1");
    add->tfIPUserName->setText("admin");
    add->tfIPPort->setText(std::to_string(port));
    add->tfIPPwd->setText("123456");
    tapSave(driver);
    // alertMsg6 is a passing notice, not an AlertView: the check after it expects no alert to be
    // left open.
    ASSERT_TRUE(waitNotice(driver, "alertMsg6"));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    // Back on the tree, which a refresh fills (the store is read once that has written).
    ASSERT_TRUE(driver.waitFor([&] { return top(*home) == home.get(); }, 5));
    // Pass 2 is the refresh that the add starts. The store is read only after it, because that
    // pass writes the row.
    ASSERT_TRUE(passesDone(driver, page, 2));
    EXPECT_TRUE(driver.findView("device Device 01"));
    auto rows = DeviceInfoSqlite::getDeviceInfoList();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].devname(), "Device 01");
    // isP2P records which form added the device: "0" for the IP form here, "2" for the domain form
    // below and "1" for a UID add.
    EXPECT_EQ(rows[0].isP2P(), "0");
    EXPECT_EQ(rows[0].ipaddr(), "127.0.0.1");
    EXPECT_EQ(rows[0].nPort(), std::to_string(port));
    EXPECT_EQ(rows[0].nChnNum(), "4");
    // "1" because the recorder answered the trial login.
    EXPECT_EQ(rows[0].online(), "1");

    // The domain form: a name the system resolves locally.
    add = openAdd(driver, *home);
    // With one device stored, the default name moves on to "Device 02".
    ASSERT_TRUE(driver.waitFor([&] { return add->tfDDevName->text() == "Device 02"; }, 10));
    chooseForm(*add, 2);
    add->tfDAddr->setText("localhost");
    add->tfDPort->setText(std::to_string(port));
    add->tfDUserName->setText("admin");
    add->tfDPasswd->setText("123456");
    tapSave(driver);
    ASSERT_TRUE(waitNotice(driver, "alertMsg6"));
    ASSERT_TRUE(passesDone(driver, page, 3));
    rows = DeviceInfoSqlite::getDeviceInfoList();
    ASSERT_EQ(rows.size(), 2u);
    // A domain entry keeps the name in domain() and leaves ipaddr() empty, even though "localhost"
    // resolves.
    EXPECT_EQ(rows[1].isP2P(), "2");
    EXPECT_EQ(rows[1].domain(), "localhost");
    EXPECT_EQ(rows[1].ipaddr(), "");
    EXPECT_EQ(rows[1].nChnNum(), "4");
}

// Each case fills one form on the same open add screen and taps Save. It must raise the alert
// named by `key`, store nothing and leave the add screen on top.
TEST_F(DeviceScreensRig, RefusalsShowTheirTextAndStoreNothing) {
    const uint16_t port = startRecorder(2);
    // `stored` is the port of the pre-added "Front", so a case using it duplicates an existing
    // address and port. `refused` is a second port from closedPort; the alertMsg5 case uses it.
    const uint16_t stored = closedPort();
    addLocal("Front", stored);
    const uint16_t refused = closedPort();
    TestDriver driver;
    auto home = showHome(driver);
    ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
    auto add = openAdd(driver, *home);
    ASSERT_TRUE(add);
    ASSERT_TRUE(driver.waitFor([&] { return add->tfIPDevName->text() == "Device 02"; }, 10));

    struct Case {
        int form;
        std::string name, addr;
        uint16_t port;
        std::string pwd, key;
    };
    // The cases run in order on one screen, and each leaves its text behind. Every field a case
    // relies on is therefore set again on each pass, including an empty name.
    const Case cases[] = {
        {1, "", "127.0.0.1", port, "123456", "alertMsg2"},
        {1, "Front", "127.0.0.2", port, "123456", "addDev_alertMsg1"},
        // Another letter case is another name; the same address and port is the same device.
        {1, "front", "127.0.0.1", stored, "123456", "addDev_alertMsg2"},
        {1, "New", "127.0.0.1", port, "wrong", "alertMsg14"},
        {1, "New", "127.0.0.1", refused, "123456", "alertMsg5"},
        {2, "New", "bad host", port, "123456", "alertMsg24"},
        {2, "", "localhost", port, "123456", "alertMsg2"},
        {0, "New", "ABC1234", 0, "", "alertMsg16"},
        {0, "New", "ABCDE1234", 0, "", "alertMsg16"},
        {0, "", "ABCD1234", 0, "", "alertMsg2"},
        // The P2P client is not connected to a rendezvous server.
        {0, "New", "ABCD1234", 0, "", "alertMsg41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " " + c.name + " " + c.addr);
        chooseForm(*add, c.form);
        if (c.form == 0) {
            add->tfDevName->setText(c.name);
            add->tfDevUID->setText(c.addr);
            add->tfPasswd->setText(c.pwd);
        } else if (c.form == 1) {
            fillIP(*add, c.name, c.addr, c.port, "admin", c.pwd);
        } else {
            add->tfDDevName->setText(c.name);
            add->tfDAddr->setText(c.addr);
            add->tfDPort->setText(std::to_string(c.port));
            add->tfDUserName->setText("admin");
            add->tfDPasswd->setText(c.pwd);
        }
        tapSave(driver);
        // The alert may come only after a trial login, so it is waited for rather than checked at
        // once.
        ASSERT_TRUE(waitAlert(driver, c.key));
        // The trial must be over before the next case taps Save, or that tap would land on a save
        // still running.
        ASSERT_TRUE(driver.waitFor([&] { return !add->isSaving(); }, 30));
        dismissAlerts();
        // Only the pre-added "Front" is in the store after every refusal.
        EXPECT_EQ(DeviceInfoSqlite::getDeviceInfoList().size(), 1u);
        EXPECT_EQ(top(*home), add.get());
    }
}

// A UID add is made through the rendezvous server. The stored row's user name comes from
// AppSettings::p2pDeviceUserName; the form has no user field to take it from.
TEST_F(DeviceScreensRig, AddByUidLogsInThroughTheRendezvousServerWithTheP2PUserName) {
    EXPECT_EQ(AppSettings::p2pDeviceUserName(), "vozudi");
    startP2PRecorder("P2PDEV01", "vozudi", "pw-1");
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));
    // No P2P device listed yet: the client is offline until the first one is added.
    ASSERT_EQ(homeFacade()->return_p2pserver_status(), 2);
    auto add = openAdd(driver, *home);
    ASSERT_TRUE(add);
    // The add screen opens on the P2P form; nothing is chosen here.
    EXPECT_FALSE(add->p2pView->isHidden());
    add->tfDevName->setText("Cabin");
    add->tfDevUID->setText("P2PDEV01");
    add->tfPasswd->setText("pw-1");
    tapSave(driver);
    ASSERT_TRUE(waitNotice(driver, "alertMsg6"));
    EXPECT_EQ(homeFacade()->return_p2pserver_status(), 1);
    ASSERT_TRUE(passesDone(driver, page, 2));  // the refresh the add starts has written the store
    const DeviceInfo row = DeviceInfoSqlite::getItemByUuid("P2PDEV01");
    EXPECT_EQ(row.devname(), "Cabin");
    EXPECT_EQ(row.isP2P(), "1");
    EXPECT_EQ(row.userName(), "vozudi");
    EXPECT_EQ(row.nChnNum(), "2");
    EXPECT_EQ(row.online(), "1");
}

// With a cloud login stored and isOnlineDevices set to "1", the home screen runs online. The add
// must then register the UID with the cloud account before anything is stored, and stored P2P
// devices go into P2PDeviceInfoSqlite.
TEST_F(DeviceScreensRig, CloudViewAddsTheP2PDeviceToTheAccountFirst) {
    startP2PRecorder("CLOUDP01", "vozudi", "pw-2", 1);
    homeAccount()->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "alice", "secret-1");
    AppInfoSqlite::modify([](AppInfo& a) { a.isOnlineDevices = "1"; });
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    // The page goes online asynchronously after the login is read, so this is waited for before
    // the first pass is counted.
    ASSERT_TRUE(driver.waitFor([&] { return page.isOnline(); }, 5));
    ASSERT_TRUE(passesDone(driver, page, 1));
    auto add = openAdd(driver, *home);
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->isOnline());
    // Online, the form selector and its label are hidden, so only the UID form can be used.
    EXPECT_TRUE(add->segmentConnect()->isHidden());
    EXPECT_TRUE(add->lbConnect->isHidden());
    add->tfDevName->setText("Porch");
    add->tfDevUID->setText("CLOUDP01");
    add->tfPasswd->setText("pw-2");

    // A refusal of the service stores nothing.
    cloudsim::Fault f;
    // The simulated service answers device/addDevice with state 7. The app shows that as
    // webacc_alertMsg4.
    f.mode = cloudsim::Fault::Mode::State;
    f.state = 7;
    f.endpoint = "device/addDevice";
    m_cloud.setFault(f);
    tapSave(driver);
    ASSERT_TRUE(waitAlert(driver, "webacc_alertMsg4"));
    ASSERT_TRUE(driver.waitFor([&] { return !add->isSaving(); }, 10));
    dismissAlerts();
    // A refused registration writes neither the local table nor the account.
    EXPECT_TRUE(P2PDeviceInfoSqlite::getDeviceInfoList().empty());
    EXPECT_FALSE(m_cloud.hasDevice("alice", "CLOUDP01"));

    m_cloud.clearFault();
    // The same field text is saved again once the fault is cleared; nothing is retyped.
    tapSave(driver);
    ASSERT_TRUE(waitNotice(driver, "alertMsg6"));
    ASSERT_TRUE(passesDone(driver, page, 2));
    EXPECT_TRUE(m_cloud.hasDevice("alice", "CLOUDP01"));
    const auto sent = m_cloud.requestsTo("device/addDevice");
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent.back().body.find("CLOUDP01"), std::string::npos);
    // A one-channel device is sent as a camera (type 2).
    EXPECT_EQ(sent.back().json.value("type", ""), "2") << sent.back().body;
    const DeviceInfo row = P2PDeviceInfoSqlite::getItemByUuid("CLOUDP01");
    EXPECT_EQ(row.devname(), "Porch");
    EXPECT_EQ(row.nChnNum(), "1");
    // The online add writes only the P2P table; the offline DeviceInfoSqlite stays empty.
    EXPECT_TRUE(DeviceInfoSqlite::getDeviceInfoList().empty());
}

TEST_F(DeviceScreensRig, QRPictureFillsUidAndPasswordAndOtherCodesAreRefused) {
    TestDriver driver;
    auto home = showHome(driver);
    ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
    auto add = openAdd(driver, *home);
    ASSERT_TRUE(add);
    // Typed values are placed first so that the refused scan can be shown to leave them as they
    // were.
    add->tfDevUID->setText("typed");
    add->tfPasswd->setText("typed-pw");

    // Opens the scan screen from btnScan and waits for it to be presented. It then checks the
    // scan-line animation, hands the picture path to the screen and waits for it to close. If no
    // scanner appears, the EXPECT records the failure and the rest is skipped.
    auto scan = [&](const std::string& picture) {
        driver.tap(*driver.findView("btnScan"));
        std::shared_ptr<QRScanViewController> scanner;
        EXPECT_TRUE(driver.waitFor([&] {
            scanner = std::dynamic_pointer_cast<QRScanViewController>(
                add->presentedViewController() ? add->presentedViewController()->shared_from_this() : nullptr);
            return scanner != nullptr;
        }, 5));
        if (!scanner) return;
        // 0.6 s of simulated time lets the presenting slide finish before the scanner's views are
        // used.
        driver.advance(0.6);  // the screen has slid up
        // The scan line moves up and down inside the aiming frame.
        const auto keys = Animation::animationKeys(*scanner->scanLine());
        EXPECT_NE(std::find(keys.begin(), keys.end(), "translation"), keys.end());
        scanner->pictureField()->setText(picture);
        driver.tap(*driver.findView("qr_readPicture"));
        EXPECT_TRUE(driver.waitFor([&] { return add->presentedViewController() == nullptr; }, 10));
    };

    // Not a device code: refused, and what was typed stays.
    scan(qrPicture(m_home, "web", "https://example.invalid/device"));
    // alertMsg4 is raised on the add screen after the scanner closes.
    ASSERT_TRUE(waitAlert(driver, "alertMsg4"));
    dismissAlerts();
    EXPECT_EQ(add->tfDevUID->text(), "typed");
    EXPECT_EQ(add->tfPasswd->text(), "typed-pw");

    // Fields are split on ";;", so the single ";" inside "pw;9" stays part of the password. The
    // UID is QRDEV001 and the password "pw;9".
    scan(qrPicture(m_home, "device", "SN;;uuid:QRDEV001;;pwd:pw;9;;chn:4"));
    EXPECT_EQ(add->tfDevUID->text(), "QRDEV001");
    EXPECT_EQ(add->tfPasswd->text(), "pw;9");
    EXPECT_TRUE(AlertView::visibleAlerts().empty());

    // A code that stops before the channel count still gives the UID; the password is empty.
    scan(qrPicture(m_home, "no-count", "SN;;uuid:QRDEV002;;pwd:pw"));
    EXPECT_TRUE(AlertView::visibleAlerts().empty()) << alertMessage();
    EXPECT_EQ(add->tfDevUID->text(), "QRDEV002");
    EXPECT_EQ(add->tfPasswd->text(), "");

    // A path without a picture keeps the scan screen open with its note.
    driver.tap(*driver.findView("btnScan"));
    ASSERT_TRUE(driver.waitFor([&] { return add->presentedViewController() != nullptr; }, 5));
    auto* scanner = dynamic_cast<QRScanViewController*>(add->presentedViewController());
    ASSERT_TRUE(scanner);
    driver.advance(0.6);
    // scanFile is called directly with a path that has no file. The screen stays open and shows
    // qr_fileError instead of closing.
    scanner->scanFile((m_home / "missing.png").string());
    EXPECT_EQ(scanner->statusLabel()->text(), rt::localizedString("qr_fileError"));
    driver.tap(*driver.findView("alertCancel"));
    EXPECT_TRUE(driver.waitFor([&] { return add->presentedViewController() == nullptr; }, 5));
    // Cancelling changes nothing: the UID is still the one from the last good scan.
    EXPECT_EQ(add->tfDevUID->text(), "QRDEV002");
}

// A LAN search against one simulated recorder. The search list must hold one row per address and
// port, picking a row must fill the IP fields, and every way of leaving the list must clear the
// facade's broadcast delegate.
TEST_F(DeviceScreensRig, LanSearchListsEachAnswerOnceAndFillsTheIpForm) {
    devsim::Settings s;
    s.channels = 2;
    // Small 64x48 streams keep the simulated recorder cheap; only its LAN answer matters here.
    s.main_width = 64, s.main_height = 48, s.sub_width = 64, s.sub_height = 48;
    s.lan_search = true;
    auto dev = std::make_unique<devsim::Device>(s);
    ASSERT_TRUE(dev->start()) << dev->error();
    const uint16_t port = dev->port();
    // Points the app's search at the simulator's LAN port. m_recorders then owns the device for
    // the rest of the test.
    m_settings.lan.devicePort = dev->lan_port();
    m_recorders.push_back(std::move(dev));

    TestDriver driver;
    auto home = showHome(driver);
    ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
    auto add = openAdd(driver, *home);
    ASSERT_TRUE(add);
    // Opened while the P2P form shows: the pick still lands in the IP form.
    add->btnSearchDeviceAction();
    std::shared_ptr<BroadcastViewController> search;
    ASSERT_TRUE(driver.waitFor([&] { return (search = topAs<BroadcastViewController>(*home)) != nullptr; }, 5));
    EXPECT_EQ(search->layoutError(), "");
    const std::string row = "lan 127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(driver.waitFor([&] { return driver.findView(row) != nullptr; }, 20));

    // Answers from the receiving thread: the same device twice gives one row, another port another.
    std::thread lan([&] {
        search->didReceivedTCPDeviceIP(nullptr, "127.0.0.9", 9000);
        search->didReceivedTCPDeviceIP(nullptr, "127.0.0.9", 9000);
        search->didReceivedTCPDeviceIP(nullptr, "127.0.0.9", 9001);
    });
    lan.join();
    ASSERT_TRUE(driver.waitFor([&] { return driver.findView("lan 127.0.0.9:9001") != nullptr; }, 5));
    // The last row appearing does not mean every queued update has run, so the driver settles
    // before counting.
    driver.settle();
    EXPECT_EQ(search->devices().size(), 3u);
    EXPECT_EQ(search->devicesTableView()->numberOfRows(0), 3);
    EXPECT_FALSE(driver.findView(rt::localizedString("lanSearch_noAnswer")));

    driver.tap(*driver.findView(row));
    ASSERT_TRUE(driver.waitFor([&] { return top(*home) == add.get(); }, 5));
    // Picking a row ends the search, so the facade no longer reports the search screen as its
    // broadcast delegate.
    EXPECT_EQ(homeFacade()->delegate_broadcast(), nullptr);
    EXPECT_EQ(add->tfIPAddr->text(), "127.0.0.1");
    EXPECT_EQ(add->tfIPPort->text(), std::to_string(port));
    // The address and port are filled in, but the visible form is not switched; the P2P form still
    // shows.
    EXPECT_FALSE(add->p2pView->isHidden());

    // Back stops the search as well.
    add->btnSearchDeviceAction();
    ASSERT_TRUE(driver.waitFor([&] { return (search = topAs<BroadcastViewController>(*home)) != nullptr; }, 5));
    // While the search screen is open, it is the facade's broadcast delegate.
    EXPECT_EQ(homeFacade()->delegate_broadcast(), search.get());
    search->back();
    ASSERT_TRUE(driver.waitFor([&] { return top(*home) == add.get(); }, 5));
    EXPECT_EQ(homeFacade()->delegate_broadcast(), nullptr);

    // And so does any other way off the stack.
    add->btnSearchDeviceAction();
    ASSERT_TRUE(driver.waitFor([&] { return (search = topAs<BroadcastViewController>(*home)) != nullptr; }, 5));
    // Time is advanced so that the push completes before the pop, and the delegate check is made
    // once the push has settled.
    driver.advance(0.5);
    ASSERT_EQ(homeFacade()->delegate_broadcast(), search.get());
    // Popping the whole stack without animation must also clear the delegate, not only the search
    // screen's own back.
    home->navigationController()->popToRootViewController(false);
    driver.advance(0.5);
    EXPECT_EQ(homeFacade()->delegate_broadcast(), nullptr);
}

// The search button is reached from the IP, domain and P2P forms in turn. It is titled "searchDev"
// on the IP form and "searchDev_toIP" on the others, and the device name is shared across forms.
TEST_F(DeviceScreensRig, EveryFormReachesTheLanSearchAndKeepsTheTypedName) {
    TestDriver driver;
    auto home = showHome(driver);
    ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
    auto add = openAdd(driver, *home);
    ASSERT_TRUE(add);
    ASSERT_TRUE(driver.waitFor([&] { return add->tfDevName->text() == "Device 01"; }, 10));
    driver.tap(*add->tfDevName);
    // Clears the default "Device 01" before typing, so the field holds exactly "Garage".
    add->tfDevName->setText("");
    driver.typeText("Garage");

    struct Case {
        int form;
        std::shared_ptr<TextField> name;
        const char* title;
    };
    const Case cases[] = {
        {1, add->tfIPDevName, "searchDev"},
        {2, add->tfDDevName, "searchDev_toIP"},
        {0, add->tfDevName, "searchDev_toIP"},
    };
    // Each form must show the name the previous form last held. Garage is shown on the IP form,
    // which then sets Garage+; the domain form shows Garage+ and sets Garage++; the P2P form shows
    // Garage++.
    std::string typed = "Garage";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        chooseForm(*add, c.form);
        driver.advance(0.3);
        EXPECT_EQ(c.name->text(), typed);
        // "btnSearch" is found on whichever form is showing, so one lookup serves all three cases.
        View* button = driver.findView("btnSearch");
        ASSERT_TRUE(button);
        auto* b = dynamic_cast<Button*>(button);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->currentTitle(), rt::localizedString(c.title));
        driver.tap(*button);
        std::shared_ptr<BroadcastViewController> search;
        ASSERT_TRUE(driver.waitFor([&] { return (search = topAs<BroadcastViewController>(*home)) != nullptr; }, 5));
        driver.advance(0.6);  // the search screen has slid in
        // No recorder answers here: the list says so rather than showing a bare page.
        EXPECT_TRUE(driver.findView(rt::localizedString("lanSearch_noAnswer")));
        search->back();
        ASSERT_TRUE(driver.waitFor([&] { return top(*home) == add.get(); }, 5));
        driver.advance(0.6);
        // The name edited on this form is the one the next form shows.
        typed += "+";
        c.name->setText(typed);
    }
}

// The stream camera's view is the MJPEG camera's too: each form shown puts its own labels and
// placeholders on it and has the transport row or not, whichever came before.
TEST_F(DeviceScreensRig, TheCameraViewShowsTheLabelsAndRowsOfTheFormChosen) {
    TestDriver driver;
    auto home = showHome(driver);
    ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
    auto add = openAdd(driver, *home);
    ASSERT_TRUE(add);
    // The form indices come from kry::formIndex, so the loop does not depend on their numeric
    // positions.
    const int stream = kry::formIndex(kry::DeviceForm::Stream),
              mjpeg = kry::formIndex(kry::DeviceForm::Mjpeg);
    struct Shown {
        int form;
        const char *addr, *sub, *addrHint, *subHint;
        bool transport;
    };
    // The stream camera form has the transport row; the MJPEG form does not and uses its own
    // still-image label and placeholders.
    const Shown cam{stream, "camAddrLabel", "camSubAddrLabel", "camAddrPlaceholder", "camSubAddrPlaceholder",
                    true};
    const Shown http{
        mjpeg, "mjpegAddrLabel", "mjpegStillLabel", "mjpegAddrPlaceholder", "mjpegStillPlaceholder", false};
    // The sequence switches cam to http and back, and goes through the P2P and IP forms in
    // between. Labels or the transport row left over from the last camera form would then show up.
    // Shown{0} and Shown{1} set only the form; those cases only check that camView is hidden.
    for (const Shown& s : {cam, http, cam, http, Shown{0}, cam, Shown{1}, http}) {
        SCOPED_TRACE(s.form);
        chooseForm(*add, s.form);
        driver.advance(0.2);
        if (s.form != stream && s.form != mjpeg) {
            EXPECT_TRUE(add->camView->isHidden());
            continue;
        }
        ASSERT_TRUE(driver.isVisible(*add->camView));
        EXPECT_EQ(add->lbCamName->text(), rt::localizedString("devNameLabel"));
        EXPECT_EQ(add->lbCamAddr->text(), rt::localizedString(s.addr));
        EXPECT_EQ(add->lbCamSubAddr->text(), rt::localizedString(s.sub));
        EXPECT_EQ(add->lbCamUserName->text(), rt::localizedString("userNameLabel"));
        EXPECT_EQ(add->lbCamPwd->text(), rt::localizedString("passwdLabel"));
        EXPECT_EQ(add->tfCamName->placeholder(), "");
        EXPECT_EQ(add->tfCamAddr->placeholder(), rt::localizedString(s.addrHint));
        EXPECT_EQ(add->tfCamSubAddr->placeholder(), rt::localizedString(s.subHint));
        EXPECT_EQ(add->tfCamUserName->placeholder(), "");
        EXPECT_EQ(add->tfCamPwd->placeholder(), "");
        EXPECT_TRUE(add->tfCamPwd->isSecureTextEntry());
        EXPECT_EQ(driver.isVisible(*add->lbCamTransport), s.transport);
        EXPECT_EQ(driver.isVisible(*add->segmentTransport()), s.transport);
        // The transport label's text is checked even where the row is hidden, so both forms keep
        // the same wording on it.
        EXPECT_EQ(add->lbCamTransport->text(), rt::localizedString("camTransportLabel"));
    }
}

// An MJPEG camera's form read through the table: credentials typed into its addresses go into
// the empty user and password fields, on screen too, before the trial; an address that isn't
// http:// is refused in its own words.
TEST_F(DeviceScreensRig, TheMjpegFormMovesTypedCredentialsIntoItsFields) {
    // A port from closedPort: the trial login to the http address below gets no camera answer.
    const uint16_t closed = closedPort();
    TestDriver driver;
    auto home = showHome(driver);
    ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
    auto add = openAdd(driver, *home);
    ASSERT_TRUE(add);
    // Counted before the attempts, so the final check does not depend on what the fixture has
    // already stored.
    const size_t listed = DeviceInfoSqlite::getDeviceInfoList().size();
    chooseForm(*add, kry::formIndex(kry::DeviceForm::Mjpeg));
    const std::string host = "127.0.0.1:" + std::to_string(closed);
    add->tfCamName->setText("Shed");
    add->tfCamAddr->setText("rtsp://" + host + "/video");
    tapSave(driver);
    ASSERT_TRUE(waitAlert(driver, "mjpeg_alertBadAddress"));
    ASSERT_TRUE(driver.waitFor([&] { return !add->isSaving(); }, 30));
    dismissAlerts();
    // Credentials inside both addresses, with empty user and password fields. The main address
    // gives user "viewer" and the percent-decoded password "p@ss" (%40 is '@'). The still
    // address's "other:x" is dropped from the text and not used for the fields.
    add->tfCamAddr->setText("http://viewer:p%40ss@" + host + "/video");
    add->tfCamSubAddr->setText("http://other:x@" + host + "/still.jpg");
    add->tfCamUserName->setText("");
    add->tfCamPwd->setText("");
    tapSave(driver);
    // Checked straight after the tap, with no wait: the fields are rewritten on screen before the
    // trial login runs.
    EXPECT_EQ(add->tfCamAddr->text(), "http://" + host + "/video");
    EXPECT_EQ(add->tfCamSubAddr->text(), "http://" + host + "/still.jpg");
    EXPECT_EQ(add->tfCamUserName->text(), "viewer");
    EXPECT_EQ(add->tfCamPwd->text(), "p@ss");
    // Nothing answers there: refused as a camera is, and nothing stored.
    EXPECT_TRUE(driver.waitFor([&] { return !alertMessage().empty(); }, 30));
    ASSERT_TRUE(driver.waitFor([&] { return !add->isSaving(); }, 30));
    // A negative verifyStatus is what the failed trial leaves behind.
    EXPECT_LT(add->verifyStatus(), 0);
    dismissAlerts();
    EXPECT_EQ(DeviceInfoSqlite::getDeviceInfoList().size(), listed);
    EXPECT_EQ(top(*home), add.get());
}

// ---- Screenshots ----

TEST_F(DeviceScreensRig, AddScreensScreenshots) {
    // Each screenshot block builds its own home and add screens on the driver it is given. The
    // advance at the end runs out the pending animations, so the screen is at rest when the block
    // returns.
    TestDriver::screenshots("devices", "add-p2p", [&](TestDriver& driver) {
        auto home = showHome(driver);
        ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
        auto add = openAdd(driver, *home);
        ASSERT_TRUE(driver.waitFor([&] { return add->tfDevName->text() == "Device 01"; }, 10));
        add->tfDevUID->setText("ABCD1234");
        add->tfPasswd->setText("secret");
        driver.advance(1);
    });
    TestDriver::screenshots("devices", "add-ip", [&](TestDriver& driver) {
        auto home = showHome(driver);
        ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
        auto add = openAdd(driver, *home);
        chooseForm(*add, 1);
        // 192.0.2.x addresses are from the documentation range; nothing is contacted while the
        // form is only filled in.
        fillIP(*add, "Front door", "192.0.2.10", 6036, "admin", "123456");
        driver.advance(1);
    });
    TestDriver::screenshots("devices", "add-camera", [&](TestDriver& driver) {
        auto home = showHome(driver);
        ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
        auto add = openAdd(driver, *home);
        // Index 3 shows camView and hides ipView, as the checks below require.
        chooseForm(*add, 3);
        add->tfCamName->setText("Porch");
        add->tfCamAddr->setText("rtsp://192.0.2.20/stream1");
        add->tfCamSubAddr->setText("rtsp://192.0.2.20/stream2");
        add->tfCamUserName->setText("viewer");
        add->tfCamPwd->setText("secret");
        EXPECT_TRUE(add->ipView->isHidden());
        EXPECT_FALSE(add->camView->isHidden());
        driver.advance(1);
    });
    TestDriver::screenshots("devices", "add-onvif", [&](TestDriver& driver) {
        auto home = showHome(driver);
        ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
        auto add = openAdd(driver, *home);
        // Index 4 shows onvifView and hides camView.
        chooseForm(*add, 4);
        add->tfOnvName->setText("Garden");
        add->tfOnvAddr->setText("192.0.2.30");
        add->tfOnvUserName->setText("admin");
        add->tfOnvPwd->setText("secret");
        EXPECT_TRUE(add->camView->isHidden());
        EXPECT_FALSE(add->onvifView->isHidden());
        driver.advance(1);
    });
    TestDriver::screenshots("devices", "qr-scan", [&](TestDriver& driver) {
        auto home = showHome(driver);
        ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
        auto add = openAdd(driver, *home);
        driver.tap(*driver.findView("btnScan"));
        // 1.3 s covers the 0.6 s slide-up with the scan-line animation already running.
        driver.advance(1.3);
    });
    TestDriver::screenshots("devices", "lan-search-empty", [&](TestDriver& driver) {
        auto home = showHome(driver);
        ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
        auto add = openAdd(driver, *home);
        // No recorder is simulated in this block, so the list shows its no-answer text.
        add->btnSearchDeviceAction();
        ASSERT_TRUE(driver.waitFor([&] { return topAs<BroadcastViewController>(*home) != nullptr; }, 5));
        driver.advance(1);
    });
    TestDriver::screenshots("devices", "lan-search", [&](TestDriver& driver) {
        auto home = showHome(driver);
        ASSERT_TRUE(passesDone(driver, *home->devListView(), 1));
        auto add = openAdd(driver, *home);
        add->btnSearchDeviceAction();
        std::shared_ptr<BroadcastViewController> search;
        ASSERT_TRUE(driver.waitFor([&] { return (search = topAs<BroadcastViewController>(*home)) != nullptr; }, 5));
        // Two answers fed in directly give two rows without any device on the network.
        search->didReceivedTCPDeviceIP(nullptr, "192.168.1.64", 6036);
        search->didReceivedTCPDeviceIP(nullptr, "192.168.1.108", 6036);
        driver.advance(1);
    });
}
