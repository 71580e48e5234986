// Live decoders sharing pacing threads: channels on one thread keep their own pace and share the
// thread's wake-ups, a stopped channel's callbacks end while the others go on, and a callback
// that blocks holds up the other channels of its thread only until they move.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "h264_clip.h"
#include "pipeline_support.h"
#include "sdk/media/AVDecoder.h"
#include "sdk/media/PacingPool.h"

namespace {

const Bytes& pacedUnit(int i) {
    static const H264Clip c = make_h264_clip(32, 32, 8, "yuv420p", 1); // every picture an IDR
    return c.units[size_t(i) % c.units.size()];
}
Bytes pacedPicture(int i) { return media_frame(0xfd, video_tags(32, 32, 25), pacedUnit(i)); }
Bytes pacedPictures(int n) {
    std::vector<Bytes> all;
    for (int i = 0; i < n; ++i) all.push_back(pacedPicture(i));
    return join(all);
}
void feedLive(const std::shared_ptr<AVDecoder>& d, const Bytes& b) { d->inputToDecoder_data(b.data(), int(b.size())); }

// The time (the clock's, as the calling thread sees it) and thread of every picture.
struct PictureTimes : AVDecoderDelegate {
    std::shared_ptr<MediaClock> clock;
    std::mutex m;
    std::vector<double> times;
    std::set<std::thread::id> threads;
    std::thread::id last;
    explicit PictureTimes(std::shared_ptr<MediaClock> c) : clock(std::move(c)) {}
    void didReceivedVideoData(AVDecoder*, const uint8_t*, int, int, uint64_t) override {
        const double t = clock->now();
        std::lock_guard<std::mutex> g(m);
        times.push_back(t);
        threads.insert(std::this_thread::get_id());
        last = std::this_thread::get_id();
    }
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return times.size();
    }
};

// The system clock under a timeline of its own, so the test's decoders get threads of their own.
// It holds the system clock, as the decoders' clocks do: a thread may still be finishing as the
// program ends.
struct OwnRealClock : MediaClock {
    const std::shared_ptr<MediaClock> base = MediaClock::system();
    double now() override { return base->now(); }
    void sleep(double s) override { base->sleep(s); }
    void idle(double s, const std::function<void(double)>& wait) override { base->idle(s, wait); }
};

} // namespace

// Eight channels of one clock get two threads. Each channel shows its pictures at its own pace
// (40 ms and 4 ms more while fewer than 25 wait), and each of the threads wakes once for the four
// pictures of a turn, not four times.
TEST(SharedPacing, ManyChannelsOnFewThreadsKeepEachChannelsPace) {
    constexpr int kChannels = 8, kPictures = 10;
    auto clock = std::make_shared<FakeClock>();
    clock->hold();
    std::vector<std::unique_ptr<PictureTimes>> recs;
    std::vector<std::shared_ptr<AVDecoder>> decs;
    for (int c = 0; c < kChannels; ++c) {
        recs.push_back(std::make_unique<PictureTimes>(clock));
        decs.push_back(AVDecoder::initWithDelegate(recs.back().get(), clock));
        decs.back()->setPacing(AVDecoder::Pacing::Recording); // the one-second queue's 44 ms below
    }
    // Two pacing threads and the eight audio threads wait in their idle pauses.
    ASSERT_TRUE(clock->waitHeld(kChannels + 2));
    for (auto& d : decs) feedLive(d, pacedPictures(kPictures));
    clock->release();
    ASSERT_TRUE(wait_until([&] {
        for (auto& r : recs)
            if (r->count() < size_t(kPictures)) return false;
        return true;
    }));

    std::set<std::thread::id> pacers;
    for (int c = 0; c < kChannels; ++c) {
        std::lock_guard<std::mutex> g(recs[size_t(c)]->m);
        const auto& t = recs[size_t(c)]->times;
        ASSERT_EQ(t.size(), size_t(kPictures)) << "channel " << c;
        ASSERT_EQ(recs[size_t(c)]->threads.size(), 1u) << "channel " << c;
        pacers.insert(*recs[size_t(c)]->threads.begin());
        for (size_t i = 1; i < t.size(); ++i) EXPECT_NEAR(t[i] - t[i - 1], 0.044, 1e-6) << "channel " << c << " picture " << i;
    }
    EXPECT_EQ(pacers.size(), 2u);
    // One pause a turn: the first picture's pause and one after each later turn (the idle polls
    // of 0.1 s before and after do not count).
    for (auto id : pacers) {
        // The last pause follows the last pictures.
        EXPECT_TRUE(wait_until([&] { return clock->pacingSleepsOf(id).size() >= size_t(kPictures); }));
        EXPECT_EQ(clock->pacingSleepsOf(id).size(), size_t(kPictures)) << "wake-ups of a thread";
    }
    for (auto& d : decs) d->stopDecodeThread();
}

// Two channels on one thread: once one has stopped (here from its own third picture, which does
// not wait for itself), no callback of its own comes any more, and the other shows every picture
// it was given.
TEST(SharedPacing, AStoppedChannelsCallbacksEndWhileTheOthersGoOn) {
    auto clock = std::make_shared<FakeClock>();
    struct StopsAtThree : PictureTimes {
        using PictureTimes::PictureTimes;
        void didReceivedVideoData(AVDecoder* d, const uint8_t* p, int w, int h, uint64_t f) override {
            PictureTimes::didReceivedVideoData(d, p, w, h, f);
            if (count() == 3) d->stopDecodeThread();
        }
    };
    StopsAtThree stopped(clock);
    PictureTimes going(clock);
    auto a = AVDecoder::initWithDelegate(&stopped, clock);
    auto b = AVDecoder::initWithDelegate(&going, clock);
    clock->hold();
    ASSERT_TRUE(clock->waitHeld(3));
    feedLive(a, pacedPictures(40));
    feedLive(b, pacedPictures(40));
    clock->release();
    ASSERT_TRUE(wait_until([&] { return going.count() == 40; }));
    EXPECT_EQ(stopped.count(), 3u);
    {
        std::lock_guard<std::mutex> g1(stopped.m), g2(going.m);
        EXPECT_EQ(stopped.threads, going.threads) << "both channels were on one thread";
    }
    b->stopDecodeThread();
}

// A channel whose picture callback blocks holds up its thread; the other channel of that thread
// moves to another thread once it is late by its bound and goes on meanwhile.
TEST(SharedPacing, ABlockingCallbackDoesNotStallTheOtherChannels) {
    struct Blocking : PictureTimes {
        using PictureTimes::PictureTimes;
        std::mutex gate;
        std::condition_variable cv;
        bool blocking = false, released = false;
        std::thread::id blocked;
        void didReceivedVideoData(AVDecoder* d, const uint8_t* p, int w, int h, uint64_t f) override {
            PictureTimes::didReceivedVideoData(d, p, w, h, f);
            std::unique_lock<std::mutex> l(gate);
            if (released || count() < 3) return;
            blocking = true;
            blocked = std::this_thread::get_id();
            cv.notify_all();
            cv.wait_for(l, std::chrono::seconds(20), [&] { return released; });
        }
        void release() {
            std::lock_guard<std::mutex> l(gate);
            released = true;
            cv.notify_all();
        }
    };
    // On a loaded machine a channel may have moved before the callback blocks (late behind the
    // other): then the two did not share the thread that blocked, and the case is tried again.
    for (int attempt = 0;; ++attempt) {
        auto clock = std::make_shared<OwnRealClock>();
        Blocking blocker(clock);
        PictureTimes other(clock);
        auto a = AVDecoder::initWithDelegate(&blocker, clock);
        auto b = AVDecoder::initWithDelegate(&other, clock);

        // The channels' frames come in at their rate, as from a device.
        std::atomic<bool> feeding{true};
        std::thread feeder([&] {
            for (int i = 0; feeding; ++i) {
                feedLive(a, pacedPicture(i));
                feedLive(b, pacedPicture(i));
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
        std::thread::id blocked, otherWasOn;
        size_t atBlock = 0;
        bool began;
        {
            std::unique_lock<std::mutex> l(blocker.gate);
            began = blocker.cv.wait_for(l, std::chrono::seconds(20), [&] { return blocker.blocking; });
            blocked = blocker.blocked;
            std::lock_guard<std::mutex> g(other.m);
            atBlock = other.times.size();
            otherWasOn = other.last;
        }
        const auto blockedAt = std::chrono::steady_clock::now();
        // While the callback blocks, the other channel goes on: ten more pictures.
        const bool wentOn = began && wait_until([&] { return other.count() >= atBlock + 10; }, 15);
        const double firstTen = std::chrono::duration<double>(std::chrono::steady_clock::now() - blockedAt).count();
        bool stillBlocked;
        {
            std::lock_guard<std::mutex> l(blocker.gate);
            stillBlocked = !blocker.released;
        }
        blocker.release();
        feeding = false;
        feeder.join();
        a->stopDecodeThread();
        b->stopDecodeThread();

        ASSERT_TRUE(began);
        if (otherWasOn != blocked && attempt < 3) continue;
        ASSERT_EQ(otherWasOn, blocked) << "the channels never shared the thread that blocked";
        ASSERT_TRUE(wentOn) << "the other channel stalled behind the blocking callback";
        EXPECT_TRUE(stillBlocked);
        // Ten pictures take 0.4-0.44 s; the move waits for the channel to be 0.1 s late and for
        // its next frame. Far below the 15 s the callback would otherwise hold it (slack for a
        // loaded machine).
        EXPECT_LT(firstTen, 5.0);
        std::lock_guard<std::mutex> g(other.m);
        EXPECT_NE(other.last, blocked) << "the other channel moved";
        break;
    }
}

// Three channels on one thread. The first one's callback blocks for a while, so the other two,
// late behind it, move to other threads; there the second one's callback blocks for longer. The
// first thread, free again, still has the second channel on the list it was serving when it was
// held up: it passes over it (it is another thread's now, and held up there) and goes on with its
// own channel, which shows its pictures meanwhile.
TEST(SharedPacing, AThreadPassesOverAChannelThatMovedAndIsHeldUpElsewhere) {
    struct Blocks : PictureTimes {
        using PictureTimes::PictureTimes;
        std::chrono::milliseconds hold{0};
        bool onlyOnAnotherThread = false;
        std::atomic<bool> held{false}, holding{false};
        std::thread::id first;
        void didReceivedVideoData(AVDecoder* d, const uint8_t* p, int w, int h, uint64_t f) override {
            PictureTimes::didReceivedVideoData(d, p, w, h, f);
            if (first == std::thread::id()) first = std::this_thread::get_id();
            if (held || count() < 3 || (onlyOnAnotherThread && std::this_thread::get_id() == first)) return;
            held = holding = true;
            std::this_thread::sleep_for(hold);
            holding = false;
        }
    };
    auto clock = std::make_shared<OwnRealClock>();
    Blocks own(clock), mover(clock), other(clock);
    own.hold = std::chrono::milliseconds(400);
    mover.hold = std::chrono::milliseconds(2500);
    mover.onlyOnAnotherThread = true;
    auto a = AVDecoder::initWithDelegate(&own, clock);
    auto b = AVDecoder::initWithDelegate(&mover, clock);
    auto c = AVDecoder::initWithDelegate(&other, clock);
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (int i = 0; feeding; ++i) {
            for (auto* d : {&a, &b, &c}) feedLive(*d, pacedPicture(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    // The second channel has moved and blocks; the first one's own block is over.
    const bool moved = wait_until([&] { return mover.holding.load(); }, 20);
    const bool ownDone = moved && wait_until([&] { return own.held && !own.holding; }, 20);
    const size_t before = own.count();
    // While the moved channel still blocks, the first channel goes on.
    const bool wentOn = ownDone && wait_until([&] { return own.count() >= before + 10 || !mover.holding; }, 20) &&
                        own.count() >= before + 10;
    const bool stillHeld = mover.holding;
    feeding = false;
    feeder.join();
    for (auto* d : {&a, &b, &c}) (*d)->stopDecodeThread();
    ASSERT_TRUE(moved) << "the second channel never moved and blocked";
    ASSERT_TRUE(ownDone);
    EXPECT_TRUE(wentOn) << "the first channel stalled behind a channel that had moved away";
    EXPECT_TRUE(stillHeld) << "the moved channel's block ended before the first channel's ten pictures";
    std::lock_guard<std::mutex> g1(own.m), g2(mover.m);
    EXPECT_EQ(own.threads.size(), 1u) << "the first channel stayed on its thread";
    EXPECT_TRUE(own.threads.count(mover.first)) << "the channels shared a thread at first";
}

// A thread busy for most of its time with one channel (pictures that take 38 ms of its 40) takes
// no other: the next channel gets a thread of its own.
TEST(SharedPacing, ABusyThreadTakesNoMoreChannels) {
    auto clock = std::make_shared<OwnRealClock>();
    struct Slow : PictureTimes {
        using PictureTimes::PictureTimes;
        void didReceivedVideoData(AVDecoder* d, const uint8_t* p, int w, int h, uint64_t f) override {
            PictureTimes::didReceivedVideoData(d, p, w, h, f);
            std::this_thread::sleep_for(std::chrono::milliseconds(38));
        }
    };
    Slow slow(clock);
    PictureTimes later(clock);
    auto a = AVDecoder::initWithDelegate(&slow, clock);
    std::mutex bLock;
    std::shared_ptr<AVDecoder> b;
    auto second = [&] {
        std::lock_guard<std::mutex> l(bLock);
        return b;
    };
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (int i = 0; feeding; ++i) {
            feedLive(a, pacedPicture(i));
            if (auto d = second()) feedLive(d, pacedPicture(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    // Over a second and a half of pictures: the thread's load has been measured.
    const bool busy = wait_until([&] { return slow.count() >= 40; }, 20);
    {
        std::lock_guard<std::mutex> l(bLock);
        b = AVDecoder::initWithDelegate(&later, clock);
    }
    const bool shown = busy && wait_until([&] { return later.count() >= 3; }, 20);
    feeding = false;
    feeder.join();
    a->stopDecodeThread();
    b->stopDecodeThread();
    ASSERT_TRUE(busy);
    ASSERT_TRUE(shown);
    std::lock_guard<std::mutex> g1(slow.m), g2(later.m);
    for (auto id : later.threads) EXPECT_EQ(slow.threads.count(id), 0u) << "the new channel went to the busy thread";
}

// Channels whose callbacks keep blocking (some for less than a channel may wait, some for more)
// move from thread to thread and back again, many times over. However often a channel has moved,
// each one is still served once the blocking ends.
TEST(SharedPacing, ChannelsMovingAwayAndBackKeepBeingServed) {
    constexpr int kChannels = 12;
    struct Stalling : PictureTimes {
        using PictureTimes::PictureTimes;
        std::atomic<bool>* stalling = nullptr;
        unsigned seed = 0;
        void didReceivedVideoData(AVDecoder* d, const uint8_t* p, int w, int h, uint64_t f) override {
            PictureTimes::didReceivedVideoData(d, p, w, h, f);
            if (!*stalling) return;
            seed = seed * 1103515245u + 12345u;
            const unsigned r = (seed >> 16) % 100;
            // One picture in six holds the thread for less than a channel may wait (30-90 ms),
            // one in six for longer (150-450 ms).
            if (r < 16) std::this_thread::sleep_for(std::chrono::milliseconds(30 + r * 4));
            else if (r < 32) std::this_thread::sleep_for(std::chrono::milliseconds(150 + (r - 16) * 20));
        }
    };
    auto clock = std::make_shared<OwnRealClock>();
    std::atomic<bool> stalling{true};
    std::vector<std::unique_ptr<Stalling>> recs;
    std::vector<std::shared_ptr<AVDecoder>> decs;
    for (int c = 0; c < kChannels; ++c) {
        recs.push_back(std::make_unique<Stalling>(clock));
        recs.back()->stalling = &stalling;
        recs.back()->seed = unsigned(c) * 7919u + 1u;
        decs.push_back(AVDecoder::initWithDelegate(recs.back().get(), clock));
    }
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (int i = 0; feeding; ++i) {
            for (auto& d : decs) feedLive(d, pacedPicture(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    // Five seconds of moves (a channel late behind a blocked thread moves at its next frame).
    std::this_thread::sleep_for(std::chrono::seconds(5));
    stalling = false;
    std::vector<size_t> before;
    for (auto& r : recs) before.push_back(r->count());
    const auto starved = [&] {
        std::string names;
        for (size_t c = 0; c < recs.size(); ++c)
            if (recs[c]->count() < before[c] + 10) names += " " + std::to_string(c);
        return names;
    };
    wait_until([&] { return starved().empty(); }, 15);
    feeding = false;
    feeder.join();
    for (auto& d : decs) d->stopDecodeThread();
    size_t homes = 0;
    for (auto& r : recs) {
        std::lock_guard<std::mutex> g(r->m);
        homes += r->threads.size();
    }
    EXPECT_GT(homes, size_t(2 * kChannels)) << "the channels hardly moved";
    EXPECT_EQ(starved(), "") << "channels no longer served";
}

namespace {

// Real time on a timeline of its own; counts the idle pauses each thread takes (a pacing thread
// takes one each time it goes back to sleep, so one for every wake-up).
struct IdleCountingClock : OwnRealClock {
    std::mutex m;
    std::map<std::thread::id, int> pauses;
    void idle(double s, const std::function<void(double)>& wait) override {
        {
            std::lock_guard<std::mutex> l(m);
            ++pauses[std::this_thread::get_id()];
        }
        OwnRealClock::idle(s, wait);
    }
    int pausesOf(std::thread::id id) {
        std::lock_guard<std::mutex> l(m);
        return pauses[id];
    }
};

// A channel served by a pacing thread or by the thread that feeds it, next due `every` seconds
// after each serve. One that waits for frames (`fed`) says so, so that a feeder serves it. It holds
// its clock: its thread may still read it once the test has ended.
struct TimedChannel : media_detail::PacedChannel {
    TimedChannel(std::shared_ptr<IdleCountingClock> c, double every, bool fed)
        : clock(std::move(c)), every(every), fed(fed) {}
    static void start(const std::shared_ptr<TimedChannel>& c) { startPacing(c, *c->clock); }
    void stop() {
        running = false;
        stopPacing();
    }
    Due serve(double& now) override {
        thread = std::this_thread::get_id();
        ++serves;
        if (fed) expectFrames();
        return {now + every, true};
    }
    double earlyBy() const override { return 0; }
    bool isRunning() const override { return running; }
    void finish() override {}
    MediaClock& pacingClock() override { return *clock; }

    const std::shared_ptr<IdleCountingClock> clock;
    const double every;
    const bool fed;
    std::atomic<bool> running{true};
    std::atomic<int> serves{0};
    std::atomic<std::thread::id> thread{};
};

} // namespace

// A feeder that serves its channel itself and leaves something for later than the channel's
// thread sleeps anyway (another channel of the thread is due before) does not wake the thread:
// the thread would only go back to sleep.
TEST(SharedPacing, AFeederLeavingWorkForLaterDoesNotWakeAThreadDueSooner) {
    auto clock = std::make_shared<IdleCountingClock>();
    auto ticker = std::make_shared<TimedChannel>(clock, 0.2, false);
    auto fed = std::make_shared<TimedChannel>(clock, 1.0, true);
    TimedChannel::start(ticker);
    TimedChannel::start(fed);
    ASSERT_TRUE(wait_until([&] { return ticker->serves > 0 && fed->serves > 0; }));
    const std::thread::id pacer = ticker->thread;
    ASSERT_EQ(fed->thread.load(), pacer) << "the two channels share a thread";
    const int pausesBefore = clock->pausesOf(pacer), tickerBefore = ticker->serves;
    // Twenty frames over 0.4 s, each served here and each leaving a second's wait.
    constexpr int kFrames = 20;
    for (int i = 0; i < kFrames; ++i) {
        fed->frameArrived(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int pauses = clock->pausesOf(pacer) - pausesBefore, ticks = ticker->serves - tickerBefore;
    fed->stop();
    ticker->stop();
    EXPECT_GE(fed->serves, kFrames);
    // The thread's own wake-ups: one for each of the ticker's turns (about two), and one more at
    // either end of the window.
    EXPECT_LE(pauses, ticks + 2) << "the thread was woken for work it would have slept through";
}
