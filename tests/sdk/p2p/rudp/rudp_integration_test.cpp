// The stream functions with their three threads, over real UDP sockets on loopback: directly and
// through a lossy, reordering, duplicating relay.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "SimNet.h"
#include "UdpLossProxy.h"
#include "sdk/p2p/rudp/Rudp.h"

using namespace rudptest;
using namespace std::chrono_literals;

namespace {

// Polls pred every millisecond until it holds or the limit passes. After the deadline it evaluates
// pred once more, so a condition that became true during the last sleep still counts as success.
template <class Pred> bool wait_for(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Two stream ids and the loopback ports their sockets are bound to; -1 and 0 mean not yet made.
struct Pair {
    int a = -1, b = -1;
    uint16_t port_a = 0, port_b = 0;
};

// Two streams on loopback sockets, not yet connected.
Pair make_pair() {
    Pair p;
    const int sa = UdpLossProxy::bind_loopback(&p.port_a);
    const int sb = UdpLossProxy::bind_loopback(&p.port_b);
    // The two sizes are byte pools counted in 1,424-byte blocks: 262144 / 1424 gives 184 blocks
    // and 524288 / 1424 gives 368 (rounded down), which is where the 184 * 1384 of send space
    // below comes from.
    p.a = kry::rudp_create(sa, 262144, 524288);
    p.b = kry::rudp_create(sb, 262144, 524288);
    return p;
}

// send_space stays 0 until the MTU is known and is -1 for an unknown id, so only a positive value
// on both sides means both streams can take writes.
bool ready(const Pair& p) { return kry::rudp_send_space(p.a, nullptr) > 0 && kry::rudp_send_space(p.b, nullptr) > 0; }

// Sends count messages from `from` to `to` and checks what `to` reads.
void transfer(int from, int to, int count, uint32_t seed, std::chrono::milliseconds limit) {
    // Seeding by the caller makes the sizes repeat from run to run; sizes above 1,384 bytes span
    // several blocks.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> size(8, 4000);
    std::vector<Bytes> msgs;
    MessageChecker check;
    for (int i = 0; i < count; ++i) {
        msgs.push_back(make_message(uint32_t(i), size(rng)));
        check.expect(msgs.back());
    }
    size_t next = 0;
    Bytes buf(65536);
    // Each poll both writes and reads. Writes stop at the first refusal (0 while the pool lacks
    // room for the whole message), and draining `to` lets its receive pool free up so the sender
    // can go on.
    const bool done = wait_for(
        [&] {
            while (next < msgs.size()) {
                const int w = kry::rudp_write(from, msgs[next].data(), int(msgs[next].size()));
                if (w <= 0) break;
                // A positive return is the whole message, since messages are taken whole or not at
                // all.
                EXPECT_EQ(w, int(msgs[next].size()));
                ++next;
            }
            for (int n; (n = kry::rudp_read(to, buf.data(), int(buf.size()))) > 0;) check.add(buf.data(), size_t(n));
            // HasFailure ends the wait as soon as any expectation has failed, instead of polling
            // until the limit.
            return check.complete() || ::testing::Test::HasFailure();
        },
        limit);
    EXPECT_TRUE(done) << "received " << check.received() << " bytes";
}

class RudpLoopback : public ::testing::Test {
protected:
    // Shutdown frees every stream, and the count check makes a test that leaves streams behind
    // fail, so the next test starts with none.
    void TearDown() override {
        kry::rudp_shutdown();
        EXPECT_EQ(kry::rudp_stream_count(), 0);
    }
};

} // namespace

TEST_F(RudpLoopback, CreateRefusesBadArguments) {
    // An invalid socket descriptor is refused with -1.
    EXPECT_EQ(kry::rudp_create(-1, 65536, 65536), -1);
    uint16_t port = 0;
    const int s = UdpLossProxy::bind_loopback(&port);
    // 1,423 bytes is one byte short of a 1,424-byte block, so the pool would hold no block and the
    // call refuses with -3.
    EXPECT_EQ(kry::rudp_create(s, 1423, 65536), -3);
    // The refused create must not register a stream.
    EXPECT_EQ(kry::rudp_stream_count(), 0);  // nothing left behind
    const int id = kry::rudp_create(s, 65536, 65536);
    EXPECT_GT(id, 0);
    EXPECT_EQ(kry::rudp_connect(id, "not an address", 5000), kry::kRudpBadAddress);
    EXPECT_EQ(kry::rudp_connect(id, "127.0.0.1", 0), kry::kRudpBadAddress);
    uint8_t buf[10];
    // Id 0 and an id far above the last one made are both unknown, and every call on them answers
    // -1.
    for (int bad : {0, id + 1000}) {
        EXPECT_EQ(kry::rudp_send_space(bad, nullptr), -1);
        EXPECT_EQ(kry::rudp_write(bad, buf, 10), -1);
        EXPECT_EQ(kry::rudp_read(bad, buf, 10), -1);
        EXPECT_EQ(kry::rudp_close(bad), -1);
        EXPECT_EQ(kry::rudp_connect(bad, "127.0.0.1", 5000), -1);
    }
    // Before the MTU is known: no space, writes refused with 0, nothing to read.
    EXPECT_EQ(kry::rudp_send_space(id, nullptr), 0);
    // Here 0 means "not yet", unlike the -1 for an unknown id.
    EXPECT_EQ(kry::rudp_write(id, buf, 10), 0);
    EXPECT_EQ(kry::rudp_read(id, buf, 10), 0);
}

// Consecutive creates return consecutive ids.
TEST_F(RudpLoopback, IdsCountUpAcrossTheProcess) {
    Pair p = make_pair();
    ASSERT_GT(p.a, 0);
    EXPECT_EQ(p.b, p.a + 1);
}

TEST_F(RudpLoopback, TwoStreamsCarryMessagesIntactAndInOrder) {
    Pair p = make_pair();
    ASSERT_EQ(kry::rudp_connect(p.a, "127.0.0.1", p.port_b), 0);
    ASSERT_EQ(kry::rudp_connect(p.b, "127.0.0.1", p.port_a), 0);
    ASSERT_TRUE(wait_for([&] { return ready(p); }, 5000ms));
    int payload = 0;
    // 184 free send blocks times a 1,384-byte payload, which is the 1,400-byte MTU less the
    // 16-byte data header.
    EXPECT_EQ(kry::rudp_send_space(p.a, &payload), 184 * 1384);
    EXPECT_EQ(payload, 1384);
    // Both directions are tested one after the other, with different seeds so the message sizes
    // differ.
    transfer(p.a, p.b, 300, 1, 20000ms);
    transfer(p.b, p.a, 100, 2, 20000ms);
    kry::RudpInfo info;
    ASSERT_EQ(kry::rudp_info(p.a, &info), 1);
    // On loopback the first and largest probe size, 1,400, is answered.
    EXPECT_EQ(info.mtu, 1400);
    EXPECT_EQ(info.peer.port, p.port_b);
    EXPECT_FALSE(info.closed);
}

TEST_F(RudpLoopback, CloseFromEitherSide) {
    // The same scenario runs twice, first with a closing and then with b closing.
    for (int closer = 0; closer < 2; ++closer) {
        Pair p = make_pair();
        kry::rudp_connect(p.a, "127.0.0.1", p.port_b);
        kry::rudp_connect(p.b, "127.0.0.1", p.port_a);
        ASSERT_TRUE(wait_for([&] { return ready(p); }, 5000ms));
        const int from = closer == 0 ? p.a : p.b, to = closer == 0 ? p.b : p.a;
        const Bytes m = make_message(7, 3000);
        ASSERT_EQ(kry::rudp_write(from, m.data(), int(m.size())), 3000);
        kry::RudpInfo info;
        ASSERT_TRUE(wait_for(
            [&] {
                kry::rudp_info(to, &info);
                // A 3,000-byte message is 1,384 + 1,384 + 232 bytes, so three blocks. Waiting for
                // all three before closing keeps the close from overtaking the data.
                return info.stats.blocks_received == 3;
            },
            5000ms));
        ASSERT_EQ(kry::rudp_close(from), 0);
        // After a local close, writes are refused with -1, not 0.
        EXPECT_EQ(kry::rudp_write(from, m.data(), int(m.size())), -1);
        ASSERT_TRUE(wait_for([&] { return kry::rudp_info(to, &info) == 1 && info.closed; }, 5000ms));
        // What arrived before the close is still read, then the stream reports its end.
        Bytes buf(8192);
        // The whole message comes back in one read because the buffer is larger than it.
        EXPECT_EQ(kry::rudp_read(to, buf.data(), int(buf.size())), 3000);
        EXPECT_TRUE(std::equal(m.begin(), m.end(), buf.begin()));
        // The timer thread frees both records once nothing more can be read.
        EXPECT_TRUE(wait_for([&] { return kry::rudp_info(to, &info) == 0 && kry::rudp_info(from, &info) == 0; },
                             5000ms));
        // Once the record is freed the id is unknown, so read answers -1 rather than 0.
        EXPECT_EQ(kry::rudp_read(to, buf.data(), int(buf.size())), -1);
    }
}

TEST_F(RudpLoopback, ShutdownFreesEveryStreamAndTheMachineryRestarts) {
    Pair p = make_pair();
    kry::rudp_connect(p.a, "127.0.0.1", p.port_b);
    kry::rudp_connect(p.b, "127.0.0.1", p.port_a);
    ASSERT_TRUE(wait_for([&] { return ready(p); }, 5000ms));
    // Shutdown is called mid-test with both streams still connected, to check it tears down live
    // streams.
    kry::rudp_shutdown();
    EXPECT_EQ(kry::rudp_stream_count(), 0);
    // The old id is gone after shutdown.
    EXPECT_EQ(kry::rudp_send_space(p.a, nullptr), -1);
    Pair q = make_pair();
    // Ids keep counting past those of the freed streams instead of starting again.
    EXPECT_GT(q.a, p.b);
    kry::rudp_connect(q.a, "127.0.0.1", q.port_b);
    kry::rudp_connect(q.b, "127.0.0.1", q.port_a);
    ASSERT_TRUE(wait_for([&] { return ready(q); }, 5000ms));
    transfer(q.a, q.b, 20, 3, 10000ms);
}

// Settings for the relay: fractions of datagrams lost, duplicated and reordered, a delay in
// microseconds, and a seed used both by the relay and for the message sizes.
struct ProxyCase {
    const char* name;
    double loss, duplicate, reorder;
    int delay_us;
    uint32_t seed;
};

class RudpThroughProxy : public ::testing::TestWithParam<ProxyCase> {
protected:
    // Unlike RudpLoopback, this teardown does not check the stream count.
    void TearDown() override { kry::rudp_shutdown(); }
};

TEST_P(RudpThroughProxy, EveryMessageArrivesOnceAndInOrder) {
    const ProxyCase& c = GetParam();
    Pair p = make_pair();
    UdpLossProxy::Options o;
    o.loss = c.loss;
    o.duplicate = c.duplicate;
    o.reorder = c.reorder;
    o.delay = std::chrono::microseconds(c.delay_us);
    o.seed = c.seed;
    // The relay stands between the two sockets. Each stream connects to the relay port facing it,
    // not to its peer, so every datagram crosses the relay.
    UdpLossProxy proxy(p.port_a, p.port_b, o);
    kry::rudp_connect(p.a, "127.0.0.1", proxy.port_a());
    kry::rudp_connect(p.b, "127.0.0.1", proxy.port_b());
    ASSERT_TRUE(wait_for([&] { return ready(p); }, 10000ms));
    transfer(p.a, p.b, 200, c.seed, 60000ms);
    // Only lossy cases must show resends; a lossless relay may carry everything on the first try.
    if (c.loss > 0) {
        kry::RudpInfo info;
        ASSERT_EQ(kry::rudp_info(p.a, &info), 1);
        EXPECT_GT(info.stats.blocks_resent, 0u);
    }
}

// The last argument names each instance after its case, as in
// Relay/RudpThroughProxy.EveryMessageArrivesOnceAndInOrder/loss1.
INSTANTIATE_TEST_SUITE_P(Relay, RudpThroughProxy,
                         ::testing::Values(ProxyCase{"loss1", 0.01, 0, 0, 1000, 1},
                                           ProxyCase{"loss5_reorder_dup", 0.05, 0.05, 0.1, 1000, 2},
                                           ProxyCase{"loss20_reorder_dup", 0.20, 0.05, 0.1, 1000, 3}),
                         [](const auto& info) { return std::string(info.param.name); });
