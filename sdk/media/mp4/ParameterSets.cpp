/*
 * Reads the few fields a recording needs from H.264 and H.265 parameter sets. Each reader first
 * copies the unit's payload through rbsp, which drops the emulation prevention bytes and stops at
 * kMaxRbsp bytes, then reads it with a Bits cursor. Bits never reads past its buffer: a read
 * beyond the end yields zero bits and clears ok(), so a reader can read every field it needs and
 * check ok() once at the end. hevc_sps_head is shared by hevc_sps_info and parameter_set_id,
 * because an H.265 SPS id only comes after the profile fields.
 */
#include "sdk/media/mp4/ParameterSets.h"

#include <algorithm>
#include <vector>

namespace mp4w {

namespace {

// Enough of a parameter set for every field read here; a longer one is read up to this.
constexpr size_t kMaxRbsp = 4096;
// Largest width or height any reader here accepts.
constexpr int kMaxSide = 65535;

// The unit's payload without the bytes that keep a start code out of it (0x000003).
std::vector<uint8_t> rbsp(const uint8_t* p, size_t len) {
    std::vector<uint8_t> out;
    out.reserve(len < kMaxRbsp ? len : kMaxRbsp);
    int zeros = 0;
    // A 3 that follows two zero bytes is dropped, and the zero count starts again, so 00 00 03 01
    // becomes 00 00 01. A unit longer than kMaxRbsp is cut there, and a field beyond the cut reads
    // as missing.
    for (size_t i = 0; i < len && out.size() < kMaxRbsp; ++i) {
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = p[i] == 0 ? zeros + 1 : 0;
        out.push_back(p[i]);
    }
    return out;
}

// Bit cursor over a payload, most significant bit first; a failed read leaves ok() false for good.
class Bits {
public:
    explicit Bits(const std::vector<uint8_t>& b) : m_b(b) {}
    bool ok() const { return m_ok; }
    // Up to 64 bits as one number; past the end the missing bits read as 0.
    uint64_t u(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    // Exp-Golomb, unsigned; more than 31 leading zeros is malformed.
    uint32_t ue() {
        // Counts leading zeros, then reads as many bits after the 1: for 00111 that is 2 zeros and
        // 11, so (1 << 2) - 1 + 3 = 6. Capping the zeros at 31 keeps the result within 32 bits.
        int zeros = 0;
        while (m_ok && bit() == 0) {
            if (++zeros > 31) {
                m_ok = false;
                return 0;
            }
        }
        return uint32_t((uint64_t(1) << zeros) - 1 + u(zeros));
    }
    // Odd codes are positive and even codes negative: 1 gives 1, 2 gives -1, 3 gives 2 and 4 gives
    // -2.
    int32_t se() {
        const uint32_t k = ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }
    void skip(int n) { u(n); }

private:
    // Reading past the end clears m_ok and answers 0, so the loop in ue() ends there.
    unsigned bit() {
        if (m_pos >= m_b.size() * 8) {
            m_ok = false;
            return 0;
        }
        const unsigned v = (m_b[m_pos / 8] >> (7 - m_pos % 8)) & 1;
        ++m_pos;
        return v;
    }
    const std::vector<uint8_t>& m_b;
    size_t m_pos = 0;
    bool m_ok = true;
};

// Only walks past a scaling list. Once next becomes 0, no further deltas are read, because the
// remaining entries repeat the last value.
void skipScalingList(Bits& b, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && b.ok(); ++j) {
        if (next != 0) next = (last + b.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

bool plausible(const PictureSize& s) {
    return s.width > 0 && s.height > 0 && s.width <= kMaxSide && s.height <= kMaxSide;
}

} // namespace

std::optional<PictureSize> h264_picture_size(const uint8_t* sps, size_t len) {
    // The low five bits of the header byte are the unit type. The payload read begins after that
    // one byte.
    if (!sps || len < 4 || (sps[0] & 0x1F) != 7) return std::nullopt;
    const auto data = rbsp(sps + 1, len - 1);
    Bits b(data);
    const uint32_t profile = uint32_t(b.u(8));
    b.skip(16); // constraint flags, level
    b.ue();     // seq_parameter_set_id
    uint32_t chroma = 1;
    bool separate = false;
    // Only these profiles carry chroma format, bit depths and scaling matrices. For every other
    // profile, chroma stays at 4:2:0 (1).
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        chroma = b.ue();
        if (chroma > 3) return std::nullopt;
        if (chroma == 3) separate = b.u(1);
        b.ue(); // bit depths
        b.ue();
        b.skip(1); // qpprime_y_zero_transform_bypass
        if (b.u(1)) {
            // Eight scaling list flags, or twelve for 4:4:4. The first six lists hold 16 entries
            // and the rest hold 64.
            for (int i = 0; i < (chroma != 3 ? 8 : 12) && b.ok(); ++i)
                if (b.u(1)) skipScalingList(b, i < 6 ? 16 : 64);
        }
        break;
    default:
        break;
    }
    b.ue(); // log2_max_frame_num_minus4
    const uint32_t pocType = b.ue();
    if (pocType == 0) {
        b.ue();
    } else if (pocType == 1) {
        b.skip(1);
        b.se();
        b.se();
        const uint32_t cycle = b.ue();
        // Bounds the loop below so a malformed count can't make it read on for long.
        if (cycle > 255) return std::nullopt;
        for (uint32_t i = 0; i < cycle && b.ok(); ++i) b.se();
    } else if (pocType != 2) {
        return std::nullopt;
    }
    b.ue();    // max_num_ref_frames
    b.skip(1); // gaps_in_frame_num_value_allowed_flag
    // Width in macroblocks and height in map units. A map unit is a macroblock pair when
    // frame_mbs_only is 0, which is why the height is doubled below.
    const uint32_t wMbs = b.ue() + 1;
    const uint32_t hMap = b.ue() + 1;
    const uint32_t frameMbsOnly = uint32_t(b.u(1));
    if (!frameMbsOnly) b.skip(1); // mb_adaptive_frame_field_flag
    b.skip(1);                    // direct_8x8_inference_flag
    uint32_t cl = 0, cr = 0, ct = 0, cb = 0;
    if (b.u(1)) {
        cl = b.ue();
        cr = b.ue();
        ct = b.ue();
        cb = b.ue();
    }
    if (!b.ok() || wMbs > 1024 || hMap > 1024) return std::nullopt;
    // Crop offsets count in chroma units. For 4:2:0 frames, unitX is 2 and unitY is 2, and for
    // field pictures unitY is 4. For 4:4:4, monochrome or separate planes, both start at 1.
    int unitX = 1, unitY = 2 - int(frameMbsOnly);
    if (chroma != 0 && !separate) {
        unitX *= chroma == 3 ? 1 : 2;
        unitY *= chroma == 1 ? 2 : 1;
    }
    const int64_t width = int64_t(wMbs) * 16 - (int64_t(cl) + cr) * unitX;
    // Example for 1080p in 4:2:0 frames: 68 map units × 16 gives 1088, and a bottom crop of 4 × 2
    // leaves 1080.
    const int64_t height = int64_t(2 - frameMbsOnly) * hMap * 16 - (int64_t(ct) + cb) * unitY;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    PictureSize s{int(width), int(height)};
    return s;
}

// An H.265 SPS up to its sps_seq_parameter_set_id, which it answers; the general profile fields
// go into `i`.
static uint32_t hevc_sps_head(Bits& b, HevcSpsInfo& i) {
    b.skip(4); // sps_video_parameter_set_id
    i.max_sub_layers = uint8_t(b.u(3) + 1); // 8 is malformed: the callers refuse it
    i.temporal_id_nesting = b.u(1);
    // profile_tier_level(1, max_sub_layers_minus1): the general part.
    i.profile_space = uint8_t(b.u(2));
    i.tier_flag = uint8_t(b.u(1));
    i.profile_idc = uint8_t(b.u(5));
    i.profile_compatibility = uint32_t(b.u(32));
    i.constraint_flags = b.u(48);
    i.level_idc = uint8_t(b.u(8));
    // The sub-layers' parts, skipped.
    const int subLayers = std::min(i.max_sub_layers - 1, 7);
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int k = 0; k < subLayers; ++k) {
        profilePresent[k] = b.u(1);
        levelPresent[k] = b.u(1);
    }
    // With any sub-layers, the flag pairs are padded with 2-bit reserved fields up to eight pairs.
    if (subLayers > 0)
        for (int k = subLayers; k < 8; ++k) b.skip(2);
    for (int k = 0; k < subLayers; ++k) {
        if (profilePresent[k]) b.skip(88);
        if (levelPresent[k]) b.skip(8);
    }
    return b.ue(); // sps_seq_parameter_set_id
}

std::optional<HevcSpsInfo> hevc_sps_info(const uint8_t* sps, size_t len) {
    // An H.265 unit type sits in bits 1-6 of the first header byte. The header is two bytes long.
    if (!sps || len < 4 || ((sps[0] >> 1) & 0x3F) != 33) return std::nullopt;
    const auto data = rbsp(sps + 2, len - 2);
    Bits b(data);
    HevcSpsInfo i;
    hevc_sps_head(b, i);
    if (i.max_sub_layers > 7) return std::nullopt;
    const uint32_t chroma = b.ue();
    if (chroma > 3) return std::nullopt;
    i.chroma_format_idc = uint8_t(chroma);
    bool separate = false;
    if (chroma == 3) separate = b.u(1);
    const uint32_t w = b.ue(), h = b.ue();
    uint32_t cl = 0, cr = 0, ct = 0, cb = 0;
    if (b.u(1)) {
        cl = b.ue();
        cr = b.ue();
        ct = b.ue();
        cb = b.ue();
    }
    const uint32_t depthLuma = b.ue(), depthChroma = b.ue();
    if (!b.ok() || w > uint32_t(kMaxSide) || h > uint32_t(kMaxSide) || depthLuma > 8 || depthChroma > 8)
        return std::nullopt;
    i.bit_depth_luma_minus8 = uint8_t(depthLuma);
    i.bit_depth_chroma_minus8 = uint8_t(depthChroma);
    // Chroma units for the conformance window are 2 wide for 4:2:0 and 4:2:2, and 2 high only for
    // 4:2:0.
    const uint32_t subW = (chroma == 1 || chroma == 2) && !separate ? 2 : 1;
    const uint32_t subH = chroma == 1 && !separate ? 2 : 1;
    const uint64_t cropW = uint64_t(cl) + cr, cropH = uint64_t(ct) + cb;
    // The crop must leave at least one sample. For example, a 1088-high picture in 4:2:0 with a
    // bottom crop of 4 becomes 1088 - 8 = 1080.
    if (cropW * subW >= w || cropH * subH >= h) return std::nullopt;
    i.size.width = int(w - cropW * subW);
    i.size.height = int(h - cropH * subH);
    if (!plausible(i.size)) return std::nullopt;
    return i;
}

std::optional<uint32_t> parameter_set_id(const uint8_t* unit, size_t len, bool hevc) {
    // The header (one byte for H.264, two for H.265) plus at least one payload byte.
    if (!unit || len < (hevc ? 3u : 2u)) return std::nullopt;
    const int type = hevc ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F;
    const size_t header = hevc ? 2 : 1;
    const auto data = rbsp(unit + header, len - header);
    Bits b(data);
    uint32_t id = 0, most = 0;
    if (!hevc && type == 7) {
        // For the H.264 SPS, the id comes after profile, constraint flags and level, which are 24
        // bits.
        b.skip(24); // profile, constraint flags, level
        id = b.ue();
        most = 31;
    } else if (!hevc && type == 8) {
        id = b.ue();
        most = 255;
    } else if (hevc && type == 32) {
        id = uint32_t(b.u(4));
        most = 15;
    } else if (hevc && type == 33) {
        HevcSpsInfo i;
        id = hevc_sps_head(b, i);
        if (i.max_sub_layers > 7) return std::nullopt;
        most = 15;
    } else if (hevc && type == 34) {
        id = b.ue();
        most = 63;
    } else {
        return std::nullopt;
    }
    if (!b.ok() || id > most) return std::nullopt;
    return id;
}

} // namespace mp4w
