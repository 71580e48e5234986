/*
 * Sets up and tears down the account screens' environment and gives tests helpers that wait on
 * alerts, notices and progress overlays. SetUp builds a fresh temporary home with the two store
 * templates, starts the simulated service, points the client at it, and makes the account with a
 * subscription that counts logouts. It also registers the user the tests log in as and stores a
 * push token. TearDown drains the main run loop and dismisses any alert left open before it drops
 * the subscription, stops the service and removes the home. setZone records the TZ it first
 * replaces so TearDown can put it back.
 */
#include "kry/BuildPaths.h"
#include "AccountFixture.h"

#include "base/stores/AppInfoSqlite.h"
#include "cloud/Account.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/StringTable.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/kit/TextField.h"
#include "platform/ui/kit/Toast.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

void AccountFixture::SetUp() {
    std::string tmpl = (fs::temp_directory_path() / "kry-account-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_home = tmpl;
    rt::Paths::setHome(m_home);
    ASSERT_TRUE(rt::Paths::ensureHomeLayout());
    for (const char* name : {"Kavo_P2PDeviceInfo.sqlite", "AppInfo1.1.sqlite"}) {
        const fs::path src = fs::path(KRY_BINARY_DIR) / "resources" / "databases" / name;
        ASSERT_TRUE(fs::exists(src)) << src;
        fs::copy_file(src, fs::path(rt::Paths::documents()) / name, fs::copy_options::overwrite_existing);
    }
    ASSERT_TRUE(m_sim.start());
    rt::UserDefaults::standard().setString(WebRESTData::kBaseAddressKey, m_sim.baseAddress());
    m_account = cloud::Account::make();
    cloud::Account::Handlers h;
    h.onLoginState = [this](bool loggedIn) {
        // Only logouts are counted; a report of a login leaves m_refreshOnlineState unchanged.
        if (!loggedIn) ++m_refreshOnlineState;
    };
    m_accountEvents = m_account->subscribe(std::move(h));
    m_sim.addAccount("alice", "secret-1");
    AppInfoSqlite::modify([](AppInfo& i) { i.device_token = "push-1"; });
}

void AccountFixture::TearDown() {
    // Pending work runs before and after the leftover alerts are dismissed, so what they start
    // ends before the subscription and the service go away.
    rt::RunLoop::main().runUntilIdle();
    for (auto& alert : ui::AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
    rt::RunLoop::main().runUntilIdle();
    m_accountEvents.reset();
    m_sim.stop();
    rt::Paths::setHome("");
    std::error_code ec;
    fs::remove_all(m_home, ec);
    if (m_zoneSet) {
        if (m_hadTz) setenv("TZ", m_oldTz.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
}

void AccountFixture::setZone(const std::string& tz) {
    // Only the first call in a test saves the old zone; a second call must not record the zone the
    // first one set as the one to restore.
    if (!m_zoneSet) {
        const char* old = std::getenv("TZ");
        m_hadTz = old != nullptr;
        if (old) m_oldTz = old;
        m_zoneSet = true;
    }
    // tzset makes the C library's local-time functions read the new TZ.
    setenv("TZ", tz.c_str(), 1);
    tzset();
}

bool AccountFixture::hasOverlay(const ui::View& v) {
    if (v.className() == "ProgressOverlay") return true;
    for (const auto& s : v.subviews())
        if (hasOverlay(*s)) return true;
    return false;
}

std::string AccountFixture::topAlertMessage() {
    auto alerts = ui::AlertView::visibleAlerts();
    return alerts.empty() ? std::string() : alerts.back()->message();
}

std::shared_ptr<ui::AlertView> AccountFixture::waitAlert(ui::TestDriver& driver, const std::string& key) {
    const std::string text = rt::localizedString(key);
    std::shared_ptr<ui::AlertView> found;
    driver.waitFor(
        [&] {
            for (auto& a : ui::AlertView::visibleAlerts())
                if (a->message() == text) found = a;
            return found != nullptr;
        },
        10);
    return found;
}

bool AccountFixture::closeAlert(ui::TestDriver& driver, const std::string& key, int index) {
    auto alert = waitAlert(driver, key);
    if (!alert) {
        ADD_FAILURE() << "no alert \"" << key << "\"; showing: \"" << topAlertMessage() << "\"";
        return false;
    }
    driver.runUntilIdle();
    // Taps the real button when there is one, so its handler runs as for a user; otherwise the
    // alert is dismissed with the index directly.
    if (auto* button = alert->buttonAt(index)) driver.tap(*button);
    else alert->dismissWithClickedButtonIndex(index, false);
    driver.runUntilIdle();
    // The worker that showed the alert ends after it; its progress overlay then leaves the screen.
    driver.waitFor([&] { return !hasOverlay(driver.window()); }, 10);
    driver.runUntilIdle();
    return true;
}

bool AccountFixture::waitNotice(ui::TestDriver& driver, const std::string& key) {
    const std::string text = rt::localizedString(key);
    const bool came = driver.waitFor(
        [&] {
            auto notice = ui::Toast::currentNotice();
            // A matching notice alone does not pass; the progress overlay must also be gone from
            // the window.
            return notice && notice->text() == text && !hasOverlay(driver.window());
        },
        10);
    if (!came) {
        auto notice = ui::Toast::currentNotice();
        ADD_FAILURE() << "no notice \"" << key << "\"; showing: \"" << (notice ? notice->text() : "")
                      << "\", alert: \"" << topAlertMessage() << "\"";
        return false;
    }
    driver.runUntilIdle();
    return true;
}

void AccountFixture::typeInto(ui::TestDriver& driver, const std::string& field, const std::string& text) {
    auto* v = dynamic_cast<ui::TextField*>(driver.findView(field));
    ASSERT_TRUE(v) << field;
    // Clears the field first so the typed text replaces what an earlier case left there.
    v->setText("");
    driver.tap(*v);
    driver.typeText(text);
}

void AccountFixture::tapOn(ui::TestDriver& driver, const std::string& name) {
    ui::View* v = driver.findView(name);
    ASSERT_TRUE(v) << "no view " << name;
    driver.tap(*v);
}
