// RtspConnection::request against a scripted camera on loopback: the 401s are answered on the
// wire (the credentials, then the new nonce of a stale one, each numbered by CSeq), a third 401 is
// final, and the answer is found behind what else the camera sends first (an interleaved frame, a
// request of its own, an answer to an earlier request).
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/RtspConnection.h"
#include "ScriptedCamera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace camera;
using camtest::ScriptedCamera;
using Clock = std::chrono::steady_clock;

TEST(RtspConnection, ARequestGoesThroughTheChallengesAndFindsItsAnswer) {
    using Reply = std::function<std::string(int cseq)>;
    const Reply challenge = [](int c) {
        return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + std::to_string(c) +
               "\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"one\", qop=\"auth\"\r\n\r\n";
    };
    const Reply stale = [](int c) {
        return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + std::to_string(c) +
               "\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"two\", qop=\"auth\", stale=true\r\n\r\n";
    };
    const Reply ok = [](int c) {
        return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(c) + "\r\nContent-Length: 5\r\n\r\nhello";
    };
    const Reply crowded = [ok](int c) {
        return std::string("$\0\0\3abc", 7) + "OPTIONS * RTSP/1.0\r\nCSeq: 9\r\n\r\n" +
               "RTSP/1.0 200 OK\r\nCSeq: 0\r\nContent-Length: 3\r\n\r\nold" + ok(c);
    };
    struct Case {
        const char* what;
        std::vector<Reply> script; // the answer to each request in turn
        int code;
        std::vector<std::vector<std::string>> requests; // what each request the camera read holds
    };
    const Case cases[] = {
        {"a challenge, then a stale nonce",
         {challenge, stale, ok},
         1,
         {{"CSeq: 1\r\n", "Session: 12ab"},
          {"CSeq: 2\r\n", "nonce=\"one\"", "qop=auth, nc=00000001,", "Session: 12ab"},
          {"CSeq: 3\r\n", "nonce=\"two\"", "qop=auth, nc=00000001,"}}},
        {"stale every time", {challenge, stale, stale}, kry::kResultRefused, {{"CSeq: 1"}, {"CSeq: 2"}, {"CSeq: 3"}}},
        {"the answer behind a frame, a request of the camera's own and an earlier answer",
         {crowded},
         1,
         {{"DESCRIBE rtsp://127.0.0.1/main RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: krymobile\r\nSession: 12ab\r\n"
           "Accept: application/sdp"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t turn = 0;
        ScriptedCamera camera([&](const std::string&, int cseq) {
            return turn < c.script.size() ? c.script[turn++](cseq) : std::string();
        });
        std::atomic<bool> stopped{false};
        RtspConnection link(stopped, "admin", "s3cret");
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        ASSERT_EQ(link.connect("127.0.0.1", camera.port(), deadline), 1);
        link.setSession("12ab");
        RtspResponse r;
        const int code = link.request("DESCRIBE", "rtsp://127.0.0.1/main", "Accept: application/sdp\r\n", deadline, r);
        EXPECT_EQ(code, c.code);
        if (code == 1) {
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body, "hello");
        }
        const auto requests = camera.requests();
        ASSERT_EQ(requests.size(), c.requests.size());
        for (size_t i = 0; i < requests.size(); ++i)
            for (const auto& part : c.requests[i])
                EXPECT_NE(requests[i].find(part), std::string::npos) << part << " in\n" << requests[i];
    }
}
