// AVFileDownDecoder: hands the raw H.264 frames of a recorded file being downloaded to its owner,
// with each frame's position in the file, as fast as they come; nothing is decoded or paced. When
// the device has sent the whole file (isEnd) and the queue is empty, it reports the end
// (position 1.0, no payload) every 0.1 s until stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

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

class AVFileDownDecoder : public media_detail::PacedPipeline<AVFileDownDecoder, AVFileDownDecoderDelegate, 1> {
public:
    using time_point = std::chrono::system_clock::time_point;

    // initWithDelegate(delegate, clock): creates the decoder without threads; the delegate is a
    // plain pointer, or a shared one held until the thread has left (the stop does not wait).
    // Releasing the last handle stops it.
    using PacedPipeline::initWithDelegate;

    // Starts the download thread (once; never after a stop).
    void startDecodeThread() { startThreads(); }
    void inputToDecoder_data(const uint8_t* data, int length);
    // Stops the threads. No callback starts once it has returned, and a delegate given as a plain
    // pointer is no longer inside one (a call from that callback itself does not wait for itself);
    // a shared delegate is not waited for (see media_detail::PipelineDelegate).
    void stopDecodeThread() { stopThreads(); }

    void setIsEnd(bool end) { m_isEnd = end; }
    bool isEnd() const { return m_isEnd; }
    void setStartTime(time_point t) { m_startTime = t.time_since_epoch().count(); }
    void setEndTime(time_point t) { m_endTime = t.time_since_epoch().count(); }
    time_point startTime() const { return time_point(time_point::duration(m_startTime.load())); }
    time_point endTime() const { return time_point(time_point::duration(m_endTime.load())); }
    int videoQueueLength() { return frameQueue().length(); }

private:
    friend class media_detail::PacedPipeline<AVFileDownDecoder, AVFileDownDecoderDelegate, 1>;
    static constexpr bool kStartsOnCreate = false;
    static constexpr auto loops() { return std::array{&AVFileDownDecoder::videoLoop}; }

    AVFileDownDecoder(AVFileDownDecoderDelegate* delegate, std::shared_ptr<AVFileDownDecoderDelegate> held,
                      std::shared_ptr<MediaClock> clock)
        : PacedPipeline(delegate, std::move(held), std::move(clock)) {}
    media_detail::LockedQueue& frameQueue() { return queue(0); }
    void videoLoop();

    std::atomic<bool> m_isRevIFrame{false};
    std::atomic<bool> m_isEnd{false};
    std::atomic<time_point::rep> m_startTime{0};
    std::atomic<time_point::rep> m_endTime{0};
    media_detail::ParserFeed m_pParser;
};
