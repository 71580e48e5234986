// The dispatch calls of the screens: async and sync on the main or the global queue, delayed
// blocks, detached threads and run-once.
//
// dispatch_sync to the main queue from the main thread runs the block inline (waiting for the
// main loop from its own thread could never finish); from another thread it waits until the main
// loop has run it. dispatch_sync to the global queue runs the block on the calling thread.
#pragma once

#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"

#include <functional>
#include <mutex>

namespace rt {

class ConcurrentQueue;

DispatchQueue& mainQueue();
// Priorities are accepted for the callers' sake; every priority shares one pool.
DispatchQueue& globalQueue(int priority = 0);
// The pool behind the global queue (for tests and diagnostics).
ConcurrentQueue& globalPool();

void dispatch_async(DispatchQueue& queue, std::function<void()> block);
void dispatch_sync(DispatchQueue& queue, std::function<void()> block);
// Runs the block on `queue` once `delay` has passed on the current clock.
void dispatch_after(Duration delay, DispatchQueue& queue, std::function<void()> block);
// A thread of its own that nobody joins (the platform's detached thread).
void detachThread(std::function<void()> block);
// Runs fn once per flag, process-wide; concurrent callers wait until the first call has finished.
void dispatch_once(std::once_flag& flag, const std::function<void()>& fn);
// Hands a block to the main thread; with waitUntilDone the caller waits for it (inline on the
// main thread itself).
void performOnMainThread(std::function<void()> block, bool waitUntilDone);

} // namespace rt
