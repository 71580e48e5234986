// FIFO of parsed frames, records stored by value, oldest first. A queued record's frame bytes are
// a private copy (frame_info_copy); whoever takes a record out frees it with frame_info_free. The
// queue has no lock of its own: its owner holds a lock around insert and deleteHead.
#pragma once

#include <cstdint>
#include <deque>

#include "sdk/media/FrameInfo.h"

class FrameQueue {
public:
    FrameQueue() = default;
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    int length() const { return int(m_frameArray.size()); }
    uint32_t dataLength() const { return m_dataLength; }
    // Appends a copy of the record (its frame bytes are not copied); answers 1.
    int insert(const FrameInfo* info);
    // Copies the oldest record out: 1, or 0 when empty.
    int getHead(FrameInfo* info) const;
    // Copies the oldest record out and removes it: 1, or 0 when empty.
    int deleteHead(FrameInfo* info);
    // Frees the frame copies of every queued record and empties the queue.
    void clear();

private:
    std::deque<FrameInfo> m_frameArray;
    uint32_t m_dataLength = 0;
};
