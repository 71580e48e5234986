// The one rule for what a key frame is, per codec, for every kind's streams and the recordings.
//
// Frames are Annex B byte streams: each unit follows a start code, two or more zero bytes then
// 0x01 (three- and four-byte start codes alike); a unit runs up to the zeros of the next start
// code. A unit shorter than its codec's header (one byte for H.264, two for H.265) is truncated
// and counts as nothing; so do bytes before the first start code.
//
// A key frame holds a picture that decodes without earlier ones: H.264 an IDR slice (type 5),
// H.265 an IRAP picture (types 16-23: BLA, IDR, CRA and the reserved IRAP types). Parameter sets
// (H.264 SPS 7 and PPS 8, H.265 VPS 32, SPS 33, PPS 34) are no picture: a frame of parameter sets
// and a picture that needs earlier ones is no key frame, nor is a frame of parameter sets alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kry {

// The stream codecs the rule knows, with the values the media frames carry.
enum class NalCodec : int { H264 = 0, H265 = 1 };

// A unit's type from its first header byte.
constexpr int nalUnitType(NalCodec codec, uint8_t firstByte) {
    return codec == NalCodec::H265 ? (firstByte >> 1) & 0x3F : firstByte & 0x1F;
}
// A unit of this type is a picture that decodes on its own.
constexpr bool isKeyPictureUnit(NalCodec codec, int type) {
    return codec == NalCodec::H265 ? type >= 16 && type <= 23 : type == 5;
}
// A unit of this type is a parameter set (and an SPS, the one that gives the picture size).
constexpr bool isParameterSetUnit(NalCodec codec, int type) {
    return codec == NalCodec::H265 ? type >= 32 && type <= 34 : type == 7 || type == 8;
}
constexpr bool isSpsUnit(NalCodec codec, int type) { return type == (codec == NalCodec::H265 ? 33 : 7); }

// What one frame holds.
struct FrameUnits {
    bool key = false;    // a key picture
    bool params = false; // a parameter set
    // The first SPS (its header included), or null.
    const uint8_t* sps = nullptr;
    size_t spsLen = 0;
};

FrameUnits scanFrameUnits(const uint8_t* data, size_t len, NalCodec codec);
inline bool isKeyFrame(const uint8_t* data, size_t len, NalCodec codec) {
    return scanFrameUnits(data, len, codec).key;
}

} // namespace kry
