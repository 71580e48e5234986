// The MJPEG camera's HTTP authentication against the worked examples of the digest and basic
// documents (RFC 7616 section 3.9.1, RFC 2617 section 3.5, RFC 7617 section 2) and the choice
// between a server's challenges.
#include "sdk/kinds/mjpeg/HttpAuth.h"

#include <gtest/gtest.h>

namespace {

using mjpeg::Challenge;

TEST(HttpAuth, BasicEncodesUserAndPassword) {
    EXPECT_EQ(mjpeg::basicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(mjpeg::base64(""), "");
    EXPECT_EQ(mjpeg::base64("a"), "YQ==");
    EXPECT_EQ(mjpeg::base64("ab"), "YWI=");
    EXPECT_EQ(mjpeg::base64("abc"), "YWJj");
}

struct DigestCase {
    const char* name;
    const char* header;
    const char* password;
    const char* cnonce;
    const char* response;
};

TEST(HttpAuth, DigestAnswersTheDocumentedExamples) {
    const DigestCase cases[] = {
        {"sha256",
         R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=SHA-256, nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")",
         "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
         "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
        {"md5",
         R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=MD5, nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")",
         "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "8ca523f5e9506fed4657c9700eebdbec"},
        {"md5 without algorithm",
         R"(Digest realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")",
         "Circle Of Life", "0a4f113b", "6629fae49393a05397450978507c4ef1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto challenges = mjpeg::parseChallenges({c.header});
        ASSERT_EQ(challenges.size(), 1u);
        const auto chosen = mjpeg::chooseChallenge(challenges);
        ASSERT_TRUE(chosen);
        const std::string h = mjpeg::authorization(*chosen, "GET", "/dir/index.html", "Mufasa", c.password, c.cnonce, 1);
        EXPECT_NE(h.find("response=\"" + std::string(c.response) + "\""), std::string::npos) << h;
        EXPECT_NE(h.find("qop=auth, nc=00000001"), std::string::npos) << h;
        EXPECT_NE(h.find("opaque=\""), std::string::npos) << h;
        EXPECT_EQ(h.rfind("Digest username=\"Mufasa\"", 0), 0u) << h;
    }
}

TEST(HttpAuth, DigestWithoutQopUsesTheOlderResponse) {
    // RFC 2069's form: H(HA1:nonce:HA2), computed here from its parts.
    Challenge c;
    c.scheme = Challenge::Scheme::Digest;
    c.realm = "r";
    c.nonce = "n";
    const std::string ha1 = mjpeg::md5Hex("u:r:p"), ha2 = mjpeg::md5Hex("GET:/x");
    const std::string h = mjpeg::digestAuthorization(c, "GET", "/x", "u", "p", "cn", 1);
    EXPECT_NE(h.find("response=\"" + mjpeg::md5Hex(ha1 + ":n:" + ha2) + "\""), std::string::npos) << h;
    EXPECT_EQ(h.find("qop="), std::string::npos) << h;
    EXPECT_EQ(h.find("cnonce="), std::string::npos) << h;
}

TEST(HttpAuth, QuotesUserNamesThatNeedIt) {
    Challenge c;
    c.scheme = Challenge::Scheme::Digest;
    c.realm = "r";
    c.nonce = "n";
    const std::string h = mjpeg::digestAuthorization(c, "GET", "/", "a\"b\\c", "p", "cn", 1);
    EXPECT_NE(h.find(R"(username="a\"b\\c")"), std::string::npos) << h;
}

struct ChoiceCase {
    const char* name;
    std::vector<std::string> headers;
    bool answerable;
    Challenge::Scheme scheme;
    Challenge::Algorithm algorithm;
};

TEST(HttpAuth, ChoosesTheStrongestChallengeItCanAnswer) {
    using S = Challenge::Scheme;
    using A = Challenge::Algorithm;
    const ChoiceCase cases[] = {
        {"basic alone", {R"(Basic realm="cam")"}, true, S::Basic, A::Md5},
        {"digest over basic, one line", {R"(Basic realm="cam", Digest realm="cam", nonce="x", qop="auth")"}, true, S::Digest, A::Md5},
        {"sha-256 over md5, two lines",
         {R"(Digest realm="cam", nonce="x", qop="auth", algorithm=MD5)", R"(Digest realm="cam", nonce="y", qop="auth", algorithm=SHA-256)"},
         true, S::Digest, A::Sha256},
        {"auth-int only falls back to basic", {R"(Digest realm="c", nonce="x", qop="auth-int")", R"(Basic realm="c")"}, true, S::Basic, A::Md5},
        {"auth-int only", {R"(Digest realm="c", nonce="x", qop="auth-int")"}, false, S::Digest, A::Md5},
        {"unknown algorithm", {R"(Digest realm="c", nonce="x", qop="auth", algorithm=SHA-512-256)"}, false, S::Digest, A::Unknown},
        {"no nonce", {R"(Digest realm="c", qop="auth")"}, false, S::Digest, A::Md5},
        {"userhash", {R"(Digest realm="c", nonce="x", qop="auth", userhash=true)"}, false, S::Digest, A::Md5},
        {"other scheme and token68", {R"(Negotiate abc==, Basic realm="c")"}, true, S::Basic, A::Md5},
        {"unquoted values and case", {R"(DIGEST REALM=cam, NONCE=abc, QOP=auth, ALGORITHM=sha-256)"}, true, S::Digest, A::Sha256},
        {"unterminated quote", {R"(Digest realm="c, nonce="x)"}, false, S::Digest, A::Md5},
        {"nothing", {""}, false, S::Basic, A::Md5},
        {"oversize value", {"Basic realm=\"" + std::string(mjpeg::kMaxChallengeText, 'x') + "\""}, false, S::Basic, A::Md5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = mjpeg::chooseChallenge(mjpeg::parseChallenges(c.headers));
        ASSERT_EQ(chosen.has_value(), c.answerable);
        if (!chosen) continue;
        EXPECT_EQ(chosen->scheme, c.scheme);
        if (c.scheme == S::Digest) {
            EXPECT_EQ(chosen->algorithm, c.algorithm);
        }
    }
}

TEST(HttpAuth, ReadsStaleAndOpaque) {
    const auto cs = mjpeg::parseChallenges({R"(Digest realm="a b", nonce="n\"1", opaque=op, stale=TRUE, qop="auth")"});
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(cs[0].realm, "a b");
    EXPECT_EQ(cs[0].nonce, "n\"1");
    EXPECT_EQ(cs[0].opaque, "op");
    EXPECT_TRUE(cs[0].stale);
    EXPECT_TRUE(cs[0].qopAuth);
}

} // namespace
