// TEA (the Tiny Encryption Algorithm) as the P2P datagrams use it: 32 rounds, delta 0x9E3779B9,
// 64-bit blocks of two little-endian 32-bit words, a 128-bit key of four little-endian words.
// The key of a protected datagram is its own first 16 bytes, so a receiver decrypts with the
// header it received.
#pragma once

#include <cstddef>
#include <cstdint>

namespace p2p {

inline constexpr size_t kTeaBlock = 8;
inline constexpr size_t kTeaKeyBytes = 16;

struct TeaKey {
    uint32_t k[4] = {};
};

// One block, in place.
void tea_encrypt_block(uint32_t v[2], const TeaKey& key);
void tea_decrypt_block(uint32_t v[2], const TeaKey& key);

// The key made of 16 bytes (four little-endian words), e.g. a datagram's first 16 bytes.
TeaKey tea_key_from_bytes(const uint8_t* bytes16);

// Encrypts or decrypts the whole 8-byte blocks of data[0..len) in place; a trailing part shorter
// than a block is left as it is. Callers pad protected fields with zeros to a multiple of 8.
void tea_encrypt(uint8_t* data, size_t len, const TeaKey& key);
void tea_decrypt(uint8_t* data, size_t len, const TeaKey& key);

// len rounded up to a whole number of blocks.
inline constexpr size_t tea_padded(size_t len) {
    return (len + kTeaBlock - 1) / kTeaBlock * kTeaBlock;
}

} // namespace p2p
