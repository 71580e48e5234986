// BlockPool: blocks given back are handed out again for the same size, the idle bytes stay capped,
// and blocks move between threads safely.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "sdk/base/BlockPool.h"

using kry::BlockPool;

TEST(BlockPool, GivenBlocksComeBackForTheirSizeOnly) {
    BlockPool::trim();
    EXPECT_EQ(BlockPool::take(0), nullptr);
    BlockPool::give(nullptr, 10); // ignored
    EXPECT_EQ(BlockPool::idleBlocks(), 0u);

    uint8_t* a = BlockPool::take(4096);
    ASSERT_NE(a, nullptr);
    std::memset(a, 1, 4096); // the whole block is usable
    BlockPool::give(a, 4096);
    EXPECT_EQ(BlockPool::idleBlocks(), 1u);
    EXPECT_EQ(BlockPool::idleBytes(), 4096u);

    uint8_t* other = BlockPool::take(8192); // another size: a new block
    EXPECT_NE(other, a);
    EXPECT_EQ(BlockPool::idleBlocks(), 1u);
    uint8_t* again = BlockPool::take(4096);
    EXPECT_EQ(again, a);
    EXPECT_EQ(BlockPool::idleBytes(), 0u);
    BlockPool::give(again, 4096);
    BlockPool::give(other, 8192);
    EXPECT_EQ(BlockPool::idleBytes(), 4096u + 8192u);

    {
        BlockPool::Block b = BlockPool::takeBlock(8192);
        EXPECT_EQ(b.get(), other);
    } // given back when it goes
    EXPECT_EQ(BlockPool::idleBytes(), 4096u + 8192u);
    BlockPool::trim();
    EXPECT_EQ(BlockPool::idleBlocks(), 0u);
    EXPECT_EQ(BlockPool::idleBytes(), 0u);
}

TEST(BlockPool, IdleBytesStayUnderTheCap) {
    BlockPool::trim();
    constexpr size_t kSize = size_t(8) << 20;
    std::vector<uint8_t*> blocks;
    for (size_t i = 0; i < BlockPool::kMaxIdleBytes / kSize + 3; ++i) blocks.push_back(BlockPool::take(kSize));
    for (uint8_t* b : blocks) BlockPool::give(b, kSize); // those beyond the cap are freed
    EXPECT_EQ(BlockPool::idleBytes(), BlockPool::kMaxIdleBytes / kSize * kSize);
    BlockPool::trim();
}

TEST(BlockPool, ThreadsTakeAndGiveAtOnce) {
    BlockPool::trim();
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                const size_t size = 1024 * size_t(1 + (i + t) % 3);
                BlockPool::Block b = BlockPool::takeBlock(size);
                ASSERT_TRUE(b);
                b[0] = uint8_t(t);
                b[size - 1] = uint8_t(i);
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_LE(BlockPool::idleBlocks(), 12u); // at most one per size per thread
    BlockPool::trim();
}
