/*
 * Keeps returned byte blocks in one process-wide pool, keyed by exact size, so that a later take
 * of the same size reuses one instead of allocating. take pops the most recently returned block of
 * that size or falls back to new. give pushes a block unless that would pass the byte cap, in
 * which case the block is freed. trim frees every idle block. One mutex guards the map and both
 * counters, which always total the blocks in the map. Under AddressSanitizer, idle blocks are
 * poisoned and are unpoisoned again before reuse or delete.
 */
#include "sdk/base/BlockPool.h"

#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KRY_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KRY_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define KRY_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KRY_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef KRY_POISON
// Without AddressSanitizer the macros only evaluate their arguments.
#define KRY_POISON(p, n) ((void)(p), (void)(n))
#define KRY_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kry {

namespace {
struct Pool {
    std::mutex lock;
    std::unordered_map<size_t, std::vector<uint8_t*>> idle; // by block size
    size_t idleBytes = 0;
    size_t idleBlocks = 0;
};

// Never destroyed: blocks may come back while the process's statics are being torn down.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}
} // namespace

uint8_t* BlockPool::take(size_t size) {
    if (size == 0) return nullptr;
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> l(p.lock);
        auto it = p.idle.find(size);
        // A size's vector can stay in the map after its last block is taken, and an empty vector
        // counts as no block.
        if (it != p.idle.end() && !it->second.empty()) {
            uint8_t* b = it->second.back();
            it->second.pop_back();
            p.idleBytes -= size;
            --p.idleBlocks;
            KRY_UNPOISON(b, size);
            return b;
        }
    }
    // The allocation happens outside the lock; nothrow new yields null instead of throwing when
    // memory is short.
    return new (std::nothrow) uint8_t[size];
}

void BlockPool::give(uint8_t* block, size_t size) {
    if (!block) return;
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> l(p.lock);
        // For example, with 60 MiB idle a 4 MiB block is kept, since 64 MiB fits the cap exactly,
        // but an 8 MiB block is deleted. A size of 0 is never kept.
        if (size > 0 && p.idleBytes + size <= kMaxIdleBytes) {
            p.idle[size].push_back(block);
            p.idleBytes += size;
            ++p.idleBlocks;
            KRY_POISON(block, size); // a use after the give is still caught
            return;
        }
    }
    delete[] block;
}

size_t BlockPool::idleBlocks() {
    Pool& p = pool();
    std::lock_guard<std::mutex> l(p.lock);
    return p.idleBlocks;
}

size_t BlockPool::idleBytes() {
    Pool& p = pool();
    std::lock_guard<std::mutex> l(p.lock);
    return p.idleBytes;
}

void BlockPool::trim() {
    // Blocks are collected under the lock and deleted only after it is released, so a concurrent
    // take or give waits only for the collecting.
    std::vector<std::pair<uint8_t*, size_t>> drop;
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> l(p.lock);
        for (auto& [size, blocks] : p.idle)
            for (uint8_t* b : blocks) drop.emplace_back(b, size);
        p.idle.clear();
        p.idleBytes = 0;
        p.idleBlocks = 0;
    }
    for (auto& [b, size] : drop) {
        KRY_UNPOISON(b, size);
        delete[] b;
    }
}

} // namespace kry
