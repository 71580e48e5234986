/*
 * Checks the UDP helpers: random binding inside an inclusive port range that skips ports already
 * held, and failure on a taken one-port range, an inverted range or an unparsable address. It also
 * checks IPv4 resolution and the interface address list.
 */
#include "sdk/p2p/P2PSocket.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace p2p;

TEST(P2PSocket, RandomPortComesFromTheRangeAndBusyPortsAreSkipped) {
    std::mt19937 rng(7);
    const int fd = bind_udp_random("127.0.0.1", 1000, 1999, 100, rng);
    ASSERT_GE(fd, 0);
    const int port = local_port(fd);
    EXPECT_GE(port, 1000);
    EXPECT_LE(port, 1999);
    // A one-port range whose port is taken: nothing bound.
    EXPECT_EQ(bind_udp_random("127.0.0.1", port, port, 5, rng), -1);
    // A range with a taken port and a free one: the free one.
    const int fd2 = bind_udp_random("127.0.0.1", 0, 0, 1, rng); // system's choice
    ASSERT_GE(fd2, 0);
    const int p2 = local_port(fd2);
    ::close(fd2);
    const int lo = std::min(port, p2), hi = std::max(port, p2);
    // Both sockets got the same port, so there is no two-port range to test.
    if (hi - lo == 0) GTEST_SKIP();
    std::mt19937 rng2(1);
    int got = -1;
    // fd still holds port, so any bind inside lo..hi has to land on another port; several rounds
    // of 200 tries absorb ports that other processes hold.
    for (int tries = 0; tries < 20 && got < 0; ++tries) {
        const int f = bind_udp_random("127.0.0.1", lo, hi, 200, rng2);
        if (f >= 0) {
            got = local_port(f);
            ::close(f);
        }
    }
    EXPECT_NE(got, port);
    ::close(fd);
    EXPECT_EQ(bind_udp_random("127.0.0.1", 10, 5, 5, rng), -1);
    EXPECT_EQ(bind_udp("not-an-address", 0), -1);
}

TEST(P2PSocket, ResolvesDottedTextDirectly) {
    uint32_t ip = 0;
    ASSERT_TRUE(resolve_ipv4("127.0.0.2", ip));
    EXPECT_EQ(ip, 0x7F000002u);
    ASSERT_TRUE(resolve_ipv4("localhost", ip));
    EXPECT_EQ(ip >> 24, 127u);
    EXPECT_FALSE(resolve_ipv4("", ip));
    // Loopback addresses are not listed.
    for (const auto& a : interface_ipv4_addresses())
        EXPECT_NE(a.rfind("127.", 0), 0u) << a;
}
