// Peer connections across two NAT routers made of network namespaces and nftables: behind two
// port-restricted NATs the holes punched let the peers talk directly; behind a symmetric NAT the
// punches cannot meet and the relay carries the connection. Skipped without the rights.
#include "NatLab.h"

#include "sdk/p2p/p2pdeal.h"
#include "tools/devsim/p2p/P2PDevice.h"
#include "tools/rendezvous/RendezvousServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace p2p;
using namespace std::chrono_literals;
using natlab::Nat;
using natlab::NatLab;

namespace {

// The client's callbacks are free functions with no context argument, so what they record lives at
// file scope; g_mu guards both vectors because the callbacks run on the client's threads while the
// test body reads them.
std::mutex g_mu;
std::vector<uint8_t> g_received;
std::vector<int> g_connects;

// Records each connection id the client reports as up.
void on_connect(int id) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_connects.push_back(id);
}
// Appends bytes in arrival order with no regard to the connection id, so the final comparison
// relies on there being one connection and in-order delivery.
void on_recv(int, const uint8_t* d, int n) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_received.insert(g_received.end(), d, d + n);
}

// Polls f every 5 ms until it returns true or ms milliseconds pass, then checks once more, so a
// condition that came true during the last sleep still counts; with ms = 5000 that is roughly a
// thousand polls.
bool eventually(const std::function<bool()>& f, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

// One lab setup: the NAT in front of the phone, the NAT in front of the device, the version the
// device reports, and whether the connection is expected to come up through the relay.
struct NatCase {
    Nat phone;
    Nat device;
    uint32_t version;
    bool relayed;
};

class PeerNat : public ::testing::TestWithParam<NatCase> {};

} // namespace

TEST_P(PeerNat, PunchesWhereItCanAndRelaysWhereItCannot) {
    const NatCase nc = GetParam();
    // make returns null when the namespaces or routers cannot be built, and the test is skipped
    // rather than failed.
    auto lab = NatLab::make(nc.phone, nc.device);
    if (!lab) GTEST_SKIP() << "no rights for network namespaces, or ip/nft missing";
    {
        // The globals outlive each parameterised run, so anything left from the previous NAT case
        // is cleared before this one starts.
        std::lock_guard<std::mutex> lk(g_mu);
        g_received.clear();
        g_connects.clear();
    }

    std::unique_ptr<rdv::RendezvousServer> server;
    // The server is built and started inside the public namespace; in returns false if the lambda
    // could not run there.
    ASSERT_TRUE(NatLab::in(lab->pub(), [&] {
        rdv::ServerOptions o;
        o.addresses = {NatLab::kServer1, NatLab::kServer2};
        o.relay_address = NatLab::kRelay;
        o.faults.interval = 1;
        server = std::make_unique<rdv::RendezvousServer>(o);
        server->start();
    }));
    // port(0) is the port on the first server address; the device and the client both use it, so
    // it is checked before either starts.
    ASSERT_GT(server->port(0), 0);

    devsim::P2PDeviceSettings ds;
    ds.uid = "NATDEV01";
    ds.version = nc.version;
    ds.bind_address = NatLab::kDevice;
    ds.server_address = NatLab::kServer1;
    ds.server_port = server->port(0);
    // A short heartbeat lets the device register well inside the three-second wait below.
    ds.heartbeat_ms = 50;
    std::unique_ptr<devsim::P2PDevice> device;
    ASSERT_TRUE(NatLab::in(lab->device(), [&] {
        device = std::make_unique<devsim::P2PDevice>(ds);
        device->start();
    }));
    // The client looks the device up by uid, so the device must be registered before the client
    // asks for it.
    ASSERT_TRUE(device->wait_registered(3s));

    P2PSettings s;
    s.server_host = NatLab::kServer1;
    s.server_port = server->port(0);
    s.connect_polls = 100;
    s.connect_poll_ms = 50;
    s.peer_connect_timeout_ms = 8000;
    // Binding to any address with a port range of 0..0 leaves the choice of local port to the
    // system.
    s.client.bind_address = "0.0.0.0";
    s.client.local_port_min = s.client.local_port_max = 0;
    P2PTimings& t = s.client.timings;
    t.interval_unit_ms = 50;
    t.ack_grace_ms = 2000;
    t.heartbeat_retry_base_ms = 50;
    t.receive_wait_ms = 50;
    t.resolve_retry_ms = 50;
    t.probe_wait_ms = 50;
    PeerTimings& p = s.client.peer;
    p.intro_wait_ms = 200;
    p.punch_round_ms = 60;
    p.punch_wait_ms = 20;
    p.relay_open_ms = 60;
    p.keepalive_ms = 200;
    p.probe_min_ms = 10;
    p.create_attempts = 1;

    p2p_callback table{};
    table.on_connect = on_connect;
    table.on_recv = on_recv;
    P2PClient client;
    // deal keeps a pointer to client, so client is declared first and deal is destroyed before
    // client.stop().
    auto deal = std::make_unique<p2pdeal>(s, &client);
    deal->initWithCallBack(&table);
    int online = 0, id = 0;
    // Both the server connection and the peer connection are made from the phone's namespace;
    // connectToServer returns 1 when online, and only then is a connection id requested.
    ASSERT_TRUE(NatLab::in(lab->phone(), [&] {
        online = deal->connectToServer();
        if (online == 1) id = deal->create_connect_uuid(ds.uid.c_str());
    }));
    ASSERT_EQ(online, 1);
    ASSERT_GT(id, 0);

    P2PConnStatus st;
    // Behind a symmetric NAT the address seen is the relay; otherwise it is the device side's
    // public address, which shows the punched path is in use.
    ASSERT_EQ(deal->get_conn_status(id, &st), 1);
    EXPECT_EQ(st.relayed, nc.relayed ? 1 : 0);
    if (nc.relayed) {
        EXPECT_EQ(std::string(st.peerAddr), NatLab::kRelay);
        EXPECT_GT(server->relayed(), 0u);
    } else {
        EXPECT_EQ(std::string(st.peerAddr), "198.18.2.1"); // the device's router
    }
    EXPECT_EQ(st.peerVersion, int(nc.version));

    // A pattern that is not constant (i = 0 gives 5, i = 1 gives 18, i = 20 wraps to 9) makes
    // lost, duplicated or reordered bytes show up in the comparison.
    std::vector<uint8_t> data(20000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13 + 5);
    // send_connect returns the number of bytes it accepted, which must be the whole buffer.
    EXPECT_EQ(deal->send_connect(id, data.data(), int(data.size())), int(data.size()));
    // Wait until at least as many bytes have arrived as were sent, then compare them exactly under
    // the lock.
    EXPECT_TRUE(eventually(
        [&] {
            std::lock_guard<std::mutex> lk(g_mu);
            return g_received.size() >= data.size();
        },
        5000));
    {
        std::lock_guard<std::mutex> lk(g_mu);
        EXPECT_EQ(g_received, data);
    }

    // Teardown runs from the phone's side outwards: the deal, then the client it points at, then
    // the device, and last the server both of them use.
    deal.reset();
    client.stop();
    device->stop();
    server->stop();
}

// Four runs: both NATs port-restricted, or the phone behind a symmetric NAT, each with device
// versions 35 and 36.
INSTANTIATE_TEST_SUITE_P(Nats, PeerNat,
                         ::testing::Values(NatCase{Nat::PortRestricted, Nat::PortRestricted, 35, false},
                                           NatCase{Nat::PortRestricted, Nat::PortRestricted, 36, false},
                                           NatCase{Nat::Symmetric, Nat::PortRestricted, 35, true},
                                           NatCase{Nat::Symmetric, Nat::PortRestricted, 36, true}),
                         [](const auto& info) {
                             // Names the run after the phone's NAT and the version, e.g.
                             // "symmetric_v36".
                             return std::string(info.param.phone == Nat::Symmetric ? "symmetric"
                                                                                   : "restricted") +
                                    "_v" + std::to_string(info.param.version);
                         });
