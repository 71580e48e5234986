// Pieces shared by the paced pipeline objects (decoders and the talk send queue): the delegate
// reference of their callbacks, the worker threads that keep their object alive until they leave
// their loops, a frame queue paired with its lock, the parser feed, the picture-size correction
// and the play position of a file frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/media/FrameParser.h"
#include "sdk/media/FrameQueue.h"
#include "sdk/base/ListenerSlot.h"

namespace media_detail {

// The delegate of a pipeline object, called from its worker threads. Given as a plain pointer, the
// owner may free it as soon as the object's stop has returned: the stop waits for a callback still
// running on a worker thread (except when it is called from that callback itself). Given as a
// shared pointer, the object holds it until its last worker has left, and the stop does not wait:
// that is the form for an owner whose callbacks wait for another thread that may be the one
// stopping the object (pictures handed to the main thread, which stops the object at a page turn).
template <class D> class PipelineDelegate {
public:
    PipelineDelegate(D* raw, std::shared_ptr<D> held) : m_held(std::move(held)) {
        m_slot.setWithoutWaiting(m_held ? m_held.get() : raw);
    }
    PipelineDelegate(const PipelineDelegate&) = delete;
    PipelineDelegate& operator=(const PipelineDelegate&) = delete;

    // Calls f(delegate) unless the delegate is gone.
    template <class F> void call(F&& f) { m_slot.call(std::forward<F>(f)); }
    // No callback starts after this; a plain delegate is also no longer inside one (see above).
    void clear() {
        if (m_held) {
            m_slot.setWithoutWaiting(nullptr);
        } else {
            m_slot.set(nullptr);
        }
    }

private:
    ListenerSlot<D> m_slot;
    const std::shared_ptr<D> m_held;
};

// Worker threads of one pipeline object. Each thread holds a strong reference to its object while
// it runs; the object is destroyed by whichever side lets go last, and its destructor never
// waits for a thread that is still in its loop.
class PipelineThreads {
public:
    PipelineThreads() = default;
    PipelineThreads(const PipelineThreads&) = delete;
    PipelineThreads& operator=(const PipelineThreads&) = delete;
    ~PipelineThreads();

    // Starts a worker running loop on the object; false when the system refuses a thread.
    template <class T>
    bool spawn(std::shared_ptr<T> self, void (T::*loop)()) {
        std::lock_guard<std::mutex> guard(m_lock);
        try {
            m_threads.emplace_back([self, loop]() mutable {
                ((*self).*loop)();
                self.reset(); // may destroy the object on this thread
            });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

private:
    std::mutex m_lock;
    std::vector<std::thread> m_threads;
};

// The owner's handle: releasing the last handle stops the object; the worker threads hold the
// object itself until they leave their loops.
template <class T, class... Args>
std::shared_ptr<T> make_pipeline(Args&&... args) {
    std::shared_ptr<T> inner(new T(std::forward<Args>(args)...));
    inner->m_weakSelf = inner;
    return std::shared_ptr<T>(inner.get(), [inner](T* p) mutable {
        p->stopOnRelease();
        inner.reset();
    });
}

// A FrameQueue with its lock, held only for one insert or one removal. A worker with nothing to do
// waits on it until a frame comes in, the time is up or the object stops.
class LockedQueue {
public:
    // Copies the frame bytes and queues the record pointing into the copy.
    void insertCopy(const FrameInfo& info);
    // Waits until the queue holds a frame, wakeAll has been called or the seconds have passed.
    void waitForFrames(double seconds);
    // Waits until wakeAll has been called or the seconds have passed; frames coming in do not end
    // it (a pacing pause that a stop cuts short).
    void waitForStop(double seconds);
    // Ends every wait, now and from now on (the object is stopping).
    void wakeAll();
    // Takes the oldest record out; *countBefore is the queue length before the removal.
    bool take(FrameCopy* frame, int* countBefore = nullptr);
    int length();
    uint32_t dataLength();
    void clear();

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::condition_variable m_stopCv; // only wakeAll: inserts never wake a pacing pause
    bool m_woken = false;
    FrameQueue m_queue;
};

// The object's frame parser. Input is fed in pieces no longer than half the ring, each drained
// before the next, so a long input never overflows the ring.
class ParserFeed {
public:
    ParserFeed();
    ~ParserFeed();
    ParserFeed(const ParserFeed&) = delete;
    ParserFeed& operator=(const ParserFeed&) = delete;

    // Puts the bytes into the parser; while `go()` holds, hands each complete frame to onFrame.
    void feed(const uint8_t* data, int length, const std::function<bool()>& go,
              const std::function<void(FrameInfo&)>& onFrame);

private:
    FrameParser* m_parser = nullptr;
};

enum class SizeRows { Live, File };
// Re-reads the first two extension tags and replaces width, height and frame rate where they
// match a known pair of tags. Only tags inside the frame's extension area are read.
void correct_picture_size(FrameInfo& info, SizeRows rows);

// Play position of a frame in a file: (moment - start) / (end - start); 0 when that is 0 or less,
// when start equals end, or when the frame's date is not a valid date.
double file_position(const FrameInfo& info, std::chrono::system_clock::time_point start,
                     std::chrono::system_clock::time_point end);

} // namespace media_detail
