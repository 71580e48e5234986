/*
 * UI tests of the passcode settings list and the passcode screen, driven through a test driver
 * with a simulated window, keyboard and clock. They cover setting, changing and turning off the
 * passcode, keyboard input, a mismatched confirmation, wrong entries and lockout, and the shake
 * after a wrong code. They also cover lockout at launch across relaunches, keychain writes that
 * are refused, and screenshots at two screen sizes. The fixture makes the settings list the root
 * of a navigation controller in the driver's window. open() taps a row by its localized text and
 * returns the passcode screen it presented, and type() feeds digits and lets the UI settle before
 * the test looks.
 */
#include "kry/BuildPaths.h"
#include "app/passcode/VqPasscodeLock.h"
#include "platform/ui/kit/Kit.h"
#include "platform/ui/Make.h"
#include "app/passcode/VqPasscodeSettingsViewController.h"
#include "app/passcode/VqPasscodeViewController.h"

#include "app/shell/AppDelegate.h"
#include "base/Common.h"
#include "base/ScreenDirectory.h"
#include "support/ShellTestHome.h"
#include "platform/audio/SystemSound.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Keychain.h"
#include "platform/ui/Animation.h"
#include "platform/runtime/StringTable.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TableView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// Creates the screenshot folder under the build directory on each call, so any test may be the
// first to write there.
std::string shotDir() {
    std::string dir = std::string(KRY_BINARY_DIR) + "/screenshots/app";
    rt::Files::createDirectories(dir);
    return dir;
}

struct SettingsListener {
    int changes = 0;
};

class PasscodeScreens : public ::testing::Test {
protected:
    void SetUp() override {
        ui::registerKitClasses();
        list = ui::make<VqPasscodeSettingsViewController>();
        // Counts each change the list reports, so tests can check that a cancelled or refused
        // change reports nothing.
        list->on_settings_changed = [this](VqPasscodeSettingsViewController&) { ++listener.changes; };
        nav = ui::make<ui::NavigationController>(list);
        ui::ViewController::setRootViewController(driver.window(), nav);
        // Lets the list finish appearing before a test looks for its rows.
        driver.runUntilIdle();
    }
    // Taps a row of the list by its text; answers the passcode screen that came up.
    VqPasscodeViewController* open(const std::string& key) {
        ui::View* row = driver.findViewWithText(Common::LocalizedString(key));
        EXPECT_TRUE(row) << key;
        if (!row) return nullptr;
        driver.tap(*row);
        driver.runUntilIdle();
        auto screen = list->presentedPasscodeScreen();
        // Null unless the presented screen has finished appearing, so a caller's ASSERT stops
        // before typing into a screen that is still coming in.
        return screen && screen->appearance() == ui::ViewController::Appearance::Appeared ? screen.get() : nullptr;
    }
    bool presented() { return nav->presentedViewController() != nullptr; }
    void type(const std::string& digits) {
        driver.typeText(digits);
        driver.runUntilIdle();
    }

    ShellTestHome home;
    ui::TestDriver driver;
    SettingsListener listener;
    std::shared_ptr<VqPasscodeSettingsViewController> list;
    std::shared_ptr<ui::NavigationController> nav;
    VqPasscodeLock& lock = VqPasscodeLock::sharedLock();
};

TEST_F(PasscodeScreens, SetChangeAndTurnOff) {
    EXPECT_TRUE(driver.findViewWithText(Common::LocalizedString("password_on")));
    driver.screenshot(shotDir() + "/passcode_settings_off_tall.png");

    // Set: the passcode, then again.
    VqPasscodeViewController* screen = open("password_on");
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->mode(), VqPasscodeViewController::Mode::Set);
    EXPECT_EQ(screen->panelCount(), 2u);
    // Two typed digits fill boxes 0 and 1 of panel 0 while box 2 stays empty.
    type("12");
    EXPECT_TRUE(screen->isBoxFilled(0, 1));
    EXPECT_FALSE(screen->isBoxFilled(0, 2));
    driver.screenshot(shotDir() + "/passcode_set_tall.png");
    type("34");
    EXPECT_EQ(screen->currentPanel(), 1u);
    type("1234");
    EXPECT_FALSE(presented());
    EXPECT_TRUE(lock.isPasscodeRequired());
    EXPECT_EQ(lock.passcode(), "1234");
    EXPECT_EQ(listener.changes, 1);
    EXPECT_TRUE(driver.findViewWithText(Common::LocalizedString("password_off")));

    // Change: old, a new one equal to the old is refused, then a new one twice.
    screen = open("password_change");
    ASSERT_TRUE(screen);
    // Change mode has three panels: the old passcode, the new one, then the new one again.
    EXPECT_EQ(screen->panelCount(), 3u);
    type("1234");
    EXPECT_EQ(screen->currentPanel(), 1u);
    // A new passcode equal to the old one keeps panel 1, shows the password_different warning and
    // empties the field; a different one moves on and clears the warning.
    type("1234");
    EXPECT_EQ(screen->currentPanel(), 1u);
    EXPECT_EQ(screen->warningText(), Common::LocalizedString("password_different"));
    EXPECT_EQ(screen->currentText(), "");
    type("5678");
    EXPECT_EQ(screen->currentPanel(), 2u);
    EXPECT_EQ(screen->warningText(), "");
    type("5678");
    EXPECT_FALSE(presented());
    EXPECT_EQ(lock.passcode(), "5678");

    // Turn off with the passcode.
    screen = open("password_off");
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->mode(), VqPasscodeViewController::Mode::TurnOff);
    type("5678");
    EXPECT_FALSE(presented());
    EXPECT_FALSE(lock.isPasscodeRequired());
    EXPECT_EQ(lock.passcode(), "");
    // Set and change reported one change each, and turning off makes the third.
    EXPECT_EQ(listener.changes, 3);

    // With the lock off the change row does nothing.
    ui::View* change = driver.findViewWithText(Common::LocalizedString("password_change"));
    ASSERT_TRUE(change);
    // While the lock is off the change row presents nothing.
    driver.tap(*change);
    driver.runUntilIdle();
    EXPECT_FALSE(presented());
}

// The passcode from a desktop keyboard: digits and Backspace only, Escape cancels, Enter on a
// whole code moves on and sets it (on a part of one it does nothing).
TEST_F(PasscodeScreens, KeysTakeDigitsAndBackspaceEnterConfirmsAndEscapeCancels) {
    VqPasscodeViewController* screen = open("password_on");
    ASSERT_TRUE(screen);
    // Letters and spaces are dropped, so only 1 and 2 reach the field.
    for (const char* typed : {"1", "a", " ", "2"}) type(typed);
    EXPECT_EQ(screen->currentText(), "12");
    ui::Pasteboard::general().setString("x9");
    // Pasting text that holds a letter adds nothing either.
    driver.pressKey(ui::Key::V, ui::kModCtrl);
    EXPECT_EQ(screen->currentText(), "12");
    EXPECT_TRUE(driver.pressKey(ui::Key::Backspace));
    EXPECT_EQ(screen->currentText(), "1");
    EXPECT_TRUE(screen->isBoxFilled(0, 0));
    EXPECT_FALSE(screen->isBoxFilled(0, 1));
    // Escape dismisses the screen without storing anything, so the lock stays off.
    EXPECT_TRUE(driver.pressKey(ui::Key::Escape));
    driver.runUntilIdle();
    EXPECT_FALSE(presented());
    EXPECT_FALSE(lock.isPasscodeRequired());

    screen = open("password_on");
    ASSERT_TRUE(screen);
    type("78");
    // Return on two digits stays on panel 0. On four digits it moves to the confirmation, and on a
    // matching confirmation it stores 7812.
    driver.pressKey(ui::Key::Return);
    EXPECT_EQ(screen->currentPanel(), 0u) << "two digits are no code yet";
    type("12");
    driver.pressKey(ui::Key::Return);
    EXPECT_EQ(screen->currentPanel(), 1u);
    type("7812");
    driver.pressKey(ui::Key::Return);
    driver.runUntilIdle();
    EXPECT_FALSE(presented());
    EXPECT_EQ(lock.passcode(), "7812");
}

TEST_F(PasscodeScreens, AConfirmationThatDiffersStartsTheSetPanelAgain) {
    VqPasscodeViewController* screen = open("password_on");
    ASSERT_TRUE(screen);
    // A confirmation that differs sends the screen back to panel 0 with the password_error warning
    // and every box emptied, and nothing is stored until a pair matches.
    type("1111");
    type("2222");
    EXPECT_EQ(screen->currentPanel(), 0u);
    EXPECT_EQ(screen->warningText(), Common::LocalizedString("password_error"));
    EXPECT_EQ(screen->currentText(), "");
    EXPECT_FALSE(screen->isBoxFilled(0, 0));
    driver.screenshot(shotDir() + "/passcode_mismatch_tall.png");
    EXPECT_FALSE(lock.isPasscodeRequired());
    type("3333");
    type("3333");
    EXPECT_EQ(lock.passcode(), "3333");
}

TEST_F(PasscodeScreens, WrongEntriesShowTheCountAndLockForTheHour) {
    ASSERT_TRUE(lock.setPasscode("1234"));
    // viewWillAppear is called by hand so the list shows the rows of the lock that was just turned
    // on outside it.
    list->viewWillAppear(false);
    VqPasscodeViewController* screen = open("password_off");
    ASSERT_TRUE(screen);
    type("0000");
    EXPECT_TRUE(screen->isFailureBannerShown());
    // The banner uses the singular text for one failure and the formatted plural for two; the
    // literal English strings pin the string table's values.
    EXPECT_EQ(screen->failureBannerText(), Common::LocalizedString("password_attempt_one"));
    EXPECT_EQ(screen->failureBannerText(), "1 failed attempt");
    type("0000");
    EXPECT_EQ(screen->failureBannerText(), rt::StringTable::main().format("password_attempt", {2}));
    EXPECT_EQ(screen->failureBannerText(), "2 failed attempts");
    // Failures three to five reach the limit of five, so the screen locks and its first title line
    // says to try again an hour later.
    for (int i = 3; i <= 5; ++i) type("0000");
    EXPECT_EQ(screen->failedAttemptsCount(), 5);
    EXPECT_TRUE(screen->isLockedOut());
    EXPECT_EQ(screen->titleLineText(0), Common::LocalizedString("password_hourlater"));
    driver.screenshot(shotDir() + "/passcode_locked_tall.png");
    // An entry after the lockout is ignored even when it is right: the lock stays on and the
    // screen stays up.
    type("1234"); // typed after the lockout: changes nothing
    EXPECT_TRUE(lock.isPasscodeRequired());
    EXPECT_TRUE(presented());
}

// A wrong code: where a phone vibrates, the code boxes shake sideways, together, and settle back
// where they were; only their transform moves, never their place.
TEST_F(PasscodeScreens, AWrongCodeShakesTheBoxesThatThenSettleBack) {
    ASSERT_TRUE(lock.setPasscode("1234"));
    list->viewWillAppear(false);
    VqPasscodeViewController* screen = open("password_off");
    ASSERT_TRUE(screen);
    std::vector<ui::Rect> frames;
    std::vector<ui::Point> centres;
    // Keeps each box's frame and centre before the failure, to compare against during and after
    // the shake.
    for (int i = 0; i < VqPasscodeViewController::kDigits; ++i) {
        ASSERT_TRUE(screen->box(0, i));
        frames.push_back(screen->box(0, i)->frame());
        centres.push_back(screen->box(0, i)->center());
    }
    const rt::Image atRest = driver.capture();
    const uint64_t vibrations = audio::SystemSound::vibrationCount();
    driver.typeText("0000");
    // A wrong code vibrates exactly once.
    EXPECT_EQ(audio::SystemSound::vibrationCount(), vibrations + 1);
    EXPECT_TRUE(screen->isFailureBannerShown());

    double widest = 0, left = 0, right = 0;
    rt::Image midShake;
    // Steps 30 frames of 1/60 s. At every step all boxes share one horizontal translation while
    // their centres stay put, so only the drawn position moves.
    for (int frame = 0; frame < 30; ++frame) { // half a second
        driver.advance(1.0 / 60);
        const double dx = screen->box(0, 0)->presentation().transform.tx;
        for (int i = 0; i < VqPasscodeViewController::kDigits; ++i) {
            EXPECT_DOUBLE_EQ(screen->box(0, i)->presentation().transform.tx, dx) << "box " << i;
            EXPECT_EQ(screen->box(0, i)->center(), centres[size_t(i)]) << "box " << i; // only drawn away
        }
        left = std::min(left, dx);
        right = std::max(right, dx);
        if (std::abs(dx) > widest) {
            widest = std::abs(dx);
            // Keeps the capture at the widest offset so far, to show the shake is visible on
            // screen and not only in the transforms.
            midShake = driver.capture();
            if (widest >= 10) driver.screenshot(shotDir() + "/passcode_wrong_shaking_tall.png");
        }
    }
    // Both ways, by more than a hair, and over within half a second.
    EXPECT_LE(left, -8);
    EXPECT_GE(right, 8);
    EXPECT_GT(ui::imageDifference(atRest, midShake), 0.0);
    for (int i = 0; i < VqPasscodeViewController::kDigits; ++i) {
        const ui::View& box = *screen->box(0, i);
        EXPECT_FALSE(ui::Animation::hasRunningAnimations(box));
        EXPECT_TRUE(box.presentation().transform.isIdentity()) << "box " << i;
        EXPECT_TRUE(box.transform().isIdentity()) << "box " << i;
        EXPECT_EQ(box.frame(), frames[size_t(i)]) << "box " << i;
    }

    // A second wrong code while the first shake runs starts the shake again; it still ends home.
    type("0000");
    driver.typeText("1111");
    driver.advance(0.08);
    driver.typeText("2222");
    driver.runUntilIdle();
    EXPECT_EQ(screen->failedAttemptsCount(), 4);
    for (int i = 0; i < VqPasscodeViewController::kDigits; ++i) {
        EXPECT_TRUE(screen->box(0, i)->presentation().transform.isIdentity()) << "box " << i;
        EXPECT_TRUE(screen->box(0, i)->transform().isIdentity()) << "box " << i;
    }
}

// The launch screen on a fake clock: five failures, relaunches within the hour and after it.
TEST(PasscodeAtLaunch, LockoutLastsTheRestOfTheHourAcrossRestarts) {
    ui::registerKitClasses();
    ShellTestHome home;
    rt::UserDefaults::standard().setString("is_default", "false");
    ASSERT_TRUE(VqPasscodeLock::sharedLock().setPasscode("1234"));
    ui::TestDriver driver;

    // Builds a fresh AppDelegate on the shared window with an exit that does nothing, so the app
    // can be launched again in the same process.
    auto launch = [&]() {
        AppDelegate::Options o;
        o.window = driver.sharedWindow();
        o.exitProcess = [](int) {};
        auto app = std::make_unique<AppDelegate>(o);
        app->didFinishLaunchingWithOptions();
        driver.runUntilIdle();
        return app;
    };
    // At launch the passcode screen is the top of a navigation controller presented over the main
    // tab bar controller; null once it is gone.
    auto passcodeOf = [](AppDelegate& app) -> VqPasscodeViewController* {
        auto* nav = dynamic_cast<ui::NavigationController*>(app.mainTabBarController()->presentedViewController());
        return nav ? dynamic_cast<VqPasscodeViewController*>(nav->topViewController()) : nullptr;
    };

    auto app = launch();
    VqPasscodeViewController* screen = passcodeOf(*app);
    ASSERT_TRUE(screen);
    // Four failures, a correct entry, then one more failure in the same hour: the correct entry
    // cleared the record, so that one failure counts alone.
    for (int i = 0; i < 4; ++i) {
        driver.typeText("9999");
        driver.runUntilIdle();
    }
    EXPECT_FALSE(screen->isLockedOut());
    driver.typeText("1234");
    driver.runUntilIdle();
    EXPECT_FALSE(passcodeOf(*app)) << "the right passcode opens the app";

    // One minute later, after a relaunch, a single failure counts as one, because the correct
    // entry cleared the earlier four; four more make five and lock.
    driver.clock().advance(std::chrono::minutes(1));
    app.reset();
    home.relaunch();
    app = launch();
    screen = passcodeOf(*app);
    ASSERT_TRUE(screen);
    driver.typeText("9999");
    driver.runUntilIdle();
    EXPECT_FALSE(screen->isLockedOut()) << "a correct entry clears the record";
    EXPECT_EQ(screen->failedAttemptsCount(), 1);
    for (int i = 0; i < 4; ++i) {
        driver.typeText("9999");
        driver.runUntilIdle();
    }
    EXPECT_TRUE(screen->isLockedOut());

    // A relaunch 58 minutes later: still locked, no keypad.
    driver.clock().advance(std::chrono::minutes(58));
    app.reset();
    home.relaunch();
    app = launch();
    screen = passcodeOf(*app);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->isLockedOut());
    EXPECT_EQ(screen->titleLineText(0), Common::LocalizedString("password_hourlater"));
    // A locked screen has no first responder, so there is no keypad and even the right passcode
    // leaves it up.
    EXPECT_FALSE(driver.window().firstResponder()) << "no keypad";
    driver.typeText("1234");
    driver.runUntilIdle();
    EXPECT_TRUE(passcodeOf(*app));

    // Once the oldest of the five is an hour old the keypad is back and the passcode opens.
    driver.clock().advance(std::chrono::minutes(2));
    app.reset();
    home.relaunch();
    app = launch();
    screen = passcodeOf(*app);
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->isLockedOut());
    EXPECT_EQ(driver.window().firstResponder(), screen->currentField());
    driver.typeText("1234");
    driver.runUntilIdle();
    EXPECT_FALSE(passcodeOf(*app));
}

// Return on the launch screen with an empty or incomplete code is no attempt: it never counts as a
// failure, so it can never lock the app.
TEST(PasscodeAtLaunch, ReturnOnAnIncompleteCodeIsNoAttempt) {
    ui::registerKitClasses();
    ShellTestHome home;
    rt::UserDefaults::standard().setString("is_default", "false");
    ASSERT_TRUE(VqPasscodeLock::sharedLock().setPasscode("1234"));
    ui::TestDriver driver;
    AppDelegate::Options o;
    o.window = driver.sharedWindow();
    o.exitProcess = [](int) {};
    auto app = std::make_unique<AppDelegate>(o);
    app->didFinishLaunchingWithOptions();
    driver.runUntilIdle();
    auto* nav = dynamic_cast<ui::NavigationController*>(app->mainTabBarController()->presentedViewController());
    ASSERT_TRUE(nav);
    auto* screen = dynamic_cast<VqPasscodeViewController*>(nav->topViewController());
    ASSERT_TRUE(screen);
    // Return with an empty field or one to three digits must record nothing. The field is emptied
    // after each case so the next one starts blank.
    for (const char* typed : {"", "", "1", "12", "123", "", ""}) {
        SCOPED_TRACE(std::string("typed \"") + typed + "\"");
        if (*typed) driver.typeText(typed);
        screen->currentField()->returnKeyPressed();
        driver.runUntilIdle();
        EXPECT_EQ(screen->failedAttemptsCount(), 0);
        EXPECT_FALSE(screen->isFailureBannerShown());
        EXPECT_FALSE(screen->isLockedOut());
        while (!screen->currentText().empty()) screen->currentField()->deleteBackward();
    }
    // No failure time is stored at all, not just none that counts.
    EXPECT_TRUE(VqPasscodeLock::sharedLock().failureTimes().empty());
    driver.typeText("1234");
    driver.runUntilIdle();
    EXPECT_FALSE(app->mainTabBarController()->presentedViewController()) << "the right passcode still opens";
}

// A passcode change the keychain does not take is told as such: no change is reported, the lock
// stays as it was, and the screen says that nothing changed.
TEST_F(PasscodeScreens, AKeychainThatRefusesTheWriteIsToldNotClaimed) {
    // The keychain's file can't be written (a full or failing disk).
    auto refuse = [](bool on) {
        // A commit that returns false makes every keychain write fail; null is passed to lift it
        // once the entries are typed.
        rt::Keychain::standard().setCommit(on ? rt::Files::Commit([](const std::string&) { return false; }) : nullptr);
    };
    auto notSavedAlert = [&] {
        for (auto& a : ui::AlertView::visibleAlerts())
            if (a->message() == Common::LocalizedString("password_notSaved")) return a;
        return std::shared_ptr<ui::AlertView>();
    };
    struct Case {
        const char* name;
        const char* row;
        bool lockOnBefore;
    };
    // Each case starts from the lock state it needs and refuses writes only while the entries are
    // typed. It then expects the password_notSaved alert, no reported change and the lock as it
    // was, and dismissing the alert closes the screen.
    for (const Case& c : {Case{"turning the lock on", "password_on", false},
                          Case{"changing the passcode", "password_change", true},
                          Case{"turning the lock off", "password_off", true}}) {
        SCOPED_TRACE(c.name);
        if (c.lockOnBefore) ASSERT_TRUE(lock.setPasscode("1234"));
        else ASSERT_TRUE(lock.turnOff());
        list->viewWillAppear(false);
        const int changes = listener.changes;
        VqPasscodeViewController* screen = open(c.row);
        ASSERT_TRUE(screen);
        refuse(true);
        // Change and turn off first ask for the old passcode; turning off needs nothing more,
        // while the others enter the new one twice.
        if (c.lockOnBefore) type("1234");
        if (std::string(c.row) != "password_off") {
            type("5678");
            type("5678");
        }
        refuse(false);
        auto alert = notSavedAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(listener.changes, changes);
        EXPECT_EQ(lock.isPasscodeRequired(), c.lockOnBefore);
        EXPECT_EQ(lock.passcode(), c.lockOnBefore ? "1234" : "");
        alert->dismissWithClickedButtonIndex(0, false);
        driver.runUntilIdle();
        EXPECT_FALSE(presented());
    }
}

TEST(PasscodeScreenshots, BothSizes) {
    ui::registerKitClasses();
    // Each size gets its own home and driver, and two digits are typed so the screenshot shows
    // filled and empty boxes together.
    for (auto [screen, name] : {std::pair{ui::Screen::shortScreen(), "short"}, std::pair{ui::Screen::tallScreen(), "tall"}}) {
        ShellTestHome home;
        ui::TestDriver driver(screen);
        auto vc = ui::make<VqPasscodeViewController>(VqPasscodeViewController::Mode::Set);
        auto nav = ui::make<ui::NavigationController>(vc);
        ui::ViewController::setRootViewController(driver.window(), nav);
        driver.runUntilIdle();
        driver.typeText("12");
        driver.runUntilIdle();
        EXPECT_TRUE(driver.screenshot(shotDir() + "/passcode_set_" + name + ".png"));
    }
}

} // namespace
