// What a recording needs from a stream's sequence parameters: the picture size of an H.264 or
// H.265 stream, and the profile fields an H.265 sample description repeats (ISO/IEC 14496-15).
// The readers take one unit (its header bytes first, no start code), undo the emulation
// prevention bytes and read only within the unit: a short or malformed unit answers nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mp4w {

struct PictureSize {
    int width = 0;
    int height = 0;
};

// The cropped picture size an H.264 SPS (unit type 7) announces.
std::optional<PictureSize> h264_picture_size(const uint8_t* sps, size_t len);

struct HevcSpsInfo {
    uint8_t profile_space = 0;
    uint8_t tier_flag = 0;
    uint8_t profile_idc = 0;
    uint32_t profile_compatibility = 0;
    uint64_t constraint_flags = 0; // 48 bits
    uint8_t level_idc = 0;
    uint8_t chroma_format_idc = 1;
    uint8_t bit_depth_luma_minus8 = 0;
    uint8_t bit_depth_chroma_minus8 = 0;
    uint8_t max_sub_layers = 1; // 1..7
    bool temporal_id_nesting = false;
    PictureSize size;           // cropped by the conformance window
};

// The fields of an H.265 SPS (unit type 33).
std::optional<HevcSpsInfo> hevc_sps_info(const uint8_t* sps, size_t len);

// The id a parameter set is referred to by: H.264 SPS (7, 0-31) and PPS (8, 0-255); H.265 VPS
// (32, 0-15), SPS (33, 0-15) and PPS (34, 0-63). Nothing for another unit type or an id out of
// its range.
std::optional<uint32_t> parameter_set_id(const uint8_t* unit, size_t len, bool hevc);

} // namespace mp4w
