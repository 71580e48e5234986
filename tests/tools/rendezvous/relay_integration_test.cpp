// The simulated rendezvous server's introductions (1004/1005) and relay (3001-3003), spoken to
// with raw datagrams from loopback sockets.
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

using kry::get_le16;
using kry::get_le32;
using kry::put_le16;
using kry::put_le32;

namespace {

using RSock = LoopbackUdpSocket;

// Zero-filled frame with 0x2012 at byte 0 and the command at byte 2, both little-endian.
std::vector<uint8_t> frame(uint16_t cmd, size_t size) {
    std::vector<uint8_t> d(size, 0);
    put_le16(&d[0], 0x2012);
    put_le16(&d[2], cmd);
    return d;
}

// Copies without a terminator: the zero fill of frame() ends the string, and the caller keeps it
// inside the buffer.
void put_str(std::vector<uint8_t>& d, size_t off, const std::string& s) {
    std::memcpy(&d[off], s.data(), s.size());
}

// Reads up to the first zero byte from off.
std::string str_at(const std::vector<uint8_t>& d, size_t off) {
    return std::string(reinterpret_cast<const char*>(&d[off]));
}

// Registers `identity` with a heartbeat without key (1021) and waits for its acknowledgement.
bool register_client(RSock& s, const rdv::RendezvousServer& server, const std::string& identity) {
    // The identity is padded to a multiple of 8 bytes ("DEVICE01": 8 stays 8, a 5-byte name takes
    // 8); its length goes at 16 and it is encrypted in place, keyed by the frame's first 16 bytes,
    // before the 1022 acknowledgement is awaited for up to 1 s.
    const size_t enc = (identity.size() + 7) / 8 * 8;
    auto d = frame(1021, 20 + enc);
    put_le32(&d[16], uint32_t(enc));
    put_str(d, 20, identity);
    rdv::tea_crypt(&d[20], enc, d.data(), false);
    s.send("127.0.0.1", server.port(0), d);
    return !s.recv_cmd(1022, 1000).empty();
}

std::vector<uint8_t> introduction(uint32_t conn, const std::string& identity, const std::string& wanted,
                                  uint32_t peer_conn, int32_t result = 0) {
    // 504-byte layout used here: conn at 4, sender identity at 8, wanted identity at 108, sender
    // address at 208 with its port at 224 left 0, a port at 226, a second address at 228, peer
    // conn at 328, a value at 356 and the signed result at 464.
    auto d = frame(1004, 504);
    put_le32(&d[4], conn);
    put_str(d, 8, identity);
    put_str(d, 108, wanted);
    put_str(d, 208, "10.9.8.7"); // what the sender believes; the server puts what it sees
    put_le16(&d[226], 4321);
    put_str(d, 228, "192.168.0.5");
    put_le32(&d[328], peer_conn);
    put_le32(&d[356], 53);
    put_le32(&d[464], uint32_t(result));
    return d;
}

std::vector<uint8_t> relay_request(uint16_t cmd, const std::string& id, uint32_t conn,
                                   const std::string& peer, uint32_t peer_conn) {
    // 212-byte layout: own identity at 4, own conn at 104, peer identity at 108, peer conn at 208.
    auto d = frame(cmd, 212);
    put_str(d, 4, id);
    put_le32(&d[104], conn);
    put_str(d, 108, peer);
    put_le32(&d[208], peer_conn);
    return d;
}

} // namespace

TEST(RendezvousIntroduction, RequestGoesToTheDeviceAndTheAnswerBack) {
    rdv::RendezvousServer server;
    ASSERT_TRUE(server.start());
    RSock phone, device;
    // The device must be registered before an introduction naming it can reach it.
    ASSERT_TRUE(register_client(device, server, "DEVICE01"));

    phone.send("127.0.0.1", server.port(0), introduction(11, "PHONE", "DEVICE01", 0));
    const auto req = device.recv_cmd(1004, 1000);
    ASSERT_EQ(req.size(), 504u);
    EXPECT_EQ(get_le32(&req[4]), 11u);
    EXPECT_EQ(str_at(req, 8), "PHONE");
    // The server overwrote the address at 208 and the port at 224 with the sender it saw.
    EXPECT_EQ(str_at(req, 208), "127.0.0.1"); // the phone as the server saw it
    EXPECT_EQ(get_le16(&req[224]), phone.port);
    EXPECT_EQ(get_le16(&req[226]), 4321); // the rest passes unchanged
    EXPECT_EQ(str_at(req, 228), "192.168.0.5");
    // The server also fills in its relay address at 332 and relay port at 348.
    EXPECT_EQ(str_at(req, 332), server.relay_address());
    EXPECT_EQ(get_le16(&req[348]), server.relay_port());
    EXPECT_NE(server.relay_address(), "127.0.0.1"); // clients read that as "no relay"

    // The device answers with its own conn 22 and names the phone's conn 11 at 328.
    device.send("127.0.0.1", server.port(0), introduction(22, "DEVICE01", "PHONE", 11));
    const auto ans = phone.recv_cmd(1004, 1000);
    ASSERT_EQ(ans.size(), 504u);
    EXPECT_EQ(get_le32(&ans[4]), 22u);
    EXPECT_EQ(get_le32(&ans[328]), 11u);
    EXPECT_EQ(get_le16(&ans[224]), device.port);
    // The phone also gets a 12-byte 1005 with its own conn 11 and result 1.
    const auto go = phone.recv_cmd(1005, 1000);
    ASSERT_EQ(go.size(), 12u);
    EXPECT_EQ(get_le32(&go[4]), 11u);
    EXPECT_EQ(int32_t(get_le32(&go[8])), 1);

    // An answer nobody asked for goes nowhere.
    device.send("127.0.0.1", server.port(0), introduction(23, "DEVICE01", "PHONE", 11));
    EXPECT_TRUE(phone.recv(100).empty());
}

TEST(RendezvousIntroduction, UnknownUidAndRefusalsComeBackAsNegativeResults) {
    rdv::RendezvousServer server;
    ASSERT_TRUE(server.start());
    RSock phone, device;
    ASSERT_TRUE(register_client(device, server, "DEVICE02"));

    // An unknown target comes back at once as a 1005 with the sender's conn 5 and result -1.
    phone.send("127.0.0.1", server.port(0), introduction(5, "PHONE", "NOBODY", 0));
    auto r = phone.recv_cmd(1005, 1000);
    ASSERT_EQ(r.size(), 12u);
    EXPECT_EQ(get_le32(&r[4]), 5u);
    EXPECT_EQ(int32_t(get_le32(&r[8])), -1);

    phone.send("127.0.0.1", server.port(0), introduction(6, "PHONE", "DEVICE02", 0));
    ASSERT_FALSE(device.recv_cmd(1004, 1000).empty());
    // The device's refusal, -3 in its result field, reaches the phone in the 1005.
    device.send("127.0.0.1", server.port(0), introduction(30, "DEVICE02", "PHONE", 6, -3));
    r = phone.recv_cmd(1005, 1000);
    ASSERT_EQ(r.size(), 12u);
    EXPECT_EQ(int32_t(get_le32(&r[8])), -3);
}

TEST(RendezvousRelay, PairsTwoSidesForwardsBothWaysAndReleases) {
    rdv::RendezvousServer server;
    ASSERT_TRUE(server.start());
    const std::string relay = server.relay_address();
    const uint16_t rport = server.relay_port();
    RSock a, b, stranger;

    // Each side names itself and the other side; the sides pair only when the numbers mirror: a
    // (PHONE 11, DEVICE 22) with b (DEVICE 22, PHONE 11), while b's first try with 99 does not
    // match.
    a.send(relay, rport, relay_request(3001, "PHONE", 11, "DEVICE", 22));
    EXPECT_TRUE(a.recv(100).empty()); // not ready while the other side is missing
    // A side that names other numbers does not pair.
    b.send(relay, rport, relay_request(3001, "DEVICE", 99, "PHONE", 11));
    EXPECT_TRUE(b.recv(100).empty());
    b.send(relay, rport, relay_request(3001, "DEVICE", 22, "PHONE", 11));
    // Once paired, both sides get a 3002 and the server counts one session.
    auto ra = a.recv_cmd(3002, 1000), rb = b.recv_cmd(3002, 1000);
    EXPECT_FALSE(ra.empty());
    EXPECT_FALSE(rb.empty());
    EXPECT_EQ(server.relay_sessions(), 1u);

    const std::vector<uint8_t> hello = {1, 2, 3, 4, 5};
    // Any datagram from a paired side goes to the other, sent from the relay address and port; the
    // two forwarded here make relayed() 2.
    a.send(relay, rport, hello);
    std::string from;
    uint16_t from_port = 0;
    EXPECT_EQ(b.recv(1000, &from, &from_port), hello);
    EXPECT_EQ(from, relay);
    EXPECT_EQ(from_port, rport);
    const std::vector<uint8_t> back = {9, 8, 7};
    b.send(relay, rport, back);
    EXPECT_EQ(a.recv(1000), back);
    EXPECT_EQ(server.relayed(), 2u);

    // Someone else's datagrams are not passed on.
    stranger.send(relay, rport, hello);
    EXPECT_TRUE(a.recv(100).empty());
    EXPECT_TRUE(b.recv(100).empty());

    // 3003 releases the session for both sides.
    a.send(relay, rport, relay_request(3003, "PHONE", 11, "DEVICE", 22));
    // A release gets no reply, and b's datagram afterwards no longer reaches a.
    EXPECT_TRUE(a.recv(50).empty());
    b.send(relay, rport, hello);
    EXPECT_TRUE(a.recv(100).empty());
    EXPECT_EQ(server.relay_sessions(), 0u);
}

TEST(RendezvousRelay, RelayOffNamesNoRelayAndForwardsNothing) {
    rdv::ServerOptions o;
    // With relay_off, introductions carry an empty relay address and port 0, and relay requests
    // are never paired.
    o.faults.relay_off = true;
    rdv::RendezvousServer server(o);
    ASSERT_TRUE(server.start());
    RSock phone, device, a, b;
    ASSERT_TRUE(register_client(device, server, "DEVICE03"));
    phone.send("127.0.0.1", server.port(0), introduction(1, "PHONE", "DEVICE03", 0));
    const auto req = device.recv_cmd(1004, 1000);
    ASSERT_EQ(req.size(), 504u);
    EXPECT_EQ(str_at(req, 332), "");
    EXPECT_EQ(get_le16(&req[348]), 0);
    // Sent to whatever relay address and port the server still reports; no 3002 comes back within
    // 100 ms.
    a.send(server.relay_address(), server.relay_port(), relay_request(3001, "PHONE", 1, "DEVICE03", 2));
    b.send(server.relay_address(), server.relay_port(), relay_request(3001, "DEVICE03", 2, "PHONE", 1));
    EXPECT_TRUE(a.recv(100).empty());
}
