// The stream core against a fake clock: blocks and messages, acknowledgements, resends, the
// window, pings and path following, the MTU probe, probes, close, and whole transfers over a
// simulated lossy link.
#include <gtest/gtest.h>

#include <cstring>

#include "SimNet.h"

using namespace rudptest;
using kry::rudp::CloseReason;
using kry::rudp::PumpResult;

namespace {

// The sequence numbers of the Data packets among sent, in sending order; other packet types are
// skipped.
std::vector<uint32_t> data_seqs(const std::vector<Sent>& sent) {
    std::vector<uint32_t> r;
    for (auto& s : sent)
        if (s.type() == PacketType::Data) r.push_back(s.decoded().data.seq);
    return r;
}

// Deterministic bytes; different seeds give different contents, so a mixed-up message would not
// match.
Bytes pattern(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13);
    return b;
}

} // namespace

TEST(RudpStream, NothingCanBeWrittenBeforeTheMtuIsKnown) {
    Solo t;
    t.s.connect(kAddrB);
    int payload = -1;
    // Before the MTU is known there is no space, and the payload size is reported as 0 too.
    EXPECT_EQ(t.s.send_space(&payload), 0);
    EXPECT_EQ(payload, 0);
    const Bytes m = pattern(100);
    // 0, not an error: the write may be tried again once the stream is ready.
    EXPECT_EQ(t.s.write(m.data(), m.size()), 0);
    EXPECT_EQ(t.s.queued(), 0);
}

TEST(RudpStream, AMessageOf3000BytesTakesThreeBlocksAndOneRead) {
    Solo t;
    t.make_ready();
    int payload = 0;
    EXPECT_EQ(t.s.send_space(&payload), 184 * 1384);
    EXPECT_EQ(payload, 1384);
    const Bytes m = pattern(3000);
    ASSERT_EQ(t.s.write(m.data(), m.size()), 3000);
    EXPECT_EQ(t.s.pump(), PumpResult::Sent);
    auto sent = t.of(PacketType::Data);
    // 3,000 bytes is 1,384 + 1,384 + 232, so three blocks numbered from 1, with only the last
    // marked as the message end.
    ASSERT_EQ(sent.size(), 3u);
    const uint16_t lens[] = {1384, 1384, 232};
    const uint8_t lasts[] = {0, 0, 1};
    const uint8_t hints[] = {5, 5, 1};  // the last queued block asks for an acknowledgement now
    for (size_t i = 0; i < 3; ++i) {
        Packet pk = sent[i].decoded();
        EXPECT_EQ(pk.data.seq, i + 1);
        EXPECT_EQ(pk.data.len, lens[i]);
        EXPECT_EQ(pk.data.last, lasts[i]);
        EXPECT_EQ(pk.data.hint, hints[i]);
        EXPECT_EQ(sent[i].to, kAddrB);
    }

    // The same packets, out of order, into a receiving stream: one read returns the message.
    Solo r;
    // The receiving stream is only connected, not made ready, yet it still takes data blocks.
    r.s.connect(kAddrB);
    // The blocks arrive third, first, second. Nothing is readable until block 1 and the message's
    // last block and all between are in.
    for (int i : {2, 0, 1}) r.feed(sent[size_t(i)].bytes);
    Bytes buf(65536);
    ASSERT_EQ(r.s.read(buf.data(), buf.size()), 3000);
    EXPECT_TRUE(std::equal(m.begin(), m.end(), buf.begin()));
    EXPECT_EQ(r.s.read(buf.data(), buf.size()), 0);
    // Reading the message returned all three blocks to the 368-block receive pool.
    EXPECT_EQ(r.s.free_recv_blocks(), 368);
}

// A 1,500-byte message spans a full block and a 116-byte block. Reads into a 1,000-byte buffer
// give 1,000 and then 500, never running into the next message.
TEST(RudpStream, ReadsKeepTheirOffsetAndStopAtEachMessageEnd) {
    Solo r;
    r.s.connect(kAddrB);
    const Bytes m1 = pattern(1500, 3), m2 = pattern(10, 9);
    r.feed(Solo::data(1, Bytes(m1.begin(), m1.begin() + 1384), false));
    r.feed(Solo::data(2, Bytes(m1.begin() + 1384, m1.end()), true));
    r.feed(Solo::data(3, m2, true));
    Bytes got;
    uint8_t buf[1000];
    int n = r.s.read(buf, sizeof buf);
    ASSERT_EQ(n, 1000);
    got.insert(got.end(), buf, buf + n);
    n = r.s.read(buf, sizeof buf);
    ASSERT_EQ(n, 500);  // the rest of the first message, not into the second
    got.insert(got.end(), buf, buf + n);
    EXPECT_EQ(got, m1);
    ASSERT_EQ(r.s.read(buf, sizeof buf), 10);
    EXPECT_TRUE(std::equal(m2.begin(), m2.end(), buf));
}

// Block 2 is held but unreadable while 1 is missing. The second copies of 2 and of 1 count as
// duplicates (2), and a 2 after delivery counts as one more (3).
TEST(RudpStream, ReceiverStoresInOrderDropsDuplicatesAndWaitsForGaps) {
    Solo r;
    r.s.connect(kAddrB);
    r.feed(Solo::data(2, pattern(5, 2), true));
    uint8_t buf[100];
    EXPECT_EQ(r.s.read(buf, sizeof buf), 0);  // 1 is missing
    r.feed(Solo::data(2, pattern(5, 2), true));
    r.feed(Solo::data(1, pattern(4, 1), true));
    r.feed(Solo::data(1, pattern(4, 1), true));
    EXPECT_EQ(r.s.stats().duplicates, 2u);
    EXPECT_EQ(r.s.read(buf, sizeof buf), 4);
    EXPECT_EQ(r.s.read(buf, sizeof buf), 5);
    r.feed(Solo::data(2, pattern(5, 2), true));  // already delivered
    EXPECT_EQ(r.s.read(buf, sizeof buf), 0);
    EXPECT_EQ(r.s.stats().duplicates, 3u);
}

TEST(RudpStream, DataFarBeyondWhatTheReaderCouldReachIsDropped) {
    // A receive pool of ten blocks. The reach ahead is 4 * max(10, 64) = 256 past the last
    // delivered number, here 0, so 256 is held while 257 and 1,000,000 are dropped.
    Solo r(262144, 10 * 1424);
    r.s.connect(kAddrB);
    r.feed(Solo::data(1000000, pattern(10), true));
    r.feed(Solo::data(257, pattern(10), true));  // more than 4 x max(10, 64) ahead
    EXPECT_EQ(r.s.free_recv_blocks(), 10);
    EXPECT_EQ(r.s.stats().dropped, 2u);
    r.feed(Solo::data(256, pattern(10), true));  // within reach: held
    EXPECT_EQ(r.s.free_recv_blocks(), 9);
}

// Hint 5 means acknowledge after five data packets, so four bring no ack and the fifth does. The
// ack reports 368 - 5 = 363 free blocks, since nothing has been read.
TEST(RudpStream, AcknowledgesAfterHintPacketsOnAGapAndOnAProbe) {
    Solo r;
    r.s.connect(kAddrB);
    for (uint32_t s = 1; s <= 4; ++s) r.feed(Solo::data(s, pattern(10), true, 5));
    r.s.pump();
    EXPECT_TRUE(r.of(PacketType::Ack).empty());
    r.feed(Solo::data(5, pattern(10), true, 5));
    r.s.pump();
    auto acks = r.of(PacketType::Ack);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].decoded().ack.highest, 5u);
    EXPECT_EQ(acks[0].decoded().ack.count, 0);
    EXPECT_EQ(acks[0].decoded().ack.free_blocks, 368 - 5);
    r.out.clear();

    // Hint 1 asks for an acknowledgement at once.
    r.feed(Solo::data(6, pattern(10), true, 1));
    r.s.pump();
    ASSERT_EQ(r.of(PacketType::Ack).size(), 1u);
    r.out.clear();

    // A jump of at least the hint past the last acknowledged number: acknowledge, listing the gap.
    r.feed(Solo::data(9, pattern(10), true, 3));
    r.s.pump();
    acks = r.of(PacketType::Ack);
    ASSERT_EQ(acks.size(), 1u);
    Packet pk = acks[0].decoded();
    EXPECT_EQ(pk.ack.highest, 9u);
    ASSERT_EQ(pk.ack.count, 2);
    EXPECT_EQ(pk.ack.missing(0), 7u);
    EXPECT_EQ(pk.ack.missing(1), 8u);
    r.out.clear();

    // A probe naming 12 as the last sent: the acknowledgement also lists 10 to 12.
    r.feed(Solo::probe(12));
    r.s.pump();
    acks = r.of(PacketType::Ack);
    ASSERT_EQ(acks.size(), 1u);
    pk = acks[0].decoded();
    EXPECT_EQ(pk.ack.highest, 9u);
    std::vector<uint32_t> missing;
    for (size_t i = 0; i < pk.ack.count; ++i) missing.push_back(pk.ack.missing(i));
    EXPECT_EQ(missing, (std::vector<uint32_t>{7, 8, 10, 11, 12}));
}

TEST(RudpStream, AnAcknowledgementListCutAt346NeverReportsAnUnlistedGapAsReceived) {
    // A 400-block receive pool holds all 400 odd-numbered blocks. Hint 255 keeps acks from going
    // out while they are fed.
    Solo r(262144, 1424 * 400);
    r.s.connect(kAddrB);
    // Every other number up to 799 arrives: 1, 3, 5 ... so 2, 4, 6 ... are missing.
    for (uint32_t s = 1; s < 800; s += 2) r.feed(Solo::data(s, pattern(1), true, 255));
    // The probe forces one ack covering everything up to 799.
    r.feed(Solo::probe(799));
    r.s.pump();
    auto acks = r.of(PacketType::Ack);
    ASSERT_EQ(acks.size(), 1u);
    Packet pk = acks[0].decoded();
    // The list is cut at the 346 that fit in 1,400 bytes: the even numbers 2 to 692.
    ASSERT_EQ(pk.ack.count, 346);
    EXPECT_EQ(pk.ack.missing(345), 692u);
    // 694 is missing but not listed, so the reported highest stops below it.
    EXPECT_EQ(pk.ack.highest, 693u);
    EXPECT_LE(acks[0].bytes.size(), 1400u);
}

TEST(RudpStream, AFullReceivePoolDropsTheBlockAndReportsNoFreeBlocks) {
    // A receive pool of two blocks, so block 3 has nowhere to go and is dropped.
    Solo r(262144, 2 * 1424);
    r.s.connect(kAddrB);
    r.feed(Solo::data(1, pattern(10), false, 9));
    r.feed(Solo::data(2, pattern(10), false, 9));
    r.feed(Solo::data(3, pattern(10), true, 9));
    EXPECT_EQ(r.s.free_recv_blocks(), 0);
    r.feed(Solo::probe(3));
    r.s.pump();
    auto acks = r.of(PacketType::Ack);
    ASSERT_EQ(acks.size(), 1u);
    Packet pk = acks[0].decoded();
    EXPECT_EQ(pk.ack.free_blocks, 0);
    // Block 3 was dropped, so the ack reports highest 2 and lists 3 as missing, which makes the
    // sender resend it.
    EXPECT_EQ(pk.ack.highest, 2u);
    ASSERT_EQ(pk.ack.count, 1);
    EXPECT_EQ(pk.ack.missing(0), 3u);
}

TEST(RudpStream, AnAckMissing7And9After10FreesTheRestAndResendsThoseTwo) {
    Config cfg;
    // Starting the window at ten lets all ten blocks go out in one pump.
    cfg.window_start = 10;
    Solo t(262144, 524288, cfg);
    t.make_ready();
    for (int i = 0; i < 10; ++i) {
        const Bytes m = pattern(100, uint8_t(i));
        ASSERT_EQ(t.s.write(m.data(), m.size()), 100);
    }
    t.s.pump();
    EXPECT_EQ(data_seqs(t.take()), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(t.s.in_flight(), 10);
    EXPECT_EQ(t.s.free_send_blocks(), 184 - 10);

    // Blocks 1 to 10 except 7 and 9 are freed from the send pool. Credit is the acknowledged
    // highest plus the peer's free blocks minus the last number sent.
    t.feed(Solo::ack(300, 10, {7, 9}));
    EXPECT_EQ(t.s.in_flight(), 2);
    EXPECT_EQ(t.s.free_send_blocks(), 184 - 2);
    EXPECT_EQ(t.s.credit(), 300);  // 10 + 300 - 10
    t.s.pump();
    EXPECT_EQ(data_seqs(t.take()), (std::vector<uint32_t>{7, 9}));
    EXPECT_EQ(t.s.stats().blocks_resent, 2u);
    t.s.pump();
    // A second pump sends nothing: the missing marks were cleared by the resend, and only a later
    // ack that lists them again brings another resend.
    EXPECT_TRUE(data_seqs(t.take()).empty());  // marks are cleared once sent

    // An ack without missing numbers frees the two resent blocks, so the pool is full again.
    t.feed(Solo::ack(300, 10));
    EXPECT_EQ(t.s.in_flight(), 0);
    EXPECT_EQ(t.s.free_send_blocks(), 184);
}

TEST(RudpStream, AsksForAnAcknowledgementWhenItWillHaveToWait) {
    for (bool extra : {true, false}) {
        Config cfg;
        // The option decides whether a block that fills the window also asks for an ack at once
        // with hint 1.
        cfg.ack_request_when_waiting = extra;
        Solo t(262144, 524288, cfg);
        t.make_ready();
        const Bytes m = pattern(1384 * 7);
        // Seven full blocks against a window of five leaves two queued.
        ASSERT_EQ(t.s.write(m.data(), m.size()), int(m.size()));
        t.s.pump();
        std::vector<int> hints;
        for (auto& d : t.take()) hints.push_back(d.decoded().data.hint);
        // Five go out (the window); the fifth fills it and, with the option, asks for an ack.
        EXPECT_EQ(hints, (std::vector<int>{5, 5, 5, 5, extra ? 1 : 5})) << extra;
        // The ack frees 1, 3, 4 and 5, so the pump resends 2 and then sends 6 and 7.
        t.feed(Solo::ack(300, 5, {2}));
        t.s.pump();
        std::vector<std::pair<uint32_t, int>> sent;
        for (auto& d : t.take()) sent.push_back({d.decoded().data.seq, d.decoded().data.hint});
        // The resend asks too; then 6 and 7, the last queued, which always asks.
        const std::vector<std::pair<uint32_t, int>> want = {{2, extra ? 1 : 5}, {6, 5}, {7, 1}};
        EXPECT_EQ(sent, want) << extra;
    }
}

TEST(RudpStream, CreditAndWindowLimitTheBlocksInFlight) {
    Solo t;
    // Peer pool 368 with credit for three blocks; credit, not the window of five, limits the first
    // pump.
    t.make_ready(368, 3);  // the peer has room for three blocks
    const Bytes m = pattern(1384 * 8);
    ASSERT_EQ(t.s.write(m.data(), m.size()), int(m.size()));
    t.s.pump();
    EXPECT_EQ(data_seqs(t.take()), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(t.s.credit(), 0);
    // Acknowledged up to 3 with 10 free: credit 10, but the window holds five in flight.
    t.feed(Solo::ack(10, 3));
    t.s.pump();
    EXPECT_EQ(data_seqs(t.take()), (std::vector<uint32_t>{4, 5, 6, 7, 8}));
    // Credit from an acknowledgement counts the blocks still travelling: 5 + 4 - 8 = 1.
    t.feed(Solo::ack(4, 5));
    EXPECT_EQ(t.s.credit(), 1);
}

// The window starts at five and shrinks by one after every three acks with missing numbers. Acks
// for nothing in flight still count.
TEST(RudpStream, WindowShrinksAfterThreeLossyAcksAndGrowsAfterTwentyClean) {
    Solo t;
    t.make_ready();
    ASSERT_EQ(t.s.window(), 5);
    t.feed(Solo::ack(300, 0, {1}));
    t.feed(Solo::ack(300, 0, {1}));
    EXPECT_EQ(t.s.window(), 5);
    t.feed(Solo::ack(300, 0, {1}));
    EXPECT_EQ(t.s.window(), 4);
    // Twelve more lossy acks shrink four more times, from 4 towards 0, but the floor holds it at
    // 1.
    for (int i = 0; i < 12; ++i) t.feed(Solo::ack(300, 0, {1}));
    EXPECT_EQ(t.s.window(), 1);  // never below one
    for (int i = 0; i < 19; ++i) t.feed(Solo::ack(300, 0));
    EXPECT_EQ(t.s.window(), 1);
    t.feed(Solo::ack(300, 0));
    EXPECT_EQ(t.s.window(), 2);
    // 800 clean acks would grow the window by 40, but it stops at 20.
    for (int i = 0; i < 20 * 40; ++i) t.feed(Solo::ack(300, 0));
    EXPECT_EQ(t.s.window(), 20);  // the window limit
}

TEST(RudpStream, WindowLimitFollowsThePeersPool) {
    Solo t;
    // The peer's pool of three blocks caps both the limit and the starting window of five at
    // three.
    t.make_ready(3, 3);
    EXPECT_EQ(t.s.window_limit(), 3);
    EXPECT_EQ(t.s.window(), 3);
}

TEST(RudpStream, MessageLongerThanTheFreeBlocksIsRefusedWhole) {
    // A send pool of four blocks.
    Solo t(4 * 1424);
    t.make_ready();
    const Bytes three = pattern(1384 * 3);
    ASSERT_EQ(t.s.write(three.data(), three.size()), int(three.size()));
    // Three blocks are queued and one is free, so the space is one block's payload.
    EXPECT_EQ(t.s.send_space(nullptr), 1384);
    const Bytes two = pattern(1385);
    // 1,385 bytes needs two blocks when only one is free, so the write is refused with 0 and may
    // succeed later.
    EXPECT_EQ(t.s.write(two.data(), two.size()), 0);
    EXPECT_EQ(t.s.queued(), 3);  // nothing of it was queued
    const Bytes five = pattern(1384 * 4 + 1);
    // 4 * 1,384 + 1 bytes needs five blocks, more than the whole pool, so -2 marks a message that
    // can never be taken.
    EXPECT_EQ(t.s.write(five.data(), five.size()), -2);  // can never fit
    const Bytes one = pattern(1384);
    EXPECT_EQ(t.s.write(one.data(), one.size()), 1384);
}

TEST(RudpStream, MtuProbesStepDownUntilOneIsAnswered) {
    Solo t;
    t.s.connect(kAddrB);
    t.s.on_timer();
    // MTU probes start only after the first pong.
    EXPECT_TRUE(t.of(PacketType::MtuProbe).empty());  // not before the first pong
    // The stream's own ping becomes a valid pong by changing only its type, since a pong echoes
    // the ping.
    Bytes pong = t.of(PacketType::Ping)[0].bytes;
    kry::put_be16(pong.data() + 2, uint16_t(PacketType::Pong));
    t.feed(pong);
    t.out.clear();

    std::vector<size_t> sizes;
    // 25 ticks of 20 ms cover 500 ms, so probes go out at 0, 200 and 400 ms, each 64 bytes smaller
    // than the last.
    for (int tick = 0; tick < 25; ++tick) {  // 500 ms of 20 ms ticks: probes at most every 200 ms
        t.s.on_timer();
        t.now += 20000;
    }
    auto probes = t.of(PacketType::MtuProbe);
    for (auto& p : probes) sizes.push_back(p.bytes.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{1400, 1336, 1272}));
    EXPECT_EQ(probes[2].decoded().mtu.size, 1272);

    t.feed(Solo::mtu_answer(probes[2].bytes));
    EXPECT_EQ(t.s.mtu(), 1272);
    // The payload is the MTU less the 16-byte data header: 1272 - 16 = 1256.
    EXPECT_EQ(t.s.payload_size(), 1256);
    t.out.clear();
    for (int tick = 0; tick < 25; ++tick) {
        t.s.on_timer();
        t.now += 20000;
    }
    EXPECT_TRUE(t.of(PacketType::MtuProbe).empty());
    // A late answer to a larger probe raises the MTU; a smaller one does not lower it.
    t.feed(Solo::mtu_answer(probes[1].bytes));
    // The answer to the 1,336-byte probe raises the payload to 1336 - 16 = 1320.
    EXPECT_EQ(t.s.payload_size(), 1320);
    t.feed(Solo::mtu_answer(probes[2].bytes));
    EXPECT_EQ(t.s.payload_size(), 1320);
}

TEST(RudpStream, AnMtuProbeIsAnsweredWithItsFirst16Bytes) {
    Solo t;
    t.s.connect(kAddrB);
    Bytes probe(1336);
    // The probe is addressed with the peer's default address, so the answer goes back to kAddrB.
    kry::rudp::encode_mtu_probe(probe.data(), {7, 8}, 1336);
    t.feed(probe);
    auto answers = t.of(PacketType::MtuAnswer);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].bytes.size(), 16u);
    EXPECT_EQ(answers[0].decoded().mtu.size, 1336);
    EXPECT_EQ(answers[0].to, kAddrB);
}

TEST(RudpStream, FifteenPingsWithoutAPongCloseTheStream) {
    Solo t;
    t.s.connect(kAddrB);
    // 500 ticks of 20 ms give ten simulated seconds, which is enough for 15 pings 200 ms apart.
    for (int tick = 0; tick < 500 && !t.s.closed(); ++tick) {
        t.s.on_timer();
        t.now += 20000;
    }
    EXPECT_EQ(t.of(PacketType::Ping).size(), 15u);
    EXPECT_TRUE(t.s.closed());
    EXPECT_EQ(t.s.close_reason(), CloseReason::PingTimeout);
}

TEST(RudpStream, PingsPauseForFiveSecondsAfterAPong) {
    Solo t;
    // make_ready has already taken one pong, so pongs() is 2 after the one below.
    t.make_ready();
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            t.now += 20000;
            t.s.on_timer();
        }
    };
    // 245 ticks of 20 ms is 4.9 s after the pong, still inside the pause.
    ticks(245);  // 4.9 s
    EXPECT_TRUE(t.of(PacketType::Ping).empty());
    ticks(10);  // past 5 s: one ping, then one every 200 ms while unanswered
    auto pings = t.of(PacketType::Ping);
    ASSERT_EQ(pings.size(), 1u);
    Bytes pong = pings[0].bytes;
    kry::put_be16(pong.data() + 2, uint16_t(PacketType::Pong));
    t.feed(pong);
    EXPECT_EQ(t.s.pongs(), 2u);
    t.out.clear();
    // The new pong starts another five-second pause.
    ticks(245);
    EXPECT_TRUE(t.of(PacketType::Ping).empty());
}

TEST(RudpStream, APingSetsCreditAndIsAnsweredWhereItCameFrom) {
    Solo t;
    t.s.connect(kAddrB);
    // The ping advertises a pool of 50 and 42 free blocks.
    const Bytes ping = t.ping_from_peer(50, 42, 123456);
    t.feed(ping);
    // Credit is taken straight from the ping's free blocks.
    EXPECT_EQ(t.s.credit(), 42);
    // The limit is 20, not 50, because the peer's pool is cut at the protocol's 20 blocks without
    // window_to_peer_pool.
    EXPECT_EQ(t.s.window_limit(), 20);
    auto pongs = t.of(PacketType::Pong);
    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(pongs[0].to, kAddrB);
    Bytes expect = ping;
    expect[3] = 0x01;
    // The pong is the ping byte for byte except the type.
    EXPECT_EQ(pongs[0].bytes, expect);
    // The stream answers the ping but sends no ping of its own, since the ping came from its
    // current peer.
    EXPECT_TRUE(t.of(PacketType::Ping).empty());
}

TEST(RudpStream, FollowsAFasterPathOnlyWhenThePongAnswersItsOwnPing) {
    Solo t;
    t.make_ready();
    const Addr other{0x0A000003, 3000}, stranger{0x0A000004, 4000};
    // The peer's measured round trip is 300 us. A ping from another address is answered there,
    // with a ping of our own; it changes neither credit nor window limit.
    const int credit = t.s.credit();
    // A ping from another address gets a pong there and a ping of our own to measure that path; it
    // does not change the credit.
    t.feed(t.ping_from_peer(1, 0), other);
    EXPECT_EQ(t.s.credit(), credit);
    auto pongs = t.of(PacketType::Pong);
    auto pings = t.of(PacketType::Ping);
    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(pongs[0].to, other);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].to, other);

    // A pong that answers nothing we sent moves nothing, however fast it looks.
    Bytes forged = pings[0].bytes;
    // Raising the second time word by one makes the pong answer no ping that was sent.
    kry::put_be16(forged.data() + 2, uint16_t(PacketType::Pong));
    kry::put_be32(forged.data() + 8, kry::get_be32(forged.data() + 8) + 1);
    t.now += 100;
    t.feed(forged, stranger);
    // The forged pong changes neither the peer nor the count of pongs.
    EXPECT_EQ(t.s.peer(), kAddrB);
    EXPECT_EQ(t.s.pongs(), 1u);

    // The real answer from the other address, with a shorter round trip: the stream moves there.
    Bytes pong = pings[0].bytes;
    kry::put_be16(pong.data() + 2, uint16_t(PacketType::Pong));
    t.feed(pong, other);
    EXPECT_EQ(t.s.peer(), other);
    // The real answer arrives 100 us after the ping, less than the peer's 300 us, so the stream
    // moves to other.
    EXPECT_EQ(t.s.rtt_us(), 100u);
    EXPECT_EQ(t.s.pongs(), 2u);
    // A replay of the same pong counts no more.
    t.feed(pong, kAddrB);
    EXPECT_EQ(t.s.peer(), other);
    EXPECT_EQ(t.s.pongs(), 2u);
}

TEST(RudpStream, StaysOnItsPathWhenTheOtherPongIsSlower) {
    Solo t;
    t.make_ready();  // 300 us
    const Addr other{0x0A000003, 3000};
    t.feed(t.ping_from_peer(368, 368), other);
    Bytes pong = t.of(PacketType::Ping).back().bytes;
    kry::put_be16(pong.data() + 2, uint16_t(PacketType::Pong));
    t.now += 5000;
    t.feed(pong, other);
    // At 5,000 us the other path is slower than 300 us, so the peer stays. The measured round trip
    // still takes the new value.
    EXPECT_EQ(t.s.peer(), kAddrB);
    EXPECT_EQ(t.s.rtt_us(), 5000u);
}

struct ForeignCase {
    const char* name;
    Bytes packet;
};

class RudpForeignSender : public ::testing::TestWithParam<ForeignCase> {};

// Packets of each type sent from another IP, or from the peer's IP with another port.
TEST_P(RudpForeignSender, IsIgnored) {
    Solo t;
    t.make_ready();
    const Bytes m = pattern(100);
    ASSERT_EQ(t.s.write(m.data(), m.size()), 100);
    t.s.pump();
    t.out.clear();
    const auto before = t.s.stats().dropped;
    t.feed(GetParam().packet, Addr{0x0A000009, 2000});
    t.feed(GetParam().packet, Addr{kAddrB.ip, 2001});
    // Both copies count as dropped.
    EXPECT_EQ(t.s.stats().dropped, before + 2);
    EXPECT_FALSE(t.s.closed());
    EXPECT_EQ(t.s.in_flight(), 1);
    uint8_t buf[100];
    EXPECT_EQ(t.s.read(buf, sizeof buf), 0);
    // With no ack to act on, the block is still in flight and pump has nothing to send yet.
    EXPECT_EQ(t.s.pump(), PumpResult::Pending);
    EXPECT_TRUE(t.out.empty());
}

namespace {

// A valid 12-byte close with an arbitrary timestamp.
Bytes close_packet() {
    Bytes b(kry::rudp::kCloseSize);
    kry::rudp::encode_close(b.data(), {1, 2});
    return b;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Packets, RudpForeignSender,
                         ::testing::Values(ForeignCase{"data", Solo::data(1, Bytes(10, 1), true, 1)},
                                           ForeignCase{"ack", Solo::ack(100, 1)},
                                           ForeignCase{"probe", Solo::probe(1)},
                                           ForeignCase{"close", close_packet()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RudpStream, MalformedDatagramsAreDroppedWithoutEffect) {
    Solo t;
    t.make_ready();
    Bytes bad_ack = Solo::ack(5, 1000000, {1, 2});
    // A count of 60,000 claims far more missing entries than the datagram holds.
    kry::put_be16(bad_ack.data() + 6, 60000);  // a count far beyond the datagram
    t.feed(bad_ack);
    Bytes bad_data = Solo::data(1, Bytes(20, 1), true, 1);
    // A length of 1,384 is a valid block size but more than the 20 bytes the datagram carries.
    kry::put_be16(bad_data.data() + 8, 1384);
    t.feed(bad_data);
    // 1,500 bytes is longer than 1,400, and the type 0x1212 is out of range as well.
    t.feed(Bytes(1500, 0x12));
    EXPECT_EQ(t.s.stats().dropped, 3u);
    // None of the three reached the receive pool.
    EXPECT_EQ(t.s.free_recv_blocks(), 368);
    EXPECT_FALSE(t.s.closed());
}

TEST(RudpStream, ProbesBackOffAndCloseAfter1000WithoutAnAcknowledgement) {
    Solo t;
    t.make_ready();  // round trip 300 us, so probes wait for more than 1 ms
    const Bytes m = pattern(100);
    ASSERT_EQ(t.s.write(m.data(), m.size()), 100);
    ASSERT_EQ(t.s.pump(), PumpResult::Sent);
    t.out.clear();
    // At 900 us the probe is still too early; by 1,100 us it is due.
    t.now += 900;
    EXPECT_EQ(t.s.pump(), PumpResult::Pending);
    t.now += 200;
    EXPECT_EQ(t.s.pump(), PumpResult::Sent);
    auto probes = t.of(PacketType::Probe);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].decoded().probe.last_seq, 1u);

    // An acknowledgement in between starts the count again.
    for (int i = 0; i < 998; ++i) {
        // Steps of a second are longer than any probe wait here, so each pump sends one probe: 1 +
        // 998 = 999.
        t.now += 1000000;
        t.s.pump();
    }
    EXPECT_EQ(t.of(PacketType::Probe).size(), 999u);
    // An ack naming block 1 as missing resets the probe count.
    t.feed(Solo::ack(300, 0, {1}));
    t.out.clear();
    int probes_sent = 0;
    while (!t.s.closed() && probes_sent < 2000) {
        t.now += 1000000;
        t.s.pump();
        probes_sent = int(t.of(PacketType::Probe).size());
    }
    // The thousandth probe with no ack in between closes the stream with ProbeTimeout.
    EXPECT_EQ(probes_sent, 1000);
    EXPECT_TRUE(t.s.closed());
    EXPECT_EQ(t.s.close_reason(), CloseReason::ProbeTimeout);
    // The first pump after the acknowledgement resent block 1 (it was listed missing).
    EXPECT_EQ(data_seqs(t.out), std::vector<uint32_t>{1});
}

TEST(RudpStream, ProbeIntervalGrowsWithTheProbesSent) {
    Solo t;
    t.make_ready();
    // Measured round trip 300 us; raise it to 10 ms with a slower pong.
    for (int i = 0; i < 260; ++i) {
        // 260 ticks of 20 ms pass the five-second pause, so the last packet of type Ping is a
        // fresh one.
        t.now += 20000;
        t.s.on_timer();
    }
    Bytes pong = t.of(PacketType::Ping).back().bytes;
    kry::put_be16(pong.data() + 2, uint16_t(PacketType::Pong));
    // The clock is set 10 ms after the time the ping carries, so its pong measures exactly 10,000
    // us.
    t.now = kry::rudp::TimeStamp{kry::get_be32(pong.data() + 4), kry::get_be32(pong.data() + 8)}.micros() + 10000;
    t.feed(pong);
    ASSERT_EQ(t.s.rtt_us(), 10000u);
    const Bytes m = pattern(100);
    ASSERT_EQ(t.s.write(m.data(), m.size()), 100);
    t.s.pump();
    t.out.clear();
    std::vector<uint64_t> at;
    const uint64_t start = t.now;
    while (at.size() < 4) {
        // Pumping every 500 us means each probe is seen one step after its wait has run out, which
        // adds the extra 500 us to each interval.
        t.now += 500;
        if (t.s.pump() == PumpResult::Sent) at.push_back(t.now - start);
    }
    // More than rtt x (probes + 2) after the last send: 20 ms, then 30, 40, 50 ms apart.
    EXPECT_EQ(at[0], 20500u);
    // A 10 ms round trip times (probes + 2) gives waits of 20, 30, 40 and 50 ms.
    EXPECT_EQ(at[1] - at[0], 30500u);
    EXPECT_EQ(at[2] - at[1], 40500u);
    EXPECT_EQ(at[3] - at[2], 50500u);
}

TEST(RudpStream, LocalCloseSendsCloseAndEndsWritesAndReads) {
    Solo t;
    t.make_ready();
    t.s.close();
    auto closes = t.of(PacketType::Close);
    ASSERT_EQ(closes.size(), 1u);
    // A close is 12 bytes: the four-byte prefix and the timestamp.
    EXPECT_EQ(closes[0].bytes.size(), 12u);
    EXPECT_EQ(closes[0].to, kAddrB);
    EXPECT_TRUE(t.s.closed());
    EXPECT_EQ(t.s.close_reason(), CloseReason::Local);
    const Bytes m = pattern(10);
    EXPECT_EQ(t.s.write(m.data(), m.size()), -1);
    uint8_t buf[10];
    EXPECT_EQ(t.s.read(buf, sizeof buf), -1);
    // finished turns true at once, because a local close leaves nothing to read.
    EXPECT_TRUE(t.s.finished());
    t.s.close();
    // A second close sends nothing more.
    EXPECT_EQ(t.of(PacketType::Close).size(), 1u);  // once
}

TEST(RudpStream, PeerCloseLeavesWhatArrivedReadable) {
    Solo t;
    t.make_ready();
    t.feed(Solo::data(1, pattern(10), true));
    // Block 2 never arrives, so block 3 stays unreadable.
    t.feed(Solo::data(3, pattern(10), true));  // behind a gap: never readable
    t.feed(close_packet());
    EXPECT_TRUE(t.s.closed());
    EXPECT_EQ(t.s.close_reason(), CloseReason::Peer);
    // The stream is closed but not finished while block 1 is still unread.
    EXPECT_FALSE(t.s.finished());
    uint8_t buf[100];
    EXPECT_EQ(t.s.read(buf, sizeof buf), 10);
    EXPECT_TRUE(t.s.finished());
    // Once the last readable bytes are gone, read answers -1.
    EXPECT_EQ(t.s.read(buf, sizeof buf), -1);
}

TEST(RudpStream, PoolSizesAreCountedIn1424ByteBlocks) {
    Solo t(262144, 524288);
    // 262144 / 1424 = 184 and 524288 / 1424 = 368, rounded down.
    EXPECT_EQ(t.s.send_blocks(), 184u);
    EXPECT_EQ(t.s.recv_blocks(), 368u);
    Solo small(65536, 1423);
    // 65536 / 1424 gives 46, and 1,423 bytes is short of one block, so 0.
    EXPECT_EQ(small.s.send_blocks(), 46u);
    EXPECT_EQ(small.s.recv_blocks(), 0u);
}

// ---- Whole transfers over the simulated link --------------------------------------------------

namespace {

struct Transfer {
    size_t messages = 0;
    size_t bytes = 0;
};

// Writes count messages of assorted sizes from a to b and reads them, checking order, content
// and message ends; answers whether all arrived.
bool transfer(SimNet& net, MessageChecker& check, int count, uint32_t seed, uint64_t limit_us) {
    // Sizes up to 5,000 bytes span up to four blocks.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> size(8, 5000);
    std::vector<Bytes> msgs;
    for (int i = 0; i < count; ++i) {
        msgs.push_back(make_message(uint32_t(i), size(rng)));
        check.expect(msgs.back());
    }
    size_t next = 0;
    Bytes buf(65536);
    // run_until advances simulated time; the limit is in simulated microseconds.
    return net.run_until(
        [&] {
            while (next < msgs.size()) {
                const int w = net.a().write(msgs[next].data(), msgs[next].size());
                if (w <= 0) break;
                EXPECT_EQ(w, int(msgs[next].size()));
                ++next;
            }
            for (int n; (n = net.b().read(buf.data(), buf.size())) > 0;) check.add(buf.data(), size_t(n));
            return check.complete() || ::testing::Test::HasFailure();
        },
        limit_us);
}

} // namespace

TEST(RudpSimulated, BothSidesBecomeReadyAfterPingAndMtuProbe) {
    SimNet net({});
    // Two simulated seconds to finish ping, pong and the MTU probe.
    ASSERT_TRUE(net.run_until([&] { return net.ready(); }, 2000000));
    EXPECT_EQ(net.a().mtu(), 1400);
    EXPECT_EQ(net.b().payload_size(), 1384);
    EXPECT_EQ(net.a().peer(), kAddrB);
    // The link delays each direction by 5 ms, so one round trip is at least 10 ms.
    EXPECT_GE(net.a().rtt_us(), 10000u);  // two 5 ms legs
    EXPECT_LT(net.a().rtt_us(), 12000u);
}

struct LossCase {
    const char* name;
    double loss, duplicate, reorder;
    uint32_t seed;
};

class RudpLossy : public ::testing::TestWithParam<LossCase> {};

TEST_P(RudpLossy, EveryMessageArrivesOnceAndInOrder) {
    const LossCase& c = GetParam();
    SimNet::Options o;
    o.loss = c.loss;
    o.duplicate = c.duplicate;
    o.reorder = c.reorder;
    o.seed = c.seed;
    SimNet net(o);
    ASSERT_TRUE(net.run_until([&] { return net.ready(); }, 10000000));
    MessageChecker check;
    // 600,000,000 us is 600 simulated seconds.
    ASSERT_TRUE(transfer(net, check, 300, c.seed, 600000000)) << "got " << check.received() << " bytes";
    // Nothing is left in flight once the last acknowledgement is in.
    EXPECT_TRUE(net.run_until([&] { return net.a().in_flight() == 0 && net.a().queued() == 0; }, 60000000));
    // After every ack is in and every block is read, both pools are back to their full 184 and 368
    // blocks.
    EXPECT_EQ(net.a().free_send_blocks(), 184);
    EXPECT_EQ(net.b().free_recv_blocks(), 368);
    if (c.loss > 0) {
        EXPECT_GT(net.a().stats().blocks_resent, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Link, RudpLossy,
                         ::testing::Values(LossCase{"clean", 0, 0, 0, 1}, LossCase{"loss1", 0.01, 0, 0, 2},
                                           LossCase{"loss5", 0.05, 0, 0, 3}, LossCase{"loss20", 0.20, 0, 0, 4},
                                           LossCase{"reorder", 0, 0, 0.2, 5}, LossCase{"duplicate", 0, 0.2, 0, 6},
                                           LossCase{"all", 0.05, 0.05, 0.1, 7},
                                           LossCase{"heavy", 0.20, 0.10, 0.20, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RudpSimulated, WindowShrinksUnderLossAndGrowsBackAfter) {
    SimNet::Options o;
    o.seed = 11;
    SimNet net(o);
    ASSERT_TRUE(net.run_until([&] { return net.ready(); }, 2000000));
    // A steady flow keeps the window in use.
    uint32_t index = 0;
    Bytes buf(65536);
    // One 3,000-byte message is written per step while there is room, and b is drained. The
    // predicate never holds, so each call runs for the full time given.
    auto flow = [&](uint64_t us) {
        net.run_until(
            [&] {
                Bytes m = make_message(index, 3000);
                if (net.a().write(m.data(), m.size()) > 0) ++index;
                while (net.b().read(buf.data(), buf.size()) > 0) {
                }
                return false;
            },
            us);
    };
    flow(3000000);
    const int clean_window = net.a().window();
    // Three clean seconds grow the window past its start of five.
    EXPECT_GT(clean_window, 5);
    net.set_loss(0.2);
    flow(5000000);
    const int lossy_window = net.a().window();
    EXPECT_LT(lossy_window, clean_window);
    // At 20% loss the lossy acks drive the window down to three or fewer.
    EXPECT_LE(lossy_window, 3);
    net.set_loss(0);
    flow(30000000);
    // Thirty clean seconds give enough clean acks to grow it well above the lossy size.
    EXPECT_GT(net.a().window(), lossy_window + 5);
}

TEST(RudpSimulated, BothDirectionsAtOnce) {
    SimNet::Options o;
    o.loss = 0.05;
    o.seed = 21;
    SimNet net(o);
    ASSERT_TRUE(net.run_until([&] { return net.ready(); }, 10000000));
    MessageChecker to_b, to_a;
    std::vector<Bytes> ab, ba;
    for (uint32_t i = 0; i < 100; ++i) {
        // Sizes differ by direction (100 + 37i one way, 3000 - 11i the other), so the two flows
        // fill blocks differently.
        ab.push_back(make_message(i, 100 + i * 37));
        ba.push_back(make_message(1000 + i, 3000 - i * 11));
        to_b.expect(ab.back());
        to_a.expect(ba.back());
    }
    size_t na = 0, nb = 0;
    Bytes buf(65536);
    ASSERT_TRUE(net.run_until(
        [&] {
            while (na < ab.size() && net.a().write(ab[na].data(), ab[na].size()) > 0) ++na;
            while (nb < ba.size() && net.b().write(ba[nb].data(), ba[nb].size()) > 0) ++nb;
            for (int n; (n = net.b().read(buf.data(), buf.size())) > 0;) to_b.add(buf.data(), size_t(n));
            for (int n; (n = net.a().read(buf.data(), buf.size())) > 0;) to_a.add(buf.data(), size_t(n));
            return (to_a.complete() && to_b.complete()) || HasFailure();
        },
        300000000));
}

TEST(RudpSimulated, ASlowReaderStallsTheSenderWithoutLosingData) {
    SimNet::Options o;
    // Each 2,500-byte message takes two blocks, so the receiver holds only four messages.
    o.recv_pool = 8 * 1424;  // the receiver holds eight blocks
    o.seed = 31;
    SimNet net(o);
    ASSERT_TRUE(net.run_until([&] { return net.ready(); }, 2000000));
    MessageChecker check;
    std::vector<Bytes> msgs;
    for (uint32_t i = 0; i < 40; ++i) {
        msgs.push_back(make_message(i, 2500));
        check.expect(msgs.back());
    }
    size_t next = 0;
    // 700-byte reads take several calls per message, which exercises reads that keep their offset.
    Bytes buf(700);
    int steps = 0;
    ASSERT_TRUE(net.run_until(
        [&] {
            while (next < msgs.size() && net.a().write(msgs[next].data(), msgs[next].size()) > 0) ++next;
            // Read a little every 20 ms only.
            if (++steps % 40 == 0) {
                // At most one read per 40 steps; the sender must wait for acks with free blocks
                // rather than lose data.
                if (int n = net.b().read(buf.data(), buf.size()); n > 0) check.add(buf.data(), size_t(n));
            }
            return check.complete() || HasFailure();
        },
        600000000));
}

TEST(RudpSimulated, ADeadPeerClosesTheStreamThroughUnansweredPings) {
    SimNet::Options o;
    SimNet net(o);
    ASSERT_TRUE(net.run_until([&] { return net.ready(); }, 2000000));
    // With every datagram lost, no pong returns, and the ping timeout closes the stream.
    net.set_loss(1.0);
    ASSERT_TRUE(net.run_until([&] { return net.a().closed(); }, 20000000));
    EXPECT_EQ(net.a().close_reason(), CloseReason::PingTimeout);
}

TEST(RudpSimulated, CloseFromEitherSideReachesTheOther) {
    for (int closer = 0; closer < 2; ++closer) {
        SimNet net({});
        ASSERT_TRUE(net.run_until([&] { return net.ready(); }, 2000000));
        const Bytes m = make_message(1, 2000);
        Stream& from = *net.side[closer];
        // side[closer] writes and closes, and side[1 - closer] reads.
        Stream& to = *net.side[1 - closer];
        ASSERT_EQ(from.write(m.data(), m.size()), 2000);
        // Waiting until everything is acknowledged keeps the close from arriving before the data.
        ASSERT_TRUE(net.run_until([&] { return from.in_flight() == 0 && from.queued() == 0; }, 2000000));
        from.close();
        ASSERT_TRUE(net.run_until([&] { return to.closed(); }, 2000000)) << "closer " << closer;
        EXPECT_EQ(to.close_reason(), CloseReason::Peer);
        Bytes buf(4096);
        EXPECT_EQ(to.read(buf.data(), buf.size()), 2000);
        // After the last message is read, the peer's close makes read answer -1.
        EXPECT_EQ(to.read(buf.data(), buf.size()), -1);
    }
}

TEST(RudpStream, SurvivesAnyDatagramFromItsPeer) {
    // Pools of eight blocks each keep the bounds checked below small.
    Solo t(8 * 1424, 8 * 1424);
    t.make_ready();
    std::mt19937 rng(99);
    Bytes m = pattern(3000);
    for (int i = 0; i < 20000; ++i) {
        // Mostly well-started packets of every type with random fields and lengths.
        Bytes d(std::uniform_int_distribution<size_t>(0, 1500)(rng));
        // Bytes are random. Seven in eight datagrams then get the right leading bytes and a type
        // from 0x1000 to 0x1007, and sometimes a data length or ack count in or near range, so
        // they get past the first checks.
        for (auto& b : d) b = uint8_t(rng());
        if (d.size() >= 4 && rng() % 8 != 0) {
            d[0] = 0x12;
            d[1] = 0x01;
            kry::put_be16(d.data() + 2, uint16_t(0x1000 + rng() % 8));
            if (d.size() >= 10 && rng() % 2) kry::put_be16(d.data() + 8, uint16_t(rng() % 1500));  // data length
            if (d.size() >= 8 && rng() % 2) kry::put_be16(d.data() + 6, uint16_t(rng() % 400));   // ack count
        }
        // Closes are skipped so the stream stays open for all 20,000 rounds.
        if (d.size() >= 4 && kry::get_be16(d.data() + 2) == 0x1007) continue;  // keep it open
        // One in four comes from a foreign address.
        t.feed(d, rng() % 4 ? kAddrB : Addr{0x0A000009, 9});
        // A 3,000-byte write every 50 rounds keeps blocks queued and in flight, so acks and probes
        // have something to act on.
        if (i % 50 == 0) t.s.write(m.data(), m.size());
        t.now += 1000;
        if (i % 20 == 0) t.s.on_timer();
        t.s.pump();
        uint8_t buf[4096];
        t.s.read(buf, sizeof buf);
        t.out.clear();
        ASSERT_LE(t.s.free_recv_blocks(), 8);
        // Every one of the eight send blocks is either free, queued or in flight, whatever
        // datagrams arrived.
        ASSERT_EQ(t.s.free_send_blocks() + t.s.queued() + t.s.in_flight(), 8);
        ASSERT_GE(t.s.window(), 1);
        // The window stays between 1 and 20.
        ASSERT_LE(t.s.window(), 20);
    }
}

// Our own sender may let its window grow past the protocol's 20 blocks, up to the receive pool the
// peer advertises, and ramps up by a block per clean acknowledgement; without the option it stops
// at 20. The bytes arrive intact either way.
TEST(RudpSimulated, SenderWindowGrowsToThePeersPoolOnlyWhenAllowed) {
    // The same seeded run with and without the option.
    for (bool allowed : {false, true}) {
        SimNet::Options o;
        o.seed = 21;
        // Lets the window limit follow the peer's advertised pool instead of stopping at 20
        // blocks.
        o.cfg.window_to_peer_pool = allowed;
        SimNet net(o);
        ASSERT_TRUE(net.run_until([&] { return net.ready(); }, 2000000)) << allowed;
        MessageChecker check;
        uint32_t index = 0;
        Bytes buf(65536);
        Bytes pending;
        int peak = 0;
        net.run_until(
            [&] {
                while (index < 2000 || !pending.empty()) {
                    if (pending.empty()) {
                        pending = make_message(index++, 3000);
                        check.expect(pending);
                    }
                    // A refused message stays in pending and is retried on the next poll, so it is
                    // never skipped and is expected only once.
                    if (net.a().write(pending.data(), pending.size()) <= 0) break;
                    pending.clear();
                }
                for (int n; (n = net.b().read(buf.data(), buf.size())) > 0;) check.add(buf.data(), size_t(n));
                peak = std::max(peak, net.a().window());
                return check.complete() && index >= 2000;
            },
            3000000);
        if (allowed) {
            EXPECT_GT(net.a().window_limit(), 20);
            // Above 40 shows the window went well past the protocol's 20.
            EXPECT_GT(peak, 40);
            EXPECT_LE(peak, net.a().window_limit());
        } else {
            EXPECT_EQ(net.a().window_limit(), 20);
            EXPECT_LE(peak, 20);
        }
        EXPECT_GT(check.received(), 0u);
    }
}
