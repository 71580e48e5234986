/*
 * Runs message mode as three cooperating parts: FragmentSender cuts a message into encrypted
 * fragments, FragmentReceiver reassembles them and answers each probe with marks, and MessageStats
 * turns delivery times into a probe interval and a size limit. The sender prepares all datagrams
 * once in begin, then transmit and probe hand them out, and on_ack lists what to resend.
 * StreamDeframer separately turns stream-mode bytes into messages, keeping its header and frame
 * state across feed calls.
 */
#include "sdk/p2p/PeerMessages.h"

#include "sdk/base/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace p2p {

using kry::get_le16;
using kry::get_le32;
using kry::put_le16;
using kry::put_le32;

// ---- Statistics ----

void MessageStats::delivered(int64_t e_us, unsigned fragments) {
    // Guarding both inputs keeps the later divisions finite.
    if (e_us <= 0) e_us = 1000;
    if (fragments == 0) fragments = 1;
    accumulated_us += double(e_us);
    const double sent = double(std::max<uint64_t>(datagrams_sent, 1));
    // The mean is accumulated time over every datagram sent. Taking at least 1 keeps the later
    // 1,000,000/mean finite.
    mean_us = std::max(1.0, accumulated_us / sent);
    loss_ratio = float(std::min(1.0, double(resent) / sent));
    probe_basis = (double(loss_ratio) + 1.0) * ((double(e_us) / fragments + mean_us) / 2.0);
    // Datagrams per second times 1,300 bytes, divided by 1,024, gives KB/s. For example, a 10,000
    // us mean with no loss gives 100 × 1.27 ≈ 127, which selects the 5,200-byte limit.
    const double h = (1.0 - double(loss_ratio)) * (1000000.0 / mean_us) * 1300.0 / 1024.0;
    rate_kbps = int(std::min(h, 1e9));
    size_limit = h < 257 ? 5200 : (h <= 1024 ? 6500 : 7800);
}

int MessageStats::probe_interval_ms(unsigned fragments, int min_ms, int max_ms) const {
    // The basis is in microseconds, so basis × fragments / 1000 gives milliseconds. A basis of
    // 100,000 with 3 fragments gives 300 ms.
    const double f = probe_basis * double(fragments) / 1000.0;
    // Raising the upper bound to min_ms keeps clamp's lower bound no greater than its upper one.
    return int(std::clamp(f, double(min_ms), double(std::max(min_ms, max_ms))));
}

// ---- Sender ----

bool FragmentSender::begin(uint16_t message, uint16_t sub_id, uint16_t value, const uint8_t* data, size_t len,
                           bool ack, bool encrypt) {
    // Deactivating first means a rejected message leaves no earlier message transmittable.
    m_active = false;
    if (!data || len == 0 || len > kMaxMessage) return false;
    m_message = message;
    m_ack = ack;
    m_count = unsigned((len + kFragmentData - 1) / kFragmentData);
    m_probe_sends = 0;
    m_sends.fill(0);
    FragmentHeader h;
    h.message = message;
    h.count = uint8_t(m_count);
    h.sub_id = sub_id;
    h.value = value;
    h.ack = ack ? 1 : 0;
    h.encrypted = encrypt ? 1 : 0;
    h.total = uint32_t(len);
    for (unsigned i = 0; i < m_count; ++i) {
        const size_t n = fragment_length(h.total, i);
        auto& d = m_datagrams[i];
        d.assign(kFragmentHeader + n, 0);
        h.index = uint8_t(i);
        write_fragment_header(d.data(), h);
        std::memcpy(d.data() + kFragmentHeader, data + size_t(i) * kFragmentData, n);
        // Encryption happens while the send-count byte is still 0, which matches the key the
        // receiver derives whatever count it sees.
        if (encrypt) tea_encrypt(d.data() + kFragmentHeader, n, fragment_key(d.data()));
    }
    m_probe_header = h;
    m_probe_header.index = uint8_t(m_count);
    // A probe carries no data, so there is nothing to encrypt.
    m_probe_header.encrypted = 0;
    m_active = true;
    return true;
}

const std::vector<uint8_t>* FragmentSender::transmit(unsigned i, int max_sends) {
    if (!m_active || i >= m_count) return nullptr;
    if (m_sends[i] >= max_sends) return nullptr;
    ++m_sends[i];
    // Rewriting byte 13 after encryption is harmless because fragment_key ignores that byte.
    m_datagrams[i][13] = uint8_t(std::min(m_sends[i], 255));
    return &m_datagrams[i];
}

std::vector<uint8_t> FragmentSender::probe() {
    std::vector<uint8_t> d(kFragmentHeader, 0);
    // The counter is a uint8_t, so it wraps after 255 probes. The receiver echoes it back in its
    // 2006.
    m_probe_header.sends = ++m_probe_sends;
    write_fragment_header(d.data(), m_probe_header);
    return d;
}

FragmentSender::Ack FragmentSender::on_ack(const FragmentAck& a, std::vector<unsigned>& missing) {
    missing.clear();
    if (!m_active || a.message != m_message || a.count != m_count) return Ack::Ignored;
    for (unsigned i = 0; i < m_count; ++i)
        if (!a.marks[i]) missing.push_back(i);
    return missing.empty() ? Ack::Complete : Ack::Missing;
}

// ---- Receiver ----

bool FragmentReceiver::complete() const {
    // A receiver that has not yet seen a message has m_count 0, and is reported as incomplete
    // rather than trivially complete.
    for (unsigned i = 0; i < m_count; ++i)
        if (!m_marks[i]) return false;
    return m_count > 0;
}

FragmentReceiver::Result FragmentReceiver::on_datagram(const uint8_t* data, size_t len) {
    Result r;
    FragmentHeader h;
    if (!parse_fragment_header(data, len, h)) {
        ++m_dropped;
        return r;
    }
    // A new message number discards the previous message's marks. Only one message is reassembled
    // at a time.
    if (!m_have || h.message != m_message) {
        m_have = true;
        m_delivered = false;
        m_message = h.message;
        m_count = h.count;
        m_total = h.total;
        m_sub = h.sub_id;
        m_value = h.value;
        m_marks.fill(false);
    } else if (h.count != m_count || h.total != m_total) {
        ++m_dropped; // the same message number cannot change its shape
        return r;
    }
    if (h.index < h.count) {
        // A duplicate fragment is not copied or decrypted again. The parser has already checked
        // that index*1300 plus its length fits within the 10,400-byte buffer.
        if (!m_marks[h.index]) {
            const size_t n = len - kFragmentHeader;
            uint8_t* dst = m_buf.data() + size_t(h.index) * kFragmentData;
            std::memcpy(dst, data + kFragmentHeader, n);
            if (h.encrypted) tea_decrypt(dst, n, fragment_key(data));
            m_marks[h.index] = true;
        }
        // A message that requests an ack is delivered only when a probe arrives, so the delivery
        // happens before the marks are sent back. m_delivered stops a second delivery of the same
        // message.
        if (!h.ack && !m_delivered && complete()) {
            m_delivered = true;
            r.deliver = true;
        }
        return r;
    }
    // A probe: deliver first when whole, then report the marks.
    if (!m_delivered && complete()) {
        m_delivered = true;
        r.deliver = true;
    }
    // The probe's send count is echoed back, letting the sender match this answer to a particular
    // probe.
    r.reply = build_fragment_ack(m_message, m_count, h.sends, m_marks.data());
    return r;
}

// ---- Stream framing ----

void write_stream_header(uint8_t* p, uint16_t sub_id, uint16_t value, uint32_t length) {
    put_le16(p, sub_id);
    put_le16(p + 2, value);
    put_le32(p + 4, length);
}

StreamDeframer::StreamDeframer(size_t frame_max, RecvFn on_recv, FrameFn on_frame)
    : m_frame_max(frame_max), m_on_recv(std::move(on_recv)), m_on_frame(std::move(on_frame)) {}

void StreamDeframer::feed(const uint8_t* p, size_t n) {
    while (n > 0) {
        // A header may arrive split across several feed calls, so its bytes are collected until
        // all 8 are present.
        if (m_left == 0 && m_header_have < kStreamHeader) {
            const size_t take = std::min(n, kStreamHeader - m_header_have);
            std::memcpy(m_header + m_header_have, p, take);
            m_header_have += take;
            p += take;
            n -= take;
            if (m_header_have < kStreamHeader) return;
            m_sub = get_le16(m_header);
            m_value = get_le16(m_header + 2);
            m_left = get_le32(m_header + 4);
            m_frame.clear();
            // Sub id 0 is never checked against frame_max. A unit that is too long is still
            // consumed byte by byte, keeping the next header aligned.
            m_skip = m_sub != 0 && m_left > m_frame_max;
            if (m_skip) ++m_dropped;
            // A zero-length message calls neither callback and goes straight back to reading the
            // next header.
            if (m_left == 0) {
                m_header_have = 0;
                continue;
            }
            if (m_sub != 0 && !m_skip) m_frame.reserve(m_left);
        }
        const size_t take = std::min<size_t>(n, m_left);
        if (m_sub == 0) {
            // Sub id 0 bytes are passed on as they arrive, so one message can reach on_recv in
            // several pieces.
            if (m_on_recv) m_on_recv(p, take);
        } else if (!m_skip) {
            m_frame.insert(m_frame.end(), p, p + take);
        }
        p += take;
        n -= take;
        m_left -= uint32_t(take);
        if (m_left == 0) {
            m_header_have = 0;
            if (m_sub != 0 && !m_skip && m_on_frame)
                m_on_frame(m_sub, m_value, m_frame.data(), m_frame.size());
            m_frame.clear();
            m_skip = false;
        }
    }
}

} // namespace p2p
