// Paced pipeline objects driven with a fake clock: gates, catch-up, pacing, play speeds,
// back-pressure, download end reports, talk pacing and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>

#include "h264_clip.h"
#include "pipeline_support.h"
#include "sdk/media/AVAudioDecoder.h"
#include "sdk/media/AVDecoder.h"
#include "sdk/media/AVFileDecoder.h"
#include "sdk/media/AVFileDownDecoder.h"
#include "sdk/media/AVTalkSendQueue.h"
#include "sdk/media/DecoderSpare.h"
#include "sdk/media/FramePack.h"
#include "sdk/media/G711.h"

namespace {

// 32x32 pictures, every one an IDR picture, so any of them decodes on its own.
const H264Clip& clip() {
    static const H264Clip c = make_h264_clip(32, 32, 8, "yuv420p", 1);
    return c;
}
const Bytes& unit(int i) { return clip().units[size_t(i) % clip().units.size()]; }

Bytes iframe(int i, int fps = 25, uint32_t date = 0) { return media_frame(0xfd, video_tags(32, 32, fps), unit(i), date); }
Bytes pframe(int i, uint32_t date = 0) { return media_frame(0xfc, {}, unit(i), date); }
Bytes aframe(uint8_t seed, size_t n = 160) {
    Bytes pl(n);
    for (size_t k = 0; k < n; ++k) pl[k] = uint8_t(seed + k);
    return media_frame(0xf0, audio_tags(), pl);
}

bool near(double a, double b) { return std::fabs(a - b) < 1e-6; }

struct LiveRecorder : AVDecoderDelegate {
    std::mutex m;
    int videos = 0, records = 0, audios = 0;
    std::vector<int> recordSizes;
    std::vector<Bytes> pcm;
    std::vector<int> rates;
    std::vector<int> recordWidths;
    std::thread::id videoThread, audioThread;
    int width = 0, height = 0, recordWidth = 0, recordHeight = 0, recordRate = 0;
    void didReceivedVideoData(AVDecoder*, const uint8_t*, int w, int h, uint64_t) override {
        std::lock_guard<std::mutex> g(m);
        ++videos;
        width = w;
        height = h;
        videoThread = std::this_thread::get_id();
    }
    void didReceivedRecordData(AVDecoder*, const uint8_t*, int len, int w, int h, int fr) override {
        std::lock_guard<std::mutex> g(m);
        ++records;
        recordSizes.push_back(len);
        recordWidth = w;
        recordWidths.push_back(w);
        recordHeight = h;
        recordRate = fr;
        videoThread = std::this_thread::get_id();
    }
    void didReceivedAudioData(AVDecoder*, const uint8_t* p, int len, int rate) override {
        std::lock_guard<std::mutex> g(m);
        ++audios;
        pcm.emplace_back(p, p + len);
        rates.push_back(rate);
        audioThread = std::this_thread::get_id();
    }
    int count(int LiveRecorder::*field) {
        std::lock_guard<std::mutex> g(m);
        return this->*field;
    }
};

void feed(const std::shared_ptr<AVDecoder>& d, const Bytes& b) { d->inputToDecoder_data(b.data(), int(b.size())); }

} // namespace

TEST(LiveDecoder, VideoWaitsForFirstIFrameWhileAudioPlaysFromTheStart) {
    auto clock = std::make_shared<FakeClock>();
    LiveRecorder rec;
    auto dec = AVDecoder::initWithDelegate(&rec, clock);
    feed(dec, join({pframe(0), pframe(1), aframe(1), aframe(2), iframe(2), pframe(3)}));
    ASSERT_TRUE(wait_until([&] { return rec.count(&LiveRecorder::videos) == 2 && rec.count(&LiveRecorder::audios) == 2; }));
    EXPECT_EQ(rec.count(&LiveRecorder::records), 2);
    EXPECT_EQ(rec.width, 32);
    EXPECT_EQ(rec.height, 32);
    EXPECT_EQ(rec.recordWidths, (std::vector<int>{32, 0})); // sizes come with I-frames
    EXPECT_EQ(rec.rates, (std::vector<int>{8000, 8000}));
    // The PCM is the A-law payload decoded.
    Bytes alaw(160);
    for (size_t k = 0; k < 160; ++k) alaw[k] = uint8_t(1 + k);
    Bytes want(320);
    g711_alaw_decode(alaw.data(), 160, want.data());
    EXPECT_EQ(rec.pcm[0], want);
    EXPECT_GT(dec->dataFlow(), 0u);
}

TEST(LiveDecoder, CatchUpDropsPFramesUntilTheNextIFrame) {
    auto clock = std::make_shared<FakeClock>();
    clock->hold();
    LiveRecorder rec;
    auto dec = AVDecoder::initWithDelegate(&rec, clock);
    dec->setPacing(AVDecoder::Pacing::Recording); // the one-second queue: its numbers below
    ASSERT_TRUE(clock->waitHeld(2));
    // 60 frames at rate 25: an I-frame every 30.
    std::vector<Bytes> frames;
    for (int i = 0; i < 60; ++i) frames.push_back(i % 30 == 0 ? iframe(i) : pframe(i));
    feed(dec, join(frames));
    EXPECT_EQ(dec->videoQueueLength(), 60);
    clock->release();
    ASSERT_TRUE(wait_until([&] { return rec.count(&LiveRecorder::records) == 60; }));
    ASSERT_TRUE(wait_until([&] { return rec.count(&LiveRecorder::videos) == 31; }));
    // The first I-frame is delivered, P-frames 1-29 are dropped, everything from the second I-frame on is shown.
    EXPECT_FALSE(dec->isCatchingUp());
    auto sleeps = clock->pacingSleepsOf(rec.videoThread);
    ASSERT_EQ(sleeps.size(), 31u);
    EXPECT_TRUE(near(sleeps[0], 0.04 - 0.004)); // 60 queued: the interval is shortened
    EXPECT_TRUE(near(sleeps[1], 0.04 - 0.004)); // second I-frame, 30 queued
    EXPECT_TRUE(near(sleeps[6], 0.04));         // 25 queued
    EXPECT_TRUE(near(sleeps[30], 0.04 + 0.004)); // last frame: lengthened
    EXPECT_EQ(rec.count(&LiveRecorder::videos), 31);
}

TEST(LiveDecoder, FrameRateFifteenPacesVideoAndSwitchesAudioPacingOff) {
    auto clock = std::make_shared<FakeClock>();
    LiveRecorder rec;
    auto dec = AVDecoder::initWithDelegate(&rec, clock);
    dec->setPacing(AVDecoder::Pacing::Recording); // the one-second queue: its numbers below
    // At rate 25, audio is paced at 1/25 s.
    feed(dec, join({aframe(1), aframe(2)}));
    ASSERT_TRUE(wait_until([&] { return rec.count(&LiveRecorder::audios) == 2; }));
    auto audioSleeps = clock->pacingSleepsOf(rec.audioThread);
    ASSERT_EQ(audioSleeps.size(), 2u);
    EXPECT_TRUE(near(audioSleeps[0], 0.04 + 0.004));

    feed(dec, join({iframe(0, 15), pframe(1), pframe(2)}));
    ASSERT_TRUE(wait_until([&] { return rec.count(&LiveRecorder::videos) == 3; }));
    EXPECT_EQ(dec->rate(), 15);
    EXPECT_EQ(rec.recordRate, 0); // the last record was a P-frame
    // The I-frame's own interval is 1/15 s with the adjustment of the old rate; then 1/15 s.
    ASSERT_TRUE(wait_until([&] { return clock->pacingSleepsOf(rec.videoThread).size() == 3; }));
    auto videoSleeps = clock->pacingSleepsOf(rec.videoThread);
    EXPECT_TRUE(near(videoSleeps[0], 1.0 / 15 + 0.1 / 25)) << videoSleeps[0];
    EXPECT_TRUE(near(videoSleeps[1], 1.0 / 15 + 0.1 / 15)) << videoSleeps[1];
    EXPECT_TRUE(near(videoSleeps[2], 1.0 / 15 + 0.1 / 15)) << videoSleeps[2];

    feed(dec, join({aframe(3), aframe(4), aframe(5)}));
    ASSERT_TRUE(wait_until([&] { return rec.count(&LiveRecorder::audios) == 5; }));
    EXPECT_EQ(clock->pacingSleepsOf(rec.audioThread).size(), 2u); // no new pacing sleeps
}

TEST(LiveDecoder, SleepsAreNeverNegativeWhenDecodingTakesMostOfTheInterval) {
    auto clock = std::make_shared<FakeClock>();
    clock->hold();
    LiveRecorder rec;
    auto dec = AVDecoder::initWithDelegate(&rec, clock);
    dec->setPacing(AVDecoder::Pacing::Recording); // the one-second queue: its numbers below
    ASSERT_TRUE(clock->waitHeld(2));
    std::vector<Bytes> frames;
    for (int i = 0; i < 30; ++i) frames.push_back(i == 0 ? iframe(i) : pframe(i));
    feed(dec, join(frames));
    clock->setTickPerNow(0.038); // 0.038 s of work per frame
    clock->release();
    ASSERT_TRUE(wait_until([&] { return rec.count(&LiveRecorder::videos) == 30; }));
    auto sleeps = clock->pacingSleepsOf(rec.videoThread);
    ASSERT_FALSE(sleeps.empty());
    // While more than 25 are queued, 0.04 - 0.038 - 0.004 is below zero: the sleep is 0.
    EXPECT_EQ(sleeps[0], 0.0);
    for (double s : sleeps) EXPECT_GE(s, 0.0);
    EXPECT_TRUE(near(sleeps.back(), 0.04 - 0.038 + 0.004));
}

TEST(LiveDecoder, PictureSizeFromTheFirstTwoTags) {
    using media_detail::correct_picture_size;
    using media_detail::SizeRows;
    struct Case {
        const char* name;
        Bytes ext;
        SizeRows rows;
        int width, height, rate;
    };
    auto le16 = [](int v) { return Bytes{uint8_t(v), uint8_t(v >> 8)}; };
    Bytes r0x82 = join({{0x82, 0, 0, 0}, le16(704), le16(576), {0x81, 0, 0, 12}});
    Bytes r0x82f = join({{0x82, 0, 0, 0}, le16(88), le16(72), {0x80, 0, 0, 0}});
    r0x82f[11] = 20; // frame byte 35
    Bytes r0x81_82 = join({{0x81, 0, 0, 30, 0x82, 0, 0, 0}, le16(240), le16(135)});
    const std::vector<Case> cases = {
        {"0x80 then 0x81", {0x80, 0, 0xf0, 0x87, 0x81, 0, 0, 25}, SizeRows::Live, 1920, 1080, 25},
        {"0x81 then 0x80", {0x81, 0, 0, 15, 0x80, 0, 0x58, 0x48}, SizeRows::File, 704, 576, 15},
        {"0x81 then 0x82", r0x81_82, SizeRows::Live, 1920, 1080, 30},
        {"0x82 then 0x81, live", r0x82, SizeRows::Live, 704, 576, 12},
        {"0x82 then 0x81, file: no row", r0x82, SizeRows::File, 7, 7, 7},
        {"0x82 then 0x80, file", r0x82f, SizeRows::File, 704, 576, 20},
        {"0x82 then 0x80, live: no row", r0x82f, SizeRows::Live, 7, 7, 7},
        {"tags beyond the extension area", {0x80, 0, 0xf0, 0x87}, SizeRows::Live, 7, 7, 7},
    };
    for (const auto& c : cases) {
        // Payload bytes right after a short extension must not be read as a second tag.
        Bytes f = media_frame(0xfd, c.ext, {0x81, 0, 0, 99, 0, 0, 0, 0});
        FrameInfo info;
        info.frame = f.data();
        info.payload = f.data() + 24 + c.ext.size();
        info.width = info.height = 7;
        info.frame_rate = 7;
        correct_picture_size(info, c.rows);
        EXPECT_EQ(info.width, c.width) << c.name;
        EXPECT_EQ(info.height, c.height) << c.name;
        EXPECT_EQ(int(info.frame_rate), c.rate) << c.name;
    }
}

TEST(LiveDecoder, StopBeforeTheThreadsRunAndReleaseWithoutStop) {
    for (int variant = 0; variant < 2; ++variant) {
        auto clock = std::make_shared<FakeClock>();
        clock->hold();
        LiveRecorder rec;
        auto dec = AVDecoder::initWithDelegate(&rec, clock);
        if (variant == 0) dec->stopDecodeThread();
        feed(dec, join({iframe(0), aframe(1)}));
        if (variant == 0) {
            EXPECT_EQ(dec->videoQueueLength(), 0); // a stopped decoder takes nothing
        }
        dec.reset();
        clock->release();
        // The threads end and let the object go (it holds the only other reference to the clock).
        EXPECT_TRUE(wait_until([&] { return clock.use_count() == 1; })) << variant;
        EXPECT_EQ(rec.count(&LiveRecorder::videos), 0);
    }
}

// A stream that replaces another on the same channel takes over the decoder and picture buffer
// the first one left in the channel's spare, and decodes its own pictures (of another size here).
TEST(LiveDecoder, AStreamThatReplacesAnotherTakesOverItsDecoder) {
    auto spare = std::make_shared<DecoderSpare>(nullptr);
    {
        LiveRecorder first;
        auto dec = AVDecoder::initWithDelegate(&first);
        dec->useDecoderSpare(spare);
        feed(dec, iframe(0));
        ASSERT_TRUE(wait_until([&] { return first.count(&LiveRecorder::videos) >= 1; }));
        dec->stopDecodeThread();
    }
    ASSERT_TRUE(wait_until([&] { return spare->holdsDecoder(); })) << "the stopped stream left its decoder";

    static const H264Clip wide = make_h264_clip(48, 32, 2, "yuv420p", 1);
    LiveRecorder second;
    auto dec = AVDecoder::initWithDelegate(&second);
    dec->useDecoderSpare(spare);
    feed(dec, join({media_frame(0xfd, video_tags(48, 32, 25), wide.units[0]),
                    media_frame(0xfd, video_tags(48, 32, 25), wide.units[1])}));
    ASSERT_TRUE(wait_until([&] { return second.count(&LiveRecorder::videos) >= 2; }));
    EXPECT_FALSE(spare->holdsDecoder()) << "the new stream took the decoder over";
    EXPECT_EQ(second.count(&LiveRecorder::width), 48);
    EXPECT_EQ(second.count(&LiveRecorder::height), 32);
    dec->stopDecodeThread();
    dec.reset();
    EXPECT_TRUE(wait_until([&] { return spare->holdsDecoder(); }));
}

// Which thread delivered each sound block.
struct SoundThreads : AVDecoderDelegate {
    std::mutex m;
    int videos = 0;
    std::thread::id videoThread;
    std::vector<std::thread::id> soundBy;
    std::vector<Bytes> pcm;
    void didReceivedVideoData(AVDecoder*, const uint8_t*, int, int, uint64_t) override {
        std::lock_guard<std::mutex> g(m);
        ++videos;
        videoThread = std::this_thread::get_id();
    }
    void didReceivedAudioData(AVDecoder*, const uint8_t* p, int len, int) override {
        std::lock_guard<std::mutex> g(m);
        soundBy.push_back(std::this_thread::get_id());
        pcm.emplace_back(p, p + len);
    }
    size_t sounds() {
        std::lock_guard<std::mutex> g(m);
        return pcm.size();
    }
    int pictures() {
        std::lock_guard<std::mutex> g(m);
        return videos;
    }
    std::thread::id video() {
        std::lock_guard<std::mutex> g(m);
        return videoThread;
    }
};

Bytes alawOf(uint8_t seed) {
    Bytes alaw(160), want(320);
    for (size_t k = 0; k < 160; ++k) alaw[k] = uint8_t(seed + k);
    g711_alaw_decode(alaw.data(), 160, want.data());
    return want;
}

// While its pictures are paced, a channel's sound goes out at the video thread's wake-ups, one
// block a picture, and the audio thread stays asleep; once no picture is queued, the audio thread
// paces the rest itself. Every block goes once, in order.
TEST(LiveDecoder, PacedPicturesCarryTheSoundUntilTheyRunOut) {
    auto clock = std::make_shared<FakeClock>();
    SoundThreads rec;
    auto dec = AVDecoder::initWithDelegate(&rec, clock);
    dec->setPacing(AVDecoder::Pacing::Recording); // the one-second queue: its numbers below
    // The first picture finds the video thread; it is held at its next sleep, so that the other
    // nineteen pictures and the sound are all queued when it looks again, however slowly this
    // test's own thread runs.
    feed(dec, iframe(0));
    ASSERT_TRUE(wait_until([&] { return rec.pictures() >= 1; }));
    const std::thread::id videoThread = rec.video();
    clock->holdThread(videoThread);
    ASSERT_TRUE(clock->waitThreadHeld(videoThread));
    // The audio thread is the other sleeper; it is held in its idle wait while the sound comes in.
    std::thread::id audioThread;
    ASSERT_TRUE(wait_until([&] {
        for (auto id : clock->sleepers())
            if (id != videoThread) audioThread = id;
        return audioThread != std::thread::id();
    }));
    clock->holdThread(audioThread);
    ASSERT_TRUE(clock->waitThreadHeld(audioThread));
    std::vector<Bytes> pictures, sound;
    for (int i = 1; i < 20; ++i) pictures.push_back(iframe(i));
    for (int i = 0; i < 40; ++i) sound.push_back(aframe(uint8_t(i)));
    feed(dec, join(pictures));
    feed(dec, join(sound));
    clock->releaseThread(videoThread);
    ASSERT_TRUE(wait_until([&] { return rec.sounds() >= 15; })) << "the video thread delivers the sound";
    clock->releaseThread(audioThread);
    ASSERT_TRUE(wait_until([&] { return rec.sounds() == 40 && rec.pictures() == 20; }));

    std::lock_guard<std::mutex> g(rec.m);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(rec.pcm[size_t(i)], alawOf(uint8_t(i))) << "block " << i;
    // A prefix went with the pictures (about one a picture, more at a wake-up that finds several
    // overdue, which depends on when the test's threads ran); the audio thread delivered the rest.
    size_t byVideo = 0;
    while (byVideo < rec.soundBy.size() && rec.soundBy[byVideo] == rec.videoThread) ++byVideo;
    EXPECT_GE(byVideo, 15u);
    EXPECT_LT(byVideo, 40u);
    for (size_t i = byVideo; i < rec.soundBy.size(); ++i) EXPECT_EQ(rec.soundBy[i], audioThread) << "block " << i;
    // The pictures kept their own pacing, 40 ms and 4 ms more with fewer than 25 queued, whatever
    // wake-ups the sound added in between.
    double paced = 0;
    for (double s : clock->pacingSleepsOf(rec.videoThread)) paced += s;
    EXPECT_NEAR(paced, 20 * 0.044, 1e-6);
}

// At a rate below 21 sound is not paced, and the video thread leaves it to the audio thread.
TEST(LiveDecoder, UnpacedSoundStaysWithTheAudioThread) {
    auto clock = std::make_shared<FakeClock>();
    SoundThreads rec;
    auto dec = AVDecoder::initWithDelegate(&rec, clock);
    std::vector<Bytes> frames;
    for (int i = 0; i < 10; ++i) {
        frames.push_back(iframe(i, 15));
        frames.push_back(aframe(uint8_t(i)));
    }
    feed(dec, join(frames));
    ASSERT_TRUE(wait_until([&] { return rec.sounds() == 10 && rec.pictures() == 10; }));
    std::lock_guard<std::mutex> g(rec.m);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(rec.pcm[size_t(i)], alawOf(uint8_t(i)));
    for (size_t i = 0; i < rec.soundBy.size(); ++i) EXPECT_NE(rec.soundBy[i], rec.videoThread) << "block " << i;
}

// A camera's frames, as its stream cut them: one picture (Annex B) or one block of 16-bit PCM.
FrameInfo cameraPicture(const Bytes& unit) {
    FrameInfo fi;
    fi.frame = fi.payload = const_cast<uint8_t*>(unit.data());
    fi.frame_size = fi.payload_size = uint32_t(unit.size());
    fi.kind = kFrameKindVideo;
    fi.sub_kind = kFrameSubKindI;
    fi.video_codec = kVideoCodecH264;
    fi.frame_rate = 25;
    fi.width = fi.height = 32;
    return fi;
}
FrameInfo cameraSound(const Bytes& pcm) {
    FrameInfo fi;
    fi.frame = fi.payload = const_cast<uint8_t*>(pcm.data());
    fi.frame_size = fi.payload_size = uint32_t(pcm.size());
    fi.kind = kFrameKindAudio;
    fi.codec = kAudioFormatPcm16;
    fi.audio_rate_code = kAudioRateCode8000;
    return fi;
}

// When each picture and sound block went out, and on which thread.
struct Timeline : AVDecoderDelegate {
    using steady = std::chrono::steady_clock;
    std::mutex m;
    std::vector<steady::time_point> pictures, sound;
    std::vector<std::thread::id> pictureThreads;
    std::chrono::milliseconds work{0}; // each picture's callback takes this long
    void didReceivedVideoData(AVDecoder*, const uint8_t*, int, int, uint64_t) override {
        if (work.count() > 0) std::this_thread::sleep_for(work);
        std::lock_guard<std::mutex> g(m);
        pictures.push_back(steady::now());
        pictureThreads.push_back(std::this_thread::get_id());
    }
    void didReceivedAudioData(AVDecoder*, const uint8_t*, int, int) override {
        std::lock_guard<std::mutex> g(m);
        sound.push_back(steady::now());
    }
    bool has(size_t n, size_t blocks) {
        std::lock_guard<std::mutex> g(m);
        return pictures.size() == n && sound.size() == blocks;
    }
};

// A live stream in real time: 25 pictures a second, each with its sound block, come in as a
// recorder sends them (bytes to parse) or as a camera's stream cuts them (frames). Each picture
// and each block goes out as it came, not held back to fill a queue: the last second's lag stays
// within a few milliseconds of scheduling (a queue of a second would have grown to 200-300 ms by
// then, 4 ms a frame).
TEST(LiveDecoder, LivePicturesAndSoundGoAsTheyCome) {
    using steady = std::chrono::steady_clock;
    constexpr int kFrames = 75; // three seconds
    for (const bool camera : {false, true}) {
        const std::string name = camera ? "a camera's frames" : "a recorder's bytes";
        std::vector<Bytes> bytes, pcm;
        for (int i = 0; i < kFrames; ++i) {
            bytes.push_back(camera ? unit(i) : join({iframe(i), aframe(uint8_t(i))}));
            pcm.push_back(alawOf(uint8_t(i)));
        }
        Timeline rec;
        auto dec = AVDecoder::initWithDelegate(&rec);
        std::vector<steady::time_point> fed;
        const auto start = steady::now();
        for (int i = 0; i < kFrames; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * i));
            fed.push_back(steady::now());
            if (camera) {
                dec->inputFrame(cameraPicture(bytes[size_t(i)]));
                dec->inputFrame(cameraSound(pcm[size_t(i)]));
            } else {
                feed(dec, bytes[size_t(i)]);
            }
        }
        ASSERT_TRUE(wait_until([&] { return rec.has(size_t(kFrames), size_t(kFrames)); })) << name;
        dec->stopDecodeThread();
        std::lock_guard<std::mutex> g(rec.m);
        // The median lag of the last second's pictures and blocks; the lags of all, in milliseconds.
        const auto lastSecond = [&](const std::vector<steady::time_point>& out) {
            std::vector<double> lag;
            for (int i = kFrames - 25; i < kFrames; ++i)
                lag.push_back(std::chrono::duration<double>(out[size_t(i)] - fed[size_t(i)]).count());
            std::sort(lag.begin(), lag.end());
            return lag[lag.size() / 2];
        };
        const auto lags = [&](const std::vector<steady::time_point>& out) {
            std::string text;
            for (int i = 0; i < kFrames; ++i)
                text += " " + std::to_string(std::lround(
                                  std::chrono::duration<double, std::milli>(out[size_t(i)] - fed[size_t(i)]).count()));
            return text;
        };
        EXPECT_LT(lastSecond(rec.pictures), 0.08) << name << ": pictures are held back:" << lags(rec.pictures);
        EXPECT_LT(lastSecond(rec.sound), 0.08) << name << ": sound is held back:" << lags(rec.sound);
    }
}

// A live stream's sound, while its pictures come on time, goes with the pictures: the thread that
// shows them delivers it, and the audio thread, once it has handed the sound over, is not woken
// for it again each time the picture queue runs empty (as it would be if every empty queue gave
// the sound back to it). Also when each frame comes a little late (a source whose clock runs
// slow, or a loaded machine): the audio thread, waiting for each block, then takes it at once,
// before the picture beside it is shown, and the pictures must still take the sound over.
TEST(LiveDecoder, LiveSoundStaysWithPicturesThatComeOnTime) {
    for (const int everyMs : {40, 44}) {
        constexpr int kFrames = 50;
        std::vector<Bytes> frames;
        for (int i = 0; i < kFrames; ++i) frames.push_back(join({iframe(i), aframe(uint8_t(i))}));
        SoundThreads rec;
        auto dec = AVDecoder::initWithDelegate(&rec);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(everyMs * i));
            feed(dec, frames[size_t(i)]);
        }
        ASSERT_TRUE(wait_until([&] { return rec.sounds() == size_t(kFrames) && rec.pictures() == kFrames; })) << everyMs;
        dec->stopDecodeThread();
        std::lock_guard<std::mutex> g(rec.m);
        for (int i = 0; i < kFrames; ++i) EXPECT_EQ(rec.pcm[size_t(i)], alawOf(uint8_t(i))) << everyMs << " ms, block " << i;
        // The last second's blocks all went with the pictures.
        for (size_t i = size_t(kFrames) - 25; i < rec.soundBy.size(); ++i)
            EXPECT_EQ(rec.soundBy[i], rec.videoThread) << everyMs << " ms, block " << i;
    }
}

// Which thread shows a live stream's pictures. A camera's stream (frames fed one by one from a
// thread of its own) shows the pictures that come on time on that thread, with no hand-over to a
// pacing thread; a recorder's bytes (fed from the thread that receives every device's data) go
// to a pacing thread; and so do a camera's pictures that take more than half an interval, so that
// the camera's thread reads on while they are decoded.
TEST(LiveDecoder, ACameraThreadShowsItsOwnPicturesThatComeOnTime) {
    struct Case {
        const char* name;
        bool camera;
        int workMs;
        int onFeederAtLeast, onFeederAtMost; // of the last 30 pictures
    };
    const std::vector<Case> cases = {
        {"camera", true, 0, 25, 30},
        {"recorder", false, 0, 0, 0},
        {"camera, pictures of 25 ms", true, 25, 0, 1},
    };
    constexpr int kFrames = 40;
    // Which thread it is follows how long a picture takes, as the decoder measures it: on a
    // machine so loaded that a camera's pictures took more than half an interval the hand-over is
    // right, so such a run is tried again (a decoder that always hands over fails every time).
    const auto run = [&](const Case& c) {
        Timeline rec;
        rec.work = std::chrono::milliseconds(c.workMs);
        auto dec = AVDecoder::initWithDelegate(&rec);
        std::vector<Bytes> bytes;
        for (int i = 0; i < kFrames; ++i) bytes.push_back(c.camera ? unit(i) : iframe(i));
        std::thread::id feeder;
        std::thread t([&] {
            feeder = std::this_thread::get_id();
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kFrames; ++i) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * i));
                if (c.camera) dec->inputFrame(cameraPicture(bytes[size_t(i)]));
                else feed(dec, bytes[size_t(i)]);
            }
        });
        t.join();
        EXPECT_TRUE(wait_until([&] { return rec.has(size_t(kFrames), 0); })) << c.name;
        dec->stopDecodeThread();
        std::lock_guard<std::mutex> g(rec.m);
        if (rec.pictureThreads.size() < 30) return -1;
        return int(std::count(rec.pictureThreads.end() - 30, rec.pictureThreads.end(), feeder));
    };
    for (const auto& c : cases) {
        int onFeeder = -1;
        for (int attempt = 0; attempt < 3; ++attempt) {
            onFeeder = run(c);
            if (onFeeder >= c.onFeederAtLeast && onFeeder <= c.onFeederAtMost) break;
        }
        EXPECT_GE(onFeeder, c.onFeederAtLeast) << c.name;
        EXPECT_LE(onFeeder, c.onFeederAtMost) << c.name;
    }
}

// ---- playback ----

namespace {

struct FileRecorder : AVFileDecoderDelegate {
    std::mutex m;
    std::vector<double> positions;
    std::vector<bool> pauses;
    std::vector<uint32_t> bytesAtPause;
    int records = 0, audios = 0;
    std::thread::id videoThread;
    AVFileDecoder* decoder = nullptr;
    void didReceivedVideoData(AVFileDecoder*, const uint8_t*, int, int, double p) override {
        std::lock_guard<std::mutex> g(m);
        positions.push_back(p);
        videoThread = std::this_thread::get_id();
    }
    void didReceivedRecordData(AVFileDecoder*, const uint8_t*, int, int, int, int) override {
        std::lock_guard<std::mutex> g(m);
        ++records;
        videoThread = std::this_thread::get_id();
    }
    void didReceivedAudioData(AVFileDecoder*, const uint8_t*, int, int) override {
        std::lock_guard<std::mutex> g(m);
        ++audios;
    }
    void isPauseFileData(AVFileDecoder* d, bool pause) override {
        std::lock_guard<std::mutex> g(m);
        pauses.push_back(pause);
        bytesAtPause.push_back(d->videoQueueBytes());
    }
    size_t shown() {
        std::lock_guard<std::mutex> g(m);
        return positions.size();
    }
    size_t pauseCount() {
        std::lock_guard<std::mutex> g(m);
        return pauses.size();
    }
};

void feed(const std::shared_ptr<AVFileDecoder>& d, const Bytes& b) { d->inputToDecoder_data(b.data(), int(b.size())); }

std::vector<Bytes> playback_frames(int n) {
    std::vector<Bytes> frames;
    for (int i = 0; i < n; ++i) frames.push_back(i == 0 ? iframe(i) : pframe(i));
    return frames;
}

} // namespace

TEST(PlaybackDecoder, PositionsFromFrameDatesAndTheFirstIFrameGate) {
    auto clock = std::make_shared<FakeClock>();
    FileRecorder rec;
    auto dec = AVFileDecoder::initWithDelegate(&rec, clock);
    dec->setStartTime(media_local_time(2024, 3, 1, 10, 0, 0));
    dec->setEndTime(media_local_time(2024, 3, 1, 10, 0, 40));
    dec->startDecodeThread();
    feed(dec, join({pframe(0, date_word(2024, 3, 1, 10, 0, 5)), aframe(1),
                    iframe(1, 25, date_word(2024, 3, 1, 9, 59, 0)),  // before the start: 0
                    pframe(2, date_word(2024, 3, 1, 10, 0, 10)),
                    pframe(3, date_word(2024, 3, 1, 10, 0, 50)),     // past the end: not limited
                    pframe(4, date_word(2024, 13, 1, 10, 0, 0)), aframe(2)})); // invalid date: 0
    ASSERT_TRUE(wait_until([&] { return rec.shown() == 4; }));
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> g(rec.m);
        return rec.audios == 1; // audio before the I-frame is dropped too
    }));
    std::lock_guard<std::mutex> g(rec.m);
    EXPECT_EQ(rec.positions[0], 0.0);
    EXPECT_DOUBLE_EQ(rec.positions[1], 0.25);
    EXPECT_DOUBLE_EQ(rec.positions[2], 1.25);
    EXPECT_EQ(rec.positions[3], 0.0);
}

TEST(PlaybackDecoder, FileWhoseStartEqualsItsEndGivesPositionZero) {
    auto clock = std::make_shared<FakeClock>();
    FileRecorder rec;
    auto dec = AVFileDecoder::initWithDelegate(&rec, clock);
    dec->setStartTime(media_local_time(2024, 3, 1, 10, 0, 0));
    dec->setEndTime(media_local_time(2024, 3, 1, 10, 0, 0));
    dec->startDecodeThread();
    feed(dec, iframe(0, 25, date_word(2024, 3, 1, 10, 0, 5)));
    ASSERT_TRUE(wait_until([&] { return rec.shown() == 1; }));
    EXPECT_EQ(rec.positions[0], 0.0);
}

TEST(PlaybackDecoder, PlaySpeedsSetThePacing) {
    struct Case {
        const char* name;
        void (AVFileDecoder::*speed)();
        int sleepsPerFrame; // of one frame interval each
    };
    const std::vector<Case> cases = {
        {"normal", &AVFileDecoder::playSpeed_turnNormal, 1},
        {"slow", &AVFileDecoder::playSpeed_turnSlow, 2},
        {"quick", &AVFileDecoder::playSpeed_turnQuick, 0},
    };
    for (const auto& c : cases) {
        auto clock = std::make_shared<FakeClock>();
        FileRecorder rec;
        auto dec = AVFileDecoder::initWithDelegate(&rec, clock);
        ((*dec).*c.speed)();
        dec->startDecodeThread();
        // Rate 8: one frame every 0.125 s.
        feed(dec, join({iframe(0, 8), pframe(1), pframe(2)}));
        ASSERT_TRUE(wait_until([&] { return rec.shown() == 3; })) << c.name;
        std::vector<double> want;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < c.sleepsPerFrame; ++k) want.push_back(0.125);
        wait_until([&] { return clock->pacingSleepsOf(rec.videoThread).size() >= want.size(); }, 2);
        dec->stopDecodeThread();
        auto got = clock->pacingSleepsOf(rec.videoThread);
        ASSERT_EQ(got.size(), want.size()) << c.name;
        for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(near(got[k], want[k])) << c.name << " " << got[k];
    }
}

TEST(PlaybackDecoder, PauseStopsDeliveryUntilAnotherSpeed) {
    auto clock = std::make_shared<FakeClock>();
    FileRecorder rec;
    auto dec = AVFileDecoder::initWithDelegate(&rec, clock);
    dec->playSpeed_turnPause();
    EXPECT_EQ(dec->playControl(), 0);
    dec->startDecodeThread();
    feed(dec, join(playback_frames(3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rec.shown(), 0u);
    dec->playSpeed_turnQuick();
    ASSERT_TRUE(wait_until([&] { return rec.shown() == 3; }));
}

TEST(PlaybackDecoder, BackPressurePausesAtFourMiBAndResumesBelowOneMiB) {
    for (bool userPaused : {false, true}) {
        auto clock = std::make_shared<FakeClock>();
        clock->hold();
        FileRecorder rec;
        auto dec = AVFileDecoder::initWithDelegate(&rec, clock);
        if (userPaused) dec->playSpeed_turnPause();
        dec->startDecodeThread();
        ASSERT_TRUE(clock->waitHeld(2));
        // 24 frames of about 200 kB: 4.8 MB queued. The zero payloads decode to nothing.
        std::vector<Bytes> frames;
        for (int i = 0; i < 24; ++i) frames.push_back(media_frame(i == 0 ? 0xfd : 0xfc, video_tags(32, 32, 25), Bytes(200000, 0)));
        feed(dec, join(frames));
        EXPECT_GE(dec->videoQueueBytes(), kFilePauseBytes);
        clock->release();
        ASSERT_TRUE(wait_until([&] { return rec.pauseCount() >= 1; })) << userPaused;
        if (userPaused) {
            // Still paused by the user: the queue stays, the sender is asked once to pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_EQ(rec.pauseCount(), 1u);
            EXPECT_EQ(dec->videoQueueLength(), 24);
            dec->playSpeed_turnNormal();
        }
        ASSERT_TRUE(wait_until([&] { return rec.pauseCount() == 2; })) << userPaused;
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard<std::mutex> g(rec.m);
            return rec.records == 24;
        }));
        std::lock_guard<std::mutex> g(rec.m);
        EXPECT_EQ(rec.pauses, (std::vector<bool>{true, false}));
        EXPECT_GE(rec.bytesAtPause[0], kFilePauseBytes);
        EXPECT_LT(rec.bytesAtPause[1], kFileResumeBytes);
        EXPECT_EQ(rec.records, 24);
    }
}

TEST(PlaybackDecoder, StopBeforeStartIsNeverUndone) {
    auto clock = std::make_shared<FakeClock>();
    FileRecorder rec;
    auto dec = AVFileDecoder::initWithDelegate(&rec, clock);
    dec->stopDecodeThread();
    dec->startDecodeThread();
    feed(dec, join(playback_frames(2)));
    EXPECT_EQ(dec->videoQueueLength(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rec.shown(), 0u);
    dec.reset();
    EXPECT_TRUE(wait_until([&] { return clock.use_count() == 1; }));
}

// ---- download ----

namespace {

struct DownRecorder : AVFileDownDecoderDelegate {
    std::mutex m;
    std::vector<int> lengths;
    std::vector<double> positions;
    std::vector<int> rates;
    int ends = 0;
    std::thread::id thread;
    void didReceivedVideoData(AVFileDownDecoder*, const uint8_t* data, int len, int w, int h, int fr, double p) override {
        std::lock_guard<std::mutex> g(m);
        thread = std::this_thread::get_id();
        if (!data) {
            EXPECT_EQ(len, 0);
            EXPECT_EQ(w, 0);
            EXPECT_EQ(h, 0);
            EXPECT_EQ(fr, 0);
            EXPECT_EQ(p, 1.0);
            ++ends;
            return;
        }
        lengths.push_back(len);
        positions.push_back(p);
        rates.push_back(fr);
    }
    size_t frames() {
        std::lock_guard<std::mutex> g(m);
        return lengths.size();
    }
    int endCount() {
        std::lock_guard<std::mutex> g(m);
        return ends;
    }
};

} // namespace

TEST(DownloadDecoder, RawFramesWithPositionThenRepeatedEndReports) {
    auto clock = std::make_shared<FakeClock>();
    DownRecorder rec;
    auto dec = AVFileDownDecoder::initWithDelegate(&rec, clock);
    dec->setStartTime(media_local_time(2024, 3, 1, 10, 0, 0));
    dec->setEndTime(media_local_time(2024, 3, 1, 10, 1, 40));
    dec->startDecodeThread();
    Bytes feedBytes = join({pframe(0), iframe(1, 30, date_word(2024, 3, 1, 10, 0, 50)), aframe(1),
                            pframe(2, date_word(2024, 3, 1, 10, 1, 15))});
    dec->inputToDecoder_data(feedBytes.data(), int(feedBytes.size()));
    ASSERT_TRUE(wait_until([&] { return rec.frames() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rec.endCount(), 0); // not the end until the owner says so
    dec->setIsEnd(true);
    ASSERT_TRUE(wait_until([&] { return rec.endCount() >= 3; }));
    dec->stopDecodeThread();
    {
        std::lock_guard<std::mutex> g(rec.m);
        EXPECT_EQ(rec.lengths, (std::vector<int>{int(unit(1).size()), int(unit(2).size())}));
        EXPECT_DOUBLE_EQ(rec.positions[0], 0.5);
        EXPECT_DOUBLE_EQ(rec.positions[1], 0.75);
        EXPECT_EQ(rec.rates[0], 30);
    }
    // Between end reports the thread polls every 0.1 s; nothing else is paced.
    for (double s : clock->sleepsOf(rec.thread)) EXPECT_TRUE(near(s, 0.1)) << s;
    dec.reset();
    EXPECT_TRUE(wait_until([&] { return clock.use_count() == 1; }));
}

// ---- talk ----

namespace {

Bytes talk_frame(uint8_t seed) {
    FramePack fp;
    fp.setFrameInfo_chnNum(0, 0xf0, kCheckCRC32);
    fp.setFmExtType(kFmExtAudioInfo);
    const uint8_t audio[3] = {1, 14, 2};
    fp.setFmExtInfo(kFmExtAudioInfo, audio);
    Bytes pcm(640);
    for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = uint8_t(seed * 3 + k);
    Bytes alaw(320);
    g711_alaw_encode(pcm.data(), 640, alaw.data());
    uint32_t len = 0;
    fp.packFrame_inData(alaw.data(), 320, nullptr, &len);
    Bytes out(len);
    fp.packFrame_inData(alaw.data(), 320, out.data(), &len);
    return out;
}

struct TalkRecorder : AVTalkSendQueueDelegate {
    std::mutex m;
    std::vector<Bytes> sent;
    std::thread::id thread;
    void didReceivedAudioData(AVTalkSendQueue*, const uint8_t* f, int len) override {
        std::lock_guard<std::mutex> g(m);
        sent.emplace_back(f, f + len);
        thread = std::this_thread::get_id();
    }
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return sent.size();
    }
};

struct TalkAudioRecorder : AVAudioDecoderDelegate {
    std::mutex m;
    std::vector<Bytes> pcm;
    std::thread::id thread;
    void didReceivedAudioData(AVAudioDecoder*, const uint8_t* p, int len, int rate) override {
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(rate, 8000);
        pcm.emplace_back(p, p + len);
        thread = std::this_thread::get_id();
    }
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return pcm.size();
    }
};

} // namespace

TEST(TalkSendQueue, ForwardsWholeFramesEvery40Ms) {
    auto clock = std::make_shared<FakeClock>();
    clock->hold();
    TalkRecorder rec;
    auto q = AVTalkSendQueue::initWithDelegate(&rec, clock);
    ASSERT_TRUE(clock->waitHeld(1));
    std::vector<Bytes> frames = {talk_frame(1), talk_frame(2), talk_frame(3)};
    for (auto& f : frames) {
        ASSERT_EQ(f.size(), 364u);
        q->inputToTalkQueue_data(f.data(), int(f.size()));
    }
    clock->release();
    ASSERT_TRUE(wait_until([&] { return rec.count() == 3; }));
    EXPECT_EQ(rec.sent, frames);
    auto sleeps = clock->pacingSleepsOf(rec.thread);
    ASSERT_EQ(sleeps.size(), 3u);
    for (double s : sleeps) EXPECT_TRUE(near(s, 0.04 + 0.004)) << s;
    EXPECT_TRUE(q->isPacing());
}

TEST(TalkSendQueue, MoreThanFiftyQueuedSwitchesPacingOffForGood) {
    auto clock = std::make_shared<FakeClock>();
    clock->hold();
    TalkRecorder rec;
    auto q = AVTalkSendQueue::initWithDelegate(&rec, clock);
    ASSERT_TRUE(clock->waitHeld(1));
    Bytes all;
    for (int i = 0; i < 51; ++i) {
        Bytes f = talk_frame(uint8_t(i));
        all.insert(all.end(), f.begin(), f.end());
    }
    q->inputToTalkQueue_data(all.data(), int(all.size()));
    clock->release();
    ASSERT_TRUE(wait_until([&] { return rec.count() == 51; }));
    EXPECT_FALSE(q->isPacing());
    Bytes one = talk_frame(99);
    q->inputToTalkQueue_data(one.data(), int(one.size()));
    ASSERT_TRUE(wait_until([&] { return rec.count() == 52; }));
    EXPECT_TRUE(clock->pacingSleepsOf(rec.thread).empty());
}

TEST(TalkAudioDecoder, DecodesDeviceTalkAudioPacedAt25PerSecond) {
    auto clock = std::make_shared<FakeClock>();
    clock->hold();
    TalkAudioRecorder rec;
    auto dec = AVAudioDecoder::initWithDelegate(&rec, clock);
    ASSERT_TRUE(clock->waitHeld(1));
    Bytes f1 = talk_frame(5), f2 = talk_frame(6);
    Bytes video = iframe(0);
    Bytes all = join({f1, video, f2});
    dec->inputToAudioDecoder_data(all.data(), int(all.size()));
    clock->release();
    ASSERT_TRUE(wait_until([&] { return rec.count() == 2; }));
    Bytes want(640);
    g711_alaw_decode(f1.data() + 36, 320, want.data());
    EXPECT_EQ(rec.pcm[0], want);
    auto sleeps = clock->pacingSleepsOf(rec.thread);
    ASSERT_EQ(sleeps.size(), 2u);
    EXPECT_TRUE(near(sleeps[0], 0.044));
    dec->stopAudioDecodeThread();
    dec.reset();
    EXPECT_TRUE(wait_until([&] { return clock.use_count() == 1; }));
}
