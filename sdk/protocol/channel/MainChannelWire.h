// Wire constants shared by the control connection's source files.
#pragma once

#include "sdk/protocol/QXData.h"

namespace main_channel_detail {

constexpr int kHeader = QXData::kHeaderLength;
constexpr int kTimeoutResult = -3;

// Kind of each record set on the wire.
struct RecordWire {
    int type;
    int subType;
};
constexpr RecordWire kRecordWire[] = {{127, 0}, {124, 4}, {124, 6}, {124, 5}, {124, 1}};

// A command's result: 1 once sent, else the send's code.
inline int sentOrCode(int r) { return r < 0 ? r : 1; }

} // namespace main_channel_detail
