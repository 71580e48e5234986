// Stopping the pipeline objects against callbacks running on their worker threads: a stop returns
// only when no callback runs into a plain delegate any more (so the owner may free it at once), a
// stop made from inside the callback does not wait for itself, and a stop made by the thread a
// callback is waiting for (the main thread showing a picture) does not deadlock when the owner
// gave a shared delegate. Also the shared listener slot's own edge: two callbacks clearing it at
// the same moment.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "pipeline_support.h"
#include "sdk/media/AVAudioDecoder.h"
#include "sdk/media/AVDecoder.h"
#include "sdk/media/AVFileDecoder.h"
#include "sdk/media/AVFileDownDecoder.h"
#include "sdk/media/AVTalkSendQueue.h"
#include "sdk/media/FramePack.h"
#include "sdk/media/G711.h"
#include "sdk/base/ListenerSlot.h"

namespace {

using namespace std::chrono_literals;

// One delegate for every pipeline kind. Each callback marks itself inside, runs the test's hook,
// lingers a little and writes its own fields on the way out (a freed delegate is caught there).
struct Probe : AVDecoderDelegate,
               AVFileDecoderDelegate,
               AVFileDownDecoderDelegate,
               AVAudioDecoderDelegate,
               AVTalkSendQueueDelegate {
    std::atomic<int> calls{0};
    std::atomic<int> inside{0};
    std::atomic<bool> entered{false};
    std::chrono::milliseconds linger{0};
    std::function<void()> hook; // set before the object's input starts
    std::atomic<int> written{0}; // several decoder threads may be inside at once

    void hit() {
        ++inside;
        ++calls;
        entered = true;
        if (hook) hook();
        std::this_thread::sleep_for(linger);
        ++written;
        --inside;
    }
    void didReceivedVideoData(AVDecoder*, const uint8_t*, int, int, uint64_t) override { hit(); }
    void didReceivedRecordData(AVDecoder*, const uint8_t*, int, int, int, int) override { hit(); }
    void didReceivedAudioData(AVDecoder*, const uint8_t*, int, int) override { hit(); }
    void didReceivedVideoData(AVFileDecoder*, const uint8_t*, int, int, double) override { hit(); }
    void didReceivedAudioData(AVFileDecoder*, const uint8_t*, int, int) override { hit(); }
    void didReceivedRecordData(AVFileDecoder*, const uint8_t*, int, int, int, int) override { hit(); }
    void isPauseFileData(AVFileDecoder*, bool) override { hit(); }
    void didReceivedVideoData(AVFileDownDecoder*, const uint8_t*, int, int, int, int, double) override { hit(); }
    void didReceivedAudioData(AVAudioDecoder*, const uint8_t*, int, int) override { hit(); }
    void didReceivedAudioData(AVTalkSendQueue*, const uint8_t*, int) override { hit(); }
};

Bytes talk_frame() {
    FramePack fp;
    fp.setFrameInfo_chnNum(0, 0xf0, kCheckCRC32);
    fp.setFmExtType(kFmExtAudioInfo);
    const uint8_t audio[3] = {1, 14, 2};
    fp.setFmExtInfo(kFmExtAudioInfo, audio);
    Bytes pcm(640, 0x11), alaw(320);
    g711_alaw_encode(pcm.data(), 640, alaw.data());
    uint32_t len = 0;
    fp.packFrame_inData(alaw.data(), 320, nullptr, &len);
    Bytes out(len);
    fp.packFrame_inData(alaw.data(), 320, out.data(), &len);
    return out;
}

// Many frames that each give at least one callback (the payload of the video frames need not
// decode: the raw frame is reported before decoding).
Bytes stream() {
    std::vector<Bytes> parts;
    for (int i = 0; i < 20; ++i) {
        parts.push_back(media_frame(0xfd, video_tags(32, 32, 25), Bytes(64, uint8_t(i))));
        parts.push_back(media_frame(0xf0, audio_tags(), Bytes(160, uint8_t(i))));
        parts.push_back(talk_frame());
    }
    return join(parts);
}

// A running pipeline object seen through three calls.
struct Running {
    std::function<void()> go;      // starts the input (callbacks follow)
    std::function<void()> stop;    // the object's stop
    std::function<void()> release; // drops the owner's handle
};

template <class T> Running wrap(std::shared_ptr<T> h, std::function<void(T&)> go, std::function<void(T&)> stop) {
    struct Holder {
        std::mutex m;
        std::shared_ptr<T> h;
        std::shared_ptr<T> get() {
            std::lock_guard<std::mutex> g(m);
            return h;
        }
    };
    auto holder = std::make_shared<Holder>();
    holder->h = std::move(h);
    Running r;
    r.go = [holder, go] {
        if (auto p = holder->get()) go(*p);
    };
    r.stop = [holder, stop] {
        if (auto p = holder->get()) stop(*p);
    };
    r.release = [holder] {
        std::shared_ptr<T> last;
        std::lock_guard<std::mutex> g(holder->m);
        last.swap(holder->h);
    };
    return r;
}

// Creates the object on a plain delegate (raw) or a shared one (held).
using Maker = Running (*)(Probe* raw, std::shared_ptr<Probe> held, std::shared_ptr<MediaClock> clock);

template <class T, class D> std::shared_ptr<T> make(Probe* raw, std::shared_ptr<Probe> held, std::shared_ptr<MediaClock> c) {
    if (held) return T::initWithDelegate(std::shared_ptr<D>(held), std::move(c));
    return T::initWithDelegate(static_cast<D*>(raw), std::move(c));
}

const Bytes& input() {
    static const Bytes b = stream();
    return b;
}

Running live(Probe* raw, std::shared_ptr<Probe> held, std::shared_ptr<MediaClock> c) {
    return wrap<AVDecoder>(
        make<AVDecoder, AVDecoderDelegate>(raw, held, c),
        [](AVDecoder& d) { d.inputToDecoder_data(input().data(), int(input().size())); },
        [](AVDecoder& d) { d.stopDecodeThread(); });
}
Running playback(Probe* raw, std::shared_ptr<Probe> held, std::shared_ptr<MediaClock> c) {
    return wrap<AVFileDecoder>(
        make<AVFileDecoder, AVFileDecoderDelegate>(raw, held, c),
        [](AVFileDecoder& d) {
            d.startDecodeThread();
            d.inputToDecoder_data(input().data(), int(input().size()));
        },
        [](AVFileDecoder& d) { d.stopDecodeThread(); });
}
Running download(Probe* raw, std::shared_ptr<Probe> held, std::shared_ptr<MediaClock> c) {
    return wrap<AVFileDownDecoder>(
        make<AVFileDownDecoder, AVFileDownDecoderDelegate>(raw, held, c),
        [](AVFileDownDecoder& d) {
            d.setIsEnd(true); // end reports repeat until stopped
            d.startDecodeThread();
            d.inputToDecoder_data(input().data(), int(input().size()));
        },
        [](AVFileDownDecoder& d) { d.stopDecodeThread(); });
}
Running talkAudio(Probe* raw, std::shared_ptr<Probe> held, std::shared_ptr<MediaClock> c) {
    return wrap<AVAudioDecoder>(
        make<AVAudioDecoder, AVAudioDecoderDelegate>(raw, held, c),
        [](AVAudioDecoder& d) { d.inputToAudioDecoder_data(input().data(), int(input().size())); },
        [](AVAudioDecoder& d) { d.stopAudioDecodeThread(); });
}
Running talkSend(Probe* raw, std::shared_ptr<Probe> held, std::shared_ptr<MediaClock> c) {
    return wrap<AVTalkSendQueue>(
        make<AVTalkSendQueue, AVTalkSendQueueDelegate>(raw, held, c),
        [](AVTalkSendQueue& q) { q.inputToTalkQueue_data(input().data(), int(input().size())); },
        [](AVTalkSendQueue& q) { q.stopTalkQueueThread(); });
}

struct Kind {
    const char* name;
    Maker make;
};

class PipelineStop : public ::testing::TestWithParam<Kind> {};

} // namespace

// The owner frees its plain delegate right after the stop while a callback was running in it: the
// stop waited for that callback, and no other starts afterwards (AddressSanitizer would report a
// write into the freed delegate).
TEST_P(PipelineStop, StopWaitsForTheRunningCallbackOfAPlainDelegate) {
    auto clock = std::make_shared<FakeClock>();
    auto* probe = new Probe;
    probe->linger = 100ms;
    Running r = GetParam().make(probe, nullptr, clock);
    r.go();
    ASSERT_TRUE(wait_until([&] { return probe->entered.load(); }));
    r.stop();
    EXPECT_EQ(probe->inside.load(), 0);
    delete probe;
    std::this_thread::sleep_for(50ms); // a late callback would land in freed memory here
    r.release();
    EXPECT_TRUE(wait_until([&] { return clock.use_count() == 1; }));
}

// The callback stops its own object (and drops the last handle): neither waits for itself.
TEST_P(PipelineStop, StopFromInsideTheCallbackDoesNotWaitForItself) {
    auto clock = std::make_shared<FakeClock>();
    Probe probe;
    Running r = GetParam().make(&probe, nullptr, clock);
    std::atomic<bool> stopped{false};
    probe.hook = [&] {
        if (stopped.exchange(true)) return;
        r.stop();
        r.release();
    };
    r.go();
    ASSERT_TRUE(wait_until([&] { return stopped.load() && probe.inside.load() == 0; }, 5));
    ASSERT_TRUE(wait_until([&] { return clock.use_count() == 1; }, 5)); // every worker has left
    const int calls = probe.calls;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(probe.calls.load(), calls);
}

// The callback hands its work to the "main thread" (this test's thread) and waits for it, as a
// picture is shown; the main thread meanwhile stops the object. With a shared delegate the stop
// returns at once, the waiting callback finishes once the main thread serves its queue, nothing
// starts after the stop, and the delegate is freed only after its last callback.
TEST_P(PipelineStop, StopOnTheThreadACallbackWaitsForDoesNotDeadlock) {
    auto clock = std::make_shared<FakeClock>();
    std::mutex qm;
    std::condition_variable qcv;
    std::deque<std::function<void()>> mainQueue;
    auto post_and_wait = [&](std::function<void()> block) {
        std::atomic<bool> done{false};
        {
            std::lock_guard<std::mutex> g(qm);
            mainQueue.push_back([&] {
                block();
                done = true;
            });
        }
        qcv.notify_all();
        std::unique_lock<std::mutex> lk(qm);
        qcv.wait(lk, [&] { return done.load(); });
    };
    auto serve = [&] {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> g(qm);
            work.swap(mainQueue);
        }
        for (auto& w : work) w();
        qcv.notify_all();
        return !work.empty();
    };

    auto probe = std::make_shared<Probe>();
    std::weak_ptr<Probe> weak = probe;
    std::atomic<int> shown{0};
    probe->hook = [&] { post_and_wait([&] { ++shown; }); };
    Running r = GetParam().make(nullptr, probe, clock);
    probe.reset(); // the object holds it now
    r.go();
    {
        std::unique_lock<std::mutex> lk(qm);
        ASSERT_TRUE(qcv.wait_for(lk, 10s, [&] { return !mainQueue.empty(); }));
    }
    // A callback now waits for this thread. A watchdog serves the queue should the stop hang, so
    // a regression fails here instead of hanging the suite.
    std::atomic<bool> stopReturned{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 500 && !stopReturned; ++i) std::this_thread::sleep_for(10ms);
        while (!stopReturned) {
            serve();
            std::this_thread::sleep_for(1ms);
        }
    });
    r.stop();
    const bool servedByWatchdog = shown.load() > 0;
    stopReturned = true;
    watchdog.join();
    EXPECT_FALSE(servedByWatchdog) << "the stop waited for a callback that waited for the stopping thread";
    ASSERT_TRUE(wait_until([&] {
        serve();
        return shown.load() >= 1;
    }));
    auto p = weak.lock();
    ASSERT_TRUE(p != nullptr);
    ASSERT_TRUE(wait_until([&] {
        serve();
        return p->inside.load() == 0;
    }));
    const int calls = p->calls;
    p.reset();
    r.release();
    ASSERT_TRUE(wait_until([&] {
        serve();
        return weak.expired();
    }));
    // Only the callbacks already running at the stop (one per worker thread), all of them shown.
    EXPECT_LE(calls, 2);
    EXPECT_EQ(shown.load(), calls);
    EXPECT_TRUE(wait_until([&] { return clock.use_count() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(AllKinds, PipelineStop,
                         ::testing::Values(Kind{"live", &live}, Kind{"playback", &playback},
                                           Kind{"download", &download}, Kind{"talkAudio", &talkAudio},
                                           Kind{"talkSend", &talkSend}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
struct Listener {};
} // namespace

// Two callbacks of one slot clear it from inside at the same moment: neither waits for the other
// for ever, and a clear from outside still waits for both.
TEST(ListenerSlotClear, TwoCallbacksClearingAtOnceDoNotWaitForEachOther) {
    ListenerSlot<Listener> slot;
    Listener l;
    slot.set(&l);
    std::atomic<int> in{0}, out{0};
    auto cb = [&] {
        slot.call([&](Listener*) {
            ++in;
            while (in.load() < 2) std::this_thread::yield();
            slot.set(nullptr);
            std::this_thread::sleep_for(20ms);
            ++out;
        });
    };
    std::thread a(cb), b(cb);
    ASSERT_TRUE(wait_until([&] { return in.load() == 2; }));
    slot.set(nullptr); // from outside: returns after both callbacks
    EXPECT_EQ(out.load(), 2);
    a.join();
    b.join();
    EXPECT_EQ(slot.get(), nullptr);
}
