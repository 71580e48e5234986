// DataPacket: the reassembly ring of one device connection. Received blocks go in with inputData;
// whole packets (32-byte header + payload length from header bytes 4-7) come out with getData.
//
// The write position may run up to one lap ahead of the read position and is folded back into the
// ring each time the read position wraps: 0 <= read < capacity, read <= write <= read + capacity,
// bytes held = write - read. One thread uses a ring; it takes no lock and allocates only when the
// ring is created.
//
// Only the bytes between the read and the write position are ever read, so the ring is never
// zero-filled: its pages cost memory only once bytes have been stored there. A user that takes
// every whole packet out after each block can call rewindIfEmpty, so that a stream whose packets
// come out whole keeps to the start of the ring.
#pragma once

#include <cstdint>
#include <memory>

class DataPacket {
public:
    static constexpr int kDefaultCapacity = 512000;
    static constexpr int kHeaderLength = 32;

    // A ring of 512,000 bytes.
    DataPacket();
    ~DataPacket();
    DataPacket(const DataPacket&) = delete;
    DataPacket& operator=(const DataPacket&) = delete;

    // (Re)creates the ring, both positions 0. 1, or 0 when the capacity is not positive or no
    // memory is left; the capacity is then 0 and every input is refused.
    int createPacketBuffer(int capacity);

    // Stores a block: 1, or 0 when it is refused whole (longer than the free space, no ring).
    int inputData(const uint8_t* data, int length);
    int inputPacketData(const uint8_t* data, int length);

    // Copies the next whole packet into out (capacity bytes) and answers its total length; 0 when
    // no whole packet is held; -1 when the next packet is not smaller than capacity or larger than
    // the ring (the ring is then emptied).
    int getData(uint8_t* out, int capacity);

    // Copies up to count held bytes into out and answers how many.
    int readPacketData(uint8_t* out, int count);

    // Forgets every held byte: both positions 0.
    void clearPacketBuffer();
    // When no byte is held, both positions go back to 0 (the next block is stored at the start of
    // the ring); otherwise nothing changes. Answers whether the ring was empty.
    bool rewindIfEmpty();

    int64_t bufferLength() const { return m_nBufLen; }
    int64_t writePos() const { return m_nWritePos; }
    int64_t readPos() const { return m_nReadPos; }
    int64_t heldBytes() const { return m_nWritePos - m_nReadPos; }

private:
    std::unique_ptr<uint8_t[]> m_pPacketBuf;
    int64_t m_nBufLen = 0;
    int64_t m_nWritePos = 0;
    int64_t m_nReadPos = 0;
};
