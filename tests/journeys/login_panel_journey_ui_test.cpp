// Home's local/cloud switch while logged out: it opens the login panel over the whole tab shell;
// a refused login keeps the panel with its message, a login there takes the panel away and Home
// shows the account's devices. The panel's close button leaves the local list as it was.
#include "JourneyRig.h"

#include "cloud/DefaultView.h"
#include "devices/HomeViewController.h"
#include "platform/ui/kit/TabBarController.h"

#include <gtest/gtest.h>

namespace {

using journey::JourneyRig;

std::shared_ptr<DefaultView> loginPanel(JourneyRig& rig) {
    auto home = rig.homeScreen();
    return home ? std::dynamic_pointer_cast<DefaultView>(home->loginPanel()) : nullptr;
}

// The panel lies over the tab bar too, with its login form shown and the way back to the
// first-run choice hidden.
void expectOverTheShell(JourneyRig& rig, DefaultView& panel) {
    auto tabs = rig.app().appDelegate().mainTabBarController();
    ASSERT_TRUE(tabs);
    EXPECT_TRUE(panel.isDescendantOf(tabs->view().get()));
    EXPECT_TRUE(rig.driver().isVisible(panel));
    EXPECT_TRUE(rig.driver().isVisible(*panel.cloudView()));
    EXPECT_FALSE(rig.driver().isVisible(*panel.defaultView()));
    EXPECT_FALSE(rig.driver().isVisible(*panel.btnBack()));
    EXPECT_TRUE(rig.driver().isVisible(*panel.btnClose()));
    // A tap on the tab bar's place reaches the panel, not the tab bar.
    const ui::Point onTabBar = ui::TestDriver::centerOf(tabs->tabBar());
    ui::View* hit = rig.driver().window().hitTest(onTabBar);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit == &panel || hit->isDescendantOf(&panel)) << hit->className();
}

TEST(LoginPanelJourney, TheSwitchWhileLoggedOutOpensTheLoginPanelAndALoginThereShowsTheCloudList) {
    JourneyRig rig("login-panel");
    rig.addRecorder("Recorder", 1);
    auto& cloud = rig.cloud();
    cloud.addAccount("alice", "alice1234");
    cloud.addDevice("alice", "JRNY0001", "Porch camera", "123456");
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    auto home = rig.homeScreen();
    ASSERT_TRUE(home);

    // The switch opens the panel; its close button leaves everything as it was.
    rig.tap(*home->switchButton());
    rig.driver().runUntilIdle();
    auto panel = loginPanel(rig);
    ASSERT_TRUE(panel);
    expectOverTheShell(rig, *panel);
    rig.shot("login-panel");
    rig.tap(*panel->btnClose());
    EXPECT_FALSE(rig.driver().isVisible(*panel));
    EXPECT_FALSE(home->switchButton()->isSelected());
    EXPECT_EQ(rig.deviceNames(), std::vector<std::string>{"Recorder"});

    // Again, with a wrong password: the panel says so and stays.
    rig.tap(*home->switchButton());
    rig.driver().runUntilIdle();
    panel = loginPanel(rig);
    ASSERT_TRUE(panel);
    rig.typeInto(*panel->tfUsername(), "alice");
    rig.typeInto(*panel->tfPassword(), "wrong");
    rig.shot("login-typed");
    ASSERT_TRUE(rig.tapText(JourneyRig::text("webacc_submit")));
    ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 20));
    EXPECT_EQ(rig.alertMessage(), JourneyRig::text("webacc_alertMsg20"));
    rig.shot("login-refused");
    rig.dismissAlert();
    EXPECT_TRUE(rig.driver().isVisible(*panel));
    EXPECT_FALSE(home->switchButton()->isSelected());

    // The right password: the panel goes and Home shows the account's devices.
    panel->tfPassword()->setText("");
    rig.typeInto(*panel->tfPassword(), "alice1234");
    ASSERT_TRUE(rig.tapText(JourneyRig::text("webacc_submit")));
    EXPECT_EQ(rig.answer(20), JourneyRig::text("webacc_alertMsg24"));
    ASSERT_TRUE(rig.waitFor([&] { return !home->loginPanel(); }, 10));
    EXPECT_FALSE(panel->superview());
    ASSERT_TRUE(rig.waitFor(
        [&] {
            return home->switchButton()->isSelected() &&
                   rig.deviceNames() == std::vector<std::string>{"Porch camera"};
        },
        20))
        << rig.deviceNames().size() << " devices";
    EXPECT_FALSE(home->topLabel()->isHidden());
    EXPECT_TRUE(home->segmentedControl()->isHidden());
    ASSERT_TRUE(rig.waitForRefresh());
    rig.shot("cloud-list");

    // Logged in now, the switch only toggles between the lists.
    rig.tap(*home->switchButton());
    EXPECT_FALSE(home->loginPanel());
    EXPECT_FALSE(home->switchButton()->isSelected());
    ASSERT_TRUE(rig.waitFor([&] { return rig.deviceNames() == std::vector<std::string>{"Recorder"}; }, 20));
    ASSERT_TRUE(rig.waitForRefresh());
    rig.shot("local-list");
}

} // namespace
