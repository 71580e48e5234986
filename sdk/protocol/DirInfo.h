// DirInfo: one recorded file as the device lists it in a record-list answer (0xb6), 24 bytes,
// little-endian:
//   0      three bit fields (4, 2, 2 bits), not read here
//   4-7    start of the file (DateTime)
//   8-11   end of the file (DateTime)
//   12-15  file length, the unit of playback positions
//   16-19  passed back in play and download requests (request bytes 17-20)
//   20     passed back in request byte 16
//   21     passed back in request byte 22
// The bytes are kept as received, except that a day's search clips a file to its day (see
// RecordListWindow); play and download requests take them as they stand.
#pragma once

#include "sdk/base/DateTime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <set>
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

// What a record search keeps of the files a recorder lists, as calendar fields in the phone's time
// zone. A day's search (the record search screen's) keeps every file that overlaps its end's
// calendar day up to the end - also one that began the day before or runs on into the next - and
// clips it to that day: its start no earlier than 00:00:00 and its end no later than 23:59:59 of
// that day, the length field (bytes 12-15) scaled to the part kept, so that a play request for it
// asks for that part. A clip's search (the download form) keeps every piece that overlaps its
// window as the recorder listed it.
struct RecordListWindow {
    std::tm from{}; // the search's start
    std::tm to{};   // the search's end
    bool clipToDay = true;
};

// What one record-list answer held.
struct RecordListPage {
    int sent = 0;  // whole 24-byte entries the recorder sent
    int added = 0; // of them, kept (appended)
    // The latest end among the sent entries with valid fields, as the recorder gave it (a further
    // page starts there); nothing when none had one.
    std::optional<DateTime> lastEnd;
};

// Appends the files of a record-list answer (a whole 0xb6 packet, header included, len bytes) that
// the window keeps. Only whole 24-byte entries within both the declared payload and the bytes
// given are read; a packet without a payload adds nothing. An entry whose fields are out of range
// (month 1-12, day 1-31, hour 0-23, minute and second 0-59) or whose end lies before its start is
// dropped, and so is one that `seen` (the raw entries of earlier pages, when given) already holds;
// `seen` takes the entries read here.
RecordListPage appendRecordListEntries(const uint8_t* packet, size_t len, const RecordListWindow& window,
                                       std::vector<DirInfo>& out, std::set<std::array<uint8_t, 24>>* seen = nullptr);
