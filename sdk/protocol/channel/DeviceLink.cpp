#include "sdk/protocol/channel/DeviceLink.h"

#include "sdk/base/ByteOrder.h"
#include "sdk/net/qxnet.h"
#include "sdk/protocol/DeviceInfo.h"

#include <cstring>

namespace control {

DeviceLink::DeviceLink(std::shared_ptr<qxnet> net, DeviceInfo* devInfo, int packetBufferSize, const char* logName,
                       PacketHandler onPacket)
    : m_devInfo(devInfo), m_net(std::move(net)), m_logName(logName),
      m_packetBufferSize(packetBufferSize > DataPacket::kHeaderLength ? packetBufferSize : DataPacket::kHeaderLength),
      m_onPacket(std::move(onPacket)),
      // Not zero-filled: only the header is cleared before each take, and a packet writes the rest,
      // so a large buffer costs memory only as far as the largest packet reaches.
      m_pktBuf(new uint8_t[size_t(m_packetBufferSize)]) {
    m_baseKind = devInfo ? kry::intValue(devInfo->isP2P()) : kKindIp;
    m_kind = m_baseKind;
}

DeviceLink::~DeviceLink() { close(); }

int DeviceLink::open(int directTimeout, int tcpTimeout) {
    std::lock_guard<std::mutex> guard(m_openLock);
    if (m_id.load() > 0) return m_id.load();
    if (!m_devInfo || !m_net) return -3;
    {
        std::lock_guard<std::mutex> rx(m_rxLock);
        m_dataPacket.clearPacketBuffer();
    }
    m_kind = m_baseKind;
    m_relayed = false;
    const DeviceConnection c =
        openDeviceConnection(*m_net, *m_devInfo, m_baseKind, directTimeout, tcpTimeout, m_logName);
    if (c.id < 1) return c.id;
    m_kind = c.kind;
    m_relayed = c.relayed;
    m_id = c.id;
    return c.id;
}

int DeviceLink::close(const std::function<void()>& whileClosing) {
    std::lock_guard<std::mutex> guard(m_openLock);
    const int id = m_id.exchange(0);
    if (whileClosing) whileClosing();
    if (id == 0) return 0;
    if (m_kind.load() == kKindP2P)
        m_net->p2pserver_close_connect(id);
    else
        m_net->ipserver_close_connect(id);
    return id;
}

int DeviceLink::send(const uint8_t* data, int len) {
    if (!data || len <= 0) return -1;
    std::lock_guard<std::mutex> guard(m_sendLock);
    const int id = m_id.load();
    if (id <= 0) return -1;
    const bool p2p = m_kind.load() == kKindP2P;
    int sent = 0;
    while (sent < len) {
        const int n = p2p ? m_net->p2pserver_send_connect(id, data + sent, len - sent)
                          : m_net->ipserver_send_connect(id, data + sent, len - sent);
        if (n < 0) return n;
        if (n == 0) return -1;
        sent += n;
    }
    return sent;
}

void DeviceLink::receive(int connId, const uint8_t* data, int len) {
    if (!data || len <= 0) return;
    std::lock_guard<std::mutex> rx(m_rxLock);
    m_dataPacket.inputData(data, len);
    for (;;) {
        std::memset(m_pktBuf.get(), 0, DataPacket::kHeaderLength);
        const int n = m_dataPacket.getData(m_pktBuf.get(), m_packetBufferSize);
        if (n <= 0) break;
        if (m_onPacket) m_onPacket(connId, m_pktBuf.get(), n);
    }
    // Blocks usually end where a packet ends: the next one then starts at the ring's beginning
    // again, so the ring's memory is only as much as the largest backlog.
    m_dataPacket.rewindIfEmpty();
}

int64_t DeviceLink::ringWritePos() {
    std::lock_guard<std::mutex> rx(m_rxLock);
    return m_dataPacket.writePos();
}

int64_t DeviceLink::ringHeldBytes() {
    std::lock_guard<std::mutex> rx(m_rxLock);
    return m_dataPacket.heldBytes();
}

} // namespace control
