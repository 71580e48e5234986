// FrameQueue: order, byte total, head access and ownership of the frame copies.
#include <gtest/gtest.h>

#include "sdk/media/AVDecoderLock.h"
#include "sdk/media/FrameQueue.h"

namespace {
FrameInfo copy_of(uint32_t size, uint8_t fill) {
    std::vector<uint8_t> bytes(size, fill);
    FrameInfo src;
    src.frame = bytes.data();
    src.payload = bytes.data() + 24;
    src.frame_size = size;
    src.payload_size = size - 32;
    return frame_info_copy(src);
}
} // namespace

TEST(FrameQueue, FifoWithByteTotal) {
    FrameQueue q;
    FrameInfo out;
    EXPECT_EQ(q.getHead(&out), 0);
    EXPECT_EQ(q.deleteHead(&out), 0);
    FrameInfo a = copy_of(100, 1), b = copy_of(60, 2);
    EXPECT_EQ(q.insert(&a), 1);
    EXPECT_EQ(q.insert(&b), 1);
    EXPECT_EQ(q.length(), 2);
    EXPECT_EQ(q.dataLength(), 160u);
    EXPECT_EQ(q.getHead(&out), 1);
    EXPECT_EQ(out.frame, a.frame);
    EXPECT_EQ(q.length(), 2);
    EXPECT_EQ(q.deleteHead(&out), 1);
    EXPECT_EQ(out.frame[0], 1);
    EXPECT_EQ(out.payload, out.frame + 24);
    EXPECT_EQ(q.dataLength(), 60u);
    frame_info_free(out); // the taker frees the copy
    EXPECT_EQ(out.frame, nullptr);
    // The queue frees what is still queued when it goes (checked by the leak sanitizer).
}

TEST(AVDecoderLock, OneSharedInstanceUntilDestroyed) {
    auto a = AVDecoderLock::sharedInstance();
    EXPECT_EQ(a, AVDecoderLock::sharedInstance());
    a->decoder_lock();
    a->decoder_unlock();
    AVDecoderLock::destroyInstance();
    auto b = AVDecoderLock::sharedInstance();
    EXPECT_NE(a, b); // holders of the old one keep it alive
}
