// BlockPool: keeps the large byte blocks of the stream buffers (packet rings, packet buffers,
// frame-parser rings) that a closed stream lets go, for the next stream that asks for a block of
// the same size. Channels that reconnect again and again then reuse the same memory instead of
// handing it back to the allocator and asking again, which left the process's resident memory
// growing. Process-wide and thread-safe; the idle blocks are capped in bytes. A block's contents
// are unspecified when it is taken: its user writes before it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kry {

class BlockPool {
public:
    // Idle bytes kept at most; a block given back beyond that is freed.
    static constexpr size_t kMaxIdleBytes = size_t(64) << 20;

    // A block of `size` bytes (an idle one when there is one), or null when memory is short or
    // size is 0. Give it back with give(block, size), or let a Block do it.
    static uint8_t* take(size_t size);
    // Returns a block taken with the same size (null is ignored).
    static void give(uint8_t* block, size_t size);

    // Owner of a taken block, giving it back when it goes.
    struct Giver {
        size_t size = 0;
        void operator()(uint8_t* p) const noexcept { give(p, size); }
    };
    using Block = std::unique_ptr<uint8_t[], Giver>;
    static Block takeBlock(size_t size) { return Block(take(size), Giver{size}); }

    // Idle blocks and bytes now (for tests and benchmarks).
    static size_t idleBlocks();
    static size_t idleBytes();
    // Frees every idle block.
    static void trim();
};

} // namespace kry
