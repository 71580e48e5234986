// DeviceRefresh: the Home tab's online-state refresh and the device list it keeps. The device tree
// (DevListView) asks it for passes and shows what it raises; the device work of a pass (tests,
// logins, auxiliary links, pre-connects, online writes) is the device-session service's.
//
// A pass, in this order, on a global queue:
//   1. the spinner starts (on_spinner(true));
//   2. the list is read from the store of the current view and shown (on_list_changed);
//   3. the cloud token is refreshed when the user is logged in, and in the cloud view the
//      account's device list is loaded into its store;
//   4. every row of the chosen store is marked offline and the list read again and shown;
//   5. the per-device phase (isPullToRefresh() true): the session service brings every device up
//      in parallel and stores what each answered; a failed rendezvous reconnect raises
//      on_toast("network_failToServer");
//   6. the list is read again and shown, the spinner stops (on_spinner(false), waited for), and
//      the per-device phase ends.
// The store is chosen once per pass: a view switch meanwhile asks for a new pass instead of
// letting this one write into the other list. Passes are single-flight: one asked for while one
// runs starts once that one has ended (however many were asked for meanwhile).
//
// Between passes, with the program's events adapter, the list follows the session service's
// states: when a player's bring-up logs a listed device in or finds it failing, or a player finds
// its link lost, the service has already stored that; the list is read again (on a global queue,
// at most one read at a time) and on_list_changed raised, so the device's online mark follows.
// States that come during a pass's per-device phase (the pass's own answers among them) are read
// once after it, so a pass shows its steps as before.
//
// While the home tab shows (startWatching .. stopWatching), the list also follows devices that no
// player has open: every second the control links of the devices shown online are read (state
// reads only, nothing waits for a device), and one the device layer found closed - its keep-alive
// went unanswered, the recorder went away - is stored offline through the session service; and
// every refresh interval a quiet round brings every listed device up again as a pass's per-device
// phase does (without the spinner, the offline marks first or the rendezvous message), so a
// recorder that came back is logged in and shown online, and one that stopped answering is
// found so by its heartbeat. A quiet round never runs beside a pass: it is skipped while one runs,
// and a pass asked for during it runs after it.
//
// The composition root makes one on the program's session service, events adapter and cloud
// account (on the main thread) and hands it to the home screen, whose device tree uses it and
// lends the account to the device screens it opens.
// The store reads and the pass run off the main thread; every on_* event is raised on the main
// thread, where it must be set.
#pragma once

#include "base/DeviceSessions.h"
#include "base/DeviceCatalogue.h"
#include "base/FacadeEvents.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "cloud/Account.h"
#include "platform/runtime/Timer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// How the list follows the devices while the home tab shows.
struct DeviceRefreshWatch {
    // How often the shown devices' control links are read.
    std::chrono::milliseconds linkCheck{1000};
    // How often a quiet round brings the listed devices up again (the setting
    // AppSettings::kHomeRefreshInterval).
    std::chrono::milliseconds refreshInterval{30000};
};

class DeviceRefresh : public std::enable_shared_from_this<DeviceRefresh> {
public:
    using DeviceList = std::vector<std::shared_ptr<DeviceInfo>>;
    using Watch = DeviceRefreshWatch;

    // `sessions`: the program's device-session service (required: without one no service is
    // made); `events` optional (without it the list changes only with passes); `account` the
    // program's cloud account (without it a pass neither refreshes the cloud token nor loads the
    // cloud list).
    static std::shared_ptr<DeviceRefresh> make(std::shared_ptr<base::DeviceSessions> sessions,
                                               const std::shared_ptr<base::FacadeEvents>& events = {},
                                               Watch watch = {}, std::shared_ptr<cloud::Account> account = {});
    ~DeviceRefresh();
    DeviceRefresh(const DeviceRefresh&) = delete;
    DeviceRefresh& operator=(const DeviceRefresh&) = delete;

    // ---- Events out (main thread) ----
    // Notification: a pass began (true: start the spinner) or has ended its per-device phase
    // (false: stop it; the pass waits until this has returned).
    std::function<void(bool spinning)> on_spinner;
    // Notification: devices() was read again from the store: show it.
    std::function<void()> on_list_changed;
    // Notification: a short message for the user, as a string key ("network_failToServer").
    std::function<void(const std::string& key)> on_toast;

    // ---- The list ----
    // Which device list the view shows: false the local one, true the cloud one. Any thread.
    bool isCloudList() const { return m_cloud.load(); }
    void setCloudList(bool cloud) { m_cloud = cloud; }
    // The list last read from the current view's store (never null). Any thread.
    std::shared_ptr<const DeviceList> devices() const;
    // Replaces the list, when `cloud` names the current view (a device was deleted from it).
    void setDevices(std::shared_ptr<const DeviceList> list, bool cloud);
    // Reads the current view's list from its store (under the device stores' lock) and keeps it unless the
    // view switched meanwhile; blocks, so not on the main thread.
    std::shared_ptr<const DeviceList> reloadDevices();
    // The same on a global queue; then, on the main thread, `shown` (when given) and on_list_changed.
    void reloadDevicesLater(std::function<void(DeviceRefresh&)> shown = {});

    // ---- Passes ----
    // Asks for a pass, run on a global queue. `counted`: countRequest() already counted it.
    void requestPass(bool counted = false);
    // Counts a pass that a later requestPass(true) starts, so that isIdle() is false from now on.
    void countRequest() { ++m_issued; }
    // The pass itself; blocks. A pass asked for while one runs starts once that one has ended.
    void requestDevicesState();
    // The per-device phase of a pass runs (the home screen refuses its switch meanwhile).
    bool isPullToRefresh() const { return m_isPullToRefresh.load(); }
    // Passes finished so far, and whether every pass asked for so far has run to its end (and
    // the list has been read after the session states that came meanwhile).
    int finishedPasses() const { return m_finishedPasses.load(); }
    bool isIdle() const;
    // Passes running in the whole process, with the channel pre-connects they started: the facade
    // may go once this is 0.
    static int activePasses();

    // ---- Following the devices while the home tab shows (main thread) ----
    void startWatching();
    void stopWatching();
    bool isWatching() const { return bool(m_linkTimer); }
    const Watch& watch() const { return m_watch; }
    // Quiet rounds run to their end so far.
    int quietRounds() const { return m_quietRounds.load(); }

    std::shared_ptr<base::DeviceSessions> sessions() const;
    const std::shared_ptr<cloud::Account>& account() const { return m_account; }
    // The device catalogue the home screen and the screens it opens read and change the lists
    // through: the account's (without an account, one over the program's store files).
    const std::shared_ptr<base::DeviceCatalogue>& catalogue() const { return m_catalogue; }
    // List reads started by session states so far (for tests).
    int sessionReloads() const { return m_sessionReloads.load(); }

private:
    DeviceRefresh(std::shared_ptr<base::DeviceSessions> sessions, Watch watch, std::shared_ptr<cloud::Account> account);
    void runPass();
    // Runs the passes asked for, while the caller holds m_passRunning.
    void servePasses();
    // The quiet round, on a global queue; skipped while a pass runs.
    void quietRound();
    // Reads the control links of the devices shown online, on a global queue.
    void checkLinks();
    // Raises an event on the main thread (`wait`: and waits for it).
    void onMain(std::function<void(DeviceRefresh&)> fn, bool wait = false);
    void sessionChanged(const base::SessionEvent& event);
    void reloadForSessions();
    std::shared_ptr<const DeviceList> readList(bool cloud) const;
    // Keeps a list read with `ticket` unless the view switched or a later read was kept already.
    void applyList(std::shared_ptr<const DeviceList> list, bool cloud, uint64_t ticket);

    const std::shared_ptr<base::DeviceSessions> m_sessions;
    const std::shared_ptr<cloud::Account> m_account;
    const std::shared_ptr<base::DeviceCatalogue> m_catalogue; // the account's
    std::shared_ptr<base::FacadeEvents::Subscription> m_subscription; // main thread

    mutable std::mutex m_listMutex; // guards only the swap of the list reference
    std::shared_ptr<const DeviceList> m_devices;
    std::atomic<uint64_t> m_readTicket{0};
    uint64_t m_appliedTicket = 0; // under m_listMutex
    std::atomic<bool> m_cloud{false};

    std::atomic<bool> m_isPullToRefresh{false};
    std::mutex m_passMutex;
    bool m_passRunning = false;
    bool m_passPending = false;
    std::atomic<int> m_finishedPasses{0};
    std::atomic<int> m_issued{0};
    std::atomic<int> m_served{0};

    // A read for session states is under way, and another is due after it. Changed on the main
    // thread only; atomic for isIdle().
    std::atomic<bool> m_sessionReadRunning{false};
    std::atomic<bool> m_sessionReadDue{false};
    std::atomic<int> m_sessionReloads{0};

    Watch m_watch;
    std::shared_ptr<rt::Timer> m_linkTimer, m_roundTimer; // main thread
    std::atomic<bool> m_linkCheckRunning{false};
    std::atomic<bool> m_roundQueued{false};
    std::atomic<int> m_quietRounds{0};
};
