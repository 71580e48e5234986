/*
 * A deque of FrameCopy records, oldest in front, with m_dataLength kept as the sum of their
 * frame_size values.
 */
#include "sdk/media/FrameQueue.h"

#include <utility>

int FrameQueue::insert(FrameCopy frame) {
    if (!frame) return 0;
    m_dataLength += frame->frame_size;
    m_frameArray.push_back(std::move(frame));
    return 1;
}

int FrameQueue::getHead(FrameInfo* info) const {
    if (m_frameArray.empty()) return 0;
    if (info) *info = m_frameArray.front().info();
    return 1;
}

int FrameQueue::deleteHead(FrameCopy* frame) {
    if (m_frameArray.empty()) return 0;
    // Read before the front's record may be moved out to *frame.
    m_dataLength -= m_frameArray.front()->frame_size;
    if (frame) *frame = std::move(m_frameArray.front());
    m_frameArray.pop_front();
    return 1;
}

void FrameQueue::clear() {
    m_frameArray.clear();
    m_dataLength = 0;
}
