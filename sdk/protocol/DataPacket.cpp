/*
 * A byte ring buffer that reassembles device packets from arbitrary blocks. Each write copies in
 * at most two pieces around the end of the ring. getData reads the header's length field in place
 * without consuming it, and it copies bytes out only when the whole packet is held. The read
 * position wraps through readPacketData, which also folds the write position back by one lap.
 */
#include "sdk/protocol/DataPacket.h"

#include <cstring>
#include <new>

DataPacket::DataPacket() {
    createPacketBuffer(kDefaultCapacity);
}

DataPacket::~DataPacket() = default;

int DataPacket::createPacketBuffer(int capacity) {
    m_pPacketBuf.reset();
    m_nBufLen = m_nWritePos = m_nReadPos = 0;
    if (capacity <= 0) return 0;
    // nothrow turns an allocation failure into a null pointer, so the method returns 0 instead of
    // throwing.
    m_pPacketBuf.reset(new (std::nothrow) uint8_t[size_t(capacity)]); // left unwritten: see the header
    if (!m_pPacketBuf) return 0;
    m_nBufLen = capacity;
    return 1;
}

int DataPacket::inputData(const uint8_t* data, int length) {
    return inputPacketData(data, length);
}

int DataPacket::inputPacketData(const uint8_t* data, int length) {
    if (!m_pPacketBuf || length < 0 || length > m_nBufLen) return 0;
    // A block is refused whole: with 511,000 of 512,000 bytes held, a 2,000-byte block is rejected
    // and nothing is stored.
    if (heldBytes() + length > m_nBufLen) return 0;
    if (length == 0) return 1;
    if (!data) return 0;

    // The write position can be up to one lap ahead, so it is reduced modulo the capacity to find
    // where the next byte goes.
    const int64_t pos = m_nWritePos % m_nBufLen;
    const int64_t first = (m_nBufLen - pos < length) ? m_nBufLen - pos : length;
    std::memcpy(m_pPacketBuf.get() + pos, data, size_t(first));
    if (first < length) std::memcpy(m_pPacketBuf.get(), data + first, size_t(length - first));
    m_nWritePos += length;
    return 1;
}

int DataPacket::getData(uint8_t* out, int capacity) {
    if (heldBytes() < kHeaderLength) return 0;
    if (!out) return -1;

    // Payload length: header bytes 4-7, little-endian, possibly split across the ring's end.
    uint64_t payload = 0;
    for (int i = 0; i < 4; ++i)
        payload |= uint64_t(m_pPacketBuf[size_t((m_nReadPos + 4 + i) % m_nBufLen)]) << (8 * i);

    // 64-bit arithmetic: a length near 2^32 is refused, never wrapped into a small packet.
    const int64_t total = int64_t(kHeaderLength) + int64_t(payload);
    // A packet must be strictly smaller than the caller's buffer. When the check fails, everything
    // held is dropped.
    if (total >= int64_t(capacity) || total > m_nBufLen) {
        m_nWritePos = m_nReadPos = 0;
        return -1;
    }
    if (heldBytes() < total) return 0;
    return readPacketData(out, int(total));
}

int DataPacket::readPacketData(uint8_t* out, int count) {
    const int64_t held = heldBytes();
    if (held <= 0 || count <= 0 || !out) return 0;
    const int64_t n = count < held ? count : held;
    const int64_t beforeEnd = m_nBufLen - m_nReadPos;
    // When exactly n bytes remain before the end, the else branch runs and read becomes 0, keeping
    // read below capacity. For example, with capacity 100, read 90, write 130 and n 10, read
    // becomes 0 and write becomes 30, and 30 bytes are still held.
    if (beforeEnd > n) {
        std::memcpy(out, m_pPacketBuf.get() + m_nReadPos, size_t(n));
        m_nReadPos += n;
    } else {
        std::memcpy(out, m_pPacketBuf.get() + m_nReadPos, size_t(beforeEnd));
        std::memcpy(out + beforeEnd, m_pPacketBuf.get(), size_t(n - beforeEnd));
        m_nReadPos = n - beforeEnd;
        m_nWritePos %= m_nBufLen;
    }
    return int(n);
}

void DataPacket::clearPacketBuffer() {
    m_nWritePos = m_nReadPos = 0;
}

bool DataPacket::rewindIfEmpty() {
    if (heldBytes() != 0) return false;
    m_nWritePos = m_nReadPos = 0;
    return true;
}
