/*
 * Checks the SDK's MD5 against known digests and against OpenSSL's EVP MD5. Inputs go through the
 * one-shot md5_digest and md5_hex, and through the init, update and final context. They are fed
 * whole, byte by byte or in random pieces, so the buffering of partial 64-byte blocks across calls
 * is exercised. md5_login_digest must hash user, challenge and password joined in that order, with
 * a null password counted as empty.
 */
#include "sdk/base/Md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Each snprintf writes two hex digits plus a terminating zero. The last step puts that zero at
// out[32], so the 33-byte buffer ends as a C string.
std::string hex(const uint8_t d[16]) {
    char out[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

std::string md5Hex(const std::string& s) {
    uint8_t d[16];
    md5_digest(s.data(), s.size(), d);
    return hex(d);
}

// The reference digest from OpenSSL. The EXPECTs flag a failed call or a digest that is not 16
// bytes long, but the hex of the buffer is still returned.
std::string opensslHex(const uint8_t* data, size_t len) {
    uint8_t d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(data, len, d, &n, EVP_md5(), nullptr), 1);
    EXPECT_EQ(n, 16u);
    return hex(d);
}

struct Vector {
    const char* input;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

} // namespace

TEST(Md5, Rfc1321Suite) {
    for (const Vector& v : kRfcSuite) {
        EXPECT_EQ(md5Hex(v.input), v.digest) << '"' << v.input << '"';
        EXPECT_EQ(md5_hex(v.input), v.digest) << '"' << v.input << '"'; // the library's own hex
    }
}

TEST(Md5, Rfc1321SuiteFedByteByByte) {
    for (const Vector& v : kRfcSuite) {
        md5_context ctx;
        md5_init(&ctx);
        for (const char* p = v.input; *p; ++p)
            md5_update(&ctx, p, 1);
        uint8_t d[16];
        md5_final(&ctx, d);
        EXPECT_EQ(hex(d), v.digest) << '"' << v.input << '"';
    }
}

// Random inputs of every length around the padding boundaries (55, 56, 63, 64, 119, 120 ...) and
// some long ones, fed in random pieces, against OpenSSL's MD5.
TEST(Md5, MatchesOpenSslOnRandomInputsAndSplits) {
    std::mt19937 rng(20261212);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n)
        lengths.push_back(n);
    for (size_t n : {511u, 512u, 513u, 1000u, 4095u, 4096u, 65537u})
        lengths.push_back(n);

    for (size_t len : lengths) {
        std::vector<uint8_t> data(len);
        for (auto& b : data)
            b = uint8_t(rng());
        std::string want = opensslHex(data.data(), len);

        uint8_t whole[16];
        md5_digest(data.data(), len, whole);
        EXPECT_EQ(hex(whole), want) << "length " << len;

        md5_context ctx;
        md5_init(&ctx);
        size_t pos = 0;
        while (pos < len) {
            // Pieces run from 0 to 149 bytes, so zero-length updates and pieces that cross a
            // 64-byte block edge both occur. The last piece is clipped to what is left.
            size_t piece = std::min<size_t>(len - pos, rng() % 150);
            md5_update(&ctx, data.data() + pos, piece);
            pos += piece;
        }
        uint8_t split[16];
        md5_final(&ctx, split);
        EXPECT_EQ(hex(split), want) << "length " << len << " in pieces";
    }
}

TEST(Md5, LoginDigestHashesTheJoinedTexts) {
    struct Case {
        const char* user;
        const char* challenge;
        const char* password;
    } cases[] = {
        {"admin", "8f3a1c0e5b7d9f21", "12345"},
        {"admin", "", ""},
        {"", "challenge", "pw"},
        {"user", "k", nullptr},
    };
    for (const Case& c : cases) {
        // The expected input is plain concatenation with no separator; a null password adds
        // nothing.
        std::string joined = std::string(c.user) + c.challenge + (c.password ? c.password : "");
        uint8_t d[16];
        md5_login_digest(c.user, c.challenge, c.password, d);
        EXPECT_EQ(hex(d), opensslHex(reinterpret_cast<const uint8_t*>(joined.data()), joined.size()))
            << joined;
    }
}

TEST(Md5, ContextCanBeReinitialised) {
    md5_context ctx;
    md5_init(&ctx);
    md5_update(&ctx, "garbage", 7);
    // The second md5_init must drop the 7 bytes already fed, so the result is the digest of abc
    // alone.
    md5_init(&ctx);
    md5_update(&ctx, "abc", 3);
    uint8_t d[16];
    md5_final(&ctx, d);
    EXPECT_EQ(hex(d), "900150983cd24fb0d6963f7d28e17f72");
}
