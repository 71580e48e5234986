/*
 * Exercises the datagram builders and parsers directly on byte buffers, with no sockets. Builders
 * are checked against golden bytes or buffers assembled by hand, and against the size limits past
 * which they return an empty vector. Each parser gets one well-formed buffer and then copies
 * changed in a single way, such as a shorter size, a wrong magic or command, an unterminated text
 * or a length past the end, and must reject each. Hand-built answers place fields at fixed offsets
 * with kry::put_le16 and put_le32, and lookup_answer builds the 148-byte layout that lookup
 * answers and server requests both use.
 */
#include "sdk/p2p/P2PDatagrams.h"

#include "sdk/base/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace p2p;

namespace {

// Golden bytes below were computed with an independent TEA implementation.
std::vector<uint8_t> hex(const char* h) {
    // Reads two hex digits per byte and stops when fewer than two characters remain, so an odd
    // trailing digit is ignored; a non-hex pair makes std::stoul throw.
    std::vector<uint8_t> out;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2)
        out.push_back(uint8_t(std::stoul(std::string(h + i, 2), nullptr, 16)));
    return out;
}

// Key for every keyed datagram here; build_keyed_heartbeat refuses a 32-character key.
const std::string kKey = "C3D4E5F6A7B8C9D0E1F2A3B4C5D6E7";

// Header at 0, id at 4, a 16-bit found flag at 104, the address at 108 cut to 36 bytes, so a
// 36-character address fills its field with no zero, a 32-bit status length at 144 and the status
// from 148. The length is passed apart from the text so tests can claim a different size.
std::vector<uint8_t> lookup_answer(uint16_t found, const std::string& addr, const std::string& status,
                                   uint32_t status_len_field) {
    std::vector<uint8_t> d(148 + status.size(), 0);
    kry::put_le16(&d[0], kMagic);
    kry::put_le16(&d[2], kCmdLookupAnswer);
    std::memcpy(&d[4], "ABCD1234", 8);
    kry::put_le16(&d[104], found);
    std::memcpy(&d[108], addr.data(), std::min<size_t>(addr.size(), 36));
    kry::put_le32(&d[144], status_len_field);
    std::memcpy(&d[148], status.data(), status.size());
    return d;
}

} // namespace

TEST(Datagrams, GoldenBytesOfEveryDatagramTheClientSends) {
    // Builders are compared with bytes fixed in advance, so any change in field order, width or
    // encryption shows up here.
    EXPECT_EQ(build_server_list_request(0x5F000001), hex("122089130100005f01003200"));
    EXPECT_EQ(build_echo(0x11223344, 0x000F4240), hex("1220e8034433221140420f00"));
    EXPECT_EQ(
        build_keyed_heartbeat(0x11223344, 0x55667788, 0x99aabbcc, kKey, "abc"),
        hex("1220f4034433221188776655ccbbaa998fd07282181a36b69aaa3f823fb1500dd036eb73d81a0e63d7809d268ebbf3"
            "1261626300"));
    EXPECT_EQ(
        build_heartbeat(0x11223344, 3, "0123456789abcdef0123456789abcdef"),
        hex("1220fd034433221135000000030000002000000050a9b6c08248115f5291057c10ae23ff50a9b6c08248115f5291057c"
            "10ae23ff"));
    EXPECT_EQ(build_heartbeat(0x11223344, 2, "abcdefghij"),
              hex("1220fd034433221135000000020000001000000020fdada56a06fb495b1d463ddf99b05c"));
    EXPECT_EQ(build_register(0x11223344, 12345, ""),
              hex("1220f603443322113500000039300000bca46fd879bc46b400000000000000000000000000"));

    // A probe is 24 bytes: the address in the field from 4, port 8001 little-endian at 20 (0x1F41,
    // so 0x41 then 0x1f), and the last argument, 2, at 22.
    auto probe = build_nat_probe("127.0.0.2", 8001, 2);
    std::vector<uint8_t> want(24, 0);
    want[0] = 0x12, want[1] = 0x20, want[2] = 0xfa, want[3] = 0x03;
    std::memcpy(&want[4], "127.0.0.2", 9);
    want[20] = 0x41, want[21] = 0x1f, want[22] = 2;
    EXPECT_EQ(probe, want);

    // kHello includes its terminating zero, six bytes in all.
    EXPECT_EQ(sizeof kHello, 6u);
    EXPECT_EQ(std::memcmp(kHello, "HELLO\0", 6), 0);

    // A lookup is 104 bytes: header, the id from 4, zeros to the end.
    auto lookup = build_lookup("ABCD1234");
    want.assign(104, 0);
    want[0] = 0x12, want[1] = 0x20, want[2] = 0xf2, want[3] = 0x03;
    std::memcpy(&want[4], "ABCD1234", 8);
    EXPECT_EQ(lookup, want);
}

TEST(Datagrams, SizesFollowTheTextsAndOversizeTextsAreRefused) {
    // Sizes grow with the text: 49 bytes plus the text for a keyed heartbeat, 37 plus the text for
    // a register.
    EXPECT_EQ(build_keyed_heartbeat(1, 2, 3, kKey, std::string(32, 'a')).size(), 49u + 32);
    EXPECT_EQ(build_register(1, 7, "xyz").size(), 37u + 3);
    // Refused inputs give an empty vector rather than a cut datagram: a 32-character key, ids too
    // long for their fields, and register values 0 and 0x1000000.
    EXPECT_TRUE(build_keyed_heartbeat(1, 2, 3, std::string(32, 'k'), "id").empty());
    EXPECT_TRUE(build_keyed_heartbeat(1, 2, 3, kKey, std::string(100, 'i')).empty());
    EXPECT_TRUE(build_heartbeat(1, 0, std::string(100, 'i')).empty());
    EXPECT_TRUE(build_register(1, 0x1000000, "").empty());
    EXPECT_TRUE(build_register(1, 0, "").empty());
    EXPECT_TRUE(build_lookup(std::string(100, 'u')).empty());
    // The id field runs from 4 to 104, 100 bytes, so 99 characters and their zero fit and 100 do
    // not.
    EXPECT_EQ(build_lookup(std::string(99, 'u')).size(), 104u);
    // 16 characters leave no room for a zero in the 16-byte address field, which ends where the
    // port starts at 20.
    EXPECT_TRUE(build_nat_probe("255.255.255.255x", 1, 0).empty());
}

TEST(Datagrams, HeaderNeedsMagicAndFourBytes) {
    uint16_t c = 0;
    const uint8_t ok[] = {0x12, 0x20, 0xe9, 0x03};
    const uint8_t bad[] = {0x20, 0x12, 0xe9, 0x03};
    EXPECT_TRUE(read_header(ok, 4, c));
    EXPECT_EQ(c, kCmdEchoAnswer);
    EXPECT_FALSE(read_header(ok, 3, c));
    // The same bytes swapped fail, so the magic must be in the order kry::put_le16 writes it in
    // the hand-built datagrams.
    EXPECT_FALSE(read_header(bad, 4, c));
    EXPECT_FALSE(read_header(nullptr, 4, c));
}

// Fixed text fields: a text is cut to leave the field's last byte zero, so that it reads back
// (cut); a field without a zero reads as nothing.
TEST(Datagrams, FixedTextFieldsKeepTheirZero) {
    struct Case {
        std::string text;
        std::string back;
    };
    // In an 8-byte field up to 7 characters are kept; 8 or more are cut to the first 7.
    for (const Case& c : {Case{"", ""}, Case{"abc", "abc"}, Case{"abcdefg", "abcdefg"}, Case{"abcdefgh", "abcdefg"},
                          Case{"abcdefghijkl", "abcdefg"}}) {
        uint8_t field[10] = {};
        std::memset(field + 8, 0x7e, 2); // past the field: must stay untouched
        p2p::put_field_text(field, 8, c.text);
        EXPECT_EQ(field[7], 0) << c.text;
        EXPECT_EQ(field[8], 0x7e) << c.text;
        std::string out;
        ASSERT_TRUE(p2p::field_text(field, 8, out)) << c.text;
        EXPECT_EQ(out, c.back);
    }
    uint8_t full[4] = {'a', 'b', 'c', 'd'};
    std::string out;
    // With no zero anywhere in the field, field_text fails instead of reading past it.
    EXPECT_FALSE(p2p::field_text(full, sizeof full, out));
}

TEST(Datagrams, ServerListIsDecryptedAndBounded) {
    auto d = hex(
        "12208a134433221102000000000000002000000067189449071472bed53550285a6bd627f72e34703dd395cb12f18223d5"
        "9658de");
    std::vector<ServerAddress> list;
    // The list's length sits at 16 and its encrypted text starts at 20.
    ASSERT_TRUE(parse_server_list(d.data(), d.size(), list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].address, "127.0.0.1");
    EXPECT_EQ(list[0].port, 8000);
    EXPECT_EQ(list[1].address, "127.0.0.2");
    EXPECT_EQ(list[1].port, 8001);

    // A length past the datagram, a short datagram, a zero length: dropped.
    auto over = d;
    // 33 claims more text than the datagram holds, and 19 bytes do not even reach the text at 20.
    kry::put_le32(&over[16], 33);
    EXPECT_FALSE(parse_server_list(over.data(), over.size(), list));
    EXPECT_FALSE(parse_server_list(d.data(), 19, list));
    auto zero = d;
    kry::put_le32(&zero[16], 0);
    EXPECT_FALSE(parse_server_list(zero.data(), zero.size(), list));
    // A truncated datagram whose length still fits decrypts its whole blocks only.
    auto cut = d;
    // 16 bytes after the 20-byte header are two 8-byte TEA blocks, enough for the first line only,
    // so one server is parsed.
    kry::put_le32(&cut[16], 16);
    cut.resize(36);
    ASSERT_TRUE(parse_server_list(cut.data(), cut.size(), list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].port, 8000);
}

TEST(Datagrams, ServerListSkipsBadLines) {
    // Build a list in the clear, encrypt with the header as key.
    const std::string text =
        "not-an-ip:80\n10.0.0.1:0\n10.0.0.1:65536\n10.0.0.1:\n1.2.3.4:99x\n10.0.0.2:9000\r\n";
    // The text is zero-padded to whole TEA blocks, and the key comes from the datagram's own
    // header bytes, which is where parse_server_list takes it from.
    std::vector<uint8_t> d(20 + tea_padded(text.size()), 0);
    kry::put_le16(&d[0], kMagic);
    kry::put_le16(&d[2], kCmdServerList);
    kry::put_le32(&d[16], uint32_t(tea_padded(text.size())));
    std::memcpy(&d[20], text.data(), text.size());
    tea_encrypt(&d[20], d.size() - 20, tea_key_from_bytes(d.data()));
    std::vector<ServerAddress> list;
    // Bad lines (no IP, port 0, port 65536, an empty port, trailing characters) are skipped rather
    // than failing the list, and a line ending in a carriage return and newline is kept.
    ASSERT_TRUE(parse_server_list(d.data(), d.size(), list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].address, "10.0.0.2");
    EXPECT_EQ(list[0].port, 9000);
}

TEST(Datagrams, EchoAnswer) {
    // An echo answer is 32 bytes: the seen address in a 16-byte field from 4, the port at 20,
    // seconds at 24, microseconds at 28.
    std::vector<uint8_t> d(32, 0);
    kry::put_le16(&d[0], kMagic);
    kry::put_le16(&d[2], kCmdEchoAnswer);
    std::memcpy(&d[4], "198.51.100.7", 12);
    kry::put_le16(&d[20], 4321);
    kry::put_le32(&d[24], 1000);
    kry::put_le32(&d[28], 250);
    EchoAnswer a;
    ASSERT_TRUE(parse_echo_answer(d.data(), d.size(), a));
    EXPECT_EQ(a.seen_address, "198.51.100.7");
    EXPECT_EQ(a.seen_port, 4321);
    EXPECT_EQ(a.seconds, 1000u);
    EXPECT_EQ(a.microseconds, 250u);
    // Rejected cases: one byte short, an address field with no zero, and text that is not an IP
    // address.
    EXPECT_FALSE(parse_echo_answer(d.data(), 31, a));
    auto noterm = d;
    std::memset(&noterm[4], '1', 16);
    EXPECT_FALSE(parse_echo_answer(noterm.data(), noterm.size(), a));
    auto notip = d;
    std::memcpy(&notip[4], "hello", 6);
    EXPECT_FALSE(parse_echo_answer(notip.data(), notip.size(), a));
}

TEST(Datagrams, KeyedAckCases) {
    const auto good = hex(
        "1220f503010000000700000000000060d1531ee605ba4c3869e43a03f71125debc856a826c05ab47489575c9fca938d3");
    // Acks are checked against the given time and window: with t and 10, t+10 is accepted while
    // t+11 and t-11 are stale.
    const uint32_t t = 0x60000000;
    uint32_t interval = 0;
    EXPECT_EQ(parse_keyed_heartbeat_ack(good.data(), good.size(), t, 10, kKey, interval), KeyedAck::Accepted);
    EXPECT_EQ(interval, 7u);
    EXPECT_EQ(parse_keyed_heartbeat_ack(good.data(), good.size(), t + 10, 10, kKey, interval),
              KeyedAck::Accepted);
    EXPECT_EQ(parse_keyed_heartbeat_ack(good.data(), good.size(), t + 11, 10, kKey, interval),
              KeyedAck::Stale);
    EXPECT_EQ(parse_keyed_heartbeat_ack(good.data(), good.size(), t - 11, 10, kKey, interval),
              KeyedAck::Stale);
    EXPECT_EQ(parse_keyed_heartbeat_ack(good.data(), good.size(), t, 10, "other", interval),
              KeyedAck::WrongKey);
    // 47 bytes are malformed, a zero at offset 4 is a refusal, and a flipped bit at byte 40 reads
    // as a wrong key, not as malformed.
    EXPECT_EQ(parse_keyed_heartbeat_ack(good.data(), 47, t, 10, kKey, interval), KeyedAck::Malformed);
    auto refused = good;
    kry::put_le32(&refused[4], 0);
    EXPECT_EQ(parse_keyed_heartbeat_ack(refused.data(), refused.size(), t, 10, kKey, interval),
              KeyedAck::Refused);
    auto tampered = good;
    tampered[40] ^= 1;
    EXPECT_EQ(parse_keyed_heartbeat_ack(tampered.data(), tampered.size(), t, 10, kKey, interval),
              KeyedAck::WrongKey);
}

TEST(Datagrams, PlainAcksIdentityAndRegistration) {
    uint8_t ack[8] = {0x12, 0x20, 0xfe, 0x03, 45, 0, 0, 0}; // 1022
    uint32_t interval = 0;
    // A plain ack is 8 bytes with the interval at 4; two command codes are accepted, and others
    // such as 1001 are not.
    ASSERT_TRUE(parse_heartbeat_ack(ack, 8, interval));
    EXPECT_EQ(interval, 45u);
    ack[2] = 0xeb; // 1003
    EXPECT_TRUE(parse_heartbeat_ack(ack, 8, interval));
    EXPECT_FALSE(parse_heartbeat_ack(ack, 7, interval));
    ack[2] = 0xe9; // 1001 is not an ack
    EXPECT_FALSE(parse_heartbeat_ack(ack, 8, interval));

    std::vector<uint8_t> id = {0x12, 0x20, 0xef, 0x03};
    std::string s;
    // The identity is the text after the 4-byte header, up to its zero or to the end if there is
    // none; 100 characters or a control character make it invalid.
    EXPECT_FALSE(parse_identity_assigned(id.data(), id.size(), s)); // no text
    for (char c : std::string("dev42"))
        id.push_back(uint8_t(c));
    ASSERT_TRUE(parse_identity_assigned(id.data(), id.size(), s)); // unterminated at the end: whole rest
    EXPECT_EQ(s, "dev42");
    id.push_back(0);
    id.push_back('x');
    ASSERT_TRUE(parse_identity_assigned(id.data(), id.size(), s));
    EXPECT_EQ(s, "dev42");
    std::vector<uint8_t> longid = {0x12, 0x20, 0xef, 0x03};
    longid.insert(longid.end(), 100, 'a');
    EXPECT_FALSE(parse_identity_assigned(longid.data(), longid.size(), s));
    std::vector<uint8_t> ctrl = {0x12, 0x20, 0xef, 0x03, 'a', '\n', 'b', 0};
    EXPECT_FALSE(parse_identity_assigned(ctrl.data(), ctrl.size(), s));

    const auto reg = hex("1220f7030100000000000060000000008c57c023674a33aa");
    uint32_t value = 0;
    // The answer matches only the number it was built for, 4242, and needs all 24 bytes.
    ASSERT_TRUE(parse_register_answer(reg.data(), reg.size(), 4242, value));
    EXPECT_EQ(value, 1u);
    EXPECT_FALSE(parse_register_answer(reg.data(), reg.size(), 4243, value));
    EXPECT_FALSE(parse_register_answer(reg.data(), 23, 4242, value));
}

TEST(Datagrams, LookupAnswerCases) {
    const std::string json = R"({"ip4address":"203.0.113.9","wanport":"34567"})";
    LookupAnswer a;
    auto found = lookup_answer(1, "203.0.113.9:34567", json, uint32_t(json.size()));
    ASSERT_EQ(parse_lookup_answer(found.data(), found.size(), a), 0);
    EXPECT_EQ(a.address, "203.0.113.9:34567");
    EXPECT_EQ(a.status_text, json);

    // Only the low 16 bits of the length count.
    auto high = lookup_answer(1, "203.0.113.9:34567", json, uint32_t(json.size()) | 0x10000u);
    ASSERT_EQ(parse_lookup_answer(high.data(), high.size(), a), 0);
    EXPECT_EQ(a.status_text, json);

    auto none = lookup_answer(0, "", "", 0);
    // 106 bytes just cover the 16-bit flag at 104 and 105.
    EXPECT_EQ(parse_lookup_answer(none.data(), none.size(), a), -1);
    EXPECT_EQ(parse_lookup_answer(none.data(), 106, a), -1); // a short "not found" still says so

    // Found answers need all 148 fixed bytes; one byte short, a length one past the text, a
    // 36-character address with no zero, a wrong command or a broken magic all give -2.
    EXPECT_EQ(parse_lookup_answer(found.data(), 147, a), -2); // short
    auto past = lookup_answer(1, "1.2.3.4:5", json, uint32_t(json.size() + 1));
    EXPECT_EQ(parse_lookup_answer(past.data(), past.size(), a), -2); // length past the end
    auto noterm = lookup_answer(1, std::string(36, '7'), json, uint32_t(json.size()));
    EXPECT_EQ(parse_lookup_answer(noterm.data(), noterm.size(), a), -2); // address unterminated
    auto wrong = found;
    kry::put_le16(&wrong[2], kCmdEchoAnswer);
    EXPECT_EQ(parse_lookup_answer(wrong.data(), wrong.size(), a), -2);
    wrong = found;
    wrong[0] = 0;
    EXPECT_EQ(parse_lookup_answer(wrong.data(), wrong.size(), a), -2);
}

TEST(Datagrams, ServerRequestIsBounded) {
    // A server request shares the lookup answer layout but reads a 32-bit value at 104 over the
    // found flag, the id field as its text, the address field as text2, and the 8 bytes from 148
    // as its payload.
    auto d = lookup_answer(0, "text2", "payload!", 8);
    kry::put_le32(&d[104], 77);
    ServerRequest r;
    ASSERT_TRUE(parse_server_request(d.data(), d.size(), r));
    EXPECT_EQ(r.text, "ABCD1234");
    EXPECT_EQ(r.value, 77u);
    EXPECT_EQ(r.text2, "text2");
    EXPECT_EQ(r.payload.size(), 8u);
    // A length of 9 with 8 bytes present, the largest 32-bit length, and a datagram one byte short
    // of 148 are all refused.
    kry::put_le32(&d[144], 9);
    EXPECT_FALSE(parse_server_request(d.data(), d.size(), r));
    kry::put_le32(&d[144], 0xFFFFFFFF);
    EXPECT_FALSE(parse_server_request(d.data(), d.size(), r));
    EXPECT_FALSE(parse_server_request(d.data(), 147, r));
}
