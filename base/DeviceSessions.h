// DeviceSessions: the device-session service. It brings a device up for whoever needs it - the
// live players, the device tree's online-state refresh, the timeline playback, the zero-channel
// and keypad screens - in one way:
//
//   1. wait while the control link is being built (the one wait policy below), test a connected
//      one with a heartbeat and log out one that does not answer;
//   2. log in when the link is closed, failed or was never opened (a failed login logs out);
//   3. open the auxiliary link (a failure closes it and logs out);
//   4. pre-connect the device's video links on the global queue (never a channel the caller
//      connects itself, never one that is already connected or being connected, and a link the
//      device refuses as already connected is left alone);
//   5. write the online state to the device list the record came from, and nowhere else.
//
// One bring-up per device at a time, process-wide: a second caller (a player opened while the
// refresh pass logs the same device in, a retry on another tile) waits for the first to end and
// then finds the link up, instead of logging in over it and out again.
//
// The one wait policy: a link another caller is building (state 0), or another bring-up of the
// same device, is waited for in steps of `pollStep` for at most `linkWait`; then the caller gives
// up with -12 (time-out) and logs nothing out. Every wait ends early when the caller's `leaving`
// answers true.
//
// What it does to a device is published through the events adapter (FacadeEvents) as a
// SessionEvent: a login about to start (BringingUp), then every online state it stores - Up, or
// Failed with the step and its code - and a LinkLost when a device it had up is found without its
// control link by a player's watch (linkLoss), which it then stores offline. A bring-up that only
// finds the device up, and stores nothing, publishes nothing. So a screen that shows online marks
// follows the store without asking the devices itself.
//
// The composition root makes the one service for the facade and its events adapter and owns it;
// screens get it from there. Making one needs a `Key`, which only the composition root
// (app::AppContext) and the rigs of tests and benches (base::DeviceSessionsTestKey, defined in
// tests/support/SessionsForTests.h and bench/) can make. A service made without an adapter, as
// tests make it, publishes nothing. Every
// operation blocks on facade calls: call it from a worker thread, never from the main thread.
#pragma once

#include "base/SessionState.h"
#include "base/stores/DeviceInfoSqlite.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class qxkry;

namespace app {
class AppContext;
}

namespace base {

class FacadeEvents;
struct DeviceSessionsTestKey;

// The store of a device list.
const stores::DeviceListStore& deviceListStore(DeviceListKind kind);

class DeviceSessions : public std::enable_shared_from_this<DeviceSessions> {
public:
    // Link states as the facade answers them.
    static constexpr int kConnecting = 0, kConnected = 1, kClosed = 2, kIdle = 3;
    static constexpr int kNoDevice = -100;
    static constexpr int kTimedOut = -12;
    // Channels pre-connected at most, whatever count a device reports.
    static constexpr int kMaxChannels = 64;

    struct Options {
        // How long a caller waits for a link another caller is building, or for another
        // bring-up of the same device, before it gives up with -12.
        std::chrono::milliseconds linkWait{30000};
        std::chrono::milliseconds pollStep{100};
        // A control link this service logged in, or found answering its heartbeat, this recently
        // is taken as up by a later bring-up without another heartbeat (a player opened right
        // after the device tree's refresh). A retry and the refresh itself always test it.
        std::chrono::milliseconds verifiedFor{15000};
    };

    // The permission to make one (see above).
    class Key {
        Key() = default;
        friend class app::AppContext;
        friend struct DeviceSessionsTestKey;
    };

    // `events`: where the session states go (kept weakly: the adapter goes before the facade,
    // whoever still holds this service); none: nowhere.
    static std::shared_ptr<DeviceSessions> make(Key key, qxkry* sdk, Options options,
                                                std::weak_ptr<FacadeEvents> events = {});
    static std::shared_ptr<DeviceSessions> make(Key key, qxkry* sdk) { return make(key, sdk, Options{}); }

    qxkry* facade() const { return m_sdk; }
    const Options& options() const { return m_options; }
    // Tests shorten the wait.
    void setLinkWait(std::chrono::milliseconds wait) { m_linkWait = wait.count(); }
    std::chrono::milliseconds linkWait() const { return std::chrono::milliseconds(m_linkWait.load()); }

    struct Request {
        int devID = kNoDevice;
        DeviceListKind list = DeviceListKind::Local;
        // The user asked for it: a control link that is not up is what an earlier failure left
        // behind and is logged out first; on the login path the auxiliary link is reopened.
        bool retry = false;
        // Channels the caller connects itself: not pre-connected (a pre-connect racing the
        // caller's own connect would take its link, or close it when refused).
        std::set<int> ownChannels;
        bool preConnect = true;
        // The auxiliary link is needed even when the device was logged in by someone else (the
        // playback streams over it): a closed one is opened then too.
        bool auxiliaryRequired = false;
        // The device tree's refresh: a live link found by its heartbeat is stored online too, and
        // a stored channel count that is not positive takes the device's.
        bool storeEveryAnswer = false;
        // Checked in every wait; true ends the bring-up before its next step.
        std::function<bool()> leaving;
        // Told each login or auxiliary result as it comes (on this thread), and the failure that
        // ended the bring-up when no step told it (a time-out or a missing device, as the
        // login's); not told anything more once the caller has left.
        std::function<void(SessionStep, int)> onStep;
        // Held by the work the bring-up leaves running (the pre-connects) until it has ended, and
        // then let go on the main queue.
        std::shared_ptr<void> hold;
    };

    struct Outcome {
        // Above 0: the device is up (the login's channel count, or 1 when it already was).
        // Otherwise the code of the step that failed (failedAt): -12 also when a wait ran out or
        // the caller left, -100 when the facade has no such device.
        int code = kNoDevice;
        std::optional<SessionStep> failedAt;
        // This bring-up logged in (the online state was written).
        bool loggedIn = false;
        bool up() const { return code > 0; }
    };

    Outcome bringUp(const Request& request);

    // Waits while `read` answers 0 (connecting), at most linkWait; the last state read, or -12
    // when the wait ran out (or the caller left while the link was still being built).
    int waitWhileConnecting(const std::function<int()>& read, const std::function<bool()>& leaving = {}) const;

    // One channel's video link for a caller that is about to stream it.
    struct VideoLink {
        int code = 0;        // above 0: the link is up; else the connect's code, -12 or -100
        bool wasUp = false;  // it was connected already (nothing was connected now)
    };
    // reopen: closes the link first. Waits while it is being built; connects it when closed or
    // idle. A link this caller's connect could not open is closed again; one that another caller
    // is still building when the wait ends (time-out, or the caller left) is left alone, and so is
    // one the device layer refuses as listed already (another caller's connect began between the
    // look and this connect): that connect is waited for once more instead.
    VideoLink openVideoLink(int devID, int channel, bool reopen, const std::function<bool()>& leaving = {});

    // What a streaming channel's links read now (state queries; nothing waits for the device): the
    // channel's link closed or failed, and whether the device's control link went with it. A
    // player asks once a second, so a recorder that went away mid-play shows as such instead of
    // leaving a frozen picture. The first time a device this service had up is found lost so, with
    // no bring-up of it under way, it is stored offline in the list it was brought up for and a
    // LinkLost is published; the bring-up that finds it again stores and publishes it up.
    struct LinkLoss {
        bool channel = false;
        bool device = false;
        bool streamEnded = false; // the channel's stream ended by itself, its device still answers
    };
    LinkLoss linkLoss(int devID, int channel);
    // The same look at the control link alone, for a screen that shows online marks without
    // streaming (the home tab while it shows): true when the device's control link reads closed.
    // A device this service had up is then stored offline and a LinkLost published, once.
    bool controlLinkLost(int devID);

    // The online-state refresh of one device list: connects the rendezvous client first when
    // a P2P device is listed and it is offline (`rendezvousFailed` is told when that fails; only
    // the P2P devices' logins wait for it), then brings every device up in parallel (creating
    // it in the facade when it has never been) and writes what each answered into the list.
    // Blocks until every device has answered; the pre-connects may still run.
    void refreshOnlineState(const std::vector<std::shared_ptr<const DeviceInfo>>& devices, DeviceListKind list,
                            const std::function<void()>& rendezvousFailed, const std::shared_ptr<void>& hold = {});
    // One device of that refresh.
    Outcome refreshDevice(const DeviceInfo& device, DeviceListKind list, const std::shared_ptr<void>& hold = {});

    // Writes the online state (and, with a positive `channels`, that count where the stored one
    // is not positive) into the row `row` of the list, under the device stores' lock. Row ids below 1 write
    // nothing.
    static void storeState(DeviceListKind list, int row, bool online, int channels = 0);

    // Bring-ups and pre-connects running now.
    int activeWork() const { return m_active.load(); }

private:
    DeviceSessions(qxkry* sdk, Options options, std::weak_ptr<FacadeEvents> events);
    void publish(const SessionEvent& event) const;
    // Stores the online state of the device's row in `event.list` (see storeState), then
    // publishes the event with the row filled in.
    void storeAndPublish(SessionEvent event, bool online, int channels);
    // A device found without its control link: stored offline and published, unless a bring-up
    // of it runs or it was not up (see linkLoss).
    void reportLinkLost(int devID);
    // The device's row id as the facade's record holds it (0 when there is none).
    int rowOf(int devID) const;
    // The device's turn: false when the caller left or the wait for another bring-up ran out.
    bool enter(int devID, const std::function<bool()>& leaving);
    void leave(int devID);
    bool left(const std::function<bool()>& leaving) const { return leaving && leaving(); }
    void preConnect(int devID, const std::set<int>& skip, std::shared_ptr<void> hold);
    Outcome bringUpGated(const Request& request);
    Outcome bringUpEntered(const Request& request);

    qxkry* m_sdk;
    Options m_options;
    std::weak_ptr<FacadeEvents> m_events;
    std::atomic<long long> m_linkWait;
    std::atomic<int> m_active{0};

    mutable std::mutex m_gateMutex;
    std::condition_variable m_gateFree;
    std::set<int> m_busy; // devIDs with a bring-up under way
    // When each device's control link was last found up (login or heartbeat), under m_gateMutex.
    std::map<int, std::chrono::steady_clock::time_point> m_verified;
    // The list each device was last brought up for, under m_gateMutex: a lost link is stored there.
    std::map<int, DeviceListKind> m_listOf;
    bool recentlyVerified(int devID) const;
    void setVerified(int devID, bool up);
};

} // namespace base
