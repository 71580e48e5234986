// Talk over a camera's audio back channel: against GStreamer's RTSP server as an ONVIF server
// (tools/rtspserver --backchannel), the sound sent arrives as the track's codec (mu-law on /main,
// A-law on /sub) at its level, with digest and basic authentication, and stop sends the TEARDOWN;
// a wrong password is refused and a server or stream without a back channel says so. Against a
// scripted camera on loopback: one that never answers, one that falls silent while talking, one
// that stops taking the sound, and answers too large to be read.
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/BackChannel.h"
#include "sdk/camera/StreamAddress.h"
#include "ScriptedCamera.h"
#include "support/PeerProcess.h"
#include "support/RtspServerPeer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <thread>

using namespace camera;
using camtest::ScriptedCamera;
using Clock = std::chrono::steady_clock;

namespace {

// A sine of `freq` Hz at `amplitude`, 8000 Hz, as 16-bit little-endian PCM of `samples` samples.
std::vector<uint8_t> tone(int samples, double freq, double amplitude, int& phase) {
    std::vector<uint8_t> out(size_t(samples) * 2);
    for (int i = 0; i < samples; ++i, ++phase) {
        const auto v = int16_t(std::lround(amplitude * std::sin(2 * M_PI * freq * phase / 8000.0)));
        out[size_t(2 * i)] = uint8_t(uint16_t(v) & 0xff);
        out[size_t(2 * i + 1)] = uint8_t(uint16_t(v) >> 8);
    }
    return out;
}

// "ok talk /main packets=N ..." as numbers and words.
std::map<std::string, std::string> talkReport(const testsupport::RtspServerPeer& server, const std::string& path) {
    std::string reply;
    std::map<std::string, std::string> out;
    if (!server.command("talk " + path, &reply)) return out;
    size_t at = 0;
    while ((at = reply.find('=', at)) != std::string::npos) {
        size_t from = reply.rfind(' ', at) + 1;
        size_t end = reply.find(' ', at);
        out[reply.substr(from, at - from)] = reply.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        at = at + 1;
    }
    return out;
}

long number(const std::map<std::string, std::string>& r, const char* key) {
    auto it = r.find(key);
    return it == r.end() ? -1 : std::atol(it->second.c_str());
}

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

BackChannelOptions optionsFor(const std::string& url, const std::string& password = testsupport::RtspServerPeer::kPassword) {
    BackChannelOptions o;
    o.address = *parseStreamAddress(url);
    o.user = testsupport::RtspServerPeer::kUser;
    o.password = password;
    return o;
}

class BackChannelServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
    }
    testsupport::PeerLauncher peers;
};

// Two seconds of a 440 Hz tone go to each stream's back channel, in the microphone's 640-byte
// blocks at its pace: every packet arrives, in the track's codec, and the server decodes the tone's level.
TEST_F(BackChannelServer, TheSoundArrivesInTheTracksCodecAndStopTearsDown) {
    struct Case {
        const char* auth;
        const char* path;
        TalkCodec codec;
        const char* name;
    };
    const Case cases[] = {
        {"digest", "/main", TalkCodec::Pcmu, "PCMU"},
        {"digest", "/sub", TalkCodec::Pcma, "PCMA"},
        {"basic", "/main", TalkCodec::Pcmu, "PCMU"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.auth) + " " + c.path);
        auto server = testsupport::RtspServerPeer::start(peers, {"--backchannel", "--auth", c.auth});
        ASSERT_TRUE(server) << peers.error();
        int code = 0;
        auto talk = BackChannel::open(optionsFor(server->url(c.path)), &code);
        ASSERT_EQ(code, 1);
        ASSERT_TRUE(talk);
        EXPECT_EQ(talk->codec(), c.codec);
        EXPECT_TRUE(talk->running());
        int phase = 0;
        // As the microphone hands them over: a block every 40 ms, the first 40 ms after the start.
        for (int block = 0; block < 50; ++block) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            const auto pcm = tone(320, 440, 8000, phase);
            EXPECT_EQ(talk->send(pcm.data(), int(pcm.size())), int(pcm.size()));
        }
        ASSERT_TRUE(waitUntil([&] { return number(talkReport(*server, c.path), "samples") >= 16000; },
                              std::chrono::seconds(10)))
            << "received: packets " << number(talkReport(*server, c.path), "packets");
        const auto r = talkReport(*server, c.path);
        EXPECT_EQ(number(r, "packets"), 50);
        EXPECT_EQ(number(r, "bytes"), 50 * BackChannel::kSamplesPerPacket);
        EXPECT_EQ(r.at("codec"), c.name);
        EXPECT_EQ(talk->packetsSent(), 50u);
        // A sine's RMS is its amplitude / sqrt(2); G.711 keeps it within a few percent.
        EXPECT_NEAR(double(number(r, "rms")), 8000 / std::sqrt(2.0), 250.0);
        EXPECT_EQ(number(r, "teardowns"), 0);
        talk->stop();
        EXPECT_FALSE(talk->running());
        EXPECT_EQ(talk->send(tone(320, 440, 8000, phase).data(), 640), kry::kResultSendFailed);
        EXPECT_TRUE(waitUntil([&] { return number(talkReport(*server, c.path), "teardowns") == 1; },
                              std::chrono::seconds(5)));
    }
}

TEST_F(BackChannelServer, AWrongPasswordIsRefusedAndAStreamWithoutABackChannelSaysSo) {
    auto onvif = testsupport::RtspServerPeer::start(peers, {"--backchannel"});
    ASSERT_TRUE(onvif) << peers.error();
    auto plain = testsupport::RtspServerPeer::start(peers);
    ASSERT_TRUE(plain) << peers.error();
    struct Case {
        const char* what;
        std::string url;
        std::string password;
        int code;
    };
    const Case cases[] = {
        {"wrong password", onvif->url("/main"), "not-it", kry::kResultRefused},
        {"a stream without a back channel", onvif->url("/hevc"), testsupport::RtspServerPeer::kPassword,
         kry::kResultNotSupported},
        {"a server that knows no back channel", plain->url("/main"), testsupport::RtspServerPeer::kPassword,
         kry::kResultNotSupported},
        {"no such stream", onvif->url("/nothing"), testsupport::RtspServerPeer::kPassword, kry::kResultNotFound},
    };
    for (const auto& c : cases) {
        int code = 0;
        const auto start = Clock::now();
        auto talk = BackChannel::open(optionsFor(c.url, c.password), &code);
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_FALSE(talk) << c.what;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.what << ": answered, not timed out";
    }
}

const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=talk\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:stream=0\r\na=recvonly\r\n"
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:stream=1\r\na=sendonly\r\n";

std::string ok(int cseq, const std::string& extra = "", const std::string& body = "") {
    return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n" + extra +
           (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" + body;
}

// A camera that plays along: its session times out after `timeout` seconds.
ScriptedCamera::Answer playingCamera(int timeout, bool answerKeepAlives) {
    return [=](const std::string& method, int cseq) -> std::string {
        if (method == "DESCRIBE") return ok(cseq, "Content-Type: application/sdp\r\n", kSdp);
        if (method == "SETUP")
            return ok(cseq, "Session: 1234;timeout=" + std::to_string(timeout) +
                                "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n");
        if (method == "PLAY")
            return ok(cseq, "Session: 1234\r\nRTP-Info: url=rtsp://127.0.0.1/talk/stream=0;seq=7;rtptime=9, "
                            "url=rtsp://127.0.0.1/talk/stream=1;seq=4660;rtptime=305419896\r\n");
        if (method == "GET_PARAMETER" && !answerKeepAlives) return "";
        return ok(cseq, "Session: 1234\r\n");
    };
}

TEST(BackChannelCamera, ACameraThatNeverAnswersTimesOutAndAStopEndsTheWaitAtOnce) {
    ScriptedCamera silent([](const std::string&, int) { return std::string(); });
    auto o = optionsFor(silent.url());
    o.openTimeout = std::chrono::milliseconds(1500);
    int code = 0;
    auto start = Clock::now();
    EXPECT_FALSE(BackChannel::open(o, &code));
    EXPECT_EQ(code, kry::kResultTimeout);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));

    ScriptedCamera silent2([](const std::string&, int) { return std::string(); });
    o = optionsFor(silent2.url());
    o.openTimeout = std::chrono::seconds(30);
    auto talk = BackChannel::start(o);
    std::thread stopper([talk] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        talk->stop();
    });
    start = Clock::now();
    EXPECT_EQ(talk->waitOpened(), kry::kResultSendFailed);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "the stop ended the wait, not the 30 s";
    stopper.join();
}

// A camera that plays, then answers no keep-alive: the talk ends by itself (within the keep-alive
// interval and the answer's wait), without a stop. The first packet went out on the channel the
// SETUP's answer named, numbered from the PLAY's RTP-Info for the track, with the marker of a
// talk's start.
TEST(BackChannelCamera, ACameraThatFallsSilentEndsTheTalk) {
    ScriptedCamera camera(playingCamera(4, false));
    auto o = optionsFor(camera.url());
    o.openTimeout = std::chrono::milliseconds(1500);
    int code = 0;
    auto talk = BackChannel::open(o, &code);
    ASSERT_EQ(code, 1);
    int phase = 0;
    const auto pcm = tone(320, 440, 8000, phase);
    talk->send(pcm.data(), int(pcm.size()));
    EXPECT_TRUE(waitUntil([&] { return camera.frames() == 1; }, std::chrono::seconds(3)));
    const auto first = camera.first();
    EXPECT_EQ(first.channel, 2);
    EXPECT_EQ(first.payloadType, 0);
    EXPECT_TRUE(first.marker);
    EXPECT_EQ(first.seq, 4660);
    EXPECT_EQ(first.timestamp, 305419896u);
    EXPECT_TRUE(waitUntil([&] { return !talk->running(); }, std::chrono::seconds(8)));
    EXPECT_EQ(talk->endCode(), kry::kResultTimeout);
    const auto m = camera.methods();
    EXPECT_NE(std::find(m.begin(), m.end(), "GET_PARAMETER"), m.end());
    EXPECT_EQ(talk->send(pcm.data(), int(pcm.size())), kry::kResultSendFailed);
    talk->stop();
}

// A camera that stops reading once it plays: its connection fills (the sound sent meanwhile is
// taken and dropped, never waited for), and the talk ends when nothing was taken for the send
// timeout.
TEST(BackChannelCamera, ACameraThatTakesNothingEndsTheTalk) {
    ScriptedCamera camera(playingCamera(60, true), false);
    auto o = optionsFor(camera.url());
    o.sendTimeout = std::chrono::milliseconds(1000);
    int code = 0;
    auto talk = BackChannel::open(o, &code);
    ASSERT_EQ(code, 1);
    int phase = 0;
    const auto block = tone(BackChannel::kMaxBlock / 2, 440, 8000, phase);
    const auto start = Clock::now();
    while (talk->running() && Clock::now() - start < std::chrono::seconds(30)) {
        const auto before = Clock::now();
        const int r = talk->send(block.data(), int(block.size()));
        EXPECT_TRUE(r == int(block.size()) || r == kry::kResultSendFailed) << r;
        EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500)) << "a send waited on the camera";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(talk->running()) << "still running after 30 s of a camera that reads nothing";
    EXPECT_EQ(talk->endCode(), kry::kResultTimeout);
    talk->stop();
}

// Answers too large to read, or malformed, end the opening with a clear code (and the connection).
TEST(BackChannelCamera, OversizedOrMalformedAnswersAreRefused) {
    struct Case {
        const char* what;
        std::function<std::string(int cseq)> describe;
        int code;
    };
    const std::string many = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "X-Line-" + std::to_string(i) + ": x\r\n";
        return s;
    }();
    const Case cases[] = {
        {"a body of 10 MB", [](int c) { return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(c) + "\r\nContent-Length: 10000000\r\n\r\n"; },
         kry::kResultSendFailed},
        {"a head without end", [](int c) { return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(c) + "\r\nX: " + std::string(40000, 'a'); },
         kry::kResultSendFailed},
        {"a hundred header lines", [many](int c) { return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(c) + "\r\n" + many + "\r\n"; },
         kry::kResultSendFailed},
        {"a negative length", [](int c) { return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(c) + "\r\nContent-Length: -5\r\n\r\n"; },
         kry::kResultSendFailed},
        {"a nonce of 10 KB", [](int c) {
             return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + std::to_string(c) + "\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"" +
                    std::string(10000, 'n') + "\"\r\n\r\n"; },
         kry::kResultSendFailed},
        {"not RTSP", [](int) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); }, kry::kResultTimeout},
        {"an SDP of audio it can't send", [](int c) {
             const std::string sdp = "v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/16000\r\na=sendonly\r\n";
             return ok(c, "", sdp); },
         kry::kResultNotSupported},
    };
    for (const auto& c : cases) {
        ScriptedCamera camera([&](const std::string& method, int cseq) {
            return method == "DESCRIBE" ? c.describe(cseq) : std::string();
        });
        auto o = optionsFor(camera.url());
        o.openTimeout = std::chrono::milliseconds(1500);
        int code = 0;
        EXPECT_FALSE(BackChannel::open(o, &code)) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_TRUE(waitUntil([&] { return camera.closedByClient(); }, std::chrono::seconds(3)))
            << c.what << ": the connection is closed";
    }
}

// The SDP's back channel: the first sendonly audio track with G.711 at 8000 Hz.
TEST(BackChannelTrackOf, FindsTheSendonlyG711Track) {
    struct Case {
        const char* what;
        std::string sdp;
        bool found;
        std::string control;
        int pt;
        TalkCodec codec;
    };
    const std::string head = "v=0\r\ns=x\r\nt=0 0\r\n";
    const Case cases[] = {
        {"mu-law", head + "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:stream=1\r\na=sendonly\r\n", true,
         "stream=1", 0, TalkCodec::Pcmu},
        {"A-law by its static type alone", head + "m=audio 0 RTP/AVP 8\na=sendonly\na=control:back\n", true, "back", 8,
         TalkCodec::Pcma},
        {"a dynamic type, after one it can't send",
         head + "m=audio 0 RTP/AVP 97 98\r\na=rtpmap:97 L16/8000\r\na=rtpmap:98 pcma/8000/1\r\na=sendonly\r\na=control:t\r\n",
         true, "t", 98, TalkCodec::Pcma},
        {"the camera's own sound only (recvonly)", head + "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=recvonly\r\n",
         false, "", -1, TalkCodec::Pcmu},
        {"no direction", head + "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n", false, "", -1, TalkCodec::Pcmu},
        {"mu-law at 16000 Hz", head + "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 PCMU/16000\r\na=sendonly\r\n", false, "", -1,
         TalkCodec::Pcmu},
        {"a sendonly video track", head + "m=video 0 RTP/AVP 0\r\na=sendonly\r\n", false, "", -1, TalkCodec::Pcmu},
        {"the second audio track",
         head + "m=audio 0 RTP/AVP 0\r\na=recvonly\r\na=control:a\r\nm=audio 0 RTP/AVP 0\r\na=sendonly\r\na=control:b\r\n",
         true, "b", 0, TalkCodec::Pcmu},
        {"a payload type out of range", head + "m=audio 0 RTP/AVP 999 1000\r\na=sendonly\r\n", false, "", -1,
         TalkCodec::Pcmu},
        {"empty", "", false, "", -1, TalkCodec::Pcmu},
    };
    for (const auto& c : cases) {
        BackChannelTrack t;
        EXPECT_EQ(BackChannel::trackOf(c.sdp, t), c.found) << c.what;
        if (!c.found) continue;
        EXPECT_EQ(t.control, c.control) << c.what;
        EXPECT_EQ(t.payloadType, c.pt) << c.what;
        EXPECT_EQ(t.codec, c.codec) << c.what;
    }
}

} // namespace
