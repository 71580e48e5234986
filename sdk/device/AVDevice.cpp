/*
 * Drives one device's sessions: a control connection (AVMainChannel) for login, commands and
 * configuration, an auxiliary connection (AVSubChannel) for playback, the zero channel, download
 * and talk, and one AVVideoChannel per live channel. A login must come first, since every other
 * call returns kResultNotOnline or kResultLoginState without the control connection. The
 * connections call back through the didReceived… relays, which turn data into posted reports or
 * recording input. Separate mutexes guard the connection fields, the video list and its id index,
 * the channel state table, the device UID, the heartbeat and the recorders. Each method copies
 * what it needs under the lock and does network work without it.
 */
#include "sdk/device/AVDevice.h"

#include "sdk/base/ResultCodes.h"
#include "sdk/base/Log.h"

#include <algorithm>
#include <cmath>

// ---- Heartbeat thread ---------------------------------------------------------------------------

// One login's heartbeat: a heartbeat on the control connection every period until stopped. Its
// thread holds the state and the connection object it was started with, never the device, so a
// stop never waits: a thread caught in a heartbeat's wait finishes that wait on its own and sends
// nothing more.
class AVDevice::Heartbeat : public std::enable_shared_from_this<AVDevice::Heartbeat> {
public:
    // The shared record is held because the control connection was built with a raw pointer to it.
    // The record therefore outlives a thread that outlives the device.
    Heartbeat(std::shared_ptr<DeviceInfo> info, std::shared_ptr<AVMainChannel> main, std::chrono::milliseconds period)
        : m_info(std::move(info)), m_main(std::move(main)), m_period(period) {}
    // The detached thread owns a shared_ptr to this object, so it lives until run() returns even
    // after the device drops it. False means no thread was made and nothing will send.
    bool start() {
        try {
            std::thread([self = shared_from_this()] { self->run(); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    // Only sets the flag and wakes the wait. It returns while a heartbeat in flight finishes on
    // its own.
    void stop() {
        std::lock_guard<std::mutex> l(m_lock);
        m_run = false;
        m_cv.notify_all();
    }
    // Also true after construction before the thread has started, since m_run begins true and
    // m_done false.
    bool running() const {
        std::lock_guard<std::mutex> l(m_lock);
        return m_run && !m_done;
    }

private:
    void run() {
        std::unique_lock<std::mutex> l(m_lock);
        while (m_run) {
            // The predicate's result is returned: true only when a stop came during the wait. A
            // timeout gives false and leads to one heartbeat.
            if (m_cv.wait_for(l, m_period, [&] { return !m_run; })) break;
            // The lock is released for the network round trip, so stop() and running() are never
            // held up by a slow device.
            l.unlock();
            m_main->heartbeatToDevice(); // the answer is not looked at
            l.lock();
        }
        m_done = true;
    }

    std::shared_ptr<DeviceInfo> m_info; // the record m_main points at; released after it
    std::shared_ptr<AVMainChannel> m_main;
    std::chrono::milliseconds m_period;
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_run = true;
    bool m_done = false;
};

// ---- Delayed resume of a seek -------------------------------------------------------------------

// Runs one pending task after a delay on its own thread. Scheduling replaces the pending task;
// cancel() drops it and waits for a task already running (unless called from that task).
class AVDevice::ResumeTimer {
public:
    // Clears the pending task before waking the thread, so a wait in progress ends without running
    // it. It joins unless the destructor is running on the timer thread itself, which cannot wait
    // for itself.
    ~ResumeTimer() {
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_quit = true;
            m_task = nullptr;
            m_cv.notify_all();
        }
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    }
    // A new task and deadline replace any pending ones. The worker thread is created on the first
    // schedule only. If it cannot be created, the task is dropped and nothing runs.
    void schedule(std::chrono::milliseconds delay, std::function<void()> task) {
        std::lock_guard<std::mutex> l(m_lock);
        m_task = std::move(task);
        m_deadline = std::chrono::steady_clock::now() + delay;
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                m_task = nullptr;
                return;
            }
        }
        m_cv.notify_all();
    }
    // When it returns from another thread, no task is pending and none is running. From inside the
    // task it only drops the pending one, because waiting there would never end.
    void cancel() {
        std::unique_lock<std::mutex> l(m_lock);
        m_task = nullptr;
        if (m_runner == std::this_thread::get_id()) return;
        m_cv.wait(l, [&] { return !m_running; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> l(m_lock);
        // Recorded so that cancel() can tell when it is called from inside a task.
        m_runner = std::this_thread::get_id();
        while (!m_quit) {
            // With nothing pending the thread sleeps until schedule() or the destructor wakes it.
            if (!m_task) {
                m_cv.wait(l);
                continue;
            }
            // Ends early when the task is cancelled or on quit. The deadline was read when the
            // wait began, so a later reschedule is caught by the next check.
            if (m_cv.wait_until(l, m_deadline, [&] { return m_quit || !m_task; })) continue;
            // For example, a task due at 500 ms that is rescheduled at 300 ms for another 500 ms
            // wakes at 500 ms, finds the new 800 ms deadline still ahead, and waits again.
            if (std::chrono::steady_clock::now() < m_deadline) continue; // rescheduled meanwhile
            // Taken out under the lock so a concurrent cancel() sees nothing pending. m_running
            // makes that cancel wait for this run.
            auto task = std::move(m_task);
            m_task = nullptr;
            m_running = true;
            l.unlock();
            // Runs unlocked so the task itself can call schedule() or cancel() without
            // deadlocking.
            task();
            l.lock();
            m_running = false;
            // Wakes cancel() callers waiting for m_running to drop.
            m_cv.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_cv;
    std::function<void()> m_task;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_running = false;
    bool m_quit = false;
    std::thread::id m_runner;
    std::thread m_thread;
};

// ---- Creation and queries -----------------------------------------------------------------------

AVDevice::AVDevice(const DeviceInfo& info, int devID, DeviceSettings settings)
    : m_devID(devID), m_devInfo(std::make_shared<DeviceInfo>(info.copy())), m_settings(std::move(settings)),
      m_isP2PDev(kry::intValue(m_devInfo->isP2P())), m_resume(std::make_unique<ResumeTimer>()) {
    // P2P devices register their media connections with the response flag from the start; a
    // confirming login sets it later for others.
    m_isResponse = m_isP2PDev == AVMainChannel::kKindP2P;
    const int n = kry::intValue(m_devInfo->nChnNum());
    // The channel state table is sized from the record's channel count, with 32 entries when that
    // count is below 1 (for example 0). The entries are 1-based by channel number.
    m_videoChannelState.assign(size_t(n >= 1 ? n : 32), kStateIdle);
}

AVDevice::~AVDevice() {
    // Waits for a report still running in the registry on another thread. That report came from
    // a connection's callback, which the logout below would wait for anyway (the media
    // connections' invalidate, the control connection's delegate), and the registry's reports
    // only hand their data on, never waiting for the thread that releases a device. So waiting
    // here adds no way to hang and keeps a report from reaching a registry that has let go.
    m_delegate.set(nullptr);
    // The resume task captures this, so it is cancelled and its thread joined before logout and
    // the other members go.
    cancelResume();
    m_resume.reset();
    logout();
    // Every recording kind that was started is ended last, after the connections are closed.
    for (auto& rm : m_recordManager)
        if (rm) rm->stopRecord();
}

// 0 stands for "no control connection".
int AVDevice::get_main_id() const {
    auto m = mainChannel();
    return m ? m->conn_id() : 0;
}

int AVDevice::get_sub_id() const {
    auto s = subChannel();
    return s ? s->conn_id() : 0;
}

int AVDevice::get_video_id_fromVideoNum(int videoNum) const {
    auto v = videoChannel(videoNum);
    if (!v) return 0;
    // A single-connection device's channels travel on the control connection: the connect
    // answered its id, and so does this.
    if (m_isSingle) return get_main_id();
    return v->conn_id();
}

bool AVDevice::check_video_id(int connId) const { return videoChannelForConnId(connId) != nullptr; }

std::shared_ptr<AVVideoChannel> AVDevice::videoChannelForConnId(int connId) const {
    // Asked for every received chunk.
    if (connId <= 0) return nullptr;
    std::lock_guard<std::mutex> l(m_videoLock);
    auto it = m_videoByConnId.find(connId);
    // The id is checked again because the channel's current id must match the one the entry was
    // stored under.
    if (it != m_videoByConnId.end() && it->second->conn_id() == connId) return it->second;
    // Not in the table (yet): a connection that has just opened, before its connect has indexed
    // it, is found by a walk and indexed now, so nothing it sends or a loss of it is missed.
    for (auto& v : m_videoArray) {
        if (v->conn_id() == connId) {
            m_videoByConnId[connId] = v;
            return v;
        }
    }
    return nullptr;
}

// The caller holds m_videoLock. Every index entry that points at this channel is removed, whatever
// id it was stored under.
void AVDevice::eraseVideoLocked(const std::shared_ptr<AVVideoChannel>& v) {
    auto it = std::find(m_videoArray.begin(), m_videoArray.end(), v);
    if (it != m_videoArray.end()) m_videoArray.erase(it);
    std::erase_if(m_videoByConnId, [&](const auto& e) { return e.second == v; });
}

int AVDevice::get_video_state_fromVideoNum(int videoNum) const {
    std::lock_guard<std::mutex> l(m_videoChannelStateLock);
    // Numbers are 1-based. 0, negative or past-the-end numbers read as idle instead of failing.
    if (videoNum < 1 || size_t(videoNum) > m_videoChannelState.size()) return kStateIdle;
    return m_videoChannelState[size_t(videoNum - 1)];
}

int AVDevice::channelStateCount() const {
    std::lock_guard<std::mutex> l(m_videoChannelStateLock);
    return int(m_videoChannelState.size());
}

// Sends a heartbeat synchronously; only an answer of 1 counts as connected.
bool AVDevice::test_main_connect() {
    auto m = mainChannel();
    return m && m->heartbeatToDevice() == 1;
}

bool AVDevice::get_main_isProxy() const {
    auto m = mainChannel();
    return m && m->get_isProxy();
}

bool AVDevice::get_sub_isProxy() const {
    auto s = subChannel();
    return s && s->get_isProxy();
}

bool AVDevice::get_video_isProxy_fromVideoNum(int videoNum) const {
    auto v = videoChannel(videoNum);
    return v && v->get_isProxy();
}

// Resets every state to idle. A count below 1 leaves an empty table, so every
// connectVideoToDevice_videoNum is then out of range.
void AVDevice::setDevice_chnNum(int count) {
    m_devInfo->setNChnNum(std::to_string(count));
    std::lock_guard<std::mutex> l(m_videoChannelStateLock);
    m_videoChannelState.assign(size_t(count >= 1 ? count : 0), kStateIdle);
}

// Only grows, keeping existing states. A table of 32 with count 4 is left alone, and count 64 adds
// 32 idle entries.
void AVDevice::growChannelTable(int count) {
    std::lock_guard<std::mutex> l(m_videoChannelStateLock);
    if (count > 0 && size_t(count) > m_videoChannelState.size()) m_videoChannelState.resize(size_t(count), kStateIdle);
}

void AVDevice::setChannelState(int videoNum, int state) {
    std::lock_guard<std::mutex> l(m_videoChannelStateLock);
    if (videoNum >= 1 && size_t(videoNum) <= m_videoChannelState.size()) m_videoChannelState[size_t(videoNum - 1)] = state;
}

// For such a device the live picture also needs the auxiliary connection's decoder. The video
// methods below create or drop it alongside the channel's own.
bool AVDevice::isOneChannelP2P() const {
    return m_isP2PDev == AVMainChannel::kKindP2P && kry::intValue(m_devInfo->nChnNum()) == 1;
}

// A copy of the pointer is returned, so a caller keeps a usable object even if a logout clears the
// field meanwhile.
std::shared_ptr<AVMainChannel> AVDevice::mainChannel() const {
    std::lock_guard<std::mutex> l(m_connLock);
    return m_main_channel;
}

std::shared_ptr<AVSubChannel> AVDevice::subChannel() const {
    std::lock_guard<std::mutex> l(m_connLock);
    return m_sub_channel;
}

// A snapshot copy, so callers iterate without holding m_videoLock.
std::vector<std::shared_ptr<AVVideoChannel>> AVDevice::videoList() const {
    std::lock_guard<std::mutex> l(m_videoLock);
    return m_videoArray;
}

std::shared_ptr<AVVideoChannel> AVDevice::videoChannel(int videoNum) const {
    std::lock_guard<std::mutex> l(m_videoLock);
    for (auto& v : m_videoArray)
        if (v->videoNum() == videoNum) return v;
    return nullptr;
}

// ---- Login and logout ---------------------------------------------------------------------------

void AVDevice::stopHeartbeat() {
    std::lock_guard<std::mutex> l(m_heartLock);
    // The thread is told to stop but is not waited for.
    if (m_heartbeat) m_heartbeat->stop();
    m_heartbeat.reset();
}

bool AVDevice::heartbeatRunning() const {
    std::lock_guard<std::mutex> l(m_heartLock);
    return m_heartbeat && m_heartbeat->running();
}

// Makes the control connection, connects, logs in and starts the heartbeat. After each step it
// rechecks that a concurrent logout has not taken the connection. On success it returns the
// record's channel count. A second login while one stands returns kResultLoginState.
int AVDevice::login_isHeart(bool /*isHeart*/) {
    std::shared_ptr<AVMainChannel> main;
    {
        std::lock_guard<std::mutex> l(m_connLock);
        if (m_main_channel) return kry::kResultLoginState;
        // Checked under the lock the logout takes the connection with: after a close for good,
        // no connection is made again.
        if (closedForGood()) return kry::kResultSendFailed;
        // The channel gets a raw pointer to the shared record; the heartbeat keeps that record
        // alive too.
        m_main_channel = std::make_shared<AVMainChannel>(m_devInfo.get(), m_settings.main);
        main = m_main_channel;
        // Set while the connection is in its field, so that a logout coming after it ends it.
        m_mainChannelState = kStateConnecting;
    }
    main->setDelegate(this);

    // Undoes a failed attempt. The field is cleared only if it still holds this connection, so a
    // connection put there by a later login is left alone.
    auto failureTail = [&] {
        main->delete_connection();
        main->setDelegate(nullptr);
        std::lock_guard<std::mutex> l(m_connLock);
        if (m_main_channel == main) m_main_channel.reset();
        m_mainChannelState = kStateClosed;
    };

    const int id = main->create_connection();
    if (id <= 0) {
        failureTail();
        // Negative results pass through as they are; 0 becomes kResultTcpFailed.
        return id < 0 ? id : kry::kResultTcpFailed;
    }
    if (mainChannel() != main) {
        // A logout took the connection away before it was made, and so closed nothing: it is
        // closed here, instead of waiting out the device's answer.
        main->delete_connection();
        main->setDelegate(nullptr);
        return kry::kResultSendFailed;
    }
    const int outcome = main->loginToDevice();
    if (!kry::isLoginSuccess(outcome)) {
        failureTail();
        // The device's login outcome is mapped to a result code.
        return kry::loginResultCode(outcome, 0);
    }
    if (mainChannel() != main) { // logged out meanwhile
        main->delete_connection();
        return kry::kResultSendFailed;
    }
    // A confirming login makes later media registrations send the response flag.
    if (outcome == kry::kLoginConfirming) m_isResponse = true;
    // On a single-connection device, the media connections open nothing and use the control
    // connection's id.
    m_isSingle = outcome == kry::kLoginSingle;
    const int count = kry::intValue(m_devInfo->nChnNum());
    // The state table only grows here, so states of channels already connected are kept.
    growChannelTable(count);
    bool stillLoggedIn;
    {
        // Connected only while the connection is still in its field: a logout that took it away
        // meanwhile has set the state closed and must not be overwritten.
        std::lock_guard<std::mutex> l(m_connLock);
        stillLoggedIn = m_main_channel == main;
        if (stillLoggedIn) m_mainChannelState = kStateConnected;
    }
    if (!stillLoggedIn) {
        main->delete_connection();
        return kry::kResultSendFailed;
    }

    // One heartbeat thread per login; the thread of an earlier login has been told to stop.
    if (m_isP2PDev != AVMainChannel::kKindP2P) {
        auto hb = std::make_shared<Heartbeat>(m_devInfo, main, m_settings.heartbeatPeriod);
        // If the thread cannot start, the login still succeeds, just without heartbeats.
        if (hb->start()) {
            std::lock_guard<std::mutex> l(m_heartLock);
            if (m_heartbeat) m_heartbeat->stop();
            m_heartbeat.reset();
            // A logout that came meanwhile has taken the connection away: its heartbeat stops too.
            if (mainChannel() == main) m_heartbeat = std::move(hb);
            else hb->stop();
        }
    }
    return count;
}

// The state becomes closed only after the channel is invalidated.
void AVDevice::closeVideoObject(const std::shared_ptr<AVVideoChannel>& v) {
    v->delete_connection(); // nothing on a single-connection device: it has none of its own
    v->invalidate();
    setChannelState(v->videoNum(), kStateClosed);
}

void AVDevice::closeSubObject(const std::shared_ptr<AVSubChannel>& sub) {
    sub->delete_connection();
    sub->invalidate();
}

// Can be called with nothing connected, since each step skips what is absent. Order: pending
// resume dropped, control connection taken out, heartbeat stopped, video channels closed,
// auxiliary connection closed, and the control connection closed last.
void AVDevice::logout() {
    cancelResume();
    // The control connection leaves its field first, so that a login finishing meanwhile does
    // not leave its heartbeat running; it is closed last.
    std::shared_ptr<AVMainChannel> main;
    {
        std::lock_guard<std::mutex> l(m_connLock);
        main = std::move(m_main_channel);
    }
    stopHeartbeat();

    std::vector<std::shared_ptr<AVVideoChannel>> videos;
    {
        std::lock_guard<std::mutex> l(m_videoLock);
        // The list is swapped out so the connections are closed without m_videoLock held.
        videos.swap(m_videoArray);
        m_videoByConnId.clear();
    }
    for (auto& v : videos) closeVideoObject(v);

    std::shared_ptr<AVSubChannel> sub;
    {
        std::lock_guard<std::mutex> l(m_connLock);
        sub = std::move(m_sub_channel);
    }
    if (sub) {
        closeSubObject(sub);
        m_subChannelState = kStateClosed;
    }
    m_isZeroPlaying = false;
    if (main) {
        // The talk send queue is removed before the connection it sends on is closed.
        main->deleteTalkSendQueue();
        main->delete_connection();
        // Waits for a report of the control connection running on another thread (an alarm on
        // the receiving thread, a search result or configuration answer on a calling thread);
        // those reports only pass through to the registry and never wait for a logout. A logout
        // from inside such a report does not wait for itself.
        main->setDelegate(nullptr);
        m_mainChannelState = kStateClosed;
    }
}

// Logs in and straight out to test the credentials. Success returns get_dev_chnNum(); a failure
// code is returned as it is.
int AVDevice::trialLogin() {
    const int r = login_isHeart(false);
    logout();
    return r > 0 ? get_dev_chnNum() : r;
}

// ---- Connections --------------------------------------------------------------------------------

int AVDevice::connectVideoToDevice_videoNum(int videoNum) {
    auto main = mainChannel();
    if (!main) return kry::kResultLoginState;
    // Channels run from 1 to the state table's size. With a table of 4, 5 is rejected.
    if (videoNum < 1 || videoNum > channelStateCount()) return kry::kResultP2PFailed;

    auto v = std::make_shared<AVVideoChannel>(m_devInfo.get(), m_settings.media);
    {
        std::lock_guard<std::mutex> l(m_videoLock);
        for (auto& e : m_videoArray)
            if (e->videoNum() == videoNum) return kry::kResultRefused;
        v->registerSingleToDeice_videoNum(videoNum);
        m_videoArray.push_back(v);
        // Set while the channel is listed: a disconnect or logout that takes it away afterwards
        // leaves its own state, never a "connecting" that nothing will end.
        setChannelState(videoNum, kStateConnecting);
    }
    v->setDelegate(this);
    // Marks the channel connected only if nothing took it away meanwhile.
    auto stillListed = [&] {
        std::lock_guard<std::mutex> l(m_videoLock);
        if (std::find(m_videoArray.begin(), m_videoArray.end(), v) == m_videoArray.end()) return false;
        setChannelState(videoNum, kStateConnected);
        return true;
    };

    // A single-connection device opens nothing here; the channel is only listed and answers the
    // control connection's id.
    if (m_isSingle) {
        if (!stillListed()) return kry::kResultSendFailed;
        return main->conn_id();
    }

    // Undoes a failed connect: closes the connection, unlists the channel, invalidates it and
    // marks it closed.
    auto failureTail = [&](int result) {
        v->delete_connection();
        {
            std::lock_guard<std::mutex> l(m_videoLock);
            eraseVideoLocked(v);
        }
        v->invalidate();
        setChannelState(videoNum, kStateClosed);
        return result;
    };

    const int id = v->create_connection();
    if (id <= 0) return failureTail(id < 0 ? id : kry::kResultTcpFailed);
    {
        // Indexed only while the channel is still listed: a disconnect may have come meanwhile.
        std::lock_guard<std::mutex> l(m_videoLock);
        if (std::find(m_videoArray.begin(), m_videoArray.end(), v) != m_videoArray.end()) m_videoByConnId[id] = v;
    }
    // The device UID is written by the control connection's relay, so it is copied under its lock
    // before use.
    std::array<uint8_t, 4> uid;
    {
        std::lock_guard<std::mutex> l(m_uidLock);
        uid = m_uid;
    }
    const int r = v->registerToDevice_uid(uid.data(), int(uid.size()), videoNum, m_isResponse);
    // -3 from a registration means no answer in time; other negatives mean the send failed.
    if (r == -3) return failureTail(kry::kResultTimeout);
    if (r < 0) return failureTail(kry::kResultSendFailed);
    if (!stillListed()) { // disconnected meanwhile: that disconnect closed it and set its state
        v->delete_connection();
        v->invalidate();
        return kry::kResultSendFailed;
    }
    return id;
}

// The channel is unlisted under the lock and closed outside it. An unknown number closes nothing
// but still drops the one-channel P2P auxiliary decoder.
void AVDevice::disconnectVideoFromDevice_videoNum(int videoNum) {
    std::shared_ptr<AVVideoChannel> v;
    {
        std::lock_guard<std::mutex> l(m_videoLock);
        auto it = std::find_if(m_videoArray.begin(), m_videoArray.end(),
                               [&](auto& e) { return e->videoNum() == videoNum; });
        if (it != m_videoArray.end()) {
            v = *it;
            eraseVideoLocked(v);
        }
    }
    if (v) closeVideoObject(v);
    if (isOneChannelP2P())
        if (auto sub = subChannel()) sub->deleteDecoder();
}

void AVDevice::disconnectAllVideoFromDevice() {
    std::vector<std::shared_ptr<AVVideoChannel>> videos;
    {
        std::lock_guard<std::mutex> l(m_videoLock);
        videos.swap(m_videoArray);
        m_videoByConnId.clear();
    }
    for (auto& v : videos) closeVideoObject(v);
    if (isOneChannelP2P())
        if (auto sub = subChannel()) sub->deleteDecoder();
}

// Replaces any existing auxiliary connection. The old one is closed after the pending seek resume
// is cancelled, since that resume calls into it.
int AVDevice::connectSubToDevice() {
    if (!mainChannel()) return kry::kResultLoginState;
    std::shared_ptr<AVSubChannel> old;
    {
        std::lock_guard<std::mutex> l(m_connLock);
        old = std::move(m_sub_channel);
    }
    if (old) {
        cancelResume();
        closeSubObject(old);
    }
    m_isZeroPlaying = false;

    // Marked connecting before the new object is placed in its field.
    m_subChannelState = kStateConnecting;
    auto sub = std::make_shared<AVSubChannel>(m_devInfo.get(), m_settings.media);
    sub->setDelegate(this);
    {
        std::lock_guard<std::mutex> l(m_connLock);
        m_sub_channel = sub;
    }
    // A single-connection device opens no separate connection; the object is placed and counted as
    // connected.
    if (m_isSingle) {
        m_subChannelState = kStateConnected;
        return 1;
    }

    // The field is cleared only if it still holds this connection, since a disconnect may already
    // have taken it.
    auto failureTail = [&](int result) {
        closeSubObject(sub);
        {
            std::lock_guard<std::mutex> l(m_connLock);
            if (m_sub_channel == sub) m_sub_channel.reset();
        }
        m_subChannelState = kStateClosed;
        return result;
    };

    const int id = sub->create_connection();
    if (id <= 0) return failureTail(id < 0 ? id : kry::kResultTcpFailed);
    std::array<uint8_t, 4> uid;
    {
        std::lock_guard<std::mutex> l(m_uidLock);
        uid = m_uid;
    }
    const int r = sub->registerToDevice_uid(uid.data(), int(uid.size()), m_isResponse);
    if (r == -3) return failureTail(kry::kResultTimeout);
    if (r < 0) return failureTail(kry::kResultSendFailed);
    m_subChannelState = kStateConnected;
    return 1;
}

void AVDevice::disconnectSubFromDevice() {
    // Marked closed before the connection is taken out.
    m_subChannelState = kStateClosed;
    std::shared_ptr<AVSubChannel> sub;
    {
        std::lock_guard<std::mutex> l(m_connLock);
        sub = std::move(m_sub_channel);
    }
    m_isZeroPlaying = false;
    if (sub) {
        cancelResume();
        closeSubObject(sub);
    }
}

// ---- Received bytes -----------------------------------------------------------------------------

void AVDevice::processMainData(int connId, const uint8_t* data, int len) {
    // Bytes go to whichever control connection is current; none means they are dropped.
    if (auto m = mainChannel()) m->processMainData(connId, data, len);
}

void AVDevice::processSubData(int connId, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                              uint16_t frame_type) {
    if (auto s = subChannel()) s->processSubData(connId, data, len, isP2P_frame, media_type, frame_type);
}

void AVDevice::processVideoData(int connId, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                                uint16_t frame_type) {
    std::shared_ptr<AVVideoChannel> target;
    if (isP2P_frame) {
        // P2P frames name their channel; they may share one connection.
        std::lock_guard<std::mutex> l(m_videoLock);
        for (auto& v : m_videoArray) {
            // The low byte of media_type is the 0-based channel. For example, 0x0102 has low byte
            // 2 and goes to channel 3.
            if (v->videoNum() == int(media_type & 0xff) + 1) {
                target = v;
                break;
            }
        }
    } else {
        // Other frames are matched by connection id, which may index a just-opened connection on
        // first sight.
        target = videoChannelForConnId(connId);
    }
    if (target) target->processVideoData(connId, data, len, isP2P_frame, media_type, frame_type);
}

void AVDevice::processSingleVideoPacket(int connId, int videoNum, const uint8_t* pkt, int len) {
    // Used only on single-connection devices, whose frames arrive on the control connection tagged
    // with their channel; null or empty packets are dropped.
    if (!m_isSingle || !pkt || len <= 0) return;
    if (auto v = videoChannel(videoNum)) v->processVideoData(connId, pkt, len, false, 0, 0);
}

// ---- Live streams -------------------------------------------------------------------------------

int AVDevice::requestVideoFromDevice_videoNum(int videoNum, int isSubStream) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    auto v = videoChannel(videoNum);
    if (!v) return kry::kResultP2PFailed;
    // Once the channel has carried a stream, frames of it may still be on their way (it is
    // playing, or was stopped just now): they say nothing about this request.
    const bool stale = v->hasCarriedFrames();
    v->setIsRevFrame(false);
    // The decoder is ready before the request, so a first frame sent at once is not lost. It
    // replaces the decoder of a stream already playing.
    v->createDecoder();
    const int r = main->requestVideoFromDevice_videoNum(videoNum, isSubStream);
    if (r < 0) {
        v->deleteDecoder();
        return kry::kResultSendFailed;
    }
    if (stale) {
        // The device answers in order: a heartbeat answered after the request shows it has taken
        // the request (a device that drops the connection instead never answers). Only frames
        // from then on count as the requested stream's.
        if (main->heartbeatToDevice() != 1) {
            v->deleteDecoder();
            return kry::kResultTimeout;
        }
        // Cleared again after the heartbeat answer, so frames that arrived before it do not count
        // as the first frame.
        v->setIsRevFrame(false);
    }
    if (v->waitRevFrame(m_settings.firstFrameTimeout)) {
        if (isOneChannelP2P())
            if (auto sub = subChannel()) sub->createDecoder();
        return 1;
    }
    v->deleteDecoder();
    return kry::kResultTimeout;
}

int AVDevice::stopVideoFromDevice_videoNum(int videoNum, int isSubStream) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    auto v = videoChannel(videoNum);
    if (!v) return kry::kResultP2PFailed;
    // The stop request's result is not checked; 1 is returned once the device is online and the
    // channel listed.
    main->stopVideoFromDevice_videoNum(videoNum, isSubStream);
    v->deleteDecoder();
    if (isOneChannelP2P())
        if (auto sub = subChannel()) sub->deleteDecoder();
    return 1;
}

int AVDevice::stopAllVideoFromDevice() {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    main->stopAllVideoFromDevice();
    for (auto& v : videoList()) v->deleteDecoder();
    if (isOneChannelP2P())
        if (auto sub = subChannel()) sub->deleteDecoder();
    return 1;
}

// Sums the counters of playing channels. A channel not playing has its counter reset to 0, so a
// later stream counts from zero.
uint64_t AVDevice::get_videoDataFlow() {
    uint64_t sum = 0;
    for (auto& v : videoList()) {
        if (v->isPlaying()) sum += v->get_dataFlow();
        else v->set_dataFlow(0);
    }
    return sum;
}

// ---- Alarms, PTZ, keys --------------------------------------------------------------------------

int AVDevice::openAlarmToDevice_videoNum(int /*videoNum*/, int alarmType) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    // The channel argument is ignored and 0 is always sent; a failed send reads as
    // kResultLoginState.
    return main->openAlarmToDevice_videoNum(0, alarmType) < 0 ? kry::kResultLoginState : 1;
}

int AVDevice::closeAlarmToDevice_videoNum(int /*videoNum*/, int alarmType) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    return main->closeAlarmToDevice_videoNum(0, alarmType) < 0 ? kry::kResultLoginState : 1;
}

int AVDevice::ptzControl_videoNum(int videoNum, int ctrType) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    auto v = videoChannel(videoNum);
    if (!v) return kry::kResultP2PFailed;
    // PTZ is only accepted on a channel that is showing a stream; otherwise kResultTcpFailed.
    if (!v->isPlaying()) return kry::kResultTcpFailed;
    return main->sendPTZControlToDevce_videoNum(videoNum, ctrType) < 0 ? kry::kResultLoginState : 1;
}

int AVDevice::advancedPTZControl_videoNum(int videoNum, int ctrType, int prm) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    auto v = videoChannel(videoNum);
    if (!v) return kry::kResultP2PFailed;
    if (!v->isPlaying()) return kry::kResultTcpFailed;
    return main->sendAdvancedPTZControlToDevce_videoNum(videoNum, ctrType, prm) < 0 ? kry::kResultLoginState : 1;
}

int AVDevice::remoteKeyboard_button(int button) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    return main->sendRemoteKeyboard_button(button) < 0 ? kry::kResultLoginState : 1;
}

// ---- Recorded files -----------------------------------------------------------------------------

int AVDevice::searchVideoFile_videoNum(int videoNum, time_t startTime, time_t endTime) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    // A failed send reads as kResultP2PFailed; the file list itself arrives later through
    // didReceived_videoFileResult.
    return main->searchVideoFile_videoNum(videoNum, startTime, endTime) < 0 ? kry::kResultP2PFailed : 1;
}

int AVDevice::searchDownloadVideoFile_videoNum(int videoNum, time_t startTime, time_t endTime) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    return main->searchDownloadVideoFile_videoNum(videoNum, startTime, endTime) < 0 ? kry::kResultP2PFailed : 1;
}

int AVDevice::requestVideoFile_videoNum(int videoNum, const DirInfo& fileInfo) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    auto sub = subChannel();
    if (!sub) return kry::kResultP2PFailed;
    cancelResume(); // a new file supersedes a seek still waiting to resume
    // Remembered for pause and continue requests and as the file recording's channel.
    m_videoFileChnNum = videoNum;
    sub->setIsRevFileFrame(false);
    m_isFilePlaying = false;
    // The auxiliary connection gets the file's start and end before any frame of it can arrive.
    sub->getVideoFileStartEndDate(&fileInfo);
    sub->createFileDecoder(); // before the request: the file's first frames are not lost
    const int r = main->requestVideoFile_videoNum(videoNum, fileInfo);
    if (r < 0) {
        sub->deleteFileDecoder();
        return kry::kResultSendFailed;
    }
    if (sub->wait_isRevFileFrame(m_settings.firstFrameTimeout)) {
        // Only now may startFileRecord begin a recording.
        m_isFilePlaying = true;
        return 1;
    }
    sub->deleteFileDecoder();
    return kry::kResultTimeout;
}

int AVDevice::requestDownloadVideoFile_videoNum(int videoNum, const DirInfo& fileInfo) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    auto sub = subChannel();
    if (!sub) return kry::kResultP2PFailed;
    sub->setIsRevDownFrame(false);
    sub->getVideoDownStartEndDate(&fileInfo);
    // A clip being written is of this channel.
    if (m_isFileDownRecord) labelRecording(kRecordDown, videoNum);
    sub->createDownDecoder(); // before the request: the file's first frames are not lost
    const int r = main->requestDownloadVideoFile_videoNum(videoNum, fileInfo);
    if (r < 0) {
        sub->deleteDownDecoder();
        return kry::kResultSendFailed;
    }
    if (sub->wait_isRevDownFrame(m_settings.firstFrameTimeout)) return 1;
    sub->deleteDownDecoder();
    return kry::kResultTimeout;
}

int AVDevice::stopVideoFile_videoNum(int videoNum) {
    // Cleared first, even when offline, so file recording is refused from here on.
    m_isFilePlaying = false;
    cancelResume();
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    auto sub = subChannel();
    if (!sub) return kry::kResultP2PFailed;
    main->stopVideoFile_videoNum(videoNum);
    sub->deleteFileDecoder();
    sub->deleteDownDecoder();
    return 1;
}

int AVDevice::stopVideoFileDown_videoNum(int videoNum) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    auto sub = subChannel();
    if (!sub) return kry::kResultP2PFailed;
    // The download is stopped with the same stop-file request as playback.
    main->stopVideoFile_videoNum(videoNum);
    sub->deleteDownDecoder();
    return 1;
}

void AVDevice::pauseVideoFile() {
    if (auto sub = subChannel()) sub->pauseVideoFile();
}
void AVDevice::continueVideoFile() {
    if (auto sub = subChannel()) sub->continueVideoFile();
}
void AVDevice::quickPlayVideoFile() {
    if (auto sub = subChannel()) sub->quickPlayVideoFile();
}
void AVDevice::slowPlayVideoFile() {
    if (auto sub = subChannel()) sub->slowPlayVideoFile();
}

void AVDevice::cancelResume() {
    if (m_resume) m_resume->cancel();
}

// A seek pauses the file, drops the decoder and jumps to a byte offset. After seekResumeDelay, a
// timer task makes a new decoder and continues. Each call replaces the resume of the previous one.
void AVDevice::playVideoFile_videoNum(int videoNum, const DirInfo& fileInfo, double percent) {
    auto main = mainChannel();
    auto sub = subChannel();
    if (!main || !sub) return;
    cancelResume(); // a newer seek replaces the resume of an earlier one
    main->controlVideoFile_videoNum(videoNum, 1);
    sub->deleteFileDecoder();
    if (!(percent >= 0)) percent = 0; // also NaN
    if (percent > 1) percent = 1;
    // The fraction of the file length, truncated toward zero. For example, length 1,000,000 at
    // 0.25 gives 250,000, and 1.7 was clamped to 1 and gives the full length.
    const uint32_t offset = uint32_t(double(fileInfo.fileLength()) * percent);
    main->controlVideoFileByFileLen_videoNum(videoNum, offset);
    m_resume->schedule(m_settings.seekResumeDelay, [this, videoNum] {
        // The connections are fetched again when the task runs, because a logout or disconnect in
        // the delay leaves nothing to resume. The task then does nothing.
        auto m = mainChannel();
        auto s = subChannel();
        if (!m || !s) return;
        // The decoder is ready before the device sends again, so no frame is lost.
        s->createFileDecoder();
        m->controlVideoFile_videoNum(videoNum, 0);
    });
}

void AVDevice::controlVideoFileData_pauseOrNot(bool pause) {
    // Applies to the channel of the latest file request: 1 pauses and 0 continues.
    if (auto main = mainChannel()) main->controlVideoFile_videoNum(m_videoFileChnNum.load(), pause ? 1 : 0);
}

// ---- Zero channel and talk ----------------------------------------------------------------------

int AVDevice::requestZeroVideo_param1(int param1, int param2) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    auto sub = subChannel();
    if (!sub) return kry::kResultP2PFailed;
    sub->setIsRevZeroFrame(false);
    // Ready before the request. A decoder already running (a mosaic page turn) is kept, with the
    // pictures it has queued: the new page's frames follow on the same stream.
    sub->createDecoderIfNone();
    const int r = main->requestZeroVideo_param1(param1, param2);
    if (r < 0) {
        sub->deleteDecoder();
        return kry::kResultSendFailed;
    }
    if (sub->wait_isRevZeroFrame(m_settings.firstFrameTimeout)) {
        // A playing zero-channel stream also sets the file-playing flag, so startFileRecord is
        // accepted while it plays.
        m_isFilePlaying = true;
        m_isZeroPlaying = true;
        return 1;
    }
    sub->deleteDecoder();
    return kry::kResultTimeout;
}

int AVDevice::stopZeroVideo() {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    auto sub = subChannel();
    if (!sub) return kry::kResultP2PFailed;
    main->stopZeroVideo();
    sub->deleteDecoder();
    m_isZeroPlaying = false;
    return 1;
}

bool AVDevice::get_zeroVideo_devType() const {
    auto main = mainChannel();
    return main && main->get_isZeroChannel();
}

int AVDevice::requestVoiceTalk() {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    auto sub = subChannel();
    if (!sub) return kry::kResultP2PFailed;
    const int answer = main->requestVoiceTalk();
    // -3 means no answer in time, other negatives a failed send, and 11 a device that refuses
    // talk.
    if (answer == -3) return kry::kResultTimeout;
    if (answer < 0) return kry::kResultSendFailed;
    if (answer == 11) return kry::kResultRefused;
    sub->setIsRevVoiceTalk(false);
    const int r = main->requestVoiceData();
    // The audio decoder is created after the voice data request has been sent.
    sub->createAudioDecoder();
    if (r < 0) {
        sub->deleteAudioDecoder();
        return kry::kResultSendFailed;
    }
    if (sub->wait_isRevVoiceTalk(m_settings.firstFrameTimeout)) {
        // The send queue for outgoing talk exists only after the device's first talk data arrived.
        main->createTalkSendQueue();
        return 1;
    }
    sub->deleteAudioDecoder();
    return kry::kResultTimeout;
}

int AVDevice::stopVoiceTalk() {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    auto sub = subChannel();
    if (!sub) return kry::kResultP2PFailed;
    // Outgoing sound stops first, then a pause of talkStopPause, then the two stop requests go
    // out.
    main->deleteTalkSendQueue();
    std::this_thread::sleep_for(m_settings.talkStopPause);
    main->stopVoiceTalk();
    main->stopVoiceData();
    sub->deleteAudioDecoder();
    return 1;
}

int AVDevice::sendVoiceTalkData(const uint8_t* pcm, int len) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    if (!subChannel()) return kry::kResultP2PFailed;
    // Needs the auxiliary connection present, though the data goes out on the control connection.
    return main->sendVoiceTalkData(pcm, len) < 0 ? kry::kResultTcpFailed : 1;
}

// ---- Local recording ----------------------------------------------------------------------------

int AVDevice::startRecordKind(RecordKind kind, int channel) {
    std::shared_ptr<RecordManager_qxkry> rm;
    {
        std::lock_guard<std::mutex> l(m_recordLock);
        // One recorder per kind, made on first use with the configured folder and kept for later
        // recordings.
        if (!m_recordManager[kind]) m_recordManager[kind] = std::make_shared<RecordManager_qxkry>(m_settings.recordFolder);
        rm = m_recordManager[kind];
    }
    // An ongoing recording returns 1 without relabelling its channel.
    if (rm->isRecording()) return 1; // this kind is already being written
    if (rm->startRecord() != 1) return kry::kResultNotOnline;
    // The channel label is set only for positive numbers.
    if (channel > 0) rm->setChannel(channel);
    return 1;
}

void AVDevice::labelRecording(RecordKind kind, int channel) {
    std::shared_ptr<RecordManager_qxkry> rm;
    {
        std::lock_guard<std::mutex> l(m_recordLock);
        rm = m_recordManager[kind];
    }
    if (rm) rm->setChannel(channel);
}

void AVDevice::stopRecordKind(RecordKind kind) {
    std::shared_ptr<RecordManager_qxkry> rm;
    {
        std::lock_guard<std::mutex> l(m_recordLock);
        rm = m_recordManager[kind];
    }
    if (rm) rm->stopRecord();
}

void AVDevice::pushRecord(RecordKind kind, const uint8_t* data, int len, int width, int height, int frameRate) {
    std::shared_ptr<RecordManager_qxkry> rm;
    {
        std::lock_guard<std::mutex> l(m_recordLock);
        rm = m_recordManager[kind];
    }
    if (rm) rm->pushData(data, len, width, height, frameRate);
}

int AVDevice::startRecord_videoNum(int videoNum) {
    auto v = videoChannel(videoNum);
    if (!v || !v->isPlaying()) return kry::kResultNotOnline;
    // Live recording covers one channel. Switching channels ends the other channel's file before
    // this one starts on the same recorder.
    if (m_isRecord && m_record_videoNum != videoNum) stopRecordKind(kRecordLive); // one live channel at a time
    const int r = startRecordKind(kRecordLive, videoNum);
    if (r != 1) return r;
    m_record_videoNum = videoNum;
    m_isRecord = true;
    return 1;
}

void AVDevice::stopRecord_videoNum(int /*videoNum*/) {
    // The flag is cleared before stopping, so frames still arriving are no longer pushed.
    m_isRecord = false;
    stopRecordKind(kRecordLive);
    m_record_videoNum = 0;
}

int AVDevice::startFileRecord() {
    if (!m_isFilePlaying) return kry::kResultNotOnline;
    const int r = startRecordKind(kRecordFile, m_videoFileChnNum);
    if (r == 1) m_isFileRecord = true;
    return r;
}

void AVDevice::stopFileRecord() {
    m_isFileRecord = false;
    stopRecordKind(kRecordFile);
}

int AVDevice::startZeroRecord() {
    if (!m_isZeroPlaying) return kry::kResultNotOnline;
    const int r = startRecordKind(kRecordZero);
    if (r == 1) m_isZeroRecord = true;
    return r;
}

void AVDevice::stopZeroRecord() {
    m_isZeroRecord = false;
    stopRecordKind(kRecordZero);
}

int AVDevice::startDownRecord() {
    const int r = startRecordKind(kRecordDown);
    if (r == 1) m_isFileDownRecord = true;
    return r;
}

void AVDevice::stopDownRecord() {
    // Stops only when a download recording was flagged, and only once even if called twice at the
    // same time.
    if (!m_isFileDownRecord.exchange(false)) return;
    stopRecordKind(kRecordDown);
}

// ---- Configuration ------------------------------------------------------------------------------

template <class Op> int AVDevice::configCall(Op op) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    const int r = op(*main);
    if (r == -3) return kry::kResultTimeout;
    if (r < 0) return kry::kResultSendFailed;
    return 1;
}

// Each read method forwards to the AVMainChannel method of the same name. Each write method passes
// its argument by reference in the same way.
#define KRY_CONFIG_READ(name)                                                                                \
    int AVDevice::name() {                                                                                     \
        return configCall([](AVMainChannel& m) { return m.name(); });                                          \
    }
#define KRY_CONFIG_WRITE(name, Type)                                                                         \
    int AVDevice::name(Type value) {                                                                           \
        return configCall([&](AVMainChannel& m) { return m.name(value); });                                    \
    }
KRY_CONFIG_READ(searchDeviceVersionFromDevice)
KRY_CONFIG_READ(searchSystemAttributeFromDevice)
KRY_CONFIG_READ(searchDeviceAbilityFromDevice)
KRY_CONFIG_READ(searchCaptureConfigFromDevice)
KRY_CONFIG_READ(searchMobilePushConfigFromDevice)
KRY_CONFIG_READ(searchMotionEventConfigFromDevice)
KRY_CONFIG_READ(searchLostEventConfigFromDevice)
KRY_CONFIG_READ(searchOcclusionEventConfigFromDevice)
KRY_CONFIG_READ(searchLocalEventConfigFromDevice)
KRY_CONFIG_READ(searchCloudStorageConfigFromDevice)
KRY_CONFIG_WRITE(updateCaptureConfigFromDevice_audioEnable, const DeviceBaseConfig&)
KRY_CONFIG_WRITE(updateMobilePushConfigFromDevice_enable, bool)
KRY_CONFIG_WRITE(updateMotionEventConfigFromDevice_config, const EventPushEnable&)
KRY_CONFIG_WRITE(updateLostEventConfigFromDevice_config, const EventPushEnable&)
KRY_CONFIG_WRITE(updateOcclusionEventConfigFromDevice_config, const EventPushEnable&)
KRY_CONFIG_WRITE(updateLocalEventConfigFromDevice_config, const EventPushEnable&)
KRY_CONFIG_WRITE(updateCloudStorageConfigFromDevice_config, const CloudStorageConfig&)
#undef KRY_CONFIG_READ
#undef KRY_CONFIG_WRITE

int AVDevice::updateDeviceDate_year(int year, int month, int day, int hour, int minute, int second) {
    auto main = mainChannel();
    if (!main) return kry::kResultNotOnline;
    // A failed send reads as kResultP2PFailed.
    return main->updateDeviceDate_year(year, month, day, hour, minute, second) < 0 ? kry::kResultP2PFailed : 1;
}

// ---- Relays of the control connection -----------------------------------------------------------

void AVDevice::didReceived_devUID(AVMainChannel*, const uint8_t* devUID, int length) {
    if (!devUID || length <= 0) return;
    std::lock_guard<std::mutex> l(m_uidLock);
    m_uid.fill(0);
    // Keeps at most 4 bytes, zero-padding a shorter UID. A 2-byte UID fills the first two bytes
    // and leaves two zeros.
    std::copy_n(devUID, std::min<size_t>(size_t(length), m_uid.size()), m_uid.begin());
}

void AVDevice::didReceived_alarmType(AVMainChannel*, int alarmType, const uint8_t* alarmInfo, int length) {
    // Alarm info is empty when the pointer is null or the length is not positive.
    post(dev::Alarm{.devID = m_devID,
                    .type = alarmType,
                    .info = {alarmInfo, alarmInfo && length > 0 ? size_t(length) : 0}});
}

void AVDevice::didReceived_videoFileResult(AVMainChannel*, const std::vector<DirInfo>& files) {
    post(dev::RecordList{.devID = m_devID, .files = files});
}

// Each relay fills one field of a ConfigReport, tagged with its kind and this device's id, and
// posts it.
#define KRY_REPORT(from, Type, what, field)                                                                  \
    void AVDevice::from(AVMainChannel*, Type value) {                                                          \
        dev::ConfigReport r;                                                                                   \
        r.kind = dev::ConfigReport::Kind::what;                                                                \
        r.devID = m_devID;                                                                                     \
        r.field = value;                                                                                       \
        post(r);                                                                                               \
    }
KRY_REPORT(didReceived_deviceVersion, const std::string&, DeviceVersion, text)
KRY_REPORT(didReceived_buildDate, const std::string&, BuildDate, text)
KRY_REPORT(didReceived_iAudioInCaps, int, AudioInCaps, number)
KRY_REPORT(didReceived_externAlarmAbility, bool, ExternAlarmAbility, flag)
KRY_REPORT(didReceived_mobilePushAbility, bool, MobilePushAbility, flag)
KRY_REPORT(didReceived_zeroAbility, bool, ZeroAbility, flag)
KRY_REPORT(didReceived_deviceBaseConfig, DeviceBaseConfig, DeviceBaseConfig, baseConfig)
KRY_REPORT(didReceived_mobilePushEnable, bool, MobilePushEnable, flag)
KRY_REPORT(didReceived_motionEventPushEnable, EventPushEnable, MotionEventPushEnable, eventPush)
KRY_REPORT(didReceived_lostEventPushEnable, EventPushEnable, LostEventPushEnable, eventPush)
KRY_REPORT(didReceived_occlusionEventPushEnable, EventPushEnable, OcclusionEventPushEnable, eventPush)
KRY_REPORT(didReceived_localEventPushEnable, EventPushEnable, LocalEventPushEnable, eventPush)
KRY_REPORT(didReceived_cloudStorageConfig, CloudStorageConfig, CloudStorageConfig, cloud)
#undef KRY_REPORT

// ---- Relays of the media connections ------------------------------------------------------------

void AVDevice::didReceivedVideoPicture(AVVideoChannel*, int videoNum, const VideoPicture& picture, int isP2P,
                                       int isProxy, int bandWidth, uint64_t dataFlow) {
    // The link description records the connection kind, whether a relay carries it, and the
    // bandwidth.
    post(dev::LivePicture{.devID = m_devID,
                          .channel = videoNum,
                          .picture = picture,
                          .link = {.connectionKind = isP2P, .viaRelay = isProxy != 0, .bandWidth = bandWidth},
                          .dataFlow = dataFlow});
}

void AVDevice::didReceivedRecordData(AVVideoChannel*, int videoNum, const uint8_t* data, int len, int width,
                                     int height, int frameRate) {
    // Live frames are recorded only from the channel the live recording was started on.
    if (m_isRecord && videoNum == m_record_videoNum) pushRecord(kRecordLive, data, len, width, height, frameRate);
}

void AVDevice::didReceivedAudioData(AVVideoChannel*, int videoNum, const uint8_t* pcm, int len, int sampleRate) {
    post(dev::Sound{.source = dev::SoundSource::Live,
                    .devID = m_devID,
                    .channel = videoNum,
                    .pcm = {pcm, pcm && len > 0 ? size_t(len) : 0},
                    .sampleRate = sampleRate});
}

void AVDevice::didReceivedVideoPicture(AVSubChannel*, const VideoPicture& picture, double percent) {
    post(dev::PlaybackPicture{.devID = m_devID, .picture = picture, .percent = percent});
}

void AVDevice::didReceivedAudioData(AVSubChannel*, const uint8_t* pcm, int len, int sampleRate) {
    // A one-channel P2P device's live sound comes over the auxiliary connection.
    const bool live = isOneChannelP2P();
    post(dev::Sound{.source = live ? dev::SoundSource::Live : dev::SoundSource::Playback,
                    .devID = m_devID,
                    .channel = live ? 1 : 0,
                    .pcm = {pcm, pcm && len > 0 ? size_t(len) : 0},
                    .sampleRate = sampleRate});
}

void AVDevice::didReceivedRecordData(AVSubChannel*, const uint8_t* data, int len, int width, int height,
                                     int frameRate, bool fromZero) {
    // Each frame goes into the recording of its own stream, once.
    if (fromZero) {
        if (m_isZeroRecord) pushRecord(kRecordZero, data, len, width, height, frameRate);
    } else if (m_isFileRecord) {
        pushRecord(kRecordFile, data, len, width, height, frameRate);
    }
}

// The auxiliary connection asks for pause or continue of the file playing, and the request goes
// out on the control connection.
void AVDevice::isPauseFileData(AVSubChannel*, bool pause) { controlVideoFileData_pauseOrNot(pause); }

void AVDevice::didReceivedVideoDownData(AVSubChannel*, const uint8_t* data, int len, int width, int height,
                                        int frameRate, double percent) {
    // Progress is posted even for an empty chunk; only real data with download recording on is
    // written.
    if (data && len > 0 && m_isFileDownRecord) pushRecord(kRecordDown, data, len, width, height, frameRate);
    post(dev::DownloadProgress{.devID = m_devID, .percent = percent});
}

void AVDevice::didReceivedVoiceTalkData(AVSubChannel*, const uint8_t* pcm, int len, int sampleRate) {
    // Talk sound belongs to no channel and is posted as channel 0.
    post(dev::Sound{.source = dev::SoundSource::Talk,
                    .devID = m_devID,
                    .channel = 0,
                    .pcm = {pcm, pcm && len > 0 ? size_t(len) : 0},
                    .sampleRate = sampleRate});
}
