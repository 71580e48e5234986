// Process-wide allocator settings, applied once at start-up before any thread exists.
#pragma once

#include <cstddef>

namespace rt {

// Blocks from this size on are taken straight from the system and given back when freed.
constexpr size_t kLargeBlockBytes = 256 * 1024;

// Makes large blocks (decoded pictures, key frames of big streams, decoder pools) come from the
// system and go back to it when freed. Left to itself the allocator raises that limit after the
// first such block is freed; every stream restart then leaves its pictures' memory behind in the
// allocator's pools, and resident memory creeps up while the memory in use stays flat. Answers
// false when the allocator refused the setting.
bool keepLargeBlocksOutOfPools();

} // namespace rt
