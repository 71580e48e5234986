// Wire format of the reliable UDP stream: every packet starts with 0x12 0x01 and a big-endian
// 16-bit type; all further numbers are big-endian. Encoders write into a caller's buffer and
// answer the packet size; the decoder checks every length and count against the datagram before
// anything reads it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kry::rudp {

enum class PacketType : uint16_t {
    Ping = 0x1000,
    Pong = 0x1001,
    Data = 0x1002,
    Ack = 0x1003,
    Probe = 0x1004,
    MtuProbe = 0x1005,
    MtuAnswer = 0x1006,
    Close = 0x1007,
};

constexpr uint8_t kMagic0 = 0x12;
constexpr uint8_t kMagic1 = 0x01;
constexpr size_t kMaxPacket = 1400;      // largest datagram sent or accepted
constexpr size_t kDataHeader = 16;       // header of a data packet
constexpr size_t kMaxPayload = kMaxPacket - kDataHeader;  // 1,384 bytes per block
constexpr size_t kBlockBytes = 1424;     // pool accounting: a pool of s bytes holds s / 1,424 blocks
constexpr size_t kMaxMissing = (kMaxPacket - 16) / 4;     // 346 numbers in one acknowledgement
constexpr uint16_t kMinMtuProbe = 512;
constexpr uint16_t kMaxMtuProbe = 1400;

constexpr size_t kPingSize = 20;
constexpr size_t kAckHeader = 16;
constexpr size_t kProbeSize = 16;
constexpr size_t kMtuAnswerSize = 16;
constexpr size_t kMtuProbeMin = 16;
constexpr size_t kCloseSize = 12;

// Decoder results.
enum DecodeError : int {
    kDecodeOk = 0,
    kErrShort = -1,       // shorter than the packet's fixed part
    kErrMagic = -2,       // does not start with 0x12 0x01
    kErrType = -3,        // unknown packet type
    kErrLength = -4,      // a length field runs past the datagram or the block
    kErrCount = -5,       // an acknowledgement lists more numbers than fit
    kErrTooLong = -6,     // datagram above 1,400 bytes
    kErrMtuSize = -7,     // MTU probe or answer with a size outside 512-1,400
};

struct TimeStamp {
    uint32_t sec = 0;
    uint32_t usec = 0;
    uint64_t micros() const { return uint64_t(sec) * 1000000u + usec; }
    static TimeStamp from_micros(uint64_t us) { return {uint32_t(us / 1000000u), uint32_t(us % 1000000u)}; }
    bool operator==(const TimeStamp&) const = default;
};

struct PingFields {
    TimeStamp time;
    uint32_t pongs = 0;        // pongs the sender has received so far
    uint16_t pool_blocks = 0;  // sender's receive pool size in blocks
    uint16_t free_blocks = 0;  // sender's free receive blocks
};

struct DataHeader {
    uint32_t seq = 0;
    uint16_t len = 0;
    uint8_t last = 0;  // 1: a message ends with this block
    uint8_t hint = 0;  // sender's window, or 1 to ask for an immediate acknowledgement
};

struct AckFields {
    uint16_t free_blocks = 0;
    uint16_t count = 0;
    uint32_t highest = 0;
    const uint8_t* list = nullptr;  // count big-endian u32 numbers, inside the datagram
    uint32_t missing(size_t i) const;
};

struct ProbeFields {
    uint32_t last_seq = 0;
    TimeStamp time;
};

struct MtuFields {
    TimeStamp time;
    uint16_t size = 0;  // probed size
};

// One decoded packet. Pointers point into the datagram it came from.
struct Packet {
    PacketType type = PacketType::Ping;
    PingFields ping;    // Ping, Pong
    DataHeader data;    // Data
    const uint8_t* payload = nullptr;
    AckFields ack;      // Ack
    ProbeFields probe;  // Probe
    MtuFields mtu;      // MtuProbe, MtuAnswer
    TimeStamp time;     // Close
};

int decode(const uint8_t* p, size_t n, Packet& out);

// Encoders: out must hold the answered number of bytes (at most kMaxPacket).
size_t encode_ping(uint8_t* out, PacketType type, const PingFields& f);
size_t encode_data_header(uint8_t* out, const DataHeader& h);
size_t encode_ack(uint8_t* out, uint16_t free_blocks, uint32_t highest, const uint32_t* missing, uint16_t count);
size_t encode_probe(uint8_t* out, const ProbeFields& f);
// size is clamped to 16-1,400; the padding is zero.
size_t encode_mtu_probe(uint8_t* out, TimeStamp time, uint16_t size);
// Answer to a probe: its first 16 bytes with the answer's type.
size_t encode_mtu_answer(uint8_t* out, const uint8_t* probe);
size_t encode_close(uint8_t* out, TimeStamp time);

// Size of the n-th MTU probe (0-based): max(512, 1400 - 64 n), a multiple of 8.
uint16_t mtu_probe_size(unsigned probes_sent);

} // namespace kry::rudp
