// One peer connection's protocol driven with a fake clock, hand-made datagrams and a recording
// outbox: the ways a connection comes up, its time-outs, refusals and strangers' datagrams.
#include "sdk/p2p/PeerConnectionCore.h"

#include "sdk/base/ByteOrder.h"

#include <gtest/gtest.h>

#include <algorithm>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace peer_core_test {

using namespace p2p;

namespace {

// Our connection number and the peer's; every datagram from the peer carries them crossed, the
// peer's as its own and ours as the one it answers.
constexpr uint32_t kOwnConn = 11;
constexpr uint32_t kPeerConn = 22;

// Builds an endpoint from a dotted address; a literal that does not parse fails the running test
// instead of giving a silent zero address.
Endpoint ep(const char* ip, uint16_t port) {
    Endpoint e;
    EXPECT_TRUE(parse_ipv4(ip, e.ip));
    e.port = port;
    return e;
}

// The server, the peer's public and local addresses, the relay, and a stranger that no message
// names and whose datagrams must be ignored.
const Endpoint kServer = ep("127.0.0.1", 8000);
const Endpoint kPeerPublic = ep("10.0.0.9", 5000);
const Endpoint kPeerLocal = ep("192.168.1.9", 6000);
const Endpoint kRelay = ep("10.0.0.1", 7000);
const Endpoint kStranger = ep("10.6.6.6", 5000);

// Reads the command from a datagram's header; a datagram that does not parse fails the test and
// counts as command 0.
uint16_t command_of(const PeerOutgoing& o) {
    uint16_t cmd = 0;
    EXPECT_TRUE(read_header(o.bytes.data(), o.bytes.size(), cmd));
    return cmd;
}

// The server's copy of the peer's answer to our introduction.
Introduction answer(uint32_t version, int32_t result = 0, bool relay = true) {
    // The answer names the peer's connection as its own and ours as peer_conn, so the core can
    // match it to this connection.
    Introduction a;
    a.conn = kPeerConn;
    a.identity = "DEV1";
    a.peer_uid = "PHONE";
    a.peer_conn = kOwnConn;
    a.public_address = "10.0.0.9";
    a.public_port = kPeerPublic.port;
    a.local_addresses = "192.168.1.9,not-an-address";
    a.local_port = kPeerLocal.port;
    if (relay) {
        a.relay_address = "10.0.0.1";
        a.relay_port = kRelay.port;
    } else {
        a.relay_address = "127.0.0.1";
    }
    a.version = version;
    // The peer's NAT type is passed through unchanged and comes back as peerNatType in the status.
    a.nat_type = 2;
    a.result = result;
    return a;
}

// Builds a punch or punch answer; the peer's own punches use flag 1 and its answers flag 0.
std::vector<uint8_t> punch(uint16_t command, uint32_t conn, const char* identity, uint32_t version, uint32_t flag) {
    Punch p;
    p.command = command;
    p.conn = conn;
    p.identity = identity;
    p.version = version;
    p.flag = flag;
    return build_punch(p);
}

// The relay's confirmation that it will carry this pair of connections, named from the peer's
// side.
std::vector<uint8_t> relay_ready() {
    RelayRequest r;
    r.command = kCmdRelayReady;
    r.identity = "DEV1";
    r.conn = kPeerConn;
    r.peer_uid = "PHONE";
    r.peer_conn = kOwnConn;
    return build_relay(r);
}

// ctx is declared before core because the core's context function captures this and returns a copy
// of ctx at each call, so changes made to ctx later are seen on the next pass.
struct Harness {
    PeerContext ctx;
    PeerConnectionCore core{7, [this] { return ctx; }};
    // Starting values for the fake steady and wall clocks in microseconds; the wall value is
    // 1'700'000'000 seconds, which is the time field the introduction carries.
    LinkClock now{5'000'000'000LL, 1'700'000'000LL * 1000000};
    // out and ev collect everything the core produces across calls until a test clears them.
    PeerConnectionCore::Out out;
    PeerConnectionCore::Events ev;

    Harness() {
        ctx.online = true;
        ctx.server = kServer;
        ctx.identity = "PHONE";
        ctx.public_address = "10.0.0.5";
        ctx.public_port = 4000;
        ctx.local_addresses = "192.168.1.5";
        ctx.nat_type = 1;
        PeerConnectionCore::Start st;
        st.conn = kOwnConn;
        st.identity = "PHONE";
        st.peer_uid = "DEV1";
        st.digest = "0123456789abcdef0123456789abcdef";
        st.own_nat = 1;
        st.local_port = 4100;
        core.start(st);
    }
    const PeerTimings& t() const { return core.timings(); }
    void advance_ms(int ms) { now.steady_us += int64_t(ms) * 1000, now.wall_us += int64_t(ms) * 1000; }
    // step runs one pass of the slot thread and returns how many milliseconds the core wants to
    // wait before the next pass.
    int step() { return core.step(now, out, ev); }
    void feed(int sock, Endpoint from, const std::vector<uint8_t>& d) {
        core.on_datagram(now, sock, from, d.data(), d.size(), out, ev);
    }
    // Passes of the slot thread for `ms` milliseconds, each after the wait the core asked for.
    void run_ms(int ms) {
        const int64_t end = now.steady_us + int64_t(ms) * 1000;
        while (now.steady_us < end && core.in_use()) {
            const int wait = step();
            advance_ms(std::max(1, wait));
        }
    }
    // Counts datagrams sent with this command on socket sock (0 the primary, 1 the secondary) to
    // this destination.
    size_t count(uint16_t cmd, int sock, Endpoint to) const {
        return size_t(std::count_if(out.begin(), out.end(), [&](const PeerOutgoing& o) {
            return command_of(o) == cmd && o.sock == sock && o.to == to;
        }));
    }
    size_t count(uint16_t cmd) const {
        return size_t(std::count_if(out.begin(), out.end(), [&](const PeerOutgoing& o) { return command_of(o) == cmd; }));
    }
    const PeerEvent* find(PeerEvent::Kind k) const {
        for (const auto& e : ev)
            if (e.kind == k) return &e;
        return nullptr;
    }
    // -1 means no Closed event was seen, which keeps it apart from reason 0, the reason close_here
    // reports.
    int closed_reason() const {
        const PeerEvent* e = find(PeerEvent::Kind::Closed);
        return e ? e->reason : -1;
    }
    // Introduction sent, the server's result and the peer's answer in.
    void introduce(uint32_t version, int32_t result = 0, bool relay = true) {
        ASSERT_EQ(step(), 1000);
        ASSERT_EQ(count(kCmdPeerIntroduce, 0, kServer), 1u);
        feed(0, kServer, build_peer_result(kOwnConn, 1));
        feed(0, kServer, build_introduction(answer(version, result, relay)));
    }
    // A version-20 peer answers our first round of punches from its public address, which brings
    // the connection up; the buffers are cleared so tests see only what follows.
    void connect_message_mode() {
        introduce(20);
        step();
        feed(0, kPeerPublic, punch(kCmdPunchAnswer, kPeerConn, "DEV1", 20, 0));
        ASSERT_TRUE(core.connected());
        out.clear();
        ev.clear();
    }
};

TEST(PeerCoreTest, IntroductionCarriesOurDetailsToTheServer) {
    Harness h;
    EXPECT_EQ(h.step(), 1000);
    ASSERT_EQ(h.out.size(), 1u);
    EXPECT_EQ(h.out[0].sock, 0);
    EXPECT_EQ(h.out[0].to, kServer);
    Introduction in;
    ASSERT_TRUE(parse_introduction(h.out[0].bytes.data(), h.out[0].bytes.size(), in));
    EXPECT_EQ(in.conn, kOwnConn);
    EXPECT_EQ(in.identity, "PHONE");
    EXPECT_EQ(in.peer_uid, "DEV1");
    EXPECT_EQ(in.peer_conn, 0u);
    EXPECT_EQ(in.public_address, "10.0.0.5");
    EXPECT_EQ(in.public_port, 4000);
    EXPECT_EQ(in.local_port, 4100);
    EXPECT_EQ(in.local_addresses, "192.168.1.5");
    // The introduction carries wall-clock seconds, not microseconds.
    EXPECT_EQ(in.time, 1'700'000'000u);
    EXPECT_EQ(in.password_digest, "0123456789abcdef0123456789abcdef");
    // Nothing more until the wait is over.
    h.advance_ms(999);
    EXPECT_EQ(h.step(), 1);
    EXPECT_EQ(h.out.size(), 1u);
}

// The ways a connection comes up.
template <class Case>
void print_name(const Case& c, std::ostream* os) {
    *os << c.name;
}

// One way of coming up: the version the peer reports, whether its answer comes through the relay,
// whether the peer's punch and keepalive bring the connection up instead of an answer to ours, and
// whether the socket should pass to a stream.
struct UpCase {
    const char* name;
    uint32_t peer_version;
    bool relayed;     // the answer comes through the relay on the secondary socket
    bool peer_punch;  // the peer's punch reaches us and its keepalive brings the connection up
    bool want_stream; // the socket goes to a stream
};

void PrintTo(const UpCase& c, std::ostream* os) { print_name(c, os); }

class PeerCoreUp : public testing::TestWithParam<UpCase> {};

TEST_P(PeerCoreUp, ComesUpOverTheRightPath) {
    const UpCase& c = GetParam();
    Harness h;
    h.introduce(c.peer_version);
    EXPECT_TRUE(h.ev.empty());

    // The first round: our local and public addresses both punched from the primary socket.
    h.out.clear();
    // After the first round the core waits punch_wait_ms before its next pass.
    EXPECT_EQ(h.step(), h.t().punch_wait_ms);
    EXPECT_EQ(h.count(kCmdPunch, 0, kPeerLocal), 1u);
    EXPECT_EQ(h.count(kCmdPunch, 0, kPeerPublic), 1u);
    EXPECT_EQ(h.count(kCmdPunch, 1, kRelay), 0u);

    int sock = 0;
    Endpoint from = kPeerPublic;
    if (c.relayed) {
        // Rounds go on; the relay is asked to open, says it is ready, then carries punches.
        h.run_ms(h.t().punch_round_ms * h.t().relay_open_from);
        ASSERT_GE(h.count(kCmdRelayOpen, 1, kRelay), 1u);
        h.feed(1, kRelay, relay_ready());
        h.out.clear();
        // Through the relay only from its attempt on.
        h.run_ms(h.t().punch_round_ms * (h.t().relay_punch_from - h.t().relay_open_from));
        EXPECT_EQ(h.count(kCmdPunch, 1, kRelay), 0u);
        h.run_ms(h.t().punch_round_ms * 2);
        ASSERT_GE(h.count(kCmdPunch, 1, kRelay), 1u);
        EXPECT_EQ(h.count(kCmdRelayOpen), 0u) << "no more opening once ready";
        sock = 1;
        from = kRelay;
    }
    h.out.clear();
    if (c.peer_punch) {
        // The peer's punch is answered at once on the socket and address it came from, with our
        // number, identity, version and flag 0; the connection stays down until the peer's
        // keepalive arrives.
        h.feed(sock, from, punch(kCmdPunch, kPeerConn, "DEV1", c.peer_version, 1));
        ASSERT_EQ(h.out.size(), 1u);
        Punch a;
        ASSERT_TRUE(parse_punch(h.out[0].bytes.data(), h.out[0].bytes.size(), a));
        EXPECT_EQ(a.command, kCmdPunchAnswer);
        EXPECT_EQ(a.conn, kOwnConn);
        EXPECT_EQ(a.identity, "PHONE");
        EXPECT_EQ(a.version, kClientVersion);
        EXPECT_EQ(a.flag, 0u);
        EXPECT_EQ(h.out[0].sock, sock);
        EXPECT_EQ(h.out[0].to, from);
        EXPECT_FALSE(h.core.connected());
        h.out.clear();
        h.feed(sock, from, build_keepalive(1, c.peer_version));
    } else {
        h.feed(sock, from, punch(kCmdPunchAnswer, kPeerConn, "DEV1", c.peer_version, 0));
    }

    // The Up event names the path the last datagram came in on; with these cases version 40 gives
    // a stream and version 20 does not.
    ASSERT_TRUE(h.core.connected());
    const PeerEvent* up = h.find(PeerEvent::Kind::Up);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->sock, sock);
    EXPECT_EQ(up->from, from);
    EXPECT_EQ(up->stream, c.want_stream);
    EXPECT_EQ(h.core.peer_version(), c.peer_version);
    // Coming up sends exactly one keepalive back along the path in use.
    EXPECT_EQ(h.count(kCmdKeepalive, sock, from), 1u);
    EXPECT_EQ(h.count(kCmdRelayRelease), 0u) << "a relay in use is kept";
    P2PConnStatus st;
    h.core.fill_status(st);
    EXPECT_EQ(st.relayed, c.relayed ? 1 : 0);
    EXPECT_EQ(st.peerPort, from.port);
    EXPECT_EQ(st.peerVersion, int(c.peer_version));
    EXPECT_EQ(st.peerNatType, 2);
}

// Five paths: answers to our punch at versions 20 and 40, the peer's punch then keepalive, and the
// relay with and without the peer's punch.
INSTANTIATE_TEST_SUITE_P(Paths, PeerCoreUp,
                         testing::Values(UpCase{"AnswerToOurPunch", 20, false, false, false},
                                         UpCase{"AnswerToOurPunchStream", 40, false, false, true},
                                         UpCase{"PeersPunchThenKeepalive", 20, false, true, false},
                                         UpCase{"ThroughTheRelay", 40, true, false, true},
                                         UpCase{"PeersPunchThroughTheRelay", 20, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A relay that became ready but is not the path taken is released on the secondary socket once the
// primary comes up.
TEST(PeerCoreTest, UpOverThePrimaryReleasesAReadyRelay) {
    Harness h;
    h.introduce(40);
    h.run_ms(h.t().punch_round_ms * h.t().relay_open_from);
    h.feed(1, kRelay, relay_ready());
    h.out.clear();
    h.feed(0, kPeerPublic, punch(kCmdPunchAnswer, kPeerConn, "DEV1", 40, 0));
    ASSERT_TRUE(h.core.connected());
    EXPECT_EQ(h.count(kCmdRelayRelease, 1, kRelay), 1u);
    EXPECT_EQ(h.count(kCmdKeepalive, 0, kPeerPublic), 1u);
}

// The peer's punch arrives before the server forwards its answer; the core takes the peer's number
// from the punch and sends no further introductions.
TEST(PeerCoreTest, PunchBeforeTheServerAnswersStillConnects) {
    Harness h;
    h.step();
    // The peer learned of us first: its punch gives its number and lets punching start.
    h.feed(0, kPeerPublic, punch(kCmdPunch, kPeerConn, "DEV1", 20, 1));
    EXPECT_EQ(h.core.peer_conn(), kPeerConn);
    h.out.clear();
    h.step();
    EXPECT_EQ(h.count(kCmdPeerIntroduce), 0u);
    h.feed(0, kPeerPublic, build_keepalive(1, 20));
    EXPECT_TRUE(h.core.connected());
}

// Time-outs, refusals: the reason reported and when.
struct EndCase {
    const char* name;
    int reason;
};

void PrintTo(const EndCase& c, std::ostream* os) { print_name(c, os); }

class PeerCoreEnd : public testing::TestWithParam<EndCase> {};

// Each reason sets up its own state and its time limit in ms; the two refusals have a limit of 0
// because they end on the datagram itself.
TEST_P(PeerCoreEnd, EndsWithItsReasonInTime) {
    const EndCase& c = GetParam();
    Harness h;
    const PeerTimings& t = h.t();
    int64_t limit_ms = 0;
    switch (c.reason) {
    case kReasonNoServer:
        // No introduction is ever answered: intro_requests attempts, each waited intro_wait_ms.
        limit_ms = int64_t(t.intro_requests) * t.intro_wait_ms;
        break;
    case kReasonNoPeerNumber:
        // The server accepts but the peer's answer never arrives within go_wait_ms.
        h.step();
        h.feed(0, kServer, build_peer_result(kOwnConn, 1));
        limit_ms = t.go_wait_ms;
        break;
    case kReasonPunchFailed:
        h.introduce(20);
        // Punching runs punch_attempts rounds of punch_round_ms with no answer.
        limit_ms = int64_t(t.punch_attempts) * t.punch_round_ms;
        break;
    case kReasonLost:
        h.connect_message_mode();
        // Keepalives go unanswered for keepalive_misses + 1 intervals.
        limit_ms = int64_t(t.keepalive_misses + 1) * t.keepalive_ms;
        break;
    case kReasonRefused:
        h.step();
        // A negative result from the server is a refusal.
        h.feed(0, kServer, build_peer_result(kOwnConn, -1));
        break;
    case kReasonPeerRefused:
        // The peer's answer carries a refusal result and a version high enough for that result to
        // count.
        h.introduce(kRefusalVersion, kRefuseWrongPassword);
        break;
    }
    const int64_t began = h.now.steady_us;
    // Still going just before the limit (allowing one pass of slack for the first round).
    if (limit_ms > 0) {
        // With a limit of 3000 ms the core is run for 2500 ms and must still be in use.
        h.run_ms(int(limit_ms) - 1000 / 2);
        EXPECT_TRUE(h.core.in_use()) << "ended early";
    }
    // Then it must end, with the given reason, within 1100 ms past the limit measured from the
    // start.
    h.run_ms(int(limit_ms) + 2000);
    EXPECT_FALSE(h.core.in_use());
    EXPECT_FALSE(h.core.connected());
    EXPECT_EQ(h.closed_reason(), c.reason);
    EXPECT_LE(h.now.steady_us - began, (limit_ms + 1100) * 1000);
    if (c.reason == kReasonNoServer) {
        // The counts show each limit ran fully: every introduction request sent, each direct punch
        // attempt to the public address, and every unanswered keepalive.
        EXPECT_EQ(h.count(kCmdPeerIntroduce), size_t(t.intro_requests));
    } else if (c.reason == kReasonPunchFailed) {
        EXPECT_EQ(h.count(kCmdPunch, 0, kPeerPublic), size_t(t.direct_attempts));
    } else if (c.reason == kReasonLost) {
        EXPECT_EQ(h.count(kCmdKeepalive), size_t(t.keepalive_misses));
    }
    // Nothing further goes out once it ended.
    const size_t sent = h.out.size();
    h.step();
    EXPECT_EQ(h.out.size(), sent);
}

INSTANTIATE_TEST_SUITE_P(Reasons, PeerCoreEnd,
                         testing::Values(EndCase{"NoServer", kReasonNoServer},
                                         EndCase{"NoPeerNumber", kReasonNoPeerNumber},
                                         EndCase{"PunchFailed", kReasonPunchFailed},
                                         EndCase{"KeepalivesUnanswered", kReasonLost},
                                         EndCase{"ServerRefused", kReasonRefused},
                                         EndCase{"PeerRefusedInItsAnswer", kReasonPeerRefused}),
                         [](const auto& info) { return std::string(info.param.name); });

// Here kRefuseNotAccepting arrives from a peer one version below kRefusalVersion, so the core
// keeps punching and reports no close.
TEST(PeerCoreTest, RefusalFromAnOlderPeerIsNotTakenAsOne) {
    // Below the refusal version the answer's result field means nothing: punching goes on.
    Harness h;
    h.introduce(kRefusalVersion - 1, kRefuseNotAccepting);
    h.out.clear();
    h.step();
    EXPECT_TRUE(h.core.in_use());
    EXPECT_EQ(h.count(kCmdPunch, 0, kPeerPublic), 1u);
    EXPECT_EQ(h.find(PeerEvent::Kind::Closed), nullptr);
}

TEST(PeerCoreTest, KeepalivesAnsweredKeepTheConnection) {
    Harness h;
    h.connect_message_mode();
    // The peer answers after each keepalive interval, so across three times the miss limit the
    // count of misses never reaches it.
    for (int i = 0; i < 3 * h.t().keepalive_misses; ++i) {
        h.run_ms(h.t().keepalive_ms);
        h.feed(0, kPeerPublic, build_keepalive(uint32_t(i), 20));
    }
    EXPECT_TRUE(h.core.connected());
    EXPECT_EQ(h.find(PeerEvent::Kind::Closed), nullptr);
}

// Datagrams a stranger (or a wrong sender) sends change nothing.
struct StrangerCase {
    const char* name;
    bool connected; // sent after the connection is up (else while punching)
    int sock;
    Endpoint from;
    std::vector<uint8_t> bytes;
};

void PrintTo(const StrangerCase& c, std::ostream* os) { print_name(c, os); }

class PeerCoreStranger : public testing::TestWithParam<StrangerCase> {};

TEST_P(PeerCoreStranger, IsIgnored) {
    const StrangerCase& c = GetParam();
    Harness h;
    if (c.connected) {
        h.connect_message_mode();
    } else {
        // Punching long enough that a ready relay would carry punches.
        h.introduce(20);
        h.run_ms(h.t().punch_round_ms * h.t().relay_punch_from);
        h.out.clear();
    }
    h.feed(c.sock, c.from, c.bytes);
    // On failure the kind of the first event is printed, or -1 when there is none.
    EXPECT_TRUE(h.ev.empty()) << "event kind " << int(h.ev.empty() ? -1 : int(h.ev[0].kind));
    EXPECT_TRUE(h.out.empty());
    EXPECT_TRUE(h.core.in_use());
    EXPECT_EQ(h.core.connected(), c.connected);
    // A datagram from elsewhere must not move the path or the peer's address.
    if (c.connected) {
        EXPECT_EQ(h.core.path(), 0);
        EXPECT_EQ(h.core.peer_address(), kPeerPublic);
    }
    // Nor does it change what the next passes do.
    h.run_ms(h.t().punch_round_ms);
    EXPECT_EQ(h.find(PeerEvent::Kind::Closed), nullptr);
    EXPECT_EQ(h.count(kCmdPunch, 1, kRelay), 0u);
}

// Each case is a datagram that must be ignored: wrong sender, identity, number or socket, or too
// short to hold a header.
INSTANTIATE_TEST_SUITE_P(
    Senders, PeerCoreStranger,
    testing::Values(
        StrangerCase{"KeepaliveFromStranger", false, 0, kStranger, build_keepalive(1, 20)},
        StrangerCase{"PunchAnswerWithWrongIdentity", false, 0, kPeerPublic,
                     punch(kCmdPunchAnswer, kPeerConn, "DEV2", 20, 0)},
        StrangerCase{"PunchAnswerWithWrongNumber", false, 0, kPeerPublic,
                     punch(kCmdPunchAnswer, kPeerConn + 1, "DEV1", 20, 0)},
        StrangerCase{"PunchWithWrongNumber", false, 0, kPeerPublic, punch(kCmdPunch, kPeerConn + 1, "DEV1", 20, 1)},
        StrangerCase{"ResultNotFromTheServer", false, 0, kStranger, build_peer_result(kOwnConn, -1)},
        StrangerCase{"ResultOnTheSecondarySocket", false, 1, kServer, build_peer_result(kOwnConn, -1)},
        StrangerCase{"RelayReadyFromStranger", false, 1, kStranger, relay_ready()},
        StrangerCase{"ShortDataFromStranger", true, 0, kStranger, build_short_data(0, (const uint8_t*)"hi", 2)},
        StrangerCase{"KeepaliveFromStrangerMovesNoPath", true, 1, kStranger, build_keepalive(1, 20)},
        StrangerCase{"CloseFromStranger", true, 0, kStranger, build_peer_close(kPeerConn, kOwnConn)},
        StrangerCase{"CloseForAnotherConnection", true, 0, kPeerPublic, build_peer_close(kPeerConn + 1, kOwnConn)},
        StrangerCase{"AnswerFromStranger", true, 0, kStranger, build_peer_answer(1)},
        StrangerCase{"Truncated", true, 0, kPeerPublic, std::vector<uint8_t>{0x01, 0x02}}),
    [](const auto& info) { return std::string(info.param.name); });

// The peer's answer is taken only from the server's address; one from a stranger leaves the peer's
// number at 0.
TEST(PeerCoreTest, AnswerNotFromTheServerIsNotApplied) {
    Harness h;
    h.step();
    h.feed(0, kServer, build_peer_result(kOwnConn, 1));
    h.feed(0, kStranger, build_introduction(answer(20)));
    EXPECT_EQ(h.core.peer_conn(), 0u);
    // Without the peer's number the connection ends as if no answer came.
    h.run_ms(h.t().go_wait_ms + 100);
    EXPECT_EQ(h.closed_reason(), kReasonNoPeerNumber);
}

// Short data on sub-channel 0 is reported as Receive and on any other sub-channel as
// ReceiveChannel; a close naming both connection numbers ends it as PeerClosed and frees the slot.
TEST(PeerCoreTest, PeerDataAndCloseFromThePeerAreReported) {
    Harness h;
    h.connect_message_mode();
    const uint8_t bytes[] = {1, 2, 3};
    h.feed(0, kPeerPublic, build_short_data(0, bytes, 3));
    h.feed(0, kPeerPublic, build_short_data(5, bytes, 2));
    ASSERT_EQ(h.ev.size(), 2u);
    EXPECT_EQ(h.ev[0].kind, PeerEvent::Kind::Receive);
    EXPECT_EQ(*h.ev[0].bytes, std::vector<uint8_t>(bytes, bytes + 3));
    EXPECT_EQ(h.ev[1].kind, PeerEvent::Kind::ReceiveChannel);
    EXPECT_EQ(h.ev[1].sub, 5);
    EXPECT_EQ(h.ev[1].bytes->size(), 2u);
    h.ev.clear();
    h.feed(0, kPeerPublic, build_peer_close(kPeerConn, kOwnConn));
    EXPECT_EQ(h.closed_reason(), kReasonPeerClosed);
    EXPECT_FALSE(h.core.in_use());
}

TEST(PeerCoreTest, CloseHereTellsAMessageModePeerAndReportsNoReason) {
    Harness h;
    h.connect_message_mode();
    // The generation changes on close, which tells a closed connection apart from a newer one in
    // the same slot.
    const uint64_t gen = h.core.generation();
    h.core.close_here(h.out, h.ev);
    ASSERT_EQ(h.out.size(), 1u);
    EXPECT_EQ(command_of(h.out[0]), kCmdPeerClose);
    EXPECT_EQ(h.out[0].to, kPeerPublic);
    // The close carries our number at byte offset 4 and the peer's at offset 8, both
    // little-endian.
    EXPECT_EQ(kry::get_le32(h.out[0].bytes.data() + 4), kOwnConn);
    EXPECT_EQ(kry::get_le32(h.out[0].bytes.data() + 8), kPeerConn);
    EXPECT_EQ(h.closed_reason(), 0);
    EXPECT_NE(h.core.generation(), gen);
    // A stream-mode connection closes without the datagram.
    Harness s;
    s.introduce(40);
    s.step();
    s.feed(0, kPeerPublic, punch(kCmdPunchAnswer, kPeerConn, "DEV1", 40, 0));
    // Once the socket is handed to a stream, closing sends nothing to the peer but still frees the
    // slot.
    s.core.set_stream(3);
    s.out.clear();
    s.core.close_here(s.out, s.ev);
    EXPECT_TRUE(s.out.empty());
    EXPECT_FALSE(s.core.in_use());
}

TEST(PeerCoreTest, MessageAcknowledgedAfterAResend) {
    Harness h;
    h.connect_message_mode();
    std::vector<uint8_t> msg(3000, 0x5a);
    // A 3000-byte message goes out in three fragments at once, and a probe sends one more.
    ASSERT_EQ(h.core.message_chunk(msg.size()), msg.size());
    ASSERT_EQ(h.core.message_begin(9, 1, msg.data(), msg.size(), true, false, h.out), 0);
    ASSERT_EQ(h.core.message_count(), 3u);
    EXPECT_EQ(h.count(kCmdFragment, 0, kPeerPublic), 3u);
    h.core.message_probe(h.now, h.out);
    EXPECT_EQ(h.count(kCmdFragment, 0, kPeerPublic), 4u);
    uint16_t message = 0;
    {
        // The message number is read back from the first fragment so that the acknowledgements can
        // name it.
        FragmentHeader fh;
        ASSERT_TRUE(parse_fragment_header(h.out[0].bytes.data(), h.out[0].bytes.size(), fh));
        message = fh.message;
    }
    // The peer lacks the second fragment.
    bool marks[kMaxFragments] = {true, false, true};
    // Fragments 0 and 2 are marked received, so only index 1 is sent again.
    h.feed(0, kPeerPublic, build_fragment_ack(message, 3, 1, marks));
    ASSERT_NE(h.find(PeerEvent::Kind::AckProgress), nullptr);
    h.out.clear();
    bool any = false;
    ASSERT_TRUE(h.core.message_missing(any, h.out));
    EXPECT_TRUE(any);
    ASSERT_EQ(h.out.size(), 1u);
    FragmentHeader fh;
    ASSERT_TRUE(parse_fragment_header(h.out[0].bytes.data(), h.out[0].bytes.size(), fh));
    EXPECT_EQ(fh.index, 1);
    EXPECT_FALSE(h.core.message_complete());
    // The same acknowledgement from a stranger moves nothing on.
    marks[1] = true;
    h.ev.clear();
    // The full acknowledgement from a stranger is ignored; the same one from the peer completes
    // the message.
    h.feed(0, kStranger, build_fragment_ack(message, 3, 2, marks));
    EXPECT_TRUE(h.ev.empty());
    EXPECT_FALSE(h.core.message_complete());
    h.feed(0, kPeerPublic, build_fragment_ack(message, 3, 2, marks));
    EXPECT_TRUE(h.core.message_complete());
}

} // namespace

}  // namespace peer_core_test
