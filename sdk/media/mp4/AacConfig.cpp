#include "sdk/media/mp4/AacConfig.h"

namespace mp4w {

namespace {

constexpr uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};
constexpr uint32_t kMaxRate = 192000;

class BitReader {
public:
    BitReader(const uint8_t* p, size_t len) : m_p(p), m_len(len) {}
    bool ok() const { return m_ok; }
    uint32_t u(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (m_pos >= m_len * 8) {
                m_ok = false;
                return 0;
            }
            v = (v << 1) | ((m_p[m_pos / 8] >> (7 - m_pos % 8)) & 1u);
            ++m_pos;
        }
        return v;
    }

private:
    const uint8_t* m_p;
    size_t m_len;
    size_t m_pos = 0;
    bool m_ok = true;
};

int object_type(BitReader& r) {
    const int t = int(r.u(5));
    return t == 31 ? 32 + int(r.u(6)) : t;
}

// The sampling frequency: an index into the table, or 0xF and the frequency itself. 0 when bad.
uint32_t frequency(BitReader& r) {
    const uint32_t index = r.u(4);
    if (index == 0xF) return r.u(24);
    return index < 13 ? kRates[index] : 0;
}

int channels_of(uint32_t configuration) {
    static constexpr int kChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8, 0};
    return kChannels[configuration & 0xF];
}

} // namespace

std::optional<AacInfo> aac_config_info(const uint8_t* config, size_t len) {
    if (!config || len < 2) return std::nullopt;
    BitReader r(config, len);
    AacInfo info;
    int type = object_type(r);
    info.sample_rate = frequency(r);
    info.channels = channels_of(r.u(4));
    if (type == 5 || type == 29) { // SBR or PS: the extension's frequency, then the core's type
        if (frequency(r) == 0) return std::nullopt;
        type = object_type(r);
        if (type == 22) r.u(4); // its extension channel configuration
    }
    if (!r.ok() || type == 0 || info.sample_rate == 0 || info.sample_rate > kMaxRate) return std::nullopt;
    info.object_type = type;
    // The general audio types begin their specific configuration with frameLengthFlag.
    const bool general = (type >= 1 && type <= 4) || type == 6 || type == 7 || (type >= 17 && type <= 23);
    const bool low_delay = type == 23 || type == 39;
    // A configuration cut before that flag reads it as 0: frames of the usual length.
    const uint32_t short_frames = (general || type == 39) ? r.u(1) : 0;
    if (low_delay) info.frame_samples = short_frames ? 480 : 512;
    else info.frame_samples = short_frames ? 960 : 1024;
    return info;
}

} // namespace mp4w
