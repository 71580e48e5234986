/*
 * Encodes and decodes the stream's packets. decode checks the magic, the type and every fixed size
 * and length field against the datagram before it fills a Packet. The Packet's pointers alias the
 * input buffer, so that buffer must outlive the Packet. Each encoder writes the common four-byte
 * start and then its fields big-endian at fixed offsets, and answers the byte count to send.
 * mtu_probe_size gives the falling sequence of probe sizes.
 */
#include "sdk/p2p/rudp/RudpPacket.h"

#include <algorithm>
#include <cstring>

#include "sdk/base/ByteOrder.h"

namespace kry::rudp {

namespace {

// Bytes 0-1 hold the magic and bytes 2-3 the big-endian type, the start shared by every packet.
void put_start(uint8_t* out, PacketType type) {
    out[0] = kMagic0;
    out[1] = kMagic1;
    put_be16(out + 2, uint16_t(type));
}

// A timestamp is 8 bytes: seconds, then microseconds, each a big-endian u32.
TimeStamp get_time(const uint8_t* p) { return {get_be32(p), get_be32(p + 4)}; }

void put_time(uint8_t* p, TimeStamp t) {
    put_be32(p, t.sec);
    put_be32(p + 4, t.usec);
}

bool mtu_size_ok(uint16_t size) { return size >= kMinMtuProbe && size <= kMaxMtuProbe; }

} // namespace

// Answers 0 past count. decode has already checked that count numbers fit inside the datagram.
uint32_t AckFields::missing(size_t i) const { return i < count ? get_be32(list + 4 * i) : 0; }

int decode(const uint8_t* p, size_t n, Packet& out) {
    if (n < 4) return kErrShort;
    if (n > kMaxPacket) return kErrTooLong;
    if (p[0] != kMagic0 || p[1] != kMagic1) return kErrMagic;
    const uint16_t type = get_be16(p + 2);
    // Ping through Close form a contiguous range in PacketType, so one range check admits all
    // eight types.
    if (type < uint16_t(PacketType::Ping) || type > uint16_t(PacketType::Close)) return kErrType;
    // The Packet is reset, so the fields of other packet types read as zero.
    out = Packet{};
    out.type = PacketType(type);
    switch (out.type) {
    case PacketType::Ping:
    case PacketType::Pong:
        // 20 bytes: the start (4), the time (8), pongs (4) and two 16-bit block counts.
        if (n < kPingSize) return kErrShort;
        out.ping.time = get_time(p + 4);
        out.ping.pongs = get_be32(p + 12);
        out.ping.pool_blocks = get_be16(p + 16);
        out.ping.free_blocks = get_be16(p + 18);
        return kDecodeOk;
    case PacketType::Data:
        if (n < kDataHeader) return kErrShort;
        out.data.seq = get_be32(p + 4);
        out.data.len = get_be16(p + 8);
        out.data.last = p[10];
        out.data.hint = p[12];
        // The length must fit both the block and the datagram. For example, n = 100 with len = 90
        // fails because 16 + 90 > 100.
        if (out.data.len > kMaxPayload || kDataHeader + out.data.len > n) return kErrLength;
        out.payload = p + kDataHeader;
        return kDecodeOk;
    case PacketType::Ack:
        if (n < kAckHeader) return kErrShort;
        out.ack.free_blocks = get_be16(p + 4);
        out.ack.count = get_be16(p + 6);
        out.ack.highest = get_be32(p + 8);
        if (out.ack.count > kMaxMissing) return kErrCount;
        // For example, count 10 needs 16 + 40 = 56 bytes.
        if (kAckHeader + 4 * size_t(out.ack.count) > n) return kErrLength;
        out.ack.list = p + kAckHeader;
        return kDecodeOk;
    case PacketType::Probe:
        if (n < kProbeSize) return kErrShort;
        out.probe.last_seq = get_be32(p + 4);
        out.probe.time = get_time(p + 8);
        return kDecodeOk;
    case PacketType::MtuProbe:
        // Only the fixed 16 bytes are required; the padding is neither checked nor used.
        if (n < kMtuProbeMin) return kErrShort;
        out.mtu.time = get_time(p + 4);
        out.mtu.size = get_be16(p + 12);
        // Answered as it stands: the size only matters to the peer that probed.
        return kDecodeOk;
    case PacketType::MtuAnswer:
        if (n < kMtuAnswerSize) return kErrShort;
        out.mtu.time = get_time(p + 4);
        out.mtu.size = get_be16(p + 12);
        // An answer outside 512-1,400 is refused, so a stream never adopts an MTU outside that
        // range.
        if (!mtu_size_ok(out.mtu.size)) return kErrMtuSize;
        return kDecodeOk;
    case PacketType::Close:
        if (n < kCloseSize) return kErrShort;
        out.time = get_time(p + 4);
        return kDecodeOk;
    }
    // Not reached after the range check; it only gives the function a return on every path.
    return kErrType;
}

size_t encode_ping(uint8_t* out, PacketType type, const PingFields& f) {
    put_start(out, type);
    put_time(out + 4, f.time);
    put_be32(out + 12, f.pongs);
    put_be16(out + 16, f.pool_blocks);
    put_be16(out + 18, f.free_blocks);
    return kPingSize;
}

size_t encode_data_header(uint8_t* out, const DataHeader& h) {
    put_start(out, PacketType::Data);
    put_be32(out + 4, h.seq);
    put_be16(out + 8, h.len);
    out[10] = h.last;
    out[11] = 0;
    out[12] = h.hint;
    out[13] = out[14] = out[15] = 0;
    // Answers the header plus len, so the caller places the payload at offset 16 before sending.
    return kDataHeader + h.len;
}

size_t encode_ack(uint8_t* out, uint16_t free_blocks, uint32_t highest, const uint32_t* missing, uint16_t count) {
    // With the clamp, the packet never exceeds 1,400 bytes: 16 + 4 × 346 = 1,400.
    count = uint16_t(std::min<size_t>(count, kMaxMissing));
    put_start(out, PacketType::Ack);
    put_be16(out + 4, free_blocks);
    put_be16(out + 6, count);
    put_be32(out + 8, highest);
    // Bytes 12-15 are written as zero; decode does not read them.
    put_be32(out + 12, 0);
    for (size_t i = 0; i < count; ++i) put_be32(out + kAckHeader + 4 * i, missing[i]);
    return kAckHeader + 4 * size_t(count);
}

size_t encode_probe(uint8_t* out, const ProbeFields& f) {
    put_start(out, PacketType::Probe);
    put_be32(out + 4, f.last_seq);
    put_time(out + 8, f.time);
    return kProbeSize;
}

size_t encode_mtu_probe(uint8_t* out, TimeStamp time, uint16_t size) {
    // A probe needs at least its 16 bytes of fields and may not exceed the largest datagram.
    size = std::clamp<uint16_t>(size, uint16_t(kMtuProbeMin), uint16_t(kMaxPacket));
    put_start(out, PacketType::MtuProbe);
    put_time(out + 4, time);
    put_be16(out + 12, size);
    // Pads to the full probed size, so the datagram really has that length on the wire.
    std::memset(out + 14, 0, size - 14);
    return size;
}

size_t encode_mtu_answer(uint8_t* out, const uint8_t* probe) {
    // Copies the start, the timestamp and the size, so the prober gets back its own timestamp and
    // the size that got through.
    std::memcpy(out, probe, kMtuAnswerSize);
    put_start(out, PacketType::MtuAnswer);
    return kMtuAnswerSize;
}

size_t encode_close(uint8_t* out, TimeStamp time) {
    put_start(out, PacketType::Close);
    put_time(out + 4, time);
    return kCloseSize;
}

uint16_t mtu_probe_size(unsigned probes_sent) {
    // Probe 0 gives 1,400 and probe 1 gives 1,336. From probe 14 on, 1,400 − 896 = 504 is lifted
    // to 512. Capping the count at 1,000 keeps the product small.
    const long size = std::max<long>(kMinMtuProbe, 1400L - 64L * long(std::min(probes_sent, 1000u)));
    // Rounds down to a multiple of 8.
    return uint16_t(size & ~7L);
}

} // namespace kry::rudp
