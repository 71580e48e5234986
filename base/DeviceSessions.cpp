#include "base/DeviceSessions.h"

#include "base/FacadeEvents.h"
#include "base/stores/StoreLocks.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/DispatchGroup.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <thread>

namespace base {

namespace {

constexpr int kAlreadyConnected = -21;

// Lets a hold go on the main queue, where the views it may keep alive live.
void releaseOnMain(std::shared_ptr<void> hold) {
    if (hold) rt::dispatch_async(rt::mainQueue(), [h = std::move(hold)]() mutable { h.reset(); });
}

} // namespace

const stores::DeviceListStore& deviceListStore(DeviceListKind kind) {
    return kind == DeviceListKind::Cloud ? stores::DeviceListSqlite<stores::CloudDeviceList>::store()
                                         : stores::DeviceListSqlite<stores::LocalDeviceList>::store();
}

DeviceSessions::DeviceSessions(qxkry* sdk, Options options, std::weak_ptr<FacadeEvents> events)
    : m_sdk(sdk), m_options(options), m_events(std::move(events)), m_linkWait(options.linkWait.count()) {}

std::shared_ptr<DeviceSessions> DeviceSessions::make(Key, qxkry* sdk, Options options, std::weak_ptr<FacadeEvents> events) {
    return std::shared_ptr<DeviceSessions>(new DeviceSessions(sdk, options, std::move(events)));
}

void DeviceSessions::publish(const SessionEvent& event) const {
    if (auto events = m_events.lock()) events->publishSession(event);
}

int DeviceSessions::rowOf(int d) const {
    auto info = m_sdk->devmanager_get_devInfo_fromDevID(d);
    return info ? kry::intValue(info->djLsh()) : 0;
}

void DeviceSessions::storeAndPublish(SessionEvent event, bool online, int channels) {
    event.row = rowOf(event.devID);
    storeState(event.list, event.row, online, channels);
    publish(event);
}

int DeviceSessions::waitWhileConnecting(const std::function<int()>& read, const std::function<bool()>& leaving) const {
    const auto end = std::chrono::steady_clock::now() + linkWait();
    int state = read();
    while (state == kConnecting) {
        if (left(leaving) || std::chrono::steady_clock::now() >= end) return kTimedOut;
        std::this_thread::sleep_for(m_options.pollStep);
        state = read();
    }
    return state;
}

bool DeviceSessions::enter(int devID, const std::function<bool()>& leaving) {
    const auto end = std::chrono::steady_clock::now() + linkWait();
    std::unique_lock<std::mutex> lock(m_gateMutex);
    while (m_busy.count(devID)) {
        if (left(leaving) || std::chrono::steady_clock::now() >= end) return false;
        // Woken when a bring-up ends; the step bounds how late a caller notices it left.
        m_gateFree.wait_for(lock, m_options.pollStep);
    }
    m_busy.insert(devID);
    return true;
}

void DeviceSessions::leave(int devID) {
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_busy.erase(devID);
    }
    m_gateFree.notify_all();
}

bool DeviceSessions::recentlyVerified(int d) const {
    std::lock_guard<std::mutex> lock(m_gateMutex);
    auto it = m_verified.find(d);
    return it != m_verified.end() && std::chrono::steady_clock::now() - it->second < m_options.verifiedFor;
}

void DeviceSessions::setVerified(int d, bool up) {
    std::lock_guard<std::mutex> lock(m_gateMutex);
    if (up) m_verified[d] = std::chrono::steady_clock::now();
    else m_verified.erase(d);
}

DeviceSessions::Outcome DeviceSessions::bringUpGated(const Request& request) {
    Outcome out;
    if (request.devID <= 0) {
        out.code = kNoDevice;
        out.failedAt = SessionStep::Login;
        return out;
    }
    ++m_active;
    if (!enter(request.devID, request.leaving)) {
        --m_active;
        out.code = kTimedOut;
        out.failedAt = SessionStep::Login;
        return out;
    }
    out = bringUpEntered(request);
    leave(request.devID);
    --m_active;
    return out;
}

DeviceSessions::Outcome DeviceSessions::bringUp(const Request& request) {
    // Every failure reaches onStep once: the steps tell their own results; a time-out, a missing
    // device or a dead link found before any step is told as the login's.
    std::optional<std::pair<SessionStep, int>> told;
    Request r = request;
    r.onStep = [&](SessionStep s, int code) {
        told = std::make_pair(s, code);
        if (request.onStep) request.onStep(s, code);
    };
    Outcome out = bringUpGated(r);
    if (!out.up() && out.failedAt && request.onStep && !left(request.leaving) &&
        told != std::make_pair(*out.failedAt, out.code))
        request.onStep(*out.failedAt, out.code);
    return out;
}

DeviceSessions::Outcome DeviceSessions::bringUpEntered(const Request& request) {
    qxkry* k = m_sdk;
    const int d = request.devID;
    Outcome out;
    auto step = [&](SessionStep s, int code) {
        if (request.onStep) request.onStep(s, code);
    };
    auto fail = [&](SessionStep s, int code) {
        out.code = code;
        out.failedAt = s;
        return out;
    };

    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_listOf[d] = request.list;
    }
    SessionEvent event;
    event.devID = d;
    event.list = request.list;

    // No other bring-up of this device runs now: a control link that is not up is what an
    // earlier failure left behind, and a retry starts from a clean logout.
    if (request.retry && k->devmanager_isConnectMainToDevice(d) != kConnected) k->devmanager_logoutFromDevice_devID(d);

    int state = waitWhileConnecting([k, d] { return k->devmanager_isConnectMainToDevice(d); }, request.leaving);
    if (state == kConnected) {
        // Found up moments ago (the refresh pass, another player): no second heartbeat.
        const bool fresh = !request.retry && !request.storeEveryAnswer && recentlyVerified(d);
        const bool answers = fresh || k->devmanager_test_mainIsConnected(d);
        setVerified(d, answers);
        if (answers) {
            if (request.storeEveryAnswer) {
                if (auto info = k->devmanager_get_devInfo_fromDevID(d)) {
                    event.state = SessionState::Up;
                    event.code = 1;
                    event.row = kry::intValue(info->djLsh());
                    storeState(request.list, event.row, true, kry::intValue(info->nChnNum()));
                    publish(event);
                }
            }
            if (request.auxiliaryRequired) {
                // Logged in by someone else: the auxiliary link may still be closed.
                int sub = waitWhileConnecting([k, d] { return k->devmanager_isConnectSubToDevice(d); }, request.leaving);
                if (sub == kClosed || sub == kIdle) {
                    sub = k->devmanager_connectSubToDevice_devID(d);
                    step(SessionStep::Auxiliary, sub);
                } else if (sub == kTimedOut) {
                    step(SessionStep::Auxiliary, sub);
                }
                if (sub < 1) return fail(SessionStep::Auxiliary, sub);
            }
            out.code = 1;
            return out;
        }
        // The link is dead: log out, then in again below.
        k->devmanager_logoutFromDevice_devID(d);
        state = k->devmanager_isConnectMainToDevice(d);
    }
    if (state == kTimedOut || state < 0) return fail(SessionStep::Login, state);
    if (state != kClosed && state != kIdle) return fail(SessionStep::Login, kTimedOut);
    // A link that is closed, failed or was never opened is logged in here: a device the home
    // tab's refresh has not reached yet must play too.
    if (left(request.leaving)) return fail(SessionStep::Login, kTimedOut);

    bool online = false;
    int channels = 0;
    event.state = SessionState::BringingUp;
    event.row = rowOf(d);
    publish(event);
    int r = k->devmanager_loginToDevice_devID(d);
    step(SessionStep::Login, r);
    out.loggedIn = true;
    if (r < 1) {
        k->devmanager_logoutFromDevice_devID(d);
        fail(SessionStep::Login, r);
    } else {
        channels = r;
        if (request.retry) k->devmanager_disconnectSubFromDevice_devID(d);
        int sub = waitWhileConnecting([k, d] { return k->devmanager_isConnectSubToDevice(d); }, request.leaving);
        if (sub == kClosed || sub == kIdle) {
            sub = k->devmanager_connectSubToDevice_devID(d);
            step(SessionStep::Auxiliary, sub);
        } else if (sub == kTimedOut) {
            step(SessionStep::Auxiliary, sub);
        }
        if (sub < 1) {
            k->devmanager_disconnectSubFromDevice_devID(d);
            k->devmanager_logoutFromDevice_devID(d);
            fail(SessionStep::Auxiliary, sub);
        } else {
            if (request.preConnect) preConnect(d, request.ownChannels, request.hold);
            online = true;
            out.code = channels;
        }
    }
    setVerified(d, online);
    event.state = online ? SessionState::Up : SessionState::Failed;
    event.code = out.code;
    if (out.failedAt) event.step = *out.failedAt;
    storeAndPublish(event, online, request.storeEveryAnswer ? channels : 0);
    return out;
}

void DeviceSessions::preConnect(int d, const std::set<int>& skip, std::shared_ptr<void> hold) {
    auto info = m_sdk->devmanager_get_devInfo_fromDevID(d);
    if (!info) return;
    const int count = std::clamp(kry::intValue(info->nChnNum()), 0, kMaxChannels);
    auto self = shared_from_this();
    for (int c = 1; c <= count; ++c) {
        if (skip.count(c)) continue;
        ++m_active;
        rt::dispatch_async(rt::globalQueue(), [self, d, c, hold] {
            qxkry* k = self->m_sdk;
            // A channel already connected (perhaps playing elsewhere) or being connected is left
            // alone; so is one the device says is connected already when asked.
            const int s = k->devmanager_isConnectVideoToDevice(d, c);
            if (s == kClosed || s == kIdle) {
                const int r = k->devmanager_connectVideoToDevice_devID(d, c);
                if (r < 1 && r != kAlreadyConnected) k->devmanager_disconnectVideoFromDevice_devID(d, c);
            }
            releaseOnMain(hold);
            --self->m_active;
        });
    }
}

DeviceSessions::VideoLink DeviceSessions::openVideoLink(int d, int c, bool reopen, const std::function<bool()>& leaving) {
    qxkry* k = m_sdk;
    VideoLink link;
    if (reopen) k->devmanager_disconnectVideoFromDevice_devID(d, c);
    // Two rounds at most: a connect refused because another caller's connect of the same channel
    // began between this caller's look and its own connect waits for that one instead. Refused
    // again, the channel's object is a dead one left listed, and is closed as any failed connect.
    for (int round = 0;; ++round) {
        const int s = waitWhileConnecting([k, d, c] { return k->devmanager_isConnectVideoToDevice(d, c); }, leaving);
        if (s == kConnected) {
            link.code = 1;
            link.wasUp = true;
            return link;
        }
        if (s != kClosed && s != kIdle) {
            // Still being built by someone else when the wait ended (time-out, or the caller
            // left), or no device: that link is not this caller's to close - the other caller (a
            // player taking over from this one) may be about to use it.
            link.code = s;
            return link;
        }
        link.code = k->devmanager_connectVideoToDevice_devID(d, c);
        // Refused as listed already: the link is the other caller's, not closed here (closing it
        // would cut the connect under way - a retry racing the player's own reconnect, or a
        // pre-connect of another screen).
        if (link.code == kAlreadyConnected && round == 0) continue;
        if (link.code < 1) k->devmanager_disconnectVideoFromDevice_devID(d, c);
        return link;
    }
}

DeviceSessions::LinkLoss DeviceSessions::linkLoss(int d, int c) {
    LinkLoss loss;
    if (d <= 0 || c <= 0) return loss;
    loss.channel = m_sdk->devmanager_isConnectVideoToDevice(d, c) == kClosed;
    if (loss.channel) loss.device = m_sdk->devmanager_isConnectMainToDevice(d) == kClosed;
    if (loss.channel && !loss.device) loss.streamEnded = m_sdk->devmanager_isStreamEndedOnDevice(d, c);
    if (loss.device) reportLinkLost(d);
    return loss;
}

bool DeviceSessions::controlLinkLost(int d) {
    if (d <= 0 || m_sdk->devmanager_isConnectMainToDevice(d) != kClosed) return false;
    reportLinkLost(d);
    return true;
}

void DeviceSessions::reportLinkLost(int d) {
    // Once per loss, and never under a bring-up of the device (a retry logs out on purpose; the
    // bring-up stores its own answer).
    SessionEvent event;
    event.devID = d;
    event.state = SessionState::LinkLost;
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        if (m_busy.count(d) || !m_verified.count(d)) return;
        m_verified.erase(d);
        auto it = m_listOf.find(d);
        if (it == m_listOf.end()) return;
        event.list = it->second;
        // Held as a bring-up would be, so that one starting now stores its answer after this.
        m_busy.insert(d);
    }
    storeAndPublish(event, false, 0);
    leave(d);
}

DeviceSessions::Outcome DeviceSessions::refreshDevice(const DeviceInfo& device, DeviceListKind list,
                                                      const std::shared_ptr<void>& hold) {
    int d = m_sdk->devmanager_get_devID_fromDeviceInfo(device);
    if (d <= 0) d = m_sdk->devmanager_createDevice_deviceInfo(device);
    Request r;
    r.devID = d;
    r.list = list;
    r.storeEveryAnswer = true;
    r.hold = hold;
    return bringUp(r);
}

void DeviceSessions::refreshOnlineState(const std::vector<std::shared_ptr<const DeviceInfo>>& devices,
                                        DeviceListKind list, const std::function<void()>& rendezvousFailed,
                                        const std::shared_ptr<void>& hold) {
    // The rendezvous server is needed only by P2P devices: without one in the list it is left
    // alone. Its reconnect blocks for up to its connect polls, so it runs beside the logins, and
    // only the P2P devices' logins wait for it: recorders reached by address are not held up by
    // an unreachable server.
    const bool anyP2P = std::any_of(devices.begin(), devices.end(), [](const auto& d) { return d->isP2P() == "1"; });
    auto self = shared_from_this();
    rt::DispatchGroup p2pReady;
    if (anyP2P && m_sdk->return_p2pserver_status() == 2) {
        p2pReady.async(rt::globalQueue(), [self, rendezvousFailed] {
            if (self->m_sdk->p2pserver_reconnect() == 0 && rendezvousFailed) rendezvousFailed();
        });
    }
    rt::DispatchGroup group;
    for (const auto& dev : devices) {
        group.async(rt::globalQueue(), [self, dev, list, p2pReady, hold] {
            if (dev->isP2P() == "1") p2pReady.wait();
            self->refreshDevice(*dev, list, hold);
        });
    }
    group.wait();
    p2pReady.wait();
}

void DeviceSessions::storeState(DeviceListKind list, int row, bool online, int channels) {
    if (row <= 0) return;
    const stores::DeviceListStore& store = deviceListStore(list);
    if (channels <= 0) {
        std::lock_guard lock(store.lock());
        store.updateDevState(online, row);
        return;
    }
    // Read-change-write under the lock (modifyItem takes it), so that a concurrent change of the
    // same row is not undone.
    store.modifyItem(row, [&](DeviceInfo& stored) {
        stored.setOnline(online ? "1" : "0");
        if (kry::intValue(stored.nChnNum()) <= 0) stored.setNChnNum(std::to_string(channels));
    });
}

} // namespace base
