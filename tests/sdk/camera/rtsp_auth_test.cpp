// RtspAuth: the Authorization line a connection's requests carry once the server answered 401,
// held against worked examples (the digest with qop=auth of RFC 2617, its basic example; a digest
// without qop whose value Python's hashlib gave), and the decisions on a second 401: refused, or
// sent again for a stale nonce.
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/RtspConnection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace camera;

namespace {

RtspResponse unauthorized(const std::vector<std::string>& challenges) {
    RtspResponse r;
    r.status = 401;
    for (const auto& c : challenges) r.headers.emplace("www-authenticate", c);
    return r;
}

const std::string kRfcChallenge = "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                  "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                  "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

} // namespace

TEST(RtspAuth, TheAuthorizationAnswersTheChallengeOffered) {
    struct Case {
        const char* what;
        std::string user, password;
        std::vector<std::string> challenges;
        std::string method, uri;
        std::string line;
    };
    const Case cases[] = {
        {"digest with qop=auth and opaque", "Mufasa", "Circle Of Life", {kRfcChallenge}, "GET", "/dir/index.html",
         "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, nc=00000001, "
         "cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
         "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n"},
        {"digest without qop", "admin", "s3cret", {"Digest realm=\"camera\", nonce=\"4f2a9c\""}, "DESCRIBE",
         "rtsp://127.0.0.1/main",
         "Authorization: Digest username=\"admin\", realm=\"camera\", nonce=\"4f2a9c\", uri=\"rtsp://127.0.0.1/main\", "
         "response=\"d4d240087ef21918569a60c0b0e2aa44\"\r\n"},
        {"basic", "Aladdin", "open sesame", {"Basic realm=\"WallyWorld\""}, "DESCRIBE", "rtsp://h/",
         "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
        {"digest chosen over basic", "admin", "s3cret",
         {"Basic realm=\"camera\"", "Digest realm=\"camera\", nonce=\"4f2a9c\", algorithm=MD5"}, "DESCRIBE",
         "rtsp://127.0.0.1/main",
         "Authorization: Digest username=\"admin\", realm=\"camera\", nonce=\"4f2a9c\", uri=\"rtsp://127.0.0.1/main\", "
         "response=\"d4d240087ef21918569a60c0b0e2aa44\"\r\n"},
        {"a digest of another algorithm passed over for basic", "Aladdin", "open sesame",
         {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", "Basic realm=\"r\""}, "DESCRIBE", "rtsp://h/",
         "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
    };
    for (const auto& c : cases) {
        RtspAuth auth(c.user, c.password, "0a4f113b");
        EXPECT_EQ(auth.line(c.method, c.uri), "") << c.what << ": nothing before a challenge";
        ASSERT_EQ(auth.challenged(unauthorized(c.challenges)), 1) << c.what;
        EXPECT_EQ(auth.line(c.method, c.uri), c.line) << c.what;
    }

    // Under qop=auth each request counts.
    RtspAuth auth("Mufasa", "Circle Of Life", "0a4f113b");
    ASSERT_EQ(auth.challenged(unauthorized({kRfcChallenge})), 1);
    auth.line("GET", "/dir/index.html");
    const std::string second = auth.line("GET", "/dir/index.html");
    EXPECT_NE(second.find("nc=00000002, cnonce=\"0a4f113b\", response=\"15b6bb427e3fecd23a43cb702ce447d5\""),
              std::string::npos)
        << second;
}

// The 401s of one request in turn: what each answers, and (for those that go on) what the line
// then holds.
TEST(RtspAuth, ASecondRefusalIsFinalUnlessTheNonceWasStale) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> rounds;
        std::vector<int> results;
        std::string lineHolds;
    };
    const std::string digest = "Digest realm=\"r\", nonce=\"one\", qop=\"auth\"";
    const Case cases[] = {
        {"digest refused", {{digest}, {digest}}, {1, kry::kResultRefused}, ""},
        {"basic refused", {{"Basic realm=\"r\""}, {"Basic realm=\"r\""}}, {1, kry::kResultRefused}, ""},
        {"a stale nonce: the new one, counted from 1",
         {{digest}, {"Digest realm=\"r\", nonce=\"two\", qop=\"auth\", stale=TRUE"}},
         {1, 1},
         "nonce=\"two\", uri=\"rtsp://h/\", qop=auth, nc=00000001,"},
        {"stale after basic is no digest to renew",
         {{"Basic realm=\"r\""}, {"Digest realm=\"r\", nonce=\"two\", stale=true"}},
         {1, kry::kResultRefused},
         ""},
        {"stale=false is a refusal", {{digest}, {"Digest realm=\"r\", nonce=\"two\", stale=false"}},
         {1, kry::kResultRefused}, ""},
        {"no challenge at all", {{}}, {kry::kResultRefused}, ""},
        {"only a scheme this client lacks", {{"Negotiate abc"}}, {kry::kResultRefused}, ""},
        {"an empty nonce", {{"Digest realm=\"r\", nonce=\"\""}}, {kry::kResultSendFailed}, ""},
        {"a realm over 256 bytes", {{"Digest realm=\"" + std::string(257, 'r') + "\", nonce=\"n\""}},
         {kry::kResultSendFailed}, ""},
        {"an opaque with a control byte", {{"Digest realm=\"r\", nonce=\"n\", opaque=\"a\x01z\""}},
         {kry::kResultSendFailed}, ""},
    };
    for (const auto& c : cases) {
        RtspAuth auth("u", "p", "c");
        for (size_t i = 0; i < c.rounds.size(); ++i) {
            auth.line("DESCRIBE", "rtsp://h/"); // the request the 401 answers
            EXPECT_EQ(auth.challenged(unauthorized(c.rounds[i])), c.results[i]) << c.what << ", round " << i + 1;
        }
        if (!c.lineHolds.empty()) {
            const std::string line = auth.line("DESCRIBE", "rtsp://h/");
            EXPECT_NE(line.find(c.lineHolds), std::string::npos) << c.what << ": " << line;
        }
    }
}

// A connection without an account (a stream on a host the account doesn't go to) answers no
// challenge: a 401 is final, and no Authorization of any scheme, not even an empty one, is written.
TEST(RtspAuth, WithoutAnAccountNoChallengeIsAnswered) {
    for (const std::string challenge : {"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n\", qop=\"auth\""}) {
        RtspAuth auth("", "");
        EXPECT_EQ(auth.challenged(unauthorized({challenge})), kry::kResultRefused) << challenge;
        EXPECT_EQ(auth.line("DESCRIBE", "rtsp://h/"), "") << challenge;
    }
}
