// The program as the composition root assembles it, against a simulated recorder on loopback: what
// the device-session service finds between the home tab's refresh passes - a player logging a
// device in that the pass found refusing, a player's watch finding the recorder gone - reaches the
// device tree's online mark through the events adapter, without another pass.
#include "support/ShellTestHome.h"

#include "app/shell/AppContext.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "devices/ChannelCells.h"
#include "devices/DevListView.h"
#include "devices/DeviceRefresh.h"
#include "devices/HomeViewController.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/Kit.h"
#include "platform/ui/kit/TreeView.h"
#include "sdk/device/facade/qxkry.h"
#include "tools/devsim/Device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

// The online picture of the tree's row of that device ("" when the row isn't shown).
std::string deviceImage(DevListView& tree, const std::string& name) {
    auto& view = *tree.treeView();
    for (size_t r = 0; r < view.numberOfVisibleRows(); ++r) {
        auto item = view.itemForRow(int(r));
        auto node = std::static_pointer_cast<DevListView::Node>(item);
        if (node->chnNum != 0 || node->device->devname() != name) continue;
        auto cell = std::dynamic_pointer_cast<DevListCell>(view.cellForItem(item));
        return cell ? cell->deviceImageName() : "";
    }
    return "";
}

} // namespace

TEST(SessionState, WhatAPlayerFindsBetweenPassesReachesTheTreesOnlineMark) {
    ShellTestHome home;
    ui::registerKitClasses();
    auto& defaults = rt::UserDefaults::standard();
    defaults.setString("is_default", "false"); // a returning user: no first-run chooser
    defaults.setString("webaccloggedout", "0");
    defaults.setString("rendezvousHost", "127.0.0.1"); // no rendezvous server is needed here
    defaults.setInteger("rendezvousPort", 9);
    defaults.synchronize();

    devsim::Settings s;
    s.channels = 2;
    s.main_width = s.sub_width = 64;
    s.main_height = s.sub_height = 48;
    s.lan_search = false;
    s.force_login = devsim::LoginAnswer::WrongPassword; // refuses logins until told otherwise
    devsim::Device sim(s);
    ASSERT_TRUE(sim.start()) << sim.error();
    ASSERT_TRUE(ShellTestHome::installTemplate("Kavo1.2.sqlite"));
    DeviceInfo listed;
    listed.setIsP2P("0");
    listed.setDevname("Porch");
    listed.setIpaddr("127.0.0.1");
    listed.setNPort(std::to_string(sim.port()));
    listed.setUserName("admin");
    listed.setPasswd("123456");
    listed.setNChnNum("2");
    ASSERT_TRUE(DeviceInfoSqlite::addItem(listed));
    const DeviceInfo row = DeviceInfoSqlite::getRecentItem();

    ui::TestDriver driver;
    {
        app::AppContext::Options o;
        o.window = driver.sharedWindow();
        o.exitProcess = [](int) {};
        std::string error;
        auto context = app::AppContext::wire(std::move(o), &error);
        ASSERT_TRUE(context) << error;
        ASSERT_TRUE(context->launch());
        driver.runUntilIdle();
        auto homeScreen = std::dynamic_pointer_cast<HomeViewController>(context->appDelegate().homeViewController());
        ASSERT_TRUE(homeScreen);
        auto& tree = *homeScreen->devListView();
        EXPECT_EQ(tree.deviceRefresh(), context->deviceRefresh()) << "the tree shows the program's refresh service";
        ASSERT_TRUE(driver.waitFor([&] { return tree.finishedPasses() >= 1 && tree.isRefreshIdle(); }, 30));
        EXPECT_EQ(DeviceInfoSqlite::getItem(kry::intValue(row.djLsh())).online(), "0");
        EXPECT_EQ(deviceImage(tree, "Porch"), "home_dvr_offline");
        const int passes = tree.finishedPasses();

        qxkry* facade = context->facade();
        const int devID = facade->devmanager_get_devID_fromDeviceInfo(row);
        ASSERT_GT(devID, 0) << "the pass made the device";
        auto sessions = context->sessions();
        // The recorder takes logins again; a player brings it up through the program's service.
        sim.set_force_login(std::nullopt);
        auto code = std::make_shared<std::atomic<int>>(0);
        rt::dispatch_async(rt::globalQueue(), [sessions, devID, code] {
            base::DeviceSessions::Request r;
            r.devID = devID;
            *code = sessions->bringUp(r).code;
        });
        ASSERT_TRUE(driver.waitFor([&] { return deviceImage(tree, "Porch") == "home_dvr_online"; }, 20))
            << "the player's login never reached the tree";
        ASSERT_TRUE(driver.waitFor([&] { return code->load() != 0; }, 20));
        EXPECT_EQ(code->load(), 2);
        EXPECT_EQ(DeviceInfoSqlite::getItem(kry::intValue(row.djLsh())).online(), "1");
        EXPECT_GE(context->deviceRefresh()->sessionReloads(), 1);

        // The recorder goes away while the player streams: its watch finds the links lost.
        ASSERT_TRUE(driver.waitFor([&] { return sessions->activeWork() == 0; }, 20)); // pre-connects ended
        sim.stop();
        ASSERT_TRUE(driver.waitFor(
            [&] {
                return facade->devmanager_isConnectMainToDevice(devID) == 2 &&
                       facade->devmanager_isConnectVideoToDevice(devID, 1) == 2;
            },
            20));
        auto lost = std::make_shared<std::atomic<int>>(0);
        rt::dispatch_async(rt::globalQueue(), [sessions, devID, lost] { *lost = sessions->linkLoss(devID, 1).device ? 1 : 2; });
        ASSERT_TRUE(driver.waitFor([&] { return deviceImage(tree, "Porch") == "home_dvr_offline"; }, 20))
            << "the lost link never reached the tree";
        ASSERT_TRUE(driver.waitFor([&] { return lost->load() != 0; }, 20));
        EXPECT_EQ(lost->load(), 1);
        EXPECT_EQ(DeviceInfoSqlite::getItem(kry::intValue(row.djLsh())).online(), "0");
        EXPECT_EQ(tree.finishedPasses(), passes) << "no refresh pass ran for either";
        EXPECT_TRUE(tree.isRefreshIdle());
        driver.runUntilIdle();
    }
    driver.runUntilIdle();
}
