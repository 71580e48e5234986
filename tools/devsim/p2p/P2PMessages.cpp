// Message mode (peers below version 36): messages of up to 8 fragments (2005), the last "probe"
// asking which arrived, answered with the list (2006); short datagrams (2003) and the phone's
// answers to requests (2008). Everything here runs with c.mu held.
#include "tools/devsim/p2p/P2PDevice.h"

#include "sdk/base/ByteOrder.h"
#include "tools/devsim/p2p/P2PConn.h"

#include <cstring>

namespace devsim {

using kry::get_le16;
using kry::get_le32;
using kry::put_le16;
using kry::put_le32;
using namespace p2p;

// Takes a short datagram (2003) only once the connection is up and only from one of its known
// endpoints. The 12-byte minimum is checked first so that n - 12 below cannot wrap. The payload
// length is read from offset 6 and the sub id from offset 4, and the message is queued with value
// 0.
void P2PDevice::on_short(Conn& c, int sock, uint32_t ip, uint16_t port, const uint8_t* d, size_t n) {
    if (!c.connected || !c.known(sock, {ip, port}) || n < 12) return;
    const size_t len = get_le16(d + 6);
    if (len > n - 12) return;
    c.pending.push_back(Message{get_le16(d + 4), 0, std::vector<uint8_t>(d + 12, d + 12 + len)});
}

// An answer (2008) needs no connected flag, only a known sender. Its value is stored under
// m_stats_mu, which is taken after c.mu as the header's lock order requires.
void P2PDevice::on_answer(Conn& c, int sock, uint32_t ip, uint16_t port, const uint8_t* d, size_t n) {
    if (c.known(sock, {ip, port}) && n >= 8) {
        std::lock_guard<std::mutex> lk(m_stats_mu);
        m_answers.push_back(int32_t(get_le32(d + 4)));
    }
}

// 2005: 4 message number, 6 fragment count, 7 index (the count for the probe), 8 sub id,
// 10 value, 12 "more to come", 13 send count, 14 encrypted, 16 total length, 20 the fragment.
void P2PDevice::on_fragment(Conn& c, int sock, uint32_t ip, uint16_t port, const uint8_t* d, size_t n) {
    if (!c.connected || !c.known(sock, {ip, port}) || n < 20) return;
    // Every accepted fragment or probe counts as hearing from the phone for the idle timeout.
    c.last_heard_us = now_us();
    const uint16_t msg = get_le16(d + 4);
    const uint8_t count = d[6], index = d[7];
    const uint32_t total = get_le32(d + 16);
    // The count must match the total. For example, a total of 2700 needs a count of 3. An index
    // equal to the count marks the probe, and the encrypted flag may only be 0 or 1.
    if (count < 1 || count > 8 || index > count || total < 1 || total > kMaxMsg ||
        (total + kFrag - 1) / kFrag != count || d[14] > 1)
        return;
    // A new message number resets the reassembly state and all marks. A datagram for the same
    // message number with a different count or total is dropped, so fragments of two layouts never
    // mix.
    if (!c.rx_have || msg != c.rx_msg) {
        c.rx_have = true;
        c.rx_delivered = false;
        c.rx_msg = msg;
        c.rx_count = count;
        c.rx_total = total;
        c.rx_sub = get_le16(d + 8);
        c.rx_value = get_le16(d + 10);
        std::fill(std::begin(c.rx_marks), std::end(c.rx_marks), false);
    } else if (count != c.rx_count || total != c.rx_total) {
        return;
    }
    auto complete = [&] {
        for (int i = 0; i < c.rx_count; ++i)
            if (!c.rx_marks[i]) return false;
        return true;
    };
    auto deliver_now = [&] {
        c.rx_delivered = true;
        c.pending.push_back(Message{c.rx_sub, c.rx_value,
                                    std::vector<uint8_t>(c.rx_buf.begin(), c.rx_buf.begin() + c.rx_total)});
        bump(&P2PDeviceStats::messages);
    };
    if (index < count) {
        // With a total of 2700, indexes 0 and 1 want 1300 bytes and index 2 wants 2700 - 2600 =
        // 100. A fragment of any other length is ignored.
        const size_t want = std::min(kFrag, size_t(total) - size_t(index) * kFrag);
        if (n - 20 != want) return;
        bump(&P2PDeviceStats::fragments);
        // Repeated fragments are counted but not copied again.
        if (!c.rx_marks[index]) {
            std::memcpy(&c.rx_buf[size_t(index) * kFrag], d + 20, want);
            if (d[14] == 1) {
                uint8_t key[16];
                // The key is the datagram's first 16 bytes with the send count at 13 zeroed, so a
                // resend with a raised send count decrypts the same way.
                std::memcpy(key, d, 16);
                key[13] = 0;
                tea_decrypt(&c.rx_buf[size_t(index) * kFrag], want, key);
            }
            c.rx_marks[index] = true;
        }
        // Delivery happens on a fragment whose "more to come" byte is clear, or on the probe.
        // rx_delivered keeps the message from being queued twice when resends or further probes
        // arrive.
        if (!d[12] && !c.rx_delivered && complete()) deliver_now();
        return;
    }
    bump(&P2PDeviceStats::probes);
    if (!c.rx_delivered && complete()) deliver_now();
    // The answer carries one mark byte per fragment from offset 8 and, at offset 7, the probe's
    // send count.
    auto a = frame(2006, 16);
    put_le16(&a[4], c.rx_msg);
    a[6] = c.rx_count;
    a[7] = d[13];
    for (int i = 0; i < c.rx_count; ++i)
        a[8 + i] = c.rx_marks[i] ? 1 : 0;
    send_udp(c.fd[sock], ip, port, a);
}

// 2006: which fragments of the message being sent arrived.
void P2PDevice::on_missing(Conn& c, int sock, uint32_t ip, uint16_t port, const uint8_t* d, size_t n) {
    if (!c.known(sock, {ip, port}) || n < 8) return;
    const uint16_t msg = get_le16(d + 4);
    const uint8_t count = d[6];
    // An answer for another message number or count is ignored. n must also cover one mark byte
    // per fragment.
    if (msg != c.cur_msg || count != c.cur_count || n < 8u + count) return;
    c.missing.clear();
    for (int i = 0; i < count; ++i)
        if (!d[8 + i]) c.missing.push_back(i);
    // If every fragment is marked, the wait in send_fragments ends; otherwise missing_new makes it
    // resend just the listed ones.
    if (c.missing.empty())
        c.ack_done = true;
    else
        c.missing_new = true;
    c.cv.notify_all();
}

// Sends len bytes as messages of at most kMaxMsg, each fragment by fragment, probing until the
// phone has them all (resending what it reports missing). False when the connection ended or a
// message went unacknowledged.
bool P2PDevice::send_fragments(Conn& c, std::unique_lock<std::mutex>& lk, uint16_t sub, uint16_t value,
                               const uint8_t* data, size_t len) {
    // Even with len 0, the do-while sends one message with one empty fragment. For example, len
    // 12000 goes as a chunk of 10400 (8 fragments), then a chunk of 1600 (fragments of 1300 and
    // 300).
    size_t off = 0;
    do {
        const size_t chunk = std::min(kMaxMsg, len - off);
        const uint8_t count = uint8_t(std::max<size_t>(1, (chunk + kFrag - 1) / kFrag));
        c.cur_msg = c.next_msg++;
        c.cur_count = count;
        c.ack_done = c.missing_new = false;
        std::vector<std::vector<uint8_t>> frags(count);
        for (uint8_t i = 0; i < count; ++i) {
            const size_t n = std::min(kFrag, chunk - size_t(i) * kFrag);
            auto& f = frags[i];
            f = frame(2005, 20 + n);
            put_le16(&f[4], c.cur_msg);
            f[6] = count;
            f[7] = i;
            put_le16(&f[8], sub);
            put_le16(&f[10], value);
            // Every fragment is sent with "more to come" set and a send count of 1. Only resends
            // raise byte 13.
            f[12] = 1;
            f[13] = 1;
            put_le32(&f[16], uint32_t(chunk));
            std::memcpy(&f[20], data + off + size_t(i) * kFrag, n);
            c.send_to_peer(f);
        }
        uint8_t probes = 0;
        auto probe = [&] {
            auto p = frame(2005, 20);
            put_le16(&p[4], c.cur_msg);
            p[6] = count;
            p[7] = count;
            put_le16(&p[8], sub);
            put_le16(&p[10], value);
            p[12] = 1;
            p[13] = ++probes;
            put_le32(&p[16], uint32_t(chunk));
            c.send_to_peer(p);
        };
        probe();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(m_s.ack_timeout_ms);
        // The loop wakes on an acknowledgement, a missing list, the connection's end, or after
        // probe_ms. wait_for releases c.mu, which lets on_missing run. The deadline counts
        // ack_timeout_ms from the first probe. While frozen, nothing is resent or probed, but the
        // deadline still runs.
        for (;;) {
            c.cv.wait_for(lk, std::chrono::milliseconds(std::max(1, m_s.probe_ms)),
                          [&] { return c.ack_done || c.missing_new || c.ended; });
            if (c.ended) return false;
            if (c.ack_done) break;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (m_frozen) continue;
            if (c.missing_new) {
                c.missing_new = false;
                for (int i : c.missing) {
                    frags[size_t(i)][13]++;
                    c.send_to_peer(frags[size_t(i)]);
                }
            }
            probe();
        }
        off += chunk;
    } while (off < len);
    return true;
}

} // namespace devsim
