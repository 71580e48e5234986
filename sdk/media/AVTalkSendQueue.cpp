#include "sdk/media/AVTalkSendQueue.h"

#include <algorithm>

AVTalkSendQueue::AVTalkSendQueue(AVTalkSendQueueDelegate* delegate, std::shared_ptr<AVTalkSendQueueDelegate> held,
                                 std::shared_ptr<MediaClock> clock)
    : m_delegate(delegate, std::move(held)), m_clock(clock ? std::move(clock) : MediaClock::system()) {}

std::shared_ptr<AVTalkSendQueue> AVTalkSendQueue::initWithDelegate(AVTalkSendQueueDelegate* delegate,
                                                                   std::shared_ptr<MediaClock> clock) {
    return create(delegate, nullptr, std::move(clock));
}

std::shared_ptr<AVTalkSendQueue> AVTalkSendQueue::initWithDelegate(std::shared_ptr<AVTalkSendQueueDelegate> delegate,
                                                                   std::shared_ptr<MediaClock> clock) {
    return create(nullptr, std::move(delegate), std::move(clock));
}

std::shared_ptr<AVTalkSendQueue> AVTalkSendQueue::create(AVTalkSendQueueDelegate* delegate,
                                                         std::shared_ptr<AVTalkSendQueueDelegate> held,
                                                         std::shared_ptr<MediaClock> clock) {
    auto handle = media_detail::make_pipeline<AVTalkSendQueue>(delegate, std::move(held), std::move(clock));
    auto self = handle->m_weakSelf.lock();
    if (!self) return handle;
    self->m_isRunThread = true;
    self->m_threads.spawn(self, &AVTalkSendQueue::sendLoop);
    return handle;
}

void AVTalkSendQueue::stopTalkQueueThread() {
    m_isRunThread = false;
    m_talkQueue.wakeAll();
    m_delegate.clear();
}

void AVTalkSendQueue::inputToTalkQueue_data(const uint8_t* data, int length) {
    m_pParser.feed(
        data, length, [] { return true; },
        [this](FrameInfo& info) {
            if (info.kind == kFrameKindAudio) m_talkQueue.insertCopy(info);
        });
}

void AVTalkSendQueue::sendLoop() {
    while (m_isRunThread) {
        FrameCopy frame;
        int n = 0;
        if (!m_talkQueue.take(&frame, &n)) {
            m_clock->idle(0.1, [this](double s) { m_talkQueue.waitForFrames(s); });
            continue;
        }
        const FrameInfo& info = frame.info();
        const double adjustment = n < m_rate ? 0.004 : n == m_rate ? 0 : -0.004;
        if (n > 2 * m_rate) m_isPacing = false; // for the rest of the talk
        const double t0 = m_clock->now();
        if (info.kind == kFrameKindAudio && info.codec == kAudioFormatG711A) {
            m_delegate.call(
                [&](AVTalkSendQueueDelegate* d) { d->didReceivedAudioData(this, info.frame, int(info.frame_size)); });
        }
        if (m_isPacing) {
            const double interval = 1.0 / m_rate;
            const double elapsed = m_clock->now() - t0;
            if (interval > elapsed) m_clock->sleep(std::max(0.0, interval - elapsed + adjustment));
        }
    }
    m_talkQueue.clear();
}
