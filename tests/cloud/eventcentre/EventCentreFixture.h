// The event screens against the real peers: dynalite and s3rver (seeded with today's events of
// one device, with pictures) for the event table, a temporary home with the stores, and a
// headless window with a navigation stack.
#pragma once

#include "platform/aws/AwsTestPeers.h"

#include "cloud/Account.h"
#include "cloud/AlarmEventRecord.h"
#include "cloud/EventShare.h"

#include "platform/aws/DynamoDBClient.h"
#include "platform/ui/TestDriver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class EventCenterViewController;

namespace eventcentretest {

constexpr const char* kKeyId = "AKIDEVENTCENTRE00001";
constexpr const char* kSecret = "event/centre+Secret0123456789abcdefghij";
constexpr const char* kBucket = "alarm-pictures";
constexpr const char* kDemo = "DEMO0001";   // 4 seeded events with pictures, plus kExtra of our own
constexpr const char* kOther = "DEMO0002";  // one event
constexpr int kExtra = 3;

// The peers, started once for the program.
awstest::AwsTestPeers* peers();
std::string peersError();
aws::DynamoDBClient admin();

// "yyyy-MM-dd HH:mm:ss" UTC of a local time today.
std::string utcOfLocalToday(const std::string& localTime);
std::string localToday();

// The table's copy of an item, or null.
nlohmann::json tableItem(const std::string& serial, const std::string& utcTime);

class Home {
public:
    // A fresh home: database templates, AppInfo (logged in, cloud view), the cloud device list
    // holding kDemo and kOther, the event-service settings pointing at the peers.
    explicit Home(bool loggedIn = true, bool cloudView = true);
    ~Home();
    static void configureService(const std::string& secret = kSecret);

    // The cloud account the centre is handed: its list loaded (the store holds it).
    const std::shared_ptr<cloud::Account> account = cloud::Account::make();

private:
    std::string m_dir;
};

// A centre in a navigation stack on the driver's window.
// A centre in a navigation stack on the driver's window, handed `account` and `share`.
std::shared_ptr<EventCenterViewController> showCentre(ui::TestDriver& driver, std::shared_ptr<cloud::Account> account,
                                                      EventShare::Presenter share = {});

}  // namespace eventcentretest
