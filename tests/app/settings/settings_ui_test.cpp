#include "kry/BuildPaths.h"
#include "app/settings/HelpViewController.h"
#include "platform/ui/kit/Kit.h"
#include "platform/ui/Make.h"
#include "app/settings/MoreViewController.h"
#include "app/settings/SettingViewController.h"

#include "app/passcode/VqPasscodeLock.h"
#include "app/passcode/VqPasscodeSettingsViewController.h"
#include "base/Common.h"
#include "base/ScreenDirectory.h"
#include "support/ShellTestHome.h"
#include "platform/runtime/Bundle.h"
#include "base/stores/AppInfoSqlite.h"
#include "platform/runtime/Files.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/Keys.h"
#include "base/stores/MediaFolders.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"

#include <gtest/gtest.h>

#include <map>

namespace {

std::string shotDir() {
    std::string dir = std::string(KRY_BINARY_DIR) + "/screenshots/app";
    rt::Files::createDirectories(dir);
    return dir;
}

class SettingsScreens : public ::testing::Test {
protected:
    void SetUp() override {
        ui::registerKitClasses();
        ASSERT_TRUE(ShellTestHome::installTemplate("Kavo_setting1.0.sqlite"));
        ASSERT_TRUE(ShellTestHome::installTemplate("AppInfo1.1.sqlite"));
    }
    void show(ui::TestDriver& driver, const ui::ViewController::Ptr& root) {
        nav = ui::make<ui::NavigationController>(root);
        ui::ViewController::setRootViewController(driver.window(), nav);
        driver.runUntilIdle();
    }
    ShellTestHome home;
    std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(SettingsScreens, EachSwitchAndTheStreamChoicePersist) {
    ASSERT_TRUE(SetInfoSqlite::modify([](SetInfo& s) { s.alarmPush = 7; }));
    ui::TestDriver driver;
    auto screen = ui::make<SettingViewController>();
    show(driver, screen);
    driver.screenshot(shotDir() + "/settings_tall.png");

    struct Case {
        ui::Switch& control;
        int SetInfo::*field;
    };
    Case cases[] = {
        {screen->audioSwitch(), &SetInfo::monitorAudio},   {screen->remoteSwitch(), &SetInfo::remote},
        {screen->alarmAudioSwitch(), &SetInfo::alarmAudio}, {screen->alarmContentSwitch(), &SetInfo::alarmContent},
        {screen->saveToPhotoSwitch(), &SetInfo::saveAlbum},
    };
    std::vector<std::pair<int SetInfo::*, int>> expected;
    for (auto& c : cases) {
        ASSERT_TRUE(driver.isVisible(c.control));
        const bool before = c.control.isOn();
        EXPECT_EQ(SetInfoSqlite::getItem().*c.field, before ? 1 : 0) << "shown as stored";
        driver.tap(c.control);
        ASSERT_NE(c.control.isOn(), before);
        EXPECT_EQ(SetInfoSqlite::getItem().*c.field, before ? 0 : 1);
        expected.push_back({c.field, before ? 0 : 1});
    }

    // Only the stream changes: every edited field is rewritten from the controls, alarmPush kept.
    auto& stream = screen->streamControl();
    ui::Rect f = stream.frame();
    SetInfoSqlite::modify([&](SetInfo& v) {
        for (auto& [field, value] : expected) v.*field = 1 - value; // stale values the screen overwrites
    });
    driver.tapAt(stream.superview()->convertPointTo({f.x() + f.width() * 0.75, f.y() + f.height() / 2}, nullptr));
    SetInfo s = SetInfoSqlite::getItem();
    EXPECT_EQ(s.stream, 1);
    for (auto& [field, value] : expected) EXPECT_EQ(s.*field, value);
    EXPECT_EQ(s.alarmPush, 7);

    // Shown again, the screen reads the record.
    SetInfoSqlite::modify([](SetInfo& v) { v.remote = 0; v.alarmAudio = 1; v.stream = 0; });
    auto again = ui::make<SettingViewController>();
    show(driver, again);
    EXPECT_FALSE(again->remoteSwitch().isOn());
    EXPECT_TRUE(again->alarmAudioSwitch().isOn());
    EXPECT_EQ(again->streamControl().selectedSegmentIndex(), 0);
}

TEST_F(SettingsScreens, TheCloudListChoiceOnlyWhenLoggedIn) {
    ui::TestDriver driver;
    {
        auto screen = ui::make<SettingViewController>();
        show(driver, screen);
        EXPECT_FALSE(screen->defaultControl().isEnabled());
        EXPECT_EQ(screen->defaultControl().selectedSegmentIndex(), 1);
        driver.tap(screen->audioSwitch());
        EXPECT_EQ(AppInfoSqlite::getItem().isOnlineDevices, "0");
    }
    AppInfoSqlite::modify([](AppInfo& a) { a.p2p_loginState = "1"; });
    auto screen = ui::make<SettingViewController>();
    show(driver, screen);
    auto& control = screen->defaultControl();
    ASSERT_TRUE(control.isEnabled());
    screen->tableView().scrollToRow({3, 0}, ui::ScrollPosition::Bottom, false);
    driver.runUntilIdle();
    ASSERT_TRUE(control.superview());
    ui::Rect f = control.frame();
    driver.tapAt(control.superview()->convertPointTo({f.x() + f.width() * 0.25, f.y() + f.height() / 2}, nullptr));
    EXPECT_EQ(control.selectedSegmentIndex(), 0);
    EXPECT_EQ(AppInfoSqlite::getItem().isOnlineDevices, "1");
    driver.screenshot(shotDir() + "/settings_logged_in_tall.png");
}

TEST_F(SettingsScreens, MoreListsFiveRowsAndThePasscodeState) {
    ui::TestDriver driver;
    auto more = ui::make<MoreViewController>();
    show(driver, more);
    EXPECT_EQ(more->tableView().numberOfRows(0), 5);
    EXPECT_TRUE(driver.findViewWithText(Common::LocalizedString("Off")));
    driver.screenshot(shotDir() + "/more_tall.png");

    // Settings opens pushed with the tab bar hidden; its back button returns.
    ui::View* settings = driver.findViewWithText(Common::LocalizedString("tab_setting"));
    ASSERT_TRUE(settings);
    driver.tap(*settings);
    driver.runUntilIdle();
    ASSERT_TRUE(dynamic_cast<SettingViewController*>(nav->topViewController()));
    EXPECT_TRUE(nav->topViewController()->hidesBottomBarWhenPushed());
    ui::View* back = driver.findViewWithText(Common::LocalizedString("back"));
    ASSERT_TRUE(back);
    driver.tap(*back);
    driver.runUntilIdle();
    EXPECT_EQ(nav->topViewController(), more.get());

    // The passcode row: turned on in the list, the More screen shows "On" on return.
    ui::View* passcodeRow = driver.findViewWithText(Common::LocalizedString("tab_password"));
    ASSERT_TRUE(passcodeRow);
    driver.tap(*passcodeRow);
    driver.runUntilIdle();
    auto* list = dynamic_cast<VqPasscodeSettingsViewController*>(nav->topViewController());
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->hidesBottomBarWhenPushed());
    ui::View* on = driver.findViewWithText(Common::LocalizedString("password_on"));
    ASSERT_TRUE(on);
    driver.tap(*on);
    driver.runUntilIdle();
    driver.typeText("2468");
    driver.runUntilIdle();
    driver.typeText("2468");
    driver.runUntilIdle();
    ASSERT_TRUE(VqPasscodeLock::sharedLock().isPasscodeRequired());
    nav->popViewController(false);
    driver.runUntilIdle();
    EXPECT_TRUE(driver.findViewWithText(Common::LocalizedString("On")));
}

TEST_F(SettingsScreens, HelpNamesTheServer) {
    ui::TestDriver driver;
    auto help = ui::make<HelpViewController>([] { return std::string("127.0.0.1:8000"); });
    show(driver, help);
    ASSERT_TRUE(help->textView());
    EXPECT_NE(help->textView()->text().find("127.0.0.1:8000"), std::string::npos);
    EXPECT_NE(help->textView()->text().find("KRYMobile " + rt::Bundle::version() + "\n"), std::string::npos);
    driver.screenshot(shotDir() + "/help_tall.png");
    // Before the first connection there is no address.
    EXPECT_NE(HelpViewController::helpText("").find(Common::LocalizedString("versionInfo_noServer")), std::string::npos);
}

// One picture of each screen of this area in both phone sizes, for a person to look at.
TEST(SettingsScreenshots, BothSizes) {
    ui::registerKitClasses();
    for (auto [screen, name] : {std::pair{ui::Screen::shortScreen(), "short"}, std::pair{ui::Screen::tallScreen(), "tall"}}) {
        ShellTestHome home;
        ASSERT_TRUE(ShellTestHome::installTemplate("Kavo_setting1.0.sqlite"));
        ASSERT_TRUE(ShellTestHome::installTemplate("AppInfo1.1.sqlite"));
        ui::TestDriver driver(screen);
        std::pair<const char*, ui::ViewController::Ptr> screens[] = {
            {"more", ui::make<MoreViewController>()},
            {"settings", ui::make<SettingViewController>()},
            {"help", ui::make<HelpViewController>([] { return std::string("127.0.0.1:8000"); })},
            {"passcode_settings", ui::make<VqPasscodeSettingsViewController>()},
        };
        for (auto& [file, vc] : screens) {
            auto nav = ui::make<ui::NavigationController>(vc);
            nav->navigationBar().setTintColor(ui::Color::fromRGB255(38, 95, 160));
            nav->navigationBar().setTitleColor(ui::Color::white());
            ui::ViewController::setRootViewController(driver.window(), nav);
            driver.runUntilIdle();
            EXPECT_TRUE(driver.screenshot(shotDir() + "/" + file + "_" + name + ".png"));
        }
    }
}

// The Files section: where recordings and snapshots go, each a field to edit. A full path is
// kept ("~/" is the home folder), an empty field is the usual folder again, and anything else is
// refused with a word while the field shows the folder again.
TEST_F(SettingsScreens, TheFoldersOfRecordingsAndSnapshotsAreEditedInTheirFields) {
    ui::TestDriver driver;
    auto screen = ui::make<SettingViewController>();
    show(driver, screen);
    screen->tableView().scrollToRow(ui::IndexPath{4, 0}, ui::ScrollPosition::Middle, false);
    driver.runUntilIdle();
    driver.screenshot(shotDir() + "/settings_folders_tall.png");
    auto& recordings = screen->recordingsField();
    auto& snapshots = screen->snapshotsField();
    ASSERT_TRUE(driver.isVisible(recordings));
    // A data folder given explicitly keeps them inside by default.
    EXPECT_EQ(recordings.text(), home.documents() + "/Record");
    EXPECT_EQ(snapshots.text(), home.documents() + "/Photo");

    struct Case {
        ui::TextField& field;
        std::string typed;
        std::string shown; // and kept
        bool refused;
    };
    const std::string userHome = rt::Paths::userHome();
    const Case cases[] = {
        {recordings, "/srv/cams/video", "/srv/cams/video", false},
        {snapshots, "  ~/Bilder/cams ", userHome + "/Bilder/cams", false},
        {recordings, "relative/folder", "/srv/cams/video", true},
        {recordings, "", home.documents() + "/Record", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        driver.tap(c.field);
        while (!c.field.text().empty()) driver.window().deleteBackward();
        driver.typeText(c.typed);
        driver.pressKey(ui::Key::Return);
        driver.runUntilIdle();
        EXPECT_EQ(c.field.text(), c.shown);
        const auto alerts = ui::AlertView::visibleAlerts();
        EXPECT_EQ(alerts.empty(), !c.refused);
        if (!alerts.empty()) {
            EXPECT_EQ(alerts.back()->message(), Common::LocalizedString("set_folderNotAbsolute"));
            alerts.back()->dismissWithClickedButtonIndex(0, false);
            driver.runUntilIdle();
        }
    }
    EXPECT_EQ(MediaFolders::recordings(), home.documents() + "/Record");
    EXPECT_EQ(MediaFolders::snapshots(), userHome + "/Bilder/cams");
    EXPECT_EQ(rt::UserDefaults::standard().stringForKey(MediaFolders::kSnapshotsKey), userHome + "/Bilder/cams");
    EXPECT_FALSE(rt::UserDefaults::standard().hasKey(MediaFolders::kRecordingsKey)) << "empty: the usual folder";
}

} // namespace
