/*
 * Implements one reliable message stream over UDP with fixed pools of blocks. write splits a
 * message into send blocks on m_queue. pump moves blocks to m_flight within the credit and the
 * window, resends the ones the peer listed missing, and probes when nothing can go. on_ack frees
 * acknowledged blocks and adjusts the credit and window. Arriving data blocks enter m_received in
 * sequence order, and read copies from its head while that block follows m_delivered, returning
 * each finished block to m_free_recv. on_timer sends pings, which carry the receive pool counts
 * the peer uses as credit, and sends MTU probes; write accepts nothing until an MTU answer sets
 * the payload size. Public methods take m_mu, while the *_locked helpers and on_* handlers expect
 * it already held.
 */
#include "sdk/p2p/rudp/RudpStream.h"

#include <algorithm>
#include <cstring>

#include "sdk/base/ByteOrder.h"

namespace kry::rudp {

namespace {

// The cap exists because block counts travel in 16-bit fields. For example, 10,000 bytes gives 7
// blocks.
size_t blocks_for(size_t bytes) { return std::min<size_t>(bytes / kBlockBytes, 65535); }

} // namespace

// The lists are intrusive. A block moves only by pop or remove followed by push, so it sits on one
// list at a time.
void Stream::List::push_back(Block* b) {
    b->next = nullptr;
    b->prev = tail;
    if (tail) tail->next = b;
    else head = b;
    tail = b;
    ++count;
}

void Stream::List::insert_before(Block* pos, Block* b) {
    // A null position appends; on_data passes null when no held block is numbered above the new
    // one.
    if (!pos) {
        push_back(b);
        return;
    }
    b->next = pos;
    b->prev = pos->prev;
    if (pos->prev) pos->prev->next = b;
    else head = b;
    pos->prev = b;
    ++count;
}

void Stream::List::remove(Block* b) {
    if (b->prev) b->prev->next = b->next;
    else head = b->next;
    if (b->next) b->next->prev = b->prev;
    else tail = b->prev;
    b->prev = b->next = nullptr;
    --count;
}

Stream::Block* Stream::List::pop_front() {
    Block* b = head;
    if (b) remove(b);
    return b;
}

Stream::Stream(int id, size_t send_pool_bytes, size_t recv_pool_bytes, Env env, Config cfg)
    : m_id(id), m_env(std::move(env)), m_cfg(cfg), m_send_blocks(blocks_for(send_pool_bytes)),
      m_recv_blocks(blocks_for(recv_pool_bytes)) {
    // Every block starts on its pool's free list.
    for (auto& b : m_send_blocks) m_free_send.push_back(&b);
    for (auto& b : m_recv_blocks) m_free_recv.push_back(&b);
    // The window and its limit are at least 1 even when the config says 0.
    m_window = std::max(1, m_cfg.window_start);
    m_window_limit = std::max(1, m_cfg.window_max);
    m_stats_at = now();
}

void Stream::wake() {
    if (m_env.wake) m_env.wake();
}

void Stream::send_raw(const uint8_t* p, size_t n, const Addr& to) {
    // Packets to an unset address are dropped. Bytes are counted only when the send callback
    // reports success.
    if (!to.valid()) return;
    if (m_env.send(p, n, to) > 0) {
        m_bytes_sent += n;
        m_period_sent += n;
    }
}

void Stream::connect(Addr peer) {
    std::lock_guard lk(m_mu);
    m_peer = peer;
    // Clearing the flag makes the next timer tick ping the new peer at once.
    m_have_ping = false;
}

int Stream::send_space(int* payload_size) {
    std::lock_guard lk(m_mu);
    if (payload_size) *payload_size = m_payload;
    if (m_mtu == 0) return 0;
    // For example, 10 free blocks × 1,384 payload bytes = 13,840.
    return m_free_send.count * m_payload;
}

int Stream::write(const uint8_t* data, size_t len) {
    {
        std::lock_guard lk(m_mu);
        if (m_closed) return -1;
        if (m_mtu == 0 || len == 0 || !data) return 0;
        const size_t pay = size_t(m_payload);
        // Rounds up: 3,000 bytes with a 1,384-byte payload need 3 blocks of 1,384, 1,384 and 232
        // bytes.
        const size_t needed = (len + pay - 1) / pay;
        // Refuses a message larger than the whole pool, even if it is empty, because such a
        // message could never fit.
        if (needed > m_send_blocks.size()) return -2;
        // A message is queued whole or not at all: a part would end the message early.
        if (needed > size_t(m_free_send.count)) return 0;
        size_t off = 0;
        for (size_t i = 0; i < needed; ++i) {
            Block* b = m_free_send.pop_front();
            const size_t n = std::min(pay, len - off);
            DataHeader h;
            h.seq = m_next_seq++;
            h.len = uint16_t(n);
            h.last = (i + 1 == needed) ? 1 : 0;
            // The hint carries the current window, clamped to a byte.
            h.hint = uint8_t(std::clamp(m_window, 1, 255));
            encode_data_header(b->pkt.data(), h);
            std::memcpy(b->pkt.data() + kDataHeader, data + off, n);
            b->seq = h.seq;
            b->len = h.len;
            b->last = h.last != 0;
            b->offset = 0;
            b->resend = false;
            off += n;
            m_queue.push_back(b);
        }
    }
    // The sender is woken outside m_mu so the sender thread does not contend for this lock.
    wake();
    return int(len);
}

bool Stream::can_read_locked() const {
    // Readable only when the head block is the next number in order; a gap holds back every later
    // block.
    return m_received.head && m_received.head->seq == m_delivered + 1;
}

int Stream::read(uint8_t* buf, size_t len) {
    std::lock_guard lk(m_mu);
    // Answers -1 only when the stream is closed and nothing readable is left, so data held at
    // close can still be read.
    if (!can_read_locked()) return m_closed ? -1 : 0;
    if (!buf || len == 0) return 0;
    size_t got = 0;
    while (got < len && can_read_locked()) {
        Block* b = m_received.head;
        // A block read only in part continues from its offset on the next call.
        const size_t n = std::min<size_t>(len - got, b->len - b->offset);
        std::memcpy(buf + got, b->pkt.data() + kDataHeader + b->offset, n);
        got += n;
        b->offset = uint16_t(b->offset + n);
        if (b->offset < b->len) break;  // buffer full; the rest waits for the next read
        m_delivered = b->seq;
        const bool last = b->last;
        m_received.remove(b);
        m_free_recv.push_back(b);
        if (last) break;  // one read never crosses a message end
    }
    return int(got);
}

void Stream::close_locked(CloseReason why) {
    if (m_closed) return;
    m_closed = true;
    m_reason = why;
}

void Stream::close() {
    {
        std::lock_guard lk(m_mu);
        if (m_closed) return;
        uint8_t p[kCloseSize];
        // The close packet is sent once, before the stream is marked closed, and is not resent.
        send_raw(p, encode_close(p, stamp()), m_peer);
        close_locked(CloseReason::Local);
    }
    wake();
}

bool Stream::closed() const {
    std::lock_guard lk(m_mu);
    return m_closed;
}

CloseReason Stream::close_reason() const {
    std::lock_guard lk(m_mu);
    return m_reason;
}

bool Stream::finished() const {
    std::lock_guard lk(m_mu);
    // Once this is true, the timer frees the record as soon as the socket is closed.
    return m_closed && !can_read_locked();
}

void Stream::send_ping_locked(const Addr& to) {
    const uint64_t t = now();
    PingFields f;
    f.time = TimeStamp::from_micros(t);
    f.pongs = m_pongs;
    f.pool_blocks = uint16_t(m_recv_blocks.size());
    f.free_blocks = uint16_t(m_free_recv.count);
    uint8_t p[kPingSize];
    send_raw(p, encode_ping(p, PacketType::Ping, f), to);
    // The stored value is time + 1, so that 0 marks a free slot. The ring keeps the most recent
    // pings, and the oldest entry is overwritten.
    m_ping_stamps[m_ping_next] = f.time.micros() + 1;
    m_ping_next = (m_ping_next + 1) % m_ping_stamps.size();
}

void Stream::send_ack_locked() {
    uint32_t list[kMaxMissing];
    size_t n = 0;
    // Starts from the higher of the highest number received and the number delivered.
    const uint32_t base = std::max(m_highest, m_delivered);
    uint32_t reported = base;
    // Gaps between what the reader has and the blocks held.
    uint64_t expect = uint64_t(m_delivered) + 1;
    bool truncated = false;
    for (Block* b = m_received.head; b && !truncated; b = b->next) {
        for (; expect < b->seq; ++expect) {
            if (n == kMaxMissing) {
                // The list is full: report only up to the first number it could not carry, so
                // that the peer never takes an unlisted missing block as received.
                truncated = true;
                reported = uint32_t(expect - 1);
                break;
            }
            list[n++] = uint32_t(expect);
        }
        if (!truncated) expect = uint64_t(b->seq) + 1;
    }
    // Blocks the peer says it sent beyond the highest one that arrived.
    if (!truncated)
        for (uint64_t s = uint64_t(base) + 1; s <= m_peer_last_sent && n < kMaxMissing; ++s)
            list[n++] = uint32_t(s);
    uint8_t p[kMaxPacket];
    send_raw(p, encode_ack(p, uint16_t(m_free_recv.count), reported, list, uint16_t(n)), m_peer);
    ++m_stats.acks_sent;
    m_since_ack = 0;
    // on_data measures the distance to the next acknowledgement from this number.
    m_acked = reported;
    m_ack_needed = false;
}

PumpResult Stream::pump() {
    std::lock_guard lk(m_mu);
    if (m_closed) return PumpResult::Idle;
    if (!m_peer.valid()) return PumpResult::Idle;
    bool sent = false;
    // A due acknowledgement goes first, so it is not delayed behind data.
    if (m_ack_needed) {
        send_ack_locked();
        sent = true;
    }
    int data_sent = 0;
    // 1. Blocks the peer reported missing.
    for (Block* b = m_flight.head; b; b = b->next) {
        if (!b->resend) continue;
        b->resend = false;
        // Sets byte 12, the hint, of the stored packet to 1, so the peer acknowledges at once.
        if (m_cfg.ack_request_when_waiting) b->pkt[12] = 1;
        send_raw(b->pkt.data(), kDataHeader + b->len, m_peer);
        ++m_stats.blocks_resent;
        ++m_stats.blocks_sent;
        ++data_sent;
    }
    // 2. New blocks, within the credit and the window.
    while (m_queue.head && m_credit > 0 && m_flight.count < m_window) {
        Block* b = m_queue.pop_front();
        if (!m_queue.head) b->pkt[12] = 1;  // the last queued block asks for an acknowledgement now
        // So does the block after which the sender must wait: without it, one lost block of the
        // round leaves the peer short of its count and the sender idle until a probe.
        if (m_cfg.ack_request_when_waiting && (m_flight.count + 1 >= m_window || m_credit <= 1)) b->pkt[12] = 1;
        send_raw(b->pkt.data(), kDataHeader + b->len, m_peer);
        --m_credit;
        m_flight.push_back(b);
        ++m_stats.blocks_sent;
        ++data_sent;
    }
    const uint64_t t = now();
    if (data_sent > 0) {
        m_last_send_us = t;
        return PumpResult::Sent;
    }
    // With nothing queued or in flight, the result is Idle unless an acknowledgement went out.
    if (!m_flight.head && !m_queue.head) return sent ? PumpResult::Sent : PumpResult::Idle;
    // 3. Nothing could go: after a quiet spell, ask the peer where it stands.
    const uint64_t quiet = t - m_last_send_us;
    // A probe is sent after more than 1 ms of quiet and more than rtt × (probes + 2). With a 30 ms
    // RTT, the first probe comes after 60 ms and the next after 90 ms more, because each probe
    // resets m_last_send_us. An acknowledgement resets the probe count.
    if (quiet > 1000 && quiet > uint64_t(m_rtt_us) * uint64_t(m_probes + 2)) {
        if (m_probes >= m_cfg.max_probes) {
            close_locked(CloseReason::ProbeTimeout);
            return PumpResult::Idle;
        }
        ProbeFields f;
        // Reports the last number sent, or the number before the first queued block when nothing
        // is in flight.
        f.last_seq = m_flight.tail ? m_flight.tail->seq : m_queue.head->seq - 1;
        f.time = TimeStamp::from_micros(t);
        uint8_t p[kProbeSize];
        send_raw(p, encode_probe(p, f), m_peer);
        ++m_probes;
        ++m_stats.probes_sent;
        m_last_send_us = t;
        return PumpResult::Sent;
    }
    // Pending makes the sender look again after 1 ms.
    return PumpResult::Pending;
}

void Stream::on_datagram(const uint8_t* p, size_t n, const Addr& from) {
    Packet pk;
    std::unique_lock lk(m_mu);
    // Packets that fail to decode and packets arriving after close are both counted as dropped.
    if (decode(p, n, pk) != kDecodeOk || m_closed) {
        ++m_stats.dropped;
        return;
    }
    if (pk.type == PacketType::Ping) {
        on_ping(pk, p, from);
        return;
    }
    if (pk.type == PacketType::Pong) {
        on_pong(pk, from);
        return;
    }
    // Everything else belongs to the connection and comes only from its peer.
    if (!m_peer.valid() || !(from == m_peer)) {
        ++m_stats.dropped;
        return;
    }
    bool wake_sender = false;
    switch (pk.type) {
    case PacketType::Data:
        on_data(pk);
        // The sender is woken only when this block made an acknowledgement due.
        wake_sender = m_ack_needed;
        break;
    case PacketType::Ack:
        on_ack(pk);
        wake_sender = true;
        break;
    case PacketType::Probe:
        // The next acknowledgement lists the numbers above its highest up to this one as missing.
        m_peer_last_sent = pk.probe.last_seq;
        m_ack_needed = true;
        wake_sender = true;
        break;
    case PacketType::MtuProbe: {
        uint8_t a[kMtuAnswerSize];
        // Only the peer's probes get answers, since this switch runs after the peer check.
        send_raw(a, encode_mtu_answer(a, p), from);
        break;
    }
    case PacketType::MtuAnswer:
        // The MTU only grows. For example, an answer of 1,336 sets the payload to 1,320.
        if (pk.mtu.size > m_mtu) {
            m_mtu = pk.mtu.size;
            m_payload = m_mtu - int(kDataHeader);
        }
        break;
    case PacketType::Close:
        close_locked(CloseReason::Peer);
        break;
    default:
        break;
    }
    lk.unlock();
    if (wake_sender) wake();
}

void Stream::on_ping(const Packet& pk, const uint8_t* raw, const Addr& from) {
    // Only the peer (or, before connect, whoever pings) sets the credit and the window limit; a
    // ping from elsewhere is answered but changes nothing here.
    if (!m_peer.valid() || from == m_peer) {
        m_credit = pk.ping.free_blocks;
        // Example with window_max 32: a peer pool of 100 gives a limit of 100 with
        // window_to_peer_pool, and 32 without it. A pool of 10 gives 10 either way.
        const int most = m_cfg.window_to_peer_pool ? std::max<int>(pk.ping.pool_blocks, m_cfg.window_max)
                                                   : m_cfg.window_max;
        m_window_limit = std::clamp<int>(pk.ping.pool_blocks, 1, std::max(1, most));
        m_window = std::min(m_window, m_window_limit);
    }
    uint8_t p[kPingSize];
    // The pong is the ping echoed with its type changed, so the sender's own timestamp comes back
    // untouched.
    std::memcpy(p, raw, kPingSize);
    put_be16(p + 2, uint16_t(PacketType::Pong));
    send_raw(p, kPingSize, from);
    // A ping from another address may be a better path: try it with a ping of our own.
    if (m_peer.valid() && !(from == m_peer)) send_ping_locked(from);
}

void Stream::on_pong(const Packet& pk, const Addr& from) {
    // A pong counts only when it answers a ping this stream sent.
    const uint64_t key = pk.ping.time.micros() + 1;
    auto it = std::find(m_ping_stamps.begin(), m_ping_stamps.end(), key);
    if (it == m_ping_stamps.end()) {
        ++m_stats.dropped;
        return;
    }
    *it = 0;
    const uint64_t t = now();
    m_have_pong = true;
    m_last_pong_us = t;
    ++m_pongs;
    m_unanswered_pings = 0;
    const uint64_t sent = pk.ping.time.micros();
    // A clock reading earlier than the ping yields no RTT.
    if (t < sent) return;
    const uint64_t rtt = std::min<uint64_t>(t - sent, UINT32_MAX);
    // A pong from another address with a lower RTT moves the stream to that address.
    if (rtt < m_rtt_us && m_peer.valid() && !(from == m_peer)) m_peer = from;  // the faster path
    // An RTT of 0 is stored as 1,000 µs, so the RTT-based probe spacing never becomes zero.
    m_rtt_us = rtt == 0 ? 1000 : uint32_t(rtt);
}

void Stream::on_data(const Packet& pk) {
    const uint32_t seq = pk.data.seq;
    // The block was already delivered to the reader.
    if (seq <= m_delivered) {
        ++m_stats.duplicates;
        return;
    }
    // A sender with credit never runs this far ahead of the reader; a number beyond it would hold
    // a block that can never be read.
    if (uint64_t(seq) - m_delivered > 4 * std::max<uint64_t>(m_recv_blocks.size(), 64)) {
        ++m_stats.dropped;
        return;
    }
    // Find the first held block numbered above seq (the list is in sequence order; new blocks
    // usually go at the end).
    Block* pos = nullptr;
    // Walks backward from the tail and stops at the first lower number; a new highest block costs
    // one step.
    for (Block* b = m_received.tail; b; b = b->prev) {
        if (b->seq == seq) {
            ++m_stats.duplicates;
            return;
        }
        if (b->seq < seq) break;
        pos = b;
    }
    if (!m_free_recv.head) {
        ++m_stats.dropped;  // no room: the peer sends it again once it is reported missing
        return;
    }
    Block* b = m_free_recv.pop_front();
    b->seq = seq;
    b->len = pk.data.len;
    b->offset = 0;
    b->last = pk.data.last == 1;
    b->resend = false;
    std::memcpy(b->pkt.data() + kDataHeader, pk.payload, pk.data.len);
    m_received.insert_before(pos, b);
    m_highest = std::max(m_highest, seq);
    ++m_stats.blocks_received;
    m_bytes_received += kDataHeader + pk.data.len;
    m_period_received += kDataHeader + pk.data.len;
    ++m_since_ack;
    // The hint is the sender's window, and hint 1 asks for an acknowledgement now. For example,
    // with hint 8 and m_acked 100, an acknowledgement is due after 8 new blocks or at seq 108.
    const uint32_t d = pk.data.hint ? pk.data.hint : 1;
    if (uint32_t(m_since_ack) >= d || uint64_t(seq) >= uint64_t(m_acked) + d) m_ack_needed = true;
}

void Stream::on_ack(const Packet& pk) {
    m_probes = 0;
    const uint16_t free_blocks = pk.ack.free_blocks;
    const uint32_t highest = pk.ack.highest;
    if (!m_flight.tail) {
        m_credit = free_blocks;
    } else {
        // Credit is the peer's highest number plus its free blocks, minus the last number in
        // flight. For example, 50 + 10 − 55 = 5.
        const int64_t c = int64_t(highest) + free_blocks - int64_t(m_flight.tail->seq);
        m_credit = int(std::clamp<int64_t>(c, 0, 65535));
    }
    uint32_t missing[kMaxMissing];
    const size_t n = pk.ack.count;
    for (size_t i = 0; i < n; ++i) missing[i] = pk.ack.missing(i);
    // Sorted so that binary_search can find each in-flight number.
    std::sort(missing, missing + n);
    for (Block* b = m_flight.head; b;) {
        Block* next = b->next;
        const bool listed = std::binary_search(missing, missing + n, b->seq);
        if (listed) {
            b->resend = true;
        } else if (b->seq <= highest) {
            m_flight.remove(b);
            m_free_send.push_back(b);
        }
        b = next;
    }
    // After lossy_to_shrink lossy acknowledgements, the window shrinks by one. After clean_to_grow
    // clean ones in a row, it grows by one up to the limit. With window_to_peer_pool, every clean
    // acknowledgement grows it until the first loss.
    if (n > 0) {
        m_ramped = true; // the first loss ends the quick ramp
        if (++m_lossy >= m_cfg.lossy_to_shrink) {
            m_window = std::max(1, m_window - 1);
            m_lossy = 0;
        }
    } else {
        m_lossy = 0;
        const bool quick = m_cfg.window_to_peer_pool && !m_ramped;
        if (++m_clean >= (quick ? 1 : m_cfg.clean_to_grow)) {
            m_window = std::min(m_window_limit, m_window + 1);
            m_clean = 0;
        }
    }
}

void Stream::on_timer() {
    std::lock_guard lk(m_mu);
    if (m_closed) return;
    const uint64_t t = now();
    // The t > m_stats_at check guards against a zero or negative period.
    if (t - m_stats_at >= m_cfg.stats_period_us && t > m_stats_at) {
        const double secs = double(t - m_stats_at) / 1e6;
        m_stats.sent_kbps = double(m_period_sent) / 1024.0 / secs;
        m_stats.received_kbps = double(m_period_received) / 1024.0 / secs;
        // Unlike the rates, the loss figure uses the counts since the stream began, not since the
        // last period.
        m_stats.loss_percent =
            m_stats.blocks_sent ? 100.0 * double(m_stats.blocks_resent) / double(m_stats.blocks_sent) : 0.0;
        m_period_sent = m_period_received = 0;
        m_stats_at = t;
    }
    if (!m_peer.valid()) return;
    // A ping goes only when no pong has come for pong_idle_us and ping_gap_us has passed since the
    // last ping.
    const bool pong_idle = !m_have_pong || t - m_last_pong_us >= m_cfg.pong_idle_us;
    const bool ping_due = !m_have_ping || t - m_last_ping_us >= m_cfg.ping_gap_us;
    if (pong_idle && ping_due) {
        // Any matching pong resets this count to zero.
        if (m_unanswered_pings >= m_cfg.max_unanswered_pings) {
            close_locked(CloseReason::PingTimeout);
            return;
        }
        send_ping_locked(m_peer);
        ++m_unanswered_pings;
        m_have_ping = true;
        m_last_ping_us = t;
    }
    // Probes start after the first pong and go on until an answer sets m_mtu: the first at once,
    // then one every mtu_probe_gap_us, each no larger than the one before.
    if (m_have_pong && m_mtu == 0 &&
        (m_mtu_probes == 0 || t - m_last_mtu_probe_us >= m_cfg.mtu_probe_gap_us)) {
        uint8_t p[kMaxPacket];
        send_raw(p, encode_mtu_probe(p, TimeStamp::from_micros(t), mtu_probe_size(m_mtu_probes)), m_peer);
        ++m_mtu_probes;
        m_last_mtu_probe_us = t;
    }
}

Addr Stream::peer() const {
    std::lock_guard lk(m_mu);
    return m_peer;
}
int Stream::mtu() const {
    std::lock_guard lk(m_mu);
    return m_mtu;
}
int Stream::payload_size() const {
    std::lock_guard lk(m_mu);
    return m_payload;
}
int Stream::window() const {
    std::lock_guard lk(m_mu);
    return m_window;
}
int Stream::window_limit() const {
    std::lock_guard lk(m_mu);
    return m_window_limit;
}
int Stream::credit() const {
    std::lock_guard lk(m_mu);
    return m_credit;
}
uint32_t Stream::rtt_us() const {
    std::lock_guard lk(m_mu);
    return m_rtt_us;
}
uint32_t Stream::pongs() const {
    std::lock_guard lk(m_mu);
    return m_pongs;
}
int Stream::in_flight() const {
    std::lock_guard lk(m_mu);
    return m_flight.count;
}
int Stream::queued() const {
    std::lock_guard lk(m_mu);
    return m_queue.count;
}
int Stream::free_send_blocks() const {
    std::lock_guard lk(m_mu);
    return m_free_send.count;
}
int Stream::free_recv_blocks() const {
    std::lock_guard lk(m_mu);
    return m_free_recv.count;
}
Stats Stream::stats() const {
    std::lock_guard lk(m_mu);
    return m_stats;
}

} // namespace kry::rudp
