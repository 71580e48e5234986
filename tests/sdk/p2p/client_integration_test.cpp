// The P2P client and its wrapper against the simulated rendezvous server on loopback.
#include "sdk/p2p/p2pdeal.h"

#include "sdk/base/ByteOrder.h"
#include "tools/rendezvous/RendezvousServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

using namespace p2p;

namespace {

// Points the client at the server's first listener and shrinks every timing so a test finishes in
// seconds: a connect polls at most 60 times 100 ms, 6 s in all, and the wrapper's monitor checks
// every 100 ms. The access key keeps its settings default, and IntervalFromAcksOnlyWithinOneTo120
// clears it to reach the unkeyed path.
P2PSettings fast_settings(const rdv::RendezvousServer& server) {
    P2PSettings s;
    s.server_host = "127.0.0.1";
    s.server_port = server.port(0);
    s.connect_polls = 60;
    s.connect_poll_ms = 100;
    s.monitor_ms = 100;
    P2PClientOptions& c = s.client;
    c.bind_address = "127.0.0.1";
    c.local_port_min = c.local_port_max = 0; // the system chooses
    c.use_interface_addresses = true;        // loopback is no interface of ours
    P2PTimings& t = c.timings;
    t.interval_unit_ms = 50;
    t.ack_grace_ms = 300;
    t.heartbeat_retry_base_ms = 50;
    t.heartbeat_retry_step_ms = 10;
    t.receive_wait_ms = 50;
    t.resolve_retry_ms = 50;
    t.register_every_ms = 100;
    t.probe_wait_ms = 50;
    t.lookup_timeout_ms = 500;
    return s;
}

// Polls f every 10 ms until the deadline, 5 s unless given, then calls it once more, so a
// condition that turns true right at the deadline still passes; false means even that last call
// failed.
bool eventually(const std::function<bool()>& f, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

// Bundles one simulated server, started with the given faults, and a p2pdeal wrapper that drives
// the rig's own client and callback table; tweak edits the fast settings before the wrapper sees
// them.
struct Rig {
    explicit Rig(rdv::Faults faults = {}, std::function<void(P2PSettings&)> tweak = {}) {
        rdv::ServerOptions o;
        o.faults = faults;
        server = std::make_unique<rdv::RendezvousServer>(o);
        // A fatal assertion cannot be used in a constructor, so a server that fails to start is
        // only recorded and the test runs on.
        EXPECT_TRUE(server->start());
        P2PSettings s = fast_settings(*server);
        if (tweak) tweak(s);
        deal = std::make_unique<p2pdeal>(s, &client);
        // The wrapper is handed the table's address; ServerRequestReachesTheCallback fills a table
        // field after this call and still expects that callback to run.
        deal->initWithCallBack(&table);
    }
    // The wrapper was given pointers to client and table, so it goes first; the client then stops,
    // and the server stops last, once nothing is left to talk to it.
    ~Rig() {
        deal.reset();
        client.stop();
        server->stop();
    }
    p2p_callback table{};
    P2PClient client;
    std::unique_ptr<rdv::RendezvousServer> server;
    std::unique_ptr<p2pdeal> deal;
};

} // namespace

TEST(P2PClient, StartRegistersAndGoesOnline) {
    rdv::Faults f;
    f.interval = 2;
    Rig rig(f);
    // The wrapper reports 2 before any connect or after losing the server, 1 once online, and 3
    // while a connect is still waiting, as the later tests show.
    EXPECT_EQ(rig.deal->getP2PServerStatus(), 2);
    EXPECT_EQ(rig.deal->getP2PServerIPAddr(), "");
    ASSERT_EQ(rig.deal->connectToServer(), 1);
    EXPECT_EQ(rig.deal->getP2PServerStatus(), 1);
    const std::string addr = rig.deal->getP2PServerIPAddr();
    // The client may settle on either listener, so the address of either is accepted.
    EXPECT_TRUE(addr == "127.0.0.1:" + std::to_string(rig.server->port(0)) ||
                addr == "127.0.0.2:" + std::to_string(rig.server->port(1)))
        << addr;
    const std::string id = rig.client.identity();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The client adopts the interval the faults put in the acks, 2 s.
    EXPECT_EQ(rig.client.interval_s(), 2);
    EXPECT_EQ(rig.client.own_addresses(), "127.0.0.1");
    auto rec = rig.server->client(id);
    ASSERT_TRUE(rec.has_value());
    // The server recorded the client under its identity, at the same port the client bound.
    EXPECT_EQ(rec->seen.port, rig.client.local_port());
    // The default settings keep an access key, so heartbeats arrive as command 1012 and none as
    // 1021, the kind seen when the key is cleared.
    EXPECT_GE(rig.server->received(1012), 1u);
    EXPECT_EQ(rig.server->received(1021), 0u);
    // Both servers were measured; the probe ran and every socket got its answer.
    EXPECT_TRUE(eventually([&] { return rig.client.nat_type() != 0; }));
    // With no probe faults the verdict is 2, the same as a probe_answer_mask of 7 in
    // NatProbeVerdictFromTheTwoAddressServer.
    EXPECT_EQ(rig.client.nat_type(), 2);
    // The verdict may come before the server has counted every probe datagram.
    EXPECT_TRUE(eventually([&] { return rig.server->received(1018) >= 3u; }));
    // Exact equality after the wait, so any extra probe datagram would fail here.
    EXPECT_EQ(rig.server->received(1018), 3u);
    EXPECT_TRUE(eventually([&] { return rig.server->hellos() >= 1u; }));
    EXPECT_EQ(rig.server->hellos(), 1u); // the one beside the probe port reaches nobody
    // Heartbeats keep it up over several intervals.
    const uint64_t beats = rig.server->received(1012);
    // With a 2 s interval and the default 5 s wait, at least one more heartbeat has to be counted.
    EXPECT_TRUE(eventually([&] { return rig.server->received(1012) > beats; }));
    EXPECT_EQ(rig.deal->getP2PServerStatus(), 1);
}

TEST(P2PClient, IntervalFromAcksOnlyWithinOneTo120) {
    struct Case {
        bool keyed;
        uint32_t interval;
        int expect;
    } cases[] = {{true, 0, 30},  {true, 121, 30},  {true, 1, 1},
                 {false, 0, 30}, {false, 500, 30}, {false, 120, 120}};
    // Each case uses a fresh server: an interval of 0 or over 120 falls back to 30, while 1 and
    // 120 are kept, whether the ack is keyed or not.
    for (const auto& c : cases) {
        rdv::Faults f;
        f.interval = c.interval;
        Rig rig(f, [&](P2PSettings& s) {
            // Without an access key the client sends command 1021 instead of 1012, which the two
            // counts below confirm.
            if (!c.keyed) s.access_key.clear();
        });
        ASSERT_EQ(rig.deal->connectToServer(), 1) << c.interval;
        EXPECT_EQ(rig.client.interval_s(), c.expect) << c.interval;
        EXPECT_GE(rig.server->received(c.keyed ? 1012 : 1021), 1u);
        EXPECT_EQ(rig.server->received(c.keyed ? 1021 : 1012), 0u);
    }
}

TEST(P2PClient, SilentServerGoesOfflineAndBackOnline) {
    rdv::Faults f;
    // A 1 s interval makes missing acks noticed quickly.
    f.interval = 1;
    Rig rig(f);
    ASSERT_EQ(rig.deal->connectToServer(), 1);
    f.silent = true;
    rig.server->set_faults(f);
    EXPECT_TRUE(eventually([&] { return rig.deal->getP2PServerStatus() == 2; }));
    // The client has its own numbering: 0 once its acks stop, -2 after a refused key, -1 after
    // stop.
    EXPECT_EQ(rig.client.status(), 0);
    // Starting over asks for the server list again.
    const uint64_t lists = rig.server->received(5001);
    // Counting from the current total, so only a request made after going offline passes.
    EXPECT_TRUE(eventually([&] { return rig.server->received(5001) > lists; }));
    f.silent = false;
    rig.server->set_faults(f);
    // No further connect call is made; the wrapper comes back online by itself and knows a server
    // address again.
    EXPECT_TRUE(eventually([&] { return rig.deal->getP2PServerStatus() == 1; }));
    EXPECT_FALSE(rig.deal->getP2PServerIPAddr().empty());
}

TEST(P2PClient, RefusedKeyIsOfflineUntilTheServerAcceptsAgain) {
    rdv::Faults f;
    f.refuse_key = true;
    // Each connect gives up after 10 polls of 50 ms, 500 ms in all; the 200 ms monitor keeps
    // trying, so clearing the fault brings the wrapper online without another connect call.
    Rig rig(f, [](P2PSettings& s) {
        s.connect_polls = 10;
        s.connect_poll_ms = 50;
        s.monitor_ms = 200;
    });
    EXPECT_EQ(rig.deal->connectToServer(), 0);
    EXPECT_EQ(rig.deal->getP2PServerStatus(), 2);
    EXPECT_EQ(rig.client.status(), -2);
    f.refuse_key = false;
    rig.server->set_faults(f);
    EXPECT_TRUE(eventually([&] { return rig.deal->getP2PServerStatus() == 1; }));
}

TEST(P2PClient, WrongKeyIsRefusedByTheServer) {
    Rig rig({}, [](P2PSettings& s) {
        // A key the server does not accept is refused with no fault set, giving the same client
        // status -2 as the refuse_key fault.
        s.access_key = "XXXXWRONGKEY";
        s.connect_polls = 10;
        s.connect_poll_ms = 50;
    });
    EXPECT_EQ(rig.deal->connectToServer(), 0);
    EXPECT_EQ(rig.client.status(), -2);
}

TEST(P2PClient, StaleAcknowledgementsDoNotCount) {
    rdv::Faults f;
    // Shifting the server clock by 60 s makes every ack stale; stale acks are ignored rather than
    // taken as a refusal, so the client status stays 0, not -2, while heartbeats still go out.
    f.time_skew_s = -60;
    Rig rig(f, [](P2PSettings& s) {
        s.connect_polls = 10;
        s.connect_poll_ms = 50;
    });
    EXPECT_EQ(rig.deal->connectToServer(), 0);
    EXPECT_EQ(rig.deal->getP2PServerStatus(), 2);
    EXPECT_GE(rig.server->received(1012), 1u);
    EXPECT_EQ(rig.client.status(), 0);
}

TEST(P2PClient, SecondConnectWhileConnectingReturnsAtOnce) {
    rdv::Faults f;
    f.silent = true;
    Rig rig(f, [](P2PSettings& s) {
        s.connect_polls = 10;
        s.connect_poll_ms = 50;
    });
    // This connect polls 10 times 50 ms against a silent server, so it is still waiting, status 3,
    // when the second call is made.
    std::thread first([&] { EXPECT_EQ(rig.deal->connectToServer(), 0); });
    ASSERT_TRUE(eventually([&] { return rig.deal->getP2PServerStatus() == 3; }, 2000));
    const auto t0 = std::chrono::steady_clock::now();
    // The second connect returns 0 at once instead of running its own 500 ms of polls.
    EXPECT_EQ(rig.deal->connectToServer(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    first.join();
    EXPECT_EQ(rig.deal->getP2PServerStatus(), 2);
}

TEST(P2PClient, NatProbeVerdictFromTheTwoAddressServer) {
    struct Case {
        uint8_t mask;
        int type;
    } cases[] = {{7, 2}, {6, 3}, {4, 4}, {0, -1}};
    // Each mask decides which probe answers the server sends; the four masks give the verdicts 2,
    // 3, 4 and -1.
    for (const auto& c : cases) {
        rdv::Faults f;
        f.probe_answer_mask = c.mask;
        Rig rig(f);
        ASSERT_EQ(rig.deal->connectToServer(), 1);
        EXPECT_TRUE(eventually([&] { return rig.client.nat_type() != 0; }));
        EXPECT_EQ(rig.client.nat_type(), c.type) << int(c.mask);
    }
    // The two servers see different ports: symmetric, no probe sent.
    rdv::Faults f;
    // When the two listeners see different ports the verdict is 5 with no probing, so no probe
    // datagram, command 1018, is counted.
    f.symmetric_nat = true;
    Rig rig(f);
    ASSERT_EQ(rig.deal->connectToServer(), 1);
    EXPECT_TRUE(eventually([&] { return rig.client.nat_type() != 0; }));
    EXPECT_EQ(rig.client.nat_type(), 5);
    EXPECT_EQ(rig.server->received(1018), 0u);
}

TEST(P2PClient, LookupFoundAndNotFound) {
    Rig rig;
    const std::string json = R"({"ip4address":"203.0.113.9","wanport":"34567","version":"1"})";
    // Three devices: one whose status names its own address, one whose status names a different
    // host, and one with no status at all.
    rig.server->add_device("ABCD1234", "203.0.113.9:34567", json);
    rig.server->add_device("PRIV0001", "192.168.1.20:5000", R"({"ip4address":"10.0.0.2","wanport":"1"})");
    rig.server->add_device("BARE0001", "198.51.100.1:6000", "");
    ASSERT_EQ(rig.deal->connectToServer(), 1);

    char addr[100];
    char upnp[1024];
    std::memset(upnp, 0, sizeof upnp);
    // A found device returns the length of its status text, here the whole JSON string, with the
    // address and the status copied into the buffers.
    ASSERT_EQ(rig.deal->getStatus_uuid("ABCD1234", addr, sizeof addr, upnp, sizeof upnp), int(json.size()));
    EXPECT_STREQ(addr, "203.0.113.9:34567");
    auto j = nlohmann::json::parse(upnp);
    EXPECT_EQ(j["ip4address"], "203.0.113.9");
    EXPECT_EQ(j["wanport"], "34567");

    // A status naming another host is not handed on.
    upnp[0] = 0;
    // Still found, with a positive result and the address given; upnp was cleared beforehand, so
    // an empty string shows nothing was copied into it.
    EXPECT_GT(rig.deal->getStatus_uuid("PRIV0001", addr, sizeof addr, upnp, sizeof upnp), 0);
    EXPECT_STREQ(addr, "192.168.1.20:5000");
    EXPECT_STREQ(upnp, "");
    // With no status text the result is 0, yet the address is still filled in.
    EXPECT_EQ(rig.deal->getStatus_uuid("BARE0001", addr, sizeof addr, upnp, sizeof upnp), 0);
    EXPECT_STREQ(addr, "198.51.100.1:6000");
    // With no status buffer the result is still the status length.
    EXPECT_EQ(rig.deal->getStatus_uuid("ABCD1234", addr, sizeof addr, nullptr, 0), int(json.size()));

    // An unknown id and the lookup_not_found fault both give -1.
    EXPECT_EQ(rig.deal->getStatus_uuid("NOPE0000", addr, sizeof addr, upnp, sizeof upnp), -1);
    rdv::Faults f;
    f.lookup_not_found = true;
    rig.server->set_faults(f);
    EXPECT_EQ(rig.deal->getStatus_uuid("ABCD1234", addr, sizeof addr, upnp, sizeof upnp), -1);
}

TEST(P2PClient, LookupBoundsAndErrors) {
    Rig rig;
    const std::string json = R"({"ip4address":"203.0.113.9","wanport":"34567"})";
    rig.server->add_device("ABCD1234", "203.0.113.9:34567", json);
    ASSERT_EQ(rig.deal->connectToServer(), 1);
    char addr[100];
    char small[17];
    char upnp[1024];
    // "203.0.113.9:34567" is 17 characters: it needs 18 bytes.
    EXPECT_EQ(rig.deal->getStatus_uuid("ABCD1234", small, sizeof small, upnp, sizeof upnp), -101);
    char just[18];
    // 18 bytes, exactly the address plus its zero, are enough.
    EXPECT_EQ(rig.deal->getStatus_uuid("ABCD1234", just, sizeof just, upnp, sizeof upnp), int(json.size()));
    // A status text too long for the caller's buffer is not copied.
    upnp[0] = 0;
    EXPECT_EQ(rig.deal->getStatus_uuid("ABCD1234", addr, sizeof addr, upnp, 10), int(json.size()));
    EXPECT_STREQ(upnp, "");

    // A null id, a null address buffer, a zero address size and a 100-character id are all refused
    // with -3; build_lookup likewise refuses a 100-character id.
    EXPECT_EQ(rig.deal->getStatus_uuid(nullptr, addr, sizeof addr, upnp, sizeof upnp), -3);
    EXPECT_EQ(rig.deal->getStatus_uuid("ABCD1234", nullptr, sizeof addr, upnp, sizeof upnp), -3);
    EXPECT_EQ(rig.deal->getStatus_uuid("ABCD1234", addr, 0, upnp, sizeof upnp), -3);
    EXPECT_EQ(rig.deal->getStatus_uuid(std::string(100, 'U').c_str(), addr, sizeof addr, upnp, sizeof upnp),
              -3);

    rdv::Faults f;
    f.oversize = true;
    rig.server->set_faults(f);
    // An oversize answer and no answer at all both give -2; the silent case waits out
    // lookup_timeout_ms, 500 ms in the fast settings.
    EXPECT_EQ(rig.deal->getStatus_uuid("ABCD1234", addr, sizeof addr, upnp, sizeof upnp), -2);
    f.oversize = false;
    f.silent = true;
    rig.server->set_faults(f);
    EXPECT_EQ(rig.deal->getStatus_uuid("ABCD1234", addr, sizeof addr, upnp, sizeof upnp), -2);
}

TEST(P2PClient, LookupAnswerOnlyFromTheServerAsked) {
    Rig rig;
    ASSERT_EQ(rig.deal->connectToServer(), 1);
    // The other listener answers in the server's place: not taken.
    rig.server->set_extra_handler(
        [](rdv::RendezvousServer& s, size_t, const rdv::Peer& from, uint16_t cmd, const uint8_t*, size_t) {
            // The stray answer copies the 148-byte lookup answer layout: header, found flag at
            // 104, address at 108.
            if (cmd != 1010) return false;
            std::vector<uint8_t> d(148, 0);
            kry::put_le16(&d[0], 0x2012);
            kry::put_le16(&d[2], 1011);
            kry::put_le16(&d[104], 1);
            std::memcpy(&d[108], "6.6.6.6:66", 10);
            s.send(1, from, d);
            return true;
        });
    char addr[100] = {};
    EXPECT_EQ(rig.deal->getStatus_uuid("ABCD1234", addr, sizeof addr, nullptr, 0), -2);
    // Nothing from the stray answer reaches the buffer, and the result is the same -2 as from a
    // silent server.
    EXPECT_STREQ(addr, "");
}

TEST(P2PClient, ServerListPastItsDatagramIsIgnored) {
    rdv::Faults f;
    f.oversize = true;
    Rig rig(f, [](P2PSettings& s) {
        s.connect_polls = 6;
        s.connect_poll_ms = 50;
    });
    // The oversize server list is ignored, so no command 1000 is counted, and the connect gives up
    // after 6 polls of 50 ms.
    EXPECT_EQ(rig.deal->connectToServer(), 0);
    EXPECT_EQ(rig.server->received(1000), 0u);
}

namespace {
// The callback table holds a plain function, so what it receives is kept in file-scope state; the
// counters are atomic because the callback runs while the test thread waits in eventually.
std::atomic<int> g_requests{0};
std::atomic<int> g_value{0};
std::atomic<int> g_length{0};
char g_text[128];
// Keeps the first and fourth numbers; the test expects them to be the value at offset 104 and the
// payload length at offset 144 of the request.
void on_server_request(const char* text, int v1, int, int, int v4) {
    std::snprintf(g_text, sizeof g_text, "%s", text);
    g_value = v1;
    g_length = v4;
    ++g_requests;
}
} // namespace

TEST(P2PClient, ServerRequestReachesTheCallback) {
    Rig rig;
    rig.table.on_server_request = on_server_request;
    ASSERT_EQ(rig.deal->connectToServer(), 1);
    auto rec = rig.server->client(rig.client.identity());
    ASSERT_TRUE(rec.has_value());
    // A request is 148 fixed bytes plus its payload: text at 4, a 32-bit value of 42 at 104, a
    // payload length of 5 at 144, and the five payload bytes from 148.
    std::vector<uint8_t> d(148 + 5, 0);
    kry::put_le16(&d[0], 0x2012);
    kry::put_le16(&d[2], 1011);
    std::memcpy(&d[4], "reboot", 6);
    kry::put_le32(&d[104], 42);
    kry::put_le32(&d[144], 5);
    // An oversize one first: dropped.
    auto bad = d;
    // Claiming 6 payload bytes when only 5 follow makes the request oversize.
    kry::put_le32(&bad[144], 6);
    rig.server->send(rec->listener, rec->seen, bad);
    // Sent from the listener and to the port the server recorded for this client, as a request
    // from the server itself would be.
    rig.server->send(rec->listener, rec->seen, d);
    ASSERT_TRUE(eventually([] { return g_requests.load() > 0; }, 2000));
    // Waits a little longer, so that a call for the dropped request, if one came, would raise the
    // count above 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_requests.load(), 1);
    EXPECT_STREQ(g_text, "reboot");
    EXPECT_EQ(g_value.load(), 42);
    EXPECT_EQ(g_length.load(), 5);
}

TEST(P2PClient, DrivenAsTheMultiplexersP2PFamily) {
    rdv::RendezvousServer server;
    ASSERT_TRUE(server.start());
    // Shared, so the client outlives the wrapper and can still be checked after the wrapper is
    // destroyed.
    auto client = std::make_shared<P2PClient>();
    {
        std::unique_ptr<P2PFamily> family = std::make_unique<p2pdeal>(fast_settings(server), client);
        p2p_callback table{};
        family->initWithCallBack(&table);
        EXPECT_EQ(family->getP2PServerStatus(), 2);
        EXPECT_EQ(family->connectToServer(), 1);
        EXPECT_EQ(family->getP2PServerStatus(), 1);
        // A reconnect while online returns 1, just as the connect did.
        EXPECT_EQ(family->reconnect(), 1);
        // No peer connection can be opened yet.
        EXPECT_EQ(family->create_connect_uuid(nullptr), -1);
        EXPECT_EQ(family->create_connect_uuid("ABCD1234"), -2);
        const uint8_t byte = 1;
        // Handle 0 is rejected with -1, while handle 1 gets past that check and fails with -2; for
        // get_conn_status, 0 and 101 give -1 and 100 gives 0, so 100 is inside the accepted
        // handles and 101 past them.
        EXPECT_EQ(family->send_connect(0, &byte, 1), -1);
        EXPECT_EQ(family->send_connect(1, &byte, 1), -2);
        EXPECT_EQ(family->get_conn_status(0, nullptr), -1);
        EXPECT_EQ(family->get_conn_status(101, nullptr), -1);
        EXPECT_EQ(family->get_conn_status(100, nullptr), 0);
    }
    EXPECT_FALSE(client->running()); // the family stopped what it started
}

TEST(P2PClient, StopDoesNotWaitOutTheReceiveWait) {
    rdv::RendezvousServer server;
    ASSERT_TRUE(server.start());
    P2PSettings s = fast_settings(server);
    // With a 2 s receive wait, stop can only return within 1 s by breaking that wait rather than
    // letting it run out.
    s.client.timings.receive_wait_ms = 2000;
    P2PClient client;
    client.set_options(s.client);
    ASSERT_EQ(
        client.start("127.0.0.1", server.port(0), nullptr, 0, nullptr, "C3D4E5F6A7B8C9D0E1F2A3B4C5D6E7"), 1);
    ASSERT_TRUE(client.wait_online(50, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the thread is in its long wait
    const auto t0 = std::chrono::steady_clock::now();
    client.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    // -1 is the client status after stop.
    EXPECT_EQ(client.status(), -1);
    LookupAnswer a;
    EXPECT_EQ(client.lookup("ABCD1234", a), -3); // no server link any more
}

TEST(P2PClient, DestroyingTheWrapperEndsAReconnectInProgress) {
    rdv::Faults fast;
    fast.interval = 1;
    Rig rig(fast, [](P2PSettings& s) {
        s.connect_polls = 100; // a reconnect would wait 10 s for the link
        s.connect_poll_ms = 100;
        s.monitor_ms = 50;
    });
    ASSERT_EQ(rig.deal->connectToServer(), 1);
    rdv::Faults f = fast;
    f.refuse_key = true;
    rig.server->set_faults(f);
    // The refusal makes the monitor connect again, and that connect waits for the link.
    ASSERT_TRUE(eventually([&] { return rig.deal->getP2PServerStatus() == 3; }));
    const auto t0 = std::chrono::steady_clock::now();
    // Destroying the wrapper has to end the reconnect's wait, up to 10 s, within 2 s, and stop the
    // client it started.
    rig.deal.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    EXPECT_FALSE(rig.client.running());
}
