// The recorder's side of the reliable UDP stream, kept small: it answers pings and MTU probes,
// acknowledges every data packet (with the list of missing numbers), and sends its own data in
// packets of a fixed payload, resending what the phone reports missing and probing when
// acknowledgements stop. Written from the wire description alone; nothing is shared with the
// client's stream. Not thread-safe: the owner calls it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace devsim {

class DeviceStream {
public:
    // send: one datagram to the peer. deliver: in-order payload bytes (a byte stream).
    using SendFn = std::function<void(const uint8_t* data, size_t len)>;
    using DeliverFn = std::function<void(const uint8_t* data, size_t len)>;

    DeviceStream(SendFn send, DeliverFn deliver, size_t payload = 1024);

    // A datagram from the peer; false when it is not a stream packet.
    bool on_datagram(const uint8_t* p, size_t n, uint64_t now_us);
    // Pings, probes and (re)sending; call every few milliseconds.
    void on_timer(uint64_t now_us);
    // Queues bytes as one stream message (cut into packets, the last one flagged).
    void write(const uint8_t* data, size_t len);
    // Sends what the credit and the window allow now.
    void flush(uint64_t now_us) { pump(now_us); }
    void close(uint64_t now_us);

    size_t queued() const { return m_queue.size() + m_flight.size(); }
    bool closed() const { return m_closed; }
    uint64_t last_heard_us() const { return m_last_heard_us; }
    uint64_t resent() const { return m_resent; }
    bool mtu_answered() const { return m_mtu_answers > 0; }

private:
    struct Out {
        uint32_t seq = 0;
        std::vector<uint8_t> pkt;
    };
    void send_ack(uint32_t up_to);
    void pump(uint64_t now_us);
    static std::vector<uint8_t> header(uint16_t type, size_t size);

    SendFn m_send;
    DeliverFn m_deliver;
    size_t m_payload;
    bool m_closed = false;
    uint64_t m_last_heard_us = 0;

    // Receiving.
    uint32_t m_delivered = 0;
    uint32_t m_highest = 0;
    std::map<uint32_t, std::vector<uint8_t>> m_received; // out of order, above m_delivered
    uint64_t m_mtu_answers = 0;

    // Sending.
    uint32_t m_next_seq = 1;
    std::deque<Out> m_queue;
    std::deque<Out> m_flight;
    int m_credit = 0;
    uint64_t m_last_ack_us = 0;
    uint64_t m_last_probe_us = 0;
    uint64_t m_last_ping_us = 0;
    uint64_t m_resent = 0;
};

} // namespace devsim
