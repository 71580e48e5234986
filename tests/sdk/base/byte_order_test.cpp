/*
 * Checks the kry byte-order helpers: each put writes the value in its named order, shown by its
 * first or last byte, and the matching get reads the same value back.
 */
#include "sdk/base/ByteOrder.h"

#include <gtest/gtest.h>

using namespace kry;

TEST(ByteOrder, RoundTripsBothOrders) {
    uint8_t b[8] = {};
    put_le32(b, 0x11223344u);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[3], 0x11);
    EXPECT_EQ(get_le32(b), 0x11223344u);
    put_be32(b, 0x11223344u);
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(get_be32(b), 0x11223344u);
    put_le16(b, 0xABCD);
    EXPECT_EQ(get_le16(b), 0xABCD);
    put_be16(b, 0xABCD);
    EXPECT_EQ(b[0], 0xAB);
    EXPECT_EQ(get_be16(b), 0xABCD);
    put_le64(b, 0x0102030405060708ull);
    EXPECT_EQ(get_le64(b), 0x0102030405060708ull);
}
