// The LAN search against a responder on loopback. Nothing here broadcasts: the request goes to
// 127.0.0.1 through the search settings.
#include "NetTestKit.h"

#include "sdk/net/qxipnat_epoll.h"
#include "sdk/net/qxnet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace nettest;

namespace {

// Builds an answer datagram of size bytes with the port little-endian in bytes 98 and 99, so size
// must be above 99. For example, lo 0x88 and hi 0x13 give 0x1388, which is 5000.
std::vector<uint8_t> answer(size_t size, uint8_t lo, uint8_t hi) {
    std::vector<uint8_t> a(size, 0x5A);
    a[0] = 0xA3;
    a[1] = 0x02;
    a[98] = lo;
    a[99] = hi;
    return a;
}

// Answers each search request it receives with a stranger's short datagram (from another socket)
// followed by the configured answers.
class Responder {
public:
    // The default is one 120-byte answer reporting port 5000. The thread starts in the constructor
    // body, after every member, both sockets included, is built.
    explicit Responder(std::vector<std::vector<uint8_t>> answers = {answer(120, 0x88, 0x13)},
                       bool sendStranger = true)
        : m_answers(std::move(answers)), m_sendStranger(sendStranger) {
        m_thread = std::thread([this] { loop(); });
    }
    // Clearing m_run ends the loop within one 20 ms poll. The join happens here, before the member
    // sockets are closed by member destruction.
    ~Responder() {
        m_run = false;
        m_thread.join();
    }
    int port() const { return m_sock.port; }
    int requests() const { return m_requests.load(); }
    // Copies are taken under the lock because the loop thread overwrites m_last on every request.
    std::vector<uint8_t> lastRequest() {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_last;
    }
    // Copies are taken under the lock because the loop thread overwrites m_from on every request.
    sockaddr_in lastSender() {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_from;
    }
    // Sends from the responder's own socket, the one the requests arrive on. The result of sendto
    // is ignored.
    void sendTo(const sockaddr_in& to, const std::vector<uint8_t>& d) {
        sendto(m_sock.fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    void loop() {
        while (m_run) {
            pollfd p{m_sock.fd, POLLIN, 0};
            // The 20 ms timeout keeps m_run checked often. No datagram, or a poll error, just goes
            // round again.
            if (poll(&p, 1, 20) <= 0) continue;
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(m_sock.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 0) continue;
            {
                std::lock_guard<std::mutex> lk(m_lock);
                m_last.assign(buf, buf + n);
                m_from = from;
            }
            // The 40 bytes come from m_stranger, a different port, and are shorter than the 100
            // bytes an answer needs, so the client must not report them.
            if (m_sendStranger) {
                std::vector<uint8_t> junk(40, 0x11);
                sendto(m_stranger.fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
            }
            // Answers go back to the address the request came from, which is the client's
            // searching socket.
            for (auto& a : m_answers) sendTo(from, a);
            // The request is counted only after its answers are sent, so waitRequests returning
            // means those answers are already on their way.
            ++m_requests;
        }
    }

    const std::vector<std::vector<uint8_t>> m_answers;
    const bool m_sendStranger;
    UdpPeer m_sock, m_stranger;
    std::atomic<bool> m_run{true};
    std::atomic<int> m_requests{0};
    std::mutex m_lock;
    std::vector<uint8_t> m_last;
    sockaddr_in m_from{};
    std::thread m_thread;
};

// Points the search at a responder on loopback, with a local port the system picks.
LanSearchSettings loopbackSearch(int port) {
    LanSearchSettings s;
    s.broadcastAddress = "127.0.0.1";
    s.devicePort = port;
    s.localPort = 0;
    return s;
}

// True once the responder has handled at least n requests, within the default limit of eventually.
bool waitRequests(const Responder& r, int n) {
    return eventually([&] { return r.requests() >= n; });
}

// A client whose request send always returns -1, used to reach the start failure path.
class FailingSend : public qxipnat_epoll {
public:
    using qxipnat_epoll::qxipnat_epoll;

protected:
    long lanSendRequest(int, const uint8_t*, size_t, const sockaddr_in&) override { return -1; }
};

} // namespace

// The stranger's short datagram must be dropped, while both answers are reported in order.
// 0x88,0x13 gives 5000, and 0x1F,0x90 gives 0x901F = 36895, read as unsigned.
TEST(LanSearch, AnswersAreReportedWithAddressAndPortAndShortDatagramsIgnored) {
    Responder resp({answer(120, 0x88, 0x13), answer(1500, 0x1F, 0x90)});
    Recorder rec;
    qxipnat_epoll client(&rec);
    client.setLanSearchSettings(loopbackSearch(resp.port()));
    ASSERT_EQ(client.broadcast_startSearchDevices(), 1);
    EXPECT_TRUE(client.isSearching());
    ASSERT_TRUE(waitRequests(resp, 1));
    auto req = resp.lastRequest();
    ASSERT_EQ(req.size(), 32u);
    EXPECT_EQ(req[0], 0xA3);
    EXPECT_EQ(req[1], 0x01);
    EXPECT_EQ(req[16], 0x02);
    ASSERT_TRUE(rec.waitFor([](const std::vector<Event>& ev) { return ev.size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(250)); // time for anything more to show up
    auto ev = rec.events();
    // Exactly two events, so the stranger's datagram produced none.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, Event::DeviceIP);
    EXPECT_EQ(ev[0].ip, "127.0.0.1");
    EXPECT_EQ(ev[0].port, 5000);
    EXPECT_EQ(ev[1].ip, "127.0.0.1");
    EXPECT_EQ(ev[1].port, 36895);
    client.broadcast_stopSearchDevices();
    EXPECT_FALSE(client.isSearching());
}

TEST(LanSearch, StopAndRestartAreClean) {
    Responder resp({answer(120, 0x88, 0x13)}, false);
    Recorder rec;
    qxipnat_epoll client(&rec);
    client.setLanSearchSettings(loopbackSearch(resp.port()));
    // The baselines are taken before the first start, so after each stop the search's thread and
    // socket must be gone.
    const int fds = openDescriptorCount();
    const int threads = threadCount();
    ASSERT_EQ(client.broadcast_startSearchDevices(), 1);
    ASSERT_TRUE(waitRequests(resp, 1));
    ASSERT_TRUE(rec.waitFor([](const std::vector<Event>& ev) { return ev.size() == 1; }));
    // Keeps the address of the stopped search's socket so a late answer can be aimed at it.
    const sockaddr_in oldSearcher = resp.lastSender();
    client.broadcast_stopSearchDevices();
    EXPECT_TRUE(eventually([&] { return threadCount() == threads; }));
    EXPECT_EQ(openDescriptorCount(), fds);
    client.broadcast_stopSearchDevices(); // a stop without a search does nothing

    // An answer to the stopped search goes nowhere.
    resp.sendTo(oldSearcher, answer(120, 1, 2));
    ASSERT_EQ(client.broadcast_startSearchDevices(), 1);
    ASSERT_TRUE(waitRequests(resp, 2));
    ASSERT_TRUE(rec.waitFor([](const std::vector<Event>& ev) { return ev.size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(rec.events().size(), 2u);
    // The second event comes from the new search and carries 5000, not the 513 (0x01 + 0x02 * 256)
    // that the late answer held.
    EXPECT_EQ(rec.events()[1].port, 5000);
    client.broadcast_stopSearchDevices();
    EXPECT_TRUE(eventually([&] { return threadCount() == threads; }));
    EXPECT_EQ(openDescriptorCount(), fds);
}

// Each repeated start replaces the running search. Descriptors stay at what one search uses, and
// only one extra thread remains.
TEST(LanSearch, SecondStartReplacesTheRunningSearchWithoutLeaks) {
    Responder resp;
    Recorder rec;
    qxipnat_epoll client(&rec);
    client.setLanSearchSettings(loopbackSearch(resp.port()));
    const int fds = openDescriptorCount();
    const int threads = threadCount();
    ASSERT_EQ(client.broadcast_startSearchDevices(), 1);
    const int fdsOneSearch = openDescriptorCount();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(client.broadcast_startSearchDevices(), 1);
    EXPECT_EQ(openDescriptorCount(), fdsOneSearch);
    // threads + 1 means exactly one search thread is alive after six starts.
    EXPECT_TRUE(eventually([&] { return threadCount() == threads + 1; })) << threadCount();
    client.broadcast_stopSearchDevices();
    EXPECT_TRUE(eventually([&] { return threadCount() == threads; }));
    EXPECT_EQ(openDescriptorCount(), fds);
}

// Twenty quick start and stop pairs. Each stop must end the search it follows, even one whose
// thread has barely begun.
TEST(LanSearch, StopRightAfterStartIsNotUndone) {
    Responder resp;
    Recorder rec;
    qxipnat_epoll client(&rec);
    client.setLanSearchSettings(loopbackSearch(resp.port()));
    const int threads = threadCount();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(client.broadcast_startSearchDevices(), 1);
        client.broadcast_stopSearchDevices();
        EXPECT_FALSE(client.isSearching());
    }
    EXPECT_TRUE(eventually([&] { return threadCount() == threads; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(rec.events().empty()); // every search ended before it could report
}

// The stop is called from inside the listener callback, on the thread delivering answers. That
// search ends there, so the second answer is never reported.
TEST(LanSearch, ListenerMayStopTheSearchFromAnAnswer) {
    Responder resp({answer(120, 0x88, 0x13), answer(120, 0x89, 0x13)});
    Recorder rec;
    auto client = std::make_unique<qxipnat_epoll>(&rec);
    client->setLanSearchSettings(loopbackSearch(resp.port()));
    const int threads = threadCount();
    const int fds = openDescriptorCount();
    // onEvent runs after the event is recorded, on the thread that delivered it.
    rec.onEvent = [&](const Event&) { client->broadcast_stopSearchDevices(); };
    ASSERT_EQ(client->broadcast_startSearchDevices(), 1);
    ASSERT_TRUE(rec.waitFor([](const std::vector<Event>& ev) { return ev.size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(rec.events().size(), 1u); // the second answer came after the stop
    EXPECT_FALSE(client->isSearching());
    // Cleared first so the final stop cannot be triggered again by another event.
    rec.onEvent = nullptr;
    // This stop, run on the test thread, is the one that joins the search thread.
    client->broadcast_stopSearchDevices(); // joins the search that stopped itself
    EXPECT_TRUE(eventually([&] { return threadCount() == threads; }));
    EXPECT_EQ(openDescriptorCount(), fds);
}

// A failed request send must make start return 0 and leave no thread or socket behind. rec is
// declared first so it outlives the client.
TEST(LanSearch, FailedRequestSendIsAFailureAndLeavesNothingRunning) {
    Recorder rec;
    FailingSend client(&rec);
    Responder resp;
    client.setLanSearchSettings(loopbackSearch(resp.port()));
    const int fds = openDescriptorCount();
    const int threads = threadCount();
    EXPECT_EQ(client.broadcast_startSearchDevices(), 0);
    EXPECT_FALSE(client.isSearching());
    EXPECT_TRUE(eventually([&] { return threadCount() == threads; }));
    EXPECT_EQ(openDescriptorCount(), fds);
}

// An unparseable address and a device port of 0 are both refused by start with 0, and neither
// leaves a descriptor open.
TEST(LanSearch, UnusableSettingsFailToStart) {
    Recorder rec;
    qxipnat_epoll client(&rec);
    const int fds = openDescriptorCount();
    LanSearchSettings s = loopbackSearch(6060);
    s.broadcastAddress = "not.an.address";
    client.setLanSearchSettings(s);
    EXPECT_EQ(client.broadcast_startSearchDevices(), 0);
    s = loopbackSearch(0);
    client.setLanSearchSettings(s);
    EXPECT_EQ(client.broadcast_startSearchDevices(), 0);
    EXPECT_FALSE(client.isSearching());
    EXPECT_EQ(openDescriptorCount(), fds);
}

// Through qxnet, the answer reaches the qxnet delegate interface as a DeviceIP event carrying the
// port from bytes 98 and 99.
TEST(LanSearch, MultiplexerPassesAnswersToItsListener) {
    Responder resp;
    Recorder rec;
    auto net = std::make_unique<qxnet>(nullptr, loopbackSearch(resp.port()));
    qxnet* n = net.get();
    n->setDelegate(&rec);
    ASSERT_EQ(n->broadcast_startSearchDevices(), 1);
    ASSERT_TRUE(rec.waitFor([](const std::vector<Event>& ev) { return !ev.empty(); }));
    n->broadcast_stopSearchDevices();
    n->setDelegate(nullptr);
    net.reset();
    // The events are read only after the delegate is cleared and the multiplexer is gone.
    auto ev = rec.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, Event::DeviceIP);
    EXPECT_EQ(ev[0].ip, "127.0.0.1");
    EXPECT_EQ(ev[0].port, 5000);
}

// No stop is called here, so destroying the multiplexer alone must end the search, its thread and
// its socket.
TEST(LanSearch, DestroyingTheMultiplexerEndsARunningSearch) {
    Responder resp;
    const int fds = openDescriptorCount();
    const int threads = threadCount();
    auto net = std::make_unique<qxnet>(nullptr, loopbackSearch(resp.port()));
    ASSERT_EQ(net->broadcast_startSearchDevices(), 1);
    net.reset();
    EXPECT_TRUE(eventually([&] { return threadCount() == threads; }));
    EXPECT_EQ(openDescriptorCount(), fds);
}
