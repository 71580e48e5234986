#include "sdk/protocol/DirInfo.h"

#include "sdk/base/ByteOrder.h"

#include <algorithm>
#include <cstring>

uint32_t DirInfo::fileLength() const {
    return kry::get_le32(bytes.data() + 12);
}

DirInfo DirInfo::fromBytes(const uint8_t* p) {
    DirInfo d;
    std::memcpy(d.bytes.data(), p, kSize);
    return d;
}

int appendRecordListEntries(const uint8_t* packet, size_t len, const std::tm& endLocal,
                            std::vector<DirInfo>& out) {
    constexpr size_t kHeader = 32;
    if (!packet || len < kHeader) return 0;
    const uint64_t declared = kry::get_le32(packet + 4);
    if (declared < 1) return 0;
    const uint64_t payload = std::min<uint64_t>(declared, len - kHeader);
    if (payload < DirInfo::kSize) return 0;
    const int endYear = endLocal.tm_year + 1900;
    const int endMonth = endLocal.tm_mon + 1;
    const int endSeconds = endLocal.tm_hour * 3600 + endLocal.tm_min * 60 + endLocal.tm_sec;
    int added = 0;
    for (uint64_t off = 0; off + DirInfo::kSize <= payload; off += DirInfo::kSize) {
        const DirInfo entry = DirInfo::fromBytes(packet + kHeader + off);
        const DateTime start = entry.startTime();
        if (start.fullYear() != endYear || start.month() != endMonth || start.day() != endLocal.tm_mday)
            continue;
        const int startSeconds = start.hour() * 3600 + start.minute() * 60 + start.second();
        if (startSeconds >= endSeconds) continue;
        out.push_back(entry);
        ++added;
    }
    return added;
}
