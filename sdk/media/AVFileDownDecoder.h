// AVFileDownDecoder: hands the raw H.264 frames of a recorded file being downloaded to its owner,
// with each frame's position in the file, as fast as they come; nothing is decoded or paced. When
// the device has sent the whole file (isEnd) and the queue is empty, it reports the end
// (position 1.0, no payload) every 0.1 s until stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "sdk/media/MediaClock.h"
#include "sdk/media/MediaPipeline.h"

class AVFileDownDecoder;

class AVFileDownDecoderDelegate {
public:
    virtual ~AVFileDownDecoderDelegate() = default;
    // data is null (and every size 0, position 1.0) for the end of the download.
    virtual void didReceivedVideoData(AVFileDownDecoder* decoder, const uint8_t* data, int len, int width, int height,
                                      int frameRate, double playPercent) {
        (void)decoder, (void)data, (void)len, (void)width, (void)height, (void)frameRate, (void)playPercent;
    }
};

class AVFileDownDecoder {
public:
    using time_point = std::chrono::system_clock::time_point;

    // Creates the decoder without threads. Releasing the last handle stops it.
    static std::shared_ptr<AVFileDownDecoder> initWithDelegate(AVFileDownDecoderDelegate* delegate,
                                                               std::shared_ptr<MediaClock> clock = MediaClock::system());
    // The same, holding the delegate until the thread has left (the stop does not wait).
    static std::shared_ptr<AVFileDownDecoder> initWithDelegate(std::shared_ptr<AVFileDownDecoderDelegate> delegate,
                                                               std::shared_ptr<MediaClock> clock = MediaClock::system());

    // Starts the download thread (once; never after a stop).
    void startDecodeThread();
    void inputToDecoder_data(const uint8_t* data, int length);
    // Stops the threads. No callback starts once it has returned, and a delegate given as a plain
    // pointer is no longer inside one (a call from that callback itself does not wait for itself);
    // a shared delegate is not waited for (see media_detail::PipelineDelegate).
    void stopDecodeThread();

    void setIsEnd(bool end) { m_isEnd = end; }
    bool isEnd() const { return m_isEnd; }
    void setStartTime(time_point t) { m_startTime = t.time_since_epoch().count(); }
    void setEndTime(time_point t) { m_endTime = t.time_since_epoch().count(); }
    time_point startTime() const { return time_point(time_point::duration(m_startTime.load())); }
    time_point endTime() const { return time_point(time_point::duration(m_endTime.load())); }
    int videoQueueLength() { return m_frameQueue.length(); }

private:
    template <class T, class... A>
    friend std::shared_ptr<T> media_detail::make_pipeline(A&&...);

    AVFileDownDecoder(AVFileDownDecoderDelegate* delegate, std::shared_ptr<AVFileDownDecoderDelegate> held,
                      std::shared_ptr<MediaClock> clock);
    void stopOnRelease() { stopDecodeThread(); }
    void videoLoop();

    std::weak_ptr<AVFileDownDecoder> m_weakSelf;
    media_detail::PipelineDelegate<AVFileDownDecoderDelegate> m_delegate;
    std::shared_ptr<MediaClock> m_clock;
    std::atomic<bool> m_isRevIFrame{false};
    std::atomic<bool> m_isRunThread{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_isEnd{false};
    std::atomic<time_point::rep> m_startTime{0};
    std::atomic<time_point::rep> m_endTime{0};
    media_detail::ParserFeed m_pParser;
    media_detail::LockedQueue m_frameQueue;
    media_detail::PipelineThreads m_threads;
};
