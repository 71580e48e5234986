/*
 * Parses the talk bytes, queues only their audio frames, and the send loop passes each queued
 * frame whole to the delegate through pacedAudioLoop at kRate with m_isPacing.
 */
#include "sdk/media/AVTalkSendQueue.h"

void AVTalkSendQueue::inputToTalkQueue_data(const uint8_t* data, int length) {
    m_pParser.feed(
        data, length, [] { return true; },
        [this](FrameInfo& info) {
            if (info.kind == kFrameKindAudio) talkQueue().insertCopy(info);
        });
}

void AVTalkSendQueue::sendLoop() {
    pacedAudioLoop(talkQueue(), kRate, m_isPacing, [&](const FrameInfo& info) {
        m_delegate.call(
            [&](AVTalkSendQueueDelegate* d) { d->didReceivedAudioData(this, info.frame, int(info.frame_size)); });
    });
}
