// A recorder's record-list answer (0xb6): its entries are DirInfo records (sdk/model/RecordedFile.h),
// 24 bytes each, whose bytes 16-19 the recorder takes back in play and download requests (request
// bytes 17-20), byte 20 in request byte 16 and byte 21 in request byte 22.
// The bytes are kept as received, except that a day's search clips a file to its day (see
// RecordListWindow); play and download requests take them as they stand.
#pragma once

#include "sdk/base/DateTime.h"
#include "sdk/model/RecordedFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <set>
#include <vector>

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
