// AVFileDecoder: the paced decoder of a recorded file played back from a device. Like the live
// decoder it turns H.264 into RGB24 and G.711 into PCM, but it reports each picture's position in
// the file, follows the play speed (pause, normal, slow, quick) and throttles the device through
// back-pressure instead of dropping frames.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/media/AVDecoderLock.h"
#include "sdk/media/MediaClock.h"
#include "sdk/media/MediaPipeline.h"
#include "sdk/media/VideoPicture.h"
#include "sdk/media/qxh264dec.h"

class AVFileDecoder;

class AVFileDecoderDelegate {
public:
    virtual ~AVFileDecoderDelegate() = default;
    // Each decoded picture as the decoder made it (see VideoPicture) and its position in the file
    // (0..1). By default it is handed to didReceivedVideoData as RGB24.
    virtual void didReceivedVideoPicture(AVFileDecoder* decoder, const VideoPicture& picture, double playPercent) {
        thread_local std::vector<uint8_t> rgb;
        if (const uint8_t* p = packedRGB24(picture, rgb))
            didReceivedVideoData(decoder, p, picture.width, picture.height, playPercent);
    }
    // RGB24 picture and its position in the file (0..1).
    virtual void didReceivedVideoData(AVFileDecoder* decoder, const uint8_t* rgb, int width, int height,
                                      double playPercent) {
        (void)decoder, (void)rgb, (void)width, (void)height, (void)playPercent;
    }
    virtual void didReceivedAudioData(AVFileDecoder* decoder, const uint8_t* pcm, int len, int sampleRate) {
        (void)decoder, (void)pcm, (void)len, (void)sampleRate;
    }
    virtual void didReceivedRecordData(AVFileDecoder* decoder, const uint8_t* data, int len, int width, int height,
                                       int frameRate) {
        (void)decoder, (void)data, (void)len, (void)width, (void)height, (void)frameRate;
    }
    // Required: true asks the owner to stop the device sending, false to let it continue.
    virtual void isPauseFileData(AVFileDecoder* decoder, bool pause) = 0;
};

// Back-pressure thresholds of the playback video queue.
constexpr uint32_t kFilePauseBytes = 4194304;
constexpr uint32_t kFileResumeBytes = 1048576;

class AVFileDecoder : public media_detail::PacedPipeline<AVFileDecoder, AVFileDecoderDelegate, 2> {
public:
    using time_point = std::chrono::system_clock::time_point;

    // initWithDelegate(delegate, clock): creates the decoder (play control normal) without
    // threads; the delegate is a plain pointer, or a shared one held until the last thread has
    // left (the stop does not wait). Releasing the last handle stops it.
    using PacedPipeline::initWithDelegate;

    // The lock the decoder is made and released under (set before the start); without one, a lock
    // of this decoder's own.
    void useDecoderLock(std::shared_ptr<AVDecoderLock> lock);
    // Starts the video and audio threads (once; never after a stop).
    void startDecodeThread() { startThreads(); }
    void inputToDecoder_data(const uint8_t* data, int length);
    // Stops the threads. No callback starts once it has returned, and a delegate given as a plain
    // pointer is no longer inside one (a call from that callback itself does not wait for itself);
    // a shared delegate is not waited for (see media_detail::PipelineDelegate).
    void stopDecodeThread() { stopThreads(); }

    void playSpeed_turnPause();
    void playSpeed_turnNormal();
    void playSpeed_turnSlow();
    void playSpeed_turnQuick();

    // The file's first and last moment; set before startDecodeThread.
    void setStartTime(time_point t) { m_startTime = t.time_since_epoch().count(); }
    void setEndTime(time_point t) { m_endTime = t.time_since_epoch().count(); }
    time_point startTime() const { return time_point(time_point::duration(m_startTime.load())); }
    time_point endTime() const { return time_point(time_point::duration(m_endTime.load())); }

    int playControl() const { return m_playControl; }
    int rate() const { return m_rate; }
    bool isPaused() const { return m_isPaused; }
    int videoQueueLength() { return frameQueue().length(); }
    uint32_t videoQueueBytes() { return frameQueue().dataLength(); }

private:
    friend class media_detail::PacedPipeline<AVFileDecoder, AVFileDecoderDelegate, 2>;
    static constexpr bool kStartsOnCreate = false;
    static constexpr auto loops() { return std::array{&AVFileDecoder::videoLoop, &AVFileDecoder::audioLoop}; }

    AVFileDecoder(AVFileDecoderDelegate* delegate, std::shared_ptr<AVFileDecoderDelegate> held,
                  std::shared_ptr<MediaClock> clock);
    media_detail::LockedQueue& frameQueue() { return queue(0); } // video
    media_detail::LockedQueue& audioQueue() { return queue(1); }
    void videoLoop();
    void audioLoop();
    void checkBackPressure();

    std::mutex m_decoderLockLock;
    std::shared_ptr<AVDecoderLock> m_decoderLock; // under m_decoderLockLock
    std::atomic<bool> m_isRevIFrame{false};
    std::atomic<bool> m_isPaused{false};
    std::atomic<int> m_playControl{1};
    std::atomic<bool> m_isPauseThread{false};
    std::atomic<int> m_rate{25};
    std::atomic<time_point::rep> m_startTime{0};
    std::atomic<time_point::rep> m_endTime{0};
    media_detail::ParserFeed m_pParser;
    PictureBuffer m_videoBuffer;
};
