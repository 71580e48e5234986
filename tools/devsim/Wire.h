// Small wire helpers of the simulated recorder: calendar times, the packed 32-bit date word, and
// the 32-byte command header. Written for the device side only; they share nothing with the
// client library but the byte-order helpers.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/base/ByteOrder.h"

namespace devsim {

// A calendar time without a zone: the recorder keeps its clock and its files in the same local
// fields the client sends, so only differences and comparisons matter.
struct CivilTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// Seconds since 2000-01-01 00:00:00 of the proleptic Gregorian calendar (negative before).
int64_t to_seconds(const CivilTime& t);
CivilTime from_seconds(int64_t s);
// The local time of this machine, moved by offset_seconds.
CivilTime local_now(int64_t offset_seconds = 0);
std::string to_text(const CivilTime& t); // "yyyy-mm-dd hh:mm:ss"
bool parse_time(const std::string& text, CivilTime& out); // "yyyy-mm-dd[ hh:mm[:ss]]"

// The packed date word: second bits 0-5, minute 6-11, hour 12-16, day 17-21, month 22-25,
// year - 2000 in 26-31. Years outside 2000..2063 are clamped.
uint32_t pack_date(const CivilTime& t);
CivilTime unpack_date(uint32_t w);

constexpr size_t kHeaderSize = 32;
using Header = std::array<uint8_t, kHeaderSize>;

// A packet as the recorder sends or receives it: header and payload.
struct Packet {
    Header header{};
    std::vector<uint8_t> payload;

    uint8_t code() const { return header[0]; }
    uint32_t declared_length() const { return kry::get_le32(header.data() + 4); }
};

inline Header make_header(uint8_t code, uint32_t payload_length = 0) {
    Header h{};
    h[0] = code;
    kry::put_le32(h.data() + 4, payload_length);
    return h;
}

// Appends a whole packet (header with the payload length patched in, then the payload).
inline void append_packet(std::vector<uint8_t>& out, Header h, const uint8_t* payload, size_t n) {
    kry::put_le32(h.data() + 4, uint32_t(n));
    const size_t at = out.size();
    out.resize(at + kHeaderSize + n);
    std::memcpy(out.data() + at, h.data(), kHeaderSize);
    if (n) std::memcpy(out.data() + at + kHeaderSize, payload, n);
}

// Cuts a received byte stream back into packets. A header that declares more than max_payload
// bytes is a protocol error: the reader stops and reports it; the caller drops the connection.
class PacketReader {
public:
    explicit PacketReader(uint32_t max_payload) : m_max(max_payload) {}
    void feed(const uint8_t* p, size_t n) { m_buf.insert(m_buf.end(), p, p + n); }
    // 1 a packet was taken, 0 need more bytes, -1 oversize (the reader is then unusable).
    int next(Packet& out);
    size_t buffered() const { return m_buf.size() - m_pos; }

private:
    std::vector<uint8_t> m_buf;
    size_t m_pos = 0;
    uint32_t m_max;
    bool m_failed = false;
};

} // namespace devsim
