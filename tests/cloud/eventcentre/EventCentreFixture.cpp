/*
 * Starts the table and storage peers once per program and seeds extra events into the event table.
 * It also gives tests helpers that read items back and turn local times of today into UTC. Home
 * builds a temporary home with copied database templates, login and cloud-view settings, two cloud
 * devices, and event-service settings pointing at the peers; its destructor clears credentials and
 * removes the directory. admin() and tableItem() use the peers that peers() starts, so a test
 * calls peers() first. showCentre roots a centre in a navigation stack on the driver's window.
 */
#include "kry/BuildPaths.h"
#include "EventCentreFixture.h"

#include "cloud/AlarmEventStore.h"
#include "cloud/AmazonClientManager.h"
#include "cloud/Account.h"
#include "cloud/EventCenterViewController.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DeviceInfoSqlite.h"

#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/kit/NavigationController.h"

#include <chrono>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace eventcentretest {

namespace {
// Stays null when starting the peers threw; g_error then holds the exception's text.
std::unique_ptr<awstest::AwsTestPeers> g_peers;
std::string g_error;
// Makes start run exactly once, even when several threads call peers() at the same time.
std::once_flag g_once;

aws::ServiceConfig peerConfig(const std::string& endpoint) {
    aws::ServiceConfig c;
    c.endpoint = endpoint;
    c.region = "us-west-2";
    c.credentials = {kKeyId, kSecret};
    return c;
}

// The media key joins the serial with the hour and minute of utcTime: "... 07:30:05" takes
// characters 11-12 ("07") and 14-15 ("30"), giving serial + "_x_0730". Only the first failing
// PutItem is kept in g_error.
void putEvent(const std::string& serial, const std::string& utcTime, int type, int channel, int medianum) {
    nlohmann::json item = {{"devicesn", {{"S", serial}}},
                           {"alarmtime", {{"S", utcTime}}},
                           {"alarmtype", {{"N", std::to_string(type)}}},
                           {"channel", {{"N", std::to_string(channel)}}},
                           {"mediakey", {{"S", serial + "_x_" + utcTime.substr(11, 2) + utcTime.substr(14, 2)}}},
                           {"medianum", {{"N", std::to_string(medianum)}}},
                           {"status", {{"N", "0"}}},
                           {"alarmdata", {{"S", R"({"data":{"channelMask":5,"diskNo":0}})"}}}};
    auto r = admin().call("PutItem", {{"TableName", AlarmEventStore::kTableName}, {"Item", item}});
    if (r.error && g_error.empty()) g_error = "PutItem: " + aws::describe(r.error);
}

// The extra events use times 00:00:01 to 00:00:0N, which stays a valid time only while kExtra is
// at most 9.
void start() {
    try {
        g_peers = std::make_unique<awstest::AwsTestPeers>(kKeyId, kSecret, std::vector<std::string>{kBucket},
                                                          std::vector<std::string>{"--demo", kDemo});
    } catch (const std::exception& e) {
        g_error = e.what();
        return;
    }
    // Older than the seeded ones (which lie within the last hours of today): early this morning.
    for (int i = 0; i < kExtra; ++i)
        putEvent(kDemo, utcOfLocalToday("00:00:0" + std::to_string(i + 1)), 0x0104, 1, 0);
    putEvent(kOther, utcOfLocalToday("00:00:30"), 0x0103, -1, 0);
}
}  // namespace

awstest::AwsTestPeers* peers() {
    std::call_once(g_once, start);
    return g_peers.get();
}

// Starts the peers if needed; an empty answer means the peers started and every seeding PutItem
// succeeded.
std::string peersError() {
    peers();
    return g_error;
}

aws::DynamoDBClient admin() { return aws::DynamoDBClient(peerConfig(g_peers->tableEndpoint())); }

std::string localToday() {
    return rt::DateFormatter("yyyy-MM-dd").format(std::chrono::system_clock::now());
}

// Parses the time against today's local date, then formats the same instant in UTC. localTime must
// parse, since the result is dereferenced unchecked.
std::string utcOfLocalToday(const std::string& localTime) {
    auto when = rt::DateFormatter("yyyy-MM-dd HH:mm:ss").parse(localToday() + " " + localTime);
    return rt::DateFormatter("yyyy-MM-dd HH:mm:ss", rt::DateFormatter::Zone::UTC).format(*when);
}

// Answers null when the table's reply carries no "Item", as for a missing key.
nlohmann::json tableItem(const std::string& serial, const std::string& utcTime) {
    auto r = admin().call("GetItem", {{"TableName", AlarmEventStore::kTableName},
                                      {"Key", {{"devicesn", {{"S", serial}}}, {"alarmtime", {{"S", utcTime}}}}}});
    return r.answer.value("Item", nlohmann::json());
}

// mkdtemp replaces the trailing XXXXXX in place, so tmpl becomes the new directory's path.
Home::Home(bool loggedIn, bool cloudView) {
    std::string tmpl = (fs::temp_directory_path() / "kry-eventcentre-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    m_dir = tmpl;
    // The home is set before the layout is made and the databases are copied, because documents()
    // lies under it.
    rt::Paths::setHome(m_dir);
    rt::Paths::ensureHomeLayout();
    for (const char* name : {"Kavo_P2PDeviceInfo.sqlite", "AppInfo1.1.sqlite", "Kavo1.2.sqlite"}) {
        const fs::path src = fs::path(KRY_BINARY_DIR) / "resources" / "databases" / name;
        fs::copy_file(src, fs::path(rt::Paths::documents()) / name, fs::copy_options::overwrite_existing);
    }
    AppInfoSqlite::modify([&](AppInfo& info) {
        info.p2p_loginState = loggedIn ? "1" : "0";
        info.isOnlineDevices = cloudView ? "1" : "0";
        info.p2p_username = "tester";
    });
    for (const char* serial : {kDemo, kOther}) {
        DeviceInfo d;
        d.setIsP2P("1");
        d.setUuid(serial);
        d.setDevname(serial);
        d.setNChnNum("4");
        P2PDeviceInfoSqlite::addItem(d);
    }
    // The list is marked loaded so the centre does not wait for a load that never starts.
    account->setIsP2PListNew(cloud::Account::kLoaded);
    // When the peers never started, both endpoints are written empty.
    configureService();
}

// Credentials are cleared and the home path emptied before its directory is removed; errors in
// removal are ignored.
Home::~Home() {
    AmazonClientManager::clearCredentials();
    rt::Paths::setHome("");
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

// A test can pass another secret to make the service refuse requests.
void Home::configureService(const std::string& secret) {
    auto& d = rt::UserDefaults::standard();
    d.setString(AmazonClientManager::kTableEndpointKey, g_peers ? g_peers->tableEndpoint() : "");
    d.setString(AmazonClientManager::kStorageEndpointKey, g_peers ? g_peers->storageEndpoint() : "");
    d.setString(AmazonClientManager::kAccessKeyIdKey, kKeyId);
    d.setString(AmazonClientManager::kSecretAccessKeyKey, secret);
    d.setString(AmazonClientManager::kPictureBucketKey, kBucket);
}

std::shared_ptr<EventCenterViewController> showCentre(ui::TestDriver& driver, std::shared_ptr<cloud::Account> account,
                                                      EventShare::Presenter share) {
    auto centre = ui::make<EventCenterViewController>(std::move(account), std::move(share));
    ui::ViewController::setRootViewController(driver.window(), ui::make<ui::NavigationController>(centre));
    return centre;
}

}  // namespace eventcentretest
