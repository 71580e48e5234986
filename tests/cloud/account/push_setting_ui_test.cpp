// The push settings screen: download, change and upload against the simulated cloud service, the
// window's times shown in local time and sent in UTC with the offset of today in a zone with
// daylight saving time, the picker's order rule, and the failures.
#include "AccountFixture.h"

#include "base/stores/AppInfoSqlite.h"
#include "cloud/Account.h"
#include "cloud/PushSettingViewController.h"
#include "cloud/WebRESTData.h"
#include "platform/runtime/StringTable.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/Switch.h"
#include "platform/ui/kit/Toast.h"

#include <condition_variable>
#include <ctime>
#include <mutex>

using namespace ui;
using json = nlohmann::json;

namespace {

// "HH:MM:SS" of a time of day, moved from one zone to the other on the day of now, by the C library.
std::string utcOfLocal(int hour, int minute) {
    // Fixes today's local date, puts the requested hour and minute into it and lets mktime turn it
    // into a time_t. gmtime_r then gives the UTC clock time. In the test zone with summer time
    // today (UTC+2), local 06:00 gives "04:00:00".
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_isdst = -1 makes mktime work out for itself whether summer time applies at that hour,
    // instead of reusing the flag that localtime_r set.
    tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = 0, tm.tm_isdst = -1;
    const std::time_t t = mktime(&tm);
    std::tm utc{};
    gmtime_r(&t, &utc);
    // Sixteen bytes hold "HH:MM:00" and its terminator with room to spare.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:00", utc.tm_hour, utc.tm_min);
    return text;
}

class PushSettingTest : public AccountFixture {
protected:
    // Puts the process in a zone with summer time around today, logs alice in against the
    // simulator and stores that login, then seeds the push config with a 06:00 to 10:00 local
    // window sent as UTC.
    void SetUp() override {
        AccountFixture::SetUp();
        // Summer time covers today and not 1 January, so the two offsets differ by an hour.
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        // Summer time runs from two days before to three days after today's UTC day of the year,
        // kept to days 5 through 364 so that 1 January (day 0) stays outside it. For example, day
        // 100 gives "98/0" to "103/0".
        const int first = std::max(utc.tm_yday - 2, 5), last = std::min(utc.tm_yday + 3, 364);
        // In this POSIX rule TST is UTC+1, and TDT, with no offset of its own, is one hour ahead
        // at UTC+2.
        setZone("TST-1TDT," + std::to_string(first) + "/0," + std::to_string(last) + "/0");
        std::string token;
        // The login must return 0 and fill in token. Storing the token as an account-screen login
        // gives the screen's requests a token the simulator accepts.
        ASSERT_EQ(m_account->rest().loginWithUsername("alice", "secret-1", &token), 0);
        m_account->storeLogin(cloud::Account::LoginForm::AccountScreen, token, "alice", "secret-1");
        // The push config is keyed by "push-1", the device token that FailuresOfEachKind writes
        // before each case.
        m_sim.setPushConfig("push-1", json{{"bsleeptime", utcOfLocal(6, 0)}, {"esleeptime", utcOfLocal(10, 0)},
                                           {"pushenable", 1}, {"sleepenable", 1}});
    }

    std::shared_ptr<PushSettingViewController> open(TestDriver& driver) {
        // An empty root controller sits under the screen, so the stack holds two controllers while
        // the screen is shown. The tests detect the screen leaving when the count drops back to 1.
        m_nav = ui::make<NavigationController>(ui::make<ViewController>());
        ViewController::setRootViewController(driver.window(), m_nav);
        auto screen = ui::make<PushSettingViewController>(m_account);
        screen->setHidesBottomBarWhenPushed(true);
        // The push runs without animation, and the run until idle that follows lets the screen lay
        // out before its layout error is checked.
        m_nav->pushViewController(screen, false);
        driver.runUntilIdle();
        EXPECT_EQ(screen->layoutError(), "");
        return screen;
    }

    static std::string labelText(TestDriver& driver, const std::string& name) {
        auto* l = dynamic_cast<Label*>(driver.findView(name));
        return l ? l->text() : "<none>";
    }

    // Sets the picker as a user turning its wheels would.
    static void pick(PushSettingViewController& screen, int hour, int minute) {
        // Builds a zero-padded "HH:MM:00" from the numbers, so 7 and 30 give "07:30:00", and
        // parses it with the same HH:mm:ss pattern.
        auto d = rt::DateFormatter("HH:mm:ss").parse(
            (hour < 10 ? "0" : "") + std::to_string(hour) + ":" + (minute < 10 ? "0" : "") + std::to_string(minute) + ":00");
        // As with any gtest ASSERT inside a void helper, a failure here returns only from pick,
        // and the test carries on.
        ASSERT_TRUE(d);
        screen.dataPicker()->setDate(*d);
        // Firing kValueChanged runs the screen's handler, as a turn of the wheels would, after the
        // date is set in code.
        screen.dataPicker()->sendActions(kValueChanged);
    }

    std::shared_ptr<NavigationController> m_nav;
};

} // namespace

TEST_F(PushSettingTest, DownloadsChangesAndUploadsInUtc) {
    TestDriver driver(Screen::shortScreen());
    auto screen = open(driver);
    ASSERT_TRUE(driver.waitFor([&] { return screen->isLoaded(); }, 10));
    // The seeded UTC window must come back as local times, and both switches must follow the
    // seeded flags of 1.
    EXPECT_EQ(labelText(driver, "lbStartTime"), "06:00:00");
    EXPECT_EQ(labelText(driver, "lbEndTime"), "10:00:00");
    EXPECT_TRUE(dynamic_cast<Switch*>(driver.findView("swAlarmPush"))->isOn());
    EXPECT_TRUE(dynamic_cast<Switch*>(driver.findView("swDisturb"))->isOn());

    // A new window 07:30 to 23:15, pushes off.
    tapOn(driver, "chooseStartTime");
    EXPECT_TRUE(driver.findView("pickerView"));
    pick(*screen, 7, 30);
    tapOn(driver, "chooseEndTime");
    pick(*screen, 23, 15);
    tapOn(driver, "btnHidePicker");
    EXPECT_FALSE(driver.findView("pickerView"));
    tapOn(driver, "swAlarmPush");
    EXPECT_FALSE(screen->isPush());

    tapOn(driver, "save");
    ASSERT_TRUE(waitNotice(driver, "alarmPush_setting_saveSucc"));
    const json sent = m_sim.pushConfig("push-1");
    EXPECT_EQ(sent["bsleeptime"], utcOfLocal(7, 30));
    EXPECT_EQ(sent["esleeptime"], utcOfLocal(23, 15));
    EXPECT_EQ(sent["pushenable"], 0);
    EXPECT_EQ(sent["sleepenable"], 1);
    auto upload = m_sim.requestsTo("mobiledevice.pushconfigupload");
    ASSERT_EQ(upload.size(), 1u);
    EXPECT_EQ(upload[0].json["token"], AppInfoSqlite::apiToken());
    std::tm local{};
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &local);
    // Only when summer time applies today: 07:30 local at UTC+2 is 05:30 UTC. With the winter
    // offset of +1 it would have been 06:30.
    if (local.tm_isdst > 0) {
        EXPECT_EQ(sent["bsleeptime"], "05:30:00");  // +2 today, not +1 as on 1 January
    }
    // The screen still shows local times.
    EXPECT_EQ(labelText(driver, "lbStartTime"), "07:30:00");
    EXPECT_EQ(labelText(driver, "lbEndTime"), "23:15:00");
}

TEST_F(PushSettingTest, TheStartNeverPassesTheEnd) {
    TestDriver driver(Screen::shortScreen());
    auto screen = open(driver);
    ASSERT_TRUE(driver.waitFor([&] { return screen->isLoaded(); }, 10));
    tapOn(driver, "chooseStartTime");
    pick(*screen, 11, 0);
    // A start picked after the end (10:00) is pulled back to the end, and the start-time error
    // text is shown.
    EXPECT_EQ(screen->startTime(), "10:00:00");
    EXPECT_TRUE(driver.findView(rt::localizedString("alarmPush_startTimeError")));
    tapOn(driver, "chooseEndTime");
    pick(*screen, 9, 0);
    // An end picked before the start (now 10:00) is pulled up to the start; an end equal to the
    // start stands.
    EXPECT_EQ(screen->endTime(), "10:00:00");
    pick(*screen, 10, 0);  // equal to the start: accepted
    EXPECT_EQ(screen->endTime(), "10:00:00");

    // Switching the window off hides its rows but keeps and still sends the times.
    tapOn(driver, "swDisturb");
    EXPECT_FALSE(driver.findView("lbStartTime"));
    tapOn(driver, "save");
    ASSERT_TRUE(waitNotice(driver, "alarmPush_setting_saveSucc"));
    EXPECT_EQ(m_sim.pushConfig("push-1")["sleepenable"], 0);
    EXPECT_EQ(m_sim.pushConfig("push-1")["bsleeptime"], utcOfLocal(10, 0));
}

TEST_F(PushSettingTest, ADownloadRefusedForTheTokenLeavesTheScreen) {
    m_sim.expireTokensOf("alice");
    TestDriver driver(Screen::shortScreen());
    open(driver);
    ASSERT_TRUE(closeAlert(driver, "webacc_alertMsg8"));
    EXPECT_TRUE(driver.waitFor([&] { return m_nav->viewControllers().size() == 1; }, 10));
}

// The user goes back while the download is still on its way; when it then fails, nothing is
// shown over the screen the user went back to.
TEST_F(PushSettingTest, ADownloadFailingAfterTheUserWentBackShowsNothing) {
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false, release = false;
    // Holds the simulator's answer to the download until the test releases it, or for at most 30
    // seconds, after first reporting through held that the request arrived. Answers to other
    // endpoints go through untouched.
    m_sim.setBeforeAnswer([&](const std::string& endpoint) {
        if (endpoint != "mobiledevice.pushconfigdownload") return;
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    });
    cloudsim::Fault f;
    f.mode = cloudsim::Fault::Mode::Http500;
    // The Http500 fault makes the held download fail once it is released.
    m_sim.setFault(f);
    TestDriver driver(Screen::shortScreen());
    auto screen = open(driver);
    ASSERT_TRUE(driver.waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }, 10));
    screen->back();
    // The screen must have left the stack before the failing answer is released.
    ASSERT_TRUE(driver.waitFor([&] { return m_nav->viewControllers().size() == 1; }, 10));
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        cv.notify_all();
    }
    // The predicate is never true, so this only runs the driver for 1.5 to let the late failure
    // reach the main queue before the checks.
    driver.waitFor([] { return false; }, 1.5);
    // The hook is cleared so that later requests are not held.
    m_sim.setBeforeAnswer(nullptr);
    EXPECT_EQ(topAlertMessage(), "");
    EXPECT_EQ(m_nav->viewControllers().size(), 1u);
}

TEST_F(PushSettingTest, FailuresOfEachKind) {
    struct Case {
        const char* name;
        std::function<void(cloudsim::Service&)> arrange;
        const char* message;
    } cases[] = {
        {"no push token", [](cloudsim::Service&) { AppInfoSqlite::modify([](AppInfo& i) { i.device_token.clear(); }); },
         "alarmPush_setting_downloadErr"},
        {"silent service",
         [this](cloudsim::Service& sim) {
             // With the service silent, the 400 ms timeout ends the download with the same
             // download error.
             m_account->rest().setTimeout(std::chrono::milliseconds(400));
             cloudsim::Fault f;
             f.mode = cloudsim::Fault::Mode::NoAnswer;
             sim.setFault(f);
         },
         "alarmPush_setting_downloadErr"},
        {"no service",
         [](cloudsim::Service&) { rt::UserDefaults::standard().setString(WebRESTData::kBaseAddressKey, ""); },
         "webacc_noService"},
    };
    // Each case starts from the device token "push-1", no fault and the simulator's base address,
    // so a failure arranged by one case does not carry into the next. open also replaces m_nav on
    // each pass.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppInfoSqlite::modify([](AppInfo& i) { i.device_token = "push-1"; });
        m_sim.clearFault();
        rt::UserDefaults::standard().setString(WebRESTData::kBaseAddressKey, m_sim.baseAddress());
        c.arrange(m_sim);
        TestDriver driver(Screen::shortScreen());
        open(driver);
        ASSERT_TRUE(closeAlert(driver, c.message));
        EXPECT_TRUE(driver.waitFor([&] { return m_nav->viewControllers().size() == 1; }, 10));
    }
}

TEST_F(PushSettingTest, AnUploadTheServiceRefusesKeepsTheScreen) {
    TestDriver driver(Screen::shortScreen());
    auto screen = open(driver);
    ASSERT_TRUE(driver.waitFor([&] { return screen->isLoaded(); }, 10));
    cloudsim::Fault f;
    f.mode = cloudsim::Fault::Mode::Http500;
    // A 500 on the upload raises the save error, leaves the screen on top and keeps the times it
    // showed.
    m_sim.setFault(f);
    tapOn(driver, "save");
    ASSERT_TRUE(closeAlert(driver, "alarmPush_setting_saveErr"));
    EXPECT_EQ(m_nav->topViewController(), screen.get());
    EXPECT_EQ(screen->startTime(), "06:00:00");
    // An expired login: the message says so and the screen goes.
    m_sim.clearFault();
    // With the fault gone and the token expired, the save is refused for the login instead:
    // webacc_alertMsg8 is shown, and the screen is popped.
    m_sim.expireTokensOf("alice");
    tapOn(driver, "save");
    ASSERT_TRUE(closeAlert(driver, "webacc_alertMsg8"));
    EXPECT_TRUE(driver.waitFor([&] { return m_nav->viewControllers().size() == 1; }, 10));
}

TEST_F(PushSettingTest, Screenshots) {
    // The setup waits for the download, so the capture shows loaded values. Each capture must
    // yield two entries from TestDriver::screenshots.
    EXPECT_EQ(TestDriver::screenshots("account", "push-settings", [&](TestDriver& d) {
                  auto screen = open(d);
                  d.waitFor([&] { return screen->isLoaded(); }, 10);
              }).size(),
              2u);
    EXPECT_EQ(TestDriver::screenshots("account", "push-settings-picker", [&](TestDriver& d) {
                  auto screen = open(d);
                  d.waitFor([&] { return screen->isLoaded(); }, 10);
                  tapOn(d, "chooseStartTime");
              }).size(),
              2u);
}
