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

// Bytes of the main heap that startHeapInLargePages() reserves in large pages.
constexpr size_t kStartHeapBytes = size_t(32) << 20;

// The small blocks of the start (views, strings, pictures, glyphs: some 3 MB before the first
// frame; in a window with OpenGL drawn in software, the driver's own, some 20 to 30 MB more) come
// from the system's large pages: the next kStartHeapBytes of the main heap are reserved at once,
// on large-page boundaries, and advised to use them. Each page of the heap otherwise comes with a
// fault of its own at its first touch: some 800 of them off screen, 4000 in such a window. What
// the start does not use of the reserve is address space only; what it touches stays resident in
// whole large pages (in such a window some 10 MB more than in small pages). The part of the heap
// below the first boundary that is still free is left unused (address space only: it is never
// touched). Call at the very start of main, after keepLargeBlocksOutOfPools() (whose setting it
// leaves as it found it), on the main thread and before any other thread exists. Until
// endStartHeap(), the heap keeps that reserve at its top when it trims. Answers false, leaving the
// heap as it was, where the allocator is not the system's own (the sanitizers' builds) or the
// heap could not be placed; the program then starts as before, only slower. The blocks are the
// same either way: only where their pages come from changes.
bool startHeapInLargePages();

// Ends the start's heap settings once its first frame is drawn: the heap keeps no more spare room
// at its top than the allocator's default, as for the rest of the run. Idempotent; nothing to do
// when startHeapInLargePages() did not take.
void endStartHeap();

// The heap's span reserved by startHeapInLargePages() (empty when it did not take), for tests.
struct HeapSpan {
    const void* begin = nullptr;
    size_t bytes = 0;
};
HeapSpan startHeapSpan();

} // namespace rt
