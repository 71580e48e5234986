// The pure parts of peer connections: datagram layouts and their bounds, message mode (fragments,
// acknowledgements, statistics) and the framing of stream mode.
#include "sdk/p2p/PeerDatagrams.h"
#include "sdk/p2p/PeerMessages.h"

#include "sdk/base/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

using namespace p2p;

namespace {

// Byte i is seed + 7·i, truncated to 8 bits, so a corrupted or shifted buffer shows up in a
// comparison.
std::vector<uint8_t> bytes(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 7);
    return v;
}

} // namespace

TEST(PeerDatagrams, IntroductionLayoutRoundTrips) {
    Introduction in;
    in.conn = 0x01020304;
    in.identity = std::string(32, 'a');
    in.peer_uid = "ABCD1234";
    in.public_address = "203.0.113.9";
    in.public_port = 40001;
    in.local_port = 1234;
    in.local_addresses = "192.168.1.2,10.0.0.3";
    in.peer_conn = 77;
    in.relay_address = "198.51.100.1";
    in.relay_port = 9000;
    in.handover = 1;
    in.time = 1700000000;
    in.nat_type = 3;
    in.own_addresses = "203.0.113.9";
    in.result = -3;
    in.password_digest = std::string(32, 'f');
    const auto d = build_introduction(in);
    // The layout has a fixed size of 504 bytes. Offset 356 holds 53 even though the test never
    // sets a version, so the builder writes its own.
    ASSERT_EQ(d.size(), 504u);
    EXPECT_EQ(kry::get_le16(d.data()), 0x2012);
    EXPECT_EQ(kry::get_le16(d.data() + 2), 1004);
    EXPECT_EQ(kry::get_le32(d.data() + 4), 0x01020304u);
    EXPECT_STREQ(reinterpret_cast<const char*>(d.data() + 108), "ABCD1234");
    EXPECT_STREQ(reinterpret_cast<const char*>(d.data() + 208), "203.0.113.9");
    EXPECT_EQ(kry::get_le16(d.data() + 224), 40001);
    EXPECT_EQ(kry::get_le16(d.data() + 226), 1234);
    EXPECT_EQ(kry::get_le32(d.data() + 328), 77u);
    EXPECT_STREQ(reinterpret_cast<const char*>(d.data() + 332), "198.51.100.1");
    EXPECT_EQ(kry::get_le16(d.data() + 348), 9000);
    EXPECT_EQ(d[351], 1);
    EXPECT_EQ(kry::get_le32(d.data() + 356), 53u);
    EXPECT_EQ(int32_t(kry::get_le32(d.data() + 464)), -3);

    Introduction out;
    ASSERT_TRUE(parse_introduction(d.data(), d.size(), out));
    EXPECT_EQ(out.identity, in.identity);
    EXPECT_EQ(out.local_addresses, in.local_addresses);
    EXPECT_EQ(out.relay_port, 9000);
    EXPECT_EQ(out.result, -3);
    EXPECT_EQ(out.password_digest, in.password_digest);

    // Short, or a text field without its terminating zero: dropped.
    EXPECT_FALSE(parse_introduction(d.data(), 503, out));
    auto bad = d;
    // Fills the whole 16-byte public address field, which ends where the port at offset 224
    // begins, with no terminating zero.
    std::memset(bad.data() + 208, '9', 16);
    EXPECT_FALSE(parse_introduction(bad.data(), bad.size(), out));
    // Oversize texts are cut to their fields when building.
    in.identity = std::string(300, 'x');
    const auto cut = build_introduction(in);
    ASSERT_TRUE(parse_introduction(cut.data(), cut.size(), out));
    // The 300-character identity is cut to 99 characters, leaving the field's last byte for the
    // terminating zero.
    EXPECT_EQ(out.identity.size(), 99u);
}

TEST(PeerDatagrams, PunchKeepaliveShortDataAndRelay) {
    Punch p;
    p.conn = 9;
    p.identity = "phone-id";
    p.attempt = 4;
    const auto d = build_punch(p);
    ASSERT_EQ(d.size(), 120u);
    // As with the introduction, the builder writes version 53 at offset 112 and a 1 after it at
    // offset 116.
    EXPECT_EQ(kry::get_le32(d.data() + 112), 53u);
    EXPECT_EQ(kry::get_le32(d.data() + 116), 1u);
    Punch q;
    ASSERT_TRUE(parse_punch(d.data(), d.size(), q));
    EXPECT_EQ(q.attempt, 4u);
    EXPECT_FALSE(parse_punch(d.data(), 119, q));

    const auto k = build_keepalive(5, 53);
    ASSERT_EQ(k.size(), 24u);
    Keepalive ka;
    ASSERT_TRUE(parse_keepalive(k.data(), k.size(), ka));
    EXPECT_EQ(ka.version, 53u);
    EXPECT_EQ(ka.has_version, 1u);

    const auto payload = bytes(40);
    auto s = build_short_data(3, payload.data(), payload.size());
    uint16_t sub = 0;
    const uint8_t* pl = nullptr;
    size_t n = 0;
    ASSERT_TRUE(parse_short_data(s.data(), s.size(), sub, pl, n));
    EXPECT_EQ(sub, 3);
    EXPECT_EQ(n, 40u);
    // The length word sits at offset 6. Claiming 41 bytes when only 40 follow must be rejected.
    kry::put_le16(s.data() + 6, 41); // a length past the datagram
    EXPECT_FALSE(parse_short_data(s.data(), s.size(), sub, pl, n));

    RelayRequest r;
    r.identity = "a";
    r.conn = 1;
    r.peer_uid = "b";
    r.peer_conn = 2;
    const auto rd = build_relay(r);
    ASSERT_EQ(rd.size(), 212u);
    RelayRequest rr;
    ASSERT_TRUE(parse_relay(rd.data(), rd.size(), rr));
    EXPECT_EQ(rr.peer_conn, 2u);
    EXPECT_EQ(rr.peer_uid, "b");
}

// Each fragment carries up to 1,300 bytes after a 20-byte header, and a message may have at most
// eight fragments.
TEST(PeerMessages, TwoThousandSixHundredBytesAreTwoFullFragments) {
    FragmentSender s;
    const auto data = bytes(2600);
    ASSERT_TRUE(s.begin(1, 0, 0, data.data(), data.size(), true, false));
    EXPECT_EQ(s.count(), 2u);
    const auto* f0 = s.transmit(0, 100);
    const auto* f1 = s.transmit(1, 100);
    ASSERT_TRUE(f0 && f1);
    EXPECT_EQ(f0->size(), 20u + 1300u);
    EXPECT_EQ(f1->size(), 20u + 1300u);
    EXPECT_EQ(s.transmit(2, 100), nullptr);
    // 2,601 bytes need a third fragment of one byte; 10,401 are refused.
    ASSERT_TRUE(s.begin(2, 0, 0, bytes(2601).data(), 2601, true, false));
    EXPECT_EQ(s.count(), 3u);
    // The third fragment of 2,601 bytes holds the single remaining byte: a 20-byte header plus 1 =
    // 21.
    EXPECT_EQ(s.transmit(2, 100)->size(), 21u);
    // Eight fragments of 1,300 bytes make 10,400, the largest message begin accepts.
    EXPECT_FALSE(s.begin(3, 0, 0, bytes(10401).data(), 10401, true, false));
    EXPECT_TRUE(s.begin(3, 0, 0, bytes(10400).data(), 10400, true, false));
    EXPECT_EQ(s.count(), 8u);
}

TEST(PeerMessages, LostFragmentIsReportedResentAndDeliveredOnce) {
    // Runs once without and once with encryption; reassembly must give back the plain bytes both
    // times.
    for (bool encrypt : {false, true}) {
        FragmentSender s;
        FragmentReceiver r;
        const auto data = bytes(5000, 9);
        ASSERT_TRUE(s.begin(42, 2, 5, data.data(), data.size(), true, encrypt));
        ASSERT_EQ(s.count(), 4u);
        for (unsigned i = 0; i < 4; ++i) {
            const auto* d = s.transmit(i, 100);
            // Dropping fragment 2 of 4 simulates a loss. The others arrive, but nothing is
            // delivered or answered yet.
            if (i == 2) continue; // lost on the way
            const auto res = r.on_datagram(d->data(), d->size());
            EXPECT_FALSE(res.deliver); // acknowledged messages wait for the probe
            EXPECT_TRUE(res.reply.empty());
        }
        // The 20-byte probe, with no payload, makes the receiver answer with a 16-byte
        // acknowledgement of what it holds.
        auto probe = s.probe();
        EXPECT_EQ(probe.size(), 20u);
        auto res = r.on_datagram(probe.data(), probe.size());
        EXPECT_FALSE(res.deliver);
        ASSERT_EQ(res.reply.size(), 16u);
        FragmentAck a;
        ASSERT_TRUE(parse_fragment_ack(res.reply.data(), res.reply.size(), a));
        EXPECT_EQ(a.sends, 1); // the probe's send count comes back
        std::vector<unsigned> missing;
        ASSERT_EQ(s.on_ack(a, missing), FragmentSender::Ack::Missing);
        EXPECT_EQ(missing, std::vector<unsigned>{2});

        const auto* again = s.transmit(2, 100);
        // Byte 13 of the fragment header counts transmissions of that fragment.
        EXPECT_EQ((*again)[13], 2); // second transmission
        r.on_datagram(again->data(), again->size());
        probe = s.probe();
        res = r.on_datagram(probe.data(), probe.size());
        ASSERT_TRUE(res.deliver);
        EXPECT_EQ(r.sub_id(), 2);
        EXPECT_EQ(r.value(), 5);
        ASSERT_EQ(r.total(), data.size());
        EXPECT_EQ(0, std::memcmp(r.data(), data.data(), data.size())) << encrypt;
        ASSERT_TRUE(parse_fragment_ack(res.reply.data(), res.reply.size(), a));
        EXPECT_EQ(s.on_ack(a, missing), FragmentSender::Ack::Complete);
        // A repeated probe answers again but delivers nothing more.
        probe = s.probe();
        res = r.on_datagram(probe.data(), probe.size());
        EXPECT_FALSE(res.deliver);
        EXPECT_FALSE(res.reply.empty());
    }
}

TEST(PeerMessages, UnacknowledgedMessageIsDeliveredWhenWhole) {
    FragmentSender s;
    FragmentReceiver r;
    const auto data = bytes(1400);
    // The sixth argument, false, marks the message unacknowledged. Its 1,400 bytes make two
    // fragments, sent here out of order.
    ASSERT_TRUE(s.begin(7, 0, 0, data.data(), data.size(), false, false));
    EXPECT_FALSE(r.on_datagram(s.transmit(1, 100)->data(), s.transmit(1, 100)->size()).deliver);
    const auto* f0 = s.transmit(0, 100);
    EXPECT_TRUE(r.on_datagram(f0->data(), f0->size()).deliver);
    // Delivery happens only once per message, so a duplicate fragment after completion delivers
    // nothing.
    EXPECT_FALSE(r.on_datagram(f0->data(), f0->size()).deliver); // once per message
}

TEST(PeerMessages, FragmentsAreBoundedBeforeUse) {
    FragmentSender s;
    const auto data = bytes(2600);
    ASSERT_TRUE(s.begin(1, 0, 0, data.data(), data.size(), false, false));
    // A copy of fragment 1 of 2, which parses. Each case below changes one field of it.
    const std::vector<uint8_t> good = *s.transmit(1, 100);
    FragmentHeader h;
    ASSERT_TRUE(parse_fragment_header(good.data(), good.size(), h));

    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        int width;
    };
    // Checks count (1 to 8), index (at most the count, where equal to the count marks the probe),
    // total (1 to 10,400, needing exactly the fragment count given), and the encryption byte.
    // 4,000 bytes would need four fragments, not two.
    const Case cases[] = {
        {"nine fragments", 6, 9, 1},       {"zero fragments", 6, 0, 1},
        {"index past the probe", 7, 3, 1}, {"total above 10,400", 16, 10401, 4},
        {"total of zero", 16, 0, 4},       {"total needing another count", 16, 4000, 4},
        {"unknown encryption", 14, 2, 1},
    };
    FragmentReceiver r;
    for (const auto& c : cases) {
        auto d = good;
        if (c.width == 1)
            d[c.offset] = uint8_t(c.value);
        else
            kry::put_le32(d.data() + c.offset, c.value);
        EXPECT_FALSE(parse_fragment_header(d.data(), d.size(), h)) << c.what;
        EXPECT_FALSE(r.on_datagram(d.data(), d.size()).deliver) << c.what;
    }
    // Data of the wrong length for its place, and a probe with data.
    auto shorter = good;
    shorter.pop_back();
    EXPECT_FALSE(parse_fragment_header(shorter.data(), shorter.size(), h));
    auto probe = s.probe();
    probe.push_back(0);
    EXPECT_FALSE(parse_fragment_header(probe.data(), probe.size(), h));
    // Seven, one per case fed to the receiver. The shortened fragment and the padded probe were
    // only given to parse_fragment_header.
    EXPECT_EQ(r.dropped(), 7u);

    // An acknowledgement whose count runs past it, or is out of range.
    bool marks[8] = {true, true};
    auto a = build_fragment_ack(1, 2, 1, marks);
    FragmentAck fa;
    EXPECT_TRUE(parse_fragment_ack(a.data(), a.size(), fa));
    // Byte 6 of the acknowledgement is its count. Nine is out of range, and eight needs more than
    // 15 bytes.
    a[6] = 9;
    EXPECT_FALSE(parse_fragment_ack(a.data(), a.size(), fa));
    a[6] = 8;
    EXPECT_FALSE(parse_fragment_ack(a.data(), 15, fa));
}

TEST(PeerMessages, SendCountLimitEndsRetransmission) {
    FragmentSender s;
    const auto data = bytes(10);
    ASSERT_TRUE(s.begin(1, 0, 0, data.data(), data.size(), true, false));
    // A fragment may be transmitted 100 times; the 101st call returns nullptr.
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(s.transmit(0, 100), nullptr);
    EXPECT_EQ(s.transmit(0, 100), nullptr);
}

TEST(PeerMessages, StatisticsSetProbeIntervalAndSizeLimit) {
    MessageStats st;
    EXPECT_EQ(st.size_limit, 10400u);
    // The interval is the first argument times the 100,000 starting basis divided by 1,000,
    // clamped between 50 and 2,000. 8 gives 800, and 30 would give 3,000 but is capped at 2,000.
    EXPECT_EQ(st.probe_interval_ms(1, 50, 2000), 100); // 100,000 x 1 / 1000
    EXPECT_EQ(st.probe_interval_ms(8, 50, 2000), 800);
    EXPECT_EQ(st.probe_interval_ms(30, 50, 2000), 2000); // capped

    // Fast and clean: 10 datagrams, 1 ms each -> mean 1,000 us, about 1,240 KB/s.
    st.datagrams_sent = 10;
    // The mean is the first argument over datagrams_sent: 10,000 / 10 = 1,000 µs.
    st.delivered(10000, 4);
    EXPECT_DOUBLE_EQ(st.mean_us, 1000.0);
    EXPECT_FLOAT_EQ(st.loss_ratio, 0.0f);
    EXPECT_EQ(st.rate_kbps, 1269);
    // The size limits used here, 10,400, 7,800, 6,500 and 5,200, are 8, 6, 5 and 4 whole fragments
    // of 1,300 bytes.
    EXPECT_EQ(st.size_limit, 7800u);
    EXPECT_DOUBLE_EQ(st.probe_basis, (10000.0 / 4 + 1000.0) / 2);

    // Lossy and slow: half the datagrams resent, 20 ms mean -> below 257 KB/s.
    MessageStats slow;
    slow.datagrams_sent = 10;
    slow.resent = 5;
    // A mean of 200,000 / 10 = 20,000 µs and a loss of 5/10. The basis is the average of 100,000
    // and the mean, multiplied by 1.5.
    slow.delivered(200000, 2);
    EXPECT_FLOAT_EQ(slow.loss_ratio, 0.5f);
    EXPECT_LT(slow.rate_kbps, 257);
    EXPECT_EQ(slow.size_limit, 5200u);
    EXPECT_DOUBLE_EQ(slow.probe_basis, 1.5 * ((200000.0 / 2 + 20000.0) / 2));

    // Between the two: 6,500.
    MessageStats mid;
    mid.datagrams_sent = 10;
    // The mean is 30,000 / 10 = 3,000 µs, which falls between the fast and slow bands.
    mid.delivered(30000, 1); // mean 3,000 us -> about 423 KB/s
    EXPECT_EQ(mid.size_limit, 6500u);
    // A delivery time that cannot be measured counts as 1,000 us.
    MessageStats zero;
    zero.datagrams_sent = 1;
    // A zero total would give a mean of 0; it is replaced by 1,000 µs.
    zero.delivered(0, 1);
    EXPECT_DOUBLE_EQ(zero.mean_us, 1000.0);
}

TEST(PeerMessages, StreamFramesAreSplitAtAnyByteAndMediaUnitsDeliveredWhole) {
    std::vector<uint8_t> recv;
    struct Unit {
        uint16_t sub, value;
        std::vector<uint8_t> bytes;
    };
    std::vector<Unit> units;
    size_t recv_calls = 0;
    // Units larger than the 5,000-byte limit are skipped and counted in dropped. Sub 0 goes to the
    // first callback in pieces; every other sub goes whole to the second.
    StreamDeframer f(
        5000,
        [&](const uint8_t* d, size_t n) {
            ++recv_calls;
            recv.insert(recv.end(), d, d + n);
        },
        [&](uint16_t sub, uint16_t value, const uint8_t* d, size_t n) {
            units.push_back({sub, value, std::vector<uint8_t>(d, d + n)});
        });

    std::vector<uint8_t> stream;
    auto add = [&](uint16_t sub, uint16_t value, const std::vector<uint8_t>& data) {
        uint8_t h[8];
        // Each frame is an 8-byte header carrying sub, value and length, followed by the data.
        write_stream_header(h, sub, value, uint32_t(data.size()));
        stream.insert(stream.end(), h, h + 8);
        stream.insert(stream.end(), data.begin(), data.end());
    };
    const auto a = bytes(3000, 1), b = bytes(4000, 2), c = bytes(6000, 3), e = bytes(10, 4);
    add(0, 0, a);
    add(2, 9, b);
    add(2, 1, c); // above the limit: skipped
    // An empty sub-0 frame adds nothing to recv and must not break the parsing of the frames after
    // it.
    add(0, 0, {});
    add(1, 3, e);
    // Fed in pieces of 7 bytes, so headers and bodies are cut everywhere.
    for (size_t off = 0; off < stream.size(); off += 7)
        f.feed(stream.data() + off, std::min<size_t>(7, stream.size() - off));
    EXPECT_EQ(recv, a);
    EXPECT_GT(recv_calls, 1u); // the device protocol's bytes go on as they come
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].sub, 2);
    EXPECT_EQ(units[0].value, 9);
    EXPECT_EQ(units[0].bytes, b);
    EXPECT_EQ(units[1].sub, 1);
    EXPECT_EQ(units[1].bytes, e);
    // Only the 6,000-byte unit was dropped.
    EXPECT_EQ(f.dropped(), 1u);
}
