// AVMediaChannel: what the two kinds of media connection share (a live channel's connection and
// the auxiliary connection). It opens the connection to the device the way the control connection
// does (P2P by UID with a direct TCP shortcut, TCP to an IP address or to a domain's first
// address), registers it with the login id, counts the bytes received, cuts the received byte
// stream back into packets, and keeps the "a packet of this stream arrived" flags that the owner
// waits on. A media connection sends nothing but its registration; the streams are started and
// stopped on the control connection.
//
// Threads: the owner's threads open, close, register and wait; the thread that delivers the
// connection's bytes (the TCP reader or a P2P client thread) calls the receive entry of the
// subclass, which dispatches packets and feeds the decoders there. Decoders call back on their
// own threads; those calls go through the connection's listener slot, which invalidate() empties,
// so no callback reaches the connection or its owner after invalidate() has returned.
#pragma once

#include "sdk/media/MediaClock.h"
#include "sdk/protocol/DeviceInfo.h"
#include "sdk/base/ListenerSlot.h"
#include "sdk/protocol/channel/DeviceConnect.h"
#include "sdk/protocol/channel/DeviceLink.h"
#include "sdk/protocol/media/MediaChannelSettings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class qxnet;

class AVMediaChannel {
public:
    // Connection kinds (connectionKind()), as for the control connection.
    static constexpr int kKindIp = control::kKindIp;
    static constexpr int kKindP2P = control::kKindP2P;
    static constexpr int kKindP2PDirect = control::kKindP2PDirect;
    // Packet buffer of a media connection: whole media packets are taken into it.
    static constexpr int kPacketBufferSize = 1048576;

    AVMediaChannel(const AVMediaChannel&) = delete;
    AVMediaChannel& operator=(const AVMediaChannel&) = delete;
    virtual ~AVMediaChannel();

    // The connection id (> 0); -1 the P2P client is not online; -2 the P2P connection failed;
    // -3 the TCP connection or the name lookup failed (also: no usable address or port).
    int create_connection();
    // Closes the connection through the family that opened it; nothing when none is open.
    void delete_connection();
    // Sends one whole block: the bytes sent, or the multiplexer's negative send result.
    int send_command_data(const uint8_t* data, int len);

    int conn_id() const { return m_link.id(); }
    int connectionKind() const { return m_link.kind(); }
    bool get_isProxy() const { return m_link.relayed(); }
    uint64_t get_dataFlow() const { return m_dataFlow.load(); }
    bool isRegistered() const { return m_isReg.load(); }
    const MediaChannelSettings& settings() const { return m_settings; }

    // Stops and releases every decoder, then empties the callback slot: after this returns no
    // decoder callback reaches this object or its owner (a call already under way on another
    // thread has finished). The connection itself stays as it is.
    void invalidate();

protected:
    // logName: "VideoChannel" or "SubChannel", for the diagnostic lines.
    AVMediaChannel(DeviceInfo* devInfo, MediaChannelSettings settings, const char* logName);

    // Registration: clears the flag, sends the request, and answers 1 (sent, and confirmed when
    // isResponse), -3 without a confirmation in time (timeoutLine is logged), or the send result.
    int registerWith(const uint8_t* request, int len, bool isResponse, const char* timeoutLine);
    // A 0xf1 packet from this connection's own stream.
    void onRegistrationAnswer(int connId);

    // Adds a received block to the byte count.
    void countBytes(int len) { m_dataFlow.fetch_add(uint64_t(len > 0 ? len : 0)); }
    void resetBytes(uint64_t v) { m_dataFlow.store(v); }
    // Stream bytes: stores the block in the ring and hands every whole packet to dispatchPacket.
    void takeStreamBytes(int connId, const uint8_t* data, int len);
    virtual void dispatchPacket(int connId, const uint8_t* pkt, int len) = 0;
    // Stops and releases the subclass's decoders (invalidate, destruction).
    virtual void releaseDecoders() = 0;

    // "A packet of this stream arrived" flags: raise wakes the waiters.
    void raise(std::atomic<bool>& flag);
    bool waitFlag(const std::atomic<bool>& flag, std::chrono::milliseconds timeout);

    // The decoders' clock: the configured clock, holding `keep` alive for as long as a decoder
    // holds the clock (the decoder's delegate object lives as long as the decoder).
    std::shared_ptr<MediaClock> decoderClock(std::shared_ptr<void> keep) const;

    // The slot the decoders' callbacks pass to reach this connection (it holds this connection
    // until invalidate()); shared with the decoders' delegate objects, which outlive it.
    using CallbackSlot = ListenerSlot<AVMediaChannel>;
    const std::shared_ptr<CallbackSlot>& gate() const { return m_gate; }

    DeviceInfo* m_devInfo;
    MediaChannelSettings m_settings;

private:
    std::atomic<bool> m_isReg{false};
    std::atomic<uint64_t> m_dataFlow{0};

    std::mutex m_waitLock;
    std::condition_variable m_waitCv;

    std::shared_ptr<CallbackSlot> m_gate = std::make_shared<CallbackSlot>();

    // The connection (open, close, send, reassembly into packets for dispatchPacket). Last, so
    // that it goes first.
    control::DeviceLink m_link;
};
