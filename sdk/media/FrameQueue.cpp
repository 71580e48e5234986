#include "sdk/media/FrameQueue.h"

FrameQueue::~FrameQueue() { clear(); }

int FrameQueue::insert(const FrameInfo* info) {
    if (!info) return 0;
    m_frameArray.push_back(*info);
    m_dataLength += info->frame_size;
    return 1;
}

int FrameQueue::getHead(FrameInfo* info) const {
    if (m_frameArray.empty()) return 0;
    if (info) *info = m_frameArray.front();
    return 1;
}

int FrameQueue::deleteHead(FrameInfo* info) {
    if (m_frameArray.empty()) return 0;
    FrameInfo head = m_frameArray.front();
    m_frameArray.pop_front();
    m_dataLength -= head.frame_size;
    if (info) {
        *info = head;
    } else {
        frame_info_free(head);
    }
    return 1;
}

void FrameQueue::clear() {
    for (auto& f : m_frameArray) frame_info_free(f);
    m_frameArray.clear();
    m_dataLength = 0;
}
