// The first-run chooser: the local path, the cloud path with an inline sign-up and a login, the
// refusals and a silent service, against the simulated cloud service on loopback.
#include "AccountFixture.h"

#include "base/stores/AppInfoSqlite.h"
#include "cloud/Account.h"
#include "cloud/DefaultView.h"
#include "cloud/WebRESTData.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/kit/TextField.h"

using namespace ui;

namespace {

// Counts the calls of the chooser's completion callback; the tests compare it with 0 or 1 to tell
// whether the chooser reported that the choice ended.
struct Host {
    int finished = 0;
};

class ChooserTest : public AccountFixture {
protected:
    // Loads the chooser on the fixture's account with a callback that counts into m_host.finished,
    // expects an empty layout error, adds it to the driver's window and runs until idle so that
    // the visibility checks that follow see the laid-out views; the returned pointer keeps the
    // chooser alive for the test.
    std::shared_ptr<DefaultView> place(TestDriver& driver) {
        auto chooser = DefaultView::load(m_account, [this] { ++m_host.finished; });
        EXPECT_EQ(chooser->layoutError(), "");
        driver.window().addSubview(chooser);
        driver.runUntilIdle();
        return chooser;
    }
    Host m_host;
};

} // namespace

// The local path must finish exactly once, leave the login state and the cloud-list flag at "0"
// and send no request at all to the simulated service.
TEST_F(ChooserTest, TheLocalViewChangesNothingAndTellsTheHost) {
    TestDriver driver(Screen::shortScreen());
    auto chooser = place(driver);
    EXPECT_TRUE(driver.isVisible(*chooser->defaultView()));
    EXPECT_FALSE(driver.isVisible(*chooser->cloudView()));
    tapOn(driver, "btnLocalView");
    EXPECT_EQ(m_host.finished, 1);
    const AppInfo info = AppInfoSqlite::getItem();
    EXPECT_EQ(info.p2p_loginState, "0");
    EXPECT_EQ(info.isOnlineDevices, "0");
    EXPECT_TRUE(m_sim.requests().empty());
}

// Walks the whole cloud path: in, back and in again, a sign-up refused for a mismatched
// confirmation, a sign-up accepted that closes its panel without finishing, then a login that
// finishes once and stores the account.
TEST_F(ChooserTest, TheCloudPathSignsUpInlineThenLogsIn) {
    TestDriver driver(Screen::shortScreen());
    auto chooser = place(driver);
    tapOn(driver, "btnCloudView");
    driver.runUntilIdle();
    EXPECT_TRUE(driver.isVisible(*chooser->cloudView()));
    EXPECT_FALSE(driver.isVisible(*chooser->defaultView()));

    // Back to the choice and in again.
    tapOn(driver, "btnBack");
    driver.runUntilIdle();
    EXPECT_TRUE(driver.isVisible(*chooser->defaultView()));
    tapOn(driver, "btnCloudView");
    driver.runUntilIdle();

    // The name typed here, before the sign-up panel opens, is checked again after that panel
    // closes, to show the login panel keeps its fields.
    typeInto(driver, "tfUsername", "dave");
    tapOn(driver, "btnSignup");
    driver.runUntilIdle();
    // The sign-up panel is on top: its fields are found first.
    typeInto(driver, "tfUsername", "dave");
    typeInto(driver, "tfPassword", "pw-2");
    // The confirmation differs from the password, so this tap must raise webacc_alertMsg21 and
    // leave the panel open for the corrected retry.
    typeInto(driver, "tfConfirm", "pw-2x");
    typeInto(driver, "tfEmail", "dave@example.com");
    tapOn(driver, "btnSignup");
    ASSERT_TRUE(closeAlert(driver, "webacc_alertMsg21"));
    typeInto(driver, "tfConfirm", "pw-2");
    tapOn(driver, "btnSignup");
    ASSERT_TRUE(waitNotice(driver, "webacc_alertMsg25"));
    // The sign-up panel counts as closed once no tfConfirm view can be found.
    ASSERT_TRUE(driver.waitFor([&] { return driver.findView("tfConfirm") == nullptr; }, 10));
    EXPECT_EQ(m_host.finished, 0);
    EXPECT_EQ(AppInfoSqlite::getItem().p2p_loginState, "0");
    // The login panel kept what it held.
    EXPECT_EQ(chooser->tfUsername()->text(), "dave");

    typeInto(driver, "tfPassword", "pw-2");
    tapOn(driver, "btnSubmit");
    ASSERT_TRUE(waitNotice(driver, "webacc_alertMsg24"));
    ASSERT_TRUE(driver.waitFor([&] { return m_host.finished == 1; }, 10));
    const AppInfo info = AppInfoSqlite::getItem();
    EXPECT_EQ(info.p2p_loginState, "1");
    EXPECT_EQ(info.isOnlineDevices, "1");  // the home tab opens on the cloud list
    EXPECT_EQ(info.p2p_username, "dave");
    EXPECT_EQ(cloud::Account::storedPassword(), "pw-2");
    // The stored token must be the newest one the simulator issued for dave.
    EXPECT_EQ(AppInfoSqlite::apiToken(info), m_sim.tokensOf("dave").back());
}

TEST_F(ChooserTest, RefusedAndUnansweredLoginsKeepThePanel) {
    // Set before the chooser loads so that the silent-service case ends after 400 ms instead of
    // the default timeout.
    m_account->rest().setTimeout(std::chrono::milliseconds(400));
    TestDriver driver(Screen::shortScreen());
    auto chooser = place(driver);
    tapOn(driver, "btnCloudView");
    driver.runUntilIdle();
    typeInto(driver, "tfUsername", "alice");
    // Only a name is filled in, so the missing password is refused with alertMsg2.
    tapOn(driver, "btnSubmit");
    ASSERT_TRUE(closeAlert(driver, "alertMsg2"));
    typeInto(driver, "tfPassword", "nope");
    tapOn(driver, "btnSubmit");
    ASSERT_TRUE(closeAlert(driver, "webacc_alertMsg20"));
    // NoAnswer keeps the service silent, so this submit ends by the 400 ms timeout with
    // webacc_alertMsg3. None of the three refusals may move off the login panel or finish the
    // chooser.
    cloudsim::Fault fault;
    fault.mode = cloudsim::Fault::Mode::NoAnswer;
    m_sim.setFault(fault);
    tapOn(driver, "btnSubmit");
    ASSERT_TRUE(closeAlert(driver, "webacc_alertMsg3"));
    EXPECT_TRUE(driver.isVisible(*chooser->cloudView()));
    EXPECT_EQ(m_host.finished, 0);
    EXPECT_EQ(AppInfoSqlite::getItem().p2p_loginState, "0");
}

TEST_F(ChooserTest, SignUpRefusalsKeepTheSignUpPanel) {
    TestDriver driver(Screen::shortScreen());
    place(driver);
    tapOn(driver, "btnCloudView");
    driver.runUntilIdle();
    tapOn(driver, "btnSignup");
    driver.runUntilIdle();
    typeInto(driver, "tfUsername", "alice");
    typeInto(driver, "tfPassword", "pw");
    typeInto(driver, "tfConfirm", "pw");
    typeInto(driver, "tfEmail", "alice@example.com");
    tapOn(driver, "btnSignup");
    ASSERT_TRUE(closeAlert(driver, "webacc_alertMsg22"));
    // After the captcha the simulator expects is changed, a fresh name is refused with the captcha
    // alert. A tfConfirm view that can still be found shows the sign-up panel stayed.
    m_sim.setCaptcha("OTHER");
    typeInto(driver, "tfUsername", "erin");
    tapOn(driver, "btnSignup");
    ASSERT_TRUE(closeAlert(driver, "webacc_signupCaptcha"));
    EXPECT_TRUE(driver.findView("tfConfirm"));
}

TEST_F(ChooserTest, CloseLeavesTheStoredStateAndTellsNobody) {
    TestDriver driver(Screen::shortScreen());
    auto chooser = place(driver);
    // As the home screen opens it: at the login panel, back hidden, close shown.
    chooser->btnCloudViewAction();
    chooser->btnBack()->setHidden(true);
    chooser->btnClose()->setHidden(false);
    driver.runUntilIdle();
    tapOn(driver, "btnClose");
    // Close only detaches the chooser from its superview; the completion callback is not called.
    EXPECT_EQ(chooser->superview(), nullptr);
    EXPECT_EQ(m_host.finished, 0);
}

TEST_F(ChooserTest, WithoutACloudServiceTheLoginPanelSaysSo) {
    // An empty base address under kBaseAddressKey is the no-service case: the login panel shows
    // lbNoService, and a submit raises webacc_noService.
    rt::UserDefaults::standard().setString(WebRESTData::kBaseAddressKey, "");
    TestDriver driver(Screen::shortScreen());
    place(driver);
    tapOn(driver, "btnCloudView");
    driver.runUntilIdle();
    EXPECT_TRUE(driver.findView("lbNoService"));
    typeInto(driver, "tfUsername", "alice");
    typeInto(driver, "tfPassword", "secret-1");
    tapOn(driver, "btnSubmit");
    ASSERT_TRUE(closeAlert(driver, "webacc_noService"));
}

TEST_F(ChooserTest, Screenshots) {
    // Each call runs its setup on a driver that TestDriver::screenshots provides, which is why
    // place gets d and not a driver built here; each of the three states must yield two entries.
    EXPECT_EQ(TestDriver::screenshots("account", "chooser", [&](TestDriver& d) { place(d); }).size(), 2u);
    EXPECT_EQ(TestDriver::screenshots("account", "chooser-login", [&](TestDriver& d) {
                  place(d);
                  tapOn(d, "btnCloudView");
                  d.runUntilIdle();
                  typeInto(d, "tfUsername", "alice");
                  typeInto(d, "tfPassword", "secret-1");
              }).size(),
              2u);
    EXPECT_EQ(TestDriver::screenshots("account", "chooser-signup", [&](TestDriver& d) {
                  place(d);
                  tapOn(d, "btnCloudView");
                  d.runUntilIdle();
                  tapOn(d, "btnSignup");
                  d.runUntilIdle();
                  typeInto(d, "tfUsername", "dave");
                  typeInto(d, "tfEmail", "dave@example.com");
              }).size(),
              2u);
}
