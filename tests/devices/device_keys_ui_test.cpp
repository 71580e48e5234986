// The add and modify screens from a desktop keyboard: Tab walks the visible form in reading order
// (past the fields of the other forms and the disabled address), Enter saves (the result is a
// notice that fades: no alert to close), Escape goes back without saving.
#include "DeviceScreensRig.h"

#include "devices/DevListView.h"
#include "devices/ModifyDeviceViewController.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TextField.h"

#include <gtest/gtest.h>

using namespace ui;

namespace {

// Tab from the focused field; answers the field it reached.
View* tab(TestDriver& driver) {
    driver.pressKey(Key::Tab);
    return driver.window().firstResponder();
}

}  // namespace

TEST_F(DeviceScreensRig, TheAddFormFromTheKeyboard) {
    const uint16_t port = startRecorder(4);
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));

    // Escape leaves an untouched form and stores nothing.
    auto add = openAdd(driver, *home);
    ASSERT_TRUE(add);
    EXPECT_TRUE(driver.pressKey(Key::Escape));
    ASSERT_TRUE(driver.waitFor([&] { return top(*home) == home.get(); }, 5));
    EXPECT_TRUE(DeviceInfoSqlite::getDeviceInfoList().empty());

    add = openAdd(driver, *home);
    ASSERT_TRUE(driver.waitFor([&] { return add->tfIPDevName->text() == "Device 01"; }, 10));
    {
        auto& kinds = *add->segmentConnect();  // the second segment: the IP form
        driver.tapAt(kinds.convertToWindow(
            ui::Point{kinds.bounds().size.width * 1.5 / kinds.numberOfSegments(), kinds.bounds().size.height / 2}));
    }
    ASSERT_FALSE(add->ipView->isHidden());
    driver.tap(*add->tfIPDevName);
    driver.pressKey(Key::A, kModCtrl);
    driver.typeText("Gate");
    EXPECT_EQ(tab(driver), add->tfIPAddr.get());
    driver.typeText("127.0.0.1");
    EXPECT_EQ(tab(driver), add->tfIPUserName.get());
    driver.typeText("admin");
    EXPECT_EQ(tab(driver), add->tfIPPort.get());
    driver.pressKey(Key::A, kModCtrl);
    driver.typeText(std::to_string(port));
    EXPECT_EQ(tab(driver), add->tfIPPwd.get());
    driver.typeText("123456");
    EXPECT_EQ(tab(driver), add->tfIPDevName.get());  // round again, never into the hidden forms
    EXPECT_TRUE(driver.pressKey(Key::Return));
    ASSERT_TRUE(waitNotice(driver, "alertMsg6"));
    driver.runUntilIdle();  // the screen goes back under the notice
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    ASSERT_TRUE(driver.waitFor([&] { return top(*home) == home.get(); }, 5));
    auto rows = DeviceInfoSqlite::getDeviceInfoList();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].devname(), "Gate");
    EXPECT_EQ(rows[0].nPort(), std::to_string(port));
}

TEST_F(DeviceScreensRig, TheModifyFormFromTheKeyboard) {
    const int row = addLocal("Old name", startRecorder(4));
    TestDriver driver;
    auto home = showHome(driver);
    auto& page = *home->devListView();
    ASSERT_TRUE(passesDone(driver, page, 1));
    driver.advance(0.6);
    auto* cell = dynamic_cast<DevListCell*>(driver.findView("device Old name"));
    ASSERT_TRUE(cell);
    driver.tap(*cell->btnMore);
    driver.advance(0.4);
    View* option = driver.findView("home_options_modify");
    ASSERT_TRUE(option);
    driver.tap(*option);
    std::shared_ptr<ModifyDeviceViewController> modify;
    ASSERT_TRUE(driver.waitFor([&] { return (modify = topAs<ModifyDeviceViewController>(*home)) != nullptr; }, 5));
    driver.advance(0.5);
    ASSERT_FALSE(modify->tfIPAddr->isEnabled());

    driver.tap(*modify->tfIPDevName);
    driver.pressKey(Key::A, kModCtrl);
    driver.typeText("Renamed");
    // The address may not change: Tab passes it.
    EXPECT_EQ(tab(driver), modify->tfIPUserName.get());
    EXPECT_TRUE(driver.pressKey(Key::Return));
    ASSERT_TRUE(waitNotice(driver, "alertMsg7"));
    driver.runUntilIdle();
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    ASSERT_TRUE(driver.waitFor([&] { return top(*home) == home.get(); }, 5));
    EXPECT_EQ(localRow(row).devname(), "Renamed");
}
