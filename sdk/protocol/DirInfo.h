// DirInfo: one recorded file as the device lists it in a record-list answer (0xb6), 24 bytes,
// little-endian:
//   0      three bit fields (4, 2, 2 bits), not read here
//   4-7    start of the file (DateTime)
//   8-11   end of the file (DateTime)
//   12-15  file length, the unit of playback positions
//   16-19  passed back in play and download requests (request bytes 17-20)
//   20     passed back in request byte 16
//   21     passed back in request byte 22
// The bytes are kept exactly as received; play and download requests take them as they stand.
#pragma once

#include "sdk/base/DateTime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

struct DirInfo {
    static constexpr size_t kSize = 24;

    std::array<uint8_t, kSize> bytes{};

    DateTime startTime() const { return DateTime::read(bytes.data() + 4); }
    DateTime endTime() const { return DateTime::read(bytes.data() + 8); }
    uint32_t fileLength() const;
    const uint8_t* data() const { return bytes.data(); }

    // A record from 24 bytes.
    static DirInfo fromBytes(const uint8_t* p);

    friend bool operator==(const DirInfo&, const DirInfo&) = default;
};

// Appends the files of a record-list answer (a whole 0xb6 packet, header included, len bytes) that
// a search ending at endLocal (calendar fields in the phone's time zone) keeps: a file is kept when
// its start falls on the same calendar day as the end and its start time of day is earlier than
// the end's. Only whole 24-byte entries within both the declared payload and the bytes given are
// read; a packet without a payload adds nothing. Answers how many entries were added.
int appendRecordListEntries(const uint8_t* packet, size_t len, const std::tm& endLocal,
                            std::vector<DirInfo>& out);
