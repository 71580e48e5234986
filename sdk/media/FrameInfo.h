// One parsed media frame, as the frame parser returns it and the decoders queue it by value.
// A plain record: the pointers refer either to the parser's frame buffer (valid until the next
// frame_parser_next_frame on that parser) or to a private copy owned by a FrameCopy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct FrameInfo {
    uint8_t* frame = nullptr;   // first byte of the whole frame
    uint8_t* payload = nullptr; // first payload byte (frame + 24 + extension length)
    uint32_t frame_size = 0;    // total length
    uint32_t payload_size = 0;  // total length - 32 - extension length
    uint32_t kind = 0;          // 1 video, 2 audio, 0 any other frame type
    uint32_t sub_kind = 0;      // video: 1 I-frame, 2 P-frame
    uint32_t codec = 0;         // encode type or audio format from the tags
    uint32_t year = 0;          // years since 2000
    uint32_t month = 0;
    uint32_t day = 0;
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
    uint32_t frame_rate = 0;    // frames per second (I-frames)
    int32_t width = 0;          // picture size in pixels (I-frames)
    int32_t height = 0;
    uint32_t audio_track = 0;     // track byte of tag 0x83
    uint32_t audio_rate_code = 0; // frequency code of tag 0x83 (2 = 8000 Hz)
    uint32_t video_codec = 0;     // video: kVideoCodecH264 (the recorders' streams) or kVideoCodecH265
};

// Frame kinds and codes carried in the records.
enum : uint32_t {
    kFrameKindOther = 0,
    kFrameKindVideo = 1,
    kFrameKindAudio = 2,
    kFrameSubKindI = 1,
    kFrameSubKindP = 2,
    kAudioFormatG711A = 14,
    // 16-bit little-endian PCM, mono, at the rate of audio_rate_code: sound a camera's own codec
    // (G.711 mu-law, AAC) was decoded into before it was queued. Beyond the tags' byte values.
    kAudioFormatPcm16 = 0x100,
    kAudioRateCode8000 = 2,
    kVideoCodecH264 = 0,
    kVideoCodecH265 = 1,
};

// Bounds of a decoded picture: larger ones are refused by the decoder (and never reach a buffer).
inline constexpr int kMaxPictureSide = 8192;
inline constexpr int64_t kMaxPicturePixels = 4096 * 4096;

// Frame type bytes (header byte 4).
enum : uint8_t {
    kFrameTypeVideoI = 0xfd,
    kFrameTypeVideoP = 0xfc,
    kFrameTypeAudio = 0xf0,
    kFrameTypeAux = 0xf1,
};

// Zero bytes that follow the frame bytes of a copy: what the H.264 decoder may read past the end of
// its input, so a payload can be handed to it in place.
inline constexpr uint32_t kFrameCopyPadding = 64;

// A record that owns a private copy of its frame bytes (the parser's buffer is reused by the next
// frame): frame_size + kFrameCopyPadding bytes, the padding zeroed, with frame and payload pointing
// into the copy. The bytes go when the copy goes, or are handed on with releaseBytes.
class FrameCopy {
public:
    FrameCopy() = default;
    // Copies the record and its frame bytes; an empty copy (null pointers) when the source has none.
    explicit FrameCopy(const FrameInfo& src);
    FrameCopy(FrameCopy&& other) noexcept;
    FrameCopy& operator=(FrameCopy&& other) noexcept;
    FrameCopy(const FrameCopy&) = delete;
    FrameCopy& operator=(const FrameCopy&) = delete;
    ~FrameCopy() = default;

    explicit operator bool() const { return m_bytes != nullptr; }
    const FrameInfo& info() const { return m_info; }
    const FrameInfo* operator->() const { return &m_info; }
    // Length of the owned block: frame_size + kFrameCopyPadding, or 0 when empty.
    size_t blockSize() const { return m_bytes ? size_t(m_info.frame_size) + kFrameCopyPadding : 0; }
    // Hands the block over (to a decoder that takes it without copying); the record keeps its
    // fields, its pointers are nulled.
    std::unique_ptr<uint8_t[]> releaseBytes();
    // When the frame came in, in the seconds of the clock of whoever queued it (0: not noted).
    double arrivedAt() const { return m_arrivedAt; }
    void setArrivedAt(double t) { m_arrivedAt = t; }

private:
    FrameInfo m_info;
    std::unique_ptr<uint8_t[]> m_bytes;
    double m_arrivedAt = 0;
};
