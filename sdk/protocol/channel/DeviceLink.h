// DeviceLink: one connection to a device, as the control connection and every media connection
// hold it. It keeps the connection id and the kind it was made as, opens the connection (through
// openDeviceConnection) and closes it through the family that opened it, sends one whole block at
// a time, and cuts the received byte stream back into whole packets, each handed to the owner's
// packet handler.
//
// Threads: open and close are serialised by one lock and may come from any thread; sends are
// serialised by another, so blocks of different threads never interleave on the wire. The thread
// that delivers the connection's bytes calls receive; the packet handler runs on that thread
// under the reassembly lock (one packet at a time, in order).
#pragma once

#include "sdk/protocol/DataPacket.h"
#include "sdk/protocol/channel/DeviceConnect.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class DeviceInfo;
class qxnet;

namespace control {

class DeviceLink {
public:
    // Called with the connection id the bytes came with, a whole packet and its length.
    using PacketHandler = std::function<void(int connId, const uint8_t* pkt, int len)>;

    // The connection is made through `net` (null: every open fails with -3). The record is not
    // owned and must outlive the link (null: every open fails with -3). packetBufferSize bounds the
    // largest packet taken whole; logName prefixes the diagnostic lines of the open. Opens nothing.
    DeviceLink(std::shared_ptr<qxnet> net, DeviceInfo* devInfo, int packetBufferSize, const char* logName,
               PacketHandler onPacket);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // The connection id (> 0), the id already open, or a negative result of openDeviceConnection
    // (-3 too without a record). Received bytes still waiting for the rest of their packet are
    // dropped first.
    int open(int directTimeout, int tcpTimeout);
    // Takes the id away and closes the connection through the family that opened it. whileClosing
    // runs under the open/close lock after the id is gone and before the connection is closed,
    // also when none was open. Answers the id that was closed (0: none was open).
    int close(const std::function<void()>& whileClosing = {});
    // Sends the whole block: the bytes sent; -1 for no block or no connection, or when the network
    // layer took nothing; or the network layer's negative send result.
    int send(const uint8_t* data, int len);
    // Received bytes: stored in the ring; every whole packet goes to the packet handler.
    void receive(int connId, const uint8_t* data, int len);

    int id() const { return m_id.load(); }
    // The kind the connection was made as (before a connection: the kind the record names).
    int kind() const { return m_kind.load(); }
    bool relayed() const { return m_relayed.load(); }
    int packetBufferSize() const { return m_packetBufferSize; }
    // Where the next received byte goes in the reassembly ring, and how many bytes wait there for
    // the rest of their packet (diagnostics).
    int64_t ringWritePos();
    int64_t ringHeldBytes();

private:
    DeviceInfo* m_devInfo;
    const std::shared_ptr<qxnet> m_net;
    const char* m_logName;
    const int m_packetBufferSize;
    PacketHandler m_onPacket;
    int m_baseKind = 0; // the kind the record names (m_kind may become the direct P2P kind)
    std::atomic<int> m_id{0};
    std::atomic<int> m_kind{0};
    std::atomic<bool> m_relayed{false};

    std::mutex m_openLock; // opening and closing
    std::mutex m_sendLock; // one block on the wire at a time
    std::mutex m_rxLock;   // the ring and the packet buffer
    std::unique_ptr<uint8_t[]> m_pktBuf;
    DataPacket m_dataPacket;
};

} // namespace control
