// The passcode lock as a user walks it: More > passcode, turn it on with 1234 (typed twice), the
// More row says it is on; the program starts again on the same home and asks for the passcode
// over everything; a wrong code is refused and counted while the code boxes shake, the right one
// opens the app where the user can move between the tabs.
#include "JourneyRig.h"

#include "app/passcode/VqPasscodeViewController.h"
#include "devices/HomeViewController.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TabBarController.h"

#include <gtest/gtest.h>

namespace {

using journey::JourneyRig;

// The passcode screen presented over the tab shell, or null.
std::shared_ptr<VqPasscodeViewController> passcodeScreen(JourneyRig& rig) {
    auto tabs = rig.app().appDelegate().mainTabBarController();
    if (!tabs) return nullptr;
    auto* nav = dynamic_cast<ui::NavigationController*>(tabs->presentedViewController());
    if (!nav || !nav->topViewController()) return nullptr;
    return std::dynamic_pointer_cast<VqPasscodeViewController>(nav->topViewController()->shared_from_this());
}

// The passcode screen that the passcode settings presented, or null.
std::shared_ptr<VqPasscodeViewController> settingsPasscodeScreen(JourneyRig& rig) {
    auto more = rig.app().appDelegate().moreViewController();
    auto* nav = more->navigationController();
    if (!nav) return nullptr;
    auto* shown = dynamic_cast<ui::NavigationController*>(nav->presentedViewController());
    if (!shown || !shown->topViewController()) return nullptr;
    return std::dynamic_pointer_cast<VqPasscodeViewController>(shown->topViewController()->shared_from_this());
}

TEST(PasscodeJourney, APasscodeSetInMoreIsAskedAtTheNextStartAndOnlyTheRightOneOpensTheApp) {
    JourneyRig rig("passcode");
    rig.addRecorder("Recorder", 1);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    EXPECT_FALSE(passcodeScreen(rig));

    // More > passcode > turn on: 1234, then 1234 again.
    rig.tab(3);
    ASSERT_TRUE(rig.find(JourneyRig::text("Off")));
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("tab_password")));
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("password_on")));
    auto set = settingsPasscodeScreen(rig);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->mode(), VqPasscodeViewController::Mode::Set);
    rig.driver().typeText("1234");
    rig.driver().runUntilIdle();
    EXPECT_EQ(set->currentPanel(), 1u);
    rig.shot("passcode-again");
    rig.driver().typeText("1234");
    rig.driver().runUntilIdle();
    EXPECT_FALSE(settingsPasscodeScreen(rig));
    // The settings now offer to turn it off; back in More the row says it is on.
    EXPECT_TRUE(rig.find(JourneyRig::text("password_off")));
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("back")));
    EXPECT_TRUE(rig.find(JourneyRig::text("On")));
    rig.shot("passcode-on");

    // The program starts again on the same home: the passcode screen lies over everything.
    ASSERT_TRUE(rig.restart()) << rig.error();
    auto enter = passcodeScreen(rig);
    ASSERT_TRUE(enter);
    EXPECT_EQ(enter->mode(), VqPasscodeViewController::Mode::Enter);
    EXPECT_TRUE(rig.driver().isVisible(*enter->view()));
    // The tab bar can't be reached around it.
    auto tabs = rig.app().appDelegate().mainTabBarController();
    ui::View* hit = rig.driver().window().hitTest(ui::TestDriver::centerOf(tabs->tabBar()));
    EXPECT_FALSE(hit && hit->isDescendantOf(&tabs->tabBar()));
    rig.shot("asks-passcode");

    // Return on an empty field, or on part of a code, is no attempt: nothing is counted.
    EXPECT_TRUE(rig.driver().pressKey(ui::Key::Return));
    rig.driver().typeText("12");
    rig.driver().pressKey(ui::Key::Return);
    rig.driver().runUntilIdle();
    EXPECT_EQ(enter->failedAttemptsCount(), 0);
    EXPECT_FALSE(enter->isFailureBannerShown());
    EXPECT_TRUE(rig.driver().pressKey(ui::Key::Backspace));
    EXPECT_TRUE(rig.driver().pressKey(ui::Key::Backspace));
    EXPECT_EQ(enter->currentText(), "");

    // A wrong code: refused, counted, the boxes empty again; they shake (a desktop can't vibrate)
    // and settle back where they were.
    const ui::Rect boxFrame = enter->box(0, 0)->frame();
    rig.driver().typeText("1111");
    rig.driver().advance(0.05);
    EXPECT_LE(enter->box(0, 0)->presentation().transform.tx, -8) << "the boxes shake";
    rig.driver().screenshot(ui::TestDriver::screenshotDir("journeys/passcode") + "/wrong-passcode-shaking-tall.png");
    rig.driver().runUntilIdle();
    EXPECT_TRUE(enter->box(0, 0)->presentation().transform.isIdentity());
    EXPECT_EQ(enter->box(0, 0)->frame(), boxFrame);
    EXPECT_TRUE(passcodeScreen(rig));
    EXPECT_TRUE(enter->isFailureBannerShown());
    EXPECT_EQ(enter->failedAttemptsCount(), 1);
    EXPECT_EQ(enter->currentText(), "");
    rig.shot("wrong-passcode");

    // The right one opens the app.
    rig.driver().typeText("1234");
    rig.driver().runUntilIdle();
    EXPECT_FALSE(passcodeScreen(rig));
    rig.tab(0);
    EXPECT_TRUE(rig.driver().isVisible(*rig.homeScreen()->view()));
    ASSERT_TRUE(rig.waitForRefresh());
    EXPECT_EQ(rig.deviceNames(), std::vector<std::string>{"Recorder"});
    rig.shot("app-open");
}

} // namespace
