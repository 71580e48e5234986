// Peer connections on loopback: round trips of the device protocol's bytes through the P2P
// client and the simulated recorder's P2P side (echoing), in message mode (version 35, fragments
// acknowledged per message) and stream mode (version 36, the reliable stream), directly and
// through the relay.
// bench-links: sdk_p2p tools_devsim tools_rendezvous
#include "sdk/p2p/p2pdeal.h"
#include "tools/devsim/p2p/P2PDevice.h"
#include "tools/rendezvous/RendezvousServer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace p2p;

namespace {

// Counts every byte that reaches the receive callback, over all connections and benchmarks, and is
// never reset; it is the only link between the receiving thread and the loop in RoundTrip, which
// therefore waits for a target above its current value, not for a count from zero.
std::atomic<size_t> g_bytes{0};

void on_recv(int, const uint8_t*, int n) {
    g_bytes += size_t(n);
}

// Starts the rendezvous server, then the simulated device, then the client. The device registers
// with the server before the client asks for a connection by the device's uid.
struct Rig {
    Rig(uint32_t version, bool relay) {
        rdv::ServerOptions o;
        o.faults.interval = 1;
        server = std::make_unique<rdv::RendezvousServer>(o);
        server->start();
        devsim::P2PDeviceSettings ds;
        ds.uid = "BENCH001";
        ds.version = version;
        // Set from `relay`; this is the one device setting that separates the relay cases from the
        // direct ones.
        ds.ignore_direct = relay;
        ds.server_port = server->port(0);
        ds.heartbeat_ms = 50;
        device = std::make_unique<devsim::P2PDevice>(ds);
        device->start();
        // Its result is not checked here; a failed start shows up later as an `id` that is not
        // positive.
        device->wait_registered(std::chrono::seconds(3));
        P2PSettings s;
        s.server_port = server->port(0);
        s.client.bind_address = "127.0.0.1";
        s.client.local_port_min = s.client.local_port_max = 0;
        s.client.use_interface_addresses = true;
        s.client.interface_addresses = {"127.0.0.1"};
        s.client.timings.interval_unit_ms = 50;
        s.client.timings.ack_grace_ms = 2000;
        s.client.timings.receive_wait_ms = 50;
        s.client.peer.punch_round_ms = 40;
        s.client.peer.relay_open_ms = 40;
        s.client.peer.probe_min_ms = 5;
        table.on_recv = on_recv;
        deal = std::make_unique<p2pdeal>(s, &client);
        deal->initWithCallBack(&table);
        // `id` is set only when connectToServer returns 1; otherwise it stays 0 and RoundTrip
        // skips with "no connection".
        if (deal->connectToServer() == 1) id = deal->create_connect_uuid(ds.uid.c_str());
    }
    // `deal` is released first because it was built with a pointer to `client`; the others then
    // stop in the reverse order of their start.
    ~Rig() {
        deal.reset();
        client.stop();
        device->stop();
        server->stop();
    }
    p2p_callback table{};
    P2PClient client;
    std::unique_ptr<rdv::RendezvousServer> server;
    std::unique_ptr<devsim::P2PDevice> device;
    std::unique_ptr<p2pdeal> deal;
    int id = 0;
};

// One iteration: `size` bytes to the device and the same bytes back.
void RoundTrip(benchmark::State& state, uint32_t version, bool relay) {
    const size_t size = size_t(state.range(0));
    Rig rig(version, relay);
    if (rig.id <= 0) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<uint8_t> data(size, 0x5a);
    for (auto _ : state) {
        // The device echoes the bytes back, so one round trip is done when the count grows by
        // `size`. For example, from 5000 with `size` 1000, the loop waits until 6000.
        const size_t want = g_bytes + size;
        if (rig.deal->send_connect(rig.id, data.data(), int(data.size())) != int(size)) {
            state.SkipWithError("send failed");
            break;
        }
        // Waits at most 10 s per iteration; a timeout does not fail the run, the iteration just
        // includes the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (g_bytes < want && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    }
    // Counts both directions: a 64000-byte iteration adds 128000.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size) * 2);
}

} // namespace

// Versions 35 and 36 pick message and stream mode; the relay cases run only at 64000 bytes.
BENCHMARK_CAPTURE(RoundTrip, message_direct, 35u, false)->Arg(1000)->Arg(64000)->UseRealTime();
BENCHMARK_CAPTURE(RoundTrip, stream_direct, 36u, false)->Arg(1000)->Arg(64000)->UseRealTime();
BENCHMARK_CAPTURE(RoundTrip, message_relay, 35u, true)->Arg(64000)->UseRealTime();
BENCHMARK_CAPTURE(RoundTrip, stream_relay, 36u, true)->Arg(64000)->UseRealTime();
