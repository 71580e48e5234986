// FIFO of parsed frames, oldest first. Each queued record owns its copy of the frame bytes
// (FrameCopy); taking a record out hands that copy to the taker. The queue has no lock of its own:
// its owner holds a lock around insert and deleteHead.
#pragma once

#include <cstdint>
#include <deque>

#include "sdk/media/FrameInfo.h"

class FrameQueue {
public:
    FrameQueue() = default;
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    int length() const { return int(m_frameArray.size()); }
    uint32_t dataLength() const { return m_dataLength; }
    // Appends the record with its bytes; answers 1, or 0 for an empty copy (nothing queued).
    int insert(FrameCopy frame);
    // The oldest record (its bytes stay queued): 1, or 0 when empty.
    int getHead(FrameInfo* info) const;
    // Removes the oldest record and hands it to *frame (dropped when frame is null): 1, or 0 when empty.
    int deleteHead(FrameCopy* frame);
    // Drops every queued record.
    void clear();

private:
    std::deque<FrameCopy> m_frameArray;
    uint32_t m_dataLength = 0;
};
