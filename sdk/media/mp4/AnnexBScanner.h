// Splits an H.264 Annex B byte stream into its units, across any number of feeds.
// A start code is two or more zero bytes followed by 0x01; a unit runs from the byte after the 0x01
// up to the first zero of the next start code (trailing zeros belong to that start code). Bytes
// before the first start code belong to no unit and are dropped. Three- and four-byte start codes
// are treated alike. Nothing is copied: content reaches the sink in the pieces it arrived in, and a
// run of zeros that may still turn out to be a start code is only counted, so memory stays bounded
// whatever the input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mp4w {

class AnnexBScanner {
public:
    struct Sink {
        virtual ~Sink() = default;
        virtual void unit_begin() = 0;
        virtual void unit_data(const uint8_t* data, size_t len) = 0;
        // The unit is complete; an empty unit (two start codes in a row) ends with no data at all.
        virtual void unit_end() = 0;
    };

    // Scans the next bytes of the stream. Units that these bytes complete are ended; the last one
    // stays open until the next start code or finish().
    void feed(const uint8_t* data, size_t len, Sink& sink);
    // End of stream: the open unit is complete (its trailing zeros dropped).
    void finish(Sink& sink);
    void reset() {
        zeros_ = 0;
        in_unit_ = false;
    }
    bool in_unit() const { return in_unit_; }

private:
    void emit_zeros(Sink& sink);

    uint64_t zeros_ = 0;   // zero bytes seen last and not yet given to a unit
    bool in_unit_ = false; // a start code has been seen; bytes now belong to a unit
};

} // namespace mp4w
