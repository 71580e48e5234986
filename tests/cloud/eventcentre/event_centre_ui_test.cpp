// The Event tab against dynalite and s3rver seeded with today's events: the first page newest
// first with pictures, paging, hiding, deleting (and a delete the table refuses), the filter, the
// detail with its read mark, share and delete, and the screen's notices.
#include "EventCentreFixture.h"

#include "cloud/EventCenterText.h"

#include "cloud/AlarmEventStore.h"
#include "cloud/Account.h"
#include "cloud/EventCell.h"
#include "cloud/EventCenterViewController.h"
#include "cloud/EventDetailViewController.h"
#include "cloud/EventFilterView.h"
#include "cloud/EventShare.h"

#include "cloud/WebRESTData.h"
#include "tools/cloudsim/Service.h"

#include "platform/runtime/Files.h"
#include "platform/services/Pasteboard.h"
#include "platform/services/ShareSheet.h"

#include "base/Common.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/StringTable.h"
#include "platform/runtime/UserDefaults.h"
#include "cloud/AmazonClientManager.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace eventcentretest;

namespace {

constexpr int kDemoEvents = 4 + kExtra;

class EventCentreUi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peersError().empty()) << peersError();
        home = std::make_unique<Home>();
    }
    void TearDown() override {
        m_share = nullptr;
        for (auto& a : ui::AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
        // Picture fetches and table calls still running must end before the home and the process go.
        EXPECT_TRUE(eventcentre::waitForBackgroundWork(30));
        home.reset();
    }

    // Shows the centre and waits for its first page.
    std::shared_ptr<EventCenterViewController> showLoaded(ui::TestDriver& driver) {
        home->account->setIsPullInEvent(true); // as after a login
        // The share sheet the test puts in place at the time of the share.
        auto share = [this](ui::View& over, EventShareContent c, EventShare::Completion done) {
            if (m_share) m_share(over, std::move(c), std::move(done));
            else if (done) done(EventShare::Fail);
        };
        auto centre = showCentre(driver, home->account, share);
        EXPECT_EQ(centre->layoutError(), "");
        EXPECT_TRUE(driver.waitFor([&] { return !centre->isRefreshing() && !centre->events().empty(); }, 20));
        return centre;
    }
    // The alert showing `message`, tapped at `index`.
    static bool answerAlert(ui::TestDriver& driver, const std::string& messageKey, int index) {
        std::shared_ptr<ui::AlertView> found;
        driver.waitFor([&] {
            for (auto& a : ui::AlertView::visibleAlerts())
                if (a->message() == rt::localizedString(messageKey)) found = a;
            return found != nullptr;
        }, 10);
        if (!found) return false;
        found->dismissWithClickedButtonIndex(index, false);
        return true;
    }
    static std::shared_ptr<EventCell> cellAt(EventCenterViewController& centre, int row) {
        return std::dynamic_pointer_cast<EventCell>(centre.tableView()->cellForRow(ui::IndexPath{0, row}));
    }
    // The centre comes into view again: another screen is pushed over it and left.
    static void appearAgain(ui::TestDriver& driver, EventCenterViewController& centre) {
        auto* nav = centre.navigationController();
        nav->pushViewController(ui::make<ui::ViewController>(), false);
        driver.settle();
        nav->popViewController(false);
        driver.waitFor([&] { return false; }, 0.5); // its stores are read on a global queue
    }
    static void pause(ui::TestDriver& driver, double seconds) { driver.waitFor([] { return false; }, seconds); }

    std::unique_ptr<Home> home;
    EventShare::Presenter m_share;
};

}  // namespace

TEST_F(EventCentreUi, TheFirstPageIsNewestFirstWithPicturesAndPagingReachesTheRest) {
    ui::TestDriver driver(ui::Screen::tallScreen());
    std::atomic<int> posted{0};
    auto observer = rt::NotificationCenter::defaultCenter().addObserver(
        EventCenterViewController::kShowReadNotification, [&](const rt::Notification&) { ++posted; });
    auto centre = showLoaded(driver);
    EXPECT_GE(posted.load(), 1);
    EXPECT_EQ(centre->uuid(), std::optional<std::string>(kDemo));
    ASSERT_EQ(centre->events().size(), 5u);
    EXPECT_TRUE(centre->hasNextPage());
    for (size_t i = 1; i < centre->events().size(); ++i)
        EXPECT_GT(centre->events()[i - 1]->alarmtime(), centre->events()[i]->alarmtime());
    // The seeded events have one picture each: 203 high; the strip is 127 wide.
    EXPECT_EQ(centre->cellHeights()[0], 203);
    auto first = cellAt(*centre, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->svImageViews().frame(), (ui::Rect{12, 54, 127, 95}));
    EXPECT_FALSE(first->unreadImage().isHidden());
    EXPECT_FALSE(first->btnHide().isHidden());
    EXPECT_TRUE(driver.waitFor([&] { return !first->alarmImage1().image().pixels().empty(); }, 20));
    EXPECT_EQ(first->event(), centre->events()[0]);

    centre->footerRereshing();
    ASSERT_TRUE(driver.waitFor([&] { return centre->events().size() == size_t(kDemoEvents); }, 20));
    // The extra events have no picture: 96 high, no hide button, no strip.
    EXPECT_EQ(centre->cellHeights().back(), 96);
    centre->tableView()->scrollToRow(ui::IndexPath{0, kDemoEvents - 1}, ui::ScrollPosition::Bottom, false);
    driver.settle();
    auto last = cellAt(*centre, kDemoEvents - 1);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->btnHide().isHidden());
    EXPECT_EQ(last->svImageViews().frame().size, (ui::Size{0, 0}));
    // Past the last page nothing more comes.
    if (centre->hasNextPage()) {
        centre->footerRereshing();
        driver.waitFor([&] { return false; }, 0.5);
    }
    EXPECT_FALSE(centre->hasNextPage());
    size_t before = centre->events().size();
    centre->footerRereshing();
    driver.waitFor([&] { return false; }, 0.3);
    EXPECT_EQ(centre->events().size(), before);
    rt::NotificationCenter::defaultCenter().removeObserver(observer);
}

TEST_F(EventCentreUi, HidingAPictureAndDeletingRowsKeepTheHiddenRowsInStep) {
    ui::TestDriver driver(ui::Screen::tallScreen());
    auto centre = showLoaded(driver);
    ASSERT_GE(centre->events().size(), 3u);
    auto row0 = cellAt(*centre, 0);
    ASSERT_TRUE(row0);
    driver.tap(row0->btnHide());
    EXPECT_EQ(centre->cellHeights()[0], 96);
    EXPECT_EQ(centre->hiddenRows(), std::vector<int>{0});
    driver.settle();
    row0 = cellAt(*centre, 0);
    EXPECT_TRUE(row0->alarmImage1().isHidden());
    EXPECT_TRUE(row0->btnHide().isSelected());
    centre->tableView()->scrollToRow(ui::IndexPath{0, 2}, ui::ScrollPosition::Bottom, false);
    driver.settle();
    auto row2 = cellAt(*centre, 2);
    ASSERT_TRUE(row2);
    driver.tap(row2->btnHide());
    EXPECT_EQ(centre->hiddenRows(), (std::vector<int>{0, 2}));

    // A delete the table refuses: the row stays and the screen says so.
    auto doomed = centre->events()[1];
    Home::configureService("wrong-secret");
    driver.settle();
    auto row1 = cellAt(*centre, 1);
    ASSERT_TRUE(row1);
    driver.tap(row1->btnDelete());
    ASSERT_TRUE(answerAlert(driver, "eventCenter_deleteEvent", 1));
    ASSERT_TRUE(answerAlert(driver, "eventCenter_deleteFailed", 0));
    EXPECT_EQ(centre->events()[1], doomed);
    EXPECT_FALSE(tableItem(kDemo, doomed->alarmtime()).is_null());

    // Accepted: the row goes, the hidden row below it moves up.
    Home::configureService();
    driver.settle();
    driver.tap(cellAt(*centre, 1)->btnDelete());
    ASSERT_TRUE(answerAlert(driver, "eventCenter_deleteEvent", 1));
    ASSERT_TRUE(driver.waitFor([&] { return centre->events().size() == 4u; }, 20));
    EXPECT_NE(centre->events()[1], doomed);
    EXPECT_EQ(centre->hiddenRows(), (std::vector<int>{0, 1}));
    EXPECT_TRUE(tableItem(kDemo, doomed->alarmtime()).is_null());
    // Showing the picture again: 203 high.
    centre->tableView()->scrollToRow(ui::IndexPath{0, 0}, ui::ScrollPosition::Top, false);
    // The delete's overlay fades out first.
    ASSERT_TRUE(driver.waitFor([&] {
        for (const auto& v : centre->navigationController()->view()->subviews())
            if (v->className() == "ProgressOverlay") return false;
        return true;
    }, 10));
    driver.settle();
    driver.tap(cellAt(*centre, 0)->btnHide());
    EXPECT_EQ(centre->cellHeights()[0], 203);
    EXPECT_EQ(centre->hiddenRows(), std::vector<int>{1});
}

TEST_F(EventCentreUi, TheDetailMarksReadSharesAndDeletes) {
    ui::TestDriver driver(ui::Screen::tallScreen());
    auto centre = showLoaded(driver);
    auto event = centre->events()[0];
    ASSERT_FALSE(event->isRead());
    centre->openDetail(0);
    EventDetailViewController* detail = nullptr;
    ASSERT_TRUE(driver.waitFor([&] {
        auto& stack = centre->navigationController()->viewControllers();
        detail = stack.size() == 2 ? dynamic_cast<EventDetailViewController*>(stack.back().get()) : nullptr;
        return detail && detail->readMarkDone() && detail->pictureShown();
    }, 20));
    EXPECT_EQ(detail->layoutError(), "");
    ASSERT_TRUE(driver.waitFor([&] { return detail->appearance() == ui::ViewController::Appearance::Appeared; }, 10));
    EXPECT_TRUE(event->isRead());
    EXPECT_EQ(tableItem(kDemo, event->alarmtime())["status"], (nlohmann::json{{"N", "1"}}));

    // Share: the share sheet receives the content; its success is told by a toast.
    ASSERT_TRUE(driver.waitFor([&] { return detail->deviceLookedUp(); }, 10));
    std::vector<EventShareContent> shared;
    m_share = [&](ui::View&, EventShareContent c, EventShare::Completion done) {
        shared.push_back(c);
        done(EventShare::Success);
    };
    driver.tap(*driver.findView(rt::localizedString("alarmPush_button_share")));
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].text, eventcentre::alarmTitle(event->alarmtype()) + "\n" +
                                  eventcentre::detailLine(event->alarmtime(), kDemo, event->channel(),
                                                          event->alarmtype()));
    EXPECT_EQ(shared[0].title, "KRYMobile");
    EXPECT_EQ(shared[0].mediaType, 2);
    EXPECT_FALSE(shared[0].image.empty());
    EXPECT_TRUE(driver.waitFor([&] { return driver.findView(rt::localizedString("eventShare_done")) != nullptr; }, 5));

    // Back: the row shows no unread mark.
    detail->back();
    ASSERT_TRUE(driver.waitFor([&] { return centre->navigationController()->viewControllers().size() == 1; }, 10));
    driver.waitFor([&] { return false; }, 0.5);
    EXPECT_TRUE(cellAt(*centre, 0)->unreadImage().isHidden());

    // Delete from the detail: the centre loses the row, the detail closes.
    centre->openDetail(1);
    auto doomed = centre->events()[1];
    ASSERT_TRUE(driver.waitFor([&] { return centre->navigationController()->viewControllers().size() == 2; }, 10));
    detail = dynamic_cast<EventDetailViewController*>(centre->navigationController()->viewControllers().back().get());
    ASSERT_TRUE(detail);
    detail->btnDeleteAction();
    ASSERT_TRUE(answerAlert(driver, "eventCenter_deleteEvent", 1));
    ASSERT_TRUE(driver.waitFor([&] { return centre->navigationController()->viewControllers().size() == 1; }, 20));
    EXPECT_EQ(std::find(centre->events().begin(), centre->events().end(), doomed), centre->events().end());
    EXPECT_TRUE(tableItem(kDemo, doomed->alarmtime()).is_null());
}

TEST_F(EventCentreUi, TheDetailTablesOfAChannelAndADiskAlarm) {
    ui::TestDriver driver(ui::Screen::shortScreen());
    auto centre = showCentre(driver, home->account);
    // Type 0x0104 of a device of 4 channels with mask 5: 1 on, 2 off, 3 on, 4 off.
    auto channels = AlarmEventRecord::make({{"devicesn", aws::AttributeValue::S(kDemo)},
                                            {"alarmtime", aws::AttributeValue::S("2015-06-01 10:00:00")},
                                            {"alarmtype", aws::AttributeValue::N("260")},
                                            {"channel", aws::AttributeValue::N("0")},
                                            {"alarmdata", aws::AttributeValue::S(R"({"data":{"channelMask":5}})")}});
    auto detail = ui::make<EventDetailViewController>();
    detail->alarmDict = channels;
    centre->navigationController()->pushViewController(detail, false);
    ASSERT_TRUE(driver.waitFor([&] { return detail->alarmType() == 260; }, 10));
    EXPECT_EQ(detail->videoInfoArray(), (std::vector<std::string>{"1", "0", "1", "0"}));
    EXPECT_FALSE(detail->pictureShown());
    EXPECT_TRUE(driver.findView(rt::localizedString("alarmPush_alarm_openVideo")));

    // Type 0x0103 from a push payload with diskNo 0: disk 1; nothing is marked.
    auto disk = ui::make<EventDetailViewController>();
    disk->pushDict = {{"aps", {{"mediakey", std::string(kDemo) + "_-1_259_2015-06-01 10:00:00"},
                               {"data", {{"diskNo", 0}}}, {"num", 0}}}};
    centre->navigationController()->pushViewController(disk, false);
    ASSERT_TRUE(driver.waitFor([&] { return disk->alarmType() == 259; }, 10));
    EXPECT_EQ(disk->videoInfoArray(), std::vector<std::string>{"1"});
    driver.waitFor([&] { return false; }, 0.3);
    EXPECT_FALSE(disk->readMarkDone());
}

TEST_F(EventCentreUi, TheFilterNarrowsByDeviceAndWindow) {
    ui::TestDriver driver(ui::Screen::shortScreen());
    auto centre = showLoaded(driver);
    centre->btnFilterAction();
    auto* filter = centre->eventFilterView();
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->layoutError(), "");
    EXPECT_EQ(filter->uuid(), kDemo);
    EXPECT_EQ(filter->devInfoArray(), (std::vector<std::string>{kDemo, kOther}));
    ASSERT_TRUE(driver.findView(kOther));

    // Cancel changes nothing.
    driver.tap(*driver.findView(rt::localizedString("alertCancel")));
    EXPECT_FALSE(centre->eventFilterView());
    EXPECT_EQ(centre->uuid(), std::optional<std::string>(kDemo));

    // The other device.
    centre->btnFilterAction();
    filter = centre->eventFilterView();
    driver.tap(*driver.findView(kOther));
    EXPECT_EQ(filter->uuid(), kOther);
    driver.tap(*driver.findView(rt::localizedString("alertOK")));
    EXPECT_FALSE(centre->eventFilterView());
    ASSERT_TRUE(driver.waitFor([&] {
        return !centre->isRefreshing() && centre->events().size() == 1 && centre->events()[0]->devicesn() == kOther;
    }, 20));

    // Back to the first device, within 00:00:00 .. 00:00:02: the two oldest extra events.
    centre->btnFilterAction();
    filter = centre->eventFilterView();
    filter->selectRightRow(0);
    filter->selectLeftRow(1);
    ASSERT_TRUE(driver.findView(filter->endDate()));
    filter->selectRightRow(2);
    EXPECT_FALSE(filter->datePickerView()->isHidden());
    EXPECT_EQ(filter->tableIndex2(), 2);
    filter->datePicker()->setDate(*rt::DateFormatter("HH:mm:ss").parse("00:00:02"));
    filter->detePickerAction();
    EXPECT_EQ(filter->endDate(), "00:00:02");
    // An end before the start is refused and snapped back to the start.
    filter->selectRightRow(1);
    filter->datePicker()->setDate(*rt::DateFormatter("HH:mm:ss").parse("00:00:05"));
    filter->detePickerAction();
    EXPECT_EQ(filter->startDate(), "00:00:02");
    EXPECT_TRUE(driver.findView(rt::localizedString("alarmPush_startTimeError")));
    filter->datePicker()->setDate(*rt::DateFormatter("HH:mm:ss").parse("00:00:00"));
    filter->detePickerAction();
    EXPECT_EQ(filter->startDate(), "00:00:00");
    filter->btnSureAction();
    ASSERT_TRUE(driver.waitFor([&] {
        return !centre->isRefreshing() && centre->events().size() == 2 && centre->events()[0]->devicesn() == kDemo;
    }, 20));
    EXPECT_EQ(centre->endDate(), "00:00:02");
    EXPECT_FALSE(centre->hasNextPage());
}

// After a login the cloud device list is not loaded yet: the centre loads it from the cloud
// service behind its overlay, then shows the first page of the account's device.
TEST_F(EventCentreUi, AfterALoginTheCentreLoadsTheCloudListThenTheEvents) {
    cloudsim::Service sim;
    ASSERT_TRUE(sim.start());
    sim.addAccount("tester", "secret-pw");
    ASSERT_TRUE(sim.addDevice("tester", kDemo, "front door", "123456"));
    rt::UserDefaults::standard().setString(WebRESTData::kBaseAddressKey, sim.baseAddress());
    for (const auto& serial : P2PDeviceInfoSqlite::getP2PDeviceList())
        P2PDeviceInfoSqlite::deleteItem(kry::intValue(P2PDeviceInfoSqlite::getItemByUuid(serial).djLsh()));
    ASSERT_TRUE(P2PDeviceInfoSqlite::getP2PDeviceList().empty());
    home->account->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "tester", "secret-pw");
    home->account->setIsP2PListNew(cloud::Account::kIdle);
    home->account->setIsPullInEvent(true);

    ui::TestDriver driver(ui::Screen::shortScreen());
    auto centre = showCentre(driver, home->account);
    ASSERT_TRUE(driver.waitFor([&] { return !centre->isRefreshing() && !centre->events().empty(); }, 30))
        << centre->noticeText();
    EXPECT_EQ(home->account->isP2PListNew(), unsigned(cloud::Account::kLoaded));
    EXPECT_EQ(centre->devInfoArray(), std::vector<std::string>{kDemo});
    EXPECT_EQ(centre->events().size(), 5u);
    sim.stop();
}

TEST_F(EventCentreUi, APushedDeviceIsSelectedAndRefreshedWhenDue) {
    // As the shell's push handler records it.
    home->account->setPushDeviceUID(std::string(kOther));
    ui::TestDriver driver(ui::Screen::shortScreen());
    auto centre = showLoaded(driver);
    EXPECT_EQ(centre->uuid(), std::optional<std::string>(kOther));
    EXPECT_FALSE(home->account->pushDeviceUID());
    EXPECT_FALSE(home->account->isPullInEvent());
    ASSERT_EQ(centre->events().size(), 1u);
    EXPECT_EQ(centre->events()[0]->devicesn(), kOther);
    EXPECT_TRUE(eventcentre::waitForBackgroundWork(30));
}

// The home tab's load of the cloud list is still running when the centre appears: the centre shows
// its overlay and waits for the account to say the load ended, then takes the loaded list and its
// first device's events; the overlay goes.
TEST_F(EventCentreUi, ALoadRunningElsewhereIsWaitedForThenItsListIsShown) {
    auto account = home->account;
    account->beginLoading(); // as the home tab's sync marks it
    account->setIsPullInEvent(true);
    ui::TestDriver driver(ui::Screen::shortScreen());
    auto centre = showCentre(driver, account);
    auto overlayShown = [&] {
        for (const auto& v : centre->view()->subviews())
            if (v->className() == "ProgressOverlay") return true;
        return false;
    };
    ASSERT_TRUE(driver.waitFor([&] { return !centre->isAppearing() && overlayShown(); }, 10));
    pause(driver, 0.3);
    EXPECT_TRUE(overlayShown());
    EXPECT_TRUE(centre->devInfoArray().empty()) << "nothing is read of a list still loading";
    EXPECT_TRUE(centre->events().empty());

    // The home tab's load ends on its worker.
    std::thread([account] { account->setIsP2PListNew(cloud::Account::kLoaded); }).join();
    ASSERT_TRUE(driver.waitFor([&] { return !centre->isRefreshing() && !centre->events().empty(); }, 20))
        << centre->noticeText();
    EXPECT_EQ(centre->devInfoArray(), (std::vector<std::string>{kDemo, kOther}));
    EXPECT_EQ(centre->events()[0]->devicesn(), kDemo);
    EXPECT_FALSE(account->isPullInEvent());
    EXPECT_TRUE(driver.waitFor([&] { return !overlayShown(); }, 10));
}

// A failed load of the cloud device list changes nothing of what the centre had chosen: the
// device, the pushed device and the due refresh wait for the next load, which then uses them.
TEST_F(EventCentreUi, AFailedListLoadKeepsTheChoiceThePushedDeviceAndTheDueRefresh) {
    cloudsim::Service sim;
    ASSERT_TRUE(sim.start());
    sim.addAccount("tester", "secret-pw");
    ASSERT_TRUE(sim.addDevice("tester", kDemo, "front door", "123456"));
    ASSERT_TRUE(sim.addDevice("tester", kOther, "garage", "123456"));
    rt::UserDefaults::standard().setString(WebRESTData::kBaseAddressKey, sim.baseAddress());
    ui::TestDriver driver(ui::Screen::shortScreen());
    auto centre = showLoaded(driver);
    centre->eventFilterDidSelect(kOther, centre->date(), centre->startDate(), centre->endDate());
    ASSERT_TRUE(driver.waitFor([&] {
        return !centre->isRefreshing() && centre->events().size() == 1 && centre->events()[0]->devicesn() == kOther;
    }, 20));

    // A new login: the list is loaded again at the next appearance; a push names the other device.
    ASSERT_TRUE(home->account->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "tester", "secret-pw"));
    home->account->setIsP2PListNew(cloud::Account::kIdle);
    home->account->setPushDeviceUID(std::string(kDemo));
    sim.setFault({cloudsim::Fault::Mode::Http500, 0, "", -1, ""});
    appearAgain(driver, *centre);
    ASSERT_TRUE(answerAlert(driver, "webacc_alertMsg9", 0));
    ASSERT_TRUE(driver.waitFor(
        [&] { return home->account->isP2PListNew() == cloud::Account::kFailed; }, 20));
    pause(driver, 0.5);
    EXPECT_EQ(centre->uuid(), std::optional<std::string>(kOther));
    EXPECT_EQ(centre->devInfoArray(), (std::vector<std::string>{kDemo, kOther}));
    EXPECT_EQ(home->account->pushDeviceUID().value_or(""), kDemo);
    EXPECT_TRUE(home->account->isPullInEvent());
    EXPECT_NE(centre->noticeText(), rt::localizedString("eventCenter_noDevice"));
    ASSERT_EQ(centre->events().size(), 1u);
    EXPECT_EQ(centre->events()[0]->devicesn(), kOther);

    // The next load succeeds: the pushed device is selected and its events are loaded.
    sim.clearFault();
    appearAgain(driver, *centre);
    ASSERT_TRUE(driver.waitFor([&] {
        return !centre->isRefreshing() && !centre->events().empty() && centre->events()[0]->devicesn() == kDemo;
    }, 30)) << centre->noticeText();
    EXPECT_EQ(centre->uuid(), std::optional<std::string>(kDemo));
    EXPECT_FALSE(home->account->pushDeviceUID());
    EXPECT_FALSE(home->account->isPullInEvent());
    sim.stop();
}

// The device chosen in the filter stays chosen when the centre comes back from an event, so the
// list, the next page's query and the choice agree.
TEST_F(EventCentreUi, TheFilterChoiceStaysAfterAnEventsDetail) {
    ui::TestDriver driver(ui::Screen::shortScreen());
    auto centre = showLoaded(driver);
    centre->eventFilterDidSelect(kOther, centre->date(), centre->startDate(), centre->endDate());
    ASSERT_TRUE(driver.waitFor([&] {
        return !centre->isRefreshing() && centre->events().size() == 1 && centre->events()[0]->devicesn() == kOther;
    }, 20));
    centre->openDetail(0);
    ASSERT_TRUE(driver.waitFor([&] { return centre->navigationController()->viewControllers().size() == 2; }, 10));
    static_cast<EventDetailViewController*>(centre->navigationController()->viewControllers().back().get())->back();
    ASSERT_TRUE(driver.waitFor([&] { return centre->navigationController()->viewControllers().size() == 1; }, 10));
    pause(driver, 0.5);
    EXPECT_EQ(centre->uuid(), std::optional<std::string>(kOther));
    ASSERT_EQ(centre->events().size(), 1u);
    EXPECT_EQ(centre->events()[0]->devicesn(), kOther);

    // A device that left the list is no longer kept: the first one is chosen.
    P2PDeviceInfoSqlite::deleteItem(kry::intValue(P2PDeviceInfoSqlite::getItemByUuid(kOther).djLsh()));
    appearAgain(driver, *centre);
    EXPECT_EQ(centre->uuid(), std::optional<std::string>(kDemo));
}

// In the local view the list is hidden; its notice stays whatever the due refresh found.
TEST_F(EventCentreUi, TheLocalViewKeepsItsNoticeAfterTheDueRefresh) {
    home.reset();
    home = std::make_unique<Home>(true, false);
    DeviceInfo local;
    local.setIsP2P("1");
    local.setUuid(kDemo);
    local.setDevname("Local recorder");
    local.setNChnNum("4");
    ASSERT_TRUE(DeviceInfoSqlite::addItem(local));
    ui::TestDriver driver(ui::Screen::shortScreen());
    auto centre = showLoaded(driver); // the due refresh runs against the local P2P device
    EXPECT_TRUE(centre->tableView()->isHidden());
    EXPECT_EQ(centre->noticeText(), rt::localizedString("eventCenter_localView"));
    EXPECT_TRUE(driver.findView(rt::localizedString("eventCenter_localView")));
}

// Back from the detail before the table took the read mark: the row loses its unread mark when
// the mark lands.
TEST_F(EventCentreUi, AQuickReturnFromTheDetailStillClearsTheUnreadMark) {
    ui::TestDriver driver(ui::Screen::tallScreen());
    auto centre = showLoaded(driver);
    auto event = centre->events()[0];
    // Another test of this program may have opened it: unread again, in the table and the list.
    auto unread = admin().call("UpdateItem", {{"TableName", AlarmEventStore::kTableName},
                                              {"Key", aws::itemToJson(*event->tableKey())},
                                              {"AttributeUpdates", {{"status", {{"Value", {{"N", "0"}}},
                                                                                {"Action", "PUT"}}}}}});
    ASSERT_FALSE(unread.error) << aws::describe(unread.error);
    event->setAttribute("status", aws::AttributeValue::N("0"));
    centre->tableView()->reloadData();
    driver.settle();
    ASSERT_FALSE(cellAt(*centre, 0)->unreadImage().isHidden());
    centre->openDetail(0);
    centre->navigationController()->popViewController(false);
    // The record is marked on the worker before the main thread is told: wait for the row the user
    // sees, not for the record alone.
    ASSERT_TRUE(driver.waitFor([&] { return event->isRead(); }, 20));
    EXPECT_TRUE(driver.waitFor(
        [&] {
            auto c = cellAt(*centre, 0);
            return c && c->unreadImage().isHidden();
        },
        20));
    auto cell = cellAt(*centre, 0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->event(), event);
    EXPECT_TRUE(cell->unreadImage().isHidden());
}

// Rows and the detail name the device as the account's list knows it, with the serial after it;
// titles are words, and a plain title has the alarm's code in the line under it.
TEST_F(EventCentreUi, RowsNameTheDeviceAndTitlesAreWords) {
    ASSERT_TRUE(P2PDeviceInfoSqlite::modifyItem(kry::intValue(P2PDeviceInfoSqlite::getItemByUuid(kDemo).djLsh()),
                                                [](DeviceInfo& d) { d.setDevname("Front door"); }));
    ui::TestDriver driver(ui::Screen::tallScreen());
    auto centre = showLoaded(driver);
    auto cell = cellAt(*centre, 0);
    ASSERT_TRUE(cell);
    const auto& event = centre->events()[0];
    EXPECT_EQ(cell->alarmTitle().text(), Common::getAlarmTitleFromAlarmType(event->alarmtype()).value_or(""));
    EXPECT_EQ(cell->alarmTitle().text().find("0x"), std::string::npos);
    EXPECT_NE(cell->detailTitle().text().find(std::string("Front door (") + kDemo + ")"), std::string::npos)
        << cell->detailTitle().text();

    centre->openDetail(0);
    EventDetailViewController* detail = nullptr;
    ASSERT_TRUE(driver.waitFor([&] {
        auto& stack = centre->navigationController()->viewControllers();
        detail = stack.size() == 2 ? dynamic_cast<EventDetailViewController*>(stack.back().get()) : nullptr;
        return detail && detail->deviceLookedUp();
    }, 20));
    // The detail names the device as its row does (the row's own text may belong to another event
    // by now: a slow run's due refresh can reload the list under the opened detail).
    EXPECT_NE(detail->detailTitle()->text().find(std::string("Front door (") + kDemo + ")"), std::string::npos)
        << detail->detailTitle()->text();
}

// Copy Text puts the title and the line under it on separate lines; the toast is readable text.
TEST_F(EventCentreUi, CopiedTextIsSpacedAndTheToastIsReadable) {
    m_share = [](ui::View& over, EventShareContent c, EventShare::Completion done) {
        svc::ShareSheet::show(over, {c.text, c.defaultContent, c.image, c.title, c.url, c.description, c.mediaType},
                              [done](svc::ShareState state, const std::string&) { done(int(state)); });
    };
    ui::TestDriver driver(ui::Screen::tallScreen());
    auto centre = showLoaded(driver);
    auto cell = cellAt(*centre, 0);
    ASSERT_TRUE(cell);
    driver.tap(cell->btnShare());
    auto* copy = driver.findView(rt::localizedString("share_copy_text"));
    ASSERT_TRUE(copy);
    driver.tap(*copy);
    EXPECT_EQ(svc::Pasteboard::general().string().value_or(""),
              cell->alarmTitle().text() + "\n" + cell->detailTitle().text());
    EXPECT_TRUE(driver.waitFor([&] { return driver.findView(rt::localizedString("eventShare_done")) != nullptr; }, 5));
    EXPECT_NE(rt::localizedString("eventShare_done"), "eventShare_done");
}

TEST_F(EventCentreUi, TheScreenSaysWhyItShowsNoEvents) {
    struct Case {
        const char* name;
        bool loggedIn, cloudView, service;
        const char* notice;
    };
    for (const Case& c : {Case{"no service", true, true, false, "eventCenter_noService"},
                          Case{"not logged in", false, true, true, "eventCenter_notLoggedIn"},
                          Case{"local view", true, false, true, "eventCenter_localView"}}) {
        SCOPED_TRACE(c.name);
        home.reset();
        home = std::make_unique<Home>(c.loggedIn, c.cloudView);
        if (!c.service) {
            rt::UserDefaults::standard().setString(AmazonClientManager::kTableEndpointKey, "");
            rt::UserDefaults::standard().setString(AmazonClientManager::kStorageEndpointKey, "");
        }
        ui::TestDriver driver(ui::Screen::shortScreen());
        auto centre = showCentre(driver, home->account);
        ASSERT_TRUE(driver.waitFor([&] { return centre->noticeText() == rt::localizedString(c.notice); }, 20))
            << centre->noticeText();
        EXPECT_TRUE(driver.findView(rt::localizedString(c.notice)));
        EXPECT_TRUE(centre->events().empty());
        if (!c.loggedIn) {
            EXPECT_TRUE(answerAlert(driver, "push_alertMsg7", 0));
        }
        if (!c.cloudView) {
            EXPECT_TRUE(centre->tableView()->isHidden());
        }
    }
}

TEST_F(EventCentreUi, Screenshots) {
    // The account's list names the device.
    ASSERT_TRUE(P2PDeviceInfoSqlite::modifyItem(kry::intValue(P2PDeviceInfoSqlite::getItemByUuid(kDemo).djLsh()),
                                                [](DeviceInfo& d) { d.setDevname("Front door"); }));
    auto list = ui::TestDriver::screenshots("events", "event-list", [&](ui::TestDriver& driver) {
        auto centre = showLoaded(driver);
        ASSERT_TRUE(driver.waitFor([&] {
            auto c = cellAt(*centre, 0);
            return c && !c->alarmImage1().image().pixels().empty();
        }, 20));
        driver.waitFor([&] { return false; }, 0.5);
    });
    EXPECT_EQ(list.size(), 2u);
    auto filter = ui::TestDriver::screenshots("events", "event-filter", [&](ui::TestDriver& driver) {
        auto centre = showLoaded(driver);
        centre->btnFilterAction();
        centre->eventFilterView()->selectLeftRow(1);
        centre->eventFilterView()->selectRightRow(1);
        driver.waitFor([&] { return false; }, 0.5);
    });
    EXPECT_EQ(filter.size(), 2u);
    auto detail = ui::TestDriver::screenshots("events", "event-detail", [&](ui::TestDriver& driver) {
        auto centre = showLoaded(driver);
        centre->openDetail(0);
        ASSERT_TRUE(driver.waitFor([&] {
            auto& stack = centre->navigationController()->viewControllers();
            auto* d = stack.size() == 2 ? dynamic_cast<EventDetailViewController*>(stack.back().get()) : nullptr;
            return d && d->pictureShown();
        }, 20));
        driver.waitFor([&] { return false; }, 0.6);
    });
    EXPECT_EQ(detail.size(), 2u);
}
