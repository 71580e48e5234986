// The program's push wiring: a payload delivered over the push socket in the home folder reaches
// the application delegate, which keeps the device's serial number and marks the Event tab unread;
// a malformed payload is refused and changes nothing.
#include "support/ShellTestHome.h"
#include "app/shell/AppDelegate.h"
#include "base/Common.h"
#include "cloud/Account.h"
#include "app/shell/AppContext.h"
#include "base/stores/AppInfoSqlite.h"
#include "platform/services/PushService.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/Kit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

TEST(PushSocket, AnAlarmPushReachesTheShellThroughTheSocket) {
    ShellTestHome home;
    ui::registerKitClasses();
    ui::TestDriver driver;
    AppDelegate::Options o;
    o.window = driver.sharedWindow();
    o.exitProcess = [](int) {};
    o.services = app::platformServices();
    auto account = cloud::Account::make();
    o.account = account;
    auto appDelegate = std::make_unique<AppDelegate>(o);
    ASSERT_TRUE(appDelegate->didFinishLaunchingWithOptions({}));
    driver.runUntilIdle();

    auto& push = svc::PushService::shared();
    ASSERT_TRUE(driver.waitFor([&] { return push.isRegistered(); }, 10)) << "the push service listens";
    // The token reached the delegate, which stored it with the phone's facts.
    ASSERT_TRUE(driver.waitFor([&] { return !AppInfoSqlite::getItem().device_token.empty(); }, 10));
    EXPECT_EQ(AppInfoSqlite::getItem().device_token, svc::PushService::hexText(svc::PushService::deviceToken()));

    std::string reply;
    EXPECT_FALSE(svc::PushService::deliver(svc::PushService::socketPath(), "{not json", &reply));
    driver.runUntilIdle();
    EXPECT_FALSE(appDelegate->eventTabShowsUnread()) << "a malformed payload changes nothing";

    const std::string payload =
        R"({"aps":{"alert":"Motion","mediakey":"ZX81Q7PA_3_1_20261213080000","num":1},"data":{"channelMask":4,"diskNo":0}})";
    ASSERT_TRUE(svc::PushService::deliver(svc::PushService::socketPath(), payload, &reply)) << reply;
    ASSERT_TRUE(driver.waitFor([&] { return appDelegate->eventTabShowsUnread(); }, 10));
    EXPECT_EQ(account->pushDeviceUID().value_or(""), "ZX81Q7PA");

    push.unregisterForRemoteNotifications();
    appDelegate.reset();
    driver.runUntilIdle();
}
