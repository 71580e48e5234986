/*
 * Runs both directions of a numbered datagram stream over a send callback that the caller
 * supplies. Incoming data packets are held by sequence number in m_received and passed to the
 * deliver callback strictly in order, and each one is answered with an acknowledgement that lists
 * the gaps. Outgoing bytes go from write into m_queue. pump moves them into m_flight only while
 * the peer's credit and a window of 32 packets allow, and acknowledgements prune m_flight, resend
 * the listed gaps and reset the credit. on_timer drives pings, pumping and probes, so it must be
 * called regularly, and a local or peer close stops later writes and timer work.
 */
#include "tools/devsim/p2p/DeviceStream.h"

#include "sdk/base/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace devsim {

using kry::get_be16;
using kry::get_be32;
using kry::put_be16;
using kry::put_be32;

namespace {
constexpr uint16_t kPing = 0x1000, kPong = 0x1001, kData = 0x1002, kAck = 0x1003, kProbe = 0x1004,
                   kMtuProbe = 0x1005, kMtuAnswer = 0x1006, kClose = 0x1007;
// The pool of 256 blocks bounds how many out-of-order packets are held, and what is left of it is
// reported to the peer as free space.
constexpr uint16_t kPoolBlocks = 256;
// 346 missing entries fill 16 + 4 * 346 = 1400 bytes, the largest datagram on_datagram accepts.
constexpr size_t kMaxMissing = 346;
constexpr uint64_t kPingEveryUs = 500000;
constexpr uint64_t kProbeAfterUs = 30000;
constexpr size_t kWindow = 32;
} // namespace

// The payload is clamped to 64..1384 so that 16 header bytes plus payload stay within 1400 bytes;
// for example, 2000 becomes 1384.
DeviceStream::DeviceStream(SendFn send, DeliverFn deliver, size_t payload)
    : m_send(std::move(send)), m_deliver(std::move(deliver)),
      m_payload(std::clamp<size_t>(payload, 64, 1384)) {}

// Builds a zeroed packet of the full size with the two fixed leading bytes and the big-endian type
// that on_datagram checks; callers fill in the rest.
std::vector<uint8_t> DeviceStream::header(uint16_t type, size_t size) {
    std::vector<uint8_t> d(size, 0);
    d[0] = 0x12;
    d[1] = 0x01;
    put_be16(&d[2], type);
    return d;
}

bool DeviceStream::on_datagram(const uint8_t* p, size_t n, uint64_t now_us) {
    // Returns false only for datagrams that are not stream packets, so the caller can try other
    // parsers; short or malformed stream packets further down still return true and are dropped.
    if (n < 4 || p[0] != 0x12 || p[1] != 0x01 || n > 1400) return false;
    const uint16_t type = get_be16(p + 2);
    if (type < kPing || type > kClose) return false;
    // Any accepted type counts as hearing from the peer, even one too short to use.
    m_last_heard_us = now_us;
    switch (type) {
    case kPing: {
        if (n < 20) return true;
        // The peer's ping carries its free pool blocks at offset 18, and credit only grows here:
        // credit 2 and 40 free gives 40.
        m_credit = std::max<int>(m_credit, get_be16(p + 18));
        // The pong echoes the first 20 bytes and changes only the type.
        std::vector<uint8_t> pong(p, p + 20);
        put_be16(&pong[2], kPong);
        m_send(pong.data(), pong.size());
        return true;
    }
    case kPong:
        return true;
    case kMtuProbe: {
        if (n < 16) return true;
        std::vector<uint8_t> a(p, p + 16);
        put_be16(&a[2], kMtuAnswer);
        m_send(a.data(), a.size());
        ++m_mtu_answers;
        return true;
    }
    case kData: {
        if (n < 16) return true;
        const uint32_t seq = get_be32(p + 4);
        const size_t len = get_be16(p + 8);
        // Sequence 0 is never sent, because m_next_seq starts at 1.
        if (len > n - 16 || seq == 0) return true;
        // Duplicates, already delivered numbers and anything that arrives while the pool is full
        // are skipped, but an ack still follows so the sender learns the current state.
        if (seq > m_delivered && !m_received.count(seq) && m_received.size() < kPoolBlocks) {
            std::vector<uint8_t> block(p + 16, p + 16 + len);
            m_received.emplace(seq, std::move(block));
            m_highest = std::max(m_highest, seq);
        }
        // Hand on what is in order.
        for (auto it = m_received.begin(); it != m_received.end() && it->first == m_delivered + 1;) {
            // Empty blocks advance m_delivered without a callback.
            if (m_deliver && !it->second.empty()) m_deliver(it->second.data(), it->second.size());
            m_delivered = it->first;
            it = m_received.erase(it);
        }
        send_ack(m_highest);
        return true;
    }
    case kProbe: {
        // A probe names the sender's newest sequence; acking up to it lets the gap list cover
        // packets that never arrived at all.
        const uint32_t last = n >= 8 ? get_be32(p + 4) : m_highest;
        send_ack(std::max(last, m_highest));
        return true;
    }
    case kAck: {
        if (n < 16) return true;
        const uint16_t free_blocks = get_be16(p + 4);
        const size_t count = get_be16(p + 6);
        const uint32_t highest = get_be32(p + 8);
        if (count > kMaxMissing || 16 + 4 * count > n) return true;
        std::vector<uint32_t> missing;
        for (size_t i = 0; i < count; ++i)
            missing.push_back(get_be32(p + 16 + 4 * i));
        // Flight entries the peer lists are resent and kept; unlisted ones at or below its highest
        // count as received and are dropped; ones above it stay unacknowledged.
        std::deque<Out> keep;
        for (auto& o : m_flight) {
            const bool listed = std::find(missing.begin(), missing.end(), o.seq) != missing.end();
            if (listed) {
                m_send(o.pkt.data(), o.pkt.size());
                ++m_resent;
                keep.push_back(std::move(o));
            } else if (o.seq > highest) {
                keep.push_back(std::move(o));
            }
        }
        m_flight = std::move(keep);
        const int64_t newest = m_flight.empty() ? int64_t(highest) : int64_t(m_flight.back().seq);
        // Credit is how many more packets the peer can hold: highest 10, 5 free and newest in
        // flight 12 give 3, and it never drops below 0.
        m_credit = int(std::max<int64_t>(0, int64_t(highest) + free_blocks - newest));
        m_last_ack_us = now_us;
        pump(now_us);
        return true;
    }
    case kClose:
        m_closed = true;
        return true;
    default:
        return true;
    }
}

void DeviceStream::send_ack(uint32_t up_to) {
    std::vector<uint32_t> missing;
    // The scan stops at kMaxMissing entries so the ack fits one datagram.
    for (uint32_t s = m_delivered + 1; s <= up_to && missing.size() < kMaxMissing; ++s)
        if (!m_received.count(s)) missing.push_back(s);
    auto a = header(kAck, 16 + 4 * missing.size());
    put_be16(&a[4], uint16_t(kPoolBlocks - m_received.size()));
    put_be16(&a[6], uint16_t(missing.size()));
    put_be32(&a[8], m_highest);
    for (size_t i = 0; i < missing.size(); ++i)
        put_be32(&a[16 + 4 * i], missing[i]);
    m_send(a.data(), a.size());
}

void DeviceStream::write(const uint8_t* data, size_t len) {
    if (m_closed) return;
    size_t off = 0;
    // A do-while, so a zero-length write still queues one empty packet flagged last; with a
    // payload of 1024, 2500 bytes become 1024, 1024 and 452, and only the third is flagged.
    do {
        const size_t n = std::min(m_payload, len - off);
        Out o;
        o.seq = m_next_seq++;
        o.pkt = header(kData, 16 + n);
        put_be32(&o.pkt[4], o.seq);
        put_be16(&o.pkt[8], uint16_t(n));
        o.pkt[10] = off + n == len ? 1 : 0;
        o.pkt[12] = 1; // acknowledge at once
        if (n) std::memcpy(&o.pkt[16], data + off, n);
        m_queue.push_back(std::move(o));
        off += n;
    } while (off < len);
}

void DeviceStream::pump(uint64_t now_us) {
    while (!m_queue.empty() && m_credit > 0 && m_flight.size() < kWindow) {
        Out o = std::move(m_queue.front());
        m_queue.pop_front();
        m_send(o.pkt.data(), o.pkt.size());
        --m_credit;
        // Starting a new flight resets m_last_ack_us, so the probe delay counts from this send and
        // not from an old ack.
        if (m_flight.empty()) m_last_ack_us = now_us;
        m_flight.push_back(std::move(o));
    }
}

void DeviceStream::on_timer(uint64_t now_us) {
    if (m_closed) return;
    // A zero m_last_ping_us makes the first call ping at once; after that, pings go every 0.5 s.
    if (m_last_ping_us == 0 || now_us - m_last_ping_us >= kPingEveryUs) {
        auto ping = header(kPing, 20);
        // The ping carries the time in seconds and microseconds, the pool size and the blocks
        // still free.
        put_be32(&ping[4], uint32_t(now_us / 1000000));
        put_be32(&ping[8], uint32_t(now_us % 1000000));
        put_be16(&ping[16], kPoolBlocks);
        put_be16(&ping[18], uint16_t(kPoolBlocks - m_received.size()));
        m_send(ping.data(), ping.size());
        m_last_ping_us = now_us;
    }
    pump(now_us);
    // A probe is sent when packets await acknowledgement or zero credit blocks the queue, and only
    // when 30 ms have passed since both the last ack and the last probe.
    if ((!m_flight.empty() || (!m_queue.empty() && m_credit <= 0)) &&
        now_us - m_last_ack_us >= kProbeAfterUs && now_us - m_last_probe_us >= kProbeAfterUs) {
        auto pr = header(kProbe, 16);
        put_be32(&pr[4], m_flight.empty() ? m_next_seq - 1 : m_flight.back().seq);
        m_send(pr.data(), pr.size());
        m_last_probe_us = now_us;
    }
}

void DeviceStream::close(uint64_t now_us) {
    if (m_closed) return;
    // m_closed makes write and on_timer return at once; a close from the peer sets the same flag.
    auto c = header(kClose, 12);
    put_be32(&c[4], uint32_t(now_us / 1000000));
    m_send(c.data(), c.size());
    m_closed = true;
}

} // namespace devsim
