// The P2P side's datagram helpers: fixed-width texts read and written within their fields, the
// cipher against a published vector, the password digest and the framing.
#include "tools/devsim/p2p/P2PWire.h"

#include "sdk/base/ByteOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kry::get_le16;
using kry::get_le32;
using kry::put_le32;
namespace p2p = devsim::p2p;

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace

TEST(P2PWire, TextIsReadOnlyUpToItsTerminatorInsideTheField) {
    struct Case {
        std::string field;
        std::string want;
    };
    // The last case has no terminator inside its field: nothing is read.
    const Case cases[] = {
        {std::string("abc\0", 4), "abc"},
        {std::string("ab\0cd", 5), "ab"},
        {std::string("\0abcd", 5), ""},
        {std::string("abcd\0", 5), "abcd"},
        {"abcd", ""},
    };
    for (const auto& c : cases) {
        const auto b = bytes_of(c.field);
        EXPECT_EQ(p2p::text_at(b.data(), b.size()), c.want) << "field of " << c.field.size();
    }
}

TEST(P2PWire, WrittenTextKeepsItsFieldTerminated) {
    struct Case {
        std::string text;
        size_t cap;
        std::string read_back;
    };
    const Case cases[] = {
        {"ABCD1234", 100, "ABCD1234"},
        {"ABCD1234", 9, "ABCD1234"},
        {"ABCD1234", 8, "ABCD123"}, // cut so that the last byte stays the terminator
        {"", 4, ""},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> field(c.cap + 2, 0);
        field[c.cap] = 0xEE; // just past the field: must stay untouched
        p2p::put_text(field.data(), c.cap, c.text);
        EXPECT_EQ(p2p::text_at(field.data(), c.cap), c.read_back) << c.text << " in " << c.cap;
        EXPECT_EQ(field[c.cap], 0xEE);
    }
}

TEST(P2PWire, TeaMatchesPublishedVectorAndLeavesAShortTailAlone) {
    // Key 01234567 12345678 23456789 3456789A, plain 01020304 05060708 -> 773dc179 878a81c0.
    uint8_t key[16];
    const uint32_t k[4] = {0x01234567, 0x12345678, 0x23456789, 0x3456789A};
    for (int i = 0; i < 4; ++i)
        put_le32(key + 4 * i, k[i]);
    uint8_t buf[13] = {};
    put_le32(buf, 0x01020304);
    put_le32(buf + 4, 0x05060708);
    for (int i = 8; i < 13; ++i)
        buf[i] = uint8_t(0xA0 + i);
    p2p::tea_encrypt(buf, sizeof buf, key);
    EXPECT_EQ(get_le32(buf), 0x773dc179u);
    EXPECT_EQ(get_le32(buf + 4), 0x878a81c0u);
    for (int i = 8; i < 13; ++i)
        EXPECT_EQ(buf[i], uint8_t(0xA0 + i)) << "byte " << i;
    p2p::tea_decrypt(buf, sizeof buf, key);
    EXPECT_EQ(get_le32(buf), 0x01020304u);
    EXPECT_EQ(get_le32(buf + 4), 0x05060708u);
}

TEST(P2PWire, PasswordDigestIsLowerCaseHexMd5) {
    EXPECT_EQ(p2p::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(p2p::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(P2PWire, FrameCarriesMagicAndCommandThenZeros) {
    const auto d = p2p::frame(2005, 20);
    ASSERT_EQ(d.size(), 20u);
    EXPECT_EQ(get_le16(d.data()), p2p::kMagic);
    EXPECT_EQ(get_le16(d.data() + 2), 2005);
    for (size_t i = 4; i < d.size(); ++i)
        EXPECT_EQ(d[i], 0) << "byte " << i;
}
