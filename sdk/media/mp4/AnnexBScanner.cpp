/*
 * Each feed is scanned with memchr for 0x01 bytes. At each one, the count of zeros just before it
 * decides whether it ends a start code. zeros_ and in_unit_ carry that state between feeds, so a
 * start code split across two feeds is still found. feed and finish must reach the same sink in
 * stream order.
 */
#include "sdk/media/mp4/AnnexBScanner.h"

#include <algorithm>
#include <cstring>

namespace mp4w {

namespace {
const uint8_t kZeros[4096] = {};
}

// Gives the held zeros to the open unit in pieces of at most 4096 bytes from the static zero
// block, so a long run needs no buffer of its own; outside a unit they are dropped.
void AnnexBScanner::emit_zeros(Sink& sink) {
    if (in_unit_) {
        while (zeros_ > 0) {
            size_t n = size_t(std::min<uint64_t>(zeros_, sizeof kZeros));
            sink.unit_data(kZeros, n);
            zeros_ -= n;
        }
    }
    zeros_ = 0;
}

void AnnexBScanner::feed(const uint8_t* data, size_t len, Sink& sink) {
    if (!data) return;
    size_t pos = 0;
    while (pos < len) {
        const void* hit = std::memchr(data + pos, 0x01, len - pos);
        size_t one = hit ? size_t(static_cast<const uint8_t*>(hit) - data) : len;
        // Bytes [pos, one): content, except a trailing run of zeros that may start a start code.
        size_t tz = 0;
        // Walks back over zeros just before the 0x01 or the feed's end; these are only counted,
        // since they may belong to a start code.
        while (one - tz > pos && data[one - tz - 1] == 0)
            ++tz;
        size_t lead = one - pos - tz;
        if (lead > 0) {
            emit_zeros(sink);
            if (in_unit_) sink.unit_data(data + pos, lead);
        }
        zeros_ += tz;
        if (!hit) break;
        // Example: 00 00 00 01 leaves zeros_ at 3 and opens a unit; 00 01 leaves 1, so the zero
        // and the 0x01 go on as content.
        if (zeros_ >= 2) {
            if (in_unit_) sink.unit_end();
            zeros_ = 0;
            in_unit_ = true;
            sink.unit_begin();
        } else {
            emit_zeros(sink);
            if (in_unit_) sink.unit_data(data + one, 1);
        }
        pos = one + 1;
    }
}

void AnnexBScanner::finish(Sink& sink) {
    zeros_ = 0;
    if (in_unit_) sink.unit_end();
    in_unit_ = false;
}

} // namespace mp4w
