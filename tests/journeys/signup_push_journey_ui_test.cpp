// A new cloud account and its push settings as a user makes them through the program, against the
// simulated cloud service: More > Account > Sign up creates the account (a second sign-up under
// the same name is refused); the new account logs in; its push settings, changed and saved, are
// what the service keeps for this phone's push token, and what the screen shows when it is opened
// again. At a first start, the chooser's own sign-up panel creates an account that then logs in
// there.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "base/stores/AppInfoSqlite.h"
#include "platform/runtime/DateFormatter.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/DatePicker.h"
#include "platform/ui/kit/Switch.h"
#include "platform/ui/kit/TextField.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

using journey::JourneyRig;
using json = nlohmann::json;

// The local time zone for one journey (the one before it back at the end).
class LocalZone {
public:
    explicit LocalZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (m_old) ::setenv("TZ", m_old->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_old;
};

// "HH:MM:SS" in UTC of a local time of day today.
std::string utcOfLocal(int hour, int minute) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = 0, tm.tm_isdst = -1;
    const std::time_t t = mktime(&tm);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:00", utc.tm_hour, utc.tm_min);
    return text;
}

// Fills the named fields of the screen on top (or of the whole window) as a user types.
void fill(JourneyRig& rig, const std::vector<std::pair<std::string, std::string>>& fields, bool onTopScreen = true) {
    for (const auto& [name, text] : fields) {
        ui::TextField* field = onTopScreen ? journey::named<ui::TextField>(rig, name)
                                           : dynamic_cast<ui::TextField*>(rig.find(name));
        ASSERT_TRUE(field) << name;
        rig.typeInto(*field, text);
        EXPECT_EQ(field->text(), text) << name;
    }
}

// The program's answer once it comes (an alert, then dismissed, or a notice), or "".
std::string answer(JourneyRig& rig, double seconds = 15) {
    // An alert (then closed) or a notice that fades.
    const auto said = rig.answer(seconds);
    if (!said) return "";
    const std::string message = *said;
    // The request's overlay goes once the work behind the answer has ended.
    EXPECT_TRUE(journey::waitForNoProgress(rig));
    rig.driver().settle();
    return message;
}

// Taps the named control of the screen on top, then lets the screen settle.
bool tapNamed(JourneyRig& rig, const std::string& name) {
    auto* v = journey::named(rig, name);
    if (!v) return false;
    rig.tapAndSettle(*v);
    return true;
}

json account(JourneyRig& rig, const std::string& name) {
    const json s = rig.cloud().snapshot();
    auto it = s["accounts"].find(name);
    return it == s["accounts"].end() ? json() : *it;
}

// Sets the time picker as a user turning its wheels would.
void pick(JourneyRig& rig, int hour, int minute) {
    auto* picker = journey::named<ui::DatePicker>(rig, "dataPicker");
    ASSERT_TRUE(picker);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:00", hour, minute);
    auto d = rt::DateFormatter("HH:mm:ss").parse(text);
    ASSERT_TRUE(d);
    picker->setDate(*d);
    picker->sendActions(ui::kValueChanged);
    rig.driver().runUntilIdle();
}

std::string labelText(JourneyRig& rig, const std::string& name) {
    auto* l = journey::named<ui::Label>(rig, name);
    return l ? l->text() : "<none>";
}

// More > Account > Push settings, once its download has shown (true).
bool openPushSettings(JourneyRig& rig) {
    rig.tab(3);
    if (!rig.tapTextAndSettle(JourneyRig::text("webacc"))) return false;
    if (!rig.tapTextAndSettle(JourneyRig::text("webacc_pushsetting"))) return false;
    // The download's overlay covers the screen until the values are in.
    return rig.waitFor([&] { return journey::named(rig, "swAlarmPush") && !rig.find(JourneyRig::text("alarmPush_setting_downloading")); }, 15);
}

} // namespace

TEST(SignUpPushJourney, ANewAccountSignsUpLogsInAndItsPushSettingsAreKeptByTheService) {
    // Five and a half hours east of UTC: the window's times travel in UTC, and are shown in local time.
    LocalZone zone("JRN-5:30");
    JourneyRig rig("signup-push");
    rig.cloud();
    rig.usePlatformServices();
    ASSERT_TRUE(rig.start()) << rig.error();

    // More > Account > Sign up.
    rig.tab(3);
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("webacc")));
    ASSERT_TRUE(tapNamed(rig, "btnSignUp"));
    ASSERT_TRUE(journey::named(rig, "tfConfirm"));
    fill(rig, {{"tfUsername", "carol"}, {"tfPassword", "carol1234"}, {"tfConfirm", "carol1234"}, {"tfEmail", "carol@example.org"}});
    rig.shot("sign-up-form");
    ASSERT_TRUE(tapNamed(rig, "btnSignUp"));
    EXPECT_EQ(answer(rig), JourneyRig::text("webacc_alertMsg25"));
    const json created = account(rig, "carol");
    ASSERT_TRUE(created.is_object()) << "the service holds the account";
    EXPECT_EQ(created["password"], "carol1234");
    EXPECT_EQ(created["email"], "carol@example.org");
    // Back on the login form, not logged in.
    ASSERT_TRUE(rig.waitFor([&] { return journey::named(rig, "btnSubmit") != nullptr; }, 5));
    EXPECT_EQ(AppInfoSqlite::getItem().p2p_loginState, "0");

    // The same name again is refused, and the service keeps the first account as it was.
    ASSERT_TRUE(tapNamed(rig, "btnSignUp"));
    fill(rig, {{"tfUsername", "carol"}, {"tfPassword", "other5678"}, {"tfConfirm", "other5678"}, {"tfEmail", "c2@example.org"}});
    ASSERT_TRUE(tapNamed(rig, "btnSignUp"));
    EXPECT_EQ(answer(rig), JourneyRig::text("webacc_alertMsg22"));
    EXPECT_EQ(account(rig, "carol")["password"], "carol1234");
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("back")));
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("back")));

    // The new account logs in.
    EXPECT_EQ(rig.logInFromAccount("carol", "carol1234"), JourneyRig::text("webacc_alertMsg24"));
    ASSERT_TRUE(rig.waitFor([&] { return !AppInfoSqlite::getItem().device_token.empty(); }, 10)) << "no push token";
    const std::string pushToken = AppInfoSqlite::getItem().device_token;

    // Push settings as the service has them for a new phone: pushes on, no quiet hours.
    ASSERT_TRUE(openPushSettings(rig));
    auto* push = journey::named<ui::Switch>(rig, "swAlarmPush");
    auto* quiet = journey::named<ui::Switch>(rig, "swDisturb");
    ASSERT_TRUE(push && quiet);
    EXPECT_TRUE(push->isOn());
    EXPECT_FALSE(quiet->isOn());
    EXPECT_FALSE(journey::named(rig, "chooseStartTime")) << "the quiet hours' rows show only when they are on";

    // Pushes off; quiet hours on, from 22:00 to 23:30 (the end first: a start after the end is
    // refused); Save.
    rig.tap(*push);
    rig.tap(*quiet);
    ASSERT_TRUE(tapNamed(rig, "chooseEndTime"));
    pick(rig, 23, 30);
    ASSERT_TRUE(tapNamed(rig, "chooseStartTime"));
    pick(rig, 22, 0);
    ASSERT_TRUE(tapNamed(rig, "btnHidePicker"));
    EXPECT_EQ(labelText(rig, "lbStartTime"), "22:00:00");
    EXPECT_EQ(labelText(rig, "lbEndTime"), "23:30:00");
    rig.shot("push-settings-changed");
    ASSERT_TRUE(rig.tapText(JourneyRig::text("save")));
    EXPECT_EQ(answer(rig), JourneyRig::text("alarmPush_setting_saveSucc"));
    const json kept = rig.cloud().pushConfig(pushToken);
    EXPECT_EQ(kept["pushenable"], 0);
    EXPECT_EQ(kept["sleepenable"], 1);
    EXPECT_EQ(kept["bsleeptime"], utcOfLocal(22, 0));
    EXPECT_EQ(kept["esleeptime"], utcOfLocal(23, 30));
    EXPECT_EQ(utcOfLocal(22, 0), "16:30:00");

    // Opened again, the screen shows what the service sends back.
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("back")));
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("back")));
    ASSERT_TRUE(openPushSettings(rig));
    push = journey::named<ui::Switch>(rig, "swAlarmPush");
    quiet = journey::named<ui::Switch>(rig, "swDisturb");
    ASSERT_TRUE(push && quiet);
    EXPECT_FALSE(push->isOn());
    EXPECT_TRUE(quiet->isOn());
    EXPECT_EQ(labelText(rig, "lbStartTime"), "22:00:00");
    EXPECT_EQ(labelText(rig, "lbEndTime"), "23:30:00");
    EXPECT_EQ(rig.cloud().requestsTo("mobiledevice.pushconfigdownload").size(), 2u);
    rig.shot("push-settings-read-back");
}

TEST(SignUpPushJourney, AtTheFirstStartTheChoosersSignUpMakesAnAccountThatLogsInThere) {
    JourneyRig rig("signup-chooser");
    rig.cloud();
    rig.showChooser();
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForText("btnCloudView", 5));
    rig.shot("chooser");
    ASSERT_TRUE(rig.tapTextAndSettle("btnCloudView"));
    ASSERT_TRUE(rig.tapTextAndSettle("btnSignup"));
    ASSERT_TRUE(rig.waitForText("tfConfirm", 5));
    fill(rig, {{"tfUsername", "dave"}, {"tfPassword", "dave5678"}, {"tfConfirm", "dave5678"}, {"tfEmail", "dave@example.org"}},
         /*onTopScreen=*/false);
    rig.shot("chooser-sign-up");
    ASSERT_TRUE(rig.tapText("btnSignup"));
    EXPECT_EQ(answer(rig), JourneyRig::text("webacc_alertMsg25"));
    EXPECT_EQ(account(rig, "dave")["email"], "dave@example.org");
    // The panel fades out: the chooser's login form is left, empty as the user left it.
    ASSERT_TRUE(rig.waitFor([&] { return !rig.find("tfConfirm") && rig.find("btnSubmit"); }, 5));
    fill(rig, {{"tfUsername", "dave"}, {"tfPassword", "dave5678"}}, /*onTopScreen=*/false);
    ASSERT_TRUE(rig.tapText("btnSubmit"));
    EXPECT_EQ(answer(rig), JourneyRig::text("webacc_alertMsg24"));
    // The chooser goes; the program shows its tabs on the account's (empty) cloud list.
    ASSERT_TRUE(rig.waitFor([&] { return !rig.find("btnSubmit") && rig.homeScreen() != nullptr; }, 10));
    const AppInfo app = AppInfoSqlite::getItem();
    EXPECT_EQ(app.p2p_loginState, "1");
    EXPECT_EQ(app.p2p_username, "dave");
    EXPECT_EQ(app.isOnlineDevices, "1");
    rig.shot("logged-in");
}
