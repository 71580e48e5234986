/*
 * Packs and unpacks the fixed-layout peer datagrams field by field at fixed byte offsets, all
 * integers little-endian. Every builder starts from start_datagram, which also writes the header,
 * and fills the remaining offsets. Every parser validates through is_command or read_header,
 * decodes into a local value and assigns the caller's output only after every check has passed, so
 * a rejected datagram leaves the output untouched. The fragment helpers also define the TEA key
 * that sender and receiver must derive identically.
 */
#include "sdk/p2p/PeerDatagrams.h"

#include "sdk/base/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace p2p {

using kry::get_le16;
using kry::get_le32;
using kry::put_le16;
using kry::put_le32;

// Every identity and UID field in the punch and relay layouts is 100 bytes, so this is field_text
// fixed to that width.
bool identity_field(const uint8_t* field, std::string& out) {
    return field_text(field, kUidField, out);
}

// ---- 1004 / 1005 ----

std::vector<uint8_t> build_introduction(const Introduction& in) {
    auto d = start_datagram(kCmdPeerIntroduce, kIntroductionSize);
    uint8_t* p = d.data();
    put_le32(p + 4, in.conn);
    put_field_text(p + 8, 100, in.identity);
    put_field_text(p + 108, 100, in.peer_uid);
    put_field_text(p + 208, 16, in.public_address);
    put_le16(p + 224, in.public_port);
    put_le16(p + 226, in.local_port);
    put_field_text(p + 228, 100, in.local_addresses);
    put_le32(p + 328, in.peer_conn);
    put_field_text(p + 332, 16, in.relay_address);
    put_le16(p + 348, in.relay_port);
    // Handover is a single byte. Byte 351 sits between the relay port, which ends at 349, and the
    // time at 352.
    p[351] = in.handover;
    put_le32(p + 352, in.time);
    put_le32(p + 356, in.version);
    put_le32(p + 360, uint32_t(in.nat_type));
    put_field_text(p + 364, 100, in.own_addresses);
    put_le32(p + 464, uint32_t(in.result));
    put_field_text(p + 468, 36, in.password_digest);
    return d;
}

// Integers are decoded before the text fields are checked. Because everything goes into the local
// `in`, a bad text field still leaves `out` as it was.
bool parse_introduction(const uint8_t* p, size_t len, Introduction& out) {
    if (!is_command(p, len, kCmdPeerIntroduce, kIntroductionSize)) return false;
    Introduction in;
    in.conn = get_le32(p + 4);
    in.public_port = get_le16(p + 224);
    in.local_port = get_le16(p + 226);
    in.peer_conn = get_le32(p + 328);
    in.relay_port = get_le16(p + 348);
    in.handover = p[351];
    in.time = get_le32(p + 352);
    in.version = get_le32(p + 356);
    in.nat_type = int32_t(get_le32(p + 360));
    in.result = int32_t(get_le32(p + 464));
    if (!field_text(p + 8, 100, in.identity) || !field_text(p + 108, 100, in.peer_uid) ||
        !field_text(p + 208, 16, in.public_address) || !field_text(p + 228, 100, in.local_addresses) ||
        !field_text(p + 332, 16, in.relay_address) || !field_text(p + 364, 100, in.own_addresses) ||
        !field_text(p + 468, 36, in.password_digest))
        return false;
    out = std::move(in);
    return true;
}

std::vector<uint8_t> build_peer_result(uint32_t conn, int32_t result) {
    return word_datagram(kCmdPeerResult, 12, {conn, uint32_t(result)});
}

bool parse_peer_result(const uint8_t* data, size_t len, uint32_t& conn, int32_t& result) {
    if (!is_command(data, len, kCmdPeerResult, 12)) return false;
    conn = get_le32(data + 4);
    result = int32_t(get_le32(data + 8));
    return true;
}

// ---- 2000 - 2008 ----

std::vector<uint8_t> build_punch(const Punch& pu) {
    auto d = start_datagram(pu.command, kPunchSize);
    put_le32(d.data() + 4, pu.conn);
    put_field_text(d.data() + 8, 100, pu.identity);
    put_le32(d.data() + 108, pu.attempt);
    put_le32(d.data() + 112, pu.version);
    put_le32(d.data() + 116, pu.flag);
    return d;
}

// Only 2000 and 2001 share this 120-byte layout. Any other command, even when it is long enough,
// is rejected here.
bool parse_punch(const uint8_t* data, size_t len, Punch& out) {
    uint16_t c = 0;
    if (len < kPunchSize || !read_header(data, len, c) || (c != kCmdPunch && c != kCmdPunchAnswer))
        return false;
    Punch pu;
    pu.command = c;
    pu.conn = get_le32(data + 4);
    if (!identity_field(data + 8, pu.identity)) return false;
    pu.attempt = get_le32(data + 108);
    pu.version = get_le32(data + 112);
    pu.flag = get_le32(data + 116);
    out = std::move(pu);
    return true;
}

std::vector<uint8_t> build_keepalive(uint32_t counter, uint32_t version) {
    return word_datagram(kCmdKeepalive, kKeepaliveSize, {counter, version, 1});
}

// The keepalive's three words end at byte 16, so this check needs only 16 bytes.
bool parse_keepalive(const uint8_t* data, size_t len, Keepalive& out) {
    if (!is_command(data, len, kCmdKeepalive, 16)) return false;
    out.counter = get_le32(data + 4);
    out.version = get_le32(data + 8);
    out.has_version = get_le32(data + 12);
    return true;
}

std::vector<uint8_t> build_short_data(uint16_t sub_id, const uint8_t* data, size_t len) {
    // The length travels in a u16, so anything past 65,535 bytes is silently cut. For example,
    // 70,000 bytes builds a datagram carrying the first 65,535.
    len = std::min<size_t>(len, 0xFFFF);
    auto d = start_datagram(kCmdShortData, kShortDataHeader + len);
    put_le16(d.data() + 4, sub_id);
    put_le16(d.data() + 6, uint16_t(len));
    if (len) std::memcpy(d.data() + kShortDataHeader, data, len);
    return d;
}

bool parse_short_data(const uint8_t* data, size_t len, uint16_t& sub_id, const uint8_t*& payload,
                      size_t& payload_len) {
    if (!is_command(data, len, kCmdShortData, kShortDataHeader)) return false;
    // The declared length must fit in what actually arrived. The subtraction relies on the header
    // check having already required at least 12 bytes.
    const size_t n = get_le16(data + 6);
    if (n > len - kShortDataHeader) return false;
    sub_id = get_le16(data + 4);
    // The payload points into the caller's buffer and is not copied, so it is valid only as long
    // as that buffer is.
    payload = data + kShortDataHeader;
    payload_len = n;
    return true;
}

std::vector<uint8_t> build_peer_close(uint32_t own_conn, uint32_t peer_conn) {
    return word_datagram(kCmdPeerClose, kPeerCloseSize, {own_conn, peer_conn});
}

void write_fragment_header(uint8_t* p, const FragmentHeader& h) {
    put_le16(p, kMagic);
    put_le16(p + 2, kCmdFragment);
    put_le16(p + 4, h.message);
    p[6] = h.count;
    p[7] = h.index;
    put_le16(p + 8, h.sub_id);
    put_le16(p + 10, h.value);
    p[12] = h.ack;
    p[13] = h.sends;
    p[14] = h.encrypted;
    // Byte 15 is padding and is always written as zero. The total then fills bytes 16 to 19, which
    // completes the 20-byte header.
    p[15] = 0;
    put_le32(p + 16, h.total);
}

// Fragment i covers bytes i*1300 onward. With a total of 2,700, indexes 0 and 1 get 1,300 bytes
// each, index 2 gets 100 and index 3 gets 0.
size_t fragment_length(uint32_t total, unsigned index) {
    const size_t start = size_t(index) * kFragmentData;
    if (start >= total) return 0;
    return std::min(kFragmentData, size_t(total) - start);
}

bool parse_fragment_header(const uint8_t* data, size_t len, FragmentHeader& out) {
    if (!is_command(data, len, kCmdFragment, kFragmentHeader)) return false;
    FragmentHeader h;
    h.message = get_le16(data + 4);
    h.count = data[6];
    h.index = data[7];
    h.sub_id = get_le16(data + 8);
    h.value = get_le16(data + 10);
    h.ack = data[12];
    h.sends = data[13];
    h.encrypted = data[14];
    h.total = get_le32(data + 16);
    // An index equal to count marks a probe, so it is allowed alongside the data indexes 0 to
    // count-1.
    if (h.count < 1 || h.count > kMaxFragments || h.index > h.count) return false;
    if (h.total < 1 || h.total > kMaxMessage) return false;
    // The count must be exactly the number of fragments the total needs.
    if ((h.total + kFragmentData - 1) / kFragmentData != h.count) return false;
    if (h.encrypted > 1) return false; // other forms are never produced
    // Data fragments must carry exactly their share, so the receiver can copy the body straight to
    // index*1300 without any further bounds check.
    const size_t body = len - kFragmentHeader;
    if (h.index == h.count) {
        if (body != 0) return false; // a probe carries no data
    } else if (body != fragment_length(h.total, h.index)) {
        return false;
    }
    out = h;
    return true;
}

// Clearing the send count at byte 13 keeps the key identical on every retransmission. The sender
// encrypts while that byte is still 0, and each later send raises it.
TeaKey fragment_key(const uint8_t* header) {
    uint8_t k[16];
    std::memcpy(k, header, 16);
    k[13] = 0;
    return tea_key_from_bytes(k);
}

std::vector<uint8_t> build_fragment_ack(uint16_t message, uint8_t count, uint8_t probe_sends,
                                        const bool* marks) {
    auto d = start_datagram(kCmdFragmentAck, kFragmentAckSize);
    put_le16(d.data() + 4, message);
    d[6] = count;
    d[7] = probe_sends;
    // Bounding by kMaxFragments keeps the writes within bytes 8 to 15 of the 16-byte datagram.
    // `marks` must hold `count` entries.
    for (size_t i = 0; i < count && i < kMaxFragments; ++i)
        d[8 + i] = marks[i] ? 1 : 0;
    return d;
}

bool parse_fragment_ack(const uint8_t* data, size_t len, FragmentAck& out) {
    if (!is_command(data, len, kCmdFragmentAck, 8)) return false;
    FragmentAck a;
    a.message = get_le16(data + 4);
    a.count = data[6];
    a.sends = data[7];
    // The datagram must contain one mark byte per fragment. Any nonzero mark byte counts as
    // received.
    if (a.count < 1 || a.count > kMaxFragments || len < 8 + size_t(a.count)) return false;
    for (size_t i = 0; i < a.count; ++i)
        a.marks[i] = data[8 + i] != 0;
    out = a;
    return true;
}

std::vector<uint8_t> build_peer_answer(int32_t value) {
    return word_datagram(kCmdPeerAnswer, kPeerAnswerSize, {uint32_t(value)});
}

// ---- 3001 - 3003 ----

std::vector<uint8_t> build_relay(const RelayRequest& r) {
    auto d = start_datagram(r.command, kRelaySize);
    put_field_text(d.data() + 4, 100, r.identity);
    put_le32(d.data() + 104, r.conn);
    put_field_text(d.data() + 108, 100, r.peer_uid);
    put_le32(d.data() + 208, r.peer_conn);
    return d;
}

bool parse_relay(const uint8_t* data, size_t len, RelayRequest& out) {
    uint16_t c = 0;
    if (len < kRelaySize || !read_header(data, len, c) ||
        (c != kCmdRelayOpen && c != kCmdRelayReady && c != kCmdRelayRelease))
        return false;
    RelayRequest r;
    r.command = c;
    // Both text fields use the 100-byte identity width, and either one lacking its terminating
    // zero rejects the whole datagram.
    if (!identity_field(data + 4, r.identity) || !identity_field(data + 108, r.peer_uid)) return false;
    r.conn = get_le32(data + 104);
    r.peer_conn = get_le32(data + 208);
    out = std::move(r);
    return true;
}

} // namespace p2p
