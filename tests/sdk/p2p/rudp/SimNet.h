// Test helpers for the reliable stream core: a fake clock, a recorder of sent datagrams, an
// in-memory link between two streams with seeded loss, reordering, duplication and delay, and a
// checker of message framing. Nothing here uses threads or real time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "sdk/p2p/rudp/RudpStream.h"
#include "sdk/base/ByteOrder.h"

namespace rudptest {

using kry::rudp::Addr;
using kry::rudp::Config;
using kry::rudp::Env;
using kry::rudp::Packet;
using kry::rudp::PacketType;
using kry::rudp::Stream;
using Bytes = std::vector<uint8_t>;

inline const Addr kAddrA{0x0A000001, 1000};
inline const Addr kAddrB{0x0A000002, 2000};

// Messages that carry their own index and length, so the receiver can check order and content.
inline Bytes make_message(uint32_t index, size_t len) {
    len = std::max<size_t>(len, 8);
    Bytes m(len);
    kry::put_be32(m.data(), index);
    kry::put_be32(m.data() + 4, uint32_t(len));
    for (size_t i = 8; i < len; ++i) m[i] = uint8_t(index * 31 + i * 7);
    return m;
}

// Reassembles the byte stream read from a stream and checks it against what was written.
class MessageChecker {
public:
    void expect(const Bytes& m) {
        m_ends.push_back(m_expected.size() + m.size());
        m_expected.insert(m_expected.end(), m.begin(), m.end());
    }
    // One read's bytes: it must not run past the end of a message.
    void add(const uint8_t* p, size_t n) {
        const size_t from = m_got.size(), to = from + n;
        for (size_t e : m_ends)
            if (e > from && e < to) {
                ADD_FAILURE() << "a read crossed a message end at " << e;
                break;
            }
        m_got.insert(m_got.end(), p, p + n);
        ASSERT_LE(m_got.size(), m_expected.size()) << "more bytes than were written";
        ASSERT_TRUE(std::equal(m_got.begin() + long(from), m_got.end(), m_expected.begin() + long(from)))
            << "bytes differ after offset " << from;
    }
    bool complete() const { return m_got.size() == m_expected.size(); }
    size_t received() const { return m_got.size(); }

private:
    Bytes m_expected, m_got;
    std::vector<size_t> m_ends;
};

struct Sent {
    Bytes bytes;
    Addr to;
    PacketType type() const { return PacketType(kry::get_be16(bytes.data() + 2)); }
    Packet decoded() const {
        Packet pk;
        EXPECT_EQ(kry::rudp::decode(bytes.data(), bytes.size(), pk), kry::rudp::kDecodeOk);
        return pk;
    }
};

// One stream with a fake clock; every datagram it sends is recorded.
struct Solo {
    uint64_t now = 1000000000;  // 1,000 s
    std::vector<Sent> out;
    Stream s;

    explicit Solo(size_t send_pool = 262144, size_t recv_pool = 524288, Config cfg = {})
        : s(1, send_pool, recv_pool, make_env(), cfg) {}

    Env make_env() {
        Env e;
        e.now_us = [this] { return now; };
        e.send = [this](const uint8_t* p, size_t n, const Addr& to) {
            out.push_back({Bytes(p, p + n), to});
            return int(n);
        };
        return e;
    }
    std::vector<Sent> take() {
        std::vector<Sent> r;
        r.swap(out);
        return r;
    }
    std::vector<Sent> of(PacketType t) const {
        std::vector<Sent> r;
        for (auto& x : out)
            if (x.type() == t) r.push_back(x);
        return r;
    }
    void feed(const Bytes& b, const Addr& from = kAddrB) { s.on_datagram(b.data(), b.size(), from); }

    // Connects to B, exchanges ping and pong, and has a 1,400-byte MTU probe answered.
    void make_ready(uint16_t peer_pool = 368, uint16_t peer_free = 368) {
        s.connect(kAddrB);
        s.on_timer();
        auto pings = of(PacketType::Ping);
        ASSERT_EQ(pings.size(), 1u);
        Bytes pong = pings[0].bytes;
        kry::put_be16(pong.data() + 2, uint16_t(PacketType::Pong));
        now += 300;
        feed(pong);
        feed(ping_from_peer(peer_pool, peer_free));
        out.clear();
        s.on_timer();
        auto probes = of(PacketType::MtuProbe);
        ASSERT_EQ(probes.size(), 1u);
        feed(mtu_answer(probes[0].bytes));
        out.clear();
        ASSERT_EQ(s.mtu(), 1400);
    }

    Bytes ping_from_peer(uint16_t pool, uint16_t free_blocks, uint64_t at = 5) const {
        Bytes b(kry::rudp::kPingSize);
        kry::rudp::PingFields f{kry::rudp::TimeStamp::from_micros(at), 0, pool, free_blocks};
        kry::rudp::encode_ping(b.data(), PacketType::Ping, f);
        return b;
    }
    static Bytes mtu_answer(const Bytes& probe) {
        Bytes b(16);
        kry::rudp::encode_mtu_answer(b.data(), probe.data());
        return b;
    }
    static Bytes ack(uint16_t free_blocks, uint32_t highest, std::vector<uint32_t> missing = {}) {
        Bytes b(kry::rudp::kMaxPacket);
        b.resize(kry::rudp::encode_ack(b.data(), free_blocks, highest, missing.data(), uint16_t(missing.size())));
        return b;
    }
    static Bytes data(uint32_t seq, const Bytes& payload, bool last, uint8_t hint = 5) {
        Bytes b(kry::rudp::kDataHeader + payload.size());
        kry::rudp::encode_data_header(b.data(), {seq, uint16_t(payload.size()), uint8_t(last ? 1 : 0), hint});
        std::copy(payload.begin(), payload.end(), b.begin() + kry::rudp::kDataHeader);
        return b;
    }
    static Bytes probe(uint32_t last_seq) {
        Bytes b(kry::rudp::kProbeSize);
        kry::rudp::encode_probe(b.data(), {last_seq, {}});
        return b;
    }
};

// Two streams joined by an in-memory link. Time advances in fixed steps; each step delivers the
// datagrams that are due, runs the 20 ms timers when their time comes and lets both sides send.
class SimNet {
public:
    struct Options {
        double loss = 0;         // probability that a datagram vanishes
        double duplicate = 0;    // probability that it arrives twice
        double reorder = 0;      // probability that it is held back behind later ones
        uint64_t delay_us = 5000;          // one way
        uint64_t reorder_extra_us = 3000;
        uint32_t seed = 1;
        size_t send_pool = 262144;
        size_t recv_pool = 524288;
        Config cfg;
    };

    uint64_t now = 1000000;
    std::unique_ptr<Stream> side[2];

    explicit SimNet(Options o) : m_opt(o), m_rng(o.seed) {
        for (int i = 0; i < 2; ++i) side[i] = std::make_unique<Stream>(i + 1, o.send_pool, o.recv_pool, env(i), o.cfg);
        side[0]->connect(kAddrB);
        side[1]->connect(kAddrA);
    }
    Stream& a() { return *side[0]; }
    Stream& b() { return *side[1]; }
    void set_loss(double loss) { m_opt.loss = loss; }

    void step(uint64_t dt = 500) {
        now += dt;
        deliver_due();
        if (now >= m_next_timer) {
            m_next_timer = now + 20000;
            side[0]->on_timer();
            side[1]->on_timer();
        }
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 100 && side[i]->pump() == kry::rudp::PumpResult::Sent; ++k) deliver_due();
    }
    // Steps until pred holds or the simulated time runs out; answers pred().
    template <class Pred> bool run_until(Pred pred, uint64_t limit_us) {
        const uint64_t end = now + limit_us;
        while (!pred() && now < end) step();
        return pred();
    }
    bool ready() { return a().mtu() > 0 && b().mtu() > 0; }
    size_t datagrams() const { return m_count; }

private:
    struct InFlight {
        uint64_t at;
        uint64_t order;
        int to;
        Addr from;
        Bytes bytes;
    };

    Env env(int i) {
        Env e;
        e.now_us = [this] { return now; };
        e.send = [this, i](const uint8_t* p, size_t n, const Addr& to) {
            ++m_count;
            const int dest = to == kAddrA ? 0 : to == kAddrB ? 1 : -1;
            if (dest < 0 || dest == i) return int(n);  // nobody there
            std::uniform_real_distribution<double> u(0, 1);
            if (u(m_rng) < m_opt.loss) return int(n);
            uint64_t at = now + m_opt.delay_us;
            if (u(m_rng) < m_opt.reorder) at += m_opt.reorder_extra_us;
            m_queue.push_back({at, m_order++, dest, i == 0 ? kAddrA : kAddrB, Bytes(p, p + n)});
            if (u(m_rng) < m_opt.duplicate) m_queue.push_back({at + 700, m_order++, dest, m_queue.back().from, Bytes(p, p + n)});
            return int(n);
        };
        return e;
    }

    void deliver_due() {
        for (;;) {
            auto it = std::min_element(m_queue.begin(), m_queue.end(), [](const InFlight& x, const InFlight& y) {
                return x.at != y.at ? x.at < y.at : x.order < y.order;
            });
            if (it == m_queue.end() || it->at > now) return;
            InFlight d = std::move(*it);
            m_queue.erase(it);
            side[d.to]->on_datagram(d.bytes.data(), d.bytes.size(), d.from);
        }
    }

    Options m_opt;
    std::mt19937 m_rng;
    std::vector<InFlight> m_queue;
    uint64_t m_order = 0;
    uint64_t m_next_timer = 0;
    size_t m_count = 0;
};

} // namespace rudptest
