// The ONVIF client against the camera peer (tools/onvifcam) on loopback: what a camera is asked
// when it is added (clock, services, information, sources and profiles, stream and snapshot
// addresses), PTZ and presets, PullPoint events with renewal, the recordings of today and yesterday
// and their replay address, setting the camera's clock, and the errors a user must be told apart:
// unreachable, refused password (WS-Security and HTTP digest), not ONVIF, no H.264 profile, a clock
// too far off, a camera that never answers, an answer too large, and cancelling (a long pull too).
// Requests go over one kept connection; a pull point that waits less than asked is taken at its
// word. Against a camera of the test's own script (SoapStub): times a clock can't hold.
#include "sdk/camera/onvif/OnvifClient.h"
#include "sdk/camera/onvif/WsDiscovery.h"

#include "sdk/base/Log.h"
#include "support/OnvifCam.h"
#include "support/RecordingServers.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace onvif;
using namespace std::chrono_literals;
using testsupport::PeerLauncher;
using Clock = std::chrono::system_clock;

namespace {

constexpr const char* kRtsp = "rtsp://127.0.0.1:8554";

class OnvifClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips before any camera peer is started, so a machine without the peer's runtime reports
        // a skip instead of a failure.
        if (!testsupport::onvifCamAvailable())
            GTEST_SKIP() << "node or the npm packages of tools/onvifcam missing: run scripts/setup";
    }
    // The caller's arguments come first and --rtsp kRtsp is appended, so every peer builds its
    // stream, sub-stream and replay addresses on that prefix. On a failed start the pointer is
    // null, the expectation fails with the launcher's error, and each caller then stops on
    // ASSERT_TRUE.
    testsupport::Peer* start(std::vector<std::string> args = {}) {
        args.insert(args.end(), {"--rtsp", kRtsp});
        auto* cam = testsupport::startOnvifCam(m_peers, args);
        EXPECT_TRUE(cam) << m_peers.error();
        return cam;
    }
    // The device service address on loopback at the peer's port. Every client starts from it, and
    // the discovery test expects the probed XAddr to equal it exactly.
    static std::string url(const testsupport::Peer* cam) {
        return "http://127.0.0.1:" + std::to_string(cam->port) + "/onvif/device_service";
    }
    // By default the client uses the peer's own password and default options. Tests pass a
    // different password to provoke refusals, or options to change timeouts, limits or trust.
    static std::unique_ptr<OnvifClient> client(const testsupport::Peer* cam, const std::string& password = testsupport::kOnvifCamPassword,
                                               ClientOptions o = {}) {
        return std::make_unique<OnvifClient>(url(cam), Credentials{testsupport::kOnvifCamUser, password}, o);
    }
    // Parsing with exceptions off turns a malformed control reply into a discarded value. The
    // lookups made on it then fail as expectations instead of aborting the test with an exception.
    static nlohmann::json state(const testsupport::Peer* cam) {
        return nlohmann::json::parse(testsupport::onvifCamControl(cam->port, "/control/state"), nullptr, false);
    }
    // The launcher every peer of a test is started through; its error() is what start prints when
    // a peer does not come up.
    PeerLauncher m_peers;
};

TEST_F(OnvifClientTest, AddingACameraReadsWhatItNeeds) {
    auto* cam = start({"--name", "Gate", "--maker", "Acme", "--model", "Cam-9", "--firmware", "4.2"});
    ASSERT_TRUE(cam);
    auto c = client(cam);
    // connect() returns an error value that tests false when everything went well. Only on failure
    // is it called a second time, to print its message.
    ASSERT_FALSE(c->connect()) << c->connect().message;
    EXPECT_EQ(c->information().manufacturer, "Acme");
    EXPECT_EQ(c->information().model, "Cam-9");
    EXPECT_EQ(c->information().firmware, "4.2");
    // The peer runs on this machine's clock and has no --clock-offset, so the learned offset
    // should be close to zero.
    EXPECT_LT(std::chrono::abs(c->clockOffset()), 2s);
    const auto s = c->services();
    // Every service the camera lists sits on the same host and port under /onvif/, so each address
    // is checked as this prefix plus the service's name.
    const std::string base = "http://127.0.0.1:" + std::to_string(cam->port) + "/onvif/";
    EXPECT_EQ(s.media, base + "media_service");
    EXPECT_EQ(s.ptz, base + "ptz_service");
    EXPECT_EQ(s.events, base + "events_service");
    EXPECT_EQ(s.search, base + "search_service");
    EXPECT_EQ(s.replay, base + "replay_service");

    // With the default of one source, exactly one entry pairs VideoSource_0 with its main and sub
    // profile tokens.
    auto streams = c->sourceStreams();
    ASSERT_TRUE(streams.ok()) << streams.error.message;
    ASSERT_EQ(streams.value.size(), 1u);
    EXPECT_EQ(streams.value[0].source.token, "VideoSource_0");
    EXPECT_EQ(streams.value[0].source.resolution.width, 1920);
    EXPECT_EQ(streams.value[0].mainProfile, "Profile_0_main");
    EXPECT_EQ(streams.value[0].subProfile, "Profile_0_sub");
    // The single source gives two profiles. Index 0 is the main one and carries the PTZ node, with
    // no audio back channel since --backchannel was not passed. Index 1 is the 640-wide, 15 fps
    // H.264 sub profile.
    auto profiles = c->profiles();
    ASSERT_TRUE(profiles.ok());
    ASSERT_EQ(profiles.value.size(), 2u);
    EXPECT_EQ(profiles.value[1].codec, VideoCodec::H264);
    EXPECT_EQ(profiles.value[1].resolution.width, 640);
    EXPECT_EQ(profiles.value[1].framerate, 15);
    EXPECT_EQ(profiles.value[0].ptzNodeToken, "PTZNode_0");
    EXPECT_FALSE(profiles.value[0].audioBackChannel);

    // A stream address is the --rtsp prefix plus /src<n>/main or /src<n>/sub, so profile 0's main
    // stream is kRtsp followed by /src0/main.
    auto main = c->streamUri("Profile_0_main");
    ASSERT_TRUE(main.ok()) << main.error.message;
    EXPECT_EQ(main.value, std::string(kRtsp) + "/src0/main");
    EXPECT_EQ(c->streamUri("Profile_0_sub").value, std::string(kRtsp) + "/src0/sub");
    auto snap = c->snapshotUri("Profile_0_main");
    ASSERT_TRUE(snap.ok()) << snap.error.message;
    // The snapshot is fetched with the same credentials. More than 1000 bytes is taken as a sign
    // that an image came back rather than a short error body.
    auto jpeg = c->fetchSnapshot(snap.value);
    ASSERT_TRUE(jpeg.ok()) << jpeg.error.message;
    EXPECT_GT(jpeg.value.size(), 1000u);
    // An unknown profile token makes the camera answer with a SOAP fault, which the client reports
    // as Fault rather than as a transport error.
    EXPECT_EQ(c->streamUri("Profile_9_main").error.code, ErrorCode::Fault);
}

TEST_F(OnvifClientTest, ARecorderOfEightInputsGivesEightSources) {
    // Eight sources give tokens numbered 0 to 7 in order. --backchannel makes profiles report an
    // audio back channel, which is checked on the profile at index 5.
    auto* cam = start({"--sources", "8", "--backchannel"});
    ASSERT_TRUE(cam);
    auto c = client(cam);
    ASSERT_FALSE(c->connect());
    auto streams = c->sourceStreams();
    ASSERT_TRUE(streams.ok()) << streams.error.message;
    ASSERT_EQ(streams.value.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(streams.value[i].source.token, "VideoSource_" + std::to_string(i));
        EXPECT_EQ(streams.value[i].mainProfile, "Profile_" + std::to_string(i) + "_main");
        // Each sub profile's address follows the same /src<n>/sub pattern, so the loop catches any
        // source whose profile is mapped to the wrong index.
        EXPECT_EQ(c->streamUri(streams.value[i].subProfile).value, std::string(kRtsp) + "/src" + std::to_string(i) + "/sub");
    }
    EXPECT_TRUE(c->profiles().value[5].audioBackChannel);
}

TEST_F(OnvifClientTest, PtzMovesStopsAndKeepsPresets) {
    auto* cam = start();
    ASSERT_TRUE(cam);
    auto c = client(cam);
    ASSERT_FALSE(c->connect());
    // The peer exposes one PTZ node with continuous pan/tilt and zoom and room for 16 presets.
    auto nodes = c->ptzNodes();
    ASSERT_TRUE(nodes.ok()) << nodes.error.message;
    ASSERT_EQ(nodes.value.size(), 1u);
    EXPECT_TRUE(nodes.value[0].continuousPanTilt);
    EXPECT_TRUE(nodes.value[0].continuousZoom);
    EXPECT_EQ(nodes.value[0].maxPresets, 16);

    // The move is pan -0.5, tilt 0.25, zoom 0 with a 10 s timeout. After 200 ms the camera is
    // stopped, so pan has gone negative and tilt positive. The peer counts exactly one move and
    // one stop.
    ASSERT_FALSE(c->continuousMove("Profile_0_main", -0.5, 0.25, 0, 10s));
    auto moving = c->ptzStatus("Profile_0_main");
    ASSERT_TRUE(moving.ok());
    EXPECT_TRUE(moving.value.panTiltMoving);
    std::this_thread::sleep_for(200ms);
    ASSERT_FALSE(c->stop("Profile_0_main"));
    auto stopped = c->ptzStatus("Profile_0_main");
    ASSERT_TRUE(stopped.ok());
    EXPECT_FALSE(stopped.value.panTiltMoving);
    EXPECT_LT(stopped.value.pan, 0);
    EXPECT_GT(stopped.value.tilt, 0);
    auto st = state(cam);
    EXPECT_EQ(st["ptz"][0]["moves"], 1);
    EXPECT_EQ(st["ptz"][0]["stops"], 1);

    // The peer starts with two presets; the second, "Door", sits at pan 0.5. The new preset's name
    // holds characters XML reserves, and it has to come back from presets() exactly as sent, as
    // the third entry.
    auto presets = c->presets("Profile_0_main");
    ASSERT_TRUE(presets.ok()) << presets.error.message;
    ASSERT_EQ(presets.value.size(), 2u);
    EXPECT_EQ(presets.value[1].name, "Door");
    EXPECT_DOUBLE_EQ(presets.value[1].pan.value_or(0), 0.5);
    auto made = c->setPreset("Profile_0_main", "Gate <east>");
    ASSERT_TRUE(made.ok()) << made.error.message;
    // Going to "Door" puts pan at 0.5. Going to the preset just made brings pan back to where the
    // stop left it, which shows setPreset stored the position at that moment.
    ASSERT_FALSE(c->gotoPreset("Profile_0_main", presets.value[1].token));
    EXPECT_NEAR(c->ptzStatus("Profile_0_main").value.pan, 0.5, 1e-3);
    ASSERT_FALSE(c->gotoPreset("Profile_0_main", made.value));
    EXPECT_NEAR(c->ptzStatus("Profile_0_main").value.pan, stopped.value.pan, 1e-3);
    auto after = c->presets("Profile_0_main");
    ASSERT_EQ(after.value.size(), 3u);
    EXPECT_EQ(after.value[2].name, "Gate <east>");
    // An unknown preset token is a camera fault. The final move passes speeds far outside -1..1,
    // and it must still succeed.
    EXPECT_EQ(c->gotoPreset("Profile_0_main", "nope").code, ErrorCode::Fault);
    // Out-of-range speeds are clamped, not refused.
    EXPECT_FALSE(c->continuousMove("Profile_0_main", 7, -7, 2, 1s));
}

TEST_F(OnvifClientTest, WithoutPtzOrRecordingsTheCallsSayNotSupported) {
    // With no PTZ or recordings, the service list has no PTZ or search address, and each call that
    // would need one ends with NotSupported.
    auto* cam = start({"--no-ptz", "--no-recordings"});
    ASSERT_TRUE(cam);
    auto c = client(cam);
    ASSERT_FALSE(c->connect());
    EXPECT_TRUE(c->services().ptz.empty());
    EXPECT_TRUE(c->services().search.empty());
    EXPECT_EQ(c->ptzNodes().error.code, ErrorCode::NotSupported);
    EXPECT_EQ(c->continuousMove("Profile_0_main", 1, 0, 0).code, ErrorCode::NotSupported);
    EXPECT_EQ(c->recordings().error.code, ErrorCode::NotSupported);
    EXPECT_EQ(c->replayUri("Recording_0").error.code, ErrorCode::NotSupported);
}

TEST_F(OnvifClientTest, PulledEventsAndRenewal) {
    auto* cam = start({"--sources", "2"});
    ASSERT_TRUE(cam);
    auto c = client(cam);
    ASSERT_FALSE(c->connect());
    // A 30 s subscription must end more than 20 s from now, which leaves room for a slow round
    // trip.
    auto sub = c->createPullPoint(30s);
    ASSERT_TRUE(sub.ok()) << sub.error.message;
    EXPECT_GT(sub.value.termination, Clock::now() + 20s);
    // The properties' present states come first.
    auto first = c->pullMessages(sub.value, 1s, 100);
    ASSERT_TRUE(first.ok()) << first.error.message;
    // Two sources each report motion and tampering (four properties), and the one digital input
    // adds a fifth. Each arrives as an Initialized message.
    ASSERT_EQ(first.value.size(), 5u);  // motion and tampering of two sources, one input
    for (const auto& m : first.value) EXPECT_EQ(m.operation, "Initialized");

    // A pull waiting for events wakes with the one that comes.
    auto pulled = std::async(std::launch::async, [&] { return c->pullMessages(sub.value, 10s, 10); });
    // The 300 ms pause lets the async pull reach the camera and start waiting before the event is
    // raised. The control call returns a non-empty reply when the peer accepts it.
    std::this_thread::sleep_for(300ms);
    ASSERT_NE(testsupport::onvifCamControl(cam->port, "/control/event?topic=motion&source=1&state=true"), "");
    // get() blocks until the waiting pull returns. It must hold exactly the one Changed motion
    // message for VideoSource_1, stamped within 5 s of now.
    const auto got = pulled.get();
    ASSERT_TRUE(got.ok()) << got.error.message;
    ASSERT_EQ(got.value.size(), 1u);
    const auto& m = got.value[0];
    EXPECT_EQ(m.kind, EventKind::Motion);
    EXPECT_EQ(m.topic, "tns1:VideoSource/MotionAlarm");
    EXPECT_EQ(m.operation, "Changed");
    EXPECT_EQ(m.sourceToken, "VideoSource_1");
    EXPECT_EQ(m.state, true);
    EXPECT_LT(std::chrono::abs(m.time - Clock::now()), 5s);

    // Both events are raised before the pull, so one pull returns them in the order they were
    // raised. The input's source token names the digital input, not a video source.
    testsupport::onvifCamControl(cam->port, "/control/event?topic=tamper&source=0&state=true");
    testsupport::onvifCamControl(cam->port, "/control/event?topic=input&source=0&state=true");
    auto two = c->pullMessages(sub.value, 2s, 10);
    ASSERT_TRUE(two.ok());
    ASSERT_EQ(two.value.size(), 2u);
    EXPECT_EQ(two.value[0].kind, EventKind::Tampering);
    EXPECT_EQ(two.value[1].kind, EventKind::DigitalInput);
    EXPECT_EQ(two.value[1].sourceToken, "DigitalInput_0");

    const auto before = sub.value.termination;
    std::this_thread::sleep_for(1100ms);
    // renew() updates the subscription's termination in place. A renewal of 120 s lands about 120
    // s ahead, which is beyond the old end (about 30 s ahead) plus 60 s. The peer records one
    // renewal.
    ASSERT_FALSE(c->renew(sub.value, 120s));
    EXPECT_GT(sub.value.termination, before + 60s);
    EXPECT_EQ(state(cam)["subscriptions"][0]["renewals"], 1);
    // After unsubscribing, the peer holds no subscriptions, and a pull on the same subscription,
    // even one that does not wait, must fail.
    ASSERT_FALSE(c->unsubscribe(sub.value));
    EXPECT_TRUE(state(cam)["subscriptions"].empty());
    EXPECT_NE(c->pullMessages(sub.value, 0ms).error.code, ErrorCode::Ok);
}

TEST_F(OnvifClientTest, RecordingsOfTodayAndYesterdayAndTheirReplayAddress) {
    // Spans at fixed times of day on both days; today's are cut at the camera's present time.
    auto* cam = start({"--sources", "2", "--segment", "00:00-00:01", "--segment", "23:00-23:58"});
    ASSERT_TRUE(cam);
    auto c = client(cam);
    ASSERT_FALSE(c->connect());
    auto recs = c->recordings();
    ASSERT_TRUE(recs.ok()) << recs.error.message;
    // One recording per source. Recording_1 names VideoSource_1 and its video track.
    ASSERT_EQ(recs.value.size(), 2u);
    EXPECT_EQ(recs.value[1].token, "Recording_1");
    EXPECT_EQ(recs.value[1].videoSourceToken, "VideoSource_1");
    EXPECT_EQ(recs.value[1].videoTrack, "Track_1_video");

    const time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    // Local midnight today. Setting tm_isdst to -1 lets mktime decide whether daylight saving
    // applies, so a change of clock between the two days still yields midnight.
    lt.tm_hour = lt.tm_min = lt.tm_sec = 0;
    lt.tm_isdst = -1;
    const auto today = Clock::from_time_t(std::mktime(&lt));
    // Subtracting a day lets mktime normalise the date. On the 1st of a month, tm_mday becomes 0,
    // and mktime turns that into the last day of the previous month.
    lt.tm_mday -= 1;
    lt.tm_isdst = -1;
    const auto yesterday = Clock::from_time_t(std::mktime(&lt));

    // Yesterday's window on Recording_0 alone gives two spans. The spans string is built only for
    // the failure message, in seconds from yesterday, e.g. " Recording_0 0-60 Recording_0
    // 82800-86280".
    auto day = c->recordedSpans(yesterday, today, {"Recording_0"});
    ASSERT_TRUE(day.ok()) << day.error.message;
    std::string spans;
    for (const auto& s : day.value)
        spans += " " + s.recordingToken + " " + std::to_string((s.from - yesterday) / 1s) + "-" + std::to_string((s.to - yesterday) / 1s);
    ASSERT_EQ(day.value.size(), 2u) << spans;
    EXPECT_EQ(day.value[0].recordingToken, "Recording_0");
    EXPECT_EQ(day.value[0].from, yesterday);
    EXPECT_EQ(day.value[0].to, yesterday + 1min);
    EXPECT_EQ(day.value[1].from, yesterday + 23h);
    EXPECT_EQ(day.value[1].to, yesterday + 23h + 58min);

    // A window that starts inside a span gets the span from the window's start.
    auto part = c->recordedSpans(yesterday + 23h + 30min, today);
    // The window opens at 23:30 yesterday with no recording filter, so both recordings' 23:00
    // spans come back, clipped to start at 23:30 and still ending at 23:58.
    ASSERT_TRUE(part.ok());
    ASSERT_EQ(part.value.size(), 2u);  // both recordings
    EXPECT_EQ(part.value[0].from, yesterday + 23h + 30min);
    EXPECT_EQ(part.value[0].to, yesterday + 23h + 58min);

    // Today's spans on Recording_1 start at local midnight, because the 00:00 segment is the first
    // one of the day.
    auto now2 = c->recordedSpans(today, today + 24h, {"Recording_1"});
    ASSERT_TRUE(now2.ok());
    ASSERT_FALSE(now2.value.empty());  // at least today's first minute (unless the test runs in it)
    EXPECT_EQ(now2.value[0].from, today);

    // A replay address is the --rtsp prefix plus /replay/ and the recording token. A token the
    // camera does not have is a fault.
    auto uri = c->replayUri("Recording_1");
    ASSERT_TRUE(uri.ok()) << uri.error.message;
    EXPECT_EQ(uri.value, std::string(kRtsp) + "/replay/Recording_1");
    EXPECT_EQ(c->replayUri("Recording_7").error.code, ErrorCode::Fault);
}

TEST_F(OnvifClientTest, ClockHoursOffIsLearnedAndCanBeSet) {
    // The peer's clock runs 10800 s (three hours) behind, and a narrow --auth-window applies to
    // password digests.
    auto* cam = start({"--clock-offset", "-10800", "--auth-window", "30"});
    ASSERT_TRUE(cam);
    // Digests on the camera's clock work...
    auto c = client(cam);
    ASSERT_FALSE(c->connect());
    // The offset is in milliseconds: -10800 s is -10,800,000 ms, with 2000 ms allowed for the
    // round trip.
    EXPECT_NEAR(double(c->clockOffset().count()), -10800000.0, 2000.0);
    // ...digests on ours are refused, and the reason is the clock.
    ClientOptions strict;
    strict.compensateClock = false;
    auto s = client(cam, testsupport::kOnvifCamPassword, strict);
    // With compensation off, digests are stamped with this machine's time, three hours outside the
    // camera's window. The client must name the clock as the cause, not the password.
    EXPECT_EQ(s->connect().code, ErrorCode::ClockOffset);
    // Setting the camera's clock to ours mends it.
    ASSERT_FALSE(c->setClock(Clock::now()));
    EXPECT_LT(std::chrono::abs(c->clockOffset()), 2s);
    EXPECT_LT(std::abs(state(cam)["clockOffsetMs"].get<double>()), 2000.0);
    auto again = client(cam, testsupport::kOnvifCamPassword, strict);
    EXPECT_FALSE(again->connect());
}

struct RefusalCase {
    // The name becomes the test's suffix through the generator below. The peer arguments and
    // password pick the refusal, and expected is the code connect must return.
    const char* name;
    std::vector<std::string> peerArgs;
    std::string password;
    ErrorCode expected;
};

// The parameterised suite inherits the fixture's SetUp, start and client, so each case gets its
// own peer.
class OnvifClientRefusal : public OnvifClientTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(OnvifClientRefusal, SaysWhy) {
    auto* cam = start(GetParam().peerArgs);
    ASSERT_TRUE(cam);
    auto c = client(cam, GetParam().password);
    const auto e = c->connect();
    EXPECT_EQ(e.code, GetParam().expected) << e.message;
    // Whatever the outcome, the error message must not contain the password that was tried.
    EXPECT_EQ(e.message.find(GetParam().password), std::string::npos);
}

// Digest authentication with the right password is expected to give Ok, while a wrong password
// under either scheme, or a peer refusing every password, gives NotAuthorized.
INSTANTIATE_TEST_SUITE_P(
    Cameras, OnvifClientRefusal,
    ::testing::Values(RefusalCase{"wrong_password", {}, "guess", ErrorCode::NotAuthorized},
                      RefusalCase{"refuses_every_password", {"--refuse-password"}, "admin1234", ErrorCode::NotAuthorized},
                      RefusalCase{"http_digest_works", {"--auth", "digest"}, "admin1234", ErrorCode::Ok},
                      RefusalCase{"http_digest_wrong_password", {"--auth", "digest"}, "guess", ErrorCode::NotAuthorized}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnvifClientTest, NoH264ProfileIsItsOwnError) {
    // A camera with only JPEG profiles still connects. Only the request for source streams fails,
    // with its own code.
    auto* cam = start({"--jpeg-only"});
    ASSERT_TRUE(cam);
    auto c = client(cam);
    ASSERT_FALSE(c->connect());
    EXPECT_EQ(c->sourceStreams().error.code, ErrorCode::NoVideoProfile);
}

TEST_F(OnvifClientTest, HttpDigestAlsoGuardsTheSnapshot) {
    auto* cam = start({"--auth", "digest"});
    ASSERT_TRUE(cam);
    auto c = client(cam);
    ASSERT_FALSE(c->connect());
    auto uri = c->snapshotUri("Profile_0_sub");
    // Under digest authentication the snapshot download is guarded too. A client with the wrong
    // password that has never connected is refused on the fetch itself.
    ASSERT_TRUE(uri.ok());
    EXPECT_TRUE(c->fetchSnapshot(uri.value).ok());
    auto wrong = client(cam, "guess");
    EXPECT_EQ(wrong->fetchSnapshot(uri.value).error.code, ErrorCode::NotAuthorized);
}

// A plain web server on loopback that answers every request with a web page.
class WebPageServer {
public:
    // The address is value-initialised with port 0, so bind takes a free port chosen by the
    // system. getsockname then reads which port it was.
    WebPageServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t l = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &l);
        m_port = ntohs(a.sin_port);
        ::listen(m_fd, 8);
        // The loop reads at most one buffer of the request without parsing it, answers the fixed
        // page with status 200, and closes. It ends when accept fails.
        m_thread = std::thread([this] {
            for (;;) {
                const int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0) return;
                char buf[8192];
                (void)::read(c, buf, sizeof buf);
                const std::string page = "<html><body>Router setup</body></html>";
                const std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                                         std::to_string(page.size()) + "\r\n\r\n" + page;
                (void)::write(c, resp.data(), resp.size());
                ::close(c);
            }
        });
    }
    // shutdown makes the blocked accept in the loop fail, so the thread returns and join
    // completes. Joining before the shutdown would leave the loop waiting.
    ~WebPageServer() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    uint16_t port() const { return m_port; }

private:
    // -1 until the socket is made; the port is filled in from getsockname.
    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

TEST(OnvifClientErrors, UnreachableAndNotOnvif) {
    // A port nobody listens on: take one, then close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    ::close(fd);
    OnvifClient closed("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/onvif/device_service", {"admin", "x"});
    // Nothing accepts on the closed port, so connect reports Unreachable.
    EXPECT_EQ(closed.connect().code, ErrorCode::Unreachable);

    WebPageServer web;
    OnvifClient page("http://127.0.0.1:" + std::to_string(web.port()) + "/onvif/device_service", {"admin", "x"});
    // A server that answers HTTP, but with a web page, is told apart from an unreachable one as
    // NotOnvif.
    EXPECT_EQ(page.connect().code, ErrorCode::NotOnvif);
}

TEST_F(OnvifClientTest, ASilentCameraIsUnreachableInTimeAndCancelEndsAWait) {
    auto* cam = start({"--silent"});
    ASSERT_TRUE(cam);
    ClientOptions o;
    // An 800 ms timeout against a peer that never answers must end in Unreachable well within 5 s.
    o.http.timeout = 800ms;
    auto c = client(cam, testsupport::kOnvifCamPassword, o);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c->connect().code, ErrorCode::Unreachable);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

    ClientOptions patient;
    patient.http.timeout = 60s;
    // With a 60 s timeout, only cancel can end the wait early. Issued after 300 ms, it must end
    // connect as Cancelled within 2 s. A later call on the same client is cancelled as well.
    auto p = client(cam, testsupport::kOnvifCamPassword, patient);
    auto waiting = std::async(std::launch::async, [&] { return p->connect(); });
    std::this_thread::sleep_for(300ms);
    t0 = std::chrono::steady_clock::now();
    p->cancel();
    EXPECT_EQ(waiting.get().code, ErrorCode::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(p->deviceInformation().error.code, ErrorCode::Cancelled);
}

TEST_F(OnvifClientTest, ASlowCameraIsWaitedFor) {
    // A peer delaying each answer by 300 is still waited for. "TestCam 1" is the model the peer
    // reports when none is given.
    auto* cam = start({"--slow", "300"});
    ASSERT_TRUE(cam);
    auto c = client(cam);
    EXPECT_FALSE(c->connect());
    EXPECT_EQ(c->information().model, "TestCam 1");
}

TEST_F(OnvifClientTest, UnicastProbeFindsTheCamera) {
    auto* cam = start({"--discovery", "--name", "Back yard", "--model", "TC-2"});
    ASSERT_TRUE(cam);
    // The probe is sent to the peer's discovery port on loopback instead of the multicast group,
    // and it waits 700 ms for answers.
    discovery::ProbeOptions o;
    o.target = "127.0.0.1";
    o.port = cam->portOf("discovery");
    o.wait = 700ms;
    const auto t0 = std::chrono::steady_clock::now();
    auto found = discovery::probe(o);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);  // no longer than the probe's own wait
    ASSERT_TRUE(found.ok()) << found.error.message;
    ASSERT_EQ(found.value.size(), 1u);  // the probe goes twice; the device is listed once
    const auto& d = found.value[0];
    EXPECT_EQ(d.name, "Back yard");
    EXPECT_EQ(d.hardware, "TC-2");
    EXPECT_EQ(d.from, "127.0.0.1");
    ASSERT_EQ(d.xaddrs.size(), 1u);
    // The address the camera announces is the same device service address the other tests start
    // from, and a client built from it connects.
    EXPECT_EQ(d.xaddrs[0], url(cam));
    OnvifClient c(d.xaddrs[0], {testsupport::kOnvifCamUser, testsupport::kOnvifCamPassword});
    EXPECT_FALSE(c.connect());
}

// What a shell command prints (trailing newline removed), or "" when it fails.
std::string shell(const std::string& cmd) {
    // popen runs the command through the shell and all its output is read. A non-zero exit status
    // yields "". Callers end with "&& echo made", so success prints non-empty output even when the
    // command itself prints nothing.
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    if (::pclose(f) != 0) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST_F(OnvifClientTest, HttpsChecksTheCertificateUnlessItsKeyIsTrusted) {
    if (testsupport::programOnPath("openssl").empty()) GTEST_SKIP() << "openssl missing: run scripts/setup";
    testsupport::TempHome dir;
    const std::string cert = dir.path() + "/cert.pem", key = dir.path() + "/key.pem";
    ASSERT_NE(shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=camera -keyout " + key + " -out " + cert +
                    " 2>/dev/null && echo made"),
              "");
    // The pin is the base64 of the SHA-256 of the certificate's public key in DER form. 32 bytes
    // encode to 44 base64 characters, the last being '='.
    const std::string pin = shell("openssl x509 -in " + cert + " -pubkey -noout | openssl pkey -pubin -outform der | "
                                  "openssl dgst -sha256 -binary | base64");
    ASSERT_EQ(pin.size(), 44u) << pin;
    auto* cam = start({"--tls-cert", cert, "--tls-key", key});
    ASSERT_TRUE(cam);
    const std::string url = "https://127.0.0.1:" + std::to_string(cam->port) + "/onvif/device_service";
    const Credentials who{testsupport::kOnvifCamUser, testsupport::kOnvifCamPassword};

    // Deadlines for a loaded machine: what is checked here is the certificate, not the speed.
    ClientOptions patient;
    patient.http.connectTimeout = 20s;
    patient.http.timeout = 30s;
    OnvifClient checked(url, who, patient);
    // A self-signed certificate with no matching name is refused by default, as a TLS failure.
    EXPECT_EQ(checked.connect().code, ErrorCode::TlsFailure);
    // The key a user is asked to trust is the one OpenSSL reads from the certificate.
    auto shown = certificateKeySha256(url, 30s);
    ASSERT_TRUE(shown.ok()) << shown.error.message;
    EXPECT_EQ(shown.value, pin);

    ClientOptions trusted = patient;
    // With the pin trusted, every call goes through, including the snapshot download and the
    // service addresses, which stay on https.
    trusted.http.trustedKeySha256 = pin;
    OnvifClient pinned(url, who, trusted);
    ASSERT_FALSE(pinned.connect()) << pinned.connect().message;
    EXPECT_EQ(pinned.services().media, "https://127.0.0.1:" + std::to_string(cam->port) + "/onvif/media_service");
    EXPECT_TRUE(pinned.fetchSnapshot(pinned.snapshotUri("Profile_0_main").value).ok());

    ClientOptions other = patient;
    // A pin of the same shape and length that matches no key: the sha256// prefix, 43 characters,
    // and a closing '='. It must be refused.
    other.http.trustedKeySha256 = "sha256//" + std::string(43, 'A') + "=";
    OnvifClient wrong(url, who, other);
    EXPECT_EQ(wrong.connect().code, ErrorCode::TlsFailure);
}

// The SHA-256 fingerprint of a certificate file as the openssl program writes it ("AB:CD:...").
std::string opensslFingerprint(const std::string& cert) {
    // The openssl line reads "sha256 Fingerprint=AB:CD:…"; everything after '=' is kept, and a
    // line without '=' gives "".
    const std::string line = shell("openssl x509 -in " + cert + " -noout -fingerprint -sha256");
    const auto eq = line.find('=');
    return eq == std::string::npos ? "" : line.substr(eq + 1);
}

// A camera over HTTPS with a certificate it made itself: refused by default, with the
// certificate's fingerprint in the error (read during the handshake, the request never sent);
// accepted once that fingerprint is trusted (in any case, with or without colons), over every call
// (the snapshot download too); and refused again, showing the new fingerprint, when the camera
// shows another certificate than the one trusted.
TEST_F(OnvifClientTest, HttpsRefusesAnUnverifiableCertificateShowingItsFingerprintUntilItIsTrusted) {
    if (testsupport::programOnPath("openssl").empty()) GTEST_SKIP() << "openssl missing: run scripts/setup";
    testsupport::TempHome dir;
    const std::string certA = dir.path() + "/a.pem", keyA = dir.path() + "/a.key";
    const std::string certB = dir.path() + "/b.pem", keyB = dir.path() + "/b.key";
    // Two independent self-signed certificates for 127.0.0.1. The camera serves A, and B stands
    // for a certificate other than the one the camera shows.
    for (const auto& [cert, key] : {std::pair{certA, keyA}, std::pair{certB, keyB}})
        ASSERT_NE(shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                        " 2>/dev/null && echo made"),
                  "");
    const std::string fpA = opensslFingerprint(certA), fpB = opensslFingerprint(certB);
    // 32 bytes written as two hex digits each, with a colon between every pair: 64 + 31 = 95
    // characters.
    ASSERT_EQ(fpA.size(), 95u) << fpA;
    ASSERT_NE(fpA, fpB);
    auto* cam = start({"--tls-cert", certA, "--tls-key", keyA});
    ASSERT_TRUE(cam);
    const std::string url = "https://127.0.0.1:" + std::to_string(cam->port) + "/onvif/device_service";
    const Credentials who{testsupport::kOnvifCamUser, testsupport::kOnvifCamPassword};
    ClientOptions patient;
    patient.http.connectTimeout = 20s;
    patient.http.timeout = 30s;

    OnvifClient checked(url, who, patient);
    // The refusal carries the camera's fingerprint both in its own field and in its message, so a
    // user can compare it before trusting it.
    const auto refused = checked.connect();
    EXPECT_EQ(refused.code, ErrorCode::TlsFailure);
    EXPECT_EQ(refused.certificate, fpA);
    EXPECT_NE(refused.message.find(fpA), std::string::npos) << refused.message;

    struct Case {
        const char* what;
        std::string trusted;
        bool accepted;
    };
    // The same fingerprint with colons dropped and hex digits in lower case, e.g. "AB:CD" becomes
    // "abcd", 64 characters in all.
    std::string bare = fpA;
    bare.erase(std::remove(bare.begin(), bare.end(), ':'), bare.end());
    std::transform(bare.begin(), bare.end(), bare.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // Only the fingerprint of the certificate shown is accepted, in either spelling. Another
    // certificate, or a string too short to be a fingerprint, ends in TlsFailure.
    const Case cases[] = {
        {"the certificate shown", fpA, true},
        {"the same, lower case without colons", bare, true},
        {"another certificate", fpB, false},
        {"not a fingerprint", "AB:CD", false},
    };
    for (const auto& c : cases) {
        ClientOptions o = patient;
        o.http.trustedCertificate = c.trusted;
        OnvifClient client(url, who, o);
        const auto e = client.connect();
        // An accepted fingerprint must carry through every call, the snapshot download included,
        // not just the first connect.
        if (c.accepted) {
            ASSERT_FALSE(e) << c.what << ": " << e.message;
            auto snap = client.snapshotUri("Profile_0_main");
            ASSERT_TRUE(snap.ok()) << c.what;
            EXPECT_TRUE(client.fetchSnapshot(snap.value).ok()) << c.what;
        } else {
            EXPECT_EQ(e.code, ErrorCode::TlsFailure) << c.what;
        }
    }
    // Trusting B while the camera shows A is refused. The error reports A, the fingerprint
    // actually shown, and says it is not the trusted one.
    ClientOptions other = patient;
    other.http.trustedCertificate = fpB;
    OnvifClient changed(url, who, other);
    const auto e = changed.connect();
    EXPECT_EQ(e.certificate, fpA);
    EXPECT_NE(e.message.find("not the one trusted"), std::string::npos) << e.message;
}

// A camera reached over plain HTTP that gives its services on HTTPS (another port): the client
// moves there for everything after the clock and the service list, so the password digest, the
// media calls and the snapshot go over HTTPS, whose certificate is checked as any.
TEST_F(OnvifClientTest, AnHttpCameraGivingItsServicesOnHttpsIsUsedOverHttps) {
    if (testsupport::programOnPath("openssl").empty()) GTEST_SKIP() << "openssl missing: run scripts/setup";
    testsupport::TempHome dir;
    const std::string cert = dir.path() + "/c.pem", key = dir.path() + "/c.key";
    ASSERT_NE(shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                    "-subj /CN=127.0.0.1 -keyout " + key + " -out " + cert + " 2>/dev/null && echo made"),
              "");
    const std::string fp = opensslFingerprint(cert);
    // --tls-alongside makes the peer serve HTTPS on a second port next to its plain HTTP one.
    auto* cam = start({"--tls-cert", cert, "--tls-key", key, "--tls-alongside"});
    ASSERT_TRUE(cam);
    const std::string url = "http://127.0.0.1:" + std::to_string(cam->port) + "/onvif/device_service";
    const Credentials who{testsupport::kOnvifCamUser, testsupport::kOnvifCamPassword};
    ClientOptions patient;
    patient.http.connectTimeout = 20s;
    patient.http.timeout = 30s;

    OnvifClient checked(url, who, patient);
    // Although the address given is http, the refusal is a TLS failure for the HTTPS side's
    // certificate, because the client moves to the HTTPS services.
    const auto refused = checked.connect();
    EXPECT_EQ(refused.code, ErrorCode::TlsFailure) << refused.message;
    EXPECT_EQ(refused.certificate, fp);

    // Trusting that fingerprint makes the media address, the device address and the snapshot
    // address all https. The media address must not be on the plain HTTP port.
    patient.http.trustedCertificate = fp;
    OnvifClient trusted(url, who, patient);
    ASSERT_FALSE(trusted.connect()) << trusted.connect().message;
    const std::string media = trusted.services().media;
    EXPECT_EQ(media.rfind("https://127.0.0.1:", 0), 0u) << media;
    EXPECT_EQ(media.find(":" + std::to_string(cam->port) + "/"), std::string::npos) << "the HTTPS port: " << media;
    EXPECT_EQ(trusted.deviceUrl().rfind("https://127.0.0.1:", 0), 0u) << trusted.deviceUrl();
    auto snap = trusted.snapshotUri("Profile_0_main");
    ASSERT_TRUE(snap.ok());
    EXPECT_EQ(snap.value.rfind("https://", 0), 0u) << snap.value;
    EXPECT_TRUE(trusted.fetchSnapshot(snap.value).ok());
    const auto state = nlohmann::json::parse(testsupport::onvifCamControl(cam->port, "/control/state"), nullptr, false);
    ASSERT_FALSE(state.is_discarded());
    // The peer's state must mention GetDeviceInformation, as a check that the camera was asked for
    // its information at all.
    EXPECT_NE(state.dump().find("GetDeviceInformation"), std::string::npos) << "the camera was asked over HTTPS";
}

TEST_F(OnvifClientTest, ThePasswordIsInNoLogLine) {
    auto* cam = start({"--auth", "digest"});
    ASSERT_TRUE(cam);
    std::mutex mu;
    std::vector<std::string> lines;
    // Verbose logging lets debug lines reach the sink too. The sink collects lines under a mutex,
    // since logging may come from any thread the client uses.
    kryLogSetVerbose(true);
    kryLogSetSink([&](LogTag, LogLevel, const std::string& line) {
        std::lock_guard<std::mutex> lk(mu);
        lines.push_back(line);
    });
    // A password that appears nowhere else, so any log line containing it can only have come from
    // these clients.
    const std::string secret = "Zq9-unique-pass";
    {
        auto refused = client(cam, secret);
        EXPECT_EQ(refused->connect().code, ErrorCode::NotAuthorized);
        // The password also sits in the address's user part. deviceUrl must not keep it, and
        // connecting is still refused under digest.
        OnvifClient inUrl("http://admin:" + secret + "@127.0.0.1:" + std::to_string(cam->port) + "/onvif/device_service",
                          {testsupport::kOnvifCamUser, secret});
        EXPECT_EQ(inUrl.deviceUrl().find(secret), std::string::npos);
        EXPECT_EQ(inUrl.connect().code, ErrorCode::NotAuthorized);
    }
    // The sink is removed only after the clients' scope has ended, so lines logged while they are
    // destroyed are checked too.
    kryLogSetSink({});
    std::lock_guard<std::mutex> lk(mu);
    EXPECT_FALSE(lines.empty());
    for (const auto& l : lines) EXPECT_EQ(l.find(secret), std::string::npos) << l;
}

TEST_F(OnvifClientTest, AnswersBeyondTheBoundsAreRefused) {
    auto* cam = start({"--sources", "4"});
    ASSERT_TRUE(cam);
    ClientOptions few;
    // Four sources give eight profiles, one over the limit of seven, so the profile list is a bad
    // answer. The four video sources stay within bounds and are read.
    few.limits.maxProfiles = 7;  // the camera has eight
    auto c = client(cam, testsupport::kOnvifCamPassword, few);
    ASSERT_FALSE(c->connect());
    EXPECT_EQ(c->profiles().error.code, ErrorCode::BadAnswer);
    EXPECT_TRUE(c->videoSources().ok());

    ClientOptions small;
    // The profile list of four sources exceeds 8000 bytes, so it is refused as too large rather
    // than as malformed.
    small.limits.maxAnswerBytes = 8000;  // GetProfiles of four sources is larger
    auto s = client(cam, testsupport::kOnvifCamPassword, small);
    ASSERT_FALSE(s->connect());
    EXPECT_EQ(s->profiles().error.code, ErrorCode::TooLarge);

    ClientOptions shortNames;
    // An eight-character limit on strings already fails the answers read while connecting, so
    // connect itself returns BadAnswer.
    shortNames.limits.maxString = 8;  // "Source 1 main" is longer
    auto n = client(cam, testsupport::kOnvifCamPassword, shortNames);
    EXPECT_EQ(n->connect().code, ErrorCode::BadAnswer);  // "Krymobile Test"
}

// ---------------------------------------------------------------------------------------------
// Connections and long pulls

// Requests one after another go over one connection (over HTTPS: one handshake), and two at once
// each get one, never more.
TEST_F(OnvifClientTest, RequestsShareOneKeptConnection) {
    auto* cam = start({"--sources", "2"});
    ASSERT_TRUE(cam);
    auto c = client(cam);
    ASSERT_FALSE(c->connect());
    // Connecting, the source streams, four stream addresses, a snapshot address and the presets
    // make at least ten requests. The peer must have seen them all on a single connection.
    auto streams = c->sourceStreams();
    ASSERT_TRUE(streams.ok()) << streams.error.message;
    for (const auto& s : streams.value) {
        EXPECT_TRUE(c->streamUri(s.mainProfile).ok());
        EXPECT_TRUE(c->streamUri(s.subProfile).ok());
    }
    EXPECT_TRUE(c->snapshotUri(streams.value[0].mainProfile).ok());
    EXPECT_TRUE(c->presets(streams.value[0].mainProfile).ok());
    auto st = state(cam);
    EXPECT_GE(st.value("requests", 0), 10);
    EXPECT_EQ(st.value("connections", -1), 1) << st.dump();

    // Two at once, each on a connection of its own; then one after another again on those.
    auto a = std::async(std::launch::async, [&] { return c->profiles().ok(); });
    auto b = std::async(std::launch::async, [&] { return c->videoSources().ok(); });
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(c->deviceInformation().ok());
    EXPECT_LE(state(cam).value("connections", -1), 2);
}

// A camera reached over HTTP that gives its services on HTTPS: two connections in all, the plain
// one for the clock and the service list, then one TLS connection (one handshake) for the rest.
TEST_F(OnvifClientTest, OverHttpsRequestsShareOneHandshake) {
    if (testsupport::programOnPath("openssl").empty()) GTEST_SKIP() << "openssl missing: run scripts/setup";
    testsupport::TempHome dir;
    const std::string cert = dir.path() + "/c.pem", key = dir.path() + "/c.key";
    ASSERT_NE(shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                    "-subj /CN=127.0.0.1 -keyout " + key + " -out " + cert + " 2>/dev/null && echo made"),
              "");
    // Two connections in total: the plain one used before the move to HTTPS, and one TLS
    // connection reused for the nine or more requests after it.
    auto* cam = start({"--tls-cert", cert, "--tls-key", key, "--tls-alongside"});
    ASSERT_TRUE(cam);
    ClientOptions o;
    o.http.connectTimeout = 20s;
    o.http.timeout = 30s;
    o.http.trustedCertificate = opensslFingerprint(cert);
    auto c = client(cam, testsupport::kOnvifCamPassword, o);
    ASSERT_FALSE(c->connect());
    ASSERT_EQ(c->deviceUrl().rfind("https://", 0), 0u) << c->deviceUrl();
    auto streams = c->sourceStreams();
    ASSERT_TRUE(streams.ok());
    EXPECT_TRUE(c->streamUri(streams.value[0].mainProfile).ok());
    EXPECT_TRUE(c->fetchSnapshot(c->snapshotUri(streams.value[0].mainProfile).value).ok());
    EXPECT_TRUE(c->presets(streams.value[0].mainProfile).ok());
    const auto st = state(cam);
    EXPECT_GE(st.value("requests", 0), 9);
    EXPECT_EQ(st.value("connections", -1), 2) << st.dump();
}

// A pull waiting for events on a silent camera side ends the moment the client is cancelled.
TEST_F(OnvifClientTest, ALongPullEndsAtOnceOnCancel) {
    auto* cam = start();
    ASSERT_TRUE(cam);
    auto c = client(cam);
    ASSERT_FALSE(c->connect());
    auto sub = c->createPullPoint(60s);
    ASSERT_TRUE(sub.ok()) << sub.error.message;
    // This first pull drains the initial states, so the later pulls in the loop have nothing
    // queued and must wait.
    ASSERT_TRUE(c->pullMessages(sub.value, 1s, 100).ok());  // the initial states
    for (int i = 0; i < 3; ++i) {
        auto pulling = std::async(std::launch::async, [&] { return c->pullMessages(sub.value, 30s, 10); });
        // Each round first checks that the pull is still waiting: 300 ms in round 0, 550 ms in
        // round 1, 800 ms in round 2.
        ASSERT_EQ(pulling.wait_for(std::chrono::milliseconds(300 + 250 * i)), std::future_status::timeout);
        if (i < 2) {
            // Not cancelled yet: an event ends this one; the next waits afresh.
            testsupport::onvifCamControl(cam->port, "/control/event?topic=motion&source=0&state=true");
            ASSERT_EQ(pulling.wait_for(10s), std::future_status::ready);
            ASSERT_TRUE(pulling.get().ok());
            continue;
        }
        const auto t0 = std::chrono::steady_clock::now();
        // Only in the third round is the client cancelled. The waiting pull must return Cancelled
        // within 500 ms, far inside its 30 s.
        c->cancel();
        ASSERT_EQ(pulling.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(pulling.get().error.code, ErrorCode::Cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    }
}

// A camera whose pull point waits at most a few seconds says so when asked for longer
// (PullMessagesFaultResponse): the pull is made again within that, and later ones ask no more.
TEST_F(OnvifClientTest, APullPointThatWaitsLessIsTakenAtItsWord) {
    // The peer refuses pulls that ask to wait longer than its maximum of 1.
    auto* cam = start({"--max-pull-timeout", "1"});
    ASSERT_TRUE(cam);
    auto c = client(cam);
    ASSERT_FALSE(c->connect());
    auto sub = c->createPullPoint(60s);
    ASSERT_TRUE(sub.ok());
    // Asking for 30 s is refused once, and the pull is made again within the camera's limit. It
    // returns the three initial states of the single source.
    auto first = c->pullMessages(sub.value, 30s, 100);
    ASSERT_TRUE(first.ok()) << first.error.message;
    EXPECT_EQ(first.value.size(), 3u);  // the initial states: motion, tampering, input
    const auto t0 = std::chrono::steady_clock::now();
    // The second pull asks no more than the limit and finds no events. It returns empty in about a
    // second instead of 30 s.
    auto second = c->pullMessages(sub.value, 30s, 100);
    ASSERT_TRUE(second.ok()) << second.error.message;
    EXPECT_TRUE(second.value.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    // The peer's record shows one refused request, a longest wait of 1000 ms, and two pulls
    // counted.
    const auto st = state(cam)["subscriptions"][0];
    EXPECT_EQ(st.value("refusedPulls", -1), 1) << st.dump();
    EXPECT_EQ(st.value("longestPullMs", -1), 1000) << st.dump();
    EXPECT_EQ(st.value("pulls", -1), 2) << st.dump();
}

// ---------------------------------------------------------------------------------------------
// A camera of the test's own script

// GetSystemDateAndTime's UTCDateTime.
std::string clockXml(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    // n wraps a value in a tt: tag without zero padding, e.g. n("Hour", 5) gives
    // "<tt:Hour>5</tt:Hour>".
    auto n = [](const char* tag, int v) { return "<tt:" + std::string(tag) + ">" + std::to_string(v) + "</tt:" + tag + ">"; };
    return "<tt:Time>" + n("Hour", hour) + n("Minute", minute) + n("Second", second) + "</tt:Time><tt:Date>" +
           n("Year", year) + n("Month", month) + n("Day", day) + "</tt:Date>";
}

std::string clockNow() {
    // gmtime_r gives UTC. struct tm counts years from 1900 and months from 0, hence the +1900 and
    // +1.
    const time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return clockXml(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// A camera answering with `clock` for its time, every service at its own address (the client
// takes them on its host), and `answers` by operation; anything else is a fault.
testsupport::SoapStub::Answer scripted(std::string clock, std::map<std::string, std::string> answers) {
    // The lambda holds its own copies of clock and answers, so the stub can call it after scripted
    // returns. Scripted answers are checked first and can replace the clock or the service list.
    return [clock, answers](const std::string& op, const std::string&) -> testsupport::SoapStub::Reply {
        if (auto it = answers.find(op); it != answers.end()) return {it->second};
        if (op == "GetSystemDateAndTime")
            return {"<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime>" + clock +
                    "</tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>"};
        if (op == "GetServices") {
            std::string x = "<tds:GetServicesResponse>";
            // All five services point at the same address on a host named camera. Anything without
            // a scripted answer gets a SOAP fault with HTTP status 400.
            for (const char* svc : {"device/wsdl", "media/wsdl", "events/wsdl", "search/wsdl", "replay/wsdl"})
                x += std::string("<tds:Service><tds:Namespace>http://www.onvif.org/ver10/") + svc +
                     "</tds:Namespace><tds:XAddr>http://camera/onvif/service</tds:XAddr></tds:Service>";
            return {x + "</tds:GetServicesResponse>"};
        }
        if (op == "GetDeviceInformation")
            return {"<tds:GetDeviceInformationResponse><tds:Manufacturer>Stub</tds:Manufacturer><tds:Model>S1</tds:Model>"
                    "</tds:GetDeviceInformationResponse>"};
        if (op == "EndSearch") return {"<EndSearchResponse/>"};
        return {"<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:ActionNotSupported</s:Value>"
                "</s:Subcode></s:Code><s:Reason><s:Text>no</s:Text></s:Reason></s:Fault>",
                400};
    };
}

// A pull-point answer whose termination time is the given text, unchecked, so a case can pass
// times outside the clock's range.
std::string pullPointAnswer(const std::string& termination) {
    return "<CreatePullPointSubscriptionResponse><SubscriptionReference><Address>http://camera/onvif/subscription/1</Address>"
           "</SubscriptionReference><TerminationTime>" + termination + "</TerminationTime></CreatePullPointSubscriptionResponse>";
}

// A search result with one recording R0 whose earliest time is the given text; the latest time is
// fixed.
std::string recordingAnswer(const std::string& earliest) {
    return "<GetRecordingSearchResultsResponse><ResultList><SearchState>Completed</SearchState><RecordingInformation>"
           "<RecordingToken>R0</RecordingToken><Source><SourceId>x#VS0</SourceId></Source><EarliestRecording>" + earliest +
           "</EarliestRecording><LatestRecording>2024-01-01T00:00:00Z</LatestRecording></RecordingInformation></ResultList>"
           "</GetRecordingSearchResultsResponse>";
}

// An event search result with one recording-history event for R0 at the given time, marked as data
// present.
std::string eventSearchAnswer(const std::string& when) {
    return "<GetEventSearchResultsResponse><ResultList><SearchState>Completed</SearchState><Result><RecordingToken>R0"
           "</RecordingToken><Time>" + when + "</Time><Event><Topic>tns1:RecordingHistory/Track/State</Topic><Message>"
           "<Message><Data><SimpleItem Name=\"IsDataPresent\" Value=\"true\"/></Data></Message></Message></Event></Result>"
           "</ResultList></GetEventSearchResultsResponse>";
}

// Times a camera gives that this program's clock (nanoseconds in 64 bits: 1677 to 2262) can't
// hold, on its own clock or moved onto ours by the camera's offset: each answer is refused as a
// bad answer, and a clock beyond ours is known for what it is.
TEST(OnvifClientTimes, TimesTheClockCantHoldAreBadAnswers) {
    using Ask = std::function<Error(OnvifClient&, const testsupport::SoapStub&)>;
    // clockBeyond is what clockBeyondRange must report after the call: true only for cases whose
    // camera clock itself is out of range.
    struct Case {
        const char* what;
        std::string clock;
        std::map<std::string, std::string> answers;
        Ask ask;
        ErrorCode expected;
        bool clockBeyond = false;
    };
    auto subscription = [](const testsupport::SoapStub& cam) {
        // A subscription at the stub's own address ending 60 s from now, so pull and renew reach
        // the stub without first creating a pull point.
        return Subscription{cam.url("/onvif/subscription/1"), Clock::now() + 60s};
    };
    Ask readClock = [](OnvifClient& c, const testsupport::SoapStub&) { return c.readClock().error; };
    Ask createPullPoint = [](OnvifClient& c, const testsupport::SoapStub&) { return c.createPullPoint(60s).error; };
    Ask pull = [subscription](OnvifClient& c, const testsupport::SoapStub& cam) {
        Subscription s = subscription(cam);
        // A zero wait, so the pull returns the stub's scripted answer at once.
        return c.pullMessages(s, 0ms).error;
    };
    Ask renew = [subscription](OnvifClient& c, const testsupport::SoapStub& cam) {
        Subscription s = subscription(cam);
        return c.renew(s, 60s);
    };
    Ask recordings = [](OnvifClient& c, const testsupport::SoapStub&) { return c.recordings().error; };
    Ask spans = [](OnvifClient& c, const testsupport::SoapStub&) {
        return c.recordedSpans(Clock::now() - 1h, Clock::now()).error;
    };
    Ask spansAhead = [](OnvifClient& c, const testsupport::SoapStub&) {
        // Two years ahead, 730 days. Moved onto a camera clock in 2262, this end passes the range
        // even though it is within it on ours.
        return c.recordedSpans(Clock::now(), Clock::now() + 24h * 365 * 2).error;
    };
    const std::string findRecordings = "<FindRecordingsResponse><SearchToken>t</SearchToken></FindRecordingsResponse>";
    const std::string findEvents = "<FindEventsResponse><SearchToken>e</SearchToken></FindEventsResponse>";
    // Signed 64-bit nanoseconds since 1970 end at 2262-04-11 23:47:16.854775807 UTC. That is why
    // 23:47:15 is held and 23:47:17 is not.
    const Case cases[] = {
        {"a clock in 2263", clockXml(2263, 1, 1), {}, readClock, ErrorCode::BadAnswer, true},
        {"a clock in 9999", clockXml(9999, 12, 31, 23, 59, 59), {}, readClock, ErrorCode::BadAnswer, true},
        {"a clock just past the end", clockXml(2262, 4, 11, 23, 47, 17), {}, readClock, ErrorCode::BadAnswer, true},
        {"a clock just before the end", clockXml(2262, 4, 11, 23, 47, 15), {}, readClock, ErrorCode::Ok},
        {"a subscription ending in 9999", clockNow(), {{"CreatePullPointSubscription", pullPointAnswer("9999-01-01T00:00:00Z")}},
         createPullPoint, ErrorCode::BadAnswer},
        {"an event in the year 1", clockNow(),
         {{"PullMessages", "<PullMessagesResponse><TerminationTime>2024-01-01T00:00:00Z</TerminationTime><NotificationMessage>"
                           "<Topic>tns1:VideoSource/MotionAlarm</Topic><Message><Message UtcTime=\"0001-01-01T00:00:00Z\" "
                           "PropertyOperation=\"Changed\"><Data><SimpleItem Name=\"State\" Value=\"true\"/></Data></Message>"
                           "</Message></NotificationMessage></PullMessagesResponse>"}},
         pull, ErrorCode::BadAnswer},
        {"renewed to 2263", clockNow(), {{"Renew", "<RenewResponse><TerminationTime>2263-06-01T00:00:00Z</TerminationTime></RenewResponse>"}},
         renew, ErrorCode::BadAnswer},
        {"a recording from the year 1000", clockNow(),
         {{"FindRecordings", findRecordings}, {"GetRecordingSearchResults", recordingAnswer("1000-01-01T00:00:00Z")}}, recordings,
         ErrorCode::BadAnswer},
        {"a recorded span in 2300", clockNow(), {{"FindEvents", findEvents}, {"GetEventSearchResults", eventSearchAnswer("2300-01-01T00:00:00Z")}},
         spans, ErrorCode::BadAnswer},
        // The camera's clock in 2262 (held): its offset moves a time of 1700 past the clock's start...
        {"a subscription ending in 1700 on a clock in 2262", clockXml(2262, 1, 1),
         {{"CreatePullPointSubscription", pullPointAnswer("1700-01-01T00:00:00Z")}}, createPullPoint, ErrorCode::BadAnswer},
        // ...and a moment two years from now past its end, for a search on the camera's clock.
        {"a search to two years ahead on a clock in 2262", clockXml(2262, 1, 1), {}, spansAhead, ErrorCode::BadAnswer},
        {"a subscription ending in 2024", clockNow(), {{"CreatePullPointSubscription", pullPointAnswer("2024-01-01T00:00:00Z")}},
         createPullPoint, ErrorCode::Ok},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh stub and client. connect must succeed even when the camera's
        // clock is out of range, and the scripted call then decides the code.
        testsupport::SoapStub cam(scripted(c.clock, c.answers));
        ASSERT_TRUE(cam.ok());
        OnvifClient client(cam.url(), {"admin", "secret"});
        const auto connected = client.connect();
        EXPECT_EQ(connected.code, ErrorCode::Ok) << c.what << ": " << connected.message;
        const auto e = c.ask(client, cam);
        EXPECT_EQ(e.code, c.expected) << c.what << ": " << e.message;
        EXPECT_EQ(client.clockBeyondRange(), c.clockBeyond) << c.what;
    }
}

// An answer announcing 100 MB is refused before its body, as too large (not as no ONVIF device).
TEST(OnvifClientErrors, AHugeAnswerIsTooLarge) {
    testsupport::SoapStub cam([](const std::string&, const std::string&) {
        testsupport::SoapStub::Reply r;
        r.body = "<tds:GetSystemDateAndTimeResponse/>";
        // 100 << 20 is 104,857,600 bytes announced for a body of a few dozen. The client must
        // refuse on the announced length alone, within 10 s, as TooLarge.
        r.claimedLength = 100u << 20;
        return r;
    });
    ASSERT_TRUE(cam.ok());
    OnvifClient c(cam.url(), {"admin", "secret"});
    const auto t0 = std::chrono::steady_clock::now();
    const auto e = c.connect();
    EXPECT_EQ(e.code, ErrorCode::TooLarge) << e.message;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

}  // namespace
