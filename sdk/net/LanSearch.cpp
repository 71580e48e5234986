/*
 * Builds the fixed search request and reads the device's TCP port from an answer.
 */
#include "sdk/net/LanSearch.h"

#include "sdk/base/ByteOrder.h"

std::array<uint8_t, kLanRequestSize> lanSearchRequest() {
    std::array<uint8_t, kLanRequestSize> r{};
    r[0] = 0xA3;
    r[1] = 0x01;
    r[16] = 0x02;
    return r;
}

bool lanSearchAnswerPort(const uint8_t* data, size_t len, int* port) {
    if (!data || len < kLanAnswerMinSize) return false;
    // Bytes 98-99 are little-endian, and the length check guarantees both are inside the datagram
    // even when port is null.
    if (port) *port = kry::get_le16(data + 98);
    return true;
}
