// What comes from outside as a user meets it through the program: alarm events whose channel
// numbers are at or past the end of an int (the Event tab's rows and each event's detail), cloud
// replies whose "state" is an unsigned number beyond every int (the login), and a stored stream
// choice the Settings screen has no segment of.
#include "JourneyRig.h"

#include "app/settings/SettingViewController.h"
#include "base/stores/AppInfoSqlite.h"
#include "cloud/AlarmEventStore.h"
#include "cloud/AmazonClientManager.h"
#include "cloud/EventCell.h"
#include "cloud/EventCenterViewController.h"
#include "cloud/EventDetailViewController.h"
#include "platform/aws/DynamoDBClient.h"
#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TableView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace {

using journey::JourneyRig;

constexpr const char* kSerial = "JRNY0001";

std::string localToday(const std::string& time) {
    return rt::DateFormatter("yyyy-MM-dd").format(std::chrono::system_clock::now()) + " " + time;
}

std::string utcOf(const std::string& local) {
    auto when = rt::DateFormatter("yyyy-MM-dd HH:mm:ss").parse(local);
    return when ? rt::DateFormatter("yyyy-MM-dd HH:mm:ss", rt::DateFormatter::Zone::UTC).format(*when) : "";
}

std::shared_ptr<EventCenterViewController> eventCentre(JourneyRig& rig) {
    return std::dynamic_pointer_cast<EventCenterViewController>(rig.app().appDelegate().eventCenterViewController());
}

TEST(OutsideInputJourney, EventChannelsAtTheEndOfAnIntShowInEveryRowAndDetail) {
    JourneyRig rig("outside-input-events");
    auto& cloud = rig.cloud();
    cloud.addAccount("alice", "alice1234");
    cloud.addDevice("alice", kSerial, "Porch camera", "123456");
    ASSERT_TRUE(rig.startEventPeers(kSerial)) << rig.error();

    // Events of the device early today, older than the demo's four, whose "channel" holds these.
    struct Case {
        const char* channel;
        long long shown; // counted from 1; 0: the line names no channel
    } cases[] = {
        {"2147483647", 2147483648LL}, {"2147483646", 2147483647LL}, {"2147483648", 0},
        {"99999999999999999999", 0},  {"-2147483649", 0},            {"-5", 0},
    };
    aws::DynamoDBClient table(AmazonClientManager::tableConfig());
    std::map<std::string, const Case*> byTime; // local alarm time -> case
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string local = localToday("00:00:0" + std::to_string(i + 1));
        const std::string utc = utcOf(local);
        ASSERT_FALSE(utc.empty());
        nlohmann::json item = {{"devicesn", {{"S", kSerial}}},
                               {"alarmtime", {{"S", utc}}},
                               {"alarmtype", {{"N", "257"}}},
                               {"channel", {{"N", cases[i].channel}}},
                               {"mediakey", {{"S", std::string(kSerial) + "_" + cases[i].channel + "_257_" + utc}}},
                               {"medianum", {{"N", "0"}}},
                               {"status", {{"N", "0"}}}};
        auto put = table.call("PutItem", {{"TableName", AlarmEventStore::kTableName}, {"Item", item}});
        ASSERT_FALSE(put.error) << aws::describe(put.error);
        byTime[local] = &cases[i];
    }

    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_EQ(rig.logInFromAccount("alice", "alice1234"), JourneyRig::text("webacc_alertMsg24"));
    rig.tab(AppDelegate::kEventTabIndex);
    auto centre = eventCentre(rig);
    ASSERT_TRUE(centre);
    const size_t total = 4 + std::size(cases);
    ASSERT_TRUE(rig.waitFor([&] { return !centre->isRefreshing() && !centre->events().empty(); }, 30))
        << centre->noticeText();
    // Five a page: the user pulls up at the end of the list for the next ones.
    for (int page = 0; page < 3 && centre->events().size() < total && centre->hasNextPage(); ++page) {
        const size_t before = centre->events().size();
        centre->footerRereshing();
        ASSERT_TRUE(rig.waitFor([&] { return centre->events().size() > before || !centre->hasNextPage(); }, 30));
    }
    ASSERT_EQ(centre->events().size(), total) << centre->noticeText();

    auto& strings = rt::StringTable::main();
    const std::string device = "Porch camera (" + std::string(kSerial) + ")";
    const std::string code = "  " + strings.format("alarmPush_alarmCode", {std::string("0x0101")});
    size_t checked = 0;
    for (int row = 0; row < int(total); ++row) {
        centre->tableView()->scrollToRow({0, row}, ui::ScrollPosition::Middle, false);
        rig.driver().runUntilIdle();
        auto cell = std::dynamic_pointer_cast<EventCell>(centre->tableView()->cellForRow(ui::IndexPath{0, row}));
        ASSERT_TRUE(cell) << row;
        ASSERT_TRUE(cell->event()) << row;
        const std::string local = eventcentre::localTimeOfUTC(cell->event()->alarmtime());
        const auto found = byTime.find(local);
        if (found == byTime.end()) continue; // one of the demo's events
        const Case& c = *found->second;
        SCOPED_TRACE(c.channel);
        // The channel's number as decimal text after time and device.
        const std::string expected = strings.format("alarmPush_alarmFrom_noChannel", {local, device}) +
                                     (c.shown == 0 ? "" : "  channel " + std::to_string(c.shown)) + code;
        // The row.
        EXPECT_EQ(cell->detailTitle().text(), expected);
        if (c.shown == 2147483648LL) rig.shot("row-of-the-last-int-channel");

        // Its detail, once it has looked the device up.
        rig.tap(cell->alarmTitle());
        auto* nav = centre->navigationController();
        ASSERT_TRUE(nav);
        std::shared_ptr<EventDetailViewController> detail;
        // Once its read mark has landed too: the list redraws its rows then, and a row tapped while
        // they are redrawn is gone from under the finger.
        ASSERT_TRUE(rig.waitFor(
            [&] {
                detail = std::dynamic_pointer_cast<EventDetailViewController>(
                    nav->topViewController()->shared_from_this());
                return detail && detail->deviceLookedUp() && detail->readMarkDone();
            },
            20));
        EXPECT_EQ(detail->detailTitle()->text(), expected);
        rig.driver().settle(); // the detail has slid in
        if (c.shown == 2147483648LL) rig.shot("detail-of-the-last-int-channel");
        ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("back")));
        // Back on the list once it has read the stores again and redrawn its rows.
        ASSERT_TRUE(rig.waitFor([&] { return nav->viewControllers().size() == 1 && !centre->isAppearing(); }, 10));
        ++checked;
    }
    EXPECT_EQ(checked, std::size(cases));
}

// A login answered with a "state" that only an unsigned number holds: a failure the service gave
// no meaning to, never the -1 its bits make as a signed number ("no account with this name").
TEST(OutsideInputJourney, ALoginStateBeyondEveryIntIsAnUnknownFailure) {
    JourneyRig rig("outside-input-login");
    auto& cloud = rig.cloud();
    cloud.addAccount("alice", "alice1234");
    ASSERT_TRUE(rig.start()) << rig.error();
    struct Case {
        const char* state;
        const char* messageKey;
    } cases[] = {
        {"18446744073709551615", "webacc_alertMsg3"}, // 2^64-1
        {"9223372036854775808", "webacc_alertMsg3"},  // 2^63
        {"4294967295", "webacc_alertMsg3"},
        {"-1", "webacc_alertMsg19"}, // the service's own "no such account"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        cloud.setFault({cloudsim::Fault::Mode::Body, 0, "users/login", 1, std::string(R"({"state":)") + c.state + "}"});
        EXPECT_EQ(rig.logInFromAccount("alice", "alice1234"), JourneyRig::text(c.messageKey));
        EXPECT_NE(AppInfoSqlite::getItem().p2p_loginState, "1");
    }
    cloud.clearFault();
    EXPECT_EQ(rig.logInFromAccount("alice", "alice1234"), JourneyRig::text("webacc_alertMsg24"));
}

// The Settings screen shows a stored stream other than 0 as the sub stream, as the players read
// it, and keeps the stored value until the user picks a stream.
TEST(OutsideInputJourney, AStoredStreamOtherThanZeroOrOneIsShownAsSubAndKept) {
    JourneyRig rig("outside-input-settings");
    ASSERT_TRUE(rig.start()) << rig.error();
    auto openSettings = [&]() -> std::shared_ptr<SettingViewController> {
        rig.tab(3);
        if (!rig.tapTextAndSettle(JourneyRig::text("tab_setting"))) return nullptr;
        auto* nav = rig.app().appDelegate().moreViewController()->navigationController();
        if (!nav || !nav->topViewController()) return nullptr;
        return std::dynamic_pointer_cast<SettingViewController>(nav->topViewController()->shared_from_this());
    };
    auto tapSegment = [&](ui::SegmentedControl& control, int index) {
        const ui::Rect f = control.frame();
        rig.driver().tapAt(control.superview()->convertPointTo(
            {f.x() + f.width() * (index == 0 ? 0.25 : 0.75), f.y() + f.height() / 2}, nullptr));
        rig.driver().runUntilIdle();
    };
    for (int stored : {2, 7, -3}) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(SetInfoSqlite::modify([stored](SetInfo& s) { s.stream = stored; }));
        auto screen = openSettings();
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->streamControl().selectedSegmentIndex(), 1) << "the players start on the sub stream";
        if (stored == 2) rig.shot("stored-stream-2");
        // Another switch changes: the stream stays what it was.
        const bool audio = screen->audioSwitch().isOn();
        rig.tap(screen->audioSwitch());
        rig.driver().runUntilIdle();
        EXPECT_EQ(SetInfoSqlite::getItem().monitorAudio, audio ? 0 : 1);
        EXPECT_EQ(SetInfoSqlite::getItem().stream, stored);
        // The user picks the main stream, then the sub stream: those are stored.
        tapSegment(screen->streamControl(), 0);
        EXPECT_EQ(SetInfoSqlite::getItem().stream, 0);
        tapSegment(screen->streamControl(), 1);
        EXPECT_EQ(SetInfoSqlite::getItem().stream, 1);
        ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("back")));
    }
}

} // namespace
