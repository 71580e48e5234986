// rtsps:// cameras: the camera's certificate is checked (chain and name) before a single request
// goes to it, against GStreamer's RTSP server serving TLS with certificates made for the test by
// the openssl program.
#include "CameraRig.h"

#include "sdk/base/ResultCodes.h"
#include "sdk/camera/BackChannel.h"
#include "sdk/camera/StreamAddress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace camtest;
namespace fs = std::filesystem;

namespace {

// A test CA, a certificate it signed for 127.0.0.1, one it signed for another name, and a
// self-signed one for 127.0.0.1.
struct Certificates {
    fs::path dir;
    bool made = false;

    Certificates() {
        std::string tmpl = (fs::temp_directory_path() / "kry-tls-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        dir = tmpl;
        const std::string d = dir.string();
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
        const std::string script =
            "cd '" + d + "' && "
            "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -subj '/CN=Test cameras CA' && "
            "openssl req" + ec + " -keyout cam.key -out cam.csr -subj '/CN=127.0.0.1' && "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > ip.ext && "
            "openssl x509 -req -in cam.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out cam.pem -days 2 -extfile ip.ext && "
            "openssl req" + ec + " -keyout other.key -out other.csr -subj '/CN=other.example' && "
            "printf 'subjectAltName=DNS:other.example\\n' > dns.ext && "
            "openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out other.pem -days 2 -extfile dns.ext && "
            "openssl req -x509" + ec + " -keyout self.key -out self.pem -subj '/CN=127.0.0.1' "
            "-addext subjectAltName=IP:127.0.0.1 "
            ">/dev/null 2>&1";
        made = std::system(script.c_str()) == 0;
    }
    ~Certificates() {
        std::error_code e;
        if (!dir.empty()) fs::remove_all(dir, e);
    }
    std::string file(const char* name) const { return (dir / name).string(); }
};

class CameraTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
        ASSERT_TRUE(certs.made) << "the openssl program could not make the test certificates";
        unsetenv("SSL_CERT_FILE");
    }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }
    void start(const char* cert, const char* key, std::vector<std::string> more = {}) {
        std::string why;
        more.insert(more.end(), {"--tls-cert", certs.file(cert), "--tls-key", certs.file(key)});
        ASSERT_TRUE(rig.start(more, &why)) << why;
    }

    Certificates certs;
    CapturedLog log;
    CameraRig rig;
};

} // namespace

// Trusted (the test CA through OpenSSL's SSL_CERT_FILE) and made for the host: the stream plays,
// over UDP too (which rtsps:// keeps inside the TLS connection).
TEST_F(CameraTlsTest, TrustedCertificateForTheHostPlays) {
    start("cam.pem", "cam.key");
    setenv("SSL_CERT_FILE", certs.file("ca.pem").c_str(), 1);
    EXPECT_EQ(rig.mgr->devmanager_addDevice_deviceInfo(rig.record("/main")), 1);
    const int dev = rig.mgr->devmanager_createDevice_deviceInfo(rig.record("/hevc", "", true));
    ASSERT_EQ(rig.play(dev), 1);
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= 10 && rig.reports.soundBlocks >= 5; }));
    EXPECT_EQ(rig.reports.width, 320);
    rig.mgr->devmanager_deleteDevice_devID(dev);
}

// What the system does not trust, or a certificate made for another name, is refused: nothing is
// asked of such a server.
TEST_F(CameraTlsTest, UntrustedOrMisnamedCertificatesAreRefused) {
    start("self.pem", "self.key");
    EXPECT_EQ(rig.mgr->devmanager_addDevice_deviceInfo(rig.record("/main")), kry::kResultCertificate);
    setenv("SSL_CERT_FILE", certs.file("ca.pem").c_str(), 1); // trusts the CA, not the self-signed one
    EXPECT_EQ(rig.mgr->devmanager_addDevice_deviceInfo(rig.record("/main")), kry::kResultCertificate);
    const int dev = rig.mgr->devmanager_createDevice_deviceInfo(rig.record("/main"));
    EXPECT_EQ(rig.mgr->devmanager_loginToDevice_devID(dev), kry::kResultCertificate);
}

TEST_F(CameraTlsTest, CertificateForAnotherNameIsRefused) {
    start("other.pem", "other.key");
    setenv("SSL_CERT_FILE", certs.file("ca.pem").c_str(), 1);
    EXPECT_EQ(rig.mgr->devmanager_addDevice_deviceInfo(rig.record("/main")), kry::kResultCertificate);
}

// Talk to an rtsps:// camera goes through the same checked TLS: with a trusted certificate the
// back channel opens and its packets arrive; with a self-signed one nothing is sent.
TEST_F(CameraTlsTest, TalkGoesThroughTheCheckedTls) {
    start("cam.pem", "cam.key", {"--backchannel"});
    camera::BackChannelOptions o;
    o.address = *camera::parseStreamAddress(rig.server->url("/main"));
    ASSERT_TRUE(o.address.tls);
    o.user = rig.user;
    o.password = rig.password;
    int code = 0;
    EXPECT_FALSE(camera::BackChannel::open(o, &code));
    EXPECT_EQ(code, kry::kResultCertificate) << "the test CA is not trusted yet";
    setenv("SSL_CERT_FILE", certs.file("ca.pem").c_str(), 1);
    auto talk = camera::BackChannel::open(o, &code);
    ASSERT_EQ(code, 1);
    const std::vector<uint8_t> silence(640, 0);
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40)); // the microphone's pace
        EXPECT_EQ(talk->send(silence.data(), int(silence.size())), 640);
    }
    std::string reply;
    for (int i = 0; i < 250 && reply.find("packets=10 ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rig.server->command("talk /main", &reply);
    }
    EXPECT_NE(reply.find("packets=10 "), std::string::npos) << reply;
    EXPECT_NE(reply.find("codec=PCMU"), std::string::npos) << reply;
    talk->stop();
}
