// A stream of device frames for the connection benchmarks: `count` frames of one command, each a
// 32-byte header (the command in byte 0, the payload's length little-endian at byte 4) and
// `payload` bytes of the frame's number.
#pragma once

#include "sdk/base/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> frameStream(uint8_t command, size_t payload, size_t count) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i) {
        uint8_t h[32] = {};
        h[0] = command;
        kry::put_le32(h + 4, uint32_t(payload));
        out.insert(out.end(), h, h + 32);
        out.insert(out.end(), payload, uint8_t(i));
    }
    return out;
}
