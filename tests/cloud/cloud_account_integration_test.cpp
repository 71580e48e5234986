// The cloud login state against the simulated cloud service: storing a login, the silent token
// refresh, the device-list sync into the cloud device store, the logout and its race with a
// refresh still running.
#include "CloudFixture.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/CloudToken.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/StoreLocks.h"
#include "cloud/Account.h"
#include "cloud/WebRESTData.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Keychain.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/UserDefaults.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

class CloudAccountTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        m_alerts.clear();
        m_account = cloud::Account::make({[this](const std::string& key) { m_alerts.push_back(key); }});
        cloud::Account::Handlers h;
        h.onLoginState = [this](bool loggedIn) {
            if (!loggedIn) ++m_refreshOnlineState;
        };
        m_accountEvents = m_account->subscribe(std::move(h));
        m_sim.addAccount("alice", "secret-1");
        AppInfoSqlite::modify([](AppInfo& i) { i.device_token = "push-1"; });
    }
    void TearDown() override {
        drainMain(); // blocks posted by this test call its hooks, which point at this fixture
        m_accountEvents.reset();
        CloudFixture::TearDown();
    }

    // A stored login as the next launch finds it: logged in, the token emptied.
    void loggedInAfterLaunch(const std::string& password = "secret-1") {
        m_account->storeLogin(cloud::Account::LoginForm::AccountScreen, "", "alice", password);
        AppInfoSqlite::modify([](AppInfo& i) {
            i.p2p_apitoken.clear();
            i.p2p_currentstate = "0";
        });
        m_sim.clearRequests();
    }

    // Runs the main queue until the blocks posted so far have run.
    void drainMain() { rt::RunLoop::main().runUntilIdle(); }

    std::vector<std::string> m_alerts;
    // Logouts the account told its subscribers of (the home screen applies its mode again on each).
    int m_refreshOnlineState = 0;
    cloud::Account::SubscriptionPtr m_accountEvents;
};

TEST_F(CloudAccountTest, StoringALoginKeepsThePasswordInTheKeychainOnly) {
    m_account->storeLogin(cloud::Account::LoginForm::AccountScreen, "tok-1", "alice", "secret-1");
    const AppInfo info = AppInfoSqlite::getItem();
    EXPECT_EQ(AppInfoSqlite::apiToken(info), "tok-1");
    EXPECT_EQ(info.p2p_loginState, "1");
    EXPECT_EQ(info.p2p_currentstate, "1");
    EXPECT_EQ(info.p2p_username, "alice");
    EXPECT_EQ(info.p2p_password, "");
    EXPECT_EQ(info.isOnlineDevices, "1");
    EXPECT_EQ(cloud::Account::storedPassword(), "secret-1");
    EXPECT_TRUE(m_account->isPullInEvent());

    // The intro form records the date instead of switching to the cloud list.
    AppInfoSqlite::modify([](AppInfo& i) { i.isOnlineDevices = "0"; });
    m_account->setIsPullInEvent(false);
    m_account->storeLogin(cloud::Account::LoginForm::Intro, "tok-2", "alice", "secret-2");
    const AppInfo intro = AppInfoSqlite::getItem();
    EXPECT_EQ(intro.isOnlineDevices, "0");
    EXPECT_EQ(intro.p2p_logindate.size(), 19u);
    EXPECT_EQ(cloud::Account::storedPassword(), "secret-2");
    EXPECT_FALSE(m_account->isPullInEvent());
}

TEST_F(CloudAccountTest, FirstRefreshAfterLaunchLogsInWithoutProbing) {
    loggedInAfterLaunch();
    m_account->cloudTokenRefresh();
    // The empty token is refused without a request; the silent login stores a new one.
    EXPECT_EQ(countRequests("device/"), 0u);
    EXPECT_EQ(countRequests("users/login"), 1u);
    const AppInfo info = AppInfoSqlite::getItem();
    EXPECT_EQ(AppInfoSqlite::apiToken(info), m_sim.tokensOf("alice").back());
    EXPECT_EQ(info.p2p_currentstate, "1");

    // A valid token is only probed.
    m_sim.clearRequests();
    m_account->cloudTokenRefresh();
    EXPECT_EQ(countRequests("device/getDeviceListByToken/"), 1u);
    EXPECT_EQ(countRequests("users/login"), 0u);

    // An expired one is replaced.
    m_sim.expireTokensOf("alice");
    m_account->cloudTokenRefresh();
    EXPECT_EQ(countRequests("users/login"), 1u);
    EXPECT_EQ(AppInfoSqlite::apiToken(), m_sim.tokensOf("alice").back());
    EXPECT_NE(AppInfoSqlite::getItem().p2p_apitoken, info.p2p_apitoken);
    EXPECT_NE(AppInfoSqlite::apiToken(), m_sim.tokensOf("alice").front());
}

TEST_F(CloudAccountTest, RefreshDoesNothingWhenLoggedOut) {
    m_account->cloudTokenRefresh();
    EXPECT_EQ(countRequests(), 0u);
    EXPECT_EQ(AppInfoSqlite::getItem().p2p_loginState, "0");
}

TEST_F(CloudAccountTest, PasswordLeftInAnOldRecordMovesToTheKeychain) {
    AppInfoSqlite::modify([](AppInfo& i) {
        i.p2p_loginState = "1";
        i.p2p_username = "alice";
        i.p2p_password = "secret-1";
    });
    m_account->cloudTokenRefresh();
    EXPECT_EQ(AppInfoSqlite::apiToken(), m_sim.tokensOf("alice").back());
    EXPECT_EQ(AppInfoSqlite::getItem().p2p_password, "");
    EXPECT_EQ(cloud::Account::storedPassword(), "secret-1");
}

TEST_F(CloudAccountTest, SyncMergesTheListIntoTheCloudStore) {
    m_sim.addDevice("alice", "AAAA0001", "Front door", "dpw1", json(1));
    m_sim.addDevice("alice", "AAAA0002", "Garage", "dpw2", json(nullptr));
    m_sim.registerPush("AAAA0001", "push-1");
    // AAAA0001 is already stored, under another name and with no push.
    DeviceInfo stored;
    stored.setUuid("AAAA0001");
    stored.setDevname("Local name");
    stored.setIsP2P("1");
    stored.setNChnNum("4");
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(stored));
    loggedInAfterLaunch();

    m_account->cloudTokenRefresh();
    ASSERT_EQ(m_account->cloudDeviceListSync(true), std::optional<int>(0));
    EXPECT_EQ(m_account->isP2PListNew(), cloud::Account::kLoaded);

    const auto rows = P2PDeviceInfoSqlite::getDeviceInfoList();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].uuid(), "AAAA0001");
    EXPECT_EQ(rows[0].devname(), "Local name"); // only the push state is taken over
    EXPECT_EQ(rows[0].pushType(), "1");
    EXPECT_EQ(rows[0].nChnNum(), "4");
    EXPECT_EQ(rows[1].uuid(), "AAAA0002");
    EXPECT_EQ(rows[1].devname(), "Garage");
    EXPECT_EQ(rows[1].passwd(), "dpw2");
    EXPECT_EQ(rows[1].userName(), cloud::Account::kCloudDeviceUserName);
    EXPECT_EQ(rows[1].isP2P(), "1");
    EXPECT_EQ(rows[1].nChnNum(), "0");
    EXPECT_EQ(rows[1].nPort(), "0");
    EXPECT_EQ(rows[1].online(), "0");
    EXPECT_EQ(P2PDeviceInfoSqlite::getP2PDeviceList(), (std::vector<std::string>{"AAAA0001", "AAAA0002"}));
    EXPECT_TRUE(m_alerts.empty());

    // Outside the cloud view the sync does nothing.
    m_sim.clearRequests();
    EXPECT_FALSE(m_account->cloudDeviceListSync(false).has_value());
    EXPECT_EQ(countRequests(), 0u);
}

// A long list is merged slice by slice: another caller gets the store while it merges (and finds
// the list partly stored), what that caller changes meanwhile is kept, and the store ends as a
// merge in one go leaves it.
TEST_F(CloudAccountTest, ALongListLeavesTheStoreToOtherCallersWhileItMerges) {
    constexpr int kDevices = 5000; // more than two slices take
    auto serial = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "LL%06d", i);
        return std::string(text);
    };
    // Stored before: every hundredth device of the list, and one the list lacks.
    std::vector<int> storedBefore;
    for (int i = 0; i < kDevices; i += 100) {
        DeviceInfo d;
        d.setUuid(serial(i));
        d.setDevname("Stored " + std::to_string(i));
        d.setIsP2P("1");
        d.setNChnNum("4");
        ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(d));
        storedBefore.push_back(i);
    }
    DeviceInfo gone;
    gone.setUuid("ZZZZ0001");
    gone.setDevname("Not listed");
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(gone));
    const size_t rowsBefore = storedBefore.size() + 1;
    const size_t rowsAfter = rowsBefore + size_t(kDevices) - storedBefore.size();

    json list = json::array();
    for (int i = 0; i < kDevices; ++i)
        list.push_back({{"devicesn", serial(i)}, {"devicename", "Cam " + std::to_string(i)},
                        {"pushstate", i % 2 ? "1" : "0"}});
    list.push_back({{"devicesn", serial(7)}, {"pushstate", "0"}}); // listed twice: the last one wins
    loggedInAfterLaunch();
    m_account->cloudTokenRefresh();
    m_sim.setFault({cloudsim::Fault::Mode::Body, 0, "device/getDeviceListByToken", 1, list.dump()});

    std::atomic<bool> done{false};
    auto sync = std::async(std::launch::async, [&] {
        auto r = m_account->cloudDeviceListSync(true);
        done = true;
        return r;
    });
    // Another caller takes the store again and again, as screens do: reads the list and, while
    // the list is partly stored, changes stored rows that the merge has yet to reach.
    std::vector<std::string> changed;
    size_t partlySeen = 0;
    auto& storeLock = P2PDeviceInfoSqlite::lock();
    while (!done) {
        {
            std::lock_guard lock(storeLock);
            const size_t rows = P2PDeviceInfoSqlite::getP2PDeviceList().size() + 1; // and the one without p2p
            if (rows > rowsBefore && rows < rowsAfter) {
                ++partlySeen;
                if (changed.size() < 20) {
                    // Stored rows from the end of the list backwards: the merge reaches them last.
                    DeviceInfo d = P2PDeviceInfoSqlite::getItem(int(storedBefore.size() - changed.size()));
                    d.setRemark("changed meanwhile");
                    EXPECT_TRUE(P2PDeviceInfoSqlite::updateItem(d));
                    changed.push_back(d.uuid());
                }
            }
        }
        // The merge, when it waits for the store, goes next (as it lets this caller go first).
        while (storeLock.waiting() > 0 && !done) std::this_thread::yield();
    }
    ASSERT_EQ(sync.get(), std::optional<int>(0));
    EXPECT_GT(partlySeen, 0u) << "no other caller got the store while the list was merged";
    EXPECT_FALSE(changed.empty());
    EXPECT_EQ(m_account->isP2PListNew(), cloud::Account::kLoaded);

    // The store as a merge in one go leaves it, with the changes made meanwhile.
    const auto rows = P2PDeviceInfoSqlite::getDeviceInfoList();
    ASSERT_EQ(rows.size(), rowsAfter);
    std::map<std::string, DeviceInfo> byUuid;
    for (size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r].djLsh(), std::to_string(r + 1));
        byUuid[rows[r].uuid()] = rows[r];
    }
    for (size_t k = 0; k < storedBefore.size(); ++k) {
        const int i = storedBefore[k];
        const DeviceInfo& d = rows[k];
        ASSERT_EQ(d.uuid(), serial(i));
        EXPECT_EQ(d.devname(), "Stored " + std::to_string(i)); // only the push state follows the list
        EXPECT_EQ(d.nChnNum(), "4");
        EXPECT_EQ(d.pushType(), i % 2 ? "1" : "0");
        const bool wasChanged = std::find(changed.begin(), changed.end(), d.uuid()) != changed.end();
        EXPECT_EQ(d.remark(), wasChanged ? "changed meanwhile" : "") << d.uuid();
    }
    EXPECT_EQ(rows[storedBefore.size()].uuid(), "ZZZZ0001");
    EXPECT_EQ(rows[storedBefore.size()].devname(), "Not listed");
    size_t next = rowsBefore;
    for (int i = 0; i < kDevices; ++i) {
        if (i % 100 == 0) continue;
        const DeviceInfo& d = rows[next++];
        ASSERT_EQ(d.uuid(), serial(i)) << "new devices are added in list order";
        EXPECT_EQ(d.devname(), "Cam " + std::to_string(i));
        EXPECT_EQ(d.isP2P(), "1");
        EXPECT_EQ(d.userName(), cloud::Account::kCloudDeviceUserName);
        EXPECT_EQ(d.pushType(), i == 7 ? "0" : i % 2 ? "1" : "0");
    }
}

TEST_F(CloudAccountTest, WrongStoredPasswordFailsTheSyncWithAnAlert) {
    m_sim.addDevice("alice", "AAAA0001", "Front door", "dpw1");
    loggedInAfterLaunch("not-the-password");
    m_account->cloudTokenRefresh();
    EXPECT_EQ(AppInfoSqlite::getItem().p2p_apitoken, ""); // the failed login changed nothing
    EXPECT_EQ(m_account->cloudDeviceListSync(true), std::optional<int>(-100));
    EXPECT_EQ(m_account->isP2PListNew(), cloud::Account::kFailed);
    EXPECT_TRUE(P2PDeviceInfoSqlite::getDeviceInfoList().empty());
    drainMain();
    EXPECT_EQ(m_alerts, std::vector<std::string>{"webacc_alertMsg9"});
}

TEST_F(CloudAccountTest, ListLoadWaitsForALoadRunningElsewhere) {
    auto& state = *m_account;
    state.setIsP2PListNew(cloud::Account::kLoading);
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        m_account->loadP2PListWorker(false); // not the cloud view: no sync of its own
        returned = true;
    });
    // It keeps waiting while the other load runs...
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(returned.load());
    // ...and returns once it ends.
    state.setIsP2PListNew(cloud::Account::kLoaded);
    worker.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(countRequests(), 0u);
}

// The wait for a load running elsewhere ends: a load that never reports does not hold its waiter
// (and the overlay it shows) for ever.
TEST_F(CloudAccountTest, TheWaitForALoadRunningElsewhereIsBounded) {
    auto& state = *m_account;
    state.setIsP2PListNew(cloud::Account::kLoading);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(state.waitWhileLoading(300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(state.isP2PListNew(), cloud::Account::kLoading);
    state.setIsP2PListNew(cloud::Account::kFailed);
    EXPECT_TRUE(state.waitWhileLoading(300ms));
    EXPECT_LE(cloud::Account::kLoadLimit, std::chrono::seconds(60));
}

// A sync whose list arrives after a new login is dropped, and leaves "loading" behind it: the
// event centre would otherwise wait on it, and load nothing, until the next launch.
TEST_F(CloudAccountTest, ASyncDroppedByANewLoginLeavesLoading) {
    m_sim.addDevice("alice", "AAAA0001", "Front door", "dpw1");
    loggedInAfterLaunch();
    m_account->cloudTokenRefresh();
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false, release = false;
    m_sim.setBeforeAnswer([&](const std::string& endpoint) {
        if (endpoint.rfind("device/getDeviceListByToken/", 0) != 0) return;
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        cv.notify_all();
        cv.wait_for(lock, 30s, [&] { return release; });
    });
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "a failed fetch" : "a fetched list");
        held = release = false;
        if (failing) m_sim.expireTokensOf("alice");
        auto sync = std::async(std::launch::async, [this] { return m_account->cloudDeviceListSync(true); });
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return held; }));
        }
        EXPECT_EQ(m_account->isP2PListNew(), cloud::Account::kLoading);
        ASSERT_TRUE(m_account->storeLogin(cloud::Account::LoginForm::AccountScreen, "tok-new", "alice", "secret-1"));
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
            cv.notify_all();
        }
        EXPECT_FALSE(sync.get().has_value());
        EXPECT_EQ(m_account->isP2PListNew(), cloud::Account::kIdle);
        EXPECT_TRUE(m_account->waitWhileLoading(1s));
    }
    m_sim.setBeforeAnswer(nullptr);
    drainMain();
    EXPECT_TRUE(m_alerts.empty()) << "a dropped answer shows nothing";
}

// A keychain that does not take the password: the login is not stored at all.
TEST_F(CloudAccountTest, ALoginWhosePasswordTheKeychainRefusesIsNotStored) {
    // The keychain file cannot be written; everything else can.
    rt::Keychain::standard().setCommit([](const std::string&) { return false; });
    const bool stored = m_account->storeLogin(cloud::Account::LoginForm::AccountScreen, "tok-1", "alice", "secret-1");
    rt::Keychain::standard().setCommit(nullptr);
    EXPECT_FALSE(stored);
    const AppInfo info = AppInfoSqlite::getItem();
    EXPECT_EQ(info.p2p_loginState, "0");
    EXPECT_EQ(info.p2p_apitoken, "");
    EXPECT_EQ(info.isOnlineDevices, "0");
    EXPECT_EQ(cloud::Account::storedPassword(), "");
}

// The password is taken but the token is not: the login is not stored either, and the token leaves
// no trace in the record.
TEST_F(CloudAccountTest, ALoginWhoseTokenTheKeychainRefusesIsNotStored) {
    const std::string keychainFile = rt::Keychain::standard().filePath();
    int writes = 0;
    rt::Keychain::standard().setCommit([&](const std::string& path) { return path != keychainFile || ++writes < 2; });
    const bool stored = m_account->storeLogin(cloud::Account::LoginForm::AccountScreen, "tok-1", "alice", "secret-1");
    rt::Keychain::standard().setCommit(nullptr);
    EXPECT_FALSE(stored);
    EXPECT_EQ(writes, 2) << "the password's write, then the token's";
    const AppInfo info = AppInfoSqlite::getItem();
    EXPECT_EQ(info.p2p_loginState, "0");
    EXPECT_EQ(info.p2p_apitoken, "");
    EXPECT_EQ(info.isOnlineDevices, "0");
    EXPECT_EQ(AppInfoSqlite::apiToken(), "");
}

TEST_F(CloudAccountTest, LogoutUnregistersPushesAndClearsTheAccount) {
    m_sim.addDevice("alice", "AAAA0001", "Front door", "dpw1");
    m_sim.addDevice("alice", "AAAA0002", "Garage", "dpw2");
    m_sim.addDevice("alice", "AAAA0003", "Yard", "dpw3");
    m_sim.registerPush("AAAA0001", "push-1");
    m_sim.registerPush("AAAA0003", "push-1");
    loggedInAfterLaunch();
    m_account->cloudTokenRefresh();
    ASSERT_EQ(m_account->cloudDeviceListSync(true), std::optional<int>(0));
    const std::string token = AppInfoSqlite::apiToken();
    m_sim.clearRequests();

    m_account->logout();

    const auto unregister = m_sim.requestsTo("mobiledevice.unregisterEx");
    ASSERT_EQ(unregister.size(), 1u);
    EXPECT_EQ(unregister[0].json["token"], token);
    EXPECT_EQ(unregister[0].json["pushtoken"], "push-1");
    EXPECT_EQ(unregister[0].json["devicesnlist"], (json{"AAAA0001", "AAAA0003"}));
    EXPECT_TRUE(m_sim.registrations("AAAA0001").empty());

    const AppInfo info = AppInfoSqlite::getItem();
    EXPECT_EQ(info.p2p_loginState, "0");
    EXPECT_EQ(info.p2p_currentstate, "0");
    EXPECT_EQ(info.p2p_apitoken, "");
    std::string kept;
    EXPECT_EQ(rt::Keychain::standard().copyMatching(stores::CloudToken::kService, stores::CloudToken::kAccount, kept),
              rt::KeychainStatus::ItemNotFound)
        << "the token leaves the keychain too";
    EXPECT_EQ(info.isOnlineDevices, "0");
    EXPECT_EQ(info.p2p_username, "alice"); // the name stays for the login form
    EXPECT_TRUE(P2PDeviceInfoSqlite::getDeviceInfoList().empty());
    EXPECT_EQ(m_account->isP2PListNew(), cloud::Account::kIdle);
    EXPECT_TRUE(m_account->isPullInEvent());
    EXPECT_EQ(rt::UserDefaults::standard().stringForKey(cloud::Account::kLoggedOutKey), std::optional<std::string>("1"));
    drainMain();
    EXPECT_EQ(m_refreshOnlineState, 1);

    // A later refresh does not log in again.
    m_sim.clearRequests();
    m_account->cloudTokenRefresh();
    EXPECT_EQ(countRequests(), 0u);
}

TEST_F(CloudAccountTest, LogoutWithoutPushTokenSendsNoUnregister) {
    loggedInAfterLaunch();
    AppInfoSqlite::modify([](AppInfo& i) { i.device_token.clear(); });
    m_account->logout();
    EXPECT_EQ(countRequests("mobiledevice."), 0u);
    EXPECT_EQ(AppInfoSqlite::getItem().p2p_loginState, "0");
}

TEST_F(CloudAccountTest, LogoutFinishesWhateverTheServiceAnswers) {
    loggedInAfterLaunch();
    m_sim.setFault({cloudsim::Fault::Mode::Http500, 0, "", -1, ""});
    m_account->logout();
    m_sim.clearFault();
    EXPECT_EQ(AppInfoSqlite::getItem().p2p_loginState, "0");
    drainMain();
    EXPECT_EQ(m_refreshOnlineState, 1);
}

// A refresh whose silent login is still waiting for its answer when the user logs out must not
// bring the login back when the answer arrives.
TEST_F(CloudAccountTest, LogoutWinsOverARefreshStillRunning) {
    loggedInAfterLaunch();
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false, release = false;
    std::atomic<int> logins{0};
    m_sim.setBeforeAnswer([&](const std::string& endpoint) {
        if (endpoint != "users/login" || logins++ != 0) return; // hold the first login only
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        cv.notify_all();
        cv.wait_for(lock, 30s, [&] { return release; });
    });
    auto refresh = std::async(std::launch::async, [this] { m_account->cloudTokenRefresh(); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return held; }));
    }
    m_account->logout();
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        cv.notify_all();
    }
    refresh.get();
    m_sim.setBeforeAnswer(nullptr);
    EXPECT_EQ(logins.load(), 2); // the refresh's and the logout's own
    const AppInfo info = AppInfoSqlite::getItem();
    EXPECT_EQ(info.p2p_loginState, "0");
    EXPECT_EQ(info.p2p_currentstate, "0");
    EXPECT_EQ(info.p2p_apitoken, "");
}

// A sync whose list arrives after the logout must not fill the fresh store.
TEST_F(CloudAccountTest, LogoutWinsOverASyncStillRunning) {
    m_sim.addDevice("alice", "AAAA0001", "Front door", "dpw1");
    loggedInAfterLaunch();
    m_account->cloudTokenRefresh();
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false, release = false;
    std::atomic<int> lists{0};
    m_sim.setBeforeAnswer([&](const std::string& endpoint) {
        if (endpoint.rfind("device/getDeviceListByToken/", 0) != 0 || lists++ != 0) return;
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        cv.notify_all();
        cv.wait_for(lock, 30s, [&] { return release; });
    });
    auto sync = std::async(std::launch::async, [this] { return m_account->cloudDeviceListSync(true); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return held; }));
    }
    m_account->logout();
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        cv.notify_all();
    }
    EXPECT_FALSE(sync.get().has_value());
    m_sim.setBeforeAnswer(nullptr);
    EXPECT_TRUE(P2PDeviceInfoSqlite::getDeviceInfoList().empty());
    EXPECT_EQ(m_account->isP2PListNew(), cloud::Account::kIdle);
}

} // namespace
