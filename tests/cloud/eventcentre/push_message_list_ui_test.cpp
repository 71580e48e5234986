// The push message list: delivered alarm payloads in event rows with their pictures from the
// object store, close and ignore-all, and a row opening the event detail with its payload.
#include "EventCentreFixture.h"

#include "cloud/EventCenterText.h"

#include "cloud/AlarmEventStore.h"
#include "cloud/EventCell.h"
#include "cloud/EventDetailViewController.h"
#include "cloud/PushMessageViewController.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/NavigationController.h"

#include <gtest/gtest.h>

using namespace eventcentretest;

namespace {

// Each test needs the test peers running and its own Home. Each test also gets two push payloads
// built from the demo device's events of today.
class PushListUi : public ::testing::Test {
protected:
    void SetUp() override {
        // A start-up failure of the peers stops every test here with its message, instead of
        // surfacing later as network errors.
        ASSERT_TRUE(peersError().empty()) << peersError();
        home = std::make_unique<Home>();
        // The payloads a push would deliver: one for a seeded event with its picture, one without.
        EventPage page = AlarmEventStore::queryEventPage(kDemo, localToday(), "00:00:00", "23:59:59");
        ASSERT_EQ(page.result, EventStoreResult::OK);
        ASSERT_FALSE(page.events.empty());
        // The first event of the page supplies the media key, extension and count for the payload
        // with a picture, so its row can fetch a real object.
        auto e = page.events[0];
        withPicture = {{"aps", {{"alert", "alarm"}, {"mediakey", e->mediakey()}, {"extend", e->mediaext()},
                                {"num", e->medianum()}}}};
        // The second payload names kOther with a count of 0, so its row has no picture to show.
        withoutPicture = {{"aps", {{"mediakey", std::string(kOther) + "_0_257_2015-06-01 10:00:00"}, {"num", 0}}}};
    }
    void TearDown() override {
        // Waits up to 30 seconds for background work to finish before the home is removed, so no
        // pending work outlives it.
        EXPECT_TRUE(eventcentre::waitForBackgroundWork(30));
        home.reset();
    }

    // Installs a fresh list as the window's root, with the picture payload first; tests call it
    // once they have a driver.
    std::shared_ptr<PushMessageViewController> show(ui::TestDriver& driver) {
        auto list = ui::make<PushMessageViewController>();
        list->pushMessageArray = {withPicture, withoutPicture};
        ui::ViewController::setRootViewController(driver.window(), list);
        return list;
    }

    std::unique_ptr<Home> home;
    nlohmann::json withPicture, withoutPicture;
};

}  // namespace

TEST_F(PushListUi, ShowsTheDeliveredPayloadsAndOpensTheirDetail) {
    ui::TestDriver driver(ui::Screen::tallScreen());
    auto list = show(driver);
    ASSERT_EQ(list->layoutError(), "");
    int closes = 0, ignores = 0;
    list->on_close = [&] { ++closes; };
    list->on_ignore_all = [&] { ++ignores; };
    // Heights are read before the driver settles. The payload with a picture gets the taller row
    // (203) and the one with a count of 0 gets 96.
    EXPECT_EQ(list->cellHeights(), (std::vector<double>{203, 96}));
    driver.settle();
    auto first = std::dynamic_pointer_cast<EventCell>(list->tableView()->cellForRow(ui::IndexPath{0, 0}));
    auto second = std::dynamic_pointer_cast<EventCell>(list->tableView()->cellForRow(ui::IndexPath{0, 1}));
    ASSERT_TRUE(first && second);
    // The first row's picture arrives asynchronously, so the test polls for up to 20 seconds until
    // it has pixels. The second row's image area stays zero-sized.
    EXPECT_TRUE(driver.waitFor([&] { return !first->alarmImage1().image().pixels().empty(); }, 20));
    EXPECT_EQ(second->svImageViews().frame().size, (ui::Size{0, 0}));
    // The delivered row shows no unread mark and a half-faded share button.
    EXPECT_TRUE(first->unreadImage().isHidden());
    EXPECT_EQ(first->btnShare().alpha(), 0.5);
    // The second row's title carries kOther's serial, taken from its media key.
    EXPECT_NE(second->detailTitle().text().find(kOther), std::string::npos);

    // Buttons are found by their localized titles, and each tap must fire its callback exactly
    // once.
    driver.tap(*driver.findView(rt::localizedString("alarmPush_close")));
    driver.tap(*driver.findView(rt::localizedString("alarmPush_ignoreall")));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(ignores, 1);

    // Opening row 0 presents a navigation controller with the detail as its first controller. The
    // wait ends only once the picture is shown, and the detail must hold the very payload the row
    // came from.
    list->openDetail(0);
    EventDetailViewController* detail = nullptr;
    ASSERT_TRUE(driver.waitFor([&] {
        auto* nav = dynamic_cast<ui::NavigationController*>(list->presentedViewController());
        detail = nav ? dynamic_cast<EventDetailViewController*>(nav->viewControllers().front().get()) : nullptr;
        return detail && detail->pictureShown();
    }, 20));
    EXPECT_EQ(detail->pushDict, withPicture);
    // Going back must leave the list with nothing presented within 10 seconds.
    detail->back();
    EXPECT_TRUE(driver.waitFor([&] { return list->presentedViewController() == nullptr; }, 10));
}

TEST_F(PushListUi, Screenshots) {
    // The capture body is handed to screenshots, which returns the paths it wrote; two are
    // expected.
    auto paths = ui::TestDriver::screenshots("events", "push-list", [&](ui::TestDriver& driver) {
        auto list = show(driver);
        driver.settle();
        ASSERT_TRUE(driver.waitFor([&] {
            auto c = std::dynamic_pointer_cast<EventCell>(list->tableView()->cellForRow(ui::IndexPath{0, 0}));
            return c && !c->alarmImage1().image().pixels().empty();
        }, 20));
        // A condition that is never true turns the wait into a plain 0.3-second pause before the
        // capture.
        driver.waitFor([&] { return false; }, 0.3);
    });
    EXPECT_EQ(paths.size(), 2u);
}

// Pushes whose media key names a channel at or beyond the end of an int: each row and each
// detail counts the channel from 1 without overflowing, or names no channel where no int holds it.
TEST_F(PushListUi, ChannelsAtTheEndOfAnIntShowInTheRowsAndTheDetail) {
    const std::string time = "2015-06-01 10:00:00";
    struct Case {
        const char* channel;
        long long shown; // counted from 1; 0: no channel named
    } cases[] = {
        {"2147483647", 2147483648LL}, {"2147483646", 2147483647LL}, {"2147483648", 0},
        {"99999999999999999999", 0},  {"-2147483649", 0},            {"4", 5},
    };
    // Each media key is serial, channel text, code 257 and time, joined by underscores; only the
    // channel field differs between payloads. Channel 2147483647 (the int maximum) shows as
    // 2147483648, so shown needs a long long. 2147483648, the 20-digit value and -2147483649 fall
    // outside int and name no channel, while 4 shows as 5.
    std::vector<nlohmann::json> payloads;
    for (const auto& c : cases)
        payloads.push_back({{"aps", {{"mediakey", std::string(kOther) + "_" + c.channel + "_257_" + time}, {"num", 0}}}});
    ui::TestDriver driver(ui::Screen::tallScreen());
    auto list = ui::make<PushMessageViewController>();
    list->pushMessageArray = payloads;
    ui::ViewController::setRootViewController(driver.window(), list);
    driver.settle();
    auto& table = rt::StringTable::main();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.channel);
        // The row shows the UTC time of the key converted to local time. The code 257 in the key
        // appears as 0x0101, its four-digit hexadecimal form.
        const std::string at = eventcentre::localTimeOfUTC(time);
        // The channel's number as decimal text after time and device.
        const std::string expected = table.format("alarmPush_alarmFrom_noChannel", {at, std::string(kOther)}) +
                                     (c.shown == 0 ? "" : "  channel " + std::to_string(c.shown)) + "  " +
                                     table.format("alarmPush_alarmCode", {std::string("0x0101")});
        // Rows off screen have no cell, so each row is scrolled to the middle without animation
        // and settled before its cell is read.
        list->tableView()->scrollToRow({0, int(i)}, ui::ScrollPosition::Middle, false);
        driver.settle();
        auto cell = std::dynamic_pointer_cast<EventCell>(list->tableView()->cellForRow(ui::IndexPath{0, int(i)}));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->detailTitle().text(), expected);

        // The wait lasts until the detail has looked up its device, because its title is only
        // compared after that.
        list->openDetail(int(i));
        EventDetailViewController* detail = nullptr;
        ASSERT_TRUE(driver.waitFor([&] {
            auto* nav = dynamic_cast<ui::NavigationController*>(list->presentedViewController());
            detail = nav ? dynamic_cast<EventDetailViewController*>(nav->viewControllers().front().get()) : nullptr;
            return detail && detail->deviceLookedUp();
        }, 20));
        // The device list names it by its serial, as the row does.
        EXPECT_EQ(detail->detailTitle()->text(), expected);
        detail->back();
        // Each detail must be dismissed before the next row opens, because the wait reads the
        // list's single presented controller.
        ASSERT_TRUE(driver.waitFor([&] { return list->presentedViewController() == nullptr; }, 10));
    }
}
