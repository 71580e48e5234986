#include "sdk/media/G711.h"

#include <algorithm>
#include <array>

#include "sdk/base/ByteOrder.h"

namespace {
constexpr int kUlawBias = 0x84; // 33 on the 14-bit scale
}

uint8_t g711_alaw_from_linear(int16_t sample) {
    // A negative sample takes the code of its magnitude with the sign bit (bit 7) cleared.
    static const int seg_end[8] = {0x1f, 0x3f, 0x7f, 0xff, 0x1ff, 0x3ff, 0x7ff, 0xfff};
    const bool negative = sample < 0;
    int pcm = (negative ? std::min(-int(sample), 32767) : int(sample)) >> 3;
    const int mask = negative ? 0x55 : 0xd5;
    int seg = 0;
    while (seg < 8 && pcm > seg_end[seg]) ++seg;
    if (seg >= 8) return uint8_t(0x7f ^ mask);
    int aval = seg << 4;
    aval |= seg < 2 ? (pcm >> 1) & 0x0f : (pcm >> seg) & 0x0f;
    return uint8_t(aval ^ mask);
}

int16_t g711_linear_from_alaw(uint8_t code) {
    int a = code ^ 0x55;
    int t = (a & 0x0f) << 4;
    int seg = (a & 0x70) >> 4;
    switch (seg) {
    case 0: t += 8; break;
    case 1: t += 0x108; break;
    default:
        t += 0x108;
        t <<= seg - 1;
    }
    return int16_t((a & 0x80) ? t : -t);
}

uint8_t g711_ulaw_from_linear(int16_t sample) {
    // The top 14 bits of the magnitude, biased by 33 so that each segment starts at a power of two.
    constexpr int kBias = 0x21, kClip = 8159;
    const bool negative = sample < 0;
    int mag = (negative ? -int(sample) : int(sample)) >> 2;
    mag = std::min(mag, kClip) + kBias;
    int seg = 0;
    while (seg < 7 && mag >= (0x40 << seg)) ++seg;
    // The largest magnitude is past the last segment: the top code.
    const int code = mag > 0x1fff ? 0x7f : (seg << 4) | ((mag >> (seg + 1)) & 0x0f);
    return uint8_t(~(code | (negative ? 0x80 : 0)));
}

int16_t g711_linear_from_ulaw(uint8_t code) {
    // The step's middle on the 16-bit scale: (2 * step + 33) << segment, less the bias of 33.
    const int u = ~code & 0xff;
    const int t = (((u & 0x0f) << 3) + kUlawBias) << ((u >> 4) & 0x07);
    return int16_t((u & 0x80) ? kUlawBias - t : t - kUlawBias);
}

namespace {
const std::array<int16_t, 256>& decode_table() {
    static const std::array<int16_t, 256> table = [] {
        std::array<int16_t, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = g711_linear_from_alaw(uint8_t(i));
        return t;
    }();
    return table;
}
} // namespace

int g711_alaw_encode(const uint8_t* pcm, int pcmLen, uint8_t* out) {
    if (!pcm || !out || pcmLen <= 0) return 0;
    int n = pcmLen / 2;
    for (int i = 0; i < n; ++i) out[i] = g711_alaw_from_linear(int16_t(kry::get_le16(pcm + 2 * i)));
    return n;
}

int g711_alaw_decode(const uint8_t* alaw, int len, uint8_t* pcmOut) {
    if (!alaw || !pcmOut || len <= 0) return 0;
    const auto& t = decode_table();
    for (int i = 0; i < len; ++i) kry::put_le16(pcmOut + 2 * i, uint16_t(t[alaw[i]]));
    return 2 * len;
}
