// The peer launcher with the real test peers: tools/devsim and tools/rendezvous.
#include "support/PeerProcess.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Builds an IPv4 address from dotted text and a port, the port put in network byte order as
// connect and bind expect.
sockaddr_in loopback(const std::string& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

bool tcpConnects(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback("127.0.0.1", port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The UDP port is taken (by the peer).
bool udpTaken(const std::string& address, uint16_t port) {
    // Probes by binding a fresh UDP socket to the same address and port: only a bind refused with
    // EADDRINUSE counts as taken, so any other failure reads as free, and a bind that succeeds is
    // released again by the close.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(address, port);
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return taken;
}

}  // namespace

TEST(PeerLauncherPeers, DevsimListensOnItsPorts) {
    if (toolProgram("devsim").empty()) GTEST_SKIP() << "the devsim program is not built";
    PeerLauncher peers;
    // The peer reports its main TCP port in `port` and its UDP LAN port under the label
    // "lan-port"; both are checked against the real sockets below.
    Peer* dev = peers.devsim({"--channels", "2"});
    ASSERT_TRUE(dev) << peers.error();
    ASSERT_NE(dev->port, 0);
    EXPECT_TRUE(tcpConnects(dev->port));
    const uint16_t lan = dev->portOf("lan-port");
    ASSERT_NE(lan, 0);
    EXPECT_TRUE(udpTaken("127.0.0.1", lan));

    // A second peer in the same launcher gets a port of its own, and with --no-lan reports no
    // "lan-port" line, so portOf gives 0.
    Peer* quiet = peers.devsim({"--no-lan"});
    ASSERT_TRUE(quiet) << peers.error();
    EXPECT_NE(quiet->port, dev->port);
    EXPECT_EQ(quiet->portOf("lan-port"), 0);

    // The status must be a normal exit 0, not death by a signal.
    const int st = peers.stop(dev);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << PeerProcess::exitDescription(st);
}

TEST(PeerLauncherPeers, RendezvousReportsItsListenersAndRelay) {
    if (toolProgram("rendezvous").empty()) GTEST_SKIP() << "the rendezvous program is not built";
    PeerLauncher peers;
    Peer* rdv = peers.rendezvous();
    ASSERT_TRUE(rdv) << peers.error();
    ASSERT_EQ(rdv->endpoints.size(), 3u);
    EXPECT_EQ(rdv->endpoints[0].address, "127.0.0.1");
    EXPECT_EQ(rdv->endpoints[1].address, "127.0.0.2");
    EXPECT_EQ(rdv->endpoints[2].label, "relay");
    for (const auto& e : rdv->endpoints) {
        ASSERT_NE(e.port, 0) << e.label;
        EXPECT_TRUE(udpTaken(e.address, e.port)) << e.label << " " << e.address << ":" << e.port;
    }
    // The peer's main port is the one reported under the label "listen".
    EXPECT_EQ(rdv->port, rdv->portOf("listen"));

    // One listener and --no-relay leave a single endpoint and no "relay" label.
    Peer* one = peers.rendezvous({"--listen", "127.0.0.1", "--no-relay"});
    ASSERT_TRUE(one) << peers.error();
    EXPECT_EQ(one->endpoints.size(), 1u);
    EXPECT_EQ(one->portOf("relay"), 0);

    const int st = peers.stop(rdv);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << PeerProcess::exitDescription(st);
}
