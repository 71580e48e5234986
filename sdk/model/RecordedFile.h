// DirInfo: one recorded file as a device lists it, whatever its kind: its start and end (DateTime,
// in the phone's time zone), its length in the unit of playback positions, and bytes that only the
// kind that listed it reads, passed back as they stand when the file is played or downloaded. It
// is 24 bytes laid out as a recorder's record-list entry (little-endian):
//   0      three bit fields (4, 2, 2 bits), not read here
//   4-7    start of the file (DateTime)
//   8-11   end of the file (DateTime)
//   12-15  file length, the unit of playback positions
//   16-21  the lister's own: a recorder passes them back in its play and download requests
// A camera kind that lists files of its own fills the start, end and length and keeps what it
// needs of the rest; the screens read the start, end and length only.
#pragma once

#include "sdk/base/DateTime.h"

#include <array>
#include <cstddef>
#include <cstdint>

struct DirInfo {
    static constexpr size_t kSize = 24;

    std::array<uint8_t, kSize> bytes{};

    DateTime startTime() const { return DateTime::read(bytes.data() + 4); }
    DateTime endTime() const { return DateTime::read(bytes.data() + 8); }
    uint32_t fileLength() const {
        return uint32_t(bytes[12]) | uint32_t(bytes[13]) << 8 | uint32_t(bytes[14]) << 16 | uint32_t(bytes[15]) << 24;
    }
    const uint8_t* data() const { return bytes.data(); }

    // A record from 24 bytes.
    static DirInfo fromBytes(const uint8_t* p) {
        DirInfo d;
        for (size_t i = 0; i < kSize; ++i) d.bytes[i] = p[i];
        return d;
    }

    friend bool operator==(const DirInfo&, const DirInfo&) = default;
};
