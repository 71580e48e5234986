/*
 * Decodes the device's 32-byte system attribute record and edits per-channel switches inside
 * binary configuration sets made of fixed-size records. Readers and the matching apply functions
 * use the same record count, which is whole records only, capped at kConfigMaxChannels. A write
 * changes bytes in place and never resizes the set. Event kinds map to wire subtype numbers and to
 * record layouts that depend on the channel count.
 */
#include "sdk/protocol/DeviceConfig.h"

#include "sdk/base/ByteOrder.h"

#include <algorithm>
#include <cstring>

bool __sysattr_t::read(const uint8_t* p, size_t len, __sysattr_t& out) {
    // Fields are read at fixed offsets 0 to 31 into a local record, and out is assigned only when
    // the whole read succeeds.
    if (!p || len < kSize) return false;
    __sysattr_t a;
    a.iVerMaj = p[0];
    a.iVerSub = p[1];
    a.iVideoInCaps = p[2];
    a.iAudioInCaps = p[3];
    a.iAlarmInCaps = p[4];
    a.iAlarmOutCaps = p[5];
    a.iIdePortNum = p[6];
    a.iAetherNetPortNum = p[7];
    a.iUsbPortNum = p[8];
    a.iComPortNum = p[9];
    a.iParallelPortNum = p[10];
    a.iMatrixOutNum = p[11];
    a.year = kry::get_le16(p + 12);
    a.month = p[14];
    a.day = p[15];
    a.iVerUser = p[16];
    a.iVerModify = p[17];
    std::memcpy(a.iWebVersion, p + 18, 4);
    std::memcpy(a.OEM, p + 22, 3);
    a.iReserved_01 = p[25];
    a.iReserved_02 = p[26];
    a.iReserved_03 = p[27];
    a.iReserved_04 = p[28];
    a.iReserved_05 = p[29];
    a.iIsMutiEthIf = p[30];
    a.chHardVersion = p[31];
    out = a;
    return true;
}

std::string __sysattr_t::buildDateText() const {
    // Month and day are written without zero padding.
    return std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
}

namespace {

size_t recordCount(size_t setSize, size_t recordSize) {
    if (recordSize == 0) return 0;
    // A trailing partial record is ignored; for example, 250 bytes with 100-byte records give 2.
    return std::min<size_t>(setSize / recordSize, kConfigMaxChannels);
}

} // namespace

DeviceBaseConfig captureConfigFromRecords(const std::vector<uint8_t>& set) {
    DeviceBaseConfig c;
    const size_t n = recordCount(set.size(), kCaptureRecordSize);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* r = set.data() + i * kCaptureRecordSize;
        // The audio switch is bit 1 of byte 12 for the main stream and of byte 36 for the sub
        // stream.
        c.mainAudio[i] = int8_t((r[12] >> 1) & 1);
        c.subAudio[i] = int8_t((r[36] >> 1) & 1);
    }
    return c;
}

void applyCaptureConfig(std::vector<uint8_t>& set, const DeviceBaseConfig& config) {
    const size_t n = recordCount(set.size(), kCaptureRecordSize);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* r = set.data() + i * kCaptureRecordSize;
        // Only bit 0x02 changes, and the other bits of each byte keep the device's values.
        r[12] = uint8_t(config.mainAudio[i] ? (r[12] | 0x02) : (r[12] & ~0x02));
        r[36] = uint8_t(config.subAudio[i] ? (r[36] | 0x02) : (r[36] & ~0x02));
    }
}

// This mapping and eventKindFromSubType are inverses, so a change to one needs the same change to
// the other.
int eventSubType(EventKind kind) {
    switch (kind) {
    case EventKind::Motion:
        return 4;
    case EventKind::VideoLoss:
        return 6;
    case EventKind::Occlusion:
        return 5;
    case EventKind::LocalAlarm:
        return 1;
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

bool eventKindFromSubType(int subType, EventKind& out) {
    switch (subType) {
    case 4:
        out = EventKind::Motion;
        return true;
    case 6:
        out = EventKind::VideoLoss;
        return true;
    case 5:
        out = EventKind::Occlusion;
        return true;
    case 1:
        out = EventKind::LocalAlarm;
        return true;
    default:
        return false;
    }
}

EventRecordLayout eventRecordLayout(EventKind kind, int channelCount) {
    // More than 16 channels selects the wider records; exactly 16 still uses the narrow ones.
    const bool wide = channelCount > 16;
    switch (kind) {
    case EventKind::Motion:
        return wide ? EventRecordLayout{512, 496} : EventRecordLayout{384, 368};
    case EventKind::VideoLoss:
        return wide ? EventRecordLayout{380, 364} : EventRecordLayout{252, 236};
    case EventKind::Occlusion:
    case EventKind::LocalAlarm:
        return wide ? EventRecordLayout{384, 368} : EventRecordLayout{256, 240};
    }
    // If the layout's recordSize is zero, recordCount gives no records, so the readers and writers
    // touch nothing.
    return {};
}

EventPushEnable eventPushEnableFromRecords(const std::vector<uint8_t>& set, EventKind kind,
                                           int channelCount) {
    EventPushEnable e;
    const EventRecordLayout lay = eventRecordLayout(kind, channelCount);
    const size_t n = recordCount(set.size(), lay.recordSize);
    for (size_t i = 0; i < n; ++i)
        e.enable[i] = int8_t(set[i * lay.recordSize + lay.switchOffset]);
    return e;
}

void applyEventPushEnable(std::vector<uint8_t>& set, EventKind kind, int channelCount,
                          const EventPushEnable& config) {
    const EventRecordLayout lay = eventRecordLayout(kind, channelCount);
    const size_t n = recordCount(set.size(), lay.recordSize);
    for (size_t i = 0; i < n; ++i)
        kry::put_le32(set.data() + i * lay.recordSize + lay.switchOffset,
                      uint32_t(int32_t(config.enable[i])));
}
