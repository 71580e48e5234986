// AVTalkSendQueue: paces the phone's own talk frames towards the device. Each queued G.711 A-law
// "QXAV" frame is handed whole to the owner, which sends it, one frame every 40 ms; once the
// queue has held more than 50 frames it forwards them back to back for the rest of the talk.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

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

class AVTalkSendQueue {
public:
    // Creates the queue and starts its thread. Releasing the last handle stops it.
    static std::shared_ptr<AVTalkSendQueue> initWithDelegate(AVTalkSendQueueDelegate* delegate,
                                                             std::shared_ptr<MediaClock> clock = MediaClock::system());
    // The same, holding the delegate until the thread has left (the stop does not wait).
    static std::shared_ptr<AVTalkSendQueue> initWithDelegate(std::shared_ptr<AVTalkSendQueueDelegate> delegate,
                                                             std::shared_ptr<MediaClock> clock = MediaClock::system());
    void inputToTalkQueue_data(const uint8_t* data, int length);
    // Stops the threads. No callback starts once it has returned, and a delegate given as a plain
    // pointer is no longer inside one (a call from that callback itself does not wait for itself);
    // a shared delegate is not waited for (see media_detail::PipelineDelegate).
    void stopTalkQueueThread();

    bool isPacing() const { return m_isPacing; }
    int queueLength() { return m_talkQueue.length(); }

private:
    template <class T, class... A>
    friend std::shared_ptr<T> media_detail::make_pipeline(A&&...);

    AVTalkSendQueue(AVTalkSendQueueDelegate* delegate, std::shared_ptr<AVTalkSendQueueDelegate> held,
                    std::shared_ptr<MediaClock> clock);
    static std::shared_ptr<AVTalkSendQueue> create(AVTalkSendQueueDelegate* delegate,
                                                   std::shared_ptr<AVTalkSendQueueDelegate> held,
                                                   std::shared_ptr<MediaClock> clock);
    void stopOnRelease() { stopTalkQueueThread(); }
    void sendLoop();

    std::weak_ptr<AVTalkSendQueue> m_weakSelf;
    media_detail::PipelineDelegate<AVTalkSendQueueDelegate> m_delegate;
    std::shared_ptr<MediaClock> m_clock;
    const int m_rate = 25;
    std::atomic<bool> m_isRunThread{false};
    std::atomic<bool> m_isPacing{true};
    media_detail::ParserFeed m_pParser;
    media_detail::LockedQueue m_talkQueue;
    media_detail::PipelineThreads m_threads;
};
