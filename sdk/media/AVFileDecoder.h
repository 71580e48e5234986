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
#include "sdk/media/qxh264dec.h"

class AVFileDecoder;

class AVFileDecoderDelegate {
public:
    virtual ~AVFileDecoderDelegate() = default;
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

class AVFileDecoder {
public:
    using time_point = std::chrono::system_clock::time_point;

    // Creates the decoder (play control normal) without threads. Releasing the last handle stops it.
    static std::shared_ptr<AVFileDecoder> initWithDelegate(AVFileDecoderDelegate* delegate,
                                                           std::shared_ptr<MediaClock> clock = MediaClock::system());
    // The same, holding the delegate until the last thread has left (the stop does not wait).
    static std::shared_ptr<AVFileDecoder> initWithDelegate(std::shared_ptr<AVFileDecoderDelegate> delegate,
                                                           std::shared_ptr<MediaClock> clock = MediaClock::system());

    // Starts the video and audio threads (once; never after a stop).
    void startDecodeThread();
    void inputToDecoder_data(const uint8_t* data, int length);
    // Stops the threads. No callback starts once it has returned, and a delegate given as a plain
    // pointer is no longer inside one (a call from that callback itself does not wait for itself);
    // a shared delegate is not waited for (see media_detail::PipelineDelegate).
    void stopDecodeThread();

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
    int videoQueueLength() { return m_frameQueue.length(); }
    uint32_t videoQueueBytes() { return m_frameQueue.dataLength(); }

private:
    template <class T, class... A>
    friend std::shared_ptr<T> media_detail::make_pipeline(A&&...);

    AVFileDecoder(AVFileDecoderDelegate* delegate, std::shared_ptr<AVFileDecoderDelegate> held,
                  std::shared_ptr<MediaClock> clock);
    void stopOnRelease() { stopDecodeThread(); }
    void videoLoop();
    void audioLoop();
    void pace(media_detail::LockedQueue& queue, double seconds);
    void checkBackPressure();

    std::weak_ptr<AVFileDecoder> m_weakSelf;
    media_detail::PipelineDelegate<AVFileDecoderDelegate> m_delegate;
    std::shared_ptr<AVDecoderLock> m_decoderLock;
    std::shared_ptr<MediaClock> m_clock;
    std::atomic<bool> m_isRevIFrame{false};
    std::atomic<bool> m_isPaused{false};
    std::atomic<int> m_playControl{1};
    std::atomic<bool> m_isPauseThread{false};
    std::atomic<int> m_rate{25};
    std::atomic<bool> m_isRunThread{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<time_point::rep> m_startTime{0};
    std::atomic<time_point::rep> m_endTime{0};
    media_detail::ParserFeed m_pParser;
    media_detail::LockedQueue m_frameQueue;
    media_detail::LockedQueue m_audioQueue;
    PictureBuffer m_videoBuffer;
    media_detail::PipelineThreads m_threads;
};
