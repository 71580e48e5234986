// The LAN search and a TCP connection against the simulated recorder on loopback.
#include "sdk/net/qxnet.h"
#include "tools/devsim/Device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Collects what the multiplexer reports. Every change happens under m_lock and is followed by
// notify_all, so waitFound wakes as soon as something is recorded, on whatever thread the callback
// ran.
class Listener : public qxnetDelegate {
public:
    void qxnet_onConnect(int) override {}
    void qxnet_onDisconnect(int, int) override {}
    void qxnet_onRecv(int, const uint8_t*, int len, bool, uint16_t, uint16_t) override {
        std::lock_guard<std::mutex> lk(m_lock);
        m_bytes += len;
        m_cv.notify_all();
    }
    void qxnet_onRecvTCPDeviceIP(const std::string& ip, int port) override {
        std::lock_guard<std::mutex> lk(m_lock);
        m_found.push_back({ip, port});
        m_cv.notify_all();
    }
    // Returns true once at least one device address is recorded, or false when limit passes first.
    // The predicate form of wait_for also catches a report that arrived before the wait began.
    bool waitFound(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lk(m_lock);
        return m_cv.wait_for(lk, limit, [&] { return !m_found.empty(); });
    }
    // Returns a copy taken under the lock, so the caller can read it while callbacks keep
    // appending.
    std::vector<std::pair<std::string, int>> found() {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_found;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<std::pair<std::string, int>> m_found;
    long m_bytes = 0;
};

} // namespace

TEST(LanSearchDevsim, FindsTheRecorderAndReachesItsTcpPort) {
    devsim::Device dev;
    ASSERT_TRUE(dev.start()) << dev.error();
    ASSERT_NE(dev.lan_port(), 0);

    // The request goes to loopback instead of the broadcast address, so the test stays on this
    // host. localPort 0 lets the system choose the searching socket's port.
    LanSearchSettings s;
    s.broadcastAddress = "127.0.0.1";
    s.devicePort = dev.lan_port();
    s.localPort = 0;
    Listener l;
    auto net = std::make_unique<qxnet>(nullptr, s);
    qxnet* n = net.get();
    n->setDelegate(&l);
    // A return of 1 means the search started.
    ASSERT_EQ(n->broadcast_startSearchDevices(), 1);
    ASSERT_TRUE(l.waitFound(std::chrono::seconds(3)));
    n->broadcast_stopSearchDevices();
    auto found = l.found();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, "127.0.0.1");
    // The reported port is the device's TCP port taken from its answer, not the lan_port the
    // request was sent to.
    EXPECT_EQ(found[0].second, dev.port());

    // The reported address and port are what a TCP connect needs.
    int id = n->ipserver_create_connect_host(found[0].first.c_str(), found[0].second, 2);
    // TCP connection ids start above 100.
    EXPECT_GT(id, 100);
    n->ipserver_close_connect(id);
    // The listener slot is cleared before the multiplexer is destroyed, and the device is stopped
    // last, after both.
    n->setDelegate(nullptr);
    net.reset();
    dev.stop();
}
