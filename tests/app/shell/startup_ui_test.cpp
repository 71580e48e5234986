/*
 * Drives whole launches of AppDelegate in a test window and checks what each one leaves behind:
 * the database files in the home's documents, the user defaults, the first-run chooser, the
 * four-tab shell, the passcode screen, push handling, URL filtering and the background exit. Each
 * test builds a Launch against a ui::TestDriver, then calls home.relaunch() before the next
 * Launch, so state carried between launches comes only from files and defaults. Tests that take
 * screenshots write them under the build tree.
 */
#include "kry/BuildPaths.h"
#include "app/shell/AppDelegate.h"
#include "platform/ui/kit/Kit.h"
#include "platform/ui/Make.h"

#include "support/ShellTestHome.h"
#include "app/passcode/VqPasscodeLock.h"
#include "app/passcode/VqPasscodeViewController.h"
#include "base/BackgroundExit.h"
#include "base/Common.h"
#include "cloud/Account.h"
#include "app/shell/FirstRunChooser.h"
#include "base/ScreenDirectory.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/StoreDb.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TableView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// The six database files the test expects as regular files in the documents after a first launch.
const char* const kDatabases[] = {"Kavo1.2.sqlite",         "Kavo_favorites1.0.sqlite", "AppInfo1.1.sqlite",
                                  "Kavo_setting1.0.sqlite", "Kavo_history1.0.sqlite",   "Kavo_P2PDeviceInfo.sqlite"};

// Creates the screenshot folder under the build directory on each call, so a screenshot path built
// from it always has an existing parent.
std::string shotDir() {
    std::string dir = std::string(KRY_BINARY_DIR) + "/screenshots/app";
    rt::Files::createDirectories(dir);
    return dir;
}

// One launch of the application in a test window.
struct Launch {
    // `directory`: the screens the shell is handed (none: its own stand-ins).
    explicit Launch(ui::TestDriver& driver, AppDelegate::LaunchOptions options = {},
                    std::shared_ptr<const ScreenDirectory> directory = nullptr) {
        // account is already set here, because default member initializers run before the
        // constructor body.
        AppDelegate::Options o;
        o.directory = std::move(directory);
        o.account = account;
        o.window = driver.sharedWindow();
        // The process is never ended: the status is only recorded, and -1 means no exit was asked
        // for.
        o.exitProcess = [this](int status) { exitStatus = status; };
        o.services.registerForRemoteNotifications = [this] { ++pushRegistrations; };
        o.services.setApplicationIconBadgeNumber = [this](int n) { badge = n; };
        app = std::make_unique<AppDelegate>(o);
        // runUntilIdle lets the work queued by the launch finish before the test looks at the
        // window.
        EXPECT_TRUE(app->didFinishLaunchingWithOptions(options));
        driver.runUntilIdle();
    }
    std::shared_ptr<cloud::Account> account = cloud::Account::make();
    std::unique_ptr<AppDelegate> app;
    // Sentinels: -1 for exitStatus and badge means the delegate never called back;
    // pushRegistrations counts the calls.
    int exitStatus = -1;
    int pushRegistrations = 0;
    int badge = -1;
};

class Startup : public ::testing::Test {
protected:
    // The kit classes must be registered before any view or controller is built, so this runs
    // ahead of each test body.
    void SetUp() override { ui::registerKitClasses(); }
    // Gives each test its own home, which the launches read from and write to.
    ShellTestHome home;
};

TEST_F(Startup, FirstLaunchCopiesTheDatabasesShowsTheChooserOnceThenTheFourTabs) {
    ui::TestDriver driver;
    {
        Launch launch(driver);
        // The streamed name tells which database is missing when the check fails.
        for (const char* db : kDatabases) EXPECT_TRUE(rt::Files::isRegularFile(home.doc(db))) << db;
        EXPECT_TRUE(rt::Files::isDirectory(home.doc("Photo")));
        EXPECT_TRUE(rt::Files::isDirectory(home.doc("Thumbnails")));
        EXPECT_EQ(launch.pushRegistrations, 1);
        EXPECT_EQ(launch.badge, 0);
        // A first launch stores "0" for the logged-out mark and "false" for is_default;
        // value_or("") makes a missing key fail the comparison.
        EXPECT_EQ(rt::UserDefaults::standard().stringForKey("webaccloggedout").value_or(""), "0");
        EXPECT_EQ(rt::UserDefaults::standard().stringForKey("is_default").value_or(""), "false");

        auto chooser = std::dynamic_pointer_cast<FirstRunChooser>(launch.app->defaultView());
        ASSERT_TRUE(chooser);
        EXPECT_TRUE(driver.isVisible(*chooser));
        driver.screenshot(shotDir() + "/first_run_chooser_tall.png");

        // Choosing the local view is what removes the chooser and leaves the tab shell on screen.
        driver.tap(chooser->localButton());
        driver.runUntilIdle();
        EXPECT_FALSE(launch.app->defaultView());
        EXPECT_FALSE(chooser->superview()) << "the chooser leaves the screen";

        auto tabs = launch.app->mainTabBarController();
        ASSERT_TRUE(tabs);
        ASSERT_EQ(tabs->viewControllers().size(), 4u);
        const char* titles[] = {"tab_home", "tab_playback", "tab_event", "tab_more"};
        for (int i = 0; i < 4; ++i) {
            // Each tab is wrapped in a MyNavController, and the title of its top controller is
            // compared with the localized string for that tab, in the order home, playback, event,
            // more.
            auto* nav = dynamic_cast<MyNavController*>(tabs->viewControllers()[i].get());
            ASSERT_TRUE(nav);
            EXPECT_EQ(nav->topViewController()->title(), Common::LocalizedString(titles[i]));
        }
        EXPECT_EQ(tabs->selectedIndex(), 0);
        // The tab bar controller itself becomes the window's root, not a wrapper around it.
        EXPECT_EQ(driver.window().rootController(), tabs.get());
        driver.screenshot(shotDir() + "/tab_shell_tall.png");
    }
    // The second launch on the same home shows no chooser.
    home.relaunch();
    // Still on the same home, the chooser and its local button text are both gone, because the
    // first launch's choice was kept.
    Launch second(driver);
    EXPECT_FALSE(second.app->defaultView());
    EXPECT_FALSE(driver.findViewWithText(Common::LocalizedString("localView")));
}

TEST_F(Startup, LaunchRulesOfTheDatabaseFiles) {
    {
        ui::TestDriver driver;
        Launch first(driver);
    }
    // Marks in the local list and in the cloud list; a thumbnail.
    {
        // A mark table is added to both files, so that after the next launch its presence tells a
        // kept file from one copied again from the template.
        stores::StoreDb local("Kavo1.2.sqlite");
        ASSERT_TRUE(local.exec("create table mark (x)"));
        stores::StoreDb cloud("Kavo_P2PDeviceInfo.sqlite");
        ASSERT_TRUE(cloud.exec("create table mark (x)"));
    }
    { std::ofstream(home.doc("Thumbnails/1-01.png")) << "png"; }
    // These values are set before the relaunch to show which fields a launch resets: the token is
    // emptied and the current state goes back to "0", while the login state and user name stay.
    ASSERT_TRUE(AppInfoSqlite::modify([](AppInfo& a) {
        a.p2p_apitoken = "token";
        a.p2p_currentstate = "1";
        a.p2p_loginState = "1";
        a.p2p_username = "user";
    }));
    home.relaunch();
    {
        ui::TestDriver driver;
        Launch second(driver);
        EXPECT_TRUE(stores::StoreDb("Kavo1.2.sqlite").query("select * from mark")) << "kept";
        // The device-info database is copied again at every launch, so the mark is gone.
        EXPECT_FALSE(stores::StoreDb("Kavo_P2PDeviceInfo.sqlite").query("select * from mark")) << "fresh at every launch";
        EXPECT_TRUE(rt::Files::exists(home.doc("Thumbnails/1-01.png"))) << "favourites present: thumbnails kept";
        AppInfo a = AppInfoSqlite::getItem();
        EXPECT_EQ(a.p2p_apitoken, "");
        EXPECT_EQ(a.p2p_currentstate, "0");
        EXPECT_EQ(a.p2p_loginState, "1");
        EXPECT_EQ(a.p2p_username, "user");
        // Login state "1" is enough to skip the chooser.
        EXPECT_FALSE(second.app->defaultView()) << "logged in: no chooser";
    }
    // Without the favourites file the thumbnails go with it.
    std::filesystem::remove(home.doc("Kavo_favorites1.0.sqlite"));
    home.relaunch();
    ui::TestDriver driver;
    Launch third(driver);
    EXPECT_TRUE(rt::Files::isRegularFile(home.doc("Kavo_favorites1.0.sqlite")));
    EXPECT_TRUE(rt::Files::isDirectory(home.doc("Thumbnails")));
    EXPECT_FALSE(rt::Files::exists(home.doc("Thumbnails/1-01.png")));
}

// The first start's copies are not waited for: one that a crash of the system cut short is made
// again at the next start, as a missing one is; a file SQLite has written to, or one that is not a
// copy of the template, is kept as it is.
TEST_F(Startup, ACopyCutShortByACrashIsMadeAgainAtTheNextLaunch) {
    {
        ui::TestDriver driver;
        Launch first(driver);
    }
    // A file that cannot be read becomes the text "<unreadable>", so a missing file fails the
    // comparison instead of comparing equal to an empty template.
    auto bytesOf = [](const std::string& path) { return rt::Files::readFile(path).value_or("<unreadable>"); };
    // Template bytes are read from the databases copied into the build tree, which are what a
    // launch copies into the documents.
    auto templateOf = [&](const std::string& name) {
        return bytesOf(rt::Files::join(std::string(KRY_BINARY_DIR) + "/resources/databases", name));
    };
    auto write = [](const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    // Written by SQLite since its copy: the user's, kept.
    ASSERT_TRUE(stores::StoreDb("Kavo_setting1.0.sqlite").exec("create table mark (x)"));
    const std::string setting = bytesOf(home.doc("Kavo_setting1.0.sqlite"));
    // This check proves that SQLite changed the file, so keeping it later is not the same as
    // copying the template again.
    ASSERT_NE(setting, templateOf("Kavo_setting1.0.sqlite"));
    struct Case {
        const char* what;
        const char* file;
        std::string bytes; // what the crash left
        bool madeAgain;
    };
    const std::string history = templateOf("Kavo_history1.0.sqlite");
    const std::string favourites = templateOf("Kavo_favorites1.0.sqlite");
    // Four kinds of leftovers from a copy cut short, each expected to be replaced with the
    // template: empty, all zeros at full size, the real first 4096 bytes padded with zeros to full
    // size, and the first 4096 bytes only. The third and fourth assume the history and favourites
    // templates are longer than 4096 bytes.
    const Case cases[] = {
        {"empty", "Kavo1.2.sqlite", "", true},
        {"zero-filled", "AppInfo1.1.sqlite", std::string(templateOf("AppInfo1.1.sqlite").size(), '\0'), true},
        {"its first page only", "Kavo_history1.0.sqlite", history.substr(0, 4096) + std::string(history.size() - 4096, '\0'),
         true},
        {"short", "Kavo_favorites1.0.sqlite", favourites.substr(0, 4096), true},
    };
    for (const Case& c : cases) write(home.doc(c.file), c.bytes);
    { std::ofstream(home.doc("Thumbnails/1-01.png")) << "png"; }
    home.relaunch();
    {
        ui::TestDriver driver;
        Launch second(driver);
        for (const Case& c : cases)
            EXPECT_EQ(bytesOf(home.doc(c.file)), templateOf(c.file)) << c.what << ": not made again";
        // The settings file is left byte for byte as it was, and its mark table still opens.
        EXPECT_EQ(bytesOf(home.doc("Kavo_setting1.0.sqlite")), setting) << "a database SQLite wrote to was replaced";
        EXPECT_TRUE(stores::StoreDb("Kavo_setting1.0.sqlite").query("select * from mark"));
        EXPECT_FALSE(rt::Files::exists(home.doc("Thumbnails/1-01.png"))) << "favourites made again: thumbnails go too";
    }

    // Not a copy of the template, or in the middle of a write SQLite will finish: left alone.
    const std::string notOurs = "some other file, not a database";
    // Text that is no copy of the template is kept as it is.
    write(home.doc("Kavo1.2.sqlite"), notOurs);
    // The same 4096-byte history prefix that was replaced above is kept this time, because a
    // -journal file next to it marks a write that SQLite will finish.
    write(home.doc("Kavo_history1.0.sqlite"), history.substr(0, 4096));
    write(home.doc("Kavo_history1.0.sqlite-journal"), "journal");
    home.relaunch();
    ui::TestDriver driver;
    Launch third(driver);
    EXPECT_EQ(bytesOf(home.doc("Kavo1.2.sqlite")), notOurs);
    EXPECT_EQ(bytesOf(home.doc("Kavo_history1.0.sqlite")), history.substr(0, 4096));
    // The favourites file, remade by the second launch, now equals the template and stays that
    // way.
    EXPECT_EQ(bytesOf(home.doc("Kavo_favorites1.0.sqlite")), favourites);
}

TEST_F(Startup, AfterACloudLogoutTheChooserComesBackAtEveryLaunch) {
    {
        ui::TestDriver driver;
        Launch first(driver);
        // A first launch on a fresh home shows the chooser, which sets up the contrast with the
        // logged-out launches below.
        ASSERT_TRUE(first.app->defaultView());
    }
    rt::UserDefaults::standard().setString("webaccloggedout", "1");
    // Two launches in a row show that the chooser is not shown once and then dropped: it comes
    // back each time while the mark is "1".
    for (int i = 0; i < 2; ++i) {
        home.relaunch();
        ui::TestDriver driver;
        Launch again(driver);
        EXPECT_TRUE(again.app->defaultView()) << "launch " << i;
    }
    // A stored login state of "1" wins over the logged-out mark, so the chooser no longer shows.
    AppInfoSqlite::modify([](AppInfo& a) { a.p2p_loginState = "1"; });
    home.relaunch();
    ui::TestDriver driver;
    Launch loggedIn(driver);
    EXPECT_FALSE(loggedIn.app->defaultView());
}

TEST_F(Startup, APlayBackLayoutPerScreenSize) {
    std::vector<std::string> layouts;
    // The one directory is shared by all three launches, and its playBack factory only records the
    // layout name it is asked for, returning a blank controller.
    auto directory = std::make_shared<ScreenDirectory>();
    directory->playBack = [&](const std::string& layout) {
        layouts.push_back(layout);
        return ui::make<ui::ViewController>();
    };
    {
        ui::TestDriver shortDriver(ui::Screen::shortScreen());
        Launch a(shortDriver, {}, directory);
        shortDriver.screenshot(shotDir() + "/first_run_chooser_short.png");
    }
    {
        ui::TestDriver tallDriver(ui::Screen::tallScreen());
        Launch b(tallDriver, {}, directory);
    }
    {
        ui::TestDriver noMode(ui::Screen::withoutMode());
        Launch c(noMode, {}, directory);
    }
    // A short screen gives the plain layout name, while both a tall screen and a screen without a
    // mode give the _5 name, in launch order.
    EXPECT_EQ(layouts, (std::vector<std::string>{"PlayBackViewController", "PlayBackViewController_5",
                                                 "PlayBackViewController_5"}));
}

TEST_F(Startup, LaunchFromAnAlarmPushSelectsTheEventTabUnderThePasscode) {
    rt::UserDefaults::standard().setString("is_default", "false"); // the chooser was shown before
    {
        ui::TestDriver driver;
        Launch first(driver); // the templates
    }
    ASSERT_TRUE(VqPasscodeLock::sharedLock().setPasscode("1234"));
    home.relaunch();
    ui::TestDriver driver;
    AppDelegate::LaunchOptions options;
    // The device UID is the part of the media key before its first underscore, here A1B2C3D4.
    options.remoteNotification = nlohmann::json{{"aps", {{"mediakey", "A1B2C3D4_2_257_20150601083000"}, {"num", 2}}}};
    Launch launch(driver, options);
    EXPECT_EQ(launch.account->pushDeviceUID().value_or(""), "A1B2C3D4");
    auto tabs = launch.app->mainTabBarController();
    // Launching from a push selects the event tab even though the passcode screen covers it.
    EXPECT_EQ(tabs->selectedIndex(), AppDelegate::kEventTabIndex);
    auto* nav = dynamic_cast<ui::NavigationController*>(tabs->presentedViewController());
    ASSERT_TRUE(nav) << "the passcode screen covers the shell";
    auto* passcode = dynamic_cast<VqPasscodeViewController*>(nav->topViewController());
    ASSERT_TRUE(passcode);
    EXPECT_EQ(passcode->mode(), VqPasscodeViewController::Mode::Enter);
    driver.screenshot(shotDir() + "/passcode_at_launch_tall.png");
    // Typing the right passcode, then letting the queued work run, takes the presented navigation
    // controller off the tab bar controller.
    driver.typeText("1234");
    driver.runUntilIdle();
    EXPECT_FALSE(tabs->presentedViewController()) << "dismissed after the right passcode";
}

// After a cloud logout the chooser is due at every launch; with the lock on the passcode is asked
// at the launch, and choosing the local view (which builds the shell again) does not ask again.
TEST_F(Startup, ThePasscodeIsAskedOnceWhenTheChooserIsDue) {
    {
        ui::TestDriver driver;
        Launch first(driver); // the templates
    }
    rt::UserDefaults::standard().setString("webaccloggedout", "1");
    ASSERT_TRUE(VqPasscodeLock::sharedLock().setPasscode("1234"));
    home.relaunch();
    ui::TestDriver driver;
    Launch launch(driver);
    auto chooser = std::dynamic_pointer_cast<FirstRunChooser>(launch.app->defaultView());
    ASSERT_TRUE(chooser);
    // The passcode screen is presented on the tab bar controller while the chooser is still the
    // default view.
    auto* nav = dynamic_cast<ui::NavigationController*>(launch.app->mainTabBarController()->presentedViewController());
    ASSERT_TRUE(nav && dynamic_cast<VqPasscodeViewController*>(nav->topViewController()));
    driver.typeText("1234");
    driver.runUntilIdle();
    EXPECT_FALSE(launch.app->mainTabBarController()->presentedViewController());

    // Tapping the local button builds the shell again; the check after it shows that no second
    // passcode screen was presented.
    driver.tap(chooser->localButton());
    driver.runUntilIdle();
    EXPECT_FALSE(launch.app->defaultView());
    EXPECT_FALSE(launch.app->mainTabBarController()->presentedViewController()) << "asked a second time";
}

TEST_F(Startup, PushPayloadsAndTheEventTabImages) {
    // The UID is the text before the first underscore, or the whole key when it has no underscore.
    EXPECT_EQ(AppDelegate::pushDeviceUIDFromPayload({{"aps", {{"mediakey", "A1B2C3D4_2_257_x"}}}}).value_or(""),
              "A1B2C3D4");
    EXPECT_EQ(AppDelegate::pushDeviceUIDFromPayload({{"aps", {{"mediakey", "NOUNDERSCORE"}}}}).value_or(""),
              "NOUNDERSCORE");
    // Nothing comes back when aps lacks a media key, when aps is missing, when the media key is
    // not a string, or when the payload is not an object.
    EXPECT_FALSE(AppDelegate::pushDeviceUIDFromPayload({{"aps", {{"num", 1}}}}));
    EXPECT_FALSE(AppDelegate::pushDeviceUIDFromPayload({{"other", 1}}));
    EXPECT_FALSE(AppDelegate::pushDeviceUIDFromPayload({{"aps", {{"mediakey", 5}}}}));
    EXPECT_FALSE(AppDelegate::pushDeviceUIDFromPayload(nlohmann::json::array()));

    ui::TestDriver driver;
    Launch launch(driver);
    auto tabs = launch.app->mainTabBarController();
    int selected = tabs->selectedIndex();
    // A push that arrives while the app runs stores the UID and marks the event tab unread, but
    // does not switch tabs.
    launch.app->didReceiveRemoteNotification({{"aps", {{"mediakey", "ABCD1234_1_1_t"}}}});
    driver.runUntilIdle();
    EXPECT_EQ(launch.account->pushDeviceUID().value_or(""), "ABCD1234");
    EXPECT_TRUE(launch.app->eventTabShowsUnread());
    EXPECT_EQ(tabs->selectedIndex(), selected) << "the tab does not change";
    // A push without a media key clears the serial number.
    launch.app->didReceiveRemoteNotification({{"aps", {{"alert", "x"}}}});
    EXPECT_FALSE(launch.account->pushDeviceUID());
    // The event centre reloaded its list from the top.
    rt::NotificationCenter::defaultCenter().post(AppDelegate::kNotificationShowRead);
    EXPECT_FALSE(launch.app->eventTabShowsUnread());
}

TEST_F(Startup, ThePushTokenIsStoredWithThePhonesFacts) {
    ui::TestDriver driver;
    Launch launch(driver);
    // The token is stored as lowercase hex, two digits for each byte with leading zeros kept, so
    // these four bytes become "00ab10ff".
    launch.app->didRegisterForRemoteNotificationsWithDeviceToken({0x00, 0xab, 0x10, 0xff});
    AppInfo a = AppInfoSqlite::getItem();
    EXPECT_EQ(a.device_token, "00ab10ff");
    EXPECT_EQ(a.device_version, "8.0");
    EXPECT_FALSE(a.device_type.empty());
}

TEST_F(Startup, URLsReachTheSharingServiceOnlyForRegisteredSchemes) {
    // Only the wechat service is registered; its appKey, with "wx" in front, is the scheme of the
    // one URL accepted below.
    rt::UserDefaults::standard().setObject("sharingServices", {{"wechat", {{"appKey", "wx0123456789abcdef"}}}});
    ui::TestDriver driver;
    std::vector<std::string> handed;
    AppDelegate::Options o;
    o.window = driver.sharedWindow();
    o.exitProcess = [](int) {};
    o.services.handleOpenURL = [&](const std::string& url, const std::string&, const nlohmann::json&) {
        handed.push_back(url);
        return true;
    };
    AppDelegate app(o);
    // No account or directory is given here; this test needs only the URL filter.
    app.didFinishLaunchingWithOptions();
    EXPECT_TRUE(app.openURL("wxwx0123456789abcdef://oauth?code=1"));
    // A file URL, a javascript URL and text with no scheme are all refused before the handler is
    // reached, so handed holds just the one accepted URL.
    EXPECT_FALSE(app.openURL("file:///etc/passwd"));
    EXPECT_FALSE(app.openURL("javascript:alert(1)"));
    EXPECT_FALSE(app.openURL("no scheme"));
    EXPECT_EQ(handed, std::vector<std::string>{"wxwx0123456789abcdef://oauth?code=1"});
}

TEST_F(Startup, EnteringTheBackgroundRunsTheExitTasksAndEndsWithStatusOne) {
    ui::TestDriver driver;
    Launch launch(driver);
    int ran = 0;
    // A task added after the launch still runs once when the app enters the background, which then
    // asks to exit with status 1 and leaves no tasks queued.
    BackgroundExit::shared().addTask([&] { ++ran; });
    launch.app->applicationDidEnterBackground();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(launch.exitStatus, 1);
    EXPECT_EQ(BackgroundExit::shared().taskCount(), 0u);
}

} // namespace
