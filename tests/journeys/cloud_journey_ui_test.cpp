// The cloud account as a user walks it through the program: More > Account, log in; Home shows
// the account's devices; the Event tab shows that device's alarm events with their pictures, and
// an event opened is read from then on; log out, and Home is back at the local list; log in as
// another account, and Home shows only that account's devices. The account's session token and
// password are in no file of the data folder, and the login outlives a restart.
#include "JourneyRig.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/CloudToken.h"
#include "cloud/Account.h"
#include "cloud/EventCell.h"
#include "cloud/EventCenterViewController.h"
#include "cloud/EventDetailViewController.h"
#include "cloud/EventFilterView.h"
#include "devices/HomeViewController.h"
#include "platform/runtime/Base64.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Keychain.h"
#include "platform/runtime/Paths.h"
#include "platform/ui/kit/NavigationController.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

using journey::JourneyRig;

constexpr const char* kSerial = "JRNY0001"; // the device the event peers hold demo events of

std::shared_ptr<EventCenterViewController> eventCentre(JourneyRig& rig) {
    return std::dynamic_pointer_cast<EventCenterViewController>(rig.app().appDelegate().eventCenterViewController());
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Home shows the cloud list (the switch on, the title instead of the pages) with these devices.
bool showsCloudList(JourneyRig& rig, const std::vector<std::string>& names) {
    auto home = rig.homeScreen();
    return home && home->switchButton()->isSelected() && !home->topLabel()->isHidden() &&
           home->segmentedControl()->isHidden() && sorted(rig.deviceNames()) == sorted(names);
}

bool showsLocalList(JourneyRig& rig, const std::vector<std::string>& names) {
    auto home = rig.homeScreen();
    return home && !home->switchButton()->isSelected() && home->topLabel()->isHidden() &&
           !home->segmentedControl()->isHidden() && rig.deviceNames() == names;
}

// The files under the data folder, the settings and the user's config folder whose bytes hold
// `secret`, in the clear or as base64 (as the keychain's items encode it).
std::vector<std::string> filesHoldingSecret(const std::string& home, const std::string& secret) {
    std::vector<std::string> found;
    for (const std::string& folder : {home, rt::Paths::preferences(), rt::Paths::userConfig()}) {
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            auto bytes = rt::Files::readFile(it->path().string());
            if (bytes && (bytes->find(secret) != std::string::npos ||
                          bytes->find(rt::base64Encode(secret)) != std::string::npos))
                found.push_back(it->path().string());
        }
    }
    return found;
}

std::shared_ptr<EventCell> cellOfRow(EventCenterViewController& centre, int row) {
    return std::dynamic_pointer_cast<EventCell>(centre.tableView()->cellForRow(ui::IndexPath{0, row}));
}

TEST(CloudJourney, LogInSeeTheDevicesAndEventsLogOutAndLogInAsAnotherAccount) {
    JourneyRig rig("cloud");
    rig.addRecorder("Recorder", 1);
    auto& cloud = rig.cloud();
    cloud.addAccount("alice", "alice1234");
    cloud.addDevice("alice", kSerial, "Porch camera", "123456");
    cloud.addAccount("bruno", "bruno1234");
    cloud.addDevice("bruno", "JRNY0002", "Garage camera", "123456");
    cloud.addDevice("bruno", "JRNY0003", "Shed camera", "123456");
    ASSERT_TRUE(rig.startEventPeers(kSerial)) << rig.error();
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    EXPECT_TRUE(showsLocalList(rig, {"Recorder"}));
    rig.shot("local-list");

    // More > Account: log in. Home then shows the account's devices.
    EXPECT_EQ(rig.logInFromAccount("alice", "alice1234"), JourneyRig::text("webacc_alertMsg24"));
    rig.tab(0);
    ASSERT_TRUE(rig.waitFor([&] { return showsCloudList(rig, {"Porch camera"}); }, 20))
        << rig.deviceNames().size() << " devices";
    rig.shot("cloud-list");

    // The Event tab: the device's events, newest first, each with its picture and unread.
    rig.tab(2);
    auto centre = eventCentre(rig);
    ASSERT_TRUE(centre);
    ASSERT_TRUE(rig.waitFor([&] { return !centre->isRefreshing() && centre->events().size() == 4; }, 30))
        << centre->noticeText();
    EXPECT_EQ(centre->uuid(), std::optional<std::string>(kSerial));
    EXPECT_EQ(centre->noticeText(), "");
    ASSERT_TRUE(rig.waitFor(
        [&] {
            for (int row = 0; row < 2; ++row) {
                auto cell = cellOfRow(*centre, row);
                if (!cell || cell->alarmImage1().image().empty()) return false;
            }
            return true;
        },
        20));
    auto first = cellOfRow(*centre, 0);
    ASSERT_TRUE(first);
    const auto opened = first->event();
    EXPECT_FALSE(opened->isRead());
    EXPECT_TRUE(rig.driver().isVisible(first->unreadImage()));
    rig.shot("events");

    // Opening the first event shows its picture and marks it read.
    rig.tap(first->alarmTitle());
    auto nav = centre->navigationController();
    ASSERT_TRUE(nav);
    auto detail = std::dynamic_pointer_cast<EventDetailViewController>(nav->topViewController()->shared_from_this());
    ASSERT_TRUE(detail);
    ASSERT_TRUE(rig.waitFor([&] { return detail->readMarkDone() && detail->pictureShown(); }, 20));
    rig.shot("event-detail");
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("back")));
    EXPECT_TRUE(rig.waitFor(
        [&] {
            first = cellOfRow(*centre, 0);
            return first && first->event() == opened && !rig.driver().isVisible(first->unreadImage());
        },
        5));
    // Read in the table too: a new load of the list still shows it read, the others unread.
    centre->headerRereshing();
    ASSERT_TRUE(rig.waitFor([&] { return !centre->isRefreshing() && centre->events().size() == 4; }, 30));
    int read = 0;
    for (const auto& e : centre->events()) {
        if (e->isRead()) ++read;
        if (e->mediakey() == opened->mediakey()) {
            EXPECT_TRUE(e->isRead());
        }
    }
    EXPECT_EQ(read, 1);
    rig.waitFor(
        [&] {
            auto cell = cellOfRow(*centre, 0);
            return cell && !cell->alarmImage1().image().empty();
        },
        20);
    rig.shot("event-read");

    // Log out from More > Account: Home shows the local list as soon as the user is back there.
    ASSERT_TRUE(rig.logOutFromAccount());
    rig.tab(0);
    // At once: the logged-out account's devices leave before any refresh of the list has ended.
    EXPECT_TRUE(rig.waitFor([&] { return showsLocalList(rig, {"Recorder"}); }, 2))
        << rig.deviceNames().size() << " devices, the first "
        << (rig.deviceNames().empty() ? "none" : rig.deviceNames().front());
    rig.shot("local-at-once");
    ASSERT_TRUE(rig.waitForRefresh());
    EXPECT_TRUE(showsLocalList(rig, {"Recorder"}));
    rig.shot("local-after-logout");

    // Another account: only its devices.
    EXPECT_EQ(rig.logInFromAccount("bruno", "bruno1234"), JourneyRig::text("webacc_alertMsg24"));
    rig.tab(0);
    ASSERT_TRUE(rig.waitFor([&] { return showsCloudList(rig, {"Garage camera", "Shed camera"}); }, 20))
        << rig.deviceNames().size() << " devices";
    ASSERT_TRUE(rig.waitForRefresh());
    EXPECT_TRUE(showsCloudList(rig, {"Garage camera", "Shed camera"}));
    rig.shot("second-account");
}

// A list load that fails keeps what the user chose and tells them; the next good load lists the
// events. A device chosen in the filter stays chosen after an event's detail was opened and left.
TEST(CloudJourney, AFailedLoadKeepsTheChoiceAndTheFilterChoiceOutlivesADetail) {
    constexpr const char* kYard = "JRNY0009";
    JourneyRig rig("cloud-filter");
    rig.addRecorder("Recorder", 1);
    auto& cloud = rig.cloud();
    cloud.addAccount("alice", "alice1234");
    cloud.addDevice("alice", kSerial, "Porch camera", "123456");
    cloud.addDevice("alice", kYard, "Yard camera", "123456");
    ASSERT_TRUE(rig.startEventPeers(std::vector<std::string>{kSerial, kYard})) << rig.error();
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    EXPECT_EQ(rig.logInFromAccount("alice", "alice1234"), JourneyRig::text("webacc_alertMsg24"));

    // The cloud service fails while the Event tab loads the account's device list.
    cloud.setFault({cloudsim::Fault::Mode::Http500, 0, "", -1, ""});
    rig.tab(2);
    auto centre = eventCentre(rig);
    ASSERT_TRUE(centre);
    ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage() == JourneyRig::text("webacc_alertMsg9"); }, 30));
    rig.shot("load-failed");
    rig.dismissAlert();
    EXPECT_NE(centre->noticeText(), JourneyRig::text("eventCenter_noDevice"))
        << "a failed load is not an account without devices";

    // The service is back: the next appearance loads the list and the events.
    cloud.clearFault();
    rig.tab(3);
    rig.tab(2);
    ASSERT_TRUE(rig.waitFor([&] { return !centre->isRefreshing() && centre->events().size() == 4; }, 30))
        << centre->noticeText();
    const std::string firstDevice = centre->uuid().value_or("");
    ASSERT_FALSE(firstDevice.empty());
    const std::string other = firstDevice == kSerial ? kYard : kSerial;
    rig.shot("loaded");

    // The filter: the other device.
    centre->btnFilterAction(); // the bar's filter button
    rig.driver().runUntilIdle();
    auto filter = std::dynamic_pointer_cast<EventFilterView>(centre->view()->subviews().back());
    ASSERT_TRUE(filter);
    const auto& serials = filter->devInfoArray();
    const auto at = std::find(serials.begin(), serials.end(), other);
    ASSERT_NE(at, serials.end());
    auto row = filter->tableView2()->cellForRow(ui::IndexPath{0, int(at - serials.begin())});
    ASSERT_TRUE(row);
    rig.tap(*row);
    rig.shot("filter-other-device");
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("alertOK")));
    ASSERT_TRUE(rig.waitFor([&] {
        return !centre->isRefreshing() && !centre->events().empty() && centre->events()[0]->devicesn() == other;
    }, 30));

    // Its first event's detail, then back: still the other device, and its events.
    auto first = cellOfRow(*centre, 0);
    ASSERT_TRUE(first);
    rig.tap(first->alarmTitle());
    ASSERT_TRUE(rig.waitFor([&] { return centre->navigationController()->viewControllers().size() == 2; }, 10));
    rig.shot("other-device-detail");
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("back")));
    ASSERT_TRUE(rig.waitFor([&] { return centre->navigationController()->viewControllers().size() == 1; }, 10));
    rig.waitFor([&] { return !centre->isRefreshing(); }, 10);
    EXPECT_EQ(centre->uuid(), std::optional<std::string>(other));
    ASSERT_FALSE(centre->events().empty());
    for (const auto& e : centre->events()) EXPECT_EQ(e->devicesn(), other);
    rig.shot("filter-kept");
}

// The session token a login brings is kept where the passwords are: no file of the data folder
// holds it. Started again on the same folder, the program is still logged in and lists the
// account's devices; the logout then takes the token from the keychain too.
TEST(CloudJourney, TheSessionTokenIsInNoFileAndTheLoginOutlivesARestart) {
    JourneyRig rig("cloud-token");
    rig.addRecorder("Recorder", 1);
    auto& cloud = rig.cloud();
    cloud.addAccount("carol", "carol1234");
    cloud.addDevice("carol", "JRNY0021", "Porch camera", "123456");
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    EXPECT_EQ(rig.logInFromAccount("carol", "carol1234"), JourneyRig::text("webacc_alertMsg24"));
    rig.tab(0);
    ASSERT_TRUE(rig.waitFor([&] { return showsCloudList(rig, {"Porch camera"}); }, 20));
    ASSERT_TRUE(rig.waitForRefresh());
    const auto tokens = cloud.tokensOf("carol");
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(AppInfoSqlite::apiToken(), tokens.back());
    EXPECT_TRUE(stores::CloudToken::isReference(AppInfoSqlite::getItem().p2p_apitoken));
    for (const auto& token : tokens)
        EXPECT_EQ(filesHoldingSecret(rig.home(), token), std::vector<std::string>{}) << token;
    EXPECT_EQ(filesHoldingSecret(rig.home(), "carol1234"), std::vector<std::string>{});
    rig.shot("logged-in");

    // The next start: still logged in, and the list loads (with a token of this run).
    const size_t loginsBefore = cloud.requestsTo("users/login").size();
    ASSERT_TRUE(rig.restart()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.waitFor([&] { return showsCloudList(rig, {"Porch camera"}); }, 20))
        << rig.deviceNames().size() << " devices";
    EXPECT_GT(cloud.requestsTo("users/login").size(), loginsBefore) << "logged in again with the kept password";
    rig.shot("after-restart");
    for (const auto& token : cloud.tokensOf("carol"))
        EXPECT_EQ(filesHoldingSecret(rig.home(), token), std::vector<std::string>{}) << token;

    ASSERT_TRUE(rig.logOutFromAccount());
    std::string kept;
    EXPECT_EQ(rt::Keychain::standard().copyMatching(stores::CloudToken::kService, stores::CloudToken::kAccount, kept),
              rt::KeychainStatus::ItemNotFound);
    EXPECT_EQ(AppInfoSqlite::apiToken(), "");
}

// A data folder an earlier version left logged in, its token and password in the clear in the
// app-state record (and tokens it held before in the file's free space): after the first start no
// file holds any of them, and the user is still logged in with the account's devices listed.
TEST(CloudJourney, AnEarlierDataFoldersTokenAndPasswordLeaveItsFilesAndTheUserStaysLoggedIn) {
    JourneyRig rig("cloud-token-earlier");
    rig.addRecorder("Recorder", 1);
    auto& cloud = rig.cloud();
    cloud.addAccount("carol", "carol1234");
    cloud.addDevice("carol", "JRNY0022", "Yard camera", "123456");
    // A first start makes the data folder's files; the earlier version then wrote the record.
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    rig.stop();
    const std::vector<std::string> earlier = {"tok-earlier-" + std::string(90, 'e'), "tok-earlier-b7c1",
                                              "tok-earlier-last-2f"};
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((rig.documents() + "/" + AppInfoSqlite::kFile).c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA secure_delete = OFF", nullptr, nullptr, nullptr), SQLITE_OK);
        // The earlier tokens on a page the file no longer uses, as deleted data stays there.
        ASSERT_EQ(sqlite3_exec(db, "create table Scratch (t TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
        for (size_t i = 0; i + 1 < earlier.size(); ++i) {
            const std::string sql = "insert into Scratch values ('" + earlier[i] + "')";
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        ASSERT_EQ(sqlite3_exec(db, "drop table Scratch", nullptr, nullptr, nullptr), SQLITE_OK);
        const std::string sql = "update AppInfo set p2papitoken = '" + earlier.back() +
                                "', p2ploginstate = '1', p2pcurrentstate = '1', p2pusername = 'carol', "
                                "p2ppassword = 'carol1234', isonlinedevices = '1'";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    for (const auto& token : earlier) ASSERT_FALSE(filesHoldingSecret(rig.home(), token).empty()) << token;

    ASSERT_TRUE(rig.restart()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.waitFor([&] { return showsCloudList(rig, {"Yard camera"}); }, 20))
        << rig.deviceNames().size() << " devices";
    EXPECT_EQ(cloud::Account::storedPassword(), "carol1234");
    auto secrets = earlier;
    secrets.push_back("carol1234");
    for (const auto& token : cloud.tokensOf("carol")) secrets.push_back(token);
    EXPECT_TRUE(rig.waitFor(
        [&] {
            for (const auto& secret : secrets)
                if (!filesHoldingSecret(rig.home(), secret).empty()) return false;
            return true;
        },
        20));
    for (const auto& secret : secrets)
        EXPECT_EQ(filesHoldingSecret(rig.home(), secret), std::vector<std::string>{}) << secret;
    rig.shot("earlier-folder");
}

} // namespace
