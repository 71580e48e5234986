/*
 * Checks the TEA block cipher against known vectors and the byte layout used on the wire, with
 * little-endian words for both data and key. It also checks that the buffer helpers touch only
 * whole 8-byte blocks.
 */
#include "sdk/p2p/P2PTea.h"

#include "sdk/base/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace p2p;

namespace {
// One test vector: a 128-bit key as four words, and a 64-bit block as two words before and after
// encryption.
struct Vector {
    uint32_t key[4];
    uint32_t plain[2];
    uint32_t cipher[2];
};
// Published TEA test vectors (the reference C implementation's results, as listed with the
// Bouncy Castle test suite and with TeaCrypt).
const Vector kVectors[] = {
    {{0, 0, 0, 0}, {0, 0}, {0x41ea3a0a, 0x94baa940}},
    {{0, 0, 0, 0}, {0x01020304, 0x05060708}, {0x6a2f9cf3, 0xfccf3c55}},
    {{0x01234567, 0x12345678, 0x23456789, 0x3456789A}, {0, 0}, {0x34e943b0, 0x900f5dcb}},
    {{0x01234567, 0x12345678, 0x23456789, 0x3456789A}, {0x01020304, 0x05060708}, {0x773dc179, 0x878a81c0}},
};
} // namespace

TEST(Tea, PublishedVectorsEncryptAndDecrypt) {
    for (const auto& v : kVectors) {
        TeaKey k;
        std::memcpy(k.k, v.key, sizeof k.k);
        uint32_t b[2] = {v.plain[0], v.plain[1]};
        // Encryption works in place on the two-word block, and decrypting that result has to give
        // the plaintext back.
        tea_encrypt_block(b, k);
        EXPECT_EQ(b[0], v.cipher[0]);
        EXPECT_EQ(b[1], v.cipher[1]);
        tea_decrypt_block(b, k);
        EXPECT_EQ(b[0], v.plain[0]);
        EXPECT_EQ(b[1], v.plain[1]);
    }
}

TEST(Tea, BytesAreLittleEndianWordsAndKeyComesFromSixteenBytes) {
    // The fourth vector, written as the bytes a datagram would carry.
    const auto& v = kVectors[3];
    uint8_t keybytes[16], data[8];
    for (int i = 0; i < 4; ++i)
        kry::put_le32(keybytes + 4 * i, v.key[i]);
    kry::put_le32(data, v.plain[0]);
    kry::put_le32(data + 4, v.plain[1]);
    tea_encrypt(data, sizeof data, tea_key_from_bytes(keybytes));
    EXPECT_EQ(kry::get_le32(data), v.cipher[0]);
    EXPECT_EQ(kry::get_le32(data + 4), v.cipher[1]);
}

TEST(Tea, WholeBlocksOnlyAndRoundTrip) {
    // The bytes after the first three are zero.
    uint8_t key[16] = {1, 2, 3};
    uint8_t data[21];
    for (int i = 0; i < 21; ++i)
        data[i] = uint8_t(i * 7);
    uint8_t orig[21];
    std::memcpy(orig, data, sizeof data);
    // With 21 bytes, 21 / 8 gives 2 whole blocks covering bytes 0..15, which must change; bytes
    // 16..20 are checked below.
    tea_encrypt(data, sizeof data, tea_key_from_bytes(key));
    EXPECT_NE(std::memcmp(data, orig, 16), 0);
    EXPECT_EQ(std::memcmp(data + 16, orig + 16, 5), 0); // the short tail stays as it is
    tea_decrypt(data, sizeof data, tea_key_from_bytes(key));
    EXPECT_EQ(std::memcmp(data, orig, sizeof data), 0);
    // tea_padded rounds a length up to the next multiple of 8 and leaves 0 and exact multiples as
    // they are, so 9 becomes 16.
    EXPECT_EQ(tea_padded(0), 0u);
    EXPECT_EQ(tea_padded(1), 8u);
    EXPECT_EQ(tea_padded(8), 8u);
    EXPECT_EQ(tea_padded(9), 16u);
}
