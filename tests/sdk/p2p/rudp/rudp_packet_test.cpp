// Golden bytes of every packet type and the decoder's bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/p2p/rudp/RudpPacket.h"
#include "sdk/base/ByteOrder.h"

using namespace kry::rudp;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the first n bytes of an encoder's buffer so they can be compared with a golden vector.
Bytes bytes_of(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

} // namespace

TEST(RudpPacket, PingAndPongGoldenBytes) {
    uint8_t buf[kMaxPacket];
    // The ping is 20 bytes. The type sits as a big-endian 16-bit value at offset 2 (0x1000 here),
    // then the two time words, pongs 9 in four bytes, pool_blocks 368 = 0x0170 and free_blocks 300
    // = 0x012c in two bytes each.
    PingFields f{{0x01020304, 0x00050607}, 9, 368, 300};
    const Bytes ping = {0x12, 0x01, 0x10, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x05, 0x06, 0x07,
                        0x00, 0x00, 0x00, 0x09, 0x01, 0x70, 0x01, 0x2c};
    EXPECT_EQ(bytes_of(buf, encode_ping(buf, PacketType::Ping, f)), ping);
    Bytes pong = ping;
    // A pong is the same datagram with type 0x1001, so only the low byte of the type differs.
    pong[3] = 0x01;
    EXPECT_EQ(bytes_of(buf, encode_ping(buf, PacketType::Pong, f)), pong);

    Packet pk;
    ASSERT_EQ(decode(pong.data(), pong.size(), pk), kDecodeOk);
    EXPECT_EQ(pk.type, PacketType::Pong);
    EXPECT_EQ(pk.ping.time, f.time);
    EXPECT_EQ(pk.ping.pongs, 9u);
    EXPECT_EQ(pk.ping.pool_blocks, 368);
    EXPECT_EQ(pk.ping.free_blocks, 300);
}

TEST(RudpPacket, DataGoldenBytes) {
    uint8_t buf[kMaxPacket];
    // The sequence number goes at offset 4 and the length at offset 8. The payload starts after
    // the 16-byte header, so three payload bytes give 19.
    DataHeader h{0x0A0B0C0D, 3, 1, 5};
    const size_t n = encode_data_header(buf, h);
    std::memcpy(buf + kDataHeader, "abc", 3);
    const Bytes want = {0x12, 0x01, 0x10, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x03,
                        0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 'a',  'b',  'c'};
    ASSERT_EQ(n, 19u);
    EXPECT_EQ(bytes_of(buf, n), want);

    Packet pk;
    ASSERT_EQ(decode(want.data(), want.size(), pk), kDecodeOk);
    EXPECT_EQ(pk.data.seq, 0x0A0B0C0Du);
    EXPECT_EQ(pk.data.len, 3);
    EXPECT_EQ(pk.data.last, 1);
    EXPECT_EQ(pk.data.hint, 5);
    EXPECT_EQ(std::memcmp(pk.payload, "abc", 3), 0);
}

TEST(RudpPacket, AckGoldenBytes) {
    uint8_t buf[kMaxPacket];
    const uint32_t missing[] = {7, 9};
    // The ack header is 16 bytes: free_blocks 256 = 0x0100 at 4, the count at 6, highest at 8,
    // four zero bytes, then each missing number as a big-endian 32-bit value.
    const Bytes want = {0x12, 0x01, 0x10, 0x03, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0A,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x09};
    EXPECT_EQ(bytes_of(buf, encode_ack(buf, 256, 10, missing, 2)), want);

    Packet pk;
    ASSERT_EQ(decode(want.data(), want.size(), pk), kDecodeOk);
    EXPECT_EQ(pk.ack.free_blocks, 256);
    EXPECT_EQ(pk.ack.highest, 10u);
    ASSERT_EQ(pk.ack.count, 2);
    EXPECT_EQ(pk.ack.missing(0), 7u);
    EXPECT_EQ(pk.ack.missing(1), 9u);
}

TEST(RudpPacket, AckOfMostNumbersFillsExactly1400Bytes) {
    uint8_t buf[kMaxPacket];
    std::vector<uint32_t> missing(400, 3);
    // 400 numbers are offered but only 16 + 346 * 4 = 1,400 bytes fit. The encoder writes 346 and
    // stores 346 as the count at offset 6.
    EXPECT_EQ(encode_ack(buf, 0, 1, missing.data(), uint16_t(missing.size())), kMaxPacket);
    EXPECT_EQ(kry::get_be16(buf + 6), 346);
    Packet pk;
    EXPECT_EQ(decode(buf, kMaxPacket, pk), kDecodeOk);
}

TEST(RudpPacket, ProbeMtuAndCloseGoldenBytes) {
    uint8_t buf[kMaxPacket];
    const TimeStamp t{0x11223344, 0x000A0B0C};
    // A probe carries the last sequence number sent (42 = 0x2A) before the timestamp, 16 bytes in
    // all; a close carries only the timestamp, 12 bytes.
    EXPECT_EQ(bytes_of(buf, encode_probe(buf, {42, t})),
              (Bytes{0x12, 0x01, 0x10, 0x04, 0x00, 0x00, 0x00, 0x2A, 0x11, 0x22, 0x33, 0x44, 0x00, 0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(bytes_of(buf, encode_close(buf, t)),
              (Bytes{0x12, 0x01, 0x10, 0x07, 0x11, 0x22, 0x33, 0x44, 0x00, 0x0A, 0x0B, 0x0C}));

    // An MTU probe is padded to the size it tests, with the size (1272 = 0x04F8) at offset 12 so
    // the answer can name it.
    ASSERT_EQ(encode_mtu_probe(buf, t, 1272), 1272u);
    EXPECT_EQ(bytes_of(buf, 16),
              (Bytes{0x12, 0x01, 0x10, 0x05, 0x11, 0x22, 0x33, 0x44, 0x00, 0x0A, 0x0B, 0x0C, 0x04, 0xF8, 0x00, 0x00}));
    for (size_t i = 14; i < 1272; ++i) ASSERT_EQ(buf[i], 0) << i;
    uint8_t answer[kMaxPacket];
    // The answer is only the probe's first 16 bytes with the type changed to 0x1006, so it stays
    // small whatever size was probed.
    ASSERT_EQ(encode_mtu_answer(answer, buf), 16u);
    EXPECT_EQ(bytes_of(answer, 16),
              (Bytes{0x12, 0x01, 0x10, 0x06, 0x11, 0x22, 0x33, 0x44, 0x00, 0x0A, 0x0B, 0x0C, 0x04, 0xF8, 0x00, 0x00}));
    Packet pk;
    ASSERT_EQ(decode(answer, 16, pk), kDecodeOk);
    EXPECT_EQ(pk.type, PacketType::MtuAnswer);
    EXPECT_EQ(pk.mtu.size, 1272);
    EXPECT_EQ(pk.mtu.time, t);
}

// Each step is 64 bytes below the last, from 1,400 down to a floor of 512. At step 13 that is 1400
// - 832 = 568; step 14 would be 504, so it is clamped to 512.
TEST(RudpPacket, MtuProbeSizesStepDownBy64To512) {
    EXPECT_EQ(mtu_probe_size(0), 1400);
    EXPECT_EQ(mtu_probe_size(1), 1336);
    EXPECT_EQ(mtu_probe_size(2), 1272);
    EXPECT_EQ(mtu_probe_size(13), 568);
    EXPECT_EQ(mtu_probe_size(14), 512);
    EXPECT_EQ(mtu_probe_size(15), 512);
    EXPECT_EQ(mtu_probe_size(100000), 512);
    // 1,400, 64 and 512 are all multiples of 8, so every probe size is too.
    for (unsigned i = 0; i < 20; ++i) EXPECT_EQ(mtu_probe_size(i) % 8, 0);
}

struct BadCase {
    const char* name;
    Bytes bytes;
    int error;
};

class RudpPacketBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(RudpPacketBad, IsRefusedWithItsCode) {
    Packet pk;
    const Bytes& b = GetParam().bytes;
    EXPECT_EQ(decode(b.data(), b.size(), pk), GetParam().error);
}

namespace {

// A zero-filled datagram of the given total length with the two leading bytes and the type set;
// every other field is zero.
Bytes start(uint16_t type, size_t total) {
    Bytes b(total, 0);
    b[0] = 0x12;
    b[1] = 0x01;
    kry::put_be16(b.data() + 2, type);
    return b;
}

// Writes the claimed payload length at offset 8, where the decoder reads it.
Bytes data_claiming(uint16_t len, size_t total) {
    Bytes b = start(0x1002, total);
    kry::put_be16(b.data() + 8, len);
    return b;
}

// Writes the claimed number of missing entries at offset 6.
Bytes ack_claiming(uint16_t count, size_t total) {
    Bytes b = start(0x1003, total);
    kry::put_be16(b.data() + 6, count);
    return b;
}

// Writes the size an MTU answer names at offset 12.
Bytes mtu_answer_of(uint16_t size) {
    Bytes b = start(0x1006, 16);
    kry::put_be16(b.data() + 12, size);
    return b;
}

} // namespace

// Valid types run from 0x1000 to 0x1007 and datagrams may not exceed 1,400 bytes. Minimum lengths
// are 20 for a ping, 16 for data, ack and probe, and 12 for a close. Claimed lengths are checked
// against the datagram and the 1,384-byte block. An ack list of 3 needs 16 + 12 = 28 bytes, not
// 24, and 347 entries is one more than fits. An MTU answer naming 100 or 1,401 is out of range.
INSTANTIATE_TEST_SUITE_P(
    Bounds, RudpPacketBad,
    ::testing::Values(BadCase{"empty", {}, kErrShort}, BadCase{"three_bytes", {0x12, 0x01, 0x10}, kErrShort},
                      BadCase{"bad_magic", Bytes{0x13, 0x01, 0x10, 0x07, 0, 0, 0, 0, 0, 0, 0, 0}, kErrMagic},
                      BadCase{"type_below", start(0x0FFF, 20), kErrType},
                      BadCase{"type_above", start(0x1008, 20), kErrType},
                      BadCase{"too_long", start(0x1002, 1401), kErrTooLong},
                      BadCase{"short_ping", start(0x1000, 19), kErrShort},
                      BadCase{"short_data", start(0x1002, 15), kErrShort},
                      BadCase{"data_past_datagram", data_claiming(10, 16 + 9), kErrLength},
                      BadCase{"data_past_block", data_claiming(1385, 1400), kErrLength},
                      BadCase{"short_ack", start(0x1003, 15), kErrShort},
                      BadCase{"ack_list_past_datagram", ack_claiming(3, 16 + 8), kErrLength},
                      BadCase{"ack_list_too_long", ack_claiming(347, 1400), kErrCount},
                      BadCase{"short_probe", start(0x1004, 12), kErrShort},
                      BadCase{"short_close", start(0x1007, 11), kErrShort},
                      BadCase{"mtu_answer_small", mtu_answer_of(100), kErrMtuSize},
                      BadCase{"mtu_answer_large", mtu_answer_of(1401), kErrMtuSize}),
    [](const auto& info) { return std::string(info.param.name); });
