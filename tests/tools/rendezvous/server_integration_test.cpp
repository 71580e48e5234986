// The simulated rendezvous server, spoken to with raw datagrams from loopback sockets.
#include "tools/rendezvous/RendezvousServer.h"

#include "LoopbackUdpSocket.h"

#include "sdk/base/ByteOrder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace server_integration_test {

using kry::get_le16;
using kry::get_le32;
using kry::put_le16;
using kry::put_le32;

namespace {

using Sock = LoopbackUdpSocket;

// Zero-filled datagram of `size` bytes: a fixed little-endian leading word, then the command at
// bytes 2–3; callers write the body at fixed offsets.
std::vector<uint8_t> frame(uint16_t cmd, size_t size) {
    std::vector<uint8_t> d(size, 0);
    put_le16(&d[0], 0x2012);
    put_le16(&d[2], cmd);
    return d;
}

// Datagrams under 4 bytes, including the empty vector a timed-out recv gives, yield 0, so a
// command check fails instead of reading past the end.
uint16_t cmd_of(const std::vector<uint8_t>& d) {
    return d.size() >= 4 ? get_le16(&d[2]) : 0;
}

const std::string kKey = "C3D4E5F6A7B8C9D0E1F2A3B4C5D6E7";

// The size 49 + identity leaves one zero byte after the identity; e.g. "phone-1" gives 56 bytes,
// identity at 48–54, byte 55 zero.
std::vector<uint8_t> keyed_heartbeat(const std::string& key, const std::string& identity) {
    auto d = frame(1012, 49 + identity.size());
    put_le32(&d[4], uint32_t(time(nullptr)));
    put_le32(&d[8], 0x1234);
    std::memcpy(&d[16], key.data(), key.size());
    // The cipher's key is the frame's own first 16 bytes, so the time and the value at 8 must be
    // written before this call.
    rdv::tea_crypt(&d[16], 32, d.data(), false);
    std::memcpy(&d[48], identity.data(), identity.size());
    return d;
}

} // namespace

TEST(RendezvousSim, TeaMatchesPublishedVector) {
    // Key 01234567 12345678 23456789 3456789A, plain 01020304 05060708 -> 773dc179 878a81c0.
    uint8_t key[16], block[8];
    const uint32_t k[4] = {0x01234567, 0x12345678, 0x23456789, 0x3456789A};
    for (int i = 0; i < 4; ++i)
        put_le32(key + 4 * i, k[i]);
    put_le32(block, 0x01020304);
    put_le32(block + 4, 0x05060708);
    // false enciphers and true deciphers, so the second call must give back the plain first word.
    rdv::tea_crypt(block, 8, key, false);
    EXPECT_EQ(get_le32(block), 0x773dc179u);
    EXPECT_EQ(get_le32(block + 4), 0x878a81c0u);
    rdv::tea_crypt(block, 8, key, true);
    EXPECT_EQ(get_le32(block), 0x01020304u);
}

TEST(RendezvousSim, ListsItsListenersAndEchoes) {
    rdv::RendezvousServer s;
    ASSERT_TRUE(s.start());
    ASSERT_EQ(s.listeners(), 2u);
    EXPECT_EQ(s.address(1), "127.0.0.2");
    Sock c;
    auto req = frame(5001, 12);
    c.send("127.0.0.1", s.port(0), req);
    auto list = c.recv(2000);
    ASSERT_EQ(cmd_of(list), 5002);
    // The list's text length is at 16 and the text, enciphered with the reply's first 16 bytes as
    // key, fills the rest exactly.
    const uint32_t n = get_le32(&list[16]);
    ASSERT_EQ(list.size(), 20 + n);
    rdv::tea_crypt(&list[20], n, list.data(), true);
    const std::string text(reinterpret_cast<const char*>(&list[20]));
    EXPECT_EQ(text,
              "127.0.0.1:" + std::to_string(s.port(0)) + "\n127.0.0.2:" + std::to_string(s.port(1)) + "\n");

    auto echo = frame(1000, 12);
    put_le32(&echo[4], 111);
    put_le32(&echo[8], 222);
    c.send("127.0.0.2", s.port(1), echo);
    std::string from;
    auto ans = c.recv(2000, &from);
    ASSERT_EQ(cmd_of(ans), 1001);
    ASSERT_EQ(ans.size(), 32u);
    EXPECT_EQ(from, "127.0.0.2");
    // The echo reply carries the sender's address as text at 4, its port at 20, and the two words
    // sent at 24 and 28.
    EXPECT_STREQ(reinterpret_cast<const char*>(&ans[4]), "127.0.0.1");
    EXPECT_EQ(get_le16(&ans[20]), c.port);
    EXPECT_EQ(get_le32(&ans[24]), 111u);
    EXPECT_EQ(get_le32(&ans[28]), 222u);
}

TEST(RendezvousSim, KeyedHeartbeatAcceptedOrRefused) {
    rdv::ServerOptions o;
    // An arbitrary interval, checked below to come back at offset 8 of the acknowledgement.
    o.faults.interval = 17;
    rdv::RendezvousServer s(o);
    ASSERT_TRUE(s.start());
    Sock c;
    c.send("127.0.0.1", s.port(0), keyed_heartbeat(kKey, "phone-1"));
    auto ack = c.recv(2000);
    ASSERT_EQ(cmd_of(ack), 1013);
    ASSERT_EQ(ack.size(), 48u);
    // 1 at offset 4 marks the key accepted; 12 holds the server's clock, allowed 2 s of drift.
    EXPECT_EQ(get_le32(&ack[4]), 1u);
    EXPECT_EQ(get_le32(&ack[8]), 17u);
    EXPECT_LE(std::abs(int64_t(get_le32(&ack[12])) - int64_t(time(nullptr))), 2);
    // The key comes back enciphered the same way, keyed by the acknowledgement's own header.
    rdv::tea_crypt(&ack[16], 32, ack.data(), true);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ack[16])), kKey);
    auto rec = s.client("phone-1");
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(rec->seen.port, c.port);

    // A wrong key is still acknowledged, with 0 at offset 4, and the identity is not recorded.
    c.send("127.0.0.1", s.port(0), keyed_heartbeat("WRONG", "phone-2"));
    ack = c.recv(2000);
    ASSERT_EQ(cmd_of(ack), 1013);
    EXPECT_EQ(get_le32(&ack[4]), 0u);
    EXPECT_FALSE(s.client("phone-2").has_value());

    // Short datagrams get nothing.
    c.send("127.0.0.1", s.port(0), frame(1012, 48));
    // 48 bytes is one short of the shortest heartbeat (49 with an empty identity), so no reply
    // comes within 100 ms.
    EXPECT_TRUE(c.recv(100).empty());
}

TEST(RendezvousSim, ProbeIsAnsweredFromTheNamedListener) {
    rdv::RendezvousServer s;
    ASSERT_TRUE(s.start());
    Sock c;
    auto probe = frame(1018, 24);
    // The probe names the listener to answer from: its address at 4 and port at 20.
    std::memcpy(&probe[4], "127.0.0.2", 9);
    put_le16(&probe[20], s.port(1));
    put_le16(&probe[22], 1);
    c.send("127.0.0.1", s.port(0), probe);
    std::string from;
    uint16_t from_port = 0;
    auto ans = c.recv(2000, &from, &from_port);
    EXPECT_EQ(cmd_of(ans), rdv::kProbeAnswer);
    EXPECT_EQ(from, "127.0.0.2");
    EXPECT_EQ(from_port, s.port(1));

    rdv::Faults f;
    // With listener 1 barred from answering, the probe naming it gets no answer from any socket.
    f.probe_answer_mask = 1; // socket 0 only
    s.set_faults(f);
    c.send("127.0.0.1", s.port(0), probe);
    EXPECT_TRUE(c.recv(150).empty());
}

TEST(RendezvousSim, LookupAnswersFromItsTable) {
    rdv::RendezvousServer s;
    ASSERT_TRUE(s.start());
    const std::string json = R"({"ip4address":"203.0.113.9","wanport":"34567"})";
    s.add_device("ABCD1234", "203.0.113.9:34567", json);
    Sock c;
    // Lookup of 104 bytes with the device id at 4; the reply holds a found flag at 104, the
    // address at 108, the JSON length at 144 and the JSON from 148.
    auto q = frame(1010, 104);
    std::memcpy(&q[4], "ABCD1234", 8);
    c.send("127.0.0.1", s.port(0), q);
    auto a = c.recv(2000);
    ASSERT_EQ(cmd_of(a), 1011);
    ASSERT_GE(a.size(), 148u);
    EXPECT_EQ(get_le16(&a[104]), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(&a[108]), "203.0.113.9:34567");
    EXPECT_EQ(get_le32(&a[144]), json.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a[148]), json.size()), json);

    std::memcpy(&q[4], "UNKNOWN1", 8);
    c.send("127.0.0.1", s.port(0), q);
    a = c.recv(2000);
    ASSERT_EQ(cmd_of(a), 1011);
    EXPECT_EQ(get_le16(&a[104]), 0);

    rdv::Faults f;
    f.silent = true;
    s.set_faults(f);
    c.send("127.0.0.1", s.port(0), q);
    EXPECT_TRUE(c.recv(150).empty());
    // Silent mode still counts what arrives: all three lookups, the unanswered one included.
    EXPECT_EQ(s.received(1010), 3u);
}

TEST(RendezvousSim, ExtraHandlerSeesOtherCommands) {
    rdv::RendezvousServer s;
    ASSERT_TRUE(s.start());
    // The handler sees commands the server does not answer itself; returning false declines one.
    // This answers 1004 on the listener it arrived at, with the received length at 8.
    s.set_extra_handler([](rdv::RendezvousServer& srv, size_t li, const rdv::Peer& from, uint16_t cmd,
                           const uint8_t*, size_t len) {
        if (cmd != 1004) return false;
        auto d = frame(1005, 12);
        put_le32(&d[8], uint32_t(len));
        return srv.send(li, from, d);
    });
    Sock c;
    c.send("127.0.0.1", s.port(0), frame(1004, 504));
    auto a = c.recv(2000);
    ASSERT_EQ(cmd_of(a), 1005);
    EXPECT_EQ(get_le32(&a[8]), 504u);
}

}  // namespace server_integration_test
