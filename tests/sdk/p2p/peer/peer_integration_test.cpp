// Peer connections on loopback: the P2P client against the simulated rendezvous server (with its
// relay) and the simulated recorder's P2P side, in message mode (version 35), stream mode (36 and
// 50), directly and through the relay, with refusals, losses and closes.
#include "sdk/p2p/p2pdeal.h"
#include "support/LoopbackP2P.h"
#include "support/P2PLab.h"

#include "sdk/p2p/PeerDatagrams.h"
#include "sdk/p2p/rudp/Rudp.h"

#include "sdk/net/qxnet.h"
#include "sdk/base/ByteOrder.h"
#include "tools/devsim/Device.h"
#include "tools/devsim/p2p/P2PDevice.h"
#include "tools/rendezvous/RendezvousServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace peer_integration_test {

using namespace p2p;
using namespace std::chrono_literals;

namespace {

// Calls f every 5 ms until it returns true or the deadline passes, then calls it once more. That
// last call means a condition that turns true during the final sleep still counts. The tests use
// it as their only way to wait for another thread's callback.
bool eventually(const std::function<bool()>& f, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

// What the client reported through its callback table.
struct Events {
    // Guards every vector and the map below. The recording callbacks write under it, and the tests
    // read under it.
    std::mutex mu;
    std::vector<int> connects;
    std::vector<std::pair<int, int>> disconnects;
    // Bytes accumulate per connection id across all on_recv calls, so an echo can be checked at a
    // known offset.
    std::map<int, std::vector<uint8_t>> received; // id -> on_recv bytes in order
    struct Frame {
        int id;
        uint16_t sub, value;
        std::vector<uint8_t> bytes;
    };
    std::vector<Frame> frames;
    struct Channel {
        int id, sub, sock;
        std::vector<uint8_t> bytes;
    };
    std::vector<Channel> channels;
    std::vector<std::pair<int, int>> answers; // id, value
    std::atomic<int> request_answer{0};       // what on_peer_request answers when set

    // Uses operator[], so asking about an id that has received nothing adds an empty entry and
    // returns 0.
    size_t bytes(int id) {
        std::lock_guard<std::mutex> lk(mu);
        return received[id].size();
    }
    // Returns the reason of the first disconnect recorded for the id. It returns 0 while there is
    // none, so the tests treat any nonzero value as "the loss has been reported".
    int reason(int id) {
        std::lock_guard<std::mutex> lk(mu);
        for (auto& d : disconnects)
            if (d.first == id) return d.second;
        return 0;
    }
    int first_reason() {
        std::lock_guard<std::mutex> lk(mu);
        return disconnects.empty() ? 0 : disconnects[0].second;
    }
    size_t disconnect_count() {
        std::lock_guard<std::mutex> lk(mu);
        return disconnects.size();
    }
};

// The callbacks are lambdas without captures, so they reach the recorder through this pointer. Rig
// sets it before the client starts and clears it only after everything is stopped. A second live
// Rig would take over every callback.
Events* g_events = nullptr;

// The value-initialised table leaves every unset entry null, among them on_peer_request. The
// short-data test depends on that when it expects the default answer of 1.
p2p_callback recording_table() {
    p2p_callback t{};
    t.on_connect = [](int id) {
        std::lock_guard<std::mutex> lk(g_events->mu);
        g_events->connects.push_back(id);
    };
    t.on_disconnect = [](int id, int reason) {
        std::lock_guard<std::mutex> lk(g_events->mu);
        g_events->disconnects.push_back({id, reason});
    };
    t.on_recv = [](int id, const uint8_t* d, int n) {
        std::lock_guard<std::mutex> lk(g_events->mu);
        auto& v = g_events->received[id];
        v.insert(v.end(), d, d + n);
    };
    t.on_recv_channel = [](int id, int sub, const uint8_t* d, int n, int sock) {
        std::lock_guard<std::mutex> lk(g_events->mu);
        g_events->channels.push_back({id, sub, sock, std::vector<uint8_t>(d, d + n)});
    };
    // Only the id and the value are kept; the remaining arguments are ignored.
    t.on_peer_answer = [](int id, int value, int, const sockaddr_in*, int) {
        std::lock_guard<std::mutex> lk(g_events->mu);
        g_events->answers.push_back({id, value});
    };
    t.on_recv_frame = [](int id, uint16_t sub, uint16_t value, const uint8_t* d, int n) {
        std::lock_guard<std::mutex> lk(g_events->mu);
        g_events->frames.push_back({id, sub, value, std::vector<uint8_t>(d, d + n)});
    };
    return t;
}

// Points the client at the first port of the in-process server and shortens every timing, so
// connects, punch rounds, keepalive losses and relay openings finish within the tests' waits.
// Tests that need other values change them through Rig's tweak after this runs.
P2PSettings fast_settings(const rdv::RendezvousServer& server) {
    P2PSettings s;
    s.server_host = "127.0.0.1";
    s.server_port = server.port(0);
    s.connect_polls = 100;
    s.connect_poll_ms = 50;
    s.monitor_ms = 100;
    s.peer_connect_timeout_ms = 5000;
    s.client = testlab::loopbackClientOptions();
    P2PClientOptions& c = s.client;
    P2PTimings& t = c.timings;
    t.heartbeat_retry_step_ms = 10;
    t.register_every_ms = 100;
    t.lookup_timeout_ms = 500;
    PeerTimings& p = c.peer;
    p.intro_wait_ms = 60;
    p.go_wait_ms = 100;
    p.punch_round_ms = 40;
    p.punch_wait_ms = 20;
    p.relay_open_ms = 40;
    // With four unanswered keepalives ending a connection, as the silent-peer test notes, a loss
    // shows up after roughly 240 ms.
    p.keepalive_ms = 60;
    p.ack_timeout_ms = 2000;
    p.probe_min_ms = 10;
    p.probe_max_ms = 200;
    p.create_attempts = 1;
    return s;
}

// One client, one rendezvous server and one simulated P2P device per test. The order matters: the
// server starts before the device registers with it, and the tweak runs before p2pdeal copies the
// settings. initWithCallBack comes before connectToServer.
struct Rig {
    explicit Rig(devsim::P2PDeviceSettings ds = {}, rdv::Faults faults = {},
                 std::function<void(P2PSettings&)> tweak = {}) {
        // Set before anything can call back, so no callback finds the pointer null.
        g_events = &events;
        server = std::make_unique<rdv::RendezvousServer>(testlab::labServerOptions(faults));
        EXPECT_TRUE(server->start());
        uid = ds.uid;
        device = testlab::startLabDevice(ds, *server);
        settings = fast_settings(*server);
        if (tweak) tweak(settings);
        table = recording_table();
        // The deal holds the address of the member client, so the client must outlive it.
        deal = std::make_unique<p2pdeal>(settings, &client);
        // Passes the member table by address. Later edits to it take effect only after a
        // reconnect, which the request test relies on.
        deal->initWithCallBack(&table);
        EXPECT_EQ(deal->connectToServer(), 1);
    }
    // Tears down in the reverse order of the constructor: the deal goes first, while its client
    // still exists, then the client, the device and the server. The global is cleared last, so
    // callbacks fired during shutdown still have a target.
    ~Rig() {
        deal.reset();
        client.stop();
        if (device) device->stop();
        server->stop();
        g_events = nullptr;
    }
    // Returns the connection id, from 1 to 100, or a negative failure code such as -2.
    int connect() { return deal->create_connect_uuid(uid.c_str()); }
    // Sends and waits until the echo has come back whole.
    bool echo(int id, const std::vector<uint8_t>& data) {
        const size_t before = events.bytes(id);
        if (deal->send_connect(id, data.data(), int(data.size())) != int(data.size())) return false;
        if (!eventually([&] { return events.bytes(id) >= before + data.size(); })) return false;
        std::lock_guard<std::mutex> lk(events.mu);
        const auto& r = events.received[id];
        return std::equal(data.begin(), data.end(), r.begin() + long(before));
    }

    Events events;
    std::string uid;
    p2p_callback table{};
    P2PSettings settings;
    P2PClient client;
    std::unique_ptr<rdv::RendezvousServer> server;
    std::unique_ptr<devsim::P2PDevice> device;
    std::unique_ptr<p2pdeal> deal;
};

// A linear congruential generator that keeps bits 16 to 23 of each state. The same size and seed
// always give the same bytes, so a sent buffer can be compared with what comes back.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = uint8_t(seed >> 16);
    }
    return v;
}

// Whether the client should end up on the relay rather than a direct path. It is passed to
// testlab::pathDevice and checked through st.relayed.
struct PathCase {
    uint32_t version;
    bool relay_only;
};

class PeerPath : public ::testing::TestWithParam<PathCase> {};

} // namespace

// One connection per parameter set. The test checks the reported status and echoes three message
// sizes, then receives one media unit and closes from the client side.
TEST_P(PeerPath, ConnectsByUidAndCarriesMessagesBothWays) {
    const PathCase pc = GetParam();
    Rig rig(testlab::pathDevice("PATH", pc.version, pc.relay_only));

    const int id = rig.connect();
    // Valid connection ids lie between 1 and 100; get_conn_status rejects 0 and 101 in the
    // link-down test.
    ASSERT_GE(id, 1);
    ASSERT_LE(id, 100);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lk(rig.events.mu);
        return rig.events.connects.size() == 1 && rig.events.connects[0] == id;
    }));

    P2PConnStatus st;
    ASSERT_EQ(rig.deal->get_conn_status(id, &st), 1);
    EXPECT_EQ(st.relayed, pc.relay_only ? 1 : 0);
    EXPECT_EQ(st.peerVersion, int(pc.version));
    // Versions of 36 and above use stream mode and report a stream handle; version 35 uses message
    // mode and reports 0.
    if (pc.version >= 36) {
        EXPECT_GT(st.streamHandle, 0);
    } else {
        EXPECT_EQ(st.streamHandle, 0);
    }
    if (pc.relay_only) {
        // When relayed, the peer address the client reports is the relay's own endpoint, not the
        // device's.
        EXPECT_EQ(std::string(st.peerAddr), rig.server->relay_address());
        EXPECT_EQ(st.peerPort, rig.server->relay_port());
    }

    // Small, exactly two fragments, and larger than one message: echoed back whole and in order.
    EXPECT_TRUE(rig.echo(id, pattern(100, 1)));
    // With 1,300-byte fragments, 2,600 bytes fill exactly two, and 25,000 bytes exceed the
    // 10,400-byte limit of one message.
    EXPECT_TRUE(rig.echo(id, pattern(2600, 2)));
    EXPECT_TRUE(rig.echo(id, pattern(25000, 3)));
    if (pc.relay_only) {
        EXPECT_GT(rig.server->relayed(), 0u);
    }

    // A media unit from the device arrives whole through on_recv_frame.
    const auto unit = pattern(pc.version >= 36 ? 60000 : 9000, 4);
    EXPECT_EQ(rig.device->send_message(3, 7, unit), 1);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lk(rig.events.mu);
        return !rig.events.frames.empty();
    }));
    {
        std::lock_guard<std::mutex> lk(rig.events.mu);
        ASSERT_EQ(rig.events.frames.size(), 1u);
        EXPECT_EQ(rig.events.frames[0].id, id);
        EXPECT_EQ(rig.events.frames[0].sub, 3);
        EXPECT_EQ(rig.events.frames[0].value, 7);
        EXPECT_EQ(rig.events.frames[0].bytes, unit);
    }

    // Closing from this side tells the device (message mode) and reports nothing here.
    rig.deal->close_connect(id);
    EXPECT_EQ(rig.deal->get_conn_status(id, nullptr), 0);
    EXPECT_TRUE(eventually([&] { return rig.device->connections() == 0; }));
    // A short grace period, so a disconnect callback that arrives late would still be counted.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rig.events.disconnect_count(), 0u);
}

// Test names become, for example, v35_relay or v50_direct. Version 50 is tested only on the direct
// path.
INSTANTIATE_TEST_SUITE_P(Paths, PeerPath,
                         ::testing::Values(PathCase{35, false}, PathCase{35, true}, PathCase{36, false},
                                           PathCase{36, true}, PathCase{50, false}),
                         [](const auto& info) {
                             return "v" + std::to_string(info.param.version) +
                                    (info.param.relay_only ? "_relay" : "_direct");
                         });

TEST(PeerConnections, PunchAnswerEchoingOurVersionKeepsThePeersOwn) {
    // A device that answers punches with the datagram itself leaves our version (53) in it; the
    // version of its introduction answer (35) decides the mode.
    devsim::P2PDeviceSettings ds;
    ds.uid = "ECHOVER1";
    ds.version = 35;
    ds.echo_punch_version = true;
    // The device's version in its answer to the introduction is 35, so message mode is expected
    // despite the echoed punch.
    Rig rig(ds);
    const int id = rig.connect();
    ASSERT_GT(id, 0);
    P2PConnStatus st;
    ASSERT_EQ(rig.deal->get_conn_status(id, &st), 1);
    EXPECT_EQ(st.peerVersion, 35);
    EXPECT_EQ(st.streamHandle, 0);
    EXPECT_TRUE(rig.echo(id, pattern(3000, 5)));
}

TEST(PeerConnections, MessageModeStatisticsFollowDeliveries) {
    devsim::P2PDeviceSettings ds;
    ds.uid = "STATS001";
    Rig rig(ds);
    const int id = rig.connect();
    ASSERT_GT(id, 0);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(rig.echo(id, pattern(5000, uint32_t(10 + i))));
    P2PConnStatus st;
    ASSERT_EQ(rig.deal->get_conn_status(id, &st), 1);
    EXPECT_FLOAT_EQ(st.lossRatio, 0.0f); // nothing was lost on loopback
    EXPECT_GT(st.rate, 0);
    // The device counts what it received. The lower bounds leave room for resent fragments and
    // extra probes; the message count must be exact.
    const auto ds_stats = rig.device->stats();
    EXPECT_GE(ds_stats.fragments, 5u * 4u); // 5,000 bytes: four fragments each
    EXPECT_GE(ds_stats.probes, 5u);
    EXPECT_EQ(ds_stats.messages, 5u);
}

TEST(PeerConnections, ShortDataRequestsAndAnswers) {
    devsim::P2PDeviceSettings ds;
    ds.uid = "SHORT001";
    Rig rig(ds);
    const int id = rig.connect();
    ASSERT_GT(id, 0);

    // Waits for the device to register the connection too, or its sends would have no peer.
    ASSERT_TRUE(rig.device->wait_connections(1, 2s)); // the device's side is up too
    // Sub-channel 0 goes to on_recv, and any other sub-channel to on_recv_channel with its number.
    EXPECT_EQ(rig.device->send_short(0, {'a', 'b', 'c'}), 1);
    EXPECT_EQ(rig.device->send_short(5, {'x', 'y'}), 1);
    ASSERT_TRUE(eventually([&] { return rig.events.bytes(id) == 3; }));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lk(rig.events.mu);
        return rig.events.channels.size() == 1;
    }));
    {
        std::lock_guard<std::mutex> lk(rig.events.mu);
        EXPECT_EQ(rig.events.received[id], (std::vector<uint8_t>{'a', 'b', 'c'}));
        EXPECT_EQ(rig.events.channels[0].id, id);
        EXPECT_EQ(rig.events.channels[0].sub, 5);
        EXPECT_EQ(rig.events.channels[0].sock, 0); // the primary socket took it
        EXPECT_EQ(rig.events.channels[0].bytes, (std::vector<uint8_t>{'x', 'y'}));
    }

    // Without on_peer_request the answer is 1.
    EXPECT_EQ(rig.device->send_request(), 1);
    ASSERT_TRUE(eventually([&] { return rig.device->answers().size() == 1; }));
    EXPECT_EQ(rig.device->answers()[0], 1);

    // A negative value passes through unchanged and is reported with the connection id.
    EXPECT_EQ(rig.device->send_answer(-42), 1);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lk(rig.events.mu);
        return rig.events.answers.size() == 1;
    }));
    std::lock_guard<std::mutex> lk(rig.events.mu);
    EXPECT_EQ(rig.events.answers[0], std::make_pair(id, -42));
}

TEST(PeerConnections, PeerRequestIsAnsweredWithTheCallbacksValue) {
    devsim::P2PDeviceSettings ds;
    ds.uid = "REQUEST1";
    // Passing empty faults and an empty tweak is the same as the defaults.
    Rig rig(ds, {}, {});
    // A table with a request handler: the client copies the table at start, so reconnect.
    rig.table.on_peer_request = [](int, const void*, const uint8_t*, const sockaddr_in* from, int sock) {
        // Returns 7 only for an IPv4 sender on socket 0, so the answer of 7 also confirms the
        // arguments the client passes.
        return (from && from->sin_family == AF_INET && sock == 0) ? 7 : -7;
    };
    ASSERT_EQ(rig.deal->reconnect(), 1);
    const int id = rig.connect();
    ASSERT_GT(id, 0);
    ASSERT_TRUE(rig.device->wait_connections(1, 2s));
    EXPECT_EQ(rig.device->send_request({1, 2, 3}), 1);
    ASSERT_TRUE(eventually([&] { return rig.device->answers().size() == 1; }));
    EXPECT_EQ(rig.device->answers()[0], 7);
}

TEST(PeerConnections, SilentPeerIsLostWithReasonTwo) {
    devsim::P2PDeviceSettings ds;
    ds.uid = "SILENT01";
    Rig rig(ds);
    const int id = rig.connect();
    ASSERT_GT(id, 0);
    // The frozen device stops answering, which leaves the client's keepalives unanswered.
    rig.device->set_frozen(true);
    // Four keepalives (60 ms apart here) without an answer end the connection.
    ASSERT_TRUE(eventually([&] { return rig.events.reason(id) != 0; }, 3000));
    EXPECT_EQ(rig.events.reason(id), 2);
    EXPECT_EQ(rig.deal->get_conn_status(id, nullptr), 0);
    // Once a connection is lost, sending on its id gives -2, the same as for a slot never used.
    EXPECT_EQ(rig.deal->send_connect(id, reinterpret_cast<const uint8_t*>("x"), 1), -2);
}

TEST(PeerConnections, PeerCloseIsReasonFourInMessageModeAndTwoInStreamMode) {
    // Each version gets its own Rig, which is destroyed before the next iteration builds another,
    // so g_events never points at two.
    for (uint32_t version : {35u, 36u}) {
        devsim::P2PDeviceSettings ds;
        ds.uid = "CLOSE" + std::to_string(version);
        ds.version = version;
        Rig rig(ds);
        const int id = rig.connect();
        ASSERT_GT(id, 0) << version;
        ASSERT_TRUE(rig.device->wait_connections(1, 2s));
        rig.device->close_all();
        // Generous: the stream mode notices the close only through its own time-outs, which a
        // loaded machine stretches.
        ASSERT_TRUE(eventually([&] { return rig.events.reason(id) != 0; }, 15000)) << version;
        EXPECT_EQ(rig.events.reason(id), version >= 36 ? 2 : 4) << version;
    }
}

// The reliable-stream threads run while the client has streams to carry and end with its stop.
TEST(PeerConnections, StoppingTheClientEndsTheStreamThreads) {
    devsim::P2PDeviceSettings ds;
    ds.uid = "RUDPSTOP";
    ds.version = 36;
    Rig rig(ds);
    const int id = rig.connect();
    ASSERT_GT(id, 0);
    ASSERT_TRUE(rig.echo(id, pattern(2000, 3)));
    // rudp_running and rudp_stream_count are process-wide, so this test assumes no other client is
    // carrying streams at the same time.
    EXPECT_TRUE(kry::rudp_running());
    rig.client.stop();
    EXPECT_FALSE(kry::rudp_running());
    EXPECT_EQ(kry::rudp_stream_count(), 0);
}

TEST(PeerConnections, DatagramsFromStrangersAreIgnored) {
    devsim::P2PDeviceSettings ds;
    ds.uid = "STRANGE1";
    Rig rig(ds);
    const int id = rig.connect();
    ASSERT_GT(id, 0);
    ASSERT_TRUE(rig.echo(id, pattern(500, 1)));
    // The single endpoint the device knows for its peer, so the stranger's datagrams go to the
    // client's own socket.
    const auto peers = rig.device->peer_endpoints();
    ASSERT_EQ(peers.size(), 1u);

    // A socket that is not the peer sends what would close, feed or move the connection.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, peers[0].first.c_str(), &to.sin_addr);
    to.sin_port = htons(peers[0].second);
    auto send = [&](const std::vector<uint8_t>& d) {
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    // Builds zeroed datagrams of the given size that carry only the leading word and command word,
    // laid out as in the layout tests.
    auto header = [](uint16_t cmd, size_t size) {
        std::vector<uint8_t> d(size, 0);
        kry::put_le16(d.data(), 0x2012);
        kry::put_le16(d.data() + 2, cmd);
        return d;
    };
    auto close = header(2004, 24);
    // Covers a range of connection numbers around where the device starts, so one of them surely
    // matches the live connection.
    for (uint32_t n = 6990; n < 7100; ++n) { // the simulated device numbers its connections from 7000
        kry::put_le32(close.data() + 4, n);
        send(close);
    }
    send(header(2002, 24));
    // A 12-byte header with a 4-byte payload whose length sits at offset 6, as in
    // parse_short_data's test.
    auto shortdata = header(2003, 12 + 4);
    kry::put_le16(shortdata.data() + 6, 4);
    send(shortdata);
    // Fragment count at offset 6 and total at offset 16, the same offsets that
    // FragmentsAreBoundedBeforeUse mutates.
    auto frag = header(2005, 20 + 10); // a whole unacknowledged one-fragment message
    frag[6] = 1;
    kry::put_le32(frag.data() + 16, 10);
    send(frag);
    for (int i = 0; i < 200; ++i) {
        // Lengths run from 1 to 1,500 bytes in steps of 37 modulo 1,500. Every odd-indexed
        // datagram starts with the same leading word as the crafted ones.
        auto junk = pattern(size_t(1 + (i * 37) % 1500), uint32_t(i));
        if (i % 2) kry::put_le16(junk.data(), 0x2012);
        send(junk);
    }
    ::close(fd);
    std::this_thread::sleep_for(100ms);

    EXPECT_EQ(rig.events.disconnect_count(), 0u);
    // Still exactly the 500 bytes of the first echo: nothing from the stranger reached on_recv.
    EXPECT_EQ(rig.events.bytes(id), 500u); // nothing but the echo
    EXPECT_EQ(rig.deal->get_conn_status(id, nullptr), 1);
    EXPECT_TRUE(rig.echo(id, pattern(3000, 2)));
}

// The device's refusal code and password, and the disconnect reason the client must report for
// them.
struct RefusalCase {
    uint32_t version;
    int32_t refuse;
    std::string password; // the device's; the phone presents none
    int reason;
};

class PeerRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PeerRefusal, EndsWithItsReason) {
    const RefusalCase rc = GetParam();
    devsim::P2PDeviceSettings ds;
    ds.uid = "REFUSE" + std::to_string(rc.version);
    ds.version = rc.version;
    ds.refuse = rc.refuse;
    ds.password = rc.password;
    // One introduction: a repeat sent because a loaded machine answered the first one late would
    // be refused a second time.
    Rig rig(ds, {}, [](P2PSettings& s) { s.client.peer.intro_wait_ms = 4000; });
    // A failed waiting connect returns -2 and reports the cause only through on_disconnect.
    EXPECT_EQ(rig.connect(), -2);
    ASSERT_TRUE(eventually([&] { return rig.events.disconnect_count() == 1; }));
    EXPECT_EQ(rig.events.first_reason(), rc.reason);
    EXPECT_EQ(rig.device->stats().refused, 1u);
    EXPECT_EQ(rig.device->connections(), 0u);
}

// Version 50 always yields reason 8. Versions 35 and 36 yield 1, whether the cause is a password
// the phone did not give or a refusal code.
INSTANTIATE_TEST_SUITE_P(Codes, PeerRefusal,
                         ::testing::Values(RefusalCase{35, 0, "secret", 1}, RefusalCase{35, -2, "", 1},
                                           RefusalCase{36, -3, "", 1}, RefusalCase{50, 0, "secret", 8},
                                           RefusalCase{50, -2, "", 8}, RefusalCase{50, -3, "", 8}));

TEST(PeerConnections, PasswordDigestOpensAProtectedDevice) {
    devsim::P2PDeviceSettings ds;
    ds.uid = "PASSWD01";
    ds.password = "secret";
    Rig rig(ds);
    // The second argument makes connect wait for the outcome; the third is the password the client
    // turns into its digest.
    const int id = rig.client.connect(ds.uid.c_str(), true, "secret");
    EXPECT_GT(id, 0);
}

TEST(PeerConnections, IntroductionFailures) {
    {
        // An unknown UID: the server answers -1 at once.
        devsim::P2PDeviceSettings ds;
        ds.uid = "KNOWN001";
        Rig rig(ds);
        EXPECT_EQ(rig.deal->create_connect_uuid("NOBODY01"), -2);
        ASSERT_TRUE(eventually([&] { return rig.events.disconnect_count() == 1; }));
        EXPECT_EQ(rig.events.first_reason(), 1);
    }
    {
        // The server never answers the introduction: five requests, then reason 6.
        rdv::Faults f;
        f.ignore_introductions = true;
        devsim::P2PDeviceSettings ds;
        ds.uid = "NOINTRO1";
        Rig rig(ds, f);
        EXPECT_EQ(rig.connect(), -2);
        // Counts the introduction requests the server received, whose command word is 1004 as in
        // the layout test: the client gave up after five.
        EXPECT_EQ(rig.server->received(1004), 5u);
        ASSERT_TRUE(eventually([&] { return rig.events.disconnect_count() == 1; }));
        EXPECT_EQ(rig.events.first_reason(), 6);
    }
    {
        // Go, but the peer's number never comes (neither in an answer nor in a punch): reason 7.
        rdv::Faults f;
        f.go_without_answer = true;
        // With the relay off and direct punches ignored, no other path can supply the peer's
        // connection number.
        f.relay_off = true;
        devsim::P2PDeviceSettings ds;
        ds.uid = "NONUMBER";
        ds.ignore_direct = true;
        Rig rig(ds, f);
        EXPECT_EQ(rig.connect(), -2);
        ASSERT_TRUE(eventually([&] { return rig.events.disconnect_count() == 1; }));
        EXPECT_EQ(rig.events.first_reason(), 7);
    }
}

TEST(PeerConnections, ConnectTimeOutClosesTheSlotQuietly) {
    rdv::Faults f;
    f.ignore_introductions = true;
    devsim::P2PDeviceSettings ds;
    ds.uid = "TIMEOUT1";
    // The overall connect timeout of 150 ms runs out well before the 1,000 ms introduction wait,
    // so the timeout is what ends the attempt.
    Rig rig(ds, f, [](P2PSettings& s) {
        s.peer_connect_timeout_ms = 150;
        s.client.peer.intro_wait_ms = 1000; // the server's silence would end it later
    });
    const auto t0 = std::chrono::steady_clock::now();
    const int r = rig.client.connect(ds.uid.c_str(), true);
    // A waiting connect that times out returns -3. Slot 1 is then free, and no disconnect is
    // reported.
    EXPECT_EQ(r, -3);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);
    EXPECT_EQ(rig.deal->get_conn_status(1, nullptr), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.events.disconnect_count(), 0u);
    // Not waiting: the id at once, the slot in use.
    const int id = rig.client.connect(ds.uid.c_str(), false);
    EXPECT_GE(id, 1);
    EXPECT_EQ(rig.deal->get_conn_status(id, nullptr), 1);
}

TEST(PeerConnections, PunchingWithoutAnswerEndsWithReasonThree) {
    // The device answers the introduction but ignores every direct punch, and there is no relay:
    // the punch rounds run out.
    rdv::Faults f;
    f.relay_off = true;
    devsim::P2PDeviceSettings ds;
    ds.uid = "NOPUNCH1";
    ds.ignore_direct = true;
    // Ten-millisecond rounds make the punching exhaust quickly; the test requires the failure in
    // under 3 s.
    Rig rig(ds, f, [](P2PSettings& s) { s.client.peer.punch_round_ms = 10; });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.connect(), -2);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    ASSERT_TRUE(eventually([&] { return rig.events.disconnect_count() == 1; }));
    EXPECT_EQ(rig.events.first_reason(), 3);
}

// The client's own identity is used as the peer UID of a foreign introduction, to check that the
// server's request to the phone is refused.
TEST(PeerConnections, ThePhoneRefusesIncomingConnections) {
    devsim::P2PDeviceSettings ds;
    ds.uid = "INCOMING";
    Rig rig(ds);
    const std::string phone = rig.client.identity();
    ASSERT_FALSE(phone.empty());

    // Someone asks the server for a connection to the phone.
    Introduction in;
    in.conn = 4242;
    in.identity = "STRANGER";
    in.peer_uid = phone;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in srv{};
    srv.sin_family = AF_INET;
    srv.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    srv.sin_port = htons(rig.server->port(0));
    const auto req = build_introduction(in);
    ASSERT_EQ(::sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&srv), sizeof srv),
              ssize_t(req.size()));
    int32_t result = 0;
    // Reads up to ten datagrams, waiting at most 1 s for each, and stops at the first nonzero
    // result. Datagrams that parse_peer_result does not fill leave result at 0.
    for (int i = 0; i < 10 && result == 0; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        uint8_t buf[1024];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        uint32_t conn = 0;
        if (n > 0) parse_peer_result(buf, size_t(n), conn, result);
    }
    ::close(fd);
    EXPECT_EQ(result, -2);
    // The refused request left no slot in use and fired no callback.
    EXPECT_EQ(rig.deal->get_conn_status(1, nullptr), 0);
    EXPECT_EQ(rig.events.disconnect_count(), 0u);
}

TEST(PeerConnections, ConnectWhileTheLinkIsDownFailsAtOnce) {
    // The client was never started, so every call must fail without waiting on a network.
    P2PClient client;
    EXPECT_EQ(client.connect("ANYONE01", true), -1);
    p2pdeal deal(P2PSettings{}, &client);
    EXPECT_EQ(deal.create_connect_uuid(nullptr), -1);
    const auto t0 = std::chrono::steady_clock::now();
    // A valid UID fails with -2 in under a second, while a null UID fails earlier with -1.
    EXPECT_EQ(deal.create_connect_uuid("ANYONE01"), -2);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    // Ids outside 1 to 100 give -1; an id in range but unused gives 0 from get_conn_status and -2
    // from send_connect.
    EXPECT_EQ(deal.get_conn_status(0, nullptr), -1);
    EXPECT_EQ(deal.get_conn_status(101, nullptr), -1);
    EXPECT_EQ(deal.get_conn_status(1, nullptr), 0);
    EXPECT_EQ(deal.send_connect(1, reinterpret_cast<const uint8_t*>("x"), 1), -2);
    EXPECT_EQ(deal.send_connect(0, reinterpret_cast<const uint8_t*>("x"), 1), -1);
}

TEST(PeerConnections, SeveralConnectionsAtOnce) {
    devsim::P2PDeviceSettings ds;
    ds.uid = "MULTI001";
    ds.version = 36;
    Rig rig(ds);
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) {
        const int id = rig.connect();
        ASSERT_GT(id, 0);
        ids.push_back(id);
    }
    // Four connections to the same device get four distinct ids.
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), 4u);
    std::vector<std::thread> senders;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        senders.emplace_back([&, i] {
            if (rig.echo(ids[size_t(i)], pattern(20000, uint32_t(100 + i)))) ++ok;
        });
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(ok, 4);
}

// ---- The network layer over P2P, against the recorder's TCP side ----

namespace {

// Collects what the multiplexer reports. Only data that is not a P2P frame is appended, so a
// stream of device protocol bytes builds up per id.
class Listener : public qxnetDelegate {
public:
    void qxnet_onConnect(int id) override {
        std::lock_guard<std::mutex> lk(mu);
        connects.push_back(id);
    }
    void qxnet_onDisconnect(int id, int ret) override {
        std::lock_guard<std::mutex> lk(mu);
        disconnects.push_back({id, ret});
    }
    void qxnet_onRecv(int id, const uint8_t* data, int len, bool isP2P_frame, uint16_t, uint16_t) override {
        std::lock_guard<std::mutex> lk(mu);
        if (!isP2P_frame) bytes[id].insert(bytes[id].end(), data, data + len);
    }
    void qxnet_onRecvTCPDeviceIP(const std::string&, int) override {}

    // The first whole packet (32-byte header and its payload) after `from` bytes, or empty.
    std::vector<uint8_t> packet(int id, size_t from) {
        std::lock_guard<std::mutex> lk(mu);
        const auto& b = bytes[id];
        if (b.size() < from + 32) return {};
        const uint32_t n = kry::get_le32(b.data() + from + 4);
        if (b.size() < from + 32 + n) return {};
        return std::vector<uint8_t>(b.begin() + long(from), b.begin() + long(from + 32 + n));
    }

    std::mutex mu;
    std::vector<int> connects;
    std::vector<std::pair<int, int>> disconnects;
    std::map<int, std::vector<uint8_t>> bytes;
};

// Follows the same layout packet() parses: the code in byte 0, the payload length at offset 4, and
// the payload after the 32-byte header.
std::vector<uint8_t> request(uint8_t code, const std::string& payload = {}) {
    std::vector<uint8_t> d(32 + payload.size(), 0);
    d[0] = code;
    kry::put_le32(d.data() + 4, uint32_t(payload.size()));
    std::memcpy(d.data() + 32, payload.data(), payload.size());
    return d;
}

} // namespace

TEST(PeerNetworkLayer, DeviceProtocolOverP2PThroughTheMultiplexer) {
    for (uint32_t version : {35u, 36u}) {
        // A recorder listening for TCP. The P2P device forwards its connections to it through
        // device_port.
        devsim::Device recorder;
        ASSERT_TRUE(recorder.start()) << recorder.error();
        rdv::RendezvousServer server(testlab::labServerOptions());
        ASSERT_TRUE(server.start());
        devsim::P2PDeviceSettings ds;
        ds.uid = "QXNET" + std::to_string(version);
        ds.version = version;
        ds.device_port = recorder.port();
        auto p2pdev = testlab::startLabDevice(ds, server);
        ASSERT_TRUE(p2pdev);

        Listener listener;
        // The multiplexer goes before the listener, also when an assertion ends the test early.
        auto multiplexer =
            std::make_unique<qxnet>(std::make_unique<p2pdeal>(fast_settings(server), std::make_shared<P2PClient>()));
        qxnet* net = multiplexer.get();
        net->setDelegate(&listener);
        ASSERT_EQ(net->p2pserver_sdk_init(), 1) << version;
        EXPECT_EQ(net->return_p2pserver_status(), 1);

        const int id = net->p2pserver_create_connect_uuid(ds.uid.c_str());
        ASSERT_GE(id, 1) << version;
        ASSERT_LE(id, 100);
        EXPECT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lk(listener.mu);
            return listener.connects.size() == 1;
        }));

        const auto login = request(0xd2, "admin&&123456");
        EXPECT_EQ(net->p2pserver_send_connect(id, login.data(), int(login.size())), int(login.size()));
        std::vector<uint8_t> answer;
        ASSERT_TRUE(eventually([&] { return !(answer = listener.packet(id, 0)).empty(); })) << version;
        EXPECT_EQ(answer[0], 0xb0);
        EXPECT_EQ(answer[8], 0); // accepted
        // The next reply is looked for after the bytes of the first one.
        const size_t seen = answer.size();

        const auto hb = request(0xa1);
        EXPECT_EQ(net->p2pserver_send_connect(id, hb.data(), int(hb.size())), int(hb.size()));
        ASSERT_TRUE(eventually([&] { return !(answer = listener.packet(id, seen)).empty(); })) << version;
        EXPECT_EQ(answer[0], 0xb1);
        // Confirms that the heartbeat reached the recorder itself, not just the P2P device.
        EXPECT_TRUE(recorder.wait_for_command(0xa1, 1, 2s));

        P2PConnStatus st;
        EXPECT_EQ(net->p2pserver_get_conn_status(id, &st), 1);
        EXPECT_EQ(st.peerVersion, int(version));
        net->p2pserver_close_connect(id);
        EXPECT_EQ(net->p2pserver_get_conn_status(id, nullptr), 0);
        // The delegate is cleared before the device and server stop, so no callback reaches the
        // listener while they shut down.
        net->setDelegate(nullptr);
        p2pdev->stop();
        server.stop();
        recorder.stop();
    }
}

}  // namespace peer_integration_test
