/*
 * Builds and parses the rendezvous datagrams. Each starts with a little-endian 16-bit magic and a
 * 16-bit command, followed by fixed-offset little-endian words and zero-padded text fields.
 * Builders take a zeroed buffer of the command's size from start_datagram and fill fields in
 * place, returning an empty vector when an input is too long; several encrypt a region with TEA
 * keyed from the datagram's own leading bytes. Parsers pass length, magic and command checks
 * before reading any offset, and report the outcome through a bool, an enum or a negative code.
 */
#include "sdk/p2p/P2PDatagrams.h"

#include "sdk/base/ByteOrder.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace p2p {

using kry::get_le16;
using kry::get_le32;
using kry::put_le16;
using kry::put_le32;

namespace {

bool printable(const std::string& s) {
    // Only visible ASCII passes; where char is signed, bytes above 0x7f compare negative and fail
    // c > 0x20.
    return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

} // namespace

bool read_header(const uint8_t* data, size_t len, uint16_t& command) {
    // Needs 4 bytes; command is left untouched on failure.
    if (!data || len < 4 || get_le16(data) != kMagic) return false;
    command = get_le16(data + 2);
    return true;
}

std::vector<uint8_t> start_datagram(uint16_t command, size_t size) {
    std::vector<uint8_t> d(size, 0);
    put_le16(d.data(), kMagic);
    put_le16(d.data() + 2, command);
    return d;
}

std::vector<uint8_t> word_datagram(uint16_t command, size_t size, std::initializer_list<uint32_t> words) {
    // Words go from offset 4 on, and the size grows when it is too small to hold them: size 8 with
    // two words becomes 12.
    auto d = start_datagram(command, std::max(size, 4 + 4 * words.size()));
    size_t at = 4;
    for (uint32_t w : words) {
        put_le32(d.data() + at, w);
        at += 4;
    }
    return d;
}

bool is_command(const uint8_t* data, size_t len, uint16_t command, size_t min_len) {
    uint16_t c = 0;
    return len >= min_len && read_header(data, len, c) && c == command;
}

bool field_text(const uint8_t* field, size_t field_len, std::string& out) {
    // Fails when no zero byte lies within field_len, so a field filled to its full length is
    // rejected rather than read past.
    const void* zero = std::memchr(field, 0, field_len);
    if (!zero) return false;
    out.assign(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(zero) - field);
    return true;
}

bool parse_ipv4(const std::string& text, uint32_t& host_order) {
    in_addr a{};
    // Text of kAddressField characters or more is rejected, so any accepted address fits a field
    // with its terminating zero.
    if (text.empty() || text.size() >= kAddressField || inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    host_order = ntohl(a.s_addr);
    return true;
}

void put_field_text(uint8_t* field, size_t field_len, const std::string& text) {
    if (field_len == 0) return;
    // Copies at most field_len - 1 bytes and writes no terminator, relying on the field already
    // being zeroed as start_datagram's buffers are; longer text is cut.
    std::memcpy(field, text.data(), std::min(text.size(), field_len - 1));
}

std::string ipv4_text(uint32_t host_order) {
    in_addr a{};
    a.s_addr = htonl(host_order);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// ---- Builders ----

std::vector<uint8_t> build_server_list_request(uint32_t time) {
    return word_datagram(kCmdServerListRequest, kServerListRequestSize, {time, kServerListTag});
}

std::vector<uint8_t> build_echo(uint32_t seconds, uint32_t microseconds) {
    return word_datagram(kCmdEcho, kEchoSize, {seconds, microseconds});
}

// The access key is zero-padded to kAccessKeyField and encrypted in place with a key derived from
// the datagram's leading bytes, which are written first. The identity follows in clear, with one
// zero byte after it.
std::vector<uint8_t> build_keyed_heartbeat(uint32_t time, uint32_t random1, uint32_t random2,
                                           const std::string& access_key, const std::string& identity) {
    if (access_key.size() > kAccessKeyMax || identity.size() > kIdentityMax) return {};
    auto d = start_datagram(kCmdKeyedHeartbeat, 16 + kAccessKeyField + identity.size() + 1);
    put_le32(d.data() + 4, time);
    put_le32(d.data() + 8, random1);
    put_le32(d.data() + 12, random2);
    std::memcpy(d.data() + 16, access_key.data(), access_key.size());
    tea_encrypt(d.data() + 16, kAccessKeyField, tea_key_from_bytes(d.data()));
    std::memcpy(d.data() + 16 + kAccessKeyField, identity.data(), identity.size());
    return d;
}

// The identity's padded length is stored at offset 16 and that many bytes are encrypted from
// offset 20; the zero padding is encrypted with it.
std::vector<uint8_t> build_heartbeat(uint32_t time, uint32_t nat_type, const std::string& identity) {
    if (identity.size() > kIdentityMax) return {};
    const size_t enc = tea_padded(identity.size());
    auto d = start_datagram(kCmdHeartbeat, 20 + enc);
    put_le32(d.data() + 4, time);
    put_le32(d.data() + 8, kClientVersion);
    put_le32(d.data() + 12, nat_type);
    put_le32(d.data() + 16, uint32_t(enc));
    std::memcpy(d.data() + 20, identity.data(), identity.size());
    tea_encrypt(d.data() + 20, enc, tea_key_from_bytes(d.data()));
    return d;
}

// For example, n = 4096 is stored as a word at 12 and again as the text "4096" at 16, encrypted
// over its padded length. The identity starts at 36 and keeps one zero byte after it.
std::vector<uint8_t> build_register(uint32_t time, uint32_t n, const std::string& identity) {
    if (identity.size() > kIdentityMax || n == 0 || n > 0xFFFFFF) return {};
    auto d = start_datagram(kCmdRegister, 37 + identity.size());
    put_le32(d.data() + 4, time);
    put_le32(d.data() + 8, kClientVersion);
    put_le32(d.data() + 12, n);
    const std::string text = std::to_string(n); // at most 8 digits: one block
    std::memcpy(d.data() + 16, text.data(), text.size());
    tea_encrypt(d.data() + 16, tea_padded(text.size()), tea_key_from_bytes(d.data()));
    std::memcpy(d.data() + 36, identity.data(), identity.size());
    return d;
}

// The address text must leave room for a terminator; port and socket index are 16-bit values at 20
// and 22.
std::vector<uint8_t> build_nat_probe(const std::string& probe_address, uint16_t probe_port,
                                     uint16_t socket_number) {
    if (probe_address.size() >= kAddressField) return {};
    auto d = start_datagram(kCmdNatProbe, kNatProbeSize);
    std::memcpy(d.data() + 4, probe_address.data(), probe_address.size());
    put_le16(d.data() + 20, probe_port);
    put_le16(d.data() + 22, socket_number);
    return d;
}

std::vector<uint8_t> build_lookup(const std::string& uid) {
    if (uid.size() >= kUidField) return {};
    auto d = start_datagram(kCmdLookup, kLookupSize);
    std::memcpy(d.data() + 4, uid.data(), uid.size());
    return d;
}

// ---- Parsers ----

bool parse_server_list(const uint8_t* data, size_t len, std::vector<ServerAddress>& out) {
    // The text length at 16 must lie between 1 and the bytes after the 20-byte head. Only whole
    // TEA blocks within the datagram are decrypted, and the text then stops at its first zero.
    // True needs at least one valid entry.
    out.clear();
    if (!is_command(data, len, kCmdServerList, 20)) return false;
    const uint32_t text_len = get_le32(data + 16);
    const size_t avail = len - 20;
    if (text_len == 0 || text_len > avail) return false;
    std::vector<uint8_t> text(data + 20, data + len);
    const size_t whole = avail - avail % kTeaBlock;
    tea_decrypt(text.data(), std::min(tea_padded(text_len), whole), tea_key_from_bytes(data));
    text.resize(text_len);
    auto zero = std::find(text.begin(), text.end(), uint8_t(0));
    std::string s(text.begin(), zero);

    size_t pos = 0;
    // The <= lets a last line without a newline be read once, after which pos moves past the end.
    while (pos <= s.size() && out.size() < kServerListMax) {
        size_t nl = s.find('\n', pos);
        if (nl == std::string::npos) nl = s.size();
        std::string line = s.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        ServerAddress e;
        e.address = line.substr(0, colon);
        const std::string port = line.substr(colon + 1);
        uint32_t ip = 0;
        // Lines without a colon, a dotted IPv4 address or a 1-to-5-digit port are skipped; "70000"
        // passes the digit check here and is rejected below.
        if (!parse_ipv4(e.address, ip) || port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Cannot throw: the text is 1 to 5 digits, at most 99999.
        const unsigned long p = std::stoul(port);
        if (p == 0 || p > 65535) continue;
        e.port = uint16_t(p);
        out.push_back(e);
    }
    return !out.empty();
}

bool parse_echo_answer(const uint8_t* data, size_t len, EchoAnswer& out) {
    // The seen address must be zero-terminated dotted IPv4 text in its field at 4; port, seconds
    // and microseconds sit at 20, 24 and 28.
    if (!is_command(data, len, kCmdEchoAnswer, 32)) return false;
    uint32_t ip = 0;
    if (!field_text(data + 4, kAddressField, out.seen_address) || !parse_ipv4(out.seen_address, ip))
        return false;
    out.seen_port = get_le16(data + 20);
    out.seconds = get_le32(data + 24);
    out.microseconds = get_le32(data + 28);
    return true;
}

bool parse_heartbeat_ack(const uint8_t* data, size_t len, uint32_t& interval) {
    uint16_t c = 0;
    // Either acknowledgement command is accepted; interval is the word at 4.
    if (len < 8 || !read_header(data, len, c) || (c != kCmdHeartbeatAck && c != kCmdHeartbeatAck2))
        return false;
    interval = get_le32(data + 4);
    return true;
}

KeyedAck parse_keyed_heartbeat_ack(const uint8_t* data, size_t len, uint32_t now_s, int tolerance_s,
                                   const std::string& access_key, uint32_t& interval) {
    // Checks in order: refused when the word at 4 is zero, then the clock, then the key. The
    // difference is taken in 64 bits so unsigned stamps don't wrap; now_s 1000, stamp 1040 and
    // tolerance 30 give -40, Stale. The decrypted field is compared with the caller's key
    // zero-padded to the full field.
    if (!is_command(data, len, kCmdKeyedHeartbeatAck, 16 + kAccessKeyField)) return KeyedAck::Malformed;
    if (get_le32(data + 4) == 0) return KeyedAck::Refused;
    const int64_t diff = int64_t(now_s) - int64_t(get_le32(data + 12));
    if (diff > tolerance_s || diff < -int64_t(tolerance_s)) return KeyedAck::Stale;
    if (access_key.empty() || access_key.size() > kAccessKeyMax) return KeyedAck::WrongKey;
    uint8_t field[kAccessKeyField];
    std::memcpy(field, data + 16, sizeof field);
    tea_decrypt(field, sizeof field, tea_key_from_bytes(data));
    uint8_t expected[kAccessKeyField] = {};
    std::memcpy(expected, access_key.data(), access_key.size());
    if (std::memcmp(field, expected, sizeof field) != 0) return KeyedAck::WrongKey;
    interval = get_le32(data + 8);
    return KeyedAck::Accepted;
}

bool parse_identity_assigned(const uint8_t* data, size_t len, std::string& identity) {
    // An identity without a zero byte is accepted only when the datagram ends within kIdentityMax
    // bytes of offset 4; empty or non-printable text fails.
    if (!is_command(data, len, kCmdIdentityAssigned, 5)) return false;
    const size_t field = std::min(len - 4, kIdentityMax + 1);
    const uint8_t* p = data + 4;
    const void* zero = std::memchr(p, 0, field);
    size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - p) : field;
    if (!zero && len - 4 > kIdentityMax) return false; // longer than an identity may be
    std::string id(reinterpret_cast<const char*>(p), n);
    if (id.empty() || id.size() > kIdentityMax || !printable(id)) return false;
    identity = id;
    return true;
}

bool parse_register_answer(const uint8_t* data, size_t len, uint32_t expected_n, uint32_t& value) {
    uint16_t c = 0;
    // The first TEA block at 16 must decrypt to the decimal text of expected_n, which ties the
    // reply to the n sent by build_register. The extra zero in block ends the string even when the
    // decrypted bytes hold none.
    if (len < 24 || !read_header(data, len, c) || (c != kCmdRegisterAllowed && c != kCmdRegisterPeriod))
        return false;
    uint8_t block[kTeaBlock + 1] = {};
    std::memcpy(block, data + 16, kTeaBlock);
    tea_decrypt(block, kTeaBlock, tea_key_from_bytes(data));
    const std::string echoed(reinterpret_cast<const char*>(block));
    if (echoed != std::to_string(expected_n)) return false;
    value = get_le32(data + 4);
    return true;
}

int parse_lookup_answer(const uint8_t* data, size_t len, LookupAnswer& out) {
    out = {};
    // Returns -2 for a short or foreign datagram and -1 when the 16-bit value at 104 is zero.
    // Otherwise it returns 0 after reading the address at 108 and a status text whose length is
    // the low 16 bits of the word at 144, cut at its first zero.
    if (!is_command(data, len, kCmdLookupAnswer, 106)) return -2;
    if (get_le16(data + 104) == 0) return -1;
    if (len < kLookupStatusOffset) return -2;
    if (!field_text(data + 108, kLookupAddressField, out.address)) return -2;
    const size_t status_len = get_le32(data + 144) & 0xFFFF;
    if (status_len > len - kLookupStatusOffset) return -2;
    const uint8_t* s = data + kLookupStatusOffset;
    const void* zero = std::memchr(s, 0, status_len);
    out.status_text.assign(reinterpret_cast<const char*>(s),
                           zero ? size_t(static_cast<const uint8_t*>(zero) - s) : status_len);
    return 0;
}

bool parse_server_request(const uint8_t* data, size_t len, ServerRequest& out) {
    // Same layout and command as the lookup answer. Here the full 32-bit length at 144 must fit
    // after kLookupStatusOffset, and out is written only on success.
    if (!is_command(data, len, kCmdLookupAnswer, kLookupStatusOffset)) return false;
    ServerRequest r;
    if (!field_text(data + 4, kUidField, r.text) || !field_text(data + 108, kLookupAddressField, r.text2))
        return false;
    r.value = get_le32(data + 104);
    const uint32_t n = get_le32(data + 144);
    if (n > len - kLookupStatusOffset) return false;
    r.payload.assign(data + kLookupStatusOffset, data + kLookupStatusOffset + n);
    out = std::move(r);
    return true;
}

} // namespace p2p
