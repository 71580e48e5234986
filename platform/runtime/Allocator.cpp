#include "platform/runtime/Allocator.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace rt {

namespace {

// The system's large page (x86-64's and most others'; elsewhere the advice only costs nothing).
constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
// The allocator's own spare room at the heap's top, which it grows by and keeps when it trims
// (the default of glibc's M_TOP_PAD).
constexpr int kDefaultTopPad = 128 * 1024;
// At least this much of the heap's free top stays below the first boundary, for the header of the
// block that holds it.
constexpr uintptr_t kBelowBoundary = 64 * 1024;

std::atomic<bool> g_startHeapOn{false};
HeapSpan g_span;
void* g_unused = nullptr; // the heap's free part below the boundary, held for the whole run

} // namespace

bool keepLargeBlocksOutOfPools() {
    // A fixed threshold also switches off the allocator's raising of it.
    return mallopt(M_MMAP_THRESHOLD, int(kLargeBlockBytes)) == 1;
}

bool startHeapInLargePages() {
#if defined(__GLIBC__)
    if (g_span.bytes) return false;
    // The reserve is the heap's spare room at its top: the growth below takes it in one step, and
    // until the first frame a trim keeps it. (An allocator other than the system's, such as the
    // sanitizers', refuses the setting.)
    if (mallopt(M_TOP_PAD, int(kStartHeapBytes)) != 1) return false;
    auto undo = [] {
        mallopt(M_TOP_PAD, kDefaultTopPad);
        return false;
    };
    // The heap's free top: from its end back by the size of the top block (the main heap is one
    // span of the program break while no other thread allocates).
    const struct mallinfo2 info = mallinfo2();
    void* brk = sbrk(0);
    if (brk == reinterpret_cast<void*>(-1)) return undo();
    const auto end = reinterpret_cast<uintptr_t>(brk);
    if (info.keepcost > end) return undo();
    const uintptr_t top = end - info.keepcost;
    const uintptr_t boundary = (top + kBelowBoundary + kLargePage - 1) & ~(kLargePage - 1);
    // One block from the top's start to just below the boundary, taken from the heap (not mapped
    // on its own: the threshold for that is lifted for it) and never freed. Its pages past the
    // first are never touched, so they cost address space only. The heap grows past it by the
    // reserve, and the next block begins at the boundary.
    const size_t headerBytes = 2 * sizeof(size_t);
    mallopt(M_MMAP_THRESHOLD, int(kLargePage + 2 * kBelowBoundary));
    void* unused = std::malloc(boundary - top - 4 * headerBytes);
    keepLargeBlocksOutOfPools();
    const auto grown = reinterpret_cast<uintptr_t>(sbrk(0));
    if (!unused || reinterpret_cast<uintptr_t>(unused) != top + headerBytes || grown < boundary + kStartHeapBytes) {
        std::free(unused);
        return undo();
    }
    g_unused = unused;
    g_span = {reinterpret_cast<const void*>(boundary), kStartHeapBytes};
    g_startHeapOn = true;
    // Best effort: without the system's large pages the reserve is ordinary heap.
    madvise(reinterpret_cast<void*>(boundary), kStartHeapBytes, MADV_HUGEPAGE);
    return true;
#else
    return false;
#endif
}

void endStartHeap() {
    if (g_startHeapOn.exchange(false)) mallopt(M_TOP_PAD, kDefaultTopPad);
}

HeapSpan startHeapSpan() { return g_span; }

} // namespace rt
