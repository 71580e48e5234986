// What a recording needs from an AAC stream's AudioSpecificConfig (ISO/IEC 14496-3, the bytes an
// SDP's "config" or a decoder's extradata hold): the sample rate its times count in, its channels
// and how many samples one frame holds. The reader reads only within the bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mp4w {

struct AacInfo {
    int object_type = 0;        // the core's audio object type (2: AAC LC); the SBR/PS one's underlying type
    uint32_t sample_rate = 0;   // the core's sampling frequency
    int channels = 0;           // 0: given by a program config element, not by the configuration
    uint32_t frame_samples = 0; // samples of one frame at sample_rate (1024, 960, 512 or 480)
};

// Nothing when the bytes are too short, name no object type, a reserved frequency index or a
// frequency outside 1 Hz to 192 kHz.
std::optional<AacInfo> aac_config_info(const uint8_t* config, size_t len);

} // namespace mp4w
