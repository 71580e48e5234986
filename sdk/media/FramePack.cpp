/*
 * Builds QXAV frames into a caller's buffer: a 24-byte header, the extension tags chosen by
 * m_dwExtType with a check tag over the payload, the payload, and a trailer of "qxav" and the
 * length. The header holds the type, the channel, a process-wide sequence number, the total
 * length, a local-time date word and a byte sum. The settings come first, and packFrame_inData
 * with a null buffer returns the size to allocate.
 */
#include "sdk/media/FramePack.h"

#include <array>
#include <atomic>
#include <cstring>

#include "sdk/base/ByteOrder.h"

namespace {

// One sequence counter for the whole process; the first frame carries 1.
std::atomic<uint32_t> g_sequence{0};

// Built once on first use; each entry is the CRC-32 of one byte under the reflected polynomial
// 0xEDB88320.
const std::array<uint32_t, 256>& crc_table() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

} // namespace

// Bits 0-5 hold the second, 6-11 the minute, 12-16 the hour, 17-21 the day, 22-25 the month (1-12)
// and 26-31 the years since 2000; e.g. 2024-03-05 puts 24, 3 and 5 in those fields.
uint32_t frame_date_word(const std::tm& t) {
    int year = t.tm_year + 1900;
    if (year < 2000) return 0x00421041;
    return (uint32_t(t.tm_sec) & 0x3f) | ((uint32_t(t.tm_min) & 0x3f) << 6) |
           ((uint32_t(t.tm_hour) & 0x1f) << 12) | ((uint32_t(t.tm_mday) & 0x1f) << 17) |
           ((uint32_t(t.tm_mon + 1) & 0xf) << 22) | ((uint32_t(year - 2000) & 0x3f) << 26);
}

void FramePack::setFrameInfo_chnNum(int chnNum, int frame_type, int check_type) {
    m_nChannel = chnNum;
    m_eFmType = frame_type;
    m_eCheckType = check_type;
}

void FramePack::setAuxiliarySubtype(int subtype) {
    if (m_eFmType == 0xf1) m_eFmSubType = subtype;
}

void FramePack::setFmExtType(int bits) { m_dwExtType |= uint32_t(bits); }

void FramePack::setFmExtInfo(int flag, const uint8_t* data) {
    // Tag data is kept only for a bit already set with setFmExtType; when flag has several bits,
    // only the first of picture size, playback and audio info is stored, from data's first 3
    // bytes.
    if (!data || (uint32_t(flag) & m_dwExtType) == 0) return;
    if (flag & kFmExtPicSize) {
        m_FmExPicSize = {data[0], data[1], data[2]};
    } else if (flag & kFmExtPlayBack) {
        m_FmExPlayBack = {data[0], data[1], data[2]};
    } else if (flag & kFmExtAudioInfo) {
        m_FmExAudioInfo = {data[0], data[1], data[2]};
    }
}

uint8_t FramePack::calExtLen() const {
    uint8_t len = 0;
    if (m_dwExtType & kFmExtPicSize) len += 4;
    if (m_dwExtType & kFmExtPlayBack) len += 4;
    if (m_dwExtType & kFmExtAudioInfo) len += 4;
    // Any check type other than kCheckNone reserves the 8-byte 0x88 tag; e.g. audio info plus
    // CRC-32 gives 4 + 8 = 12.
    if (m_eCheckType != kCheckNone) len += 8;
    return len;
}

int FramePack::check(const uint8_t* bytes, int64_t length, int check_type, uint32_t* value) {
    if (!bytes || length <= 0 || !value) return 0;
    switch (check_type) {
    case kCheckSum: {
        uint32_t sum = 0;
        for (int64_t i = 0; i < length; ++i) sum += bytes[i];
        *value = sum;
        return 1;
    }
    case kCheckXor: {
        uint8_t x = 0;
        for (int64_t i = 0; i < length; ++i) x ^= bytes[i];
        *value = x;
        return 1;
    }
    case kCheckCRC32:
        *value = checkCRC32Table(bytes, uint32_t(length));
        return 1;
    default:
        return 0;
    }
}

uint32_t FramePack::checkCRC32Table(const uint8_t* bytes, uint32_t length) {
    if (!bytes || length == 0) return 0;
    const auto& t = crc_table();
    uint32_t c = 0xffffffffu;
    for (uint32_t i = 0; i < length; ++i) c = t[(c ^ bytes[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void FramePack::writeFmExtData(uint8_t* frame, uint32_t check_value) const {
    uint8_t* p = frame + 24;
    if (m_dwExtType & kFmExtPicSize) {
        p[0] = 0x80;
        p[1] = m_FmExPicSize.byEcodeType;
        p[2] = m_FmExPicSize.byWidth;
        p[3] = m_FmExPicSize.byHeight;
        p += 4;
    }
    if (m_dwExtType & kFmExtPlayBack) {
        p[0] = 0x81;
        p[1] = m_FmExPlayBack.byReserve;
        p[2] = m_FmExPlayBack.byEncodeType;
        p[3] = m_FmExPlayBack.byFramesPerSec;
        p += 4;
    }
    if (m_dwExtType & kFmExtAudioInfo) {
        p[0] = 0x83;
        p[1] = m_FmExAudioInfo.byTrack;
        p[2] = m_FmExAudioInfo.byFarmat;
        p[3] = m_FmExAudioInfo.byFreq;
        p += 4;
    }
    // The check tag always comes last: the value little-endian in bytes 1-4, bytes 5-6 zero, the
    // check type in byte 7.
    p[0] = 0x88;
    kry::put_le32(p + 1, check_value);
    p[5] = 0;
    p[6] = 0;
    p[7] = uint8_t(m_eCheckType);
}

int FramePack::packFrame_inData(const uint8_t* inData, uint32_t inLen, uint8_t* outData, uint32_t* outLen) {
    if (!outLen) return -1;
    // A null outData is a size query and needs no input; a real pack needs a non-empty payload and
    // a non-zero buffer length.
    if (outData && (!inData || inLen == 0 || *outLen == 0)) return -1;
    if (m_eFmType == 0) return -3;
    const uint32_t ext = calExtLen();
    // Sized in 64 bits so a huge inLen cannot wrap; e.g. a 160-byte payload with 12 extension
    // bytes gives 24 + 12 + 160 + 8 = 204.
    const uint64_t size64 = 24ull + ext + inLen + 8;
    if (size64 > 0x7fffffffull) return -1;
    const uint32_t size = uint32_t(size64);
    if (!outData) {
        *outLen = size;
        return 0;
    }
    if (*outLen < size) return -2;

    std::memset(outData, 0, size);
    std::memcpy(outData, "QXAV", 4);
    outData[4] = uint8_t(m_eFmType);
    outData[5] = m_eFmType == 0xf1 ? uint8_t(m_eFmSubType) : 0;
    outData[6] = uint8_t(m_nChannel);
    outData[7] = 0;
    // Pre-increment, so the first frame carries 1; every FramePack in the process shares the
    // counter.
    kry::put_le32(outData + 8, ++g_sequence);
    kry::put_le32(outData + 12, size);

    std::time_t now = m_now ? m_now() : std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    m_time = frame_date_word(local);
    kry::put_le32(outData + 16, m_time);

    outData[22] = ext;
    uint8_t sum = 0;
    // Byte 23 is the 8-bit wrapping sum of bytes 0-22.
    for (int i = 0; i < 23; ++i) sum = uint8_t(sum + outData[i]);
    outData[23] = sum;

    if (ext != 0) {
        uint32_t value = 0;
        // Tags are written only when the check succeeds; otherwise the extension area stays as
        // zeroed above.
        if (check(inData, inLen, m_eCheckType, &value)) writeFmExtData(outData, value);
    }
    std::memcpy(outData + 24 + ext, inData, inLen);
    std::memcpy(outData + size - 8, "qxav", 4);
    kry::put_le32(outData + size - 4, size);
    return int(size);
}
