// Letting go of objects that only the main thread may destroy (views above all, and whatever owns
// one). A worker that locks a weak reference may find itself holding the last one: had it simply
// let go, the object would be destroyed on the worker while the main thread still reads it (its
// window, its animations). These helpers hand such a reference back to the main queue instead.
//
//     rt::dispatch_async(rt::globalQueue(), [weak] {
//         if (auto s = rt::lockForWorker(weak)) s->blockingWork();
//     }); // s goes back to the main queue here
#pragma once

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/RunLoop.h"

#include <memory>
#include <utility>

namespace rt {

// Releases the reference on the main thread: at once when called there, otherwise from a block
// posted to the main queue (so whatever dies with it dies there).
template <class T> void releaseOnMain(std::shared_ptr<T>&& ref) {
    if (!ref) return;
    if (RunLoop::isMainThread()) {
        ref.reset();
        return;
    }
    mainQueue().async([held = std::move(ref)] {});
}

// A strong reference for a worker's use that goes back to the main thread when it ends.
template <class T> class WorkerRef {
public:
    explicit WorkerRef(std::shared_ptr<T> ref) : m_ref(std::move(ref)) {}
    ~WorkerRef() { releaseOnMain(std::move(m_ref)); }
    WorkerRef(const WorkerRef&) = delete;
    WorkerRef& operator=(const WorkerRef&) = delete;

    explicit operator bool() const { return m_ref != nullptr; }
    T* operator->() const { return m_ref.get(); }
    T& operator*() const { return *m_ref; }
    T* get() const { return m_ref.get(); }

private:
    std::shared_ptr<T> m_ref;
};

// weak.lock() for a worker: the reference, if any, is released on the main thread.
template <class T> WorkerRef<T> lockForWorker(const std::weak_ptr<T>& weak) { return WorkerRef<T>(weak.lock()); }

} // namespace rt
