// What a camera sends that goes back into our requests - its Content-Base, an SDP's control address,
// the session id - is taken whole or not at all: a value with a bare line feed or carriage return
// (which the answer's head keeps, as it splits lines at CRLF), another control byte or a blank is
// refused with the answer, and nothing of it reaches a request. The replay session and the talk back
// channel against a scripted camera on loopback; the check itself against a table.
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/BackChannel.h"
#include "sdk/camera/ReplaySession.h"
#include "sdk/camera/RtspConnection.h"
#include "sdk/camera/StreamAddress.h"
#include "ScriptedCamera.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace camera;
using camtest::ScriptedCamera;

TEST(RtspRequestText, OnlyPrintableTextWithoutBlanksGoesIntoARequest) {
    struct Case {
        std::string text;
        size_t max;
        bool ok;
    };
    const Case cases[] = {
        {"rtsp://192.0.2.5:554/Streaming/Channels/101/", 2048, true},
        {"A1b2-C3_d4.e5~f6", 256, true},
        {"", 256, false},
        {"rtsp://h/a\nX-Injected: 1", 2048, false},
        {"rtsp://h/a\rX-Injected: 1", 2048, false},
        {"rtsp://h/a\r\nX-Injected: 1", 2048, false},
        {"12345 678", 256, false},
        {"12345\t678", 256, false},
        {std::string("12345\0" "678", 9), 256, false},
        {"abc\x7f", 256, false},
        {"caf\xc3\xa9", 256, false},
        {std::string(256, 'a'), 256, true},
        {std::string(257, 'a'), 256, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isRtspRequestText(c.text, c.max), c.ok) << c.text;
}

namespace {

// A camera's answers with one value poisoned by `poison` (what follows the value in its header or
// SDP line): DESCRIBE with a Content-Base and an SDP of a back channel track and an H.264 track,
// SETUP with a session, PLAY.
struct Poisoned {
    const char* what;
    std::string base, control, session;
};

std::string answers(const Poisoned& p, const std::string& method, int cseq, const std::string& url) {
    const std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n";
    if (method == "DESCRIBE") {
        const std::string sdp = "v=0\r\ns=x\r\nt=0 0\r\n"
                                "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendonly\r\na=control:" +
                                p.control + "\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:" + p.control +
                                "\r\n";
        return head + "Content-Base: " + (p.base.empty() ? url + "/" : p.base) +
               "\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    }
    if (method == "SETUP")
        return head + "Session: " + p.session + ";timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
    return head + "\r\n";
}

int openReplay(const std::string& url) {
    std::mutex m;
    std::condition_variable cv;
    int code = 0;
    ReplayOptions o;
    o.address = *parseStreamAddress(url);
    o.from = std::chrono::system_clock::now() - std::chrono::hours(1);
    o.openTimeout = std::chrono::milliseconds(3000);
    ReplaySession::Callbacks cb;
    cb.opened = [&](int c, const std::vector<uint8_t>&, double) {
        std::lock_guard<std::mutex> l(m);
        code = c;
        cv.notify_all();
    };
    auto s = ReplaySession::start(o, cb);
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::seconds(10), [&] { return code != 0; });
    }
    s->stop();
    std::lock_guard<std::mutex> l(m);
    return code;
}

int openTalk(const std::string& url) {
    BackChannelOptions o;
    o.address = *parseStreamAddress(url);
    o.openTimeout = std::chrono::milliseconds(3000);
    int code = 0;
    if (auto talk = BackChannel::open(o, &code)) talk->stop();
    return code;
}

} // namespace

TEST(RtspRequestText, AnAnswerWhoseValueWouldBreakARequestIsRefused) {
    const Poisoned cases[] = {
        {"a Content-Base with a bare line feed", "BASE\nX-Injected: 1", "track1", "12345678"},
        {"a Content-Base with a bare carriage return", "BASE\rX-Injected: 1", "track1", "12345678"},
        {"a Content-Base with a blank", "BASE X-Injected", "track1", "12345678"},
        {"a control with a bare carriage return", "", "track1\rX-Injected: 1", "12345678"},
        {"an absolute control with a blank", "", "rtsp://127.0.0.1/x X-Injected", "12345678"},
        {"a session id with a bare line feed", "", "track1", "12345678\nX-Injected: 1"},
        {"a session id with a bare carriage return", "", "track1", "12345678\rX-Injected: 1"},
    };
    struct Client {
        const char* name;
        int (*open)(const std::string& url);
    };
    for (const Client client : {Client{"replay", openReplay}, Client{"talk", openTalk}}) {
        for (Poisoned p : cases) {
            SCOPED_TRACE(std::string(client.name) + ": " + p.what);
            std::string url;
            ScriptedCamera camera([&](const std::string& method, int cseq) { return answers(p, method, cseq, url); });
            url = camera.url("/rec");
            if (const size_t at = p.base.find("BASE"); at != std::string::npos) p.base.replace(at, 4, url + "/");
            EXPECT_EQ(client.open(url), kry::kResultSendFailed);
            for (const auto& request : camera.requests()) {
                EXPECT_EQ(request.find("X-Injected"), std::string::npos) << request;
                EXPECT_NE(request.rfind("PLAY", 0), 0u) << "no PLAY after a refused answer";
            }
        }
    }
}
