// The TCP client against loopback listeners.
#include "NetTestKit.h"

#include "sdk/net/qxipnat_epoll.h"
#include "sdk/net/qxnet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

using namespace nettest;
using clk = std::chrono::steady_clock;

namespace {

// Seconds elapsed on the steady clock, as a double so limits can be fractional.
double secondsSince(clk::time_point t0) { return std::chrono::duration<double>(clk::now() - t0).count(); }

// A client and its accepted peer.
struct Linked {
    Recorder rec;
    // rec is declared before client, so it is built first and destroyed last, after the client.
    qxipnat_epoll client{&rec};
    Listener listener;
    int id = 0;
    int peer = -1;
    // Connects with a 2 second timeout, then accepts. Either step can fail, leaving id at 100 or
    // below or peer at -1, so tests check both.
    Linked() {
        id = client.create_connect_host("127.0.0.1", listener.port, 2);
        peer = listener.acceptOne();
    }
    ~Linked() {
        if (peer >= 0) close(peer);
    }
};

} // namespace

TEST(TcpClient, ConnectReportsTheIdAndStartsAboveTheP2PRange) {
    Linked l;
    ASSERT_GT(l.id, 100);
    ASSERT_GE(l.peer, 0);
    auto conn = l.rec.of(Event::Connect);
    ASSERT_EQ(conn.size(), 1u);
    EXPECT_EQ(conn[0].id, l.id);
    EXPECT_EQ(l.client.openConnectionCount(), 1u);
    // Blocking again after the connect, with the Nagle delay off.
    const int fd = l.id - 100;
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    // 1 is the value of TCP_NODELAY, written literally.
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0);
}

// 25000 bytes sent at once must arrive as at least three pieces of at most 10240 bytes each, since
// 25000 / 10240 rounds up to 3.
TEST(TcpClient, LargeBlockArrivesInOrderInPiecesOfAtMost10240) {
    Linked l;
    ASSERT_GT(l.id, 100);
    std::vector<uint8_t> sent(25000);
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so a lost or swapped
    // piece changes the comparison.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i * 7 + i / 251);
    ASSERT_EQ(send(l.peer, sent.data(), sent.size(), 0), ssize_t(sent.size()));
    // Waits on the byte total rather than the event count, because how the stream is split into
    // reads varies.
    ASSERT_TRUE(l.rec.waitFor([&](const std::vector<Event>& ev) { return Recorder::bytesIn(ev) >= sent.size(); }));
    std::vector<uint8_t> got;
    auto blocks = l.rec.of(Event::Recv);
    EXPECT_GE(blocks.size(), 3u);
    for (auto& b : blocks) {
        EXPECT_EQ(b.id, l.id);
        EXPECT_GT(b.data.size(), 0u);
        EXPECT_LE(b.data.size(), 10240u);
        got.insert(got.end(), b.data.begin(), b.data.end());
    }
    EXPECT_EQ(got, sent);
}

TEST(TcpClient, SendReachesThePeer) {
    Linked l;
    const uint8_t msg[5] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(l.client.send_connect(l.id, msg, 5), 5);
    uint8_t buf[16];
    EXPECT_EQ(recv(l.peer, buf, sizeof buf, 0), 5);
    EXPECT_EQ(memcmp(buf, msg, 5), 0);
}

TEST(TcpClient, SendRefusesBadArguments) {
    Linked l;
    const uint8_t msg[4] = {1, 2, 3, 4};
    EXPECT_EQ(l.client.send_connect(l.id, nullptr, 4), -1);
    EXPECT_EQ(l.client.send_connect(l.id, msg, 0), -1);
    EXPECT_EQ(l.client.send_connect(l.id, msg, -3), -1);
    // Ids of 100 and below are not TCP connections and are refused.
    for (int id : {0, -5, 50, 100}) EXPECT_EQ(l.client.send_connect(id, msg, 4), -1) << id;
    // A descriptor that is not one of our connections is never written to.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A pipe descriptor plus 100 has the form of a TCP id but is not one of the client's
    // connections, so it is refused.
    EXPECT_EQ(l.client.send_connect(p[1] + 100, msg, 4), -1);
    close(p[0]);
    close(p[1]);
}

// The port of a listener that was just closed. Nothing listens there, so the connect fails at once
// instead of waiting out the 5 seconds, and no Connect is reported.
TEST(TcpClient, RefusedPortGivesMinus3Quickly) {
    Recorder rec;
    qxipnat_epoll client(&rec);
    int port;
    {
        Listener gone;
        port = gone.port;
    }
    auto t0 = clk::now();
    EXPECT_EQ(client.create_connect_host("127.0.0.1", port, 5), -3);
    EXPECT_LT(secondsSince(t0), 1.0);
    EXPECT_TRUE(rec.events().empty());
}

TEST(TcpClient, BadAddressOrPortGivesMinus3) {
    Recorder rec;
    qxipnat_epoll client(&rec);
    const int fds = openDescriptorCount();
    EXPECT_EQ(client.create_connect_host(nullptr, 80, 1), -3);
    EXPECT_EQ(client.create_connect_host("not-an-address", 80, 1), -3);
    EXPECT_EQ(client.create_connect_host("127.0.0.1", 0, 1), -3);
    // 70000 is above 65535 and must be refused.
    EXPECT_EQ(client.create_connect_host("127.0.0.1", 70000, 1), -3);
    EXPECT_EQ(openDescriptorCount(), fds); // every failure closes its socket
}

TEST(TcpClient, ListenerThatNeverAcceptsTimesOutAtItsTimeOut) {
    // A backlog of 0 holds one connection; with it taken, further handshakes are not answered.
    Listener full(0);
    // Three nonblocking connects take the backlog, so the client's handshake is not answered and
    // runs into its 1 second timeout. The bounds of 0.9 to 2.5 seconds allow for timer slack.
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(full.port));
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Recorder rec;
    qxipnat_epoll client(&rec);
    const int fds = openDescriptorCount();
    auto t0 = clk::now();
    EXPECT_EQ(client.create_connect_host("127.0.0.1", full.port, 1), -3);
    const double took = secondsSince(t0);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 2.5);
    EXPECT_EQ(openDescriptorCount(), fds);
    for (int s : fillers) close(s);
}

TEST(TcpClient, CloseIgnoresSmallAndForeignIds) {
    Linked l;
    ASSERT_GT(l.id, 100);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Each of these ids, whether 100 or below or naming a pipe the client does not own, must close
    // nothing and report nothing.
    for (int id : {0, -1, -100, 1, 50, 99, 100, p[0] + 100}) l.client.close_connect(id);
    EXPECT_NE(fcntl(p[0], F_GETFD), -1); // a descriptor that is not ours stays open
    close(p[0]);
    close(p[1]);
    EXPECT_TRUE(l.rec.of(Event::Disconnect).empty());
    EXPECT_EQ(l.client.openConnectionCount(), 1u);
    const uint8_t x = 7;
    ASSERT_EQ(send(l.peer, &x, 1, 0), 1); // and the real connection still works
    // The peer's byte gives a second event after the Connect.
    EXPECT_TRUE(l.rec.waitFor([](const std::vector<Event>& ev) { return ev.size() >= 2; }));
}

TEST(TcpClient, CloseReportsOnceAndClosesTheSocket) {
    Linked l;
    l.client.close_connect(l.id);
    l.client.close_connect(l.id); // a second close finds nothing
    auto d = l.rec.of(Event::Disconnect);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].id, l.id);
    EXPECT_EQ(l.client.openConnectionCount(), 0u);
    uint8_t b;
    EXPECT_EQ(recv(l.peer, &b, 1, 0), 0); // the peer sees the end of the stream
    const uint8_t msg[1] = {1};
    EXPECT_EQ(l.client.send_connect(l.id, msg, 1), -1);
}

TEST(TcpClient, PeerCloseIsReportedOnceAndLeavesTheWaitSet) {
    Linked l;
    const uint8_t hi[2] = {'h', 'i'};
    ASSERT_EQ(send(l.peer, hi, 2, 0), 2);
    close(l.peer);
    l.peer = -1;
    ASSERT_TRUE(l.rec.waitFor([](const std::vector<Event>& ev) {
        return !ev.empty() && ev.back().kind == Event::Disconnect;
    }));
    // Another 150 ms gives a second Disconnect time to appear if one were reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto ev = l.rec.events();
    ASSERT_EQ(ev.size(), 3u); // connect, the two bytes, one disconnect
    EXPECT_EQ(ev[1].data, std::vector<uint8_t>({'h', 'i'}));
    EXPECT_EQ(ev[2].id, l.id);
    // The descriptor stays ours until the owner closes it, and that close reports nothing more.
    EXPECT_EQ(l.client.openConnectionCount(), 1u);
    // Sending to a closed peer fails without a broken-pipe signal ending the process.
    const uint8_t msg[100] = {};
    // Sends until one fails, up to 50 tries 5 ms apart. The first sends after the peer's close can
    // still succeed, because they are only buffered locally.
    int r = 0;
    for (int i = 0; i < 50 && r >= 0; ++i) {
        r = l.client.send_connect(l.id, msg, sizeof msg);
        if (r >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(r, -1);
    // This owner close releases the descriptor but reports no second Disconnect.
    l.client.close_connect(l.id);
    EXPECT_EQ(l.rec.of(Event::Disconnect).size(), 1u);
    EXPECT_EQ(l.client.openConnectionCount(), 0u);
}

TEST(TcpClient, ManyConnectionsKeepTheirOwnStreams) {
    Recorder rec;
    qxipnat_epoll client(&rec);
    Listener listener;
    std::vector<std::pair<int, int>> links; // id, peer
    for (int i = 0; i < 8; ++i) {
        int id = client.create_connect_host("127.0.0.1", listener.port, 2);
        ASSERT_GT(id, 100);
        links.push_back({id, listener.acceptOne()});
    }
    for (size_t i = 0; i < links.size(); ++i) {
        // Each link gets its own length, 3000 + i, and byte value i, so any mixing between
        // connections changes a count or a byte.
        std::vector<uint8_t> d(3000 + i, uint8_t(i));
        ASSERT_EQ(send(links[i].second, d.data(), d.size(), 0), ssize_t(d.size()));
    }
    size_t total = 0;
    for (size_t i = 0; i < links.size(); ++i) total += 3000 + i;
    ASSERT_TRUE(rec.waitFor([&](const std::vector<Event>& ev) { return Recorder::bytesIn(ev) >= total; }));
    for (size_t i = 0; i < links.size(); ++i) {
        size_t n = 0;
        for (auto& e : rec.of(Event::Recv)) {
            if (e.id != links[i].first) continue;
            for (uint8_t b : e.data) EXPECT_EQ(b, uint8_t(i));
            n += e.data.size();
        }
        EXPECT_EQ(n, 3000 + i);
        close(links[i].second);
    }
}

// Through qxnet, a TCP disconnect carries reason 10, and received data has no frame flags.
TEST(TcpClient, MultiplexerReportsTcpEventsWithReason10AndNoFrameFlags) {
    Recorder rec;
    auto net = std::make_unique<qxnet>();
    qxnet* n = net.get();
    n->setDelegate(&rec);
    Listener listener;
    int id = n->ipserver_create_connect_host("127.0.0.1", listener.port, 2);
    ASSERT_GT(id, 100);
    int peer = listener.acceptOne();
    ASSERT_GE(peer, 0);
    const uint8_t b[3] = {9, 8, 7};
    ASSERT_EQ(send(peer, b, 3, 0), 3);
    ASSERT_TRUE(rec.waitFor([](const std::vector<Event>& ev) { return ev.size() >= 2; }));
    EXPECT_EQ(n->ipserver_send_connect(id, b, 3), 3);
    // 99 is not a TCP id, so it is ignored and adds no Disconnect.
    n->ipserver_close_connect(99); // ignored
    n->ipserver_close_connect(id);
    close(peer);
    n->setDelegate(nullptr);
    net.reset();
    auto ev = rec.events();
    // Exactly three events: the client's own close gives the only Disconnect.
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].kind, Event::Connect);
    EXPECT_EQ(ev[0].id, id);
    EXPECT_EQ(ev[1].kind, Event::Recv);
    EXPECT_EQ(ev[1].id, id);
    EXPECT_FALSE(ev[1].isP2P_frame);
    EXPECT_EQ(ev[1].media_type, 0);
    EXPECT_EQ(ev[1].frame_type, 0);
    EXPECT_EQ(ev[2].kind, Event::Disconnect);
    EXPECT_EQ(ev[2].id, id);
    EXPECT_EQ(ev[2].reason, 10);
}

TEST(TcpClient, CloseReleasesASenderBlockedOnAFullPeer) {
    Linked l; // the peer never reads
    ASSERT_GT(l.id, 100);
    std::atomic<bool> done{false};
    std::atomic<int> last{0};
    std::thread sender([&] {
        // The peer never reads, so 1 MiB blocks fill its window quickly and send_connect blocks.
        std::vector<uint8_t> block(1 << 20, 0x42);
        int r;
        do {
            r = l.client.send_connect(l.id, block.data(), int(block.size()));
        } while (r > 0);
        last = r;
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load()); // blocked: the peer's window is full
    // Closing from the test thread must wake the blocked send, which then returns -1.
    l.client.close_connect(l.id);
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    sender.join();
    EXPECT_EQ(last.load(), -1);
}

// Streams that flow steadily (turns soon after each other, several KiB each) are taken in
// gathering turns: every byte still arrives, in order, on its own connection, and a client
// destroyed while they flow (inside a gathering pause, most likely) returns.
TEST(TcpClient, FlowingStreamsArriveWholeAcrossGatheringTurnsAndTheClientStopsAmidThem) {
    constexpr int kLinks = 3, kChunks = 120, kChunk = 4000; // a link gives less than kBulkBytes a turn
    Recorder rec;
    auto client = std::make_unique<qxipnat_epoll>(&rec);
    Listener listener;
    std::vector<std::pair<int, int>> links; // id, peer
    for (int i = 0; i < kLinks; ++i) {
        const int id = client->create_connect_host("127.0.0.1", listener.port, 2);
        ASSERT_GT(id, 100);
        links.push_back({id, listener.acceptOne()});
        ASSERT_GE(links.back().second, 0);
    }
    // Each byte depends on its link and position, so a byte out of order, or on the wrong link,
    // fails the check.
    auto byteOf = [](int link, size_t at) { return uint8_t(link * 31 + at * 7 + at / 253); };
    std::atomic<bool> flow{true};
    std::thread writer([&] {
        std::vector<uint8_t> chunk(kChunk);
        for (size_t n = 0; flow; ++n) {
            for (int i = 0; i < kLinks && flow; ++i) {
                for (size_t k = 0; k < chunk.size(); ++k) chunk[k] = byteOf(i, n * kChunk + k);
                // MSG_NOSIGNAL keeps a send to a reset peer from raising a signal after the client
                // is gone. A short or failed send just ends the writer.
                if (send(links[size_t(i)].second, chunk.data(), chunk.size(), MSG_NOSIGNAL) != ssize_t(chunk.size()))
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const size_t want = size_t(kChunks) * kChunk; // on every link
    // Waits up to 30 seconds until every link has delivered kChunks * kChunk = 480000 bytes.
    ASSERT_TRUE(rec.waitFor(
        [&](const std::vector<Event>& ev) {
            std::vector<size_t> in(kLinks, 0);
            for (auto& e : ev)
                for (int i = 0; i < kLinks; ++i)
                    if (e.kind == Event::Recv && e.id == links[size_t(i)].first) in[size_t(i)] += e.data.size();
            return std::all_of(in.begin(), in.end(), [&](size_t n) { return n >= want; });
        },
        std::chrono::seconds(30)));
    client.reset(); // while the writer still sends
    // flow is cleared only after the client is destroyed, so the destruction happens while data is
    // still arriving.
    flow = false;
    writer.join();
    std::vector<size_t> got(kLinks, 0);
    for (auto& e : rec.of(Event::Recv)) {
        int link = -1;
        for (int i = 0; i < kLinks; ++i)
            if (links[size_t(i)].first == e.id) link = i;
        ASSERT_GE(link, 0);
        // got[link] is the position reached on that link, so each byte is compared with what the
        // writer sent there.
        for (uint8_t b : e.data) {
            ASSERT_EQ(b, byteOf(link, got[size_t(link)])) << "link " << link << " at " << got[size_t(link)];
            ++got[size_t(link)];
        }
    }
    // The check is >= because the writer may have sent more before the client was destroyed.
    for (int i = 0; i < kLinks; ++i) EXPECT_GE(got[size_t(i)], want) << i;
    for (auto& l : links) close(l.second);
}
