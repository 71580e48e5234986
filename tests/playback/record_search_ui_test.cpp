// The record search screen against simulated recorders on loopback (tools/devsim with a day of
// recordings: a ten-minute file every half hour on every channel), through the real facade and the
// shell's event adapter.
#include "support/PeerProcess.h"
#include "PlaybackHome.h"

#include "base/FacadeEvents.h"
#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/Kit.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TabBarController.h"
#include "platform/ui/kit/TextField.h"
#include "playback/PlayBackViewController.h"
#include "sdk/device/DeviceEvents.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

using namespace ui;
using playbacktest::PlaybackHome;

namespace {

constexpr const char* kDay = "2024-05-06";
constexpr const char* kNextDay = "2024-05-07";

// The files devsim's day of recordings holds on each channel, in the row text format.
std::vector<std::string> expectedRows(const char* day, int fromMinute, int toMinute) {
    std::vector<std::string> rows;
    for (int i = 0; i < 48; ++i) {
        const int start = i * 30;
        if (start + 10 <= fromMinute || start >= toMinute) continue;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s %02d:%02d:00 - %s %02d:%02d:00", day, start / 60, start % 60, day,
                      (start + 10) / 60, (start + 10) % 60);
        rows.push_back(buf);
    }
    return rows;
}

// The recorders, the stores and the facade, shared by the tests of this file.
class SearchEnv {
public:
    SearchEnv() {
        registerKitClasses();
        if (!home.ok()) return;
        sim = peers.devsim({"--channels", "4", "--recordings", kDay, "--no-lan"});
        mute = peers.devsim({"--channels", "2", "--recordings", kDay, "--no-lan", "--silent", "0xa5"});
        slow = peers.devsim({"--channels", "2", "--recordings", kDay, "--no-lan", "--late", "0xa5:1000"});
        if (!sim || !mute || !slow) return;
        qxkrySettings k;
        k.useP2PClient = false;
        k.device.main.answerTimeout = std::chrono::milliseconds(1500);
        k.documentsPath = home.documents();
        facade = std::make_unique<qxkry>(k);
        sdk = facade.get();
        // Two devices of the same name: only the first is logged in.
        twinOnline = login(home.addDevice("Twin", 4, sim->port));
        twinOffline = home.addDevice("Twin", 4, sim->port);
        sdk->devmanager_createDevice_deviceInfo(twinOffline);
        frontDoor = login(home.addDevice("Front::door", 4, sim->port));
        muted = login(home.addDevice("Mute", 2, mute->port));
        slowOne = login(home.addDevice("Slow", 2, slow->port));
        ready = kry::intValue(twinOnline.djLsh()) > 0 && kry::intValue(frontDoor.djLsh()) > 0 &&
                kry::intValue(muted.djLsh()) > 0 && kry::intValue(slowOne.djLsh()) > 0;
        events = base::FacadeEvents::make(sdk);
    }
    ~SearchEnv() {
        events.reset();
        facade.reset();
    }

    DeviceInfo login(DeviceInfo info) {
        const int devID = sdk->devmanager_createDevice_deviceInfo(info);
        if (sdk->devmanager_loginToDevice_devID(devID) <= 0) info.setDjLsh("0");
        return info;
    }

    PlaybackHome home;
    testsupport::PeerLauncher peers;
    testsupport::Peer* sim = nullptr;
    testsupport::Peer* mute = nullptr;
    testsupport::Peer* slow = nullptr; // answers each search a second late
    std::unique_ptr<qxkry> facade;
    qxkry* sdk = nullptr;
    std::shared_ptr<base::FacadeEvents> events;
    DeviceInfo twinOnline, twinOffline, frontDoor, muted, slowOne;
    bool ready = false;
};

SearchEnv* g_env = nullptr;

class RecordSearchUi : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_env = new SearchEnv; }
    static void TearDownTestSuite() {
        delete g_env;
        g_env = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(g_env->ready) << g_env->peers.error(); }
};

// The screen as the PlayBack tab shows it: a navigation stack in the second tab.
struct SearchScreen {
    TestDriver& driver;
    std::shared_ptr<PlayBackViewController> vc;
    std::shared_ptr<TabBarController> tabs;

    explicit SearchScreen(TestDriver& d) : driver(d) {
        vc = ui::make<PlayBackViewController>(g_env->sdk, g_env->events);
        auto home = ui::make<ViewController>();
        home->setTitle("Home");
        home->tabBarItem().title = "Home";
        auto nav = ui::make<NavigationController>(vc);
        nav->tabBarItem().title = rt::localizedString("tab_playback");
        tabs = ui::make<TabBarController>();
        tabs->setViewControllers({home, nav});
        tabs->setSelectedIndex(1);
        ViewController::setRootViewController(driver.window(), tabs);
        driver.runUntilIdle();
    }

    MyDatePicker& picker() { return *vc->datePicker(); }
    TextField& field(const char* name) { return *dynamic_cast<TextField*>(driver.findView(name)); }
    void ok() {
        driver.tap(*driver.findView("pickerOK"));
        driver.runUntilIdle();
    }
    // Picks a device (its place in the list) and a channel in the picker.
    void chooseDevice(int row, int channel) {
        driver.tap(field("tfDevName"));
        ASSERT_FALSE(picker().isHidden());
        ASSERT_TRUE(driver.waitFor([&] { return !picker().isLoadingDevices(); }, 10));
        picker().pickerView().selectRow(row, 0, false);
        picker().didSelectRow(row, 0);
        picker().pickerView().selectRow(channel - 1, 1, false);
        ok();
    }
    void chooseDay(const char* day) {
        driver.tap(field("tfCalendar"));
        picker().datePicker().setDate(*rt::DateFormatter("yyyy-MM-dd").parse(day));
        ok();
    }
    void chooseTime(const char* fieldName, int hour, int minute, int second) {
        driver.tap(field(fieldName));
        picker().pickerView().selectRow(hour, 0, false);
        picker().pickerView().selectRow(minute, 1, false);
        picker().pickerView().selectRow(second, 2, false);
        ok();
    }
    bool search() {
        driver.tap(*driver.findView("btnSearch"));
        return driver.waitFor([&] { return !vc->isSearching() && !driver.findView("Searching..."); }, 30);
    }
    std::string alertMessage() {
        auto alerts = AlertView::visibleAlerts();
        return alerts.empty() ? "" : alerts.back()->message();
    }
    void dismissAlerts() {
        for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
        driver.runUntilIdle();
    }
};

}  // namespace

TEST_F(RecordSearchUi, ListsADayAcrossSeveralPagesAndATimeWindow) {
    TestDriver driver(Screen::shortScreen());
    SearchScreen s(driver);
    ASSERT_EQ(s.vc->layoutError(), "");
    EXPECT_TRUE(driver.findView("Playback"));
    EXPECT_EQ(s.field("tfStartTime").text(), "00:00:00");
    EXPECT_EQ(s.field("tfDevName").text(), "Device");
    EXPECT_EQ(s.field("tfChnNum").text(), "Channel");
    EXPECT_FALSE(s.field("tfCalendar").isEditing());  // no keyboard, only the picker

    s.chooseDevice(2, 3);  // "Front::door", channel 3
    EXPECT_EQ(s.field("tfDevName").text(), "Front::door");
    EXPECT_EQ(s.field("tfChnNum").text(), "3");
    s.chooseDay(kDay);
    EXPECT_EQ(s.field("tfCalendar").text(), kDay);
    s.chooseTime("tfEndTime", 23, 59, 59);
    EXPECT_EQ(s.field("tfEndTime").text(), "23:59:59");

    ASSERT_TRUE(s.search());
    EXPECT_EQ(s.alertMessage(), "");
    EXPECT_EQ(s.vc->searchStatus(), 1);
    const auto whole = expectedRows(kDay, 0, 24 * 60);
    ASSERT_EQ(whole.size(), 48u);  // three pages of sixteen
    EXPECT_EQ(s.vc->tableArray(), whole);
    EXPECT_EQ(s.vc->dirInfoArray().size(), 48u);
    EXPECT_TRUE(driver.findView(whole[0]));
    EXPECT_EQ(s.vc->devCart().chnNum(), 3);
    EXPECT_EQ(s.vc->devCart().devInfo()->djLsh(), g_env->frontDoor.djLsh());
    // Under each row, as in the media library: the channel searched and the file's length.
    EXPECT_EQ(s.vc->rowDetails(), std::vector<std::string>(48, "Channel 3 \u00b7 10:00"));
    EXPECT_TRUE(driver.findView("Channel 3 \u00b7 10:00"));

    // A window of the day: 08:00 to 12:00.
    s.chooseTime("tfStartTime", 8, 0, 0);
    s.chooseTime("tfEndTime", 12, 0, 0);
    ASSERT_TRUE(s.search());
    EXPECT_EQ(s.vc->tableArray(), expectedRows(kDay, 8 * 60, 12 * 60));
    EXPECT_EQ(s.vc->tableArray().size(), 8u);

    // Opening a row hands over the search's cart, the whole list and the row.
    std::vector<DevCart> carts;
    std::vector<DirInfo> files;
    int index = -1;
    s.vc->on_openFile = [&](const std::vector<DevCart>& c, const std::vector<DirInfo>& f, int i) {
        carts = c, files = f, index = i;
    };
    s.chooseDevice(0, 1);  // the form changes; the cart stays the search's
    auto* cell = driver.findView(expectedRows(kDay, 8 * 60, 12 * 60)[2]);
    ASSERT_TRUE(cell);
    driver.tap(*cell);
    driver.runUntilIdle();
    EXPECT_EQ(index, 2);
    EXPECT_EQ(files.size(), 8u);
    EXPECT_EQ(PlayBackViewController::rowText(files[2]), expectedRows(kDay, 8 * 60, 12 * 60)[2]);
    ASSERT_EQ(carts.size(), 1u);
    EXPECT_EQ(carts[0].chnNum(), 3);
    EXPECT_EQ(carts[0].devInfo()->devname(), "Front::door");
}

TEST(RecordSearchRows, TheLineUnderARowGivesTheChannelAndTheLength) {
    struct Case {
        int sh, sm, ss, eh, em, es, channel;
        const char* detail;
    };
    const Case cases[] = {
        {8, 0, 0, 8, 0, 5, 1, "Channel 1 \u00b7 0:05"},
        {8, 0, 0, 8, 10, 0, 16, "Channel 16 \u00b7 10:00"},
        {8, 0, 0, 9, 2, 3, 2, "Channel 2 \u00b7 1:02:03"},
        {23, 59, 0, 0, 1, 30, 4, "Channel 4 \u00b7 2:30"}, // across midnight
        {8, 0, 0, 8, 0, 20, 0, "0:20"},                    // no channel known
    };
    for (const Case& c : cases) {
        DirInfo f;
        DateTime::make(2024, 5, 6, c.sh, c.sm, c.ss).write(f.bytes.data() + 4);
        DateTime::make(2024, 5, c.eh < c.sh ? 7 : 6, c.eh, c.em, c.es).write(f.bytes.data() + 8);
        EXPECT_EQ(PlayBackViewController::rowDetail(f, c.channel), c.detail);
    }
}

TEST_F(RecordSearchUi, AnEmptyDaySaysSoAndFailuresShowTheirText) {
    TestDriver driver(Screen::shortScreen());
    SearchScreen s(driver);
    s.chooseDevice(2, 1);
    s.chooseDay(kNextDay);
    s.chooseTime("tfEndTime", 23, 0, 0);
    ASSERT_TRUE(s.search());
    EXPECT_EQ(s.alertMessage(), "");
    EXPECT_TRUE(s.vc->tableArray().empty());
    EXPECT_TRUE(driver.findView("No recordings in this period."));

    // A recorder that never answers the search.
    s.chooseDevice(3, 1);
    EXPECT_EQ(s.field("tfDevName").text(), "Mute");
    s.chooseDay(kDay);
    ASSERT_TRUE(s.search());
    EXPECT_LT(s.vc->searchStatus(), 0);
    EXPECT_EQ(s.alertMessage(), rt::localizedString("alertMsg9"));
    EXPECT_TRUE(s.vc->tableArray().empty());
    EXPECT_FALSE(driver.findView("No recordings in this period."));
    s.dismissAlerts();
}

// Catches the lists the facade hands over while it holds the facade's listener slot.
// Takes the facade's event listener slot and keeps the record lists that reach it.
struct ListCatcher : DeviceEventSink {
    std::vector<DirInfo> files;
    void post(const dev::DeviceEvent& e) override {
        if (const auto* list = std::get_if<dev::RecordList>(&e)) files = list->files;
    }
};

TEST_F(RecordSearchUi, ALateListOfAnEarlierSearchIsNotTakenForALaterOne) {
    TestDriver driver(Screen::shortScreen());
    SearchScreen s(driver);
    s.chooseDevice(4, 1);
    ASSERT_EQ(s.field("tfDevName").text(), "Slow");
    s.chooseDay(kDay);
    s.chooseTime("tfEndTime", 6, 0, 0);

    // The first search's list goes astray: the search times out without one.
    qxkry* sdk = g_env->sdk;
    const int devID = sdk->devmanager_get_devID_fromDeviceInfo(g_env->slowOne);
    ListCatcher astray;
    DeviceEventSink* adapter = nullptr;
    driver.tap(*driver.findView("btnSearch"));
    ASSERT_TRUE(driver.waitFor([&] { return (adapter = sdk->eventListener()) != nullptr; }, 5));
    sdk->setEventListener(&astray);
    ASSERT_TRUE(driver.waitFor([&] { return !s.vc->isSearching(); }, 30));
    sdk->setEventListener(adapter);
    EXPECT_EQ(s.alertMessage(), rt::localizedString("alertMsg25"));
    s.dismissAlerts();
    ASSERT_EQ(astray.files.size(), 12u) << "00:00 to 06:00";

    // A later search of the same device, another window; the lost list turns up while it runs.
    s.chooseTime("tfStartTime", 12, 0, 0);
    s.chooseTime("tfEndTime", 18, 0, 0);
    driver.tap(*driver.findView("btnSearch"));
    driver.waitFor([] { return false; }, 0.4); // the recorder answers a second late
    ASSERT_TRUE(s.vc->isSearching());
    std::thread([&] { adapter->post(dev::RecordList{.devID = devID, .files = astray.files}); }).join();
    ASSERT_TRUE(driver.waitFor([&] { return !s.vc->isSearching(); }, 30));
    EXPECT_EQ(s.alertMessage(), "");
    EXPECT_EQ(s.vc->tableArray(), expectedRows(kDay, 12 * 60, 18 * 60));

    // And one that turns up after the answer, while nothing is searched, changes nothing.
    std::thread([&] { adapter->post(dev::RecordList{.devID = devID, .files = astray.files}); }).join();
    driver.runUntilIdle();
    EXPECT_EQ(s.vc->tableArray(), expectedRows(kDay, 12 * 60, 18 * 60));
}

TEST_F(RecordSearchUi, AnUntouchedDayAndEndFollowTheClock) {
    TestDriver driver(Screen::shortScreen());
    rt::DateFormatter at("yyyy-MM-dd HH:mm:ss");
    driver.clock().setWall(*at.parse(std::string(kDay) + " 10:00:00"));
    SearchScreen s(driver);
    EXPECT_EQ(s.field("tfCalendar").text(), kDay);
    EXPECT_EQ(s.field("tfEndTime").text(), "10:00:00");
    s.chooseDevice(2, 1);

    // The tab stayed open while time went on: the search reaches up to now.
    driver.clock().setWall(*at.parse(std::string(kDay) + " 14:30:00"));
    ASSERT_TRUE(s.search());
    EXPECT_EQ(s.field("tfEndTime").text(), "14:30:00");
    EXPECT_EQ(s.vc->tableArray(), expectedRows(kDay, 0, 14 * 60 + 30));

    // The next morning, the untouched day is the new today.
    driver.clock().setWall(*at.parse(std::string(kNextDay) + " 00:20:00"));
    ASSERT_TRUE(s.search());
    EXPECT_EQ(s.field("tfCalendar").text(), kNextDay);
    EXPECT_EQ(s.field("tfEndTime").text(), "00:20:00");
    EXPECT_TRUE(s.vc->tableArray().empty());

    // A day picked in the past, its end left alone: the whole of that day.
    s.chooseDay(kDay);
    EXPECT_EQ(s.field("tfEndTime").text(), "23:59:59");
    ASSERT_TRUE(s.search());
    EXPECT_EQ(s.vc->tableArray().size(), 48u);

    // An end the user picked stays as picked.
    s.chooseTime("tfEndTime", 1, 0, 0);
    driver.clock().setWall(*at.parse(std::string(kNextDay) + " 09:00:00"));
    ASSERT_TRUE(s.search());
    EXPECT_EQ(s.field("tfEndTime").text(), "01:00:00");
    EXPECT_EQ(s.vc->tableArray(), expectedRows(kDay, 0, 60));

    // The day wheels offer no day after today.
    driver.tap(s.field("tfCalendar"));
    EXPECT_EQ(s.picker().datePicker().lastYear(), 2024);
    s.picker().datePicker().setDate(*at.parse("2024-12-25 12:00:00"));
    EXPECT_EQ(rt::DateFormatter("yyyy-MM-dd").format(s.picker().datePicker().date()), kNextDay);
    s.ok();
}

TEST_F(RecordSearchUi, TwoDevicesOfOneNameAreToldApartByTheirRow) {
    TestDriver driver(Screen::shortScreen());
    SearchScreen s(driver);
    // Not chosen yet: asked to choose first.
    ASSERT_TRUE(s.search());
    EXPECT_EQ(s.alertMessage(), rt::localizedString("alertMsg22"));
    s.dismissAlerts();

    s.chooseDay(kDay);
    s.chooseTime("tfEndTime", 2, 0, 0);
    s.chooseDevice(0, 2);  // the first "Twin": logged in
    EXPECT_EQ(s.vc->chosenDeviceRowId(), kry::intValue(g_env->twinOnline.djLsh()));
    ASSERT_TRUE(s.search());
    EXPECT_EQ(s.alertMessage(), "");
    EXPECT_EQ(s.vc->tableArray(), expectedRows(kDay, 0, 120));

    s.chooseDevice(1, 2);  // the second "Twin": never logged in
    EXPECT_EQ(s.field("tfDevName").text(), "Twin");
    ASSERT_TRUE(s.search());
    EXPECT_EQ(s.alertMessage(), rt::localizedString("alertMsg9"));
    EXPECT_TRUE(s.vc->tableArray().empty());
    s.dismissAlerts();
}

TEST_F(RecordSearchUi, LeavingStopsListeningAndASwitchedDeviceListResetsTheForm) {
    TestDriver driver(Screen::shortScreen());
    SearchScreen s(driver);
    s.chooseDevice(2, 1);
    s.chooseDay(kDay);
    s.chooseTime("tfEndTime", 1, 0, 0);
    ASSERT_TRUE(s.search());
    EXPECT_EQ(s.vc->tableArray().size(), 2u);
    EXPECT_TRUE(g_env->events->stats().inSlots);

    s.tabs->setSelectedIndex(0);
    driver.runUntilIdle();
    EXPECT_TRUE(driver.waitFor([] { return !g_env->events->stats().inSlots; }, 10));

    // Back without a switch: all kept.
    s.tabs->setSelectedIndex(1);
    ASSERT_TRUE(driver.waitFor([&] { return !s.vc->isReadingAppState(); }, 10));
    EXPECT_EQ(s.vc->tableArray().size(), 2u);
    EXPECT_EQ(s.field("tfDevName").text(), "Front::door");

    // The home tab switched to the cloud list meanwhile: form and list start afresh.
    s.tabs->setSelectedIndex(0);
    driver.runUntilIdle();
    g_env->home.setCloudList(true);
    s.tabs->setSelectedIndex(1);
    EXPECT_TRUE(driver.waitFor([&] { return s.vc->isOnline(); }, 10));
    EXPECT_TRUE(s.vc->tableArray().empty());
    EXPECT_EQ(s.field("tfDevName").text(), "Device");
    EXPECT_TRUE(s.picker().isOnline());
    g_env->home.setCloudList(false);
}

TEST_F(RecordSearchUi, Screenshots) {
    auto form = TestDriver::screenshots("playback", "search-form", [](TestDriver& driver) {
        SearchScreen s(driver);
        driver.runUntilIdle();
    });
    EXPECT_EQ(form.size(), 2u);
    auto picker = TestDriver::screenshots("playback", "search-picker", [](TestDriver& driver) {
        SearchScreen s(driver);
        driver.tap(s.field("tfDevName"));
        ASSERT_TRUE(driver.waitFor([&] { return !s.picker().isLoadingDevices(); }, 10));
        driver.runUntilIdle();
    });
    EXPECT_EQ(picker.size(), 2u);
    auto list = TestDriver::screenshots("playback", "search-results", [](TestDriver& driver) {
        SearchScreen s(driver);
        s.chooseDevice(2, 2);
        s.chooseDay(kDay);
        s.chooseTime("tfEndTime", 23, 59, 59);
        ASSERT_TRUE(s.search());
        driver.runUntilIdle();
    });
    EXPECT_EQ(list.size(), 2u);
}
