/*
 * Checks DataPacket, a ring buffer that takes a connection's bytes in blocks of any size and hands
 * back whole packets, each a 32-byte header whose bytes 4 to 7 hold the little-endian payload
 * length. inputData stores a block when it fits, and getData returns the next whole packet, 0 when
 * none is complete, or -1 when it refuses one. readPacketData takes raw bytes, and rewindIfEmpty
 * moves an empty ring back to position 0. The read position stays inside the ring while the write
 * position may run up to one lap ahead, which checkInvariants asserts after each getData.
 */
#include "sdk/base/ByteOrder.h"
#include "sdk/protocol/DataPacket.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A packet with the given command, payload length field and payload bytes (payload bytes count
// from `fill` upward so that a misplaced copy shows).
Bytes packet(uint8_t command, uint32_t payloadLen, uint8_t fill = 0x40) {
    // Header bytes other than the command and the length stay 0; payload byte i is fill + i,
    // wrapping at 256.
    Bytes p(32 + size_t(payloadLen), 0);
    p[0] = command;
    kry::put_le32(p.data() + 4, payloadLen);
    for (uint32_t i = 0; i < payloadLen; ++i)
        p[32 + i] = uint8_t(fill + i);
    return p;
}

// A header that claims a payload length the bytes that follow do not have.
Bytes headerClaiming(uint32_t payloadLen) {
    // Only the header is built, so the ring must decide from the length alone before any payload
    // arrives.
    Bytes p(32, 0);
    p[0] = 0xb6;
    kry::put_le32(p.data() + 4, payloadLen);
    return p;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// readPos stays in [0, bufferLength), and writePos - readPos, the bytes held, is never negative
// and never more than the ring.
void checkInvariants(const DataPacket& r) {
    ASSERT_GE(r.readPos(), 0);
    ASSERT_LT(r.readPos(), r.bufferLength());
    ASSERT_LE(r.readPos(), r.writePos());
    ASSERT_LE(r.writePos(), r.readPos() + r.bufferLength());
}

// Moves both positions to `at` by passing that many 0xff bytes through the ring, so the ring holds
// stale non-zero bytes everywhere before `at`.
void preroll(DataPacket& r, int at) {
    // Raw reads through readPacketData skip the packet framing, so the 0xff bytes need not form a
    // packet.
    if (at == 0) return;
    Bytes junk(size_t(at), 0xff);
    ASSERT_EQ(r.inputData(junk.data(), at), 1);
    ASSERT_EQ(r.readPacketData(junk.data(), at), at);
    ASSERT_EQ(r.heldBytes(), 0);
}

struct Case {
    const char* name;
    int ringCapacity;
    int startAt;                       // where the first packet begins in the ring
    Bytes stream;                      // the bytes the connection receives
    std::vector<int> blocks;           // how they arrive (sizes; the rest in a last block)
    int outCapacity;                   // the caller's packet buffer
    std::vector<std::vector<int>> got; // getData answers after each block, up to the first <= 0
    std::vector<Bytes> packets;        // the packets returned, in order
};

} // namespace

TEST(DataPacket, ReassemblyTable) {
    const Bytes empty = packet(0xb1, 0);
    const Bytes small = packet(0xb0, 10);
    const Bytes a = packet(0xb6, 5), b = packet(0xb3, 7, 0x90);
    const Bytes three = packet(0xb5, 20);
    const Bytes split31 = packet(0xb4, 20);     // length bytes 4-6 before the end, 7 after
    // 0x114 makes byte 5 of the length 0x01, so the bytes that wrap to the ring's start carry a
    // non-zero value. Reading them from the stale 0xff bytes at the ring's end instead would give
    // a wrong length.
    const Bytes split13 = packet(0xb4, 0x0114); // length bytes: 4 before the end, 5-7 after
    // The payload of 10207 makes a 10239-byte packet, one less than the 10240-byte output buffer
    // used below. A 10240-byte packet is refused, so a packet must be strictly smaller than the
    // buffer.
    const Bytes largest = packet(0xf5, 10239 - 32);
    const Bytes tooLarge = packet(0xf5, 10240 - 32);
    const Bytes afterRefusal = packet(0xb1, 3);

    // A refusal empties the ring. A packet that follows in the same block, as in the near-2^32
    // case, goes too; 0xffffffe0 plus the 32-byte header would wrap to 0 in 32 bits. In "bytes
    // after a refusal" only the header has arrived when it is refused, and the next block is read
    // as a new 35-byte packet. A 1024-byte ring takes 1024 bytes but refuses 1025 whatever the
    // output size.
    const Case cases[] = {
        {"one packet per block",
         512000,
         0,
         join({empty, small}),
         {32},
         10240,
         {{32, 0}, {42, 0}},
         {empty, small}},
        {"two packets in one block", 512000, 0, join({a, b}), {}, 10240, {{37, 39, 0}}, {a, b}},
        {"one packet over three blocks", 512000, 0, three, {10, 30}, 10240, {{0}, {0}, {52, 0}}, {three}},
        {"a header of 31 bytes waits for its last byte",
         512000,
         0,
         empty,
         {31},
         10240,
         {{0}, {32, 0}},
         {empty}},
        {"length field split 3 + 1 across the ring's end",
         1024,
         1024 - 7,
         split31,
         {},
         10240,
         {{52, 0}},
         {split31}},
        {"length field split 1 + 3 across the ring's end",
         1024,
         1024 - 5,
         split13,
         {},
         10240,
         {{32 + 0x114, 0}},
         {split13}},
        {"packet ending exactly at the ring's end",
         128,
         128 - 52,
         join({three, a}),
         {},
         10240,
         {{52, 37, 0}},
         {three, a}},
        {"largest packet the buffer takes: 10,239 of 10,240",
         512000,
         0,
         largest,
         {},
         10240,
         {{10239, 0}},
         {largest}},
        {"first packet refused: 10,240 of 10,240, then the stream goes on",
         512000,
         0,
         tooLarge,
         {10240},
         10240,
         {{-1}},
         {}},
        {"bytes after a refusal start afresh",
         512000,
         0,
         join({headerClaiming(10240 - 32), afterRefusal}),
         {32},
         10240,
         {{-1}, {35, 0}},
         {afterRefusal}},
        {"packet larger than the ring", 1024, 0, headerClaiming(1024 - 31), {}, 1048576, {{-1}}, {}},
        {"packet as large as the ring",
         1024,
         0,
         packet(0x01, 1024 - 32),
         {},
         1048576,
         {{1024, 0}},
         {packet(0x01, 1024 - 32)}},
        {"payload length near 2^32 is refused, not wrapped",
         512000,
         0,
         join({headerClaiming(0xffffffe0u), a}),
         {},
         10240,
         {{-1}},
         {}},
        {"payload length 2^32 - 1", 512000, 0, headerClaiming(0xffffffffu), {}, 1048576, {{-1}}, {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataPacket ring;
        ASSERT_EQ(ring.createPacketBuffer(c.ringCapacity), 1);
        preroll(ring, c.startAt);

        // Whatever the listed block sizes leave of the stream arrives as one last block, so got
        // needs one answer list for each block, that one included.
        std::vector<int> sizes = c.blocks;
        int sum = 0;
        for (int s : sizes)
            sum += s;
        if (sum < int(c.stream.size())) sizes.push_back(int(c.stream.size()) - sum);
        ASSERT_EQ(sizes.size(), c.got.size());

        Bytes out(size_t(c.outCapacity));
        std::vector<Bytes> packets;
        size_t pos = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            SCOPED_TRACE("block " + std::to_string(i));
            ASSERT_EQ(ring.inputData(c.stream.data() + pos, sizes[i]), 1);
            pos += size_t(sizes[i]);
            std::vector<int> answers;
            for (;;) {
                // Zeroing the buffer before each call means a packet copied short or from the
                // wrong place cannot match because of leftover bytes.
                std::fill(out.begin(), out.end(), 0);
                int n = ring.getData(out.data(), c.outCapacity);
                answers.push_back(n);
                checkInvariants(ring);
                if (n <= 0) break;
                packets.emplace_back(out.begin(), out.begin() + n);
                // Stops a getData that keeps returning packets from looping forever.
                ASSERT_LT(answers.size(), 100u);
            }
            EXPECT_EQ(answers, c.got[i]);
            if (answers.back() < 0) {
                EXPECT_EQ(ring.heldBytes(), 0) << "a refused packet empties the ring";
            }
        }
        EXPECT_EQ(packets, c.packets);
    }
}

// A block is stored only whole: 101 bytes exceed the 100-byte ring, and 41 exceed the 40 free once
// 60 are held. Neither refused block changes what is held.
TEST(DataPacket, RefusesBlocksThatDoNotFitAndKeepsWhatItHeld) {
    DataPacket ring;
    ASSERT_EQ(ring.createPacketBuffer(100), 1);
    Bytes data(101, 0x11);
    EXPECT_EQ(ring.inputData(data.data(), 101), 0) << "longer than the ring";
    EXPECT_EQ(ring.inputData(data.data(), 60), 1);
    EXPECT_EQ(ring.inputData(data.data(), 41), 0) << "does not fit into the free space";
    EXPECT_EQ(ring.heldBytes(), 60);
    EXPECT_EQ(ring.inputPacketData(data.data(), 40), 1) << "fills the ring exactly";
    EXPECT_EQ(ring.heldBytes(), 100);
    EXPECT_EQ(ring.inputData(data.data(), 1), 0);
    // A negative length is refused, while an empty block succeeds without storing anything.
    EXPECT_EQ(ring.inputData(data.data(), -1), 0);
    EXPECT_EQ(ring.inputData(nullptr, 0), 1) << "an empty block stores nothing";
    EXPECT_EQ(ring.heldBytes(), 100);
}

// Before createPacketBuffer the ring reports kDefaultCapacity. Asking for 0 fails and leaves a
// length of 0, and every later input or read then returns 0.
TEST(DataPacket, NoRingRefusesEverything) {
    DataPacket ring;
    EXPECT_EQ(ring.bufferLength(), DataPacket::kDefaultCapacity);
    EXPECT_EQ(ring.createPacketBuffer(0), 0);
    EXPECT_EQ(ring.bufferLength(), 0);
    uint8_t b[64] = {};
    EXPECT_EQ(ring.inputData(b, 32), 0);
    EXPECT_EQ(ring.getData(b, 64), 0);
    EXPECT_EQ(ring.readPacketData(b, 64), 0);
    ring.clearPacketBuffer();
}

// In a ring of 10 with both positions at 6, eight bytes fill 6 to 9 and wrap to 0 to 3. writePos
// counts on to 14 instead of folding.
TEST(DataPacket, ReadingAcrossTheEndFoldsTheWritePosition) {
    DataPacket ring;
    ASSERT_EQ(ring.createPacketBuffer(10), 1);
    preroll(ring, 6);
    Bytes in = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(ring.inputData(in.data(), 8), 1);
    EXPECT_EQ(ring.writePos(), 14) << "one lap ahead";
    uint8_t out[16] = {};
    EXPECT_EQ(ring.readPacketData(out, 3), 3);
    EXPECT_EQ(ring.readPos(), 9);
    // Reading past the end folds readPos from 9 + 5 = 14 down to 4, and writePos is folded back a
    // lap with it, so both stay within the ring.
    EXPECT_EQ(ring.readPacketData(out + 3, 16), 5) << "at most the bytes held";
    EXPECT_EQ(Bytes(out, out + 8), in);
    EXPECT_EQ(ring.readPos(), 4);
    EXPECT_EQ(ring.writePos(), 4);
    // With nothing held, a raw read returns 0.
    EXPECT_EQ(ring.readPacketData(out, 1), 0);

    ring.inputData(in.data(), 2);
    // clearPacketBuffer drops the two held bytes and puts both positions back to 0.
    ring.clearPacketBuffer();
    EXPECT_EQ(ring.heldBytes(), 0);
    EXPECT_EQ(ring.readPos(), 0);
    EXPECT_EQ(ring.writePos(), 0);
}

// Random packets cut into random blocks, over a small ring, against a plain queue of the packets.
TEST(DataPacket, RandomStreamsComeOutWhole) {
    // A fixed seed gives the same stream on every run; 333 is a capacity that is not a power of
    // two.
    std::mt19937 rng(7);
    for (int ringCap : {300, 333, 512}) {
        DataPacket ring;
        ASSERT_EQ(ring.createPacketBuffer(ringCap), 1);
        std::deque<Bytes> expected;
        Bytes stream;
        for (int i = 0; i < 400; ++i) {
            // Packets are at most 32 + 99 = 131 bytes and blocks at most 160. A partial packet of
            // up to 130 bytes plus a new block therefore needs at most 290 bytes, within the
            // smallest ring of 300, so inputData must never refuse.
            Bytes p = packet(uint8_t(rng()), rng() % 100, uint8_t(rng()));
            expected.push_back(p);
            stream.insert(stream.end(), p.begin(), p.end());
        }
        Bytes out(10240);
        size_t pos = 0;
        while (pos < stream.size()) {
            int n = int(std::min<size_t>(stream.size() - pos, 1 + rng() % 160));
            ASSERT_EQ(ring.inputData(stream.data() + pos, n), 1) << "ring " << ringCap;
            pos += size_t(n);
            // After each block every whole packet is taken out and checked, in order, against the
            // front of the queue.
            for (int got; (got = ring.getData(out.data(), 10240)) > 0;) {
                ASSERT_FALSE(expected.empty());
                ASSERT_EQ(Bytes(out.begin(), out.begin() + got), expected.front());
                expected.pop_front();
                checkInvariants(ring);
            }
            checkInvariants(ring);
        }
        EXPECT_TRUE(expected.empty()) << "ring " << ringCap;
        EXPECT_EQ(ring.heldBytes(), 0);
    }
}

TEST(DataPacket, RewindIfEmptyMovesOnlyAnEmptyRingBackToItsStart) {
    DataPacket ring;
    ASSERT_EQ(ring.createPacketBuffer(64), 1);
    // Starting at 40 in a 64-byte ring, the 42-byte packet runs from 40 to 82, crossing the ring's
    // end.
    preroll(ring, 40);
    const Bytes p = packet(0xb1, 10);
    ASSERT_EQ(ring.inputData(p.data(), 20), 1); // part of a packet: held
    // Part of a packet is held, so the rewind is refused and both positions stay where they are.
    EXPECT_FALSE(ring.rewindIfEmpty());
    EXPECT_EQ(ring.readPos(), 40);
    EXPECT_EQ(ring.writePos(), 60);
    ASSERT_EQ(ring.inputData(p.data() + 20, 22), 1); // the rest runs across the ring's end
    Bytes out(128);
    EXPECT_EQ(ring.getData(out.data(), 128), 42);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 42), p);
    // Once the packet is taken the ring is empty, and both positions return to 0.
    EXPECT_TRUE(ring.rewindIfEmpty());
    EXPECT_EQ(ring.readPos(), 0);
    EXPECT_EQ(ring.writePos(), 0);
    // The next packet is stored from the start and comes out whole.
    const Bytes q = packet(0xb6, 30, 0x11);
    ASSERT_EQ(ring.inputData(q.data(), int(q.size())), 1);
    EXPECT_EQ(ring.getData(out.data(), 128), int(q.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + long(q.size())), q);
    checkInvariants(ring);
}

// A connection that takes every whole packet out after each block and rewinds the empty ring stores
// a long stream in no more of the ring than its largest backlog.
TEST(DataPacket, ATakenStreamKeepsToTheStartOfTheRing) {
    // The ring is used at its default capacity, without createPacketBuffer.
    DataPacket ring;
    std::mt19937 rng(11);
    Bytes out(10240);
    int64_t furthest = 0;
    for (int i = 0; i < 2000; ++i) {
        // Packets range from 232 to 1031 bytes.
        const Bytes p = packet(0xbc, 200 + rng() % 800, uint8_t(i));
        // Half of the packets arrive in two blocks, the first ending inside the packet.
        const int cut = i % 2 ? int(p.size()) : int(p.size()) / 2;
        ASSERT_EQ(ring.inputData(p.data(), cut), 1);
        furthest = std::max(furthest, ring.writePos());
        // A whole packet comes out at once. Half a packet gives 0, and the rewind that follows
        // does nothing because bytes are held.
        EXPECT_EQ(ring.getData(out.data(), 10240), cut == int(p.size()) ? int(p.size()) : 0);
        ring.rewindIfEmpty();
        if (cut < int(p.size())) {
            ASSERT_EQ(ring.inputData(p.data() + cut, int(p.size()) - cut), 1);
            furthest = std::max(furthest, ring.writePos());
            EXPECT_EQ(ring.getData(out.data(), 10240), int(p.size()));
            ring.rewindIfEmpty();
        }
        // Either way, out now holds the whole packet.
        ASSERT_EQ(Bytes(out.begin(), out.begin() + long(p.size())), p);
    }
    // Every packet starts at position 0 after a rewind, so writePos never goes beyond the largest
    // packet, 32 + 999 = 1031 bytes.
    EXPECT_LE(furthest, 32 + 1000) << "over 2000 packets of up to 1 KB the ring reached byte " << furthest;
}
