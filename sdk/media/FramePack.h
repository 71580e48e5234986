// FramePack builds one "QXAV" media frame around a payload: 24-byte header, extension tags, the
// payload and the 8-byte trailer. The talk sender makes one per frame.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

// Tag set bits (m_dwExtType).
enum : int {
    kFmExtPicSize = 1,   // tag 0x80
    kFmExtPlayBack = 2,  // tag 0x81
    kFmExtAudioInfo = 4, // tag 0x83
};

// Check types of tag 0x88.
enum : int {
    kCheckNone = -1,
    kCheckSum = 0,
    kCheckXor = 1,
    kCheckCRC32 = 2,
};

struct FmExPicSize {
    uint8_t byEcodeType = 0;
    uint8_t byWidth = 0;  // width / 8
    uint8_t byHeight = 0; // height / 8
};
struct FmExPlayBack {
    uint8_t byReserve = 0;
    uint8_t byEncodeType = 0;
    uint8_t byFramesPerSec = 0;
};
struct FmExAudioInfo {
    uint8_t byTrack = 0;
    uint8_t byFarmat = 0;
    uint8_t byFreq = 0;
};

// Packs calendar fields into the 32-bit frame date word; a year before 2000 gives 0x00421041
// (2000-01-01 01:01:01).
uint32_t frame_date_word(const std::tm& local);

class FramePack {
public:
    FramePack() = default;

    void setFrameInfo_chnNum(int chnNum, int frame_type, int check_type);
    void setAuxiliarySubtype(int subtype);
    void setFmExtType(int bits);
    void setFmExtInfo(int flag, const uint8_t* data);
    uint8_t calExtLen() const;
    // 1 when a value was computed (types 0, 1, 2); 0 for null bytes, a length of 0 or less, or
    // any other type.
    static int check(const uint8_t* bytes, int64_t length, int check_type, uint32_t* value);
    static uint32_t checkCRC32Table(const uint8_t* bytes, uint32_t length);
    void writeFmExtData(uint8_t* frame, uint32_t check_value) const;
    // 0 after a size query (null outData), the frame length after a pack, -1 bad arguments, -2
    // buffer too small, -3 frame type not set.
    int packFrame_inData(const uint8_t* inData, uint32_t inLen, uint8_t* outData, uint32_t* outLen);

    // The clock that stamps frames (local calendar time); the system clock unless replaced.
    void setClock(std::function<std::time_t()> now) { m_now = std::move(now); }

    int m_eFmType = 0;
    int m_eFmSubType = 0;
    int m_eCheckType = kCheckNone;
    int m_nChannel = -1;
    FmExPicSize m_FmExPicSize;
    FmExPlayBack m_FmExPlayBack;
    FmExAudioInfo m_FmExAudioInfo;
    uint32_t m_time = 0;
    uint32_t m_dwExtType = 0;

private:
    std::function<std::time_t()> m_now;
};
