// The account screens' tests: a temporary home with the app-state and cloud device stores, the
// simulated cloud service on loopback that the client points at, a stored push token, and helpers
// for alerts and text fields on a test driver.
#pragma once

#include "cloud/Account.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/AlertView.h"
#include "tools/cloudsim/Service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class AccountFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sets the zone of the process (POSIX TZ text); the old one returns at TearDown.
    void setZone(const std::string& tz);

    // Waits for an alert showing the text of `key`; null when none came within 10 s.
    static std::shared_ptr<ui::AlertView> waitAlert(ui::TestDriver& driver, const std::string& key);
    // Waits for that alert and closes it with its button `index`; false when it did not come.
    static bool closeAlert(ui::TestDriver& driver, const std::string& key, int index = 0);
    // Waits until the notice on screen (a message that fades by itself) shows the text of `key`
    // and the request's progress overlay has gone; false when that did not come within 10 s.
    static bool waitNotice(ui::TestDriver& driver, const std::string& key);
    // Whether a progress overlay is in that view's tree.
    static bool hasOverlay(const ui::View& v);
    // The text of the alert on top, "" when none shows.
    static std::string topAlertMessage();
    // Taps the field of that accessibility label and types the text into it.
    static void typeInto(ui::TestDriver& driver, const std::string& field, const std::string& text);
    // Taps the view of that name (accessibility label or text); fails the test when it is missing.
    static void tapOn(ui::TestDriver& driver, const std::string& name);

    cloudsim::Service m_sim;
    std::string m_home;
    // The account the screens under test are handed, and the logouts it told its subscribers of
    // (the home screen applies its mode again on each).
    std::shared_ptr<cloud::Account> m_account;
    int m_refreshOnlineState = 0;
    cloud::Account::SubscriptionPtr m_accountEvents;

private:
    std::string m_oldTz;
    bool m_hadTz = false;
    bool m_zoneSet = false;
};
