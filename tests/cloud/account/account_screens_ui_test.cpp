// The cloud account screen (login panel, account panel, logout) and the sign-up screen, headless
// against the simulated cloud service on loopback.
#include "AccountFixture.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "cloud/Account.h"
#include "cloud/PushSettingViewController.h"
#include "cloud/WebAccountViewController.h"
#include "cloud/WebRESTData.h"
#include "cloud/WebSignUpViewController.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Keychain.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TextField.h"

using namespace ui;

namespace {

// Opens the account screen as the More tab does and logs in through the form's fields; m_nav is
// kept so tests can read the stack after Escape or a sign-up.
class AccountScreenTest : public AccountFixture {
protected:
    // The More tab's stack with the account screen pushed on it, as the shell opens it.
    std::shared_ptr<WebAccountViewController> open(TestDriver& driver) {
        auto more = ui::make<ViewController>();
        m_nav = ui::make<NavigationController>(more);
        // The navigation controller becomes the window's root before the push, so the pushed
        // screen is laid out in the driver's window.
        ViewController::setRootViewController(driver.window(), m_nav);
        auto account = ui::make<WebAccountViewController>(m_account);
        account->setHidesBottomBarWhenPushed(true);
        m_nav->pushViewController(account, false);
        // Lets the push settle before both layout checks, each of which must return an empty
        // string.
        driver.runUntilIdle();
        EXPECT_EQ(account->layoutError(), "");
        EXPECT_EQ(account->panelsLayoutError(), "");
        return account;
    }

    // Fills both fields and taps submit without waiting; callers then wait for the alert or notice
    // that follows.
    void logIn(TestDriver& driver, const std::string& user, const std::string& password) {
        typeInto(driver, "tfUsername", user);
        typeInto(driver, "tfPassword", password);
        tapOn(driver, "btnSubmit");
    }

    static AppInfo appInfo() { return AppInfoSqlite::getItem(); }

    std::shared_ptr<NavigationController> m_nav;
};

// A device row marked P2P with the given uuid and push type, as a sync would store it; the tests
// pass push type "1" for a device registered for pushes.
DeviceInfo cloudDevice(const std::string& uuid, const std::string& pushType) {
    DeviceInfo d;
    d.setDevname("Door");
    d.setUuid(uuid);
    d.setIsP2P("1");
    d.setPushType(pushType);
    return d;
}

} // namespace

// A login whose password cannot be kept in the keychain is not stored: every later silent login
// would fail while the app showed the user logged in. The form says so and the user stays out.
TEST_F(AccountScreenTest, ALoginThatCannotKeepItsPasswordLeavesTheUserLoggedOut) {
    TestDriver driver(Screen::shortScreen());
    auto account = open(driver);
    // A password left in the stored record, so the checks below can show that the failed login
    // does not touch it.
    AppInfoSqlite::modify([](AppInfo& i) { i.p2p_password = "older-secret"; });
    // The keychain file cannot be written; everything else can.
    rt::Keychain::standard().setCommit([](const std::string&) { return false; });
    logIn(driver, "alice", "secret-1");
    const bool told = closeAlert(driver, cloud::Account::kKeychainFailedMessage);
    rt::Keychain::standard().setCommit(nullptr);
    ASSERT_TRUE(told) << topAlertMessage();
    // Waits a fixed 0.3 s on a condition that never holds, giving any late change to the panels or
    // the store time to show before they are checked.
    driver.waitFor([] { return false; }, 0.3);
    EXPECT_FALSE(account->webLoginView()->isHidden());
    EXPECT_TRUE(account->webAccView()->isHidden());
    const AppInfo info = appInfo();
    EXPECT_EQ(info.p2p_loginState, "0");
    EXPECT_EQ(info.p2p_apitoken, "");
    EXPECT_EQ(info.p2p_password, "older-secret") << "the record is left as it was";
    EXPECT_EQ(cloud::Account::storedPassword(), "");

    // With a keychain that works the same login goes through.
    logIn(driver, "alice", "secret-1");
    ASSERT_TRUE(waitNotice(driver, "webacc_alertMsg24"));
    EXPECT_EQ(appInfo().p2p_loginState, "1");
    EXPECT_EQ(cloud::Account::storedPassword(), "secret-1");
}

TEST_F(AccountScreenTest, LogInSeeTheAccountAndLogOut) {
    TestDriver driver(Screen::shortScreen());
    auto account = open(driver);
    EXPECT_FALSE(account->webLoginView()->isHidden());
    EXPECT_TRUE(account->webAccView()->isHidden());
    // lbNoService is absent because SetUp pointed the base address at the simulator.
    EXPECT_FALSE(driver.findView("lbNoService"));

    logIn(driver, "alice", "secret-1");
    // The password field shows bullets only.
    auto* password = dynamic_cast<TextField*>(driver.findView("tfPassword"));
    ASSERT_TRUE(password);
    EXPECT_EQ(password->displayText().find("secret"), std::string::npos);
    ASSERT_TRUE(waitNotice(driver, "webacc_alertMsg24"));
    ASSERT_TRUE(driver.waitFor([&] { return !account->webAccView()->isHidden(); }, 10));
    EXPECT_TRUE(account->webLoginView()->isHidden());
    EXPECT_TRUE(driver.findView("User name: alice"));

    AppInfo info = appInfo();
    EXPECT_EQ(info.p2p_loginState, "1");
    EXPECT_EQ(info.isOnlineDevices, "1");
    EXPECT_EQ(info.p2p_username, "alice");
    EXPECT_EQ(info.p2p_password, "");  // the password lives in the keychain
    EXPECT_EQ(cloud::Account::storedPassword(), "secret-1");
    // Exactly one token was issued to alice, and the stored API token must be that one.
    ASSERT_EQ(m_sim.tokensOf("alice").size(), 1u);
    EXPECT_EQ(AppInfoSqlite::apiToken(info), m_sim.tokensOf("alice")[0]);
    EXPECT_TRUE(m_account->isPullInEvent());

    // A cloud device registered for pushes, as a sync would have stored it.
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(cloudDevice("AB12CD34", "1")));
    // Clears the log so the checks after logout count only the requests the logout sent.
    m_sim.clearRequests();

    // Cancelling the confirmation changes nothing.
    tapOn(driver, "Log Out");
    // Button 0 cancels the confirmation and button 1 confirms it, as the two closes here show.
    ASSERT_TRUE(closeAlert(driver, "webacc_alertMsg13", 0));
    EXPECT_EQ(appInfo().p2p_loginState, "1");
    EXPECT_TRUE(m_sim.requests().empty());

    tapOn(driver, "Log Out");
    ASSERT_TRUE(closeAlert(driver, "webacc_alertMsg13", 1));
    ASSERT_TRUE(driver.waitFor([&] { return !account->webLoginView()->isHidden(); }, 10));
    EXPECT_TRUE(account->webAccView()->isHidden());
    info = appInfo();
    EXPECT_EQ(info.p2p_loginState, "0");
    EXPECT_EQ(info.p2p_apitoken, "");
    EXPECT_EQ(info.isOnlineDevices, "0");  // the home tab is back on the local list
    // The fixture's subscriber counted exactly one logout report.
    EXPECT_EQ(m_refreshOnlineState, 1);
    EXPECT_TRUE(P2PDeviceInfoSqlite::getDeviceInfoList().empty());
    EXPECT_EQ(rt::UserDefaults::standard().stringForKey("webaccloggedout"), "1");
    // The logout unregisters the stored push device by its uuid, in one request whose devicesnlist
    // holds just that uuid.
    auto unregister = m_sim.requestsTo("mobiledevice.unregisterEx");
    ASSERT_EQ(unregister.size(), 1u);
    EXPECT_EQ(unregister[0].json["devicesnlist"], nlohmann::json::array({"AB12CD34"}));
}

// The login panel from the keyboard: Tab from the user name to the password, Enter logs in, Enter
// closes the alert, and Escape leaves the screen.
TEST_F(AccountScreenTest, TheKeyboardLogsInAndGoesBack) {
    TestDriver driver(Screen::shortScreen());
    auto account = open(driver);
    typeInto(driver, "tfUsername", "alice");
    // The test expects pressKey to report Tab as handled and the focus to move to the password
    // field.
    EXPECT_TRUE(driver.pressKey(Key::Tab));
    auto* password = dynamic_cast<TextField*>(driver.findView("tfPassword"));
    ASSERT_TRUE(password);
    EXPECT_TRUE(password->isFirstResponder());
    driver.typeText("secret-1");
    EXPECT_TRUE(driver.pressKey(Key::Return));
    ASSERT_TRUE(waitNotice(driver, "webacc_alertMsg24"));
    ASSERT_TRUE(driver.waitFor([&] { return !account->webAccView()->isHidden(); }, 10));
    // Enter on the password field logs in, and no alert may remain open after the notice.
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    EXPECT_EQ(appInfo().p2p_username, "alice");
    EXPECT_TRUE(driver.pressKey(Key::Escape));
    driver.runUntilIdle();
    EXPECT_EQ(m_nav->viewControllers().size(), 1u);
}

TEST_F(AccountScreenTest, OpensOnTheAccountPanelWhenLoggedInWithoutAToken) {
    // Stores a login with an empty token before the screen opens; the screen must still open on
    // the account panel.
    m_account->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "alice", "secret-1");
    TestDriver driver(Screen::shortScreen());
    auto account = open(driver);
    EXPECT_FALSE(account->webAccView()->isHidden());
    EXPECT_TRUE(account->webLoginView()->isHidden());
    EXPECT_TRUE(driver.findView("User name: alice"));
}

TEST_F(AccountScreenTest, RefusalsSayWhyAndLeaveThePanelUsable) {
    TestDriver driver(Screen::shortScreen());
    auto account = open(driver);
    struct Case {
        const char* user;
        const char* password;
        const char* message;
    } cases[] = {
        {"alice", "", "alertMsg2"},
        {"", "secret-1", "alertMsg2"},
        {"bob", "secret-1", "webacc_alertMsg19"},
        {"alice", "wrong", "webacc_alertMsg20"},
    };
    // Each case must leave the login panel shown and the user name as typed, so the next case
    // starts from a usable form.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        logIn(driver, c.user, c.password);
        ASSERT_TRUE(closeAlert(driver, c.message));
        EXPECT_FALSE(account->webLoginView()->isHidden());
        EXPECT_EQ(dynamic_cast<TextField*>(driver.findView("tfUsername"))->text(), c.user);
    }
    // Empty fields send nothing.
    EXPECT_EQ(m_sim.requestsTo("users/login").size(), 2u);
    // None of the refusals stored a login.
    EXPECT_EQ(appInfo().p2p_loginState, "0");
}

TEST_F(AccountScreenTest, ASilentServiceShowsTheConnectionMessage) {
    // A 400 ms client timeout against a service that never answers keeps the wait for the
    // connection message well inside the helpers' 10 s limit.
    m_account->rest().setTimeout(std::chrono::milliseconds(400));
    cloudsim::Fault fault;
    fault.mode = cloudsim::Fault::Mode::NoAnswer;
    m_sim.setFault(fault);
    TestDriver driver(Screen::shortScreen());
    auto account = open(driver);
    logIn(driver, "alice", "secret-1");
    ASSERT_TRUE(closeAlert(driver, "webacc_alertMsg3"));
    EXPECT_FALSE(account->webLoginView()->isHidden());
    EXPECT_EQ(appInfo().p2p_loginState, "0");

    // Once the service answers again the same panel logs in.
    m_sim.clearFault();
    // The fields still hold what logIn typed, so one tap on submit retries the same login.
    tapOn(driver, "btnSubmit");
    ASSERT_TRUE(waitNotice(driver, "webacc_alertMsg24"));
    EXPECT_TRUE(driver.waitFor([&] { return !account->webAccView()->isHidden(); }, 10));
}

TEST_F(AccountScreenTest, WithoutACloudServiceThePanelSaysSoAndSendsNothing) {
    // An empty base address means no cloud service: the panel shows lbNoService, and a login
    // attempt only shows an alert and sends nothing.
    rt::UserDefaults::standard().setString(WebRESTData::kBaseAddressKey, "");
    TestDriver driver(Screen::shortScreen());
    auto account = open(driver);
    EXPECT_TRUE(driver.findView("lbNoService"));
    logIn(driver, "alice", "secret-1");
    ASSERT_TRUE(closeAlert(driver, "webacc_noService"));
    EXPECT_TRUE(m_sim.requests().empty());
}

TEST_F(AccountScreenTest, SignUpChecksTheFormThenReturnsToTheLoginPanel) {
    TestDriver driver(Screen::shortScreen());
    auto account = open(driver);
    tapOn(driver, "btnSignUp");
    driver.runUntilIdle();
    auto* signUp = dynamic_cast<WebSignUpViewController*>(m_nav->topViewController());
    ASSERT_TRUE(signUp);
    EXPECT_EQ(signUp->layoutError(), "");

    auto fill = [&](const char* user, const char* pw, const char* confirm, const char* email) {
        typeInto(driver, "tfUsername", user);
        typeInto(driver, "tfPassword", pw);
        typeInto(driver, "tfConfirm", confirm);
        typeInto(driver, "tfEmail", email);
        tapOn(driver, "btnSignUp");
    };
    // Both form errors are caught before any request: a confirmation that differs only in case,
    // then an address without a top-level domain, so no signup request is logged yet.
    fill("carol", "pw-1", "PW-1", "carol@example.com");
    ASSERT_TRUE(closeAlert(driver, "webacc_alertMsg21"));
    fill("carol", "pw-1", "pw-1", "carol@example");
    ASSERT_TRUE(closeAlert(driver, "webacc_alertMsg26"));
    EXPECT_TRUE(m_sim.requestsTo("users/signup").empty());

    // The simulator already holds alice, so this signup reaches the service and is refused, and
    // the sign-up screen stays on top.
    fill("alice", "pw-1", "pw-1", "alice@example.com");  // the name is taken
    ASSERT_TRUE(closeAlert(driver, "webacc_alertMsg22"));
    EXPECT_EQ(m_nav->topViewController(), signUp);

    fill("carol", "pw-1", "pw-1", "carol@example.com");
    ASSERT_TRUE(waitNotice(driver, "webacc_alertMsg25"));
    // After the success notice the sign-up screen is popped and the account screen is on top
    // again.
    ASSERT_TRUE(driver.waitFor([&] { return m_nav->topViewController() == account.get(); }, 10));
    auto signups = m_sim.requestsTo("users/signup");
    // Two requests reached the service: the refused one for alice and this one for carol.
    ASSERT_EQ(signups.size(), 2u);
    EXPECT_EQ(signups[1].json["email"], "carol@example.com");
    // Not logged in, and the login panel's fields were not filled.
    EXPECT_EQ(appInfo().p2p_loginState, "0");
    EXPECT_EQ(dynamic_cast<TextField*>(driver.findView("tfUsername"))->text(), "");
}

TEST_F(AccountScreenTest, SignUpAgainstASilentServiceSaysItCouldNotReachIt) {
    m_account->rest().setTimeout(std::chrono::milliseconds(400));
    cloudsim::Fault fault;
    // The Close fault must lead to the same connection message as a service that does not answer,
    // and the sign-up screen stays open.
    fault.mode = cloudsim::Fault::Mode::Close;
    m_sim.setFault(fault);
    TestDriver driver(Screen::shortScreen());
    open(driver);
    tapOn(driver, "btnSignUp");
    driver.runUntilIdle();
    typeInto(driver, "tfUsername", "carol");
    typeInto(driver, "tfPassword", "pw-1");
    typeInto(driver, "tfConfirm", "pw-1");
    typeInto(driver, "tfEmail", "carol@example.com");
    tapOn(driver, "btnSignUp");
    ASSERT_TRUE(closeAlert(driver, "webacc_alertMsg3"));
    EXPECT_TRUE(dynamic_cast<WebSignUpViewController*>(m_nav->topViewController()));
}

TEST_F(AccountScreenTest, Screenshots) {
    // Each screenshots call is expected to give two paths for its setup; the setups cover login, a
    // half-filled sign-up, the account panel, the logout confirmation and the screen without a
    // service.
    auto paths = TestDriver::screenshots("account", "login", [&](TestDriver& d) { open(d); });
    EXPECT_EQ(paths.size(), 2u);
    paths = TestDriver::screenshots("account", "signup", [&](TestDriver& d) {
        open(d);
        tapOn(d, "btnSignUp");
        d.runUntilIdle();
        typeInto(d, "tfUsername", "carol");
        typeInto(d, "tfPassword", "pw-1");
    });
    EXPECT_EQ(paths.size(), 2u);
    paths = TestDriver::screenshots("account", "account", [&](TestDriver& d) {
        m_account->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "alice", "secret-1");
        open(d);
    });
    EXPECT_EQ(paths.size(), 2u);
    paths = TestDriver::screenshots("account", "logout-confirm", [&](TestDriver& d) {
        open(d);
        tapOn(d, "Log Out");
        waitAlert(d, "webacc_alertMsg13");
    });
    EXPECT_EQ(paths.size(), 2u);
    // The no-service shot needs an empty base address and a logged-out record, because the account
    // setup above stored a login.
    rt::UserDefaults::standard().setString(WebRESTData::kBaseAddressKey, "");
    AppInfoSqlite::modify([](AppInfo& i) { i.p2p_loginState = "0"; });
    paths = TestDriver::screenshots("account", "login-no-service", [&](TestDriver& d) { open(d); });
    EXPECT_EQ(paths.size(), 2u);
}
