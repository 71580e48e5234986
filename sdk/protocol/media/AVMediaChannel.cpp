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

private:
    std::shared_ptr<MediaClock> m_base;
    std::shared_ptr<void> m_keep;
};

} // namespace

AVMediaChannel::AVMediaChannel(DeviceInfo* devInfo, MediaChannelSettings settings, const char* logName)
    : m_devInfo(devInfo), m_settings(std::move(settings)), m_logName(logName), m_qxnet(qxnet::sharedInstance()),
      m_pktBuf(std::make_unique<uint8_t[]>(kPacketBufferSize)) {
    const int kind = devInfo ? kry::intValue(devInfo->isP2P()) : kKindIp;
    m_baseKind = kind;
    m_isP2PDev = kind;
    m_gate->setWithoutWaiting(this);
}

AVMediaChannel::~AVMediaChannel() {
    // Subclasses call invalidate() in their own destructors; this closes what is left.
    m_gate->set(nullptr);
    delete_connection();
}

void AVMediaChannel::invalidate() {
    releaseDecoders();
    m_gate->set(nullptr); // waits for a callback under way on another thread, never for its own
}

std::shared_ptr<MediaClock> AVMediaChannel::decoderClock(std::shared_ptr<void> keep) const {
    return std::make_shared<KeepAliveClock>(m_settings.clock ? m_settings.clock : MediaClock::system(),
                                            std::move(keep));
}

// ---- Connection ---------------------------------------------------------------------------------

int AVMediaChannel::create_connection() {
    std::lock_guard<std::mutex> guard(m_connLock);
    if (m_connId.load() > 0) return m_connId.load();
    if (!m_devInfo) return -3;
    {
        std::lock_guard<std::mutex> rx(m_rxLock);
        m_dataPacket.clearPacketBuffer();
    }
    m_isP2PDev = m_baseKind;
    m_isProxy = false;
    const control::DeviceConnection c = control::openDeviceConnection(
        *m_qxnet, *m_devInfo, m_baseKind, m_settings.directConnectTimeout, m_settings.tcpConnectTimeout, m_logName);
    if (c.id < 1) return c.id;
    m_isP2PDev = c.kind;
    m_isProxy = c.relayed;
    m_connId = c.id;
    return c.id;
}

void AVMediaChannel::delete_connection() {
    std::lock_guard<std::mutex> guard(m_connLock);
    const int id = m_connId.exchange(0);
    if (id == 0) return;
    if (m_isP2PDev.load() == kKindP2P) m_qxnet->p2pserver_close_connect(id);
    else m_qxnet->ipserver_close_connect(id);
}

int AVMediaChannel::send_command_data(const uint8_t* data, int len) {
    if (!data || len <= 0) return -1;
    std::lock_guard<std::mutex> guard(m_sendLock);
    const int id = m_connId.load();
    if (id <= 0) return -1;
    const bool p2p = m_isP2PDev.load() == kKindP2P;
    int sent = 0;
    while (sent < len) {
        const int n = p2p ? m_qxnet->p2pserver_send_connect(id, data + sent, len - sent)
                          : m_qxnet->ipserver_send_connect(id, data + sent, len - sent);
        if (n < 0) return n;
        if (n == 0) return -1;
        sent += n;
    }
    return sent;
}

// ---- Registration -------------------------------------------------------------------------------

int AVMediaChannel::registerWith(const uint8_t* request, int len, bool isResponse, const char* timeoutLine) {
    m_isReg = false;
    const int r = send_command_data(request, len);
    if (r < 0) return r;
    if (r == 0) return -1;
    if (!isResponse) return 1;
    if (waitFlag(m_isReg, m_settings.answerTimeout)) return 1;
    kryLog(LogTag::Channel, "%s", timeoutLine);
    return -3;
}

void AVMediaChannel::onRegistrationAnswer(int connId) {
    // Only the device's answer on this very connection confirms it.
    const int own = m_connId.load();
    if (own > 0 && connId == own) raise(m_isReg);
}

// ---- Receiving ----------------------------------------------------------------------------------

void AVMediaChannel::takeStreamBytes(int connId, const uint8_t* data, int len) {
    if (!data || len <= 0) return;
    std::lock_guard<std::mutex> rx(m_rxLock);
    m_dataPacket.inputData(data, len);
    for (;;) {
        std::memset(m_pktBuf.get(), 0, DataPacket::kHeaderLength);
        const int n = m_dataPacket.getData(m_pktBuf.get(), kPacketBufferSize);
        if (n <= 0) break;
        dispatchPacket(connId, m_pktBuf.get(), n);
    }
}

void AVMediaChannel::raise(std::atomic<bool>& flag) {
    if (!flag.exchange(true)) {
        std::lock_guard<std::mutex> l(m_waitLock);
        m_waitCv.notify_all();
    }
}

bool AVMediaChannel::waitFlag(const std::atomic<bool>& flag, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(m_waitLock);
    return m_waitCv.wait_for(l, timeout, [&] { return flag.load(); });
}
