// AVDecoder: the paced live decoder of one channel (and of the zero-channel mosaic). It parses the
// received bytes (or takes frames a camera's stream already cut), queues video from the first
// I-frame on and audio from the start; its pictures (H.264 or H.265 to RGB24, raw frames for
// recording, catch-up when the queue runs long) are served by a pacing thread it shares with a few
// other channels (PacingPool.h), and its sound (G.711 A-law, or PCM a camera's sound was decoded
// into, to 16-bit PCM) by an audio thread of its own, both paced at the stream's own rate.
//
// The pacing holds a live stream back only by what its link's jitter needs (LivePacing.h): on a
// clean link each picture is shown as it comes, and there is no start that slows the pictures to
// fill a queue. A camera's stream, fed frame by frame (inputFrame) from a thread of its own, has
// the pictures that come on time decoded and delivered on that thread, with no hand-over to the
// pacing thread (PacedChannel::frameArrived); those that come early, and pictures that take more
// than half an interval, go to the pacing thread. A recording played through it (setPacing) is
// held back by a queue of one second, as the pacing rule has it: the pause after a frame is 1/10
// of an interval longer while fewer than `rate` frames wait, as long with `rate`, and 1/10 shorter
// with more. The sound follows the same choice (4 ms and 25 blocks for a recording).
//
// While pictures are paced and sound is paced too (a rate of 21 or more), the pictures carry the
// sound: each block goes at the one of the channel's wake-ups that lies within half a frame
// interval of the block's time (waking for a block only when none does, or, live, when the next
// picture is more than an interval overdue), and the audio thread waits until it is handed the
// sound back (a lower rate, the stop; for a recording also no picture queued). The blocks keep the
// audio pacing's times on average, so a channel wakes its thread once a frame, not twice, and
// channels that share a thread share most of their wake-ups too.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "sdk/media/AVDecoderLock.h"
#include "sdk/media/DecoderSpare.h"
#include "sdk/media/LivePacing.h"
#include "sdk/media/MediaClock.h"
#include "sdk/media/MediaPipeline.h"
#include "sdk/media/PacingPool.h"
#include "sdk/media/SoundSchedule.h"
#include "sdk/media/VideoPicture.h"
#include "sdk/media/qxh264dec.h"

class AVDecoder;

// The owner of an AVDecoder. Every callback is optional and arrives on a decoder thread.
class AVDecoderDelegate {
public:
    virtual ~AVDecoderDelegate() = default;
    // Each decoded picture as the decoder made it (see VideoPicture); dataFlow counts the payload
    // bytes taken for decoding. By default it is handed to didReceivedVideoData as RGB24.
    virtual void didReceivedVideoPicture(AVDecoder* decoder, const VideoPicture& picture, uint64_t dataFlow) {
        thread_local std::vector<uint8_t> rgb;
        if (const uint8_t* p = packedRGB24(picture, rgb))
            didReceivedVideoData(decoder, p, picture.width, picture.height, dataFlow);
    }
    // RGB24 rows of width * 3 bytes, packed.
    virtual void didReceivedVideoData(AVDecoder* decoder, const uint8_t* rgb, int width, int height,
                                      uint64_t dataFlow) {
        (void)decoder, (void)rgb, (void)width, (void)height, (void)dataFlow;
    }
    // The raw payload (Annex B) of every video frame taken, for local recording.
    virtual void didReceivedRecordData(AVDecoder* decoder, const uint8_t* data, int len, int width, int height,
                                       int frameRate) {
        (void)decoder, (void)data, (void)len, (void)width, (void)height, (void)frameRate;
    }
    // 16-bit PCM; sampleRate 8000, or 0 for another rate code.
    virtual void didReceivedAudioData(AVDecoder* decoder, const uint8_t* pcm, int len, int sampleRate) {
        (void)decoder, (void)pcm, (void)len, (void)sampleRate;
    }
};

class AVDecoder : public media_detail::PacedPipeline<AVDecoder, AVDecoderDelegate, 2>,
                  private media_detail::PacedChannel {
public:
    // initWithDelegate(delegate, clock): creates the decoder and starts it; the delegate
    // is a plain pointer, or a shared one held until the last thread has left (the stop does not
    // wait). Releasing the last handle stops it.
    using PacedPipeline::initWithDelegate;
    ~AVDecoder() override;

    // Received bytes in pieces of any size (the receiving thread).
    void inputToDecoder_data(const uint8_t* data, int length);
    // One whole frame that needs no parsing (a camera's stream): video (frame and payload the same
    // Annex B bytes, sub_kind, video_codec, frame_rate, width and height set) or sound
    // (kAudioFormatPcm16 or kAudioFormatG711A). Queued like a parsed frame; the bytes are copied.
    // The calling thread may decode and deliver the picture itself (see above): it is the
    // stream's own.
    void inputFrame(const FrameInfo& info);
    // Stops the decoder. No callback starts once it has returned, and a delegate given as a plain
    // pointer is no longer inside one (a call from that callback itself does not wait for itself);
    // a shared delegate is not waited for (see media_detail::PipelineDelegate).
    void stopDecodeThread() { stopThreads(); }

    // How the pictures and the sound are held back (see above): a live stream by its link's jitter
    // (the default), or a recording by a queue of one second. Set before the first frame.
    enum class Pacing { Live, Recording };
    void setPacing(Pacing pacing) { m_recordingPacing = pacing == Pacing::Recording; }

    // The channel's spare: the decoder takes its decoder and picture buffer for the first picture,
    // if it holds them by then, and leaves its own there when it stops. Without one (or with an
    // empty one) a decoder is opened for the first picture and released at the end.
    // The decoders are made and released under the spare's decoder lock.
    void useDecoderSpare(std::shared_ptr<DecoderSpare> spare);
    // The lock decoders are made and released under when no spare is used (set before the first
    // frame); without either, a lock of this decoder's own.
    void useDecoderLock(std::shared_ptr<AVDecoderLock> lock);

    uint64_t dataFlow() const { return m_dataFlow; }
    int rate() const { return m_rate; }
    bool isCatchingUp() const { return m_isFrameDataFull; }
    int videoQueueLength() { return frameQueue().length(); }
    int audioQueueLength() { return audioQueue().length(); }

private:
    friend class media_detail::PacedPipeline<AVDecoder, AVDecoderDelegate, 2>;
    static constexpr bool kStartsOnCreate = true;
    static constexpr auto loops() { return std::array{&AVDecoder::audioLoop}; }
    void threadsStarted(const std::shared_ptr<AVDecoder>& self);
    void threadsStopping() { stopPacing(); }

    AVDecoder(AVDecoderDelegate* delegate, std::shared_ptr<AVDecoderDelegate> held, std::shared_ptr<MediaClock> clock);
    media_detail::LockedQueue& frameQueue() { return queue(0); } // video
    media_detail::LockedQueue& audioQueue() { return queue(1); }
    void audioLoop();

    // The pictures, on the channel's pacing thread (media_detail::PacedChannel): serve takes the
    // queued frames until one is paced or the queue is empty, or delivers the sound due between
    // two pictures; finish lets the decoder go once the channel has stopped.
    Due serve(double& now) override;
    // A live stream's turn: its next picture, when it is due (as it comes, or at its place in the
    // pacing, LivePacing), and the sound the pictures carry. Once the queue is empty the channel
    // waits for its next frame, not for a time.
    Due serveLive(double& now);
    // One video frame's turn (its record data, catch-up, decoding and delivery) taken at t0, with
    // `rate` as it was when it was taken: false when catch-up dropped it.
    bool showFrame(FrameCopy& frame, double t0, int rate, bool live);
    double earlyBy() const override;
    bool isRunning() const override { return m_isRunThread; }
    void finish() override;
    MediaClock& pacingClock() override { return *m_clock; }

    // Sound carried by the pictures (AVDecoderSound.cpp). carrySound follows a picture: it
    // delivers the sound that is due and, when pause >= 0, answers when the channel next wakes:
    // the next picture that many seconds on, or sound that cannot wait for it. soundBetween serves
    // a wake-up for sound alone.
    Due carrySound(double pause, int rate, double& now);
    Due soundBetween(double now);
    // A live stream's: after a picture, the pictures carry the sound (once some has come) while it
    // is paced, and deliver what is due. With no picture queued, waitForFrames delivers the sound
    // that is due and answers when the channel next needs its thread: when a frame comes, or for
    // a block of sound that cannot wait for the next picture.
    void carryLiveSound(int rate, double now);
    Due waitForFrames(double now);
    Due nextWake(double soundAt) const;
    bool claimSound();
    void releaseSound();
    // Delivers the blocks due by `now` (the first one up to `early` seconds before its time); the
    // time of the next waiting block, or infinity when none waits.
    double serveSound(double now, double early, int rate);
    // The audio thread's loop while it paces the sound itself.
    void audioTurn(std::vector<uint8_t>& pcm);

    std::shared_ptr<AVDecoderLock> m_decoderLock; // under m_spareLock
    std::atomic<uint64_t> m_dataFlow{0};
    std::atomic<bool> m_isRevIFrame{false};
    std::atomic<bool> m_isFrameDataFull{false};
    std::atomic<int> m_rate{25};
    std::atomic<bool> m_recordingPacing{false};
    std::atomic<double> m_pictureSeconds{0}; // a live picture's decoding and delivery, on average
    media_detail::ParserFeed m_pParser;
    PictureBuffer m_videoBuffer; // RGB24 picture of a decoded layout that is not handed on as it is
    std::mutex m_spareLock;
    std::shared_ptr<DecoderSpare> m_spare;
    std::shared_ptr<DecoderSpare> spare();
    std::shared_ptr<AVDecoderLock> decoderLock(); // the spare's, the one given, or this decoder's own
    std::unique_ptr<qxh264dec> obtainDecoder(int videoCodec);
    // Queues a frame; `ownThread`: the feeder is a thread of this stream alone (a camera's
    // session), which may serve the picture itself when the channel waits for it (see
    // PacedChannel::frameArrived), rather than hand it to the pacing thread.
    void queueFrame(const FrameInfo& info, bool ownThread);
    bool mayServeHere() const;

    // The pacing thread's own (one thread at a time serves the channel).
    std::unique_ptr<qxh264dec> m_h264; // made (or taken from the spare) for the first picture
    std::shared_ptr<AVDecoderLock> m_h264Lock; // the lock m_h264 was made under
    double m_adjustment = 0;           // of the pacing (from the queue's length, or m_videoPacing)
    media_detail::LivePacing m_videoPacing;
    double m_pictureAt = -std::numeric_limits<double>::infinity(); // the next picture's time
    double m_picturePlace = -std::numeric_limits<double>::infinity(); // its place in a live pacing
    int m_carryRate = 0;               // the rate the sound is carried at
    // The last sound block came from a feeder of its own that serves the channel as sound comes.
    std::atomic<bool> m_soundFeederServes{false};
    // A sound block has come: the stream has sound for the pictures to carry.
    std::atomic<bool> m_soundCame{false};

    std::mutex m_soundTurn;                       // one sound block at a time; the fields below
    std::atomic<bool> m_videoCarriesSound{false}; // the pictures carry the sound
    media_detail::SoundSchedule m_sound;          // the next block's time (the clock's)
    media_detail::LivePacing m_soundPacing;       // a live stream's sound blocks
    // The adjustment of the pause after a sound block that waited since `arrivedAt` and goes at
    // `now`, with n blocks queued before it was taken (m_soundTurn held).
    double soundAdjustment(int n, double arrivedAt, double now, int rate);
    bool m_soundHandedBack = false;               // the audio thread goes on at that time
    std::vector<uint8_t> m_videoPcm;              // the PCM buffer of carried sound
};
