/*
 * Implements the shared part of a media connection. Opening, closing and sending go straight to
 * the DeviceLink member, and its reassembly calls the subclass's dispatchPacket once for each
 * whole packet. Registration clears m_isReg and sends the request; when an answer is expected, it
 * then waits on the condition variable until onRegistrationAnswer raises the flag for this
 * connection's own id. The constructor fills the callback slot, and invalidate or the destructor
 * empties it, so decoder callbacks stop reaching the object before it goes away.
 */
#include "sdk/protocol/media/AVMediaChannel.h"

#include "sdk/net/qxnet.h"
#include "sdk/base/ByteOrder.h"
#include "sdk/base/Log.h"
#include "sdk/protocol/channel/DeviceConnect.h"

#include <cstring>

namespace {

// The configured clock, holding an object alive for as long as the clock lives.
class KeepAliveClock : public MediaClock {
public:
    KeepAliveClock(std::shared_ptr<MediaClock> base, std::shared_ptr<void> keep)
        : m_base(std::move(base)), m_keep(std::move(keep)) {}
    double now() override { return m_base->now(); }
    void sleep(double seconds) override { m_base->sleep(seconds); }
    void idle(double seconds, const std::function<void(double)>& waitForEvent) override {
        m_base->idle(seconds, waitForEvent);
    }
    const MediaClock* timeline() const override { return m_base->timeline(); }

private:
    std::shared_ptr<MediaClock> m_base;
    std::shared_ptr<void> m_keep;
};

} // namespace

AVMediaChannel::AVMediaChannel(DeviceInfo* devInfo, MediaChannelSettings settings, const char* logName)
    : m_devInfo(devInfo), m_settings(std::move(settings)),
      m_link(m_settings.net, devInfo, kPacketBufferSize, logName,
             [this](int connId, const uint8_t* pkt, int len) { dispatchPacket(connId, pkt, len); }) {
    // From here on the slot holds this object, and decoders made later reach it through the slot.
    m_gate->setWithoutWaiting(this);
}

AVMediaChannel::~AVMediaChannel() {
    // Subclasses call invalidate() in their own destructors; this closes what is left.
    m_gate->set(nullptr);
    // The slot is emptied before the close, so no decoder callback runs into the object while it
    // is being torn down.
    delete_connection();
}

void AVMediaChannel::invalidate() {
    // The decoders are released first, so none starts a new callback; emptying the slot then waits
    // for a last call already under way.
    releaseDecoders();
    m_gate->set(nullptr); // waits for a callback under way on another thread, never for its own
}

std::shared_ptr<MediaClock> AVMediaChannel::decoderClock(std::shared_ptr<void> keep) const {
    // Without a configured clock the system clock is used; the wrapper keeps `keep` (AVSubChannel
    // passes its Sink) alive as long as any holder of the clock.
    return std::make_shared<KeepAliveClock>(m_settings.clock ? m_settings.clock : MediaClock::system(),
                                            std::move(keep));
}

// ---- Connection ---------------------------------------------------------------------------------

int AVMediaChannel::create_connection() {
    return m_link.open(m_settings.directConnectTimeout, m_settings.tcpConnectTimeout);
}

void AVMediaChannel::delete_connection() { m_link.close(); }

int AVMediaChannel::send_command_data(const uint8_t* data, int len) { return m_link.send(data, len); }

// ---- Registration -------------------------------------------------------------------------------

int AVMediaChannel::registerWith(const uint8_t* request, int len, bool isResponse, const char* timeoutLine) {
    // The flag is cleared before the send, so a confirmation left from an earlier registration
    // cannot end this wait.
    m_isReg = false;
    const int r = send_command_data(request, len);
    if (r < 0) return r;
    // A send that took nothing is reported as -1.
    if (r == 0) return -1;
    if (!isResponse) return 1;
    // True as soon as onRegistrationAnswer raises the flag; false once answerTimeout has passed
    // without it.
    if (waitFlag(m_isReg, m_settings.answerTimeout)) return 1;
    kryLog(LogTag::Channel, "%s", timeoutLine);
    return -3;
}

void AVMediaChannel::onRegistrationAnswer(int connId) {
    // Only the device's answer on this very connection confirms it.
    const int own = m_link.id();
    // An answer with another connection id, or one that comes while no connection is open (id 0),
    // is ignored.
    if (own > 0 && connId == own) raise(m_isReg);
}

// ---- Receiving ----------------------------------------------------------------------------------

void AVMediaChannel::takeStreamBytes(int connId, const uint8_t* data, int len) {
    m_link.receive(connId, data, len);
}

void AVMediaChannel::raise(std::atomic<bool>& flag) {
    // exchange lets only the first raise notify. The lock around the notify keeps a waiter that
    // has checked the flag, but not yet begun to wait, from missing the wakeup.
    if (!flag.exchange(true)) {
        std::lock_guard<std::mutex> l(m_waitLock);
        m_waitCv.notify_all();
    }
}

bool AVMediaChannel::waitFlag(const std::atomic<bool>& flag, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(m_waitLock);
    // The predicate is checked before waiting, so a flag that is already raised returns true at
    // once; spurious wakeups check it again.
    return m_waitCv.wait_for(l, timeout, [&] { return flag.load(); });
}
