// The rendezvous link core driven with a fake clock and hand-made server datagrams.
#include "sdk/p2p/RendezvousLink.h"

#include "sdk/base/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace link_test {

using namespace p2p;

namespace {

// Access key given to set_access_key and written into the keyed acknowledgements; an ack whose key
// field holds any other text is expected to be dropped.
const std::string kKey = "C3D4E5F6A7B8C9D0E1F2A3B4C5D6E7";
// Wall-clock start in microseconds (1700000000 s × 1,000,000), so the wall seconds the link
// reports stay 1700000000 for every millisecond these tests use.
constexpr int64_t kWall0 = 1700000000LL * 1000000;

// A parse failure counts as a test failure, but the endpoint is still returned, so the test goes
// on.
Endpoint ep(const char* ip, uint16_t port) {
    Endpoint e;
    EXPECT_TRUE(parse_ipv4(ip, e.ip));
    e.port = port;
    return e;
}

// Zero-filled datagram with the magic at bytes 0–1 and the command at bytes 2–3, both
// little-endian; callers fill the rest, and size must be at least 4.
std::vector<uint8_t> frame(uint16_t cmd, size_t size) {
    std::vector<uint8_t> d(size, 0);
    kry::put_le16(&d[0], kMagic);
    kry::put_le16(&d[2], cmd);
    return d;
}

// Server-list reply: padded length at byte 16, list text from byte 20, padded with zeros to
// tea_padded and encrypted in place with a key that tea_key_from_bytes takes from the start of the
// datagram, after the header is written.
std::vector<uint8_t> server_list(const std::string& text) {
    const size_t padded = tea_padded(text.size());
    auto d = frame(kCmdServerList, 20 + padded);
    kry::put_le32(&d[16], uint32_t(padded));
    std::memcpy(&d[20], text.data(), text.size());
    tea_encrypt(&d[20], padded, tea_key_from_bytes(d.data()));
    return d;
}

// Echo answer: the seen address as text from byte 4 (room for 16 bytes before the port), the seen
// port at 20, and bytes 4–11 of the answered echo copied to 24, so the answer returns the echo's
// own seconds and timestamp fields.
std::vector<uint8_t> echo_answer(const char* seen, uint16_t port, const std::vector<uint8_t>& echo) {
    auto d = frame(kCmdEchoAnswer, 32);
    std::memcpy(&d[4], seen, std::strlen(seen));
    kry::put_le16(&d[20], port);
    std::memcpy(&d[24], &echo[4], 8);
    return d;
}

// Keyed acknowledgement: status, interval in seconds and server time at 4, 8 and 12, then the
// 32-byte key field from byte 16, encrypted with the key taken from the datagram's start.
std::vector<uint8_t> keyed_ack(uint32_t status, uint32_t interval, uint32_t time, const std::string& key) {
    auto d = frame(kCmdKeyedHeartbeatAck, 48);
    kry::put_le32(&d[4], status);
    kry::put_le32(&d[8], interval);
    kry::put_le32(&d[12], time);
    std::memcpy(&d[16], key.data(), key.size());
    tea_encrypt(&d[16], 32, tea_key_from_bytes(d.data()));
    return d;
}

// Unencrypted 8-byte ack carrying only the interval; one byte shorter, it is expected to be
// dropped.
std::vector<uint8_t> plain_ack(uint16_t cmd, uint32_t interval) {
    auto d = frame(cmd, 8);
    kry::put_le32(&d[4], interval);
    return d;
}

// Gives 0 for datagrams too short to hold a command, so a comparison with a real command fails
// instead of reading past the end.
uint16_t command_of(const std::vector<uint8_t>& d) {
    return d.size() >= 4 ? kry::get_le16(&d[2]) : 0;
}

class LinkTest : public ::testing::Test {
protected:
    LinkTest() : link(timings(), [n = 0u]() mutable { return ++n; }) {
        link.set_server(server);
        link.set_interface_addresses({"192.0.2.10"});
    }
    static P2PTimings timings() {
        P2PTimings t;
        // The expected gaps in the retry and registration tests, such as 7000 ms after two
        // unanswered messages, are worked out with this unit at 1000 ms.
        t.interval_unit_ms = 1000;
        return t;
    }
    // Both clocks in microseconds and in step: at(20) gives {20000, kWall0 + 20000}.
    LinkClock at(int64_t ms) const { return {ms * 1000, kWall0 + ms * 1000}; }
    // out is cleared first, so after each call it holds only what that datagram or pass produced.
    RendezvousLink::Received feed(int64_t ms, Endpoint from, const std::vector<uint8_t>& d) {
        out.clear();
        return link.receive(at(ms), from, d.data(), d.size(), out);
    }
    RendezvousLink::Action pass(int64_t ms) {
        out.clear();
        return link.pass(at(ms), out);
    }
    // Through the server list and both echo answers (different servers, same seen port).
    void registered(const char* seen_b_port_differs = nullptr) {
        ASSERT_EQ(pass(0), RendezvousLink::Action::None);
        ASSERT_EQ(feed(1, server, server_list("127.0.0.1:8000\n127.0.0.2:8001\n")),
                  RendezvousLink::Received::Handled);
        ASSERT_EQ(out.size(), 2u);
        // Copied because the next feed clears out.
        auto e0 = out[0].bytes, e1 = out[1].bytes;
        ASSERT_EQ(feed(3, server, echo_answer("198.51.100.7", 4321, e0)), RendezvousLink::Received::Handled);
        ASSERT_EQ(feed(5, second, echo_answer("198.51.100.7", seen_b_port_differs ? 4400 : 4321, e1)),
                  RendezvousLink::Received::Handled);
    }

    Endpoint server = ep("127.0.0.1", 8000);
    Endpoint second = ep("127.0.0.2", 8001);
    RendezvousLink link;
    std::vector<RendezvousLink::Outgoing> out;
};

} // namespace

TEST(Identity, IsTheMd5OfAddressPortRttAndTime) {
    // Digest computed independently (RFC 1321) for "198.51.100.7:4321:1500:1700000000".
    EXPECT_EQ(make_identity("198.51.100.7", 4321, 1500, 1700000000), "a26b444c96b15e735efe00929a8eb6dc");
}

TEST_F(LinkTest, ServerListEchoesAndFirstAnswerDecideServerAndIdentity) {
    ASSERT_EQ(pass(0), RendezvousLink::Action::None);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].to, server);
    EXPECT_EQ(command_of(out[0].bytes), kCmdServerListRequest);
    // The list request counts as unanswered until a reply arrives.
    EXPECT_EQ(link.unanswered(), 1);
    // Not again within one receive wait.
    EXPECT_EQ(pass(100), RendezvousLink::Action::None);
    EXPECT_TRUE(out.empty());

    // A list from anyone but the server asked is dropped.
    EXPECT_EQ(feed(1, ep("127.0.0.9", 8000), server_list("127.0.0.1:8000\n")),
              RendezvousLink::Received::Dropped);
    ASSERT_EQ(feed(1, server, server_list("127.0.0.1:8000\n127.0.0.2:8001\n")),
              RendezvousLink::Received::Handled);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].to, server);
    EXPECT_EQ(out[1].to, second);
    EXPECT_EQ(command_of(out[0].bytes), kCmdEcho);
    // At 1 ms the echo carries the wall seconds and, at byte 8, 1000, the monotonic microseconds
    // of at(1).
    EXPECT_EQ(kry::get_le32(&out[0].bytes[4]), 1700000000u);
    EXPECT_EQ(kry::get_le32(&out[0].bytes[8]), 1000u);
    auto echo_b = out[1].bytes;
    // A second list is not taken.
    EXPECT_EQ(feed(2, server, server_list("127.0.0.3:1\n")), RendezvousLink::Received::Dropped);

    // The second server answers first (1.5 ms later): it becomes the current server.
    ASSERT_EQ(feed(2, second, echo_answer("198.51.100.7", 4321, echo_b)), RendezvousLink::Received::Handled);
    EXPECT_EQ(link.current_server(), 1);
    // Round trip: the answer arrives at 2000 µs, minus the 1000 µs carried in the echo, giving
    // 1000.
    EXPECT_EQ(link.servers()[1].rtt_us, 1000);
    EXPECT_EQ(link.identity(), make_identity("198.51.100.7", 4321, 1000, 1700000000));
    EXPECT_EQ(link.own_addresses(), "198.51.100.7");
    EXPECT_EQ(link.server_address_text(), "127.0.0.2:8001");
    const std::string id = link.identity();

    // A later answer only fills its entry.
    ASSERT_EQ(feed(4, server, echo_answer("198.51.100.8", 4321, echo_b)), RendezvousLink::Received::Handled);
    EXPECT_EQ(link.current_server(), 1);
    EXPECT_EQ(link.identity(), id);
    EXPECT_EQ(link.own_addresses(), "198.51.100.7,198.51.100.8");
    // From a stranger: dropped.
    EXPECT_EQ(feed(4, ep("127.0.0.1", 9999), echo_answer("1.1.1.1", 1, echo_b)),
              RendezvousLink::Received::Dropped);
}

TEST_F(LinkTest, KeyedHeartbeatAndAcknowledgementMakeTheLinkUp) {
    link.set_access_key(kKey);
    registered();
    link.set_nat_type(2); // probe done
    EXPECT_EQ(link.status(at(10)), 0);
    ASSERT_EQ(pass(10), RendezvousLink::Action::None);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].to, server); // the current server
    EXPECT_EQ(command_of(out[0].bytes), kCmdKeyedHeartbeat);
    // The keyed form is 32 bytes longer than its fixed part.
    EXPECT_EQ(out[0].bytes.size(), 49u + 32);
    const int unanswered = link.unanswered();

    // A stale ack, a wrong key, an ack from a stranger: ignored.
    EXPECT_EQ(feed(20, server, keyed_ack(1, 7, 1700000000 - 11, kKey)), RendezvousLink::Received::Dropped);
    EXPECT_EQ(feed(20, server, keyed_ack(1, 7, 1700000000, "WRONG")), RendezvousLink::Received::Dropped);
    EXPECT_EQ(feed(20, ep("127.0.0.5", 8000), keyed_ack(1, 7, 1700000000, kKey)),
              RendezvousLink::Received::Dropped);
    EXPECT_EQ(link.status(at(20)), 0);
    EXPECT_EQ(link.unanswered(), unanswered);

    ASSERT_EQ(feed(20, server, keyed_ack(1, 7, 1700000000, kKey)), RendezvousLink::Received::Handled);
    EXPECT_EQ(link.status(at(20)), 1);
    EXPECT_EQ(link.interval_s(), 7);
    EXPECT_EQ(link.unanswered(), 0);
    // No heartbeat before the interval is over.
    EXPECT_EQ(pass(6000), RendezvousLink::Action::None);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(pass(7020), RendezvousLink::Action::None);
    ASSERT_EQ(out.size(), 1u);
    // Up until interval + 15 s after the ack, then down.
    EXPECT_EQ(link.status(at(20 + 22000)), 1);
    EXPECT_EQ(link.status(at(20 + 22001)), 0);
}

TEST_F(LinkTest, IntervalIsTakenOnlyWithinOneTo120) {
    registered();
    link.set_nat_type(2);
    struct Case {
        uint16_t cmd;
        uint32_t interval;
        int expect;
    } cases[] = {{kCmdHeartbeatAck2, 0, 30},
                 {kCmdHeartbeatAck2, 1, 1},
                 {kCmdHeartbeatAck, 121, 1},
                 {kCmdHeartbeatAck, 120, 120},
                 {kCmdHeartbeatAck2, 0xFFFFFFFF, 120}};
    for (const auto& c : cases) {
        ASSERT_EQ(feed(10, server, plain_ack(c.cmd, c.interval)), RendezvousLink::Received::Handled);
        EXPECT_EQ(link.interval_s(), c.expect) << c.interval;
        EXPECT_EQ(link.status(at(10)), 1);
    }
}

TEST_F(LinkTest, WithoutKeyTheHeartbeatIs1021AndRetriesSlowDown) {
    registered();
    // Setting the NAT type here lets the heartbeat go out without a probe first.
    link.set_nat_type(3);
    ASSERT_EQ(pass(10), RendezvousLink::Action::None);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(command_of(out[0].bytes), kCmdHeartbeat);
    EXPECT_EQ(kry::get_le32(&out[0].bytes[12]), 3u); // NAT type
    // Unanswered count now 2 (5001 and this): next one 5 + 2 s later.
    EXPECT_EQ(link.unanswered(), 2);
    EXPECT_EQ(pass(10 + 6999), RendezvousLink::Action::None);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(pass(10 + 7000), RendezvousLink::Action::None);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(link.unanswered(), 3);
}

TEST_F(LinkTest, FiveUnansweredStartOverKeepingTheIdentity) {
    // Without a list reply the request is sent at 0, 2000, … 8000 ms, five in all.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(pass(i * 2000), RendezvousLink::Action::None);
        ASSERT_EQ(out.size(), 1u);
    }
    // pass only reports StartOver; the caller must call start_over, which clears the count, so the
    // next pass sends again.
    EXPECT_EQ(pass(10000), RendezvousLink::Action::StartOver);
    link.start_over();
    EXPECT_EQ(link.unanswered(), 0);
    EXPECT_EQ(pass(10001), RendezvousLink::Action::None);
    EXPECT_EQ(out.size(), 1u);

    // With a registered link: heartbeats unanswered lead to the same.
    registered();
    link.set_nat_type(2);
    const std::string id = link.identity();
    int64_t t = 20000;
    // Some passes send nothing while a retry waits, so the loop ends on the count, not on the
    // number of passes.
    while (link.unanswered() < 5) {
        ASSERT_EQ(pass(t), RendezvousLink::Action::None);
        t += 1000;
    }
    EXPECT_EQ(pass(t), RendezvousLink::Action::StartOver);
    link.start_over();
    // start_over clears the servers, NAT type, own addresses and status, but the identity
    // survives.
    EXPECT_TRUE(link.servers().empty());
    EXPECT_EQ(link.nat_type(), 0);
    EXPECT_EQ(link.own_addresses(), "");
    EXPECT_EQ(link.identity(), id);
    EXPECT_EQ(link.status(at(t)), 0);
}

TEST_F(LinkTest, RefusedKeyStopsHeartbeats) {
    link.set_access_key(kKey);
    registered();
    link.set_nat_type(2);
    ASSERT_EQ(pass(10), RendezvousLink::Action::None);
    ASSERT_EQ(feed(20, server, keyed_ack(1, 30, 1700000000, kKey)), RendezvousLink::Received::Handled);
    // A status of 0 in an ack means the key was refused: status -2, and no heartbeat even 60 s
    // later.
    ASSERT_EQ(feed(30, server, keyed_ack(0, 0, 0, "")), RendezvousLink::Received::Handled);
    EXPECT_EQ(link.status(at(30)), -2);
    EXPECT_EQ(pass(60000), RendezvousLink::Action::None);
    EXPECT_TRUE(out.empty());
}

TEST_F(LinkTest, WithoutIdentityRegistersEvery10sAndTakesAnAssignedOne) {
    ASSERT_EQ(pass(0), RendezvousLink::Action::None);
    ASSERT_EQ(feed(1, server, server_list("127.0.0.1:8000\n")), RendezvousLink::Received::Handled);
    // Not before the echo answers had a full period to come.
    EXPECT_EQ(pass(2), RendezvousLink::Action::None);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(pass(10001), RendezvousLink::Action::None);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(command_of(out[0].bytes), kCmdRegister);
    // The register message carries at byte 12 a number that the allowed answer must echo as
    // decimal text.
    const uint32_t n = kry::get_le32(&out[0].bytes[12]);
    EXPECT_EQ(pass(20000), RendezvousLink::Action::None);
    EXPECT_TRUE(out.empty());

    // A registration answer that echoes n; one that does not is dropped.
    auto allowed = [&](uint32_t echo, uint32_t value) {
        auto d = frame(kCmdRegisterAllowed, 24);
        kry::put_le32(&d[4], value);
        const std::string s = std::to_string(echo);
        std::memcpy(&d[16], s.data(), s.size());
        tea_encrypt(&d[16], 8, tea_key_from_bytes(d.data()));
        return d;
    };
    EXPECT_EQ(feed(20001, server, allowed(n + 1, 0)), RendezvousLink::Received::Dropped);
    EXPECT_TRUE(link.registration_allowed());
    ASSERT_EQ(feed(20001, server, allowed(n, 0)), RendezvousLink::Received::Handled);
    // Value 0 means registration refused (status -3); value 1 is then accepted in its place.
    EXPECT_EQ(link.status(at(20001)), -3);
    ASSERT_EQ(feed(20001, server, allowed(n, 1)), RendezvousLink::Received::Handled);

    // Assigned identity: NUL-terminated text right after the 4-byte header.
    auto id = frame(kCmdIdentityAssigned, 4);
    for (char c : std::string("assigned-7"))
        id.push_back(uint8_t(c));
    id.push_back(0);
    ASSERT_EQ(feed(20002, server, id), RendezvousLink::Received::Handled);
    EXPECT_EQ(link.identity(), "assigned-7");
    EXPECT_EQ(pass(20003), RendezvousLink::Action::None);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(command_of(out[0].bytes), kCmdHeartbeat); // one server: no probe needed first
}

TEST_F(LinkTest, NatVerdicts) {
    {
        registered();
        EXPECT_EQ(pass(10), RendezvousLink::Action::Probe);
        RendezvousLink::ProbePlan plan;
        ASSERT_TRUE(link.plan_probe(plan));
        EXPECT_EQ(plan.current, server);
        EXPECT_EQ(plan.probe, second);
    }
    {
        RendezvousLink fresh(timings());
        // Assigning a fresh link replaces every earlier state, so the server has to be set again.
        link = fresh;
        link.set_server(server);
        // Seen ports 4321 and 4400 differ, so NAT type 5 is expected with no probe plan.
        registered("different port");
        EXPECT_EQ(pass(10), RendezvousLink::Action::Probe);
        RendezvousLink::ProbePlan plan;
        EXPECT_FALSE(link.plan_probe(plan));
        EXPECT_EQ(link.nat_type(), 5);
    }
    {
        // Seen at one of the phone's own addresses: not behind NAT, no probe.
        RendezvousLink fresh(timings());
        link = fresh;
        link.set_server(server);
        // The seen address is one of the interface addresses, so NAT type 1.
        link.set_interface_addresses({"198.51.100.7"});
        registered();
        EXPECT_EQ(link.nat_type(), 1);
        EXPECT_EQ(pass(10), RendezvousLink::Action::None);
        EXPECT_EQ(out.size(), 1u); // the heartbeat
    }
    {
        // Two listed servers on one address: nothing to probe against.
        RendezvousLink fresh(timings());
        link = fresh;
        link.set_server(server);
        ASSERT_EQ(pass(0), RendezvousLink::Action::None);
        // Both servers share one address, so there is no second address to probe from: NAT type
        // -1.
        ASSERT_EQ(feed(1, server, server_list("127.0.0.1:8000\n127.0.0.1:8001\n")),
                  RendezvousLink::Received::Handled);
        auto e0 = out[0].bytes, e1 = out[1].bytes;
        feed(2, server, echo_answer("198.51.100.7", 1, e0));
        feed(2, ep("127.0.0.1", 8001), echo_answer("198.51.100.7", 1, e1));
        RendezvousLink::ProbePlan plan;
        EXPECT_FALSE(link.plan_probe(plan));
        EXPECT_EQ(link.nat_type(), -1);
    }
}

TEST_F(LinkTest, ShortAndForeignDatagramsAreDropped) {
    link.set_access_key(kKey);
    registered();
    // Empty, too short, a foreign header, each known command one byte under its size, and an
    // unknown command.
    const std::vector<std::vector<uint8_t>> junk = {{},
                                                    {0x12},
                                                    {0x12, 0x20, 0xf5},
                                                    {0x20, 0x12, 0xf5, 0x03, 1, 0, 0, 0},
                                                    frame(kCmdKeyedHeartbeatAck, 47),
                                                    frame(kCmdHeartbeatAck2, 7),
                                                    frame(kCmdEchoAnswer, 31),
                                                    frame(kCmdServerList, 19),
                                                    frame(9999, 64)};
    for (const auto& d : junk)
        EXPECT_EQ(feed(10, server, d), RendezvousLink::Received::Dropped);
    EXPECT_EQ(link.status(at(10)), 0);
    // Lookup answers and peer introductions are handed to the caller, not handled by the link; an
    // introduction from an unknown address is dropped.
    EXPECT_EQ(feed(10, server, frame(kCmdLookupAnswer, 148)), RendezvousLink::Received::ServerRequest);
    EXPECT_EQ(feed(10, server, frame(kCmdPeerIntroduce, 504)), RendezvousLink::Received::PeerRendezvous);
    EXPECT_EQ(feed(10, ep("10.9.9.9", 8000), frame(kCmdPeerIntroduce, 504)),
              RendezvousLink::Received::Dropped);
}

}  // namespace link_test
