#include "cloud/Account.h"

#include "base/AppSettings.h"
#include "base/DeviceCatalogue.h"
#include "base/stores/DeviceInfoSqlite.h"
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

namespace cloud {

namespace {

bool keepPassword(const std::string& password) {
    auto& keychain = rt::Keychain::standard();
    auto status = keychain.update(Account::kKeychainService, Account::kKeychainAccount, password);
    if (status == rt::KeychainStatus::ItemNotFound)
        status = keychain.add(Account::kKeychainService, Account::kKeychainAccount, password);
    return status == rt::KeychainStatus::Success;
}

// The password for the silent re-login. A record written before the keychain held the password
// still carries it in its column: it moves to the keychain and the column is emptied.
std::string reloginPassword(base::DeviceCatalogue& catalogue, const AppInfo& info) {
    std::string password = Account::storedPassword();
    if (!password.empty() || info.p2p_password.empty()) return password;
    if (keepPassword(info.p2p_password))
        catalogue.modifyAppInfo([](AppInfo& i) { i.p2p_password.clear(); });
    return info.p2p_password;
}

} // namespace

std::shared_ptr<Account> Account::make(Options options, std::shared_ptr<base::DeviceCatalogue> catalogue) {
    return std::shared_ptr<Account>(new Account(std::move(options), std::move(catalogue)));
}

Account::Account(Options options, std::shared_ptr<base::DeviceCatalogue> catalogue)
    : m_options(std::move(options)), m_catalogue(catalogue ? std::move(catalogue) : base::DeviceCatalogue::make()) {}

Account::~Account() = default;

std::shared_ptr<base::DeviceCatalogue> catalogueOf(const std::shared_ptr<Account>& account) {
    return account ? account->catalogue() : base::DeviceCatalogue::make();
}

// ---- Subscribers ----

Account::SubscriptionPtr Account::subscribe(Handlers handlers) {
    SubscriptionPtr subscription(new Subscription(std::move(handlers)));
    std::lock_guard<std::mutex> lock(m_subscribersMutex);
    std::erase_if(m_subscribers, [](const std::weak_ptr<Subscription>& w) { return w.expired(); });
    m_subscribers.push_back(subscription);
    return subscription;
}

void Account::publish(std::function<void(const Handlers&)> call) {
    std::vector<SubscriptionPtr> live;
    {
        std::lock_guard<std::mutex> lock(m_subscribersMutex);
        for (const auto& w : m_subscribers)
            if (auto s = w.lock()) live.push_back(std::move(s));
    }
    if (live.empty()) return;
    // One block for every subscriber keeps the changes in the order they happened. The block holds
    // the subscriptions only weakly: one dropped meanwhile hears nothing and is not kept alive.
    std::vector<std::weak_ptr<Subscription>> targets(live.begin(), live.end());
    live.clear();
    rt::dispatch_async(rt::mainQueue(), [targets = std::move(targets), call = std::move(call)] {
        for (const auto& w : targets) {
            auto s = w.lock();
            if (s && s->m_active.load()) call(s->m_handlers);
        }
    });
}

// ---- The cloud list's values ----

void Account::setIsP2PListNew(unsigned state) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_isP2PListNew = state;
    }
    m_changed.notify_all();
    publish([state](const Handlers& h) {
        if (h.onListState) h.onListState(state);
    });
}

uint64_t Account::beginLoading() {
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ticket = ++m_lastTicket;
        m_isP2PListNew = kLoading;
    }
    m_changed.notify_all();
    publish([](const Handlers& h) {
        if (h.onListState) h.onListState(kLoading);
    });
    return ticket;
}

void Account::abandonLoading(uint64_t ticket) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A newer sync still running reports for itself; a logout has already said idle.
        if (ticket != m_lastTicket || m_isP2PListNew != kLoading) return;
        m_isP2PListNew = kIdle;
    }
    m_changed.notify_all();
    publish([](const Handlers& h) {
        if (h.onListState) h.onListState(kIdle);
    });
}

std::optional<std::string> Account::pushDeviceUID() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pushDeviceUID;
}

void Account::setPushDeviceUID(std::optional<std::string> uid) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pushDeviceUID = uid;
    }
    publish([uid = std::move(uid)](const Handlers& h) {
        if (h.onPushedSerial) h.onPushedSerial(uid);
    });
}

std::optional<std::string> Account::takePushDeviceUID() {
    std::optional<std::string> uid;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        uid.swap(m_pushDeviceUID);
    }
    if (uid)
        publish([](const Handlers& h) {
            if (h.onPushedSerial) h.onPushedSerial(std::nullopt);
        });
    return uid;
}

void Account::reset() {
    setIsP2PListNew(kIdle);
    m_isPullInEvent = true;
    setPushDeviceUID(std::nullopt);
}

bool Account::waitWhileLoading(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_isP2PListNew.load() != kLoading; });
}

void Account::whenListSettled(std::function<void(bool settled)> done, std::chrono::milliseconds limit) {
    struct Wait {
        std::function<void(bool)> done;
        SubscriptionPtr subscription;
        void finish(bool settled) {
            if (!done) return;
            auto d = std::move(done);
            done = nullptr;
            subscription.reset();
            d(settled);
        }
    };
    auto wait = std::make_shared<Wait>();
    wait->done = std::move(done);
    // Subscribed before the state is read: a change between the two still arrives as an event.
    std::weak_ptr<Wait> weak = wait;
    Handlers h;
    h.onListState = [weak](unsigned state) {
        if (state == kLoading) return;
        if (auto w = weak.lock()) w->finish(true);
    };
    wait->subscription = subscribe(std::move(h));
    if (isP2PListNew() != kLoading) {
        rt::dispatch_async(rt::mainQueue(), [wait] { wait->finish(true); });
        return;
    }
    // The time limit holds the wait; the subscription's handler only refers to it.
    rt::dispatch_after(limit, rt::mainQueue(), [wait] { wait->finish(false); });
}

void Account::showAlert(const std::string& key) {
    rt::dispatch_async(rt::mainQueue(), [show = m_options.showAlert, key] {
        if (show) {
            show(key);
            return;
        }
        ui::AlertView::make(rt::localizedString("alertTitle"), rt::localizedString(key), {},
                            std::vector<std::string>{rt::localizedString("alertOK")})
            ->show();
    });
}

// ---- Procedures ----

// Steps 2 to 4 of the token refresh; answers the token held afterwards.
std::string Account::refreshToken(const AppInfo& info, uint64_t generation) {
    const std::string held = m_catalogue->apiToken(info);
    std::vector<DeviceInfo> probe;
    if (m_rest.getDeviceListWithToken(held, info.device_token, &probe) == 0) return held;
    std::string token;
    const std::string password = reloginPassword(*m_catalogue, info);
    if (m_rest.loginWithUsername(info.p2p_username, password, &token) != 0) return held;
    const auto written = m_catalogue->modifyWithApiToken(token, [&](AppInfo& i) {
        // A logout (or another login) since the refresh began wins over this late answer.
        if (m_generation.load() != generation) return false;
        i.p2p_loginState = std::string(1, '1');
        i.p2p_currentstate = std::string(1, '1');
        return true;
    });
    // A token the keychain or the record did not keep still serves the caller's next request.
    return written == AppInfoSqlite::TokenWrite::Declined ? held : token;
}

std::string Account::storedPassword() {
    std::string password;
    if (rt::Keychain::standard().copyMatching(kKeychainService, kKeychainAccount, password) !=
        rt::KeychainStatus::Success)
        return std::string();
    return password;
}

bool Account::storeLogin(LoginForm form, const std::string& token, const std::string& username,
                         const std::string& password) {
    if (!keepPassword(password)) return false;
    const auto written = m_catalogue->modifyWithApiToken(token, [&](AppInfo& i) {
        ++m_generation;
        i.p2p_loginState = std::string(1, '1');
        i.p2p_currentstate = std::string(1, '1');
        i.p2p_username = username;
        i.p2p_password.clear();
        if (form == LoginForm::Intro) {
            const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
            std::tm local{};
            localtime_r(&now, &local);
            char text[32];
            strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
            i.p2p_logindate = text;
        } else {
            i.isOnlineDevices = std::string(1, '1');
        }
        return true;
    });
    // Without the token every request would be refused until a silent login: nothing is stored.
    if (written == AppInfoSqlite::TokenWrite::KeychainRefused) return false;
    if (form == LoginForm::AccountScreen) setIsPullInEvent(true);
    publish([](const Handlers& h) {
        if (h.onLoginState) h.onLoginState(true);
    });
    return true;
}

void Account::cloudTokenRefresh() {
    const uint64_t generation = m_generation.load();
    const AppInfo info = m_catalogue->appInfo();
    if (kry::intValue(info.p2p_loginState) != 1) return;
    refreshToken(info, generation);
}

std::optional<int> Account::cloudDeviceListSync(bool isOnline) {
    if (!isOnline) return std::nullopt;
    const uint64_t generation = m_generation.load();
    const uint64_t ticket = beginLoading();
    const AppInfo info = m_catalogue->appInfo();
    std::vector<DeviceInfo> devices;
    const int result = m_rest.getDeviceListWithToken(m_catalogue->apiToken(info), info.device_token, &devices);
    if (result != 0) {
        if (m_generation.load() != generation) { // logged out or in again meanwhile
            abandonLoading(ticket);
            return std::nullopt;
        }
        setIsP2PListNew(kFailed);
        showAlert("webacc_alertMsg9");
        return result;
    }
    // The merge takes the store lock slice by slice, so that other store calls get through while
    // a long list is merged. A logout replaces the store under that lock after starting a new
    // generation: a list fetched for the old login stops at the next slice.
    const std::string userName = AppSettings::p2pDeviceUserName();
    m_catalogue->merge(
        base::DeviceListKind::Cloud, devices,
        // A device already stored: only its push state follows the service.
        [](DeviceInfo& stored, const DeviceInfo& fetched) { stored.setPushType(fetched.pushType()); },
        [&userName](DeviceInfo& added) {
            added.setUserName(userName);
            added.setIsP2P("1");
        },
        [this, generation] { return m_generation.load() == generation; });
    if (m_generation.load() != generation) {
        abandonLoading(ticket);
        return std::nullopt;
    }
    // Loaded only once the store holds the list, so a waiter never reads it half merged.
    setIsP2PListNew(kLoaded);
    return 0;
}

void Account::loadP2PListWorker(bool isOnline) {
    cloudTokenRefresh();
    cloudDeviceListSync(isOnline);
    waitWhileLoading();
}

void Account::logout() {
    const uint64_t generation = m_generation.load();
    const AppInfo info = m_catalogue->appInfo();
    const std::string token = refreshToken(info, generation);
    const AppInfo current = m_catalogue->appInfo();

    std::vector<std::string> registered;
    for (const DeviceInfo& d : m_catalogue->devices(base::DeviceListKind::Cloud))
        if (kry::intValue(d.pushType()) == 1) registered.push_back(d.uuid());
    m_rest.unregisterAllDevicesToServerWithToken(token, &registered, current.device_token);

    m_catalogue->modifyAppInfo([this](AppInfo& i) {
        ++m_generation;
        i.p2p_apitoken.clear();
        i.p2p_loginState = std::string(1, '0');
        i.p2p_currentstate = std::string(1, '0');
        i.isOnlineDevices = std::string(1, '0');
    });
    // The token goes from the keychain too (a login since then keeps its own).
    m_catalogue->forgetUnusedApiTokens();
    m_catalogue->replace(base::DeviceListKind::Cloud, [] { createEditableCopyOfDatabaseIfNeeded_p2pDeviceinfo(); });
    setIsP2PListNew(kIdle);
    setIsPullInEvent(true);

    auto& defaults = rt::UserDefaults::standard();
    defaults.setString(kLoggedOutKey, "1");
    defaults.synchronize();
    // The home screen applies the stored view mode again at its next appearance.
    publish([](const Handlers& h) {
        if (h.onLoginState) h.onLoginState(false);
    });
}

void Account::createEditableCopyOfDatabaseIfNeeded_p2pDeviceinfo() {
    const std::string path = rt::Files::join(rt::Paths::documents(), "Kavo_P2PDeviceInfo.sqlite");
    if (rt::Files::exists(path)) rt::Files::removeRecursive(path);
    if (auto tmpl = rt::Bundle::main().pathForResource("Kavo_P2PDeviceInfo", "sqlite"))
        rt::Files::copyFile(*tmpl, path, true);
}

} // namespace cloud
