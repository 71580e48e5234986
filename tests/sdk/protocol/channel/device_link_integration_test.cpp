// The connection object the control and media connections share: reassembly of a byte stream cut
// anywhere into whole packets, in order, with their connection id; sends and closes without a
// connection; and a real connection to a loopback listener: the block arrives whole, the close
// answers the id, runs its hook and leaves no id behind.
#include <gtest/gtest.h>

#include "sdk/net/qxnet.h"
#include "sdk/protocol/DeviceInfo.h"
#include "sdk/protocol/channel/DeviceLink.h"
#include "tools/devsim/Wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Seen {
    int connId;
    Bytes packet;
};

DeviceInfo ipRecord(int port) {
    DeviceInfo info;
    info.setIsP2P("0");
    info.setIpaddr("127.0.0.1");
    info.setNPort(std::to_string(port));
    return info;
}

Bytes packet(uint8_t code, size_t payload, uint8_t fill) {
    Bytes out;
    const Bytes body(payload, fill);
    devsim::append_packet(out, devsim::make_header(code), body.data(), body.size());
    return out;
}

} // namespace

TEST(DeviceLink, PacketsCutAnywhereComeOutWholeAndInOrder) {
    DeviceInfo info = ipRecord(1);
    std::vector<Seen> seen;
    control::DeviceLink link(nullptr, &info, 4096, "Test",
                             [&](int id, const uint8_t* p, int n) { seen.push_back({id, Bytes(p, p + n)}); });
    const std::vector<Bytes> sent = {packet(0xb1, 0, 0), packet(0xbc, 1000, 7), packet(0x69, 3, 9),
                                     packet(0xbc, 4000, 5)};
    Bytes stream;
    for (auto& p : sent) stream.insert(stream.end(), p.begin(), p.end());
    for (unsigned seed : {1u, 2u, 3u}) {
        seen.clear();
        std::mt19937 rng(seed);
        for (size_t at = 0; at < stream.size();) {
            const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 700);
            link.receive(42, stream.data() + at, int(n));
            at += n;
        }
        ASSERT_EQ(seen.size(), sent.size()) << "seed " << seed;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(seen[i].connId, 42);
            EXPECT_EQ(seen[i].packet, sent[i]) << "packet " << i << ", seed " << seed;
        }
    }
}

// Blocks that end where a packet ends leave the ring empty, and the next block is stored from the
// ring's start again: a long stream of media packets uses no more of the ring than one block.
TEST(DeviceLink, BlocksEndingWithAPacketKeepToTheStartOfTheRing) {
    DeviceInfo info = ipRecord(1);
    size_t packets = 0;
    control::DeviceLink link(nullptr, &info, 1 << 20, "Test", [&](int, const uint8_t*, int) { ++packets; });
    int64_t furthest = 0;
    for (int i = 0; i < 1000; ++i) {
        const Bytes p = packet(0xbc, 1000 + size_t(i % 7) * 500, uint8_t(i));
        const int half = int(p.size()) / 2;
        link.receive(42, p.data(), half); // a block ending inside the packet: its bytes stay
        EXPECT_EQ(link.ringHeldBytes(), half);
        furthest = std::max(furthest, link.ringWritePos());
        link.receive(42, p.data() + half, int(p.size()) - half);
        EXPECT_EQ(link.ringHeldBytes(), 0);
        EXPECT_EQ(link.ringWritePos(), 0);
    }
    EXPECT_EQ(packets, 1000u);
    EXPECT_LE(furthest, 32 + 4000);
}

TEST(DeviceLink, WithoutAConnectionNothingIsSentOrClosed) {
    DeviceInfo info = ipRecord(1);
    control::DeviceLink link(nullptr, &info, 4096, "Test", nullptr);
    const uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(link.send(b, 4), -1);
    EXPECT_EQ(link.send(nullptr, 4), -1);
    int hooks = 0;
    EXPECT_EQ(link.close([&] { ++hooks; }), 0);
    EXPECT_EQ(hooks, 1); // the hook runs also when nothing was open
    EXPECT_EQ(link.id(), 0);
    EXPECT_EQ(link.kind(), control::kKindIp);

    control::DeviceLink none(std::make_shared<qxnet>(), nullptr, 4096, "Test", nullptr);
    EXPECT_EQ(none.open(1, 1), -3);
    EXPECT_EQ(link.open(1, 1), -3) << "no network layer to open it through";
}

TEST(DeviceLink, OpenSendAndCloseOnLoopback) {
    const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(lfd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lfd, 4), 0);
    ASSERT_EQ(::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &alen), 0);

    DeviceInfo info = ipRecord(ntohs(a.sin_port));
    {
        control::DeviceLink link(std::make_shared<qxnet>(), &info, 4096, "Test", nullptr);
        const int id = link.open(3, 3);
        ASSERT_GT(id, 0);
        EXPECT_EQ(link.open(3, 3), id); // already open: the same connection
        EXPECT_EQ(link.kind(), control::kKindIp);
        EXPECT_FALSE(link.relayed());

        pollfd p{lfd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        const int peer = ::accept(lfd, nullptr, nullptr);
        ASSERT_GE(peer, 0);

        const Bytes block = packet(0xa1, 20000, 3);
        EXPECT_EQ(link.send(block.data(), int(block.size())), int(block.size()));
        Bytes got;
        while (got.size() < block.size()) {
            pollfd q{peer, POLLIN, 0};
            if (::poll(&q, 1, 10000) != 1) break;
            uint8_t buf[8192];
            const ssize_t n = ::read(peer, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        EXPECT_EQ(got, block);

        int seenId = -1;
        EXPECT_EQ(link.close([&] { seenId = link.id(); }), id);
        EXPECT_EQ(seenId, 0); // the id is gone before the hook runs
        EXPECT_EQ(link.id(), 0);
        EXPECT_EQ(link.send(block.data(), int(block.size())), -1);
        EXPECT_EQ(link.close(), 0);

        // The peer sees the connection end.
        uint8_t buf[16];
        pollfd q{peer, POLLIN, 0};
        ASSERT_EQ(::poll(&q, 1, 10000), 1);
        EXPECT_EQ(::read(peer, buf, sizeof buf), 0);
        ::close(peer);
    }
    ::close(lfd);
}
