// AVTalkSendQueue: paces the phone's own talk frames towards the device. Each queued G.711 A-law
// "QXAV" frame is handed whole to the owner, which sends it, one frame every 40 ms; once the
// queue has held more than 50 frames it forwards them back to back for the rest of the talk.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "sdk/media/MediaClock.h"
#include "sdk/media/MediaPipeline.h"

class AVTalkSendQueue;

class AVTalkSendQueueDelegate {
public:
    virtual ~AVTalkSendQueueDelegate() = default;
    // The whole media frame, header to trailer.
    virtual void didReceivedAudioData(AVTalkSendQueue* queue, const uint8_t* frame, int len) {
        (void)queue, (void)frame, (void)len;
    }
};

class AVTalkSendQueue : public media_detail::PacedPipeline<AVTalkSendQueue, AVTalkSendQueueDelegate, 1> {
public:
    // initWithDelegate(delegate, clock): creates the queue and starts its thread; the delegate is
    // a plain pointer, or a shared one held until the thread has left (the stop does not wait).
    // Releasing the last handle stops it.
    using PacedPipeline::initWithDelegate;

    void inputToTalkQueue_data(const uint8_t* data, int length);
    // Stops the threads. No callback starts once it has returned, and a delegate given as a plain
    // pointer is no longer inside one (a call from that callback itself does not wait for itself);
    // a shared delegate is not waited for (see media_detail::PipelineDelegate).
    void stopTalkQueueThread() { stopThreads(); }

    bool isPacing() const { return m_isPacing; }
    int queueLength() { return talkQueue().length(); }

private:
    friend class media_detail::PacedPipeline<AVTalkSendQueue, AVTalkSendQueueDelegate, 1>;
    static constexpr bool kStartsOnCreate = true;
    static constexpr auto loops() { return std::array{&AVTalkSendQueue::sendLoop}; }

    AVTalkSendQueue(AVTalkSendQueueDelegate* delegate, std::shared_ptr<AVTalkSendQueueDelegate> held,
                    std::shared_ptr<MediaClock> clock)
        : PacedPipeline(delegate, std::move(held), std::move(clock)) {}
    media_detail::LockedQueue& talkQueue() { return queue(0); }
    void sendLoop();

    static constexpr int kRate = 25;
    std::atomic<bool> m_isPacing{true};
    media_detail::ParserFeed m_pParser;
};
