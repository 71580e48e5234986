// The start's heap in large pages. Each case runs in a process of its own (a death test's, started
// afresh), as the program calls it: first thing in main, before any other thread exists.
#include "platform/runtime/Allocator.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSystemAllocator = false; // the sanitizers bring an allocator of their own
#else
constexpr bool kSystemAllocator = true;
#endif

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    std::fflush(stderr);
    std::_Exit(1);
}

// The VmFlags of the mapping that holds `p` (from /proc/self/smaps), empty when none does.
std::string vmFlagsOf(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
            inside = at >= lo && at < hi;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}

bool systemHasLargePages() {
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    return f.good();
}

bool inside(const void* p, const rt::HeapSpan& span) {
    const auto* b = static_cast<const uint8_t*>(span.begin);
    return p >= span.begin && static_cast<const uint8_t*>(p) < b + span.bytes;
}

// Some 2.4 MB in blocks of 100 KB: too large for the allocator's caches of freed small blocks,
// small enough to come from the heap rather than a mapping of their own.
std::vector<void*> allocateBlocks() {
    std::vector<void*> blocks;
    blocks.reserve(24);
    for (int i = 0; i < 24; ++i) {
        void* b = std::malloc(100 * 1024);
        if (!b) fail("an allocation failed");
        std::memset(b, i, 100 * 1024);
        blocks.push_back(b);
    }
    return blocks;
}

[[noreturn]] void startAndUse() {
    rt::keepLargeBlocksOutOfPools();
    const bool took = rt::startHeapInLargePages();
    const rt::HeapSpan span = rt::startHeapSpan();
    if (!kSystemAllocator) {
        if (took || span.bytes != 0) fail("took the heap of an allocator that is not the system's");
        std::_Exit(0);
    }
    if (!took) fail("the start's heap was not placed");
    if (reinterpret_cast<uintptr_t>(span.begin) % (uintptr_t(2) << 20) != 0) fail("the span is not on a large page's boundary");
    if (span.bytes != rt::kStartHeapBytes) fail("the span is not the size reserved");
    if (rt::startHeapInLargePages()) fail("a second call took again");
    if (systemHasLargePages() && vmFlagsOf(span.begin).find(" hg") == std::string::npos)
        fail("the span is not advised to use large pages");

    auto blocks = allocateBlocks();
    int in = 0;
    for (void* b : blocks) in += inside(b, span) ? 1 : 0;
    if (in < 20) fail("the start's blocks did not come from the span");
    // Every block keeps what was written into it.
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t at : {size_t(0), size_t(50 * 1024), size_t(100 * 1024 - 1)})
            if (static_cast<const uint8_t*>(blocks[i])[at] != uint8_t(i)) fail("a block lost its contents");
    for (void* b : blocks) std::free(b);
    // Until the first frame, the freed reserve stays with the heap.
    const auto reserveEnd = reinterpret_cast<uintptr_t>(span.begin) + span.bytes;
    if (reinterpret_cast<uintptr_t>(sbrk(0)) < reserveEnd) fail("the reserve was given back before the end");

    rt::endStartHeap();
    rt::endStartHeap(); // idempotent
    // After it, the heap gives back what it does not use, as the allocator does by default.
    blocks = allocateBlocks();
    for (void* b : blocks) std::free(b);
    if (reinterpret_cast<uintptr_t>(sbrk(0)) >= reserveEnd) fail("the heap kept the reserve after the end");
    std::_Exit(0);
}

[[noreturn]] void endWithoutStart() {
    rt::endStartHeap();
    if (rt::startHeapSpan().bytes != 0) fail("a span without a start");
    void* b = std::malloc(100 * 1024);
    if (!b) fail("an allocation failed");
    std::free(b);
    std::_Exit(0);
}

} // namespace

TEST(StartHeapDeathTest, TheStartsBlocksComeFromALargePageSpanUntilTheFirstFrame) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startAndUse(), ::testing::ExitedWithCode(0), "");
}

TEST(StartHeapDeathTest, EndingWithoutAStartChangesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWithoutStart(), ::testing::ExitedWithCode(0), "");
}
