/*
 * Tests a recorder that pulls 16-bit samples from a capture source and hands them to its delegate
 * in whole fixed-size buffers, and the audio session's rules for turning input on. FakeMic offers
 * samples only as the test raises its released count, and gives sample i the value i, so order and
 * gaps show in what arrives. Its counters live in a shared block that the test keeps after the
 * recorder takes ownership of the mic. Collector stores each buffer under a mutex and signals a
 * condition variable, so the test thread can wait, with a bound, for buffers the recorder delivers
 * on its own thread.
 */
#include "platform/audio/AQRecorder.h"
#include "platform/audio/AudioSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using audio::AQRecorder;
using audio::AudioSession;

namespace {

// A microphone that offers samples as the test releases them: sample i has the value i.
class FakeMic : public audio::CaptureSource {
public:
    // Every field is guarded by m; the test locks it too when it releases samples or reads the
    // start and stop counts.
    struct Shared {
        std::mutex m;
        size_t released = 0, read = 0;
        int starts = 0, stops = 0;
        bool running = false;
        // When set, start() returns false without counting a start or marking the mic running.
        bool failStart = false;
    };
    explicit FakeMic(std::shared_ptr<Shared> s) : m_s(std::move(s)) {}
    bool start() override {
        std::lock_guard l(m_s->m);
        if (m_s->failStart)
            return false;
        ++m_s->starts;
        m_s->running = true;
        return true;
    }
    void stop() override {
        std::lock_guard l(m_s->m);
        ++m_s->stops;
        m_s->running = false;
    }
    size_t availableSamples() override {
        std::lock_guard l(m_s->m);
        // Reports nothing while stopped, so a paused recorder finds no samples however many the
        // test releases; running with released 960 and read 320 gives 640.
        return m_s->running ? m_s->released - m_s->read : 0;
    }
    void read(int16_t* out, size_t n) override {
        std::lock_guard l(m_s->m);
        for (size_t i = 0; i < n; ++i)
            out[i] = int16_t(m_s->read++);
    }

private:
    std::shared_ptr<Shared> m_s;
};

class Collector : public audio::AQRecorderDelegate {
public:
    void bufferDidFilled(AQRecorder&, const uint8_t* data, size_t size) override {
        std::lock_guard l(m);
        sizes.push_back(size);
        // size is in bytes and each sample takes two, so a 640-byte buffer yields 320 samples.
        std::vector<int16_t> s(size / 2);
        std::memcpy(s.data(), data, size);
        samples.insert(samples.end(), s.begin(), s.end());
        cv.notify_all();
    }
    // Returns false if fewer than n buffers have arrived after 10 seconds.
    bool waitBuffers(size_t n) {
        std::unique_lock l(m);
        return cv.wait_for(l, 10s, [&] { return sizes.size() >= n; });
    }
    size_t count() {
        std::lock_guard l(m);
        return sizes.size();
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<size_t> sizes;
    std::vector<int16_t> samples;
};

} // namespace

TEST(AQRecorder, CaptureFormatIs8kMono16In640ByteBuffers) {
    auto rec = AQRecorder::create(std::make_unique<FakeMic>(std::make_shared<FakeMic::Shared>()));
    ASSERT_TRUE(rec);
    auto st = rec->recordState();
    EXPECT_EQ(st.dataFormat.sampleRate, 8000.0);
    EXPECT_EQ(st.dataFormat.channelsPerFrame, 1u);
    EXPECT_EQ(st.dataFormat.bitsPerChannel, 16u);
    EXPECT_EQ(st.dataFormat.bytesPerFrame, 2u);
    // 640 bytes are 320 two-byte samples, or 40 ms at 8000 Hz.
    EXPECT_EQ(st.bufferByteSize, 640u);
    EXPECT_FALSE(st.recording);
    audio::AudioStreamFormat big;
    big.sampleRate = 1'000'000;
    // A rate this high would call for a far larger buffer; the computed size stops at 65536 bytes.
    EXPECT_EQ(AQRecorder::computeBufferByteSize(big), 65536u);
}

TEST(AQRecorder, DeliversWholeBuffersInOrderWhileRecording) {
    auto mic = std::make_shared<FakeMic::Shared>();
    auto rec = AQRecorder::create(std::make_unique<FakeMic>(mic));
    auto sink = std::make_shared<Collector>();
    rec->setDelegate(sink);
    ASSERT_TRUE(rec->startRecording());
    EXPECT_TRUE(rec->isRecording());
    {
        std::lock_guard l(mic->m);
        // 1060 samples: three full buffers of 320, and 100 left over that never make a buffer of
        // their own.
        mic->released = 320 * 3 + 100; // three buffers and a partial one
    }
    ASSERT_TRUE(sink->waitBuffers(3));
    std::lock_guard l(sink->m);
    EXPECT_EQ(sink->sizes, (std::vector<size_t>{640, 640, 640}));
    for (size_t i = 0; i < sink->samples.size(); ++i)
        ASSERT_EQ(sink->samples[i], int16_t(i));
    // Three buffers of 320 samples are 960 samples, and 960 / 8000 gives 0.12 seconds.
    EXPECT_DOUBLE_EQ(rec->currentTime(), 0.12);
}

TEST(AQRecorder, StartAndPauseTwiceChangeNothing) {
    auto mic = std::make_shared<FakeMic::Shared>();
    auto rec = AQRecorder::create(std::make_unique<FakeMic>(mic));
    // Pausing before any start still returns true and never stops the mic.
    EXPECT_TRUE(rec->pauseRecording());
    EXPECT_EQ(mic->stops, 0);
    ASSERT_TRUE(rec->startRecording());
    ASSERT_TRUE(rec->startRecording());
    EXPECT_EQ(mic->starts, 1);
    EXPECT_TRUE(rec->pauseRecording());
    EXPECT_TRUE(rec->pauseRecording());
    EXPECT_FALSE(rec->isRecording());
    EXPECT_EQ(mic->stops, 1);
}

TEST(AQRecorder, PausedRecorderDeliversNothingUntilStartedAgain) {
    auto mic = std::make_shared<FakeMic::Shared>();
    auto rec = AQRecorder::create(std::make_unique<FakeMic>(mic));
    auto sink = std::make_shared<Collector>();
    rec->setDelegate(sink);
    ASSERT_TRUE(rec->startRecording());
    {
        std::lock_guard l(mic->m);
        mic->released = 320;
    }
    ASSERT_TRUE(sink->waitBuffers(1));
    rec->pauseRecording();
    {
        std::lock_guard l(mic->m);
        mic->released += 320 * 2;
    }
    // The fake offers nothing while stopped, so nothing can arrive; start again and both come.
    EXPECT_EQ(sink->count(), 1u);
    ASSERT_TRUE(rec->startRecording());
    // After the restart the 640 waiting samples become two buffers, three in all.
    ASSERT_TRUE(sink->waitBuffers(3));
}

TEST(AQRecorder, WithoutDelegateBuffersAreCapturedAndDropped) {
    auto mic = std::make_shared<FakeMic::Shared>();
    auto rec = AQRecorder::create(std::make_unique<FakeMic>(mic));
    ASSERT_TRUE(rec->startRecording());
    {
        std::lock_guard l(mic->m);
        mic->released = 320 * 4;
    }
    auto end = std::chrono::steady_clock::now() + 10s;
    // No delegate to wait on, so the test polls the recorder's own count every 5 ms, for at most
    // 10 seconds.
    while (rec->buffersDelivered() < 4 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(rec->buffersDelivered(), 4u);
    {
        // A delegate that went away is the same as none.
        auto gone = std::make_shared<Collector>();
        rec->setDelegate(gone);
    }
    {
        std::lock_guard l(mic->m);
        mic->released += 320;
    }
    end = std::chrono::steady_clock::now() + 10s;
    while (rec->buffersDelivered() < 5 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    // The count rises to 5 even after the test has released its only reference to the delegate.
    EXPECT_EQ(rec->buffersDelivered(), 5u);
}

TEST(AQRecorder, FailedStartLeavesItPaused) {
    auto mic = std::make_shared<FakeMic::Shared>();
    mic->failStart = true;
    auto rec = AQRecorder::create(std::make_unique<FakeMic>(mic));
    EXPECT_FALSE(rec->startRecording());
    EXPECT_FALSE(rec->isRecording());
}

// The delegate drops the last reference the test holds to the recorder from inside the recorder's
// own callback; the test passes once done is set within 10 seconds.
TEST(AQRecorder, DestroyedFromItsOwnCallback) {
    struct Dropper : audio::AQRecorderDelegate {
        std::shared_ptr<AQRecorder> rec;
        std::atomic<bool> done{false};
        void bufferDidFilled(AQRecorder&, const uint8_t*, size_t) override {
            rec.reset();
            done = true;
        }
    };
    auto mic = std::make_shared<FakeMic::Shared>();
    auto d = std::make_shared<Dropper>();
    d->rec = AQRecorder::create(std::make_unique<FakeMic>(mic));
    d->rec->setDelegate(d);
    ASSERT_TRUE(d->rec->startRecording());
    {
        std::lock_guard l(mic->m);
        // Ten buffers' worth, so that more remain to deliver after the callback that drops the
        // recorder.
        mic->released = 320 * 10;
    }
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!d->done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(d->done);
}

TEST(AQRecorder, NoMicrophoneIsAClearFailure) {
    // The null driver has no capture device.
    AQRecorder::Status status = AQRecorder::Status::Ok;
    auto start = std::chrono::steady_clock::now();
    // Without a source given, the recorder looks for a capture device; it returns null, reports
    // the status, and the test expects this in under 5 seconds.
    EXPECT_EQ(AQRecorder::create(&status), nullptr);
    EXPECT_EQ(status, AQRecorder::Status::NoCaptureDevice);
    EXPECT_STREQ(AQRecorder::statusText(status), "no audio capture device");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(AudioSession, TalkCategoryNeedsAMicrophone) {
    AudioSession& s = AudioSession::shared();
    // The session is shared by every test, so it is reset here and again at the end.
    s.reset();
    std::string error;
    ASSERT_TRUE(s.setCategory(AudioSession::Category::PlayAndRecord, AudioSession::DefaultToSpeaker, &error));
    // Activating the record category fails without a microphone and writes its reason into error.
    EXPECT_FALSE(s.setActive(true, &error)) << "the null driver has no microphone";
    EXPECT_EQ(error, "no audio capture device");
    EXPECT_FALSE(s.isActive());
    EXPECT_FALSE(s.allowsInput());

    // A probe that reports a microphone lets the same category become active with input.
    s.setInputProbe([] { return true; });
    EXPECT_TRUE(s.setActive(true));
    EXPECT_TRUE(s.allowsInput());
    EXPECT_EQ(s.options(), unsigned(AudioSession::DefaultToSpeaker));

    // Back to listening after the talk: output only.
    ASSERT_TRUE(s.setCategory(AudioSession::Category::Playback));
    EXPECT_TRUE(s.setActive(true));
    EXPECT_FALSE(s.allowsInput());
    // The speaker option is refused with the output-only category, and setCategory returns false.
    EXPECT_FALSE(s.setCategory(AudioSession::Category::Playback, AudioSession::DefaultToSpeaker, &error));
    s.reset();
}
