// FrameQueue: order, byte total, head access and ownership of the frame copies.
#include <gtest/gtest.h>

#include "sdk/media/AVDecoderLock.h"
#include "sdk/media/DecoderSpare.h"
#include "sdk/media/FrameQueue.h"

#include <memory>
#include <utility>
#include <vector>

namespace {
FrameCopy copy_of(uint32_t size, uint8_t fill) {
    std::vector<uint8_t> bytes(size, fill);
    FrameInfo src;
    src.frame = bytes.data();
    src.payload = bytes.data() + 24;
    src.frame_size = size;
    src.payload_size = size - 32;
    return FrameCopy(src); // the source bytes go at once: the copy must not point at them
}
} // namespace

TEST(FrameQueue, FifoWithByteTotal) {
    FrameQueue q;
    FrameInfo head;
    FrameCopy out;
    EXPECT_EQ(q.getHead(&head), 0);
    EXPECT_EQ(q.deleteHead(&out), 0);
    EXPECT_EQ(q.insert(FrameCopy()), 0); // an empty copy is not queued
    FrameCopy a = copy_of(100, 1), b = copy_of(60, 2);
    const uint8_t* aBytes = a->frame;
    EXPECT_EQ(q.insert(std::move(a)), 1);
    EXPECT_EQ(q.insert(std::move(b)), 1);
    EXPECT_EQ(q.length(), 2);
    EXPECT_EQ(q.dataLength(), 160u);
    EXPECT_EQ(q.getHead(&head), 1);
    EXPECT_EQ(head.frame, aBytes);
    EXPECT_EQ(q.length(), 2);
    EXPECT_EQ(q.deleteHead(&out), 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->frame, aBytes); // handed over, not copied again
    EXPECT_EQ(out->frame[0], 1);
    EXPECT_EQ(out->payload, out->frame + 24);
    EXPECT_EQ(q.dataLength(), 60u);
    EXPECT_EQ(q.deleteHead(nullptr), 1); // dropped by the queue
    EXPECT_EQ(q.length(), 0);
    EXPECT_EQ(q.dataLength(), 0u);
    EXPECT_EQ(q.insert(copy_of(40, 3)), 1);
    // The queue frees what is still queued when it goes (checked by the leak sanitizer).
}

TEST(FrameCopy, OwnsPaddedBytesUntilHandedOn) {
    FrameCopy c = copy_of(64, 7);
    ASSERT_TRUE(c);
    EXPECT_EQ(c.blockSize(), 64u + kFrameCopyPadding);
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(c->frame[i], 7) << i;
    for (uint32_t i = 0; i < kFrameCopyPadding; ++i) ASSERT_EQ(c->frame[64 + i], 0) << i;
    EXPECT_EQ(c->payload_size, 32u);

    FrameCopy moved(std::move(c));
    EXPECT_FALSE(c); // NOLINT(bugprone-use-after-move): a moved-from copy is empty
    EXPECT_EQ(c->frame, nullptr);
    EXPECT_EQ(c.blockSize(), 0u);
    ASSERT_TRUE(moved);

    const uint8_t* bytes = moved->frame;
    std::unique_ptr<uint8_t[]> block = moved.releaseBytes();
    EXPECT_EQ(block.get(), bytes);
    EXPECT_FALSE(moved);
    EXPECT_EQ(moved->frame, nullptr);
    EXPECT_EQ(moved->payload, nullptr);
    EXPECT_EQ(moved->frame_size, 64u); // the record's fields stay

    FrameInfo none;
    EXPECT_FALSE(FrameCopy(none));
}

// The lock is the runtime's, handed down: a channel's spare uses the one it is given, and one
// given none a lock of its own, not another runtime's.
TEST(AVDecoderLock, ASpareUsesTheLockItIsGivenElseItsOwn) {
    auto runtimes = std::make_shared<AVDecoderLock>();
    DecoderSpare given(runtimes);
    EXPECT_EQ(given.decoderLock(), runtimes);
    DecoderSpare a(nullptr), b(nullptr);
    ASSERT_NE(a.decoderLock(), nullptr);
    EXPECT_NE(a.decoderLock(), runtimes);
    EXPECT_NE(a.decoderLock(), b.decoderLock());
}
