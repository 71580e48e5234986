// The cloud account's state and the procedures that change it. The account has no object of its
// own: its state is the cloud fields of the AppInfo record, the three cross-screen flags below and
// the cloud device store (P2PDeviceInfoSqlite). The procedures block on cloud requests, so they
// run off the main thread (a progress overlay's worker, a global queue).
//
// The account password is kept in the keychain (service kKeychainService, account
// kKeychainAccount), never in the AppInfo record, whose password column is written empty. A
// record still holding a password from before is read once and moved to the keychain.
//
// A logout wins over a token refresh or a device-list sync still running: every stored login and
// every logout starts a new account generation, and a refresh or sync that began in an older one
// drops its late answer instead of storing a token, the logged-in state or devices again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// The cloud list's cross-screen flags, kept here only: the shell's Common object answers these
// three with the same names by forwarding to sharedInstance().
class CloudListState {
public:
    enum : unsigned { kIdle = 0, kLoading = 1, kLoaded = 2, kFailed = 3 };

    // The longest a load runs: its token probe, silent login and list request, each bounded by
    // the client's 10-s time-out, and the merge into the store.
    static constexpr std::chrono::seconds kLoadLimit{35};

    static CloudListState& sharedInstance();

    // State of the cloud device-list load: 0 idle, 1 loading, 2 loaded, 3 failed.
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

    // A sync marks the state loading and gets a ticket; one that ends without a list of its own
    // to report (a newer login or a logout made its answer stale) hands the ticket back with
    // abandonLoading, which leaves "loading" unless a newer sync is still running.
    uint64_t beginLoading();
    void abandonLoading(uint64_t ticket);

    // Waits while the state is 1 (loading), at most `limit`; true when it is no longer loading.
    // Wakes as soon as the state changes; checks at least every 0.1 s.
    bool waitWhileLoading(std::chrono::milliseconds limit = kLoadLimit) const;

    // A new object's values (a launch, and tests, start from them).
    void reset();

private:
    CloudListState() = default;
    std::atomic<unsigned> m_isP2PListNew{kIdle};
    std::atomic<bool> m_isPullInEvent{true};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::optional<std::string> m_pushDeviceUID;
    uint64_t m_lastTicket = 0; // under m_mutex
};

class CloudAccount {
public:
    static constexpr const char* kKeychainService = "krymobile.cloud";
    static constexpr const char* kKeychainAccount = "p2p_password";
    // Default of the login user name given to every device of the cloud list (never shown); the
    // name in use is the setting AppSettings::p2pDeviceUserName().
    static constexpr const char* kCloudDeviceUserName = "vozudi";
    static constexpr const char* kLoggedOutKey = "webaccloggedout";

    // What the procedures need of the screens; the composition root installs them.
    // refreshOnlineState (required): the logout tells the home screen to apply the stored view
    // mode again at its next appearance; called on the logout's worker thread.
    // showAlert (optional): shows a message key on the main thread (title "alertTitle", button
    // "alertOK"); without it an AlertView is shown.
    struct Hooks {
        std::function<void(const std::string& messageKey)> showAlert;
        std::function<void()> refreshOnlineState;
    };
    static void setHooks(Hooks hooks);
    static Hooks hooks();

    // Which login form stores the login: the account screen and the first-run chooser switch the
    // home tab to the cloud list; the intro form records the login date instead; the account
    // screen also asks the event centre to refresh.
    enum class LoginForm { AccountScreen, Chooser, Intro };
    // Storing a login, after loginWithUsername answered 0 with `token` ("" when none came back).
    // The password goes to the keychain first: when that write fails nothing is stored, the user
    // stays logged out and the answer is false (the form says so with kKeychainFailedMessage), since
    // every later silent login would need the password.
    static bool storeLogin(LoginForm form, const std::string& token, const std::string& username,
                           const std::string& password);
    static constexpr const char* kKeychainFailedMessage = "webacc_keychainFailed";

    // The cloud token refresh: when logged in, probes the stored token with a device-list request
    // and logs in again silently when the probe fails. Every failure is silent.
    static void cloudTokenRefresh();

    // The cloud device-list sync; `isOnline` is the caller's cloud-view flag. Nothing when it did
    // not run (not the cloud view, or a logout came first); otherwise the device-list result.
    static std::optional<int> cloudDeviceListSync(bool isOnline);

    // The worker part of the event centre's list load: refresh, sync, then wait while another
    // load is running. The caller reads isP2PListNew afterwards (2: the store holds the list).
    static void loadP2PListWorker(bool isOnline);

    // The logout: unregisters the devices registered for pushes, clears the login, replaces the
    // cloud device store and resets the list state. Nothing the service answers stops it.
    static void logout();

    // Replaces the cloud device store's file by a fresh copy of its template.
    static void createEditableCopyOfDatabaseIfNeeded_p2pDeviceinfo();

    // The account password kept in the keychain ("" when none).
    static std::string storedPassword();

    // The current account generation (see above).
    static uint64_t generation();
};
