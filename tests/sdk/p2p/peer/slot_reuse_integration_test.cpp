// A lost peer connection is reported before its slot can be taken again: whoever closes the id
// from the report (as the device registry does) never closes a newer connection that happens to
// get the same slot.
#include "sdk/p2p/P2PClient.h"
#include "support/LoopbackP2P.h"
#include "support/P2PLab.h"
#include "tools/devsim/p2p/P2PDevice.h"
#include "tools/rendezvous/RendezvousServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace p2p;
using namespace std::chrono_literals;

namespace {

// What the callbacks saw; the report handler acts as the registry does.
struct ReuseWatch {
    P2PClient* client = nullptr;
    std::string uid;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> connects;
    int reported = 0;   // the id of the first lost connection
    int newId = 0;      // a connection started while that loss was being reported
    int newStatus = -9; // its state once the reported id was closed
};
ReuseWatch* g_watch = nullptr;

p2p_callback reuse_table() {
    p2p_callback t{};
    t.on_connect = [](int id) {
        std::lock_guard<std::mutex> lk(g_watch->mu);
        g_watch->connects.push_back(id);
        g_watch->cv.notify_all();
    };
    t.on_disconnect = [](int id, int) {
        ReuseWatch& w = *g_watch;
        {
            std::lock_guard<std::mutex> lk(w.mu);
            if (w.reported != 0) return;
        }
        // Another thread opens a connection while the loss is on its way up ...
        const int fresh = w.client->connect(w.uid.c_str(), false);
        // ... and the owner of the lost id closes it, having heard of the loss.
        w.client->close(id);
        const int st = fresh > 0 ? w.client->conn_status(fresh, nullptr) : -9;
        std::lock_guard<std::mutex> lk(w.mu);
        w.reported = id;
        w.newId = fresh;
        w.newStatus = st;
        w.cv.notify_all();
    };
    return t;
}

P2PClientOptions fast_options() {
    P2PClientOptions c = testlab::loopbackClientOptions();
    c.peer.intro_wait_ms = 60;
    c.peer.punch_round_ms = 40;
    c.peer.punch_wait_ms = 20;
    c.peer.relay_open_ms = 40;
    c.peer.keepalive_ms = 60;
    c.peer.probe_min_ms = 10;
    return c;
}

} // namespace

TEST(PeerSlots, LostConnectionIsReportedBeforeItsSlotIsReused) {
    const rdv::ServerOptions o = testlab::labServerOptions();
    rdv::RendezvousServer server(o);
    ASSERT_TRUE(server.start());
    devsim::P2PDeviceSettings ds;
    ds.uid = "REUSE035";
    ds.version = 35; // message mode: the device's close is reported as the peer's close
    auto devicePtr = testlab::startLabDevice(ds, server);
    ASSERT_TRUE(devicePtr);
    devsim::P2PDevice& device = *devicePtr;

    ReuseWatch watch;
    watch.uid = ds.uid;
    g_watch = &watch;
    struct Reset {
        ~Reset() { g_watch = nullptr; }
    } reset;
    P2PClient client;
    watch.client = &client;
    client.set_options(fast_options());
    client.set_peer_connect_timeout(5000);
    const p2p_callback table = reuse_table();
    ASSERT_EQ(client.start("127.0.0.1", server.port(0), nullptr, 0, &table, o.access_key.c_str()), 1);
    ASSERT_TRUE(client.wait_online(100, 50));

    const int first = client.connect(ds.uid.c_str(), true);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(device.wait_connections(1, 2s));
    device.close_all();

    std::unique_lock<std::mutex> lk(watch.mu);
    ASSERT_TRUE(watch.cv.wait_for(lk, 3s, [&] { return watch.reported != 0; }));
    EXPECT_EQ(watch.reported, first);
    ASSERT_GT(watch.newId, 0);
    EXPECT_NE(watch.newId, first); // the reported slot was not free yet
    EXPECT_EQ(watch.newStatus, 1); // closing the reported id left the new connection alone
    const int fresh = watch.newId;
    EXPECT_TRUE(watch.cv.wait_for(lk, 3s, [&] {
        return std::find(watch.connects.begin(), watch.connects.end(), fresh) != watch.connects.end();
    })) << "the new connection came up";
    lk.unlock();
    client.stop();
}
