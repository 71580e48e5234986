// cloud::Account: the cloud account service. The composition root makes the program's one account
// and hands it to the screens that use it; nothing else makes one, and nothing reaches it through
// a global. It owns:
//   - the client of the cloud service (rest(): WebRESTData), which the account screens and the
//     device screens borrow for their own requests;
//   - the login state, which is the cloud fields of the AppInfo record, the password and the
//     session token in the keychain and the cloud device store (P2PDeviceInfoSqlite), and the procedures that change
//     it (storing a login, the silent token refresh, the device-list sync, the logout);
//   - the cloud list's cross-screen values: the list's loading state, the event centre's reload
//     flag and the serial number of the device of the last alarm push.
//
// The procedures block on cloud requests, so they run off the main thread (a progress overlay's
// worker, a global queue); the values may be read and written from any thread.
//
// Changes are published to subscribers the way the facade's events adapter publishes device
// events: every handler runs on the main thread, in a later turn of the main run loop, in the order
// the changes happened; dropping the subscription (reset the shared_ptr, on the main thread) stops
// its handlers at once, even for changes already on their way.
//
// The account password is kept in the keychain (service kKeychainService, account
// kKeychainAccount), never in the AppInfo record, whose password column is written empty. A
// record still holding a password from before is read once and moved to the keychain. The session
// token is kept in the keychain as well, the record's token column holding a reference to it
// (AppInfoSqlite::apiToken, stores::CloudToken); the logout removes it from there.
//
// A logout wins over a token refresh or a device-list sync still running: every stored login and
// every logout starts a new account generation, and a refresh or sync that began in an older one
// drops its late answer instead of storing a token, the logged-in state or devices again.
#pragma once

#include "cloud/WebRESTData.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct AppInfo;
namespace base {
class DeviceCatalogue;
}

namespace cloud {

class Account : public std::enable_shared_from_this<Account> {
public:
    static constexpr const char* kKeychainService = "krymobile.cloud";
    static constexpr const char* kKeychainAccount = "p2p_password";
    // Default of the login user name given to every device of the cloud list (never shown); the
    // name in use is the setting AppSettings::p2pDeviceUserName().
    static constexpr const char* kCloudDeviceUserName = "vozudi";
    static constexpr const char* kLoggedOutKey = "webaccloggedout";
    static constexpr const char* kKeychainFailedMessage = "webacc_keychainFailed";

    // State of the cloud device-list load.
    enum : unsigned { kIdle = 0, kLoading = 1, kLoaded = 2, kFailed = 3 };
    // The longest a load runs: its token probe, silent login and list request, each bounded by
    // the client's 10-s time-out, and the merge into the store.
    static constexpr std::chrono::seconds kLoadLimit{35};

    struct Options {
        // Shows a message key of a procedure that failed silently otherwise (title "alertTitle",
        // button "alertOK"), on the main thread; without it an AlertView is shown.
        std::function<void(const std::string& messageKey)> showAlert;
    };
    // `catalogue`: the device catalogue the account keeps its login record and the cloud list in
    // (the composition root hands the program's); none: one of the account's own over the same
    // store files.
    static std::shared_ptr<Account> make(Options options = {}, std::shared_ptr<base::DeviceCatalogue> catalogue = {});
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // The device catalogue (never null): the screens handed the account reach the lists through it.
    const std::shared_ptr<base::DeviceCatalogue>& catalogue() const { return m_catalogue; }

    // The cloud service's client.
    WebRESTData& rest() { return m_rest; }
    const WebRESTData& rest() const { return m_rest; }

    // ---- Subscribers ----
    struct Handlers {
        // The list's loading state changed (one of the states above).
        std::function<void(unsigned state)> onListState;
        // A login was stored (true) or the logout ended (false).
        std::function<void(bool loggedIn)> onLoginState;
        // An alarm push named its device (the serial number; nothing when it was taken or cleared).
        std::function<void(const std::optional<std::string>& serial)> onPushedSerial;
    };
    class Subscription {
    public:
        ~Subscription() { cancel(); }
        void cancel() { m_active = false; }

    private:
        friend class Account;
        explicit Subscription(Handlers h) : m_handlers(std::move(h)) {}
        std::atomic<bool> m_active{true};
        Handlers m_handlers;
    };
    using SubscriptionPtr = std::shared_ptr<Subscription>;
    SubscriptionPtr subscribe(Handlers handlers);

    // ---- The cloud list's values ----
    unsigned isP2PListNew() const { return m_isP2PListNew.load(); }
    void setIsP2PListNew(unsigned state);
    // YES makes the event centre start a first-page refresh at its next appearance.
    bool isPullInEvent() const { return m_isPullInEvent.load(); }
    void setIsPullInEvent(bool value) { m_isPullInEvent = value; }
    // Answers the flag and clears it in one step.
    bool takeIsPullInEvent() { return m_isPullInEvent.exchange(false); }
    // Serial number of the device of the last alarm push, or nothing.
    std::optional<std::string> pushDeviceUID() const;
    void setPushDeviceUID(std::optional<std::string> uid);
    // Answers the serial number and clears it in one step.
    std::optional<std::string> takePushDeviceUID();
    // The values of a launch: idle, reload at the next appearance, no pushed device.
    void reset();

    // A sync marks the state loading and gets a ticket; one that ends without a list of its own
    // to report (a newer login or a logout made its answer stale) hands the ticket back with
    // abandonLoading, which leaves "loading" unless a newer sync is still running.
    uint64_t beginLoading();
    void abandonLoading(uint64_t ticket);

    // Calls `done` once on the main thread when the list is no longer loading (true; at once, in a
    // later turn, when it is not loading now), or when `limit` passed first (false): a load that
    // never ends must not hold its waiter. Main thread.
    void whenListSettled(std::function<void(bool settled)> done, std::chrono::milliseconds limit = kLoadLimit);
    // The same for a worker thread: blocks until the list is no longer loading (true) or `limit`
    // passed (false); woken by the change itself.
    bool waitWhileLoading(std::chrono::milliseconds limit = kLoadLimit) const;

    // ---- Procedures ----
    // Which login form stores the login: the account screen and the first-run chooser switch the
    // home tab to the cloud list; the intro form records the login date instead; the account
    // screen also asks the event centre to refresh.
    enum class LoginForm { AccountScreen, Chooser, Intro };
    // Storing a login, after loginWithUsername answered 0 with `token` ("" when none came back).
    // The password and the token go to the keychain first: when either write fails nothing is
    // stored, the user stays logged out and the answer is false (the form says so with
    // kKeychainFailedMessage), since every later silent login would need the password. Blocks on
    // the keychain: the login's worker calls it.
    bool storeLogin(LoginForm form, const std::string& token, const std::string& username,
                    const std::string& password);

    // The cloud token refresh: when logged in, probes the stored token with a device-list request
    // and logs in again silently when the probe fails. Every failure is silent.
    void cloudTokenRefresh();

    // The cloud device-list sync; `isOnline` is the caller's cloud-view flag. Nothing when it did
    // not run (not the cloud view, or a logout came first); otherwise the device-list result.
    std::optional<int> cloudDeviceListSync(bool isOnline);

    // The worker part of the event centre's list load: refresh, sync, then wait while another
    // load is running. The caller reads isP2PListNew afterwards (2: the store holds the list).
    void loadP2PListWorker(bool isOnline);

    // The logout: unregisters the devices registered for pushes, clears the login, replaces the
    // cloud device store and resets the list state; subscribers then hear the logged-out state.
    // Nothing the service answers stops it.
    void logout();

    // Replaces the cloud device store's file by a fresh copy of its template.
    static void createEditableCopyOfDatabaseIfNeeded_p2pDeviceinfo();

    // The account password kept in the keychain ("" when none).
    static std::string storedPassword();

    // The current account generation (see above).
    uint64_t generation() const { return m_generation.load(); }

private:
    Account(Options options, std::shared_ptr<base::DeviceCatalogue> catalogue);
    void publish(std::function<void(const Handlers&)> call);
    void showAlert(const std::string& key);
    std::string refreshToken(const AppInfo& info, uint64_t generation);

    const Options m_options;
    const std::shared_ptr<base::DeviceCatalogue> m_catalogue;
    WebRESTData m_rest;
    std::atomic<uint64_t> m_generation{0};

    std::atomic<unsigned> m_isP2PListNew{kIdle};
    std::atomic<bool> m_isPullInEvent{true};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::optional<std::string> m_pushDeviceUID; // under m_mutex
    uint64_t m_lastTicket = 0;                  // under m_mutex

    std::mutex m_subscribersMutex;
    std::vector<std::weak_ptr<Subscription>> m_subscribers;
};

// The catalogue of `account`; with none (a screen made alone, without the program's account), a
// catalogue of its own over the same store files.
std::shared_ptr<base::DeviceCatalogue> catalogueOf(const std::shared_ptr<Account>& account);

} // namespace cloud
