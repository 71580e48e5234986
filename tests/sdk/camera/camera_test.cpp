// The pieces of a standard camera that need no camera: its stream addresses, the log's scrubbing
// of credentials and the mapping of libavformat's errors to result codes.
#include "sdk/base/ResultCodes.h"
#include "support/IgnoredReports.h"
#include "sdk/camera/FfmpegLog.h"
#include "sdk/camera/RtspSession.h"
#include "sdk/camera/StreamAddress.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

using namespace camera;

TEST(StreamAddress, TypedAddressesAreTakenApart) {
    struct Case {
        const char* typed;
        bool valid;
        const char* shown; // without credentials
        const char* user;
        const char* password;
        int port;
    };
    const Case cases[] = {
        {"rtsp://192.0.2.5/live", true, "rtsp://192.0.2.5/live", "", "", 554},
        {"  RTSP://cam.example.net:8554/a/b?channel=1&subtype=0 ", true,
         "rtsp://cam.example.net:8554/a/b?channel=1&subtype=0", "", "", 8554},
        {"rtsp://admin:12345@192.0.2.64:554/Streaming/Channels/101", true,
         "rtsp://192.0.2.64:554/Streaming/Channels/101", "admin", "12345", 554},
        {"rtsp://admin:p@ss@192.0.2.1/x", true, "rtsp://192.0.2.1/x", "admin", "p@ss", 554},
        {"rtsp://us%3Ar:pa%2Fss%25@192.0.2.1/x", true, "rtsp://192.0.2.1/x", "us:r", "pa/ss%", 554},
        {"rtsp://onlyuser@192.0.2.1/x", true, "rtsp://192.0.2.1/x", "onlyuser", "", 554},
        {"rtsps://cam.example.net/secure", true, "rtsps://cam.example.net/secure", "", "", 322},
        {"rtsp://[2001:db8::5]:8554/v", true, "rtsp://[2001:db8::5]:8554/v", "", "", 8554},
        {"rtsp://192.0.2.5", true, "rtsp://192.0.2.5/", "", "", 554},
        {"http://192.0.2.5/live", false, "", "", "", 0},
        {"rtsp://", false, "", "", "", 0},
        {"rtsp:///path", false, "", "", "", 0},
        {"rtsp://host:0/x", false, "", "", "", 0},
        {"rtsp://host:65536/x", false, "", "", "", 0},
        {"rtsp://host:12a/x", false, "", "", "", 0},
        {"rtsp://ho st/x", false, "", "", "", 0},
        {"rtsp://host/a b", false, "", "", "", 0},
        {"rtsp://host/a\nb", false, "", "", "", 0},
        {"rtsp://host/a#frag", false, "", "", "", 0},
        {"rtsp://host/a|b", false, "", "", "", 0},
        {"rtsp://-host/x", false, "", "", "", 0},
        {"rtsp://[::1/x", false, "", "", "", 0},
        {"file:///etc/passwd", false, "", "", "", 0},
        {"", false, "", "", "", 0},
    };
    for (const auto& c : cases) {
        const auto a = parseStreamAddress(c.typed);
        EXPECT_EQ(bool(a), c.valid) << c.typed;
        if (!a) continue;
        EXPECT_EQ(withoutCredentials(*a), c.shown) << c.typed;
        EXPECT_EQ(a->user, c.user) << c.typed;
        EXPECT_EQ(a->password, c.password) << c.typed;
        EXPECT_EQ(a->portOrDefault(), c.port) << c.typed;
    }
    EXPECT_FALSE(parseStreamAddress("rtsp://h/" + std::string(kMaxAddressLength, 'a')));
}

TEST(StreamAddress, ConnectUrlCarriesEncodedCredentialsOnly) {
    const auto a = parseStreamAddress("rtsp://viewer:old@192.0.2.7:8554/main");
    ASSERT_TRUE(a);
    EXPECT_EQ(*connectUrl(*a, "", ""), "rtsp://192.0.2.7:8554/main");
    EXPECT_EQ(*connectUrl(*a, "admin", "p@ss:w/rd %"), "rtsp://admin:p%40ss%3Aw%2Frd%20%25@192.0.2.7:8554/main");
    EXPECT_EQ(*connectUrl(*a, "", "pw"), "rtsp://:pw@192.0.2.7:8554/main");
    // A user with a ':' would be read as part of the password; credentials libavformat can't keep.
    EXPECT_FALSE(connectUrl(*a, "ad:min", "pw"));
    EXPECT_FALSE(connectUrl(*a, "admin", std::string(60, '@')));
    // Round trip: what connectUrl writes parses back to the same credentials.
    const auto back = parseStreamAddress(*connectUrl(*a, "us er", "p@ss:w/rd %"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->user, "us er");
    EXPECT_EQ(back->password, "p@ss:w/rd %");
}

TEST(FfmpegLog, LinesLoseCredentialsAndSecrets) {
    const auto forms = secretForms("viewer", "Secr3t:pw");
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"rtsp://viewer:Secr3t%3Apw@127.0.0.1:554/main: Server returned 401 Unauthorized",
         "rtsp://***@127.0.0.1:554/main: Server returned 401 Unauthorized"},
        {"Status 302: Redirecting to rtsp://a:b@10.0.0.1/x", "Status 302: Redirecting to rtsp://***@10.0.0.1/x"},
        {"tcp://127.0.0.1:554?timeout=0 failed", "tcp://127.0.0.1:554?timeout=0 failed"},
        {"password Secr3t:pw in clear", "password *** in clear"},
        {"Authorization: Basic dmlld2VyOlNlY3IzdDpwdw==", "Authorization: Basic ***"},
        {"no url here", "no url here"},
    };
    for (const auto& c : cases) EXPECT_EQ(scrubLogLine(c.in, forms), c.out) << c.in;
    // Short secrets are not looked for as words; URLs still lose them.
    EXPECT_TRUE(secretForms("u", "pw").size() <= 1);
    EXPECT_EQ(scrubLogLine("rtsp://u:pw@h/x", secretForms("u", "pw")), "rtsp://***@h/x");
}

TEST(RtspSession, LibavformatErrorsBecomeResultCodes) {
    EXPECT_EQ(RtspSession::resultOf(AVERROR_HTTP_UNAUTHORIZED, false), kry::kResultRefused);
    EXPECT_EQ(RtspSession::resultOf(AVERROR_HTTP_FORBIDDEN, false), kry::kResultRefused);
    EXPECT_EQ(RtspSession::resultOf(AVERROR_HTTP_NOT_FOUND, false), kry::kResultNotFound);
    EXPECT_EQ(RtspSession::resultOf(AVERROR(ECONNREFUSED), false), kry::kResultTcpFailed);
    EXPECT_EQ(RtspSession::resultOf(AVERROR(EIO), false), kry::kResultTcpFailed);
    EXPECT_EQ(RtspSession::resultOf(AVERROR_EOF, false), kry::kResultTcpFailed);
    EXPECT_EQ(RtspSession::resultOf(AVERROR(ETIMEDOUT), false), kry::kResultTimeout);
    EXPECT_EQ(RtspSession::resultOf(AVERROR_EXIT, false), kry::kResultTimeout);
    EXPECT_EQ(RtspSession::resultOf(AVERROR_EXIT, true), kry::kResultSendFailed);
    // A 461 to the only transport allowed.
    EXPECT_EQ(RtspSession::resultOf(AVERROR(EPROTONOSUPPORT), false), kry::kResultTransportRefused);
}

// Credentials go only where the address the user gave points: the same scheme, host (in any case)
// and port (the scheme's default when none is written).
TEST(RtspSession, TheSameEndpointIsTheSameSchemeHostAndPort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"rtsp://cam.example.net/a", "rtsp://CAM.example.net:554/b?x=1", true},
        {"rtsp://192.0.2.5:8554/a", "rtsp://192.0.2.5:8554/moved", true},
        {"rtsp://192.0.2.5/a", "rtsp://192.0.2.6/a", false},
        {"rtsp://192.0.2.5/a", "rtsp://192.0.2.5:8554/a", false},
        {"rtsp://192.0.2.5/a", "rtsps://192.0.2.5/a", false},
        {"rtsp://cam.example.net/a", "rtsp://cam.example.net.evil.test/a", false},
        {"rtsp://[2001:db8::5]/a", "rtsp://[2001:DB8::5]:554/b", true},
    };
    for (const auto& c : cases) {
        const auto a = parseStreamAddress(c.a), b = parseStreamAddress(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(RtspSession::sameEndpoint(*a, *b), c.same) << c.a << " " << c.b;
        EXPECT_EQ(RtspSession::sameEndpoint(*b, *a), c.same) << c.b << " " << c.a;
    }
}

// The audio and video streams a description lists, as libavformat counts them (other media are
// not looked at), whatever its lines end with.
TEST(RtspSession, TheStreamsOfADescriptionAreCounted) {
    struct Case {
        const char* what;
        std::string sdp;
        int count;
    };
    std::string many = "v=0\r\n";
    for (int i = 0; i < 5001; ++i) many += "m=video 0 RTP/AVP 96\r\na=control:t" + std::to_string(i) + "\r\n";
    const Case cases[] = {
        {"none", "v=0\r\ns=x\r\n", 0},
        {"video and audio", "v=0\r\nm=video 0 RTP/AVP 96\r\nm=audio 0 RTP/AVP 0\r\n", 2},
        {"metadata is not counted", "v=0\r\nm=video 0 RTP/AVP 96\r\nm=application 0 RTP/AVP 107\r\n", 1},
        {"bare line feeds", "v=0\nm=video 0 RTP/AVP 96\nm=audio 0 RTP/AVP 0\nm=audio 0 RTP/AVP 8\n", 3},
        {"not at a line's start", "v=0\r\na=x:m=video 0\r\n", 0},
        {"5,001 video streams", many, 5001},
    };
    for (const auto& c : cases) EXPECT_EQ(RtspSession::mediaCount(c.sdp), c.count) << c.what;
}

// ---- The registry and the facade ----

#include "sdk/camera/RtspCamera.h"
#include "sdk/device/facade/DevManager.h"
#include "sdk/device/facade/qxkry.h"

namespace {
using NoReports = testsupport::IgnoredReports;
} // namespace

// The record's kind picks the device object: one interface, two kinds behind it.
TEST(Registry, MakesTheKindTheRecordNames) {
    NoReports reports;
    DevManager mgr(&reports);
    DeviceInfo recorder;
    recorder.setDjLsh("1");
    recorder.setIpaddr("192.0.2.1");
    recorder.setNChnNum("4");
    DeviceInfo cam;
    cam.setDjLsh("2");
    cam.setKind("1");
    cam.setMainAddress("rtsp://192.0.2.2/main");
    const int r = mgr.devmanager_createDevice_deviceInfo(recorder);
    const int c = mgr.devmanager_createDevice_deviceInfo(cam);
    int kinds = 0;
    for (const auto& d : mgr.get_devices_array()) {
        if (d->get_dev_id() == r) {
            EXPECT_EQ(d->kind(), kry::kDeviceKindRecorder);
            EXPECT_NE(dynamic_cast<AVDevice*>(d.get()), nullptr);
            ++kinds;
        }
        if (d->get_dev_id() == c) {
            EXPECT_EQ(d->kind(), kry::kDeviceKindCamera);
            EXPECT_NE(dynamic_cast<camera::RtspCamera*>(d.get()), nullptr);
            ++kinds;
        }
    }
    EXPECT_EQ(kinds, 2);
    // Found again by its record; one channel whatever the record said; states before any login.
    EXPECT_EQ(mgr.devmanager_get_devID_fromDeviceInfo(cam), c);
    EXPECT_EQ(mgr.devmanager_get_devInfo_fromDevID(c)->nChnNum(), "1");
    EXPECT_EQ(mgr.devmanager_isConnectMainToDevice(c), 3);
    EXPECT_EQ(mgr.devmanager_connectVideoToDevice_devID(c, 1), kry::kResultLoginState);
    EXPECT_EQ(mgr.devmanager_requestVideoFromDevice_devID(c, 1, 0), kry::kResultNotOnline);
    EXPECT_EQ(mgr.devmanager_ptzControl_devID(c, 1, 1), kry::kResultNotSupported);
    mgr.devmanager_deleteDevice_devID(c);
    EXPECT_EQ(mgr.devmanager_get_devID_fromDeviceInfo(cam), kry::kResultNoDevice);
}

TEST(CameraFacade, AbilitiesFollowTheKind) {
    DeviceInfo recorder;
    const DeviceAbilities r = qxkry::deviceAbilities(recorder);
    EXPECT_TRUE(r.talk && r.ptz && r.mosaic && r.keypad && r.recordSearch && r.settings);
    DeviceInfo cam;
    cam.setKind("1");
    const DeviceAbilities c = qxkry::deviceAbilities(cam);
    EXPECT_FALSE(c.talk || c.ptz || c.mosaic || c.keypad || c.recordSearch || c.settings);
}

TEST(CameraFacade, TypedAddressIsSplitFromItsCredentials) {
    const auto p = qxkry::splitStreamAddress(" rtsp://admin:p%40ss@192.0.2.9:8554/ch1?sub=1 ");
    EXPECT_TRUE(p.valid);
    EXPECT_TRUE(p.hadCredentials);
    EXPECT_EQ(p.address, "rtsp://192.0.2.9:8554/ch1?sub=1");
    EXPECT_EQ(p.user, "admin");
    EXPECT_EQ(p.password, "p@ss");
    const auto plain = qxkry::splitStreamAddress("rtsps://cam.example.net/live");
    EXPECT_TRUE(plain.valid);
    EXPECT_FALSE(plain.hadCredentials);
    EXPECT_EQ(plain.address, "rtsps://cam.example.net/live");
    EXPECT_FALSE(qxkry::splitStreamAddress("www.example.net/live").valid);
}
