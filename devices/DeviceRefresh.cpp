/*
 * Keeps the shown device list as an immutable shared list swapped under a mutex. Every read is
 * stamped with an increasing ticket, so applyList keeps only the newest read for the current view.
 * Passes go through requestDevicesState, where the m_passRunning/m_passPending pair under
 * m_passMutex lets one worker loop in servePasses absorb every request that arrives while it runs,
 * and m_issued/m_served let isIdle tell when all have been served. Session events schedule one
 * store read at a time, tracked by two flags changed on the main thread. The two watch timers run
 * checkLinks and quietRound; quietRound claims the same running flag as a pass. A process-wide
 * counter of running passes and their pre-connect tokens lets the facade's owner wait for them.
 */
#include "devices/DeviceRefresh.h"

#include "base/DeviceCatalogue.h"
#include "base/stores/StoreLocks.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/MainRelease.h"
#include "sdk/device/facade/qxkry.h"

namespace {

// Raised by each servePasses loop and by each live PassWork token, across every DeviceRefresh
// instance; activePasses() reads it.
std::atomic<int> g_activePasses{0};

// The pre-connects a pass starts count as part of it, so that whoever waits for passes waits for
// them too.
struct PassWork {
    // The token is handed on as a shared_ptr, so the count stays raised while any copy of that
    // pointer lives, not only while the pass's own frame does.
    PassWork() { ++g_activePasses; }
    ~PassWork() { --g_activePasses; }
    // Copying is deleted so that each token adds exactly one and removes exactly one.
    PassWork(const PassWork&) = delete;
    PassWork& operator=(const PassWork&) = delete;
};

} // namespace

int DeviceRefresh::activePasses() { return g_activePasses.load(); }

std::shared_ptr<DeviceRefresh> DeviceRefresh::make(std::shared_ptr<base::DeviceSessions> sessions,
                                                   const std::shared_ptr<base::FacadeEvents>& events, Watch watch,
                                                   std::shared_ptr<cloud::Account> account) {
    // Without a session service no instance is made and callers get null.
    if (!sessions) return nullptr;
    // Built with new rather than make_shared because the constructor is private.
    std::shared_ptr<DeviceRefresh> refresh(new DeviceRefresh(std::move(sessions), watch, std::move(account)));
    if (events) {
        // The handler holds only a weak reference, so the subscription never keeps the refresh
        // alive and events after its end are dropped.
        std::weak_ptr<DeviceRefresh> weak = refresh;
        base::FacadeEvents::Handlers h;
        h.onSessionState = [weak](const base::SessionEvent& e) {
            if (auto s = weak.lock()) s->sessionChanged(e);
        };
        // Held in m_subscription for the life of the refresh.
        refresh->m_subscription = events->subscribe(base::Interest{}.everySession(), std::move(h));
    }
    return refresh;
}

DeviceRefresh::DeviceRefresh(std::shared_ptr<base::DeviceSessions> sessions, Watch watch,
                             std::shared_ptr<cloud::Account> account)
    : m_sessions(std::move(sessions)), m_account(std::move(account)), m_catalogue(cloud::catalogueOf(m_account)),
      m_watch(watch) {}

// The timer callbacks hold weak references only; invalidating them here also stops further ticks
// from being scheduled.
DeviceRefresh::~DeviceRefresh() {
    if (m_linkTimer) m_linkTimer->invalidate();
    if (m_roundTimer) m_roundTimer->invalidate();
}

std::shared_ptr<base::DeviceSessions> DeviceRefresh::sessions() const {
    return m_sessions;
}

// ---- The list ----

std::shared_ptr<const DeviceRefresh::DeviceList> DeviceRefresh::devices() const {
    std::lock_guard<std::mutex> g(m_listMutex);
    // Before the first kept read this returns an empty list rather than null, so callers can
    // iterate without a check.
    return m_devices ? m_devices : std::make_shared<const DeviceList>();
}

void DeviceRefresh::setDevices(std::shared_ptr<const DeviceList> list, bool cloud) {
    // A fresh ticket means this list wins over any read started earlier, and a read started later
    // wins over it.
    applyList(std::move(list), cloud, ++m_readTicket);
}

void DeviceRefresh::applyList(std::shared_ptr<const DeviceList> list, bool cloud, uint64_t ticket) {
    // A list for the other view is dropped even though its ticket was used up.
    if (cloud != isCloudList() || !list) return;
    std::lock_guard<std::mutex> g(m_listMutex);
    // Reads overlap (a pass, a session state, a switch): an older read never replaces a newer one.
    if (ticket < m_appliedTicket) return;
    // E.g. a pass reads with ticket 7 and a session read with ticket 8; if 8 is kept first, 7
    // arriving later fails 7 < 8 and is dropped.
    m_appliedTicket = ticket;
    m_devices = std::move(list);
}

std::shared_ptr<const DeviceRefresh::DeviceList> DeviceRefresh::readList(bool cloud) const {
    // Reads through the account's catalogue and wraps each row in its own DeviceInfo; nothing is
    // kept here, applyList decides that.
    std::vector<DeviceInfo> rows = m_catalogue->devices(cloud ? base::DeviceListKind::Cloud : base::DeviceListKind::Local);
    auto list = std::make_shared<DeviceList>();
    list->reserve(rows.size());
    for (auto& r : rows) list->push_back(std::make_shared<DeviceInfo>(std::move(r)));
    return list;
}

std::shared_ptr<const DeviceRefresh::DeviceList> DeviceRefresh::reloadDevices() {
    const bool cloud = isCloudList();
    // The ticket is taken before the read, so reads rank by when they started, not by when they
    // finished.
    const uint64_t ticket = ++m_readTicket;
    auto list = readList(cloud);
    applyList(list, cloud, ticket);
    return list;
}

void DeviceRefresh::reloadDevicesLater(std::function<void(DeviceRefresh&)> shown) {
    std::weak_ptr<DeviceRefresh> weak = weak_from_this();
    // The worker holds only a weak reference and does nothing once the refresh is gone; `shown`
    // runs before on_list_changed on the main thread.
    rt::dispatch_async(rt::globalQueue(), [weak, shown = std::move(shown)] {
        auto s = rt::lockForWorker(weak);
        if (!s) return;
        s->reloadDevices();
        s->onMain([shown](DeviceRefresh& r) {
            if (shown) shown(r);
            if (r.on_list_changed) r.on_list_changed();
        });
    });
}

// ---- Session states between passes ----

void DeviceRefresh::sessionChanged(const base::SessionEvent& e) {
    // A login under way stores nothing yet; a state of the other list isn't shown here.
    if (e.state == base::SessionState::BringingUp) return;
    // An event for the list kind the view does not show is ignored.
    if ((e.list == base::DeviceListKind::Cloud) != isCloudList()) return;
    // A positive row must match a listed device's djLsh as a decimal string: row 12 matches a
    // device whose djLsh is "12". A row of 0 or below always leads to a read.
    if (e.row > 0) {
        const auto list = devices();
        const std::string row = std::to_string(e.row);
        bool listed = false;
        for (const auto& d : *list) listed = listed || d->djLsh() == row;
        if (!listed) return;
    }
    // During a pass's per-device phase the pass shows the answers itself when it ends; what came
    // meanwhile is read once after that.
    if (m_sessionReadRunning || isPullToRefresh()) {
        // reloadForSessions (below, or at the end of a pass) takes this up, so many events during
        // a read or pass lead to a single read.
        m_sessionReadDue = true;
        return;
    }
    reloadForSessions();
}

// Runs at most one read at a time: the flag stays up until the read is shown, and a due mark set
// meanwhile starts exactly one more.
void DeviceRefresh::reloadForSessions() {
    m_sessionReadRunning = true;
    m_sessionReadDue = false;
    ++m_sessionReloads;
    reloadDevicesLater([](DeviceRefresh& r) {
        r.m_sessionReadRunning = false;
        // States that came while the store was read may be newer than what it answered.
        if (r.m_sessionReadDue) r.reloadForSessions();
    });
}

// ---- Passes ----

void DeviceRefresh::onMain(std::function<void(DeviceRefresh&)> fn, bool wait) {
    std::weak_ptr<DeviceRefresh> weak = weak_from_this();
    auto block = [weak, fn = std::move(fn)] {
        if (auto s = weak.lock()) fn(*s);
    };
    // With wait the calling worker blocks until the main thread has run the block.
    if (wait) rt::dispatch_sync(rt::mainQueue(), block);
    else rt::dispatch_async(rt::mainQueue(), block);
}

// E.g. countRequest raises m_issued to 3 while m_served is 2: not idle until the serving loop
// moves m_served to 3 and every session read has ended.
bool DeviceRefresh::isIdle() const {
    return m_served.load() >= m_issued.load() && !m_isPullToRefresh.load() && !m_sessionReadRunning.load() &&
           !m_sessionReadDue.load();
}

void DeviceRefresh::requestPass(bool counted) {
    // A counted request was added by countRequest already, so it is not counted twice.
    if (!counted) ++m_issued;
    std::weak_ptr<DeviceRefresh> weak = weak_from_this();
    rt::dispatch_async(rt::globalQueue(), [weak] {
        if (auto s = rt::lockForWorker(weak)) s->requestDevicesState();
    });
}

void DeviceRefresh::requestDevicesState() {
    {
        std::lock_guard<std::mutex> g(m_passMutex);
        // A request during a running pass only marks one more pass, so three requests during a
        // pass give one further pass, not three.
        if (m_passRunning) {
            m_passPending = true;
            return;
        }
        m_passRunning = true;
    }
    servePasses();
}

void DeviceRefresh::servePasses() {
    // The counter stays raised over the whole loop, including the extra passes it serves.
    ++g_activePasses;
    for (;;) {
        // Taken before the pass: requests issued during it are above target and are served by the
        // next loop, which the pending flag brings.
        const int target = m_issued.load();
        runPass();
        int served = m_served.load();
        // Only ever raises m_served: e.g. served 2 and target 4 leave it at 4.
        while (served < target && !m_served.compare_exchange_weak(served, target)) {}
        // Checking the pending flag and clearing the running flag under the same lock as
        // requestDevicesState means no request can slip between them unserved.
        std::lock_guard<std::mutex> g(m_passMutex);
        if (!m_passPending) {
            m_passRunning = false;
            break;
        }
        m_passPending = false;
    }
    ++m_finishedPasses;
    --g_activePasses;
}

// ---- Following the devices while the home tab shows ----

void DeviceRefresh::startWatching() {
    // A second call while watching adds no timers.
    if (m_linkTimer) return;
    std::weak_ptr<DeviceRefresh> weak = weak_from_this();
    m_linkTimer = rt::Timer::schedule(m_watch.linkCheck, true, [weak](rt::Timer&) {
        auto s = weak.lock();
        // exchange(true) skips a tick while the previous check is still queued or running; the
        // worker clears the flag after checkLinks.
        if (!s || s->m_linkCheckRunning.exchange(true)) return;
        rt::dispatch_async(rt::globalQueue(), [weak] {
            if (auto w = rt::lockForWorker(weak)) {
                w->checkLinks();
                w->m_linkCheckRunning = false;
            }
        });
    });
    m_roundTimer = rt::Timer::schedule(m_watch.refreshInterval, true, [weak](rt::Timer&) {
        auto s = weak.lock();
        // Same guard for rounds: at most one quiet round is queued or running at a time.
        if (!s || s->m_roundQueued.exchange(true)) return;
        rt::dispatch_async(rt::globalQueue(), [weak] {
            if (auto w = rt::lockForWorker(weak)) {
                w->quietRound();
                w->m_roundQueued = false;
            }
        });
    });
}

void DeviceRefresh::stopWatching() {
    // Stops further ticks; a check or round already dispatched still runs to its end.
    if (m_linkTimer) m_linkTimer->invalidate();
    if (m_roundTimer) m_roundTimer->invalidate();
    m_linkTimer.reset();
    m_roundTimer.reset();
}

void DeviceRefresh::checkLinks() {
    const auto list = devices();
    auto s = sessions();
    for (const auto& d : *list) {
        // Devices shown offline are skipped; only those shown online are checked.
        if (kry::intValue(d->online()) == 0) continue;
        const int devID = s->facade()->devmanager_get_devID_fromDeviceInfo(*d);
        // Only positive device IDs from the facade are handed on.
        if (devID > 0) s->controlLinkLost(devID);
    }
}

void DeviceRefresh::quietRound() {
    {
        std::lock_guard<std::mutex> g(m_passMutex);
        if (m_passRunning) return; // the pass does the same, and more
        m_passRunning = true;
    }
    {
        // The round counts in activePasses while it runs; a second token goes along with the
        // online-state refresh.
        PassWork work;
        const bool cloud = isCloudList();
        // Read straight from the store without applyList, so the round itself does not change the
        // shown list.
        const auto list = readList(cloud);
        if (!list->empty()) {
            std::vector<std::shared_ptr<const DeviceInfo>> devices(list->begin(), list->end());
            // No failure callback is given, so a quiet round never raises a toast.
            sessions()->refreshOnlineState(devices, cloud ? base::DeviceListKind::Cloud : base::DeviceListKind::Local,
                                           {}, std::make_shared<PassWork>());
        }
        ++m_quietRounds;
    }
    {
        std::lock_guard<std::mutex> g(m_passMutex);
        // When a pass was asked for meanwhile, m_passRunning stays set into servePasses, so
        // nothing else can start a pass in between.
        if (!m_passPending) {
            m_passRunning = false;
            return;
        }
        m_passPending = false;
    }
    // A pass was asked for meanwhile: it runs now.
    servePasses();
}

void DeviceRefresh::runPass() {
    // The event that tells the tree to show devices() again, raised after each read.
    auto listChanged = [](DeviceRefresh& r) {
        if (r.on_list_changed) r.on_list_changed();
    };
    // The store is chosen once: a view switch during the pass asks for a new pass instead of
    // letting this one write into the other list.
    const bool cloud = isCloudList();
    onMain([](DeviceRefresh& r) {
        if (r.on_spinner) r.on_spinner(true);
    });
    reloadDevices();
    onMain(listChanged);

    const AppInfo app = m_catalogue->appInfo();
    if (m_account) {
        // The token is refreshed only when the stored login state is "1"; without an account
        // neither the token refresh nor the cloud sync runs.
        if (app.p2p_loginState == "1") m_account->cloudTokenRefresh();
        m_account->cloudDeviceListSync(cloud);
    }

    const auto kind = cloud ? base::DeviceListKind::Cloud : base::DeviceListKind::Local;
    std::shared_ptr<const DeviceList> list;
    // Taken before the store lock, so a read started later, even if it finishes first, still
    // outranks this one.
    const uint64_t ticket = ++m_readTicket;
    {
        // One lock over marking the rows and reading them back, so no other writer changes the
        // store between the two steps.
        std::lock_guard g(base::deviceListStore(kind).lock());
        base::deviceListStore(kind).updateDevState(false, -1);
        std::vector<DeviceInfo> rows = base::deviceListStore(kind).getDeviceInfoList();
        auto l = std::make_shared<DeviceList>();
        for (auto& r : rows) l->push_back(std::make_shared<DeviceInfo>(std::move(r)));
        list = l;
    }
    applyList(list, cloud, ticket);
    onMain(listChanged);

    // Raised before the per-device phase so that session events during it only mark a read as due.
    m_isPullToRefresh = true;
    std::vector<std::shared_ptr<const DeviceInfo>> devices(list->begin(), list->end());
    std::weak_ptr<DeviceRefresh> weak = weak_from_this();
    sessions()->refreshOnlineState(
        devices, kind,
        [weak] {
            if (auto s = rt::lockForWorker(weak))
                s->onMain([](DeviceRefresh& r) {
                    if (r.on_toast) r.on_toast("network_failToServer");
                });
        },
        std::make_shared<PassWork>());

    // After a view switch the new list is not read here; applyList would drop it anyway.
    if (cloud == isCloudList()) reloadDevices();
    onMain(listChanged);
    // Waited for, so the pass ends only after the spinner has stopped and any due session read has
    // been started.
    onMain(
        [](DeviceRefresh& r) {
            if (r.on_spinner) r.on_spinner(false);
            // On the main thread, where session states are taken: none falls between the end of
            // the phase and the look at what came during it.
            r.m_isPullToRefresh = false;
            if (r.m_sessionReadDue && !r.m_sessionReadRunning) r.reloadForSessions();
        },
        true);
    m_isPullToRefresh = false;
}
