/*
 * Reassembles frames from a byte stream: frame_parser_input appends bytes to a fixed ring, and
 * frame_parser_next_frame finds a QXAV magic, or else a DHAV one, and reads the length from the
 * header. It waits until the whole frame is buffered and checks the matching trailer. It then
 * copies the frame into frame_buffer and decodes its tags and date into a FrameInfo that points
 * there until the next frame overwrites it. FrameCopy makes a padded copy that owns its bytes and
 * keeps the payload at the same offset.
 */
#include "sdk/media/FrameParser.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sdk/base/ByteOrder.h"

FrameCopy::FrameCopy(const FrameInfo& src) : m_info(src) {
    m_info.frame = nullptr;
    m_info.payload = nullptr;
    if (!src.frame || src.frame_size == 0) return;
    // Only the padding is zeroed: the frame bytes are written whole by the copy.
    m_bytes.reset(new uint8_t[size_t(src.frame_size) + kFrameCopyPadding]);
    m_info.frame = m_bytes.get();
    std::memcpy(m_info.frame, src.frame, src.frame_size);
    std::memset(m_info.frame + src.frame_size, 0, kFrameCopyPadding);
    // The payload keeps its offset into the frame; a payload outside the source frame becomes an
    // empty one at the frame's end.
    if (src.payload && src.payload >= src.frame && src.payload <= src.frame + src.frame_size)
        m_info.payload = m_info.frame + (src.payload - src.frame);
    else
        m_info.payload = m_info.frame + src.frame_size;
}

FrameCopy::FrameCopy(FrameCopy&& other) noexcept
    : m_info(other.m_info), m_bytes(std::move(other.m_bytes)), m_arrivedAt(other.m_arrivedAt) {
    // The moved-from record keeps its fields but loses its pointers, which referred to the bytes
    // now owned here.
    other.m_info.frame = nullptr;
    other.m_info.payload = nullptr;
}

FrameCopy& FrameCopy::operator=(FrameCopy&& other) noexcept {
    if (this != &other) {
        m_info = other.m_info;
        m_bytes = std::move(other.m_bytes);
        m_arrivedAt = other.m_arrivedAt;
        other.m_info.frame = nullptr;
        other.m_info.payload = nullptr;
    }
    return *this;
}

std::unique_ptr<uint8_t[]> FrameCopy::releaseBytes() {
    m_info.frame = nullptr;
    m_info.payload = nullptr;
    return std::move(m_bytes);
}

// On any failure *out stays null and whatever was allocated is freed.
uint32_t frame_parser_create(FrameParser** out) {
    if (!out) return FRAME_PARSER_NULL_PARSER;
    *out = nullptr;
    auto* p = new (std::nothrow) FrameParser;
    if (!p) return FRAME_PARSER_NO_MEMORY_STATE;
    p->frame_buffer = new (std::nothrow) uint8_t[kFrameParserFrameBufferSize];
    if (!p->frame_buffer) {
        delete p;
        return FRAME_PARSER_NO_MEMORY_FRAME;
    }
    p->ring = new (std::nothrow) uint8_t[kFrameParserRingSize];
    if (!p->ring) {
        delete[] p->frame_buffer;
        delete p;
        return FRAME_PARSER_NO_MEMORY_RING;
    }
    *out = p;
    return FRAME_PARSER_OK;
}

uint32_t frame_parser_destroy(FrameParser* parser) {
    if (!parser) return FRAME_PARSER_NULL_PARSER;
    delete[] parser->ring;
    delete[] parser->frame_buffer;
    delete parser;
    return FRAME_PARSER_OK;
}

static void ring_clear(FrameParser* p) {
    p->fill = 0;
    p->read_pos = p->write_pos = 0;
}

uint32_t frame_parser_input(FrameParser* parser, const uint8_t* data, uint32_t length) {
    if (!parser) return FRAME_PARSER_NULL_PARSER;
    if (!data) return FRAME_PARSER_NULL_DATA;
    // Input that does not fit in the free space discards everything buffered first; input longer
    // than the whole ring keeps only its last kFrameParserRingSize bytes.
    if (length > kFrameParserRingSize - parser->fill) ring_clear(parser);
    if (length > kFrameParserRingSize) {
        data += length - kFrameParserRingSize;
        length = kFrameParserRingSize;
    }
    // The copy wraps at the ring's end; when it does not, the second memcpy copies 0 bytes.
    uint32_t first = std::min(length, kFrameParserRingSize - parser->write_pos);
    std::memcpy(parser->ring + parser->write_pos, data, first);
    std::memcpy(parser->ring, data + first, length - first);
    parser->write_pos = (parser->write_pos + length) % kFrameParserRingSize;
    parser->fill += length;
    return FRAME_PARSER_OK;
}

static inline uint8_t ring_at(const FrameParser* p, uint32_t offset) {
    return p->ring[(p->read_pos + offset) % kFrameParserRingSize];
}

// Returns the offset of the first match counted from read_pos, or -1; memchr looks for the first
// byte over stretches that do not wrap, and ring_at checks the rest across the wrap.
int32_t frame_parser_find(const FrameParser* parser, const uint8_t* pattern, uint32_t n) {
    if (!parser || !pattern || n == 0 || parser->fill < n) return -1;
    const uint32_t last = parser->fill - n; // last offset to try
    uint32_t off = 0;
    while (off <= last) {
        // Look for the first byte in the contiguous stretch that starts at this offset.
        uint32_t pos = (parser->read_pos + off) % kFrameParserRingSize;
        // The stretch stops at the ring's end and at the last offset where n bytes still fit.
        uint32_t span = std::min(last - off + 1, kFrameParserRingSize - pos);
        const void* hit = std::memchr(parser->ring + pos, pattern[0], span);
        if (!hit) {
            off += span;
            continue;
        }
        off += uint32_t(static_cast<const uint8_t*>(hit) - (parser->ring + pos));
        bool match = true;
        for (uint32_t i = 1; i < n; ++i) {
            if (ring_at(parser, off + i) != pattern[i]) {
                match = false;
                break;
            }
        }
        if (match) return int32_t(off);
        ++off;
    }
    return -1;
}

uint32_t frame_parser_peek(const FrameParser* parser, uint8_t* dest, uint32_t n) {
    if (!parser || !dest) return 0;
    n = std::min(n, parser->fill);
    uint32_t first = std::min(n, kFrameParserRingSize - parser->read_pos);
    std::memcpy(dest, parser->ring + parser->read_pos, first);
    std::memcpy(dest + first, parser->ring, n - first);
    return n;
}

static void ring_drop(FrameParser* p, uint32_t n) {
    n = std::min(n, p->fill);
    p->read_pos = (p->read_pos + n) % kFrameParserRingSize;
    p->fill -= n;
    // An empty ring starts again at its beginning: a stream whose frames come out whole then uses
    // (and the process touches) no more of the ring than its largest frame.
    if (p->fill == 0) p->read_pos = p->write_pos = 0;
}

uint32_t frame_parser_next_frame(FrameParser* parser, FrameInfo* info) {
    if (info) *info = FrameInfo{};
    if (!parser) return FRAME_PARSER_NULL_PARSER;
    if (!info) return FRAME_PARSER_NULL_RECORD;

    static const uint8_t kQxav[4] = {'Q', 'X', 'A', 'V'};
    static const uint8_t kDhav[4] = {'D', 'H', 'A', 'V'};
    while (parser->fill >= kFrameMinSize) {
        bool dhav = false;
        // DHAV is looked for only when no QXAV is buffered at all, so DHAV bytes ahead of a later
        // QXAV are dropped.
        int32_t at = frame_parser_find(parser, kQxav, 4);
        if (at < 0) {
            at = frame_parser_find(parser, kDhav, 4);
            dhav = at >= 0;
        }
        if (at < 0) {
            // Keep the last 4 bytes so that a magic split between two inputs survives.
            ring_drop(parser, parser->fill - 4);
            return FRAME_PARSER_NO_FRAME;
        }
        ring_drop(parser, uint32_t(at));
        // Dropping the bytes ahead of the magic may leave less than a minimal frame; the rest
        // waits for more input.
        if (parser->fill < kFrameMinSize) return FRAME_PARSER_NO_FRAME;

        uint8_t head[kFrameHeaderSize];
        frame_parser_peek(parser, head, kFrameHeaderSize);
        // The length is read as signed 32 bits and clamped, so a negative value becomes
        // kFrameMinSize and a larger one kFrameParserRingSize.
        int64_t signed_total = int32_t(kry::get_le32(head + 12));
        uint32_t total = uint32_t(std::clamp<int64_t>(signed_total, kFrameMinSize, kFrameParserRingSize));
        // The extension area never reaches into the trailer, so the payload size cannot wrap.
        uint32_t ext = std::min<uint32_t>({head[22], kFrameMaxExtension, total - kFrameHeaderSize - kFrameTrailerSize});

        // Only the bytes ahead of the magic have been consumed, so the next call finds this magic
        // again at offset 0.
        if (parser->fill < total) return FRAME_PARSER_INCOMPLETE;

        uint8_t* f = parser->frame_buffer;
        frame_parser_peek(parser, f, total);
        static const uint8_t kQxavTrail[4] = {'q', 'x', 'a', 'v'};
        static const uint8_t kDhavTrail[4] = {'d', 'h', 'a', 'v'};
        if (std::memcmp(f + total - kFrameTrailerSize, dhav ? kDhavTrail : kQxavTrail, 4) != 0) {
            // A wrong trailer drops only the magic, so a false magic inside payload data does not
            // swallow a real frame that starts within its claimed length.
            ring_drop(parser, 4);
            *info = FrameInfo{};
            continue;
        }
        ring_drop(parser, total);

        // Extension tags within frame bytes 24-63. Tags 0x82 and 0x88 carry 7 data bytes that
        // are stepped over whole, so that a data byte never reads as a tag.
        uint32_t codec = 0, frame_rate = 0, track = 0, rate_code = 0;
        int32_t width = 0, height = 0;
        // Tags are read only within bytes 24-63 and the declared extension; a 4-byte tag that does
        // not fit is stepped over one byte at a time.
        const uint32_t scan_end = std::min<uint32_t>(kFrameHeaderSize + ext, 64);
        for (uint32_t i = kFrameHeaderSize; i < scan_end;) {
            uint8_t tag = f[i];
            bool whole = i + 4 <= scan_end;
            if (tag == 0x83 && whole) {
                track = f[i + 1];
                codec = f[i + 2];
                rate_code = f[i + 3];
                i += 4;
            } else if (tag == 0x81 && whole) {
                // Tags 0x81 and 0x83 both set codec; the one later in the frame wins.
                codec = f[i + 2];
                frame_rate = f[i + 3];
                i += 4;
            } else if (tag == 0x80 && whole) {
                // Sizes are stored in units of 8 pixels; e.g. bytes 240 and 135 give 1920 x 1080.
                width = int32_t(f[i + 2]) * 8;
                height = int32_t(f[i + 3]) * 8;
                i += 4;
            } else if (tag == 0x82 || tag == 0x88) {
                i += 8;
            } else {
                i += 1;
            }
        }

        info->frame = f;
        info->payload = f + kFrameHeaderSize + ext;
        info->frame_size = total;
        info->payload_size = total - kFrameHeaderSize - kFrameTrailerSize - ext;
        // Any other type byte still returns OK with frame and payload set, but with kind 0 and no
        // date or codec.
        uint8_t type = f[4];
        if (type == kFrameTypeVideoI || type == kFrameTypeVideoP || type == kFrameTypeAudio) {
            uint32_t dt = kry::get_le32(f + 16);
            info->codec = codec;
            // The inverse of frame_date_word: the year counts from 2000, so 24 means 2024.
            info->year = dt >> 26;
            info->month = (dt >> 22) & 0xf;
            info->day = (dt >> 17) & 0x1f;
            info->hour = (dt >> 12) & 0x1f;
            info->minute = (dt >> 6) & 0x3f;
            info->second = dt & 0x3f;
            if (type == kFrameTypeVideoI) {
                info->kind = kFrameKindVideo;
                info->sub_kind = kFrameSubKindI;
                info->frame_rate = frame_rate;
                info->width = width;
                info->height = height;
            } else if (type == kFrameTypeVideoP) {
                info->kind = kFrameKindVideo;
                info->sub_kind = kFrameSubKindP;
            } else {
                info->kind = kFrameKindAudio;
                info->audio_track = track;
                info->audio_rate_code = rate_code;
            }
        }
        return FRAME_PARSER_OK;
    }
    // Fewer than kFrameMinSize bytes are buffered.
    return FRAME_PARSER_NO_FRAME;
}
