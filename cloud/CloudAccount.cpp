/*
 * Keeps the cloud login in the AppInfo record and the keychain, refreshes the token, syncs the
 * cloud device list into its store and logs out. A global generation counter is raised inside the
 * record update that stores or clears a login; a refresh or sync captures it at its start and
 * compares it before writing, so an answer that arrives after a newer login or logout is dropped.
 * CloudListState guards its load state with a mutex and a condition variable and gives each sync a
 * ticket, so only the newest sync can turn "loading" back to idle.
 */
#include "cloud/CloudAccount.h"

#include "base/AppSettings.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/StoreLocks.h"
#include "cloud/WebRESTData.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Keychain.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/StringTable.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/kit/AlertView.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

std::atomic<uint64_t> g_generation{0};

std::mutex g_hooksMutex;
CloudAccount::Hooks g_hooks;

// Answers a copy, so callers run the hooks without holding g_hooksMutex and a concurrent setHooks
// cannot change them mid-call.
CloudAccount::Hooks currentHooks() {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    return g_hooks;
}

AppInfo readAppInfo() {
    std::lock_guard<AppInfoSqliteLock> lock(AppInfoSqliteLock::sharedInstance());
    return AppInfoSqlite::getItem();
}

// Updates the existing keychain item first and adds one only when none exists; any other status,
// or a failed add, answers false.
bool keepPassword(const std::string& password) {
    auto& keychain = rt::Keychain::standard();
    auto status = keychain.update(CloudAccount::kKeychainService, CloudAccount::kKeychainAccount, password);
    if (status == rt::KeychainStatus::ItemNotFound)
        status = keychain.add(CloudAccount::kKeychainService, CloudAccount::kKeychainAccount, password);
    return status == rt::KeychainStatus::Success;
}

// The password for the silent re-login. A record written before the keychain held the password
// still carries it in its column: it moves to the keychain and the column is emptied.
std::string reloginPassword(const AppInfo& info) {
    std::string password = CloudAccount::storedPassword();
    if (!password.empty() || info.p2p_password.empty()) return password;
    // The column is cleared only when the keychain took the password; otherwise it stays for the
    // next call, and either way this call still answers it.
    if (keepPassword(info.p2p_password))
        AppInfoSqlite::modify([](AppInfo& i) { i.p2p_password.clear(); });
    return info.p2p_password;
}

void showAlert(const std::string& key) {
    auto h = currentHooks();
    // The hook is copied into the block now, so a setHooks that runs before the block still leaves
    // this alert with the hook read here.
    rt::dispatch_async(rt::mainQueue(), [show = h.showAlert, key] {
        if (show) {
            show(key);
            return;
        }
        ui::AlertView::make(rt::localizedString("alertTitle"), rt::localizedString(key), {},
                            std::vector<std::string>{rt::localizedString("alertOK")})
            ->show();
    });
}

// Steps 2 to 4 of the token refresh; answers the token held afterwards.
std::string refreshToken(const AppInfo& info, uint64_t generation) {
    std::vector<DeviceInfo> probe;
    // A result of 0 means the stored token still works, so it is answered unchanged and no login
    // is made.
    if (WebRESTData::getDeviceListWithToken(info.p2p_apitoken, info.device_token, &probe) == 0)
        return info.p2p_apitoken;
    std::string token;
    const std::string password = reloginPassword(info);
    if (WebRESTData::loginWithUsername(info.p2p_username, password, &token) != 0) return info.p2p_apitoken;
    bool stored = false;
    AppInfoSqlite::modify([&](AppInfo& i) {
        // A logout (or another login) since the refresh began wins over this late answer.
        if (g_generation.load() != generation) return;
        i.p2p_apitoken = token;
        i.p2p_loginState = std::string(1, '1');
        i.p2p_currentstate = std::string(1, '1');
        stored = true;
    });
    // When the generation moved on, the record is left alone and the token read at the start is
    // answered.
    return stored ? token : info.p2p_apitoken;
}

} // namespace

// ---- CloudListState ----

CloudListState& CloudListState::sharedInstance() {
    static CloudListState instance;
    return instance;
}

void CloudListState::setIsP2PListNew(unsigned state) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_isP2PListNew = state;
    }
    // The state is written under m_mutex, which waitWhileLoading holds while it checks, so a
    // waiter cannot miss this notification between its check and its wait.
    m_changed.notify_all();
}

uint64_t CloudListState::beginLoading() {
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Tickets count up from 1: syncs started in turn get 1 and 2, and when sync 1 then
        // abandons, abandonLoading sees 1 != 2 and leaves the state loading for sync 2.
        ticket = ++m_lastTicket;
        m_isP2PListNew = kLoading;
    }
    m_changed.notify_all();
    return ticket;
}

void CloudListState::abandonLoading(uint64_t ticket) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A newer sync still running reports for itself; a logout has already said idle.
        if (ticket != m_lastTicket || m_isP2PListNew != kLoading) return;
        m_isP2PListNew = kIdle;
    }
    m_changed.notify_all();
}

std::optional<std::string> CloudListState::pushDeviceUID() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pushDeviceUID;
}

void CloudListState::setPushDeviceUID(std::optional<std::string> uid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pushDeviceUID = std::move(uid);
}

std::optional<std::string> CloudListState::takePushDeviceUID() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::optional<std::string> uid;
    uid.swap(m_pushDeviceUID);
    return uid;
}

bool CloudListState::waitWhileLoading(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Checked again after every wake, spurious or timed out, so the answer reflects the state when
    // the wait ends.
    while (m_isP2PListNew.load() == kLoading) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // Each wait is capped at 100 ms; with the 35-s default a load that never ends costs about
        // 350 timed wakes before false is answered.
        m_changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                               std::chrono::milliseconds(100)));
    }
    return true;
}

void CloudListState::reset() {
    setIsP2PListNew(kIdle);
    m_isPullInEvent = true;
    setPushDeviceUID(std::nullopt);
}

// ---- CloudAccount ----

CloudAccount::Hooks CloudAccount::hooks() { return currentHooks(); }

void CloudAccount::setHooks(Hooks h) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_hooks = std::move(h);
}

uint64_t CloudAccount::generation() { return g_generation.load(); }

std::string CloudAccount::storedPassword() {
    std::string password;
    if (rt::Keychain::standard().copyMatching(kKeychainService, kKeychainAccount, password) !=
        rt::KeychainStatus::Success)
        return std::string();
    return password;
}

bool CloudAccount::storeLogin(LoginForm form, const std::string& token, const std::string& username,
                              const std::string& password) {
    // The keychain write comes first, so on failure the record, the generation and the login state
    // are all left as they were.
    if (!keepPassword(password)) return false;
    AppInfoSqlite::modify([&](AppInfo& i) {
        // Raised inside the update that stores the login, so a refresh or sync begun before it
        // drops its answer.
        ++g_generation;
        i.p2p_apitoken = token;
        i.p2p_loginState = std::string(1, '1');
        i.p2p_currentstate = std::string(1, '1');
        i.p2p_username = username;
        i.p2p_password.clear();
        if (form == LoginForm::Intro) {
            const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
            std::tm local{};
            localtime_r(&now, &local);
            char text[32];
            // Local time as year-month-day hours:minutes:seconds; 32 bytes hold its 19 characters
            // and the terminator.
            strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
            i.p2p_logindate = text;
        } else {
            i.isOnlineDevices = std::string(1, '1');
        }
    });
    if (form == LoginForm::AccountScreen) CloudListState::sharedInstance().setIsPullInEvent(true);
    return true;
}

void CloudAccount::cloudTokenRefresh() {
    // Captured before the record is read, so a login or logout after this point makes refreshToken
    // drop its answer.
    const uint64_t generation = g_generation.load();
    const AppInfo info = readAppInfo();
    if (kry::intValue(info.p2p_loginState) != 1) return;
    refreshToken(info, generation);
}

std::optional<int> CloudAccount::cloudDeviceListSync(bool isOnline) {
    if (!isOnline) return std::nullopt;
    const uint64_t generation = g_generation.load();
    auto& state = CloudListState::sharedInstance();
    // Marked loading before the request, so a waiter blocks until this sync reports.
    const uint64_t ticket = state.beginLoading();
    const AppInfo info = readAppInfo();
    std::vector<DeviceInfo> devices;
    const int result = WebRESTData::getDeviceListWithToken(info.p2p_apitoken, info.device_token, &devices);
    if (result != 0) {
        if (g_generation.load() != generation) { // logged out or in again meanwhile
            state.abandonLoading(ticket);
            return std::nullopt;
        }
        // A failure for the current login is reported as state 3 with an alert, and the request's
        // own result is answered.
        state.setIsP2PListNew(CloudListState::kFailed);
        showAlert("webacc_alertMsg9");
        return result;
    }
    // The merge takes the store lock slice by slice, so that other store calls get through while
    // a long list is merged. A logout replaces the store under that lock after starting a new
    // generation: a list fetched for the old login stops at the next slice.
    const std::string userName = AppSettings::p2pDeviceUserName();
    // The last callback lets the merge go on only while the generation is unchanged.
    P2PDeviceInfoSqlite::mergeByUuid(
        devices,
        // A device already stored: only its push state follows the service.
        [](DeviceInfo& stored, const DeviceInfo& fetched) { stored.setPushType(fetched.pushType()); },
        [&userName](DeviceInfo& added) {
            added.setUserName(userName);
            added.setIsP2P("1");
        },
        [generation] { return g_generation.load() == generation; });
    if (g_generation.load() != generation) {
        state.abandonLoading(ticket);
        return std::nullopt;
    }
    // Loaded only once the store holds the list, so a waiter never reads it half merged.
    state.setIsP2PListNew(CloudListState::kLoaded);
    return 0;
}

// When this sync did not run, or was abandoned while a newer one runs, the wait covers that newer
// load, for at most 35 s.
void CloudAccount::loadP2PListWorker(bool isOnline) {
    cloudTokenRefresh();
    cloudDeviceListSync(isOnline);
    CloudListState::sharedInstance().waitWhileLoading();
}

void CloudAccount::logout() {
    const uint64_t generation = g_generation.load();
    const AppInfo info = readAppInfo();
    // The refresh comes first so the unregister request carries a working token; it compares
    // against the generation read just before.
    const std::string token = refreshToken(info, generation);
    const AppInfo current = readAppInfo();

    std::vector<std::string> registered;
    {
        std::lock_guard<SqliteLock> lock(SqliteLock::sharedInstance());
        for (const DeviceInfo& d : P2PDeviceInfoSqlite::getDeviceInfoList())
            if (kry::intValue(d.pushType()) == 1) registered.push_back(d.uuid());
    }
    // Only devices whose push type reads as 1 are sent; the answer is not checked.
    WebRESTData::unregisterAllDevicesToServerWithToken(token, &registered, current.device_token);

    AppInfoSqlite::modify([](AppInfo& i) {
        // Raised in the same update that clears the token, so a refresh still running finds the
        // generation changed and does not restore the logged-in state.
        ++g_generation;
        i.p2p_apitoken.clear();
        i.p2p_loginState = std::string(1, '0');
        i.p2p_currentstate = std::string(1, '0');
        i.isOnlineDevices = std::string(1, '0');
    });
    {
        std::lock_guard<SqliteLock> lock(SqliteLock::sharedInstance());
        createEditableCopyOfDatabaseIfNeeded_p2pDeviceinfo();
    }
    auto& state = CloudListState::sharedInstance();
    // Set to idle with no ticket check: a sync still running then abandons without changing it,
    // since abandonLoading acts only on loading.
    state.setIsP2PListNew(CloudListState::kIdle);
    state.setIsPullInEvent(true);

    const Hooks h = currentHooks();
    if (h.refreshOnlineState) h.refreshOnlineState();
    auto& defaults = rt::UserDefaults::standard();
    defaults.setString(kLoggedOutKey, "1");
    defaults.synchronize();
}

void CloudAccount::createEditableCopyOfDatabaseIfNeeded_p2pDeviceinfo() {
    const std::string path = rt::Files::join(rt::Paths::documents(), "Kavo_P2PDeviceInfo.sqlite");
    // The old file is removed first; when the bundle has no template, no store file is left.
    if (rt::Files::exists(path)) rt::Files::removeRecursive(path);
    if (auto tmpl = rt::Bundle::main().pathForResource("Kavo_P2PDeviceInfo", "sqlite"))
        rt::Files::copyFile(*tmpl, path, true);
}
