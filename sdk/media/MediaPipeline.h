// Pieces shared by the paced pipeline objects (decoders and the talk send queue): the delegate
// reference of their callbacks, the worker threads that keep their object alive until they leave
// their loops, a frame queue paired with its lock, the parser feed, the picture-size correction,
// the play position of a file frame, and the common body of such an object (PacedPipeline).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/media/FrameInfo.h"
#include "sdk/media/FrameParser.h"
#include "sdk/media/FrameQueue.h"
#include "sdk/media/G711.h"
#include "sdk/media/MediaClock.h"
#include "sdk/media/qxh264dec.h"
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

// A FrameQueue with its lock, held only for one insert or one removal. A worker with nothing to do
// waits on it until a frame comes in, the time is up or the object stops.
class LockedQueue {
public:
    // Copies the frame bytes and queues the record pointing into the copy, noting when it came in
    // (FrameCopy::arrivedAt).
    void insertCopy(const FrameInfo& info, double arrivedAt = 0);
    // Waits until the queue holds a frame, wakeAll has been called or the seconds have passed.
    void waitForFrames(double seconds);
    // Waits until wakeAll has been called or the seconds have passed; frames coming in do not end
    // it (a pacing pause that a stop cuts short).
    void waitForStop(double seconds);
    // Ends every wait, now and from now on (the object is stopping).
    void wakeAll();
    // Waits without a time limit until done() holds (checked under the queue's lock, each time
    // unpark is called) or wakeAll has been called: a worker whose frames another thread serves
    // meanwhile.
    void park(const std::function<bool()>& done);
    void unpark();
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

// One queued video frame through the decoder: a key frame announces its picture size first, and
// the queued copy's block goes to the decoder as it is (no copy of the bytes). True when a picture
// came out: `picture` holds it, as the decoder made it (see qxh264dec::qxh264dec_decodeBlock);
// `rgb` is the buffer of a picture that had to be converted.
bool decode_frame(qxh264dec& decoder, FrameCopy& frame, PictureBuffer& rgb, VideoPicture& picture);

// Sound the decoders deliver (and pace): G.711 A-law as the devices send it, or 16-bit PCM that a
// camera's sound was decoded into.
inline bool is_paced_sound(const FrameInfo& info) {
    return info.kind == kFrameKindAudio && (info.codec == kAudioFormatG711A || info.codec == kAudioFormatPcm16);
}

// Play position of a frame in a file: (moment - start) / (end - start); 0 when that is 0 or less,
// when start equals end, or when the frame's date is not a valid date.
double file_position(const FrameInfo& info, std::chrono::system_clock::time_point start,
                     std::chrono::system_clock::time_point end);

// The common body of a paced pipeline object: its delegate, clock, run flag, worker threads and
// frame queues, the owner's handle, the start and stop of the threads and the waits of a worker.
//
// Derived gives the base access (friend) and declares
//   static constexpr bool kStartsOnCreate;  // threads start as the object is made, or at startThreads
//   static constexpr auto loops();          // its worker loops, e.g. std::array{&D::videoLoop, ...}
//   D(Delegate* raw, std::shared_ptr<Delegate> held, std::shared_ptr<MediaClock> clock);
// and may declare threadsStarted(const std::shared_ptr<D>&) and threadsStopping(), called after its
// loops have started and as it stops, for work that threads shared with other objects serve.
// The owner's handle stops the object when its last copy goes; the worker threads hold the object
// itself until they leave their loops.
template <class Derived, class Delegate, std::size_t Queues>
class PacedPipeline {
public:
    // Creates the object (and starts its threads where it starts on creation). Releasing the last
    // handle stops it.
    static std::shared_ptr<Derived> initWithDelegate(Delegate* delegate,
                                                     std::shared_ptr<MediaClock> clock = MediaClock::system()) {
        return create(delegate, nullptr, std::move(clock));
    }
    // The same, holding the delegate until the last thread has left (the stop does not wait).
    static std::shared_ptr<Derived> initWithDelegate(std::shared_ptr<Delegate> delegate,
                                                     std::shared_ptr<MediaClock> clock = MediaClock::system()) {
        return create(nullptr, std::move(delegate), std::move(clock));
    }

    PacedPipeline(const PacedPipeline&) = delete;
    PacedPipeline& operator=(const PacedPipeline&) = delete;

protected:
    PacedPipeline(Delegate* raw, std::shared_ptr<Delegate> held, std::shared_ptr<MediaClock> clock)
        : m_delegate(raw, std::move(held)), m_clock(clock ? std::move(clock) : MediaClock::system()) {}
    ~PacedPipeline() = default;

    // Starts the worker loops, once, and never after a stop.
    void startThreads() {
        if (m_stopped || m_started.exchange(true)) return;
        auto self = m_weakSelf.lock();
        if (!self) return;
        // The run flag goes up before the threads exist, so a stop that comes first stays a stop.
        m_isRunThread = true;
        if (m_stopped) { // a stop raced with this start: it wins
            m_isRunThread = false;
            return;
        }
        for (auto loop : Derived::loops()) m_threads.spawn(self, loop);
        if constexpr (requires(Derived& d, const std::shared_ptr<Derived>& s) { d.threadsStarted(s); })
            self->threadsStarted(self);
    }

    // Stops the threads. No callback starts once it has returned, and a delegate given as a plain
    // pointer is no longer inside one (a call from that callback itself does not wait for itself);
    // a shared delegate is not waited for (see PipelineDelegate).
    void stopThreads() {
        m_stopped = true;
        m_isRunThread = false;
        for (auto& q : m_queues) q.wakeAll();
        if constexpr (requires(Derived& d) { d.threadsStopping(); }) static_cast<Derived*>(this)->threadsStopping();
        m_delegate.clear();
    }

    LockedQueue& queue(std::size_t i) { return m_queues[i]; }

    // A worker with an empty queue waits up to 0.1 s for a frame (or the stop).
    void idle(LockedQueue& q) {
        m_clock->idle(0.1, [&q](double s) { q.waitForFrames(s); });
    }
    // A pacing pause that a stop cuts short, so the thread lets its decoder and buffers go at once.
    void pace(LockedQueue& q, double seconds) {
        m_clock->idle(seconds, [&q](double s) { q.waitForStop(s); });
    }

    // The talk loop: hands each queued G.711 A-law frame to out(info), one every 1/rate s, a little
    // later while fewer than `rate` frames wait and a little sooner while more do. Once the queue
    // has held more than twice `rate` frames, pacing goes false for the rest of the talk and the
    // frames go out back to back. The pause is a plain sleep.
    template <class Out> void pacedAudioLoop(LockedQueue& q, int rate, std::atomic<bool>& pacing, Out&& out) {
        while (m_isRunThread) {
            FrameCopy frame;
            int n = 0;
            if (!q.take(&frame, &n)) {
                idle(q);
                continue;
            }
            const FrameInfo& info = frame.info();
            const double adjustment = n < rate ? 0.004 : n == rate ? 0 : -0.004;
            if (n > 2 * rate) pacing = false; // for the rest of the talk
            const double t0 = m_clock->now();
            if (info.kind == kFrameKindAudio && info.codec == kAudioFormatG711A) out(info);
            if (pacing) {
                const double interval = 1.0 / rate;
                const double elapsed = m_clock->now() - t0;
                if (interval > elapsed) m_clock->sleep(std::max(0.0, interval - elapsed + adjustment));
            }
        }
        q.clear();
    }

    // The audio loop of a stream decoder: hands each queued G.711 A-law frame to out(info) and then
    // paces to the stream's video rate (when it is 21 or more), with a pause a stop cuts short.
    // With `adjust`, the pause is 4 ms longer while fewer than 25 frames wait and 4 ms shorter
    // while more do.
    template <class Out>
    void decoderAudioLoop(LockedQueue& q, const std::atomic<int>& rate, bool adjust, Out&& out) {
        while (m_isRunThread) {
            FrameCopy frame;
            int n = 0;
            if (!q.take(&frame, &n)) {
                idle(q);
                continue;
            }
            const FrameInfo& info = frame.info();
            const double adjustment = !adjust ? 0 : n < 25 ? 0.004 : n == 25 ? 0 : -0.004;
            if (info.kind == kFrameKindAudio && info.codec == kAudioFormatG711A) {
                const double t0 = m_clock->now();
                out(info);
                const int r = rate;
                if (r >= 21) {
                    const double interval = 1.0 / r;
                    const double elapsed = m_clock->now() - t0;
                    if (interval > elapsed) pace(q, std::max(0.0, interval - elapsed + adjustment));
                }
            }
        }
        q.clear();
    }

    // Decodes a G.711 A-law frame into pcm (a PCM frame is taken as it is) and hands the 16-bit
    // samples to the delegate's didReceivedAudioData (sample rate 8000, or 0 for another rate code).
    void deliverPcm(const FrameInfo& info, std::vector<uint8_t>& pcm) {
        int len;
        if (info.codec == kAudioFormatPcm16) {
            len = int(info.payload_size & ~1u);
            pcm.assign(info.payload, info.payload + len);
        } else {
            pcm.resize(std::size_t(info.payload_size) * 2);
            len = g711_alaw_decode(info.payload, int(info.payload_size), pcm.data());
        }
        m_delegate.call([&](Delegate* d) {
            d->didReceivedAudioData(static_cast<Derived*>(this), pcm.data(), len,
                                    info.audio_rate_code == kAudioRateCode8000 ? 8000 : 0);
        });
    }

    PipelineDelegate<Delegate> m_delegate;
    const std::shared_ptr<MediaClock> m_clock;
    std::atomic<bool> m_isRunThread{false};

private:
    static std::shared_ptr<Derived> create(Delegate* raw, std::shared_ptr<Delegate> held,
                                           std::shared_ptr<MediaClock> clock) {
        std::shared_ptr<Derived> inner(new Derived(raw, std::move(held), std::move(clock)));
        inner->m_weakSelf = inner;
        std::shared_ptr<Derived> handle(inner.get(), [inner](Derived* p) mutable {
            p->stopThreads();
            inner.reset();
        });
        if constexpr (Derived::kStartsOnCreate) handle->startThreads();
        return handle;
    }

    std::weak_ptr<Derived> m_weakSelf;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopped{false};
    std::array<LockedQueue, Queues> m_queues;
    PipelineThreads m_threads; // last: gone first
};

} // namespace media_detail
