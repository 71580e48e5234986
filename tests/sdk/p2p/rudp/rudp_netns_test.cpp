// The stream across a routed IP link between two private network namespaces, with loss and
// delay on the link. Skipped without the rights to make namespaces and TUN devices.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SimNet.h"
#include "TunLab.h"
#include "sdk/p2p/rudp/Rudp.h"

using namespace rudptest;
using namespace std::chrono_literals;

namespace {

template <class Pred> bool wait_for(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

class RudpNetns : public ::testing::Test {
protected:
    void SetUp() override {
        m_lab = TunLab::make(5ms);
        if (!m_lab) GTEST_SKIP() << "no rights for network namespaces or TUN devices";
    }
    void TearDown() override {
        kry::rudp_shutdown();
        kry::rudp_set_config({});
    }
    std::unique_ptr<TunLab> m_lab;
};

TEST_F(RudpNetns, MessagesCrossALossyRoutedLinkIntactAndInOrder) {
    uint16_t pa = 0, pb = 0;
    const int sa = m_lab->udp_socket(0, &pa), sb = m_lab->udp_socket(1, &pb);
    ASSERT_GE(sa, 0);
    ASSERT_GE(sb, 0);
    const int a = kry::rudp_create(sa, 262144, 524288), b = kry::rudp_create(sb, 262144, 524288);
    ASSERT_EQ(kry::rudp_connect(a, TunLab::kAddr[1], pb), 0);
    ASSERT_EQ(kry::rudp_connect(b, TunLab::kAddr[0], pa), 0);
    ASSERT_TRUE(wait_for([&] { return kry::rudp_send_space(a, nullptr) > 0 && kry::rudp_send_space(b, nullptr) > 0; },
                         10000ms));
    kry::RudpInfo info;
    // The link's MTU is 1,500. An answer to a later, smaller probe may come first; the first
    // probe's answer still raises the MTU when it arrives.
    EXPECT_TRUE(wait_for([&] { return kry::rudp_info(a, &info) == 1 && info.mtu == 1400; }, 5000ms)) << info.mtu;
    EXPECT_GE(info.rtt_us, 10000u);
    // The loss starts once the link is up: a lost first MTU probe would settle on the next,
    // smaller probe size, which is the protocol's answer to loss but not what this test measures.
    m_lab->set_loss(0.05, 3);

    std::vector<Bytes> msgs;
    MessageChecker check;
    for (uint32_t i = 0; i < 150; ++i) {
        msgs.push_back(make_message(i, 200 + (i * 97) % 4000));
        check.expect(msgs.back());
    }
    size_t next = 0;
    Bytes buf(65536);
    EXPECT_TRUE(wait_for(
        [&] {
            while (next < msgs.size() && kry::rudp_write(a, msgs[next].data(), int(msgs[next].size())) > 0) ++next;
            for (int n; (n = kry::rudp_read(b, buf.data(), int(buf.size()))) > 0;) check.add(buf.data(), size_t(n));
            return check.complete() || HasFailure();
        },
        60000ms))
        << "received " << check.received() << " bytes";
    ASSERT_EQ(kry::rudp_info(a, &info), 1);
    EXPECT_GT(info.stats.blocks_resent, 0u);
}

TEST_F(RudpNetns, APeerThatVanishesIsDetectedByUnansweredPings) {
    kry::rudp::Config cfg;
    cfg.pong_idle_us = 500000;  // shortened from 5 s
    kry::rudp_set_config(cfg);
    uint16_t pa = 0, pb = 0;
    const int sa = m_lab->udp_socket(0, &pa), sb = m_lab->udp_socket(1, &pb);
    const int a = kry::rudp_create(sa, 65536, 65536), b = kry::rudp_create(sb, 65536, 65536);
    kry::rudp_connect(a, TunLab::kAddr[1], pb);
    kry::rudp_connect(b, TunLab::kAddr[0], pa);
    ASSERT_TRUE(wait_for([&] { return kry::rudp_send_space(a, nullptr) > 0; }, 10000ms));
    m_lab->set_loss(1.0, 1);  // the link goes dead
    // 0.5 s without a pong, then 15 pings 200 ms apart.
    const auto t0 = std::chrono::steady_clock::now();
    kry::RudpInfo info;
    EXPECT_TRUE(wait_for([&] { return kry::rudp_info(a, &info) == 0 || info.closed; }, 15000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 3000ms);
}
