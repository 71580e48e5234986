// RtspConnection::request against a scripted camera on loopback: the 401s are answered on the
// wire (the credentials, then the new nonce of a stale one, each numbered by CSeq), a third 401 is
// final, and the answer is found behind what else the camera sends first (an interleaved frame, a
// request of its own, an answer to an earlier request). Without an account no challenge is
// answered, by the connection nor by the replay and talk sessions that use it.
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/BackChannel.h"
#include "sdk/camera/ReplaySession.h"
#include "sdk/camera/RtspConnection.h"
#include "sdk/camera/StreamAddress.h"
#include "ScriptedCamera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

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

// Without an account (a stream on a host the account doesn't go to) the replay and talk sessions
// answer no challenge: the camera's 401 is final, a refusal, and the one request it read carries no
// Authorization of any scheme (an empty Basic one included).
TEST(RtspConnection, WithoutAnAccountNoChallengeIsAnsweredOnTheWire) {
    using Open = std::function<int(const std::string& url, uint16_t port)>;
    const std::pair<const char*, Open> clients[] = {
        {"a request",
         [](const std::string& url, uint16_t port) {
             std::atomic<bool> stopped{false};
             RtspConnection link(stopped, "", "");
             const auto deadline = Clock::now() + std::chrono::seconds(5);
             if (int c = link.connect("127.0.0.1", port, deadline); c != 1) return c;
             RtspResponse r;
             return link.request("DESCRIBE", url, "Accept: application/sdp\r\n", deadline, r);
         }},
        {"the talk back channel",
         [](const std::string& url, uint16_t) {
             BackChannelOptions o;
             o.address = *parseStreamAddress(url);
             o.openTimeout = std::chrono::seconds(5);
             int code = 0;
             auto talk = BackChannel::open(o, &code);
             if (talk) talk->stop();
             return code;
         }},
        {"a replay",
         [](const std::string& url, uint16_t) {
             ReplayOptions o;
             o.address = *parseStreamAddress(url);
             o.from = std::chrono::system_clock::now() - std::chrono::hours(1);
             o.openTimeout = std::chrono::seconds(5);
             std::mutex lock;
             std::condition_variable cv;
             int code = 0;
             ReplaySession::Callbacks cb;
             cb.opened = [&](int c, const std::vector<uint8_t>&, double) {
                 std::lock_guard<std::mutex> l(lock);
                 code = c;
                 cv.notify_all();
             };
             auto session = ReplaySession::start(o, cb);
             {
                 std::unique_lock<std::mutex> l(lock);
                 cv.wait_for(l, std::chrono::seconds(10), [&] { return code != 0; });
             }
             session->stop();
             std::lock_guard<std::mutex> l(lock);
             return code;
         }},
    };
    const char* const challenges[] = {"Basic realm=\"cam\"", "Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\"",
                                      "Digest realm=\"cam\", nonce=\"n1\"\r\nWWW-Authenticate: Basic realm=\"cam\""};
    for (const auto& [what, open] : clients) {
        for (const char* challenge : challenges) {
            SCOPED_TRACE(std::string(what) + ", " + challenge);
            ScriptedCamera camera([&](const std::string&, int cseq) {
                return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + std::to_string(cseq) +
                       "\r\nWWW-Authenticate: " + challenge + "\r\n\r\n";
            });
            EXPECT_EQ(open(camera.url("/main"), uint16_t(camera.port())), kry::kResultRefused);
            const auto requests = camera.requests();
            ASSERT_EQ(requests.size(), 1u) << "the 401 is answered by no second request";
            EXPECT_EQ(requests[0].find("Authorization"), std::string::npos) << requests[0];
        }
    }
}
