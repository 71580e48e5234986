/*
 * Implements TEA over little-endian byte buffers: the block functions run 32 rounds on two words,
 * and tea_blocks walks a buffer in 8-byte steps, loading each block as two little-endian words,
 * transforming it and storing it back in place.
 */
#include "sdk/p2p/P2PTea.h"

#include "sdk/base/ByteOrder.h"

namespace p2p {

namespace {
constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr int kRounds = 32;
} // namespace

void tea_encrypt_block(uint32_t v[2], const TeaKey& key) {
    uint32_t v0 = v[0], v1 = v[1], sum = 0;
    const uint32_t* k = key.k;
    for (int i = 0; i < kRounds; ++i) {
        sum += kDelta;
        v0 += ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        v1 += ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
    }
    v[0] = v0;
    v[1] = v1;
}

void tea_decrypt_block(uint32_t v[2], const TeaKey& key) {
    uint32_t v0 = v[0], v1 = v[1];
    // Decryption starts from the sum the encryption loop ends with (delta times 32, wrapping mod
    // 2^32) and undoes the rounds in reverse order.
    uint32_t sum = kDelta * uint32_t(kRounds);
    const uint32_t* k = key.k;
    for (int i = 0; i < kRounds; ++i) {
        v1 -= ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
        v0 -= ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        sum -= kDelta;
    }
    v[0] = v0;
    v[1] = v1;
}

TeaKey tea_key_from_bytes(const uint8_t* bytes16) {
    TeaKey key;
    for (int i = 0; i < 4; ++i)
        key.k[i] = kry::get_le32(bytes16 + 4 * i);
    return key;
}

namespace {
template <bool Encrypt> void tea_blocks(uint8_t* data, size_t len, const TeaKey& key) {
    // Only whole blocks are touched: with len 13 bytes 0-7 are transformed and bytes 8-12 stay as
    // they are.
    for (size_t off = 0; off + kTeaBlock <= len; off += kTeaBlock) {
        uint32_t v[2] = {kry::get_le32(data + off), kry::get_le32(data + off + 4)};
        if (Encrypt)
            tea_encrypt_block(v, key);
        else
            tea_decrypt_block(v, key);
        kry::put_le32(data + off, v[0]);
        kry::put_le32(data + off + 4, v[1]);
    }
}
} // namespace

void tea_encrypt(uint8_t* data, size_t len, const TeaKey& key) {
    tea_blocks<true>(data, len, key);
}
void tea_decrypt(uint8_t* data, size_t len, const TeaKey& key) {
    tea_blocks<false>(data, len, key);
}

} // namespace p2p
