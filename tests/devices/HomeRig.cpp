/*
 * Sets up and tears down the Home tab's test world. SetUp makes a fresh temporary home holding
 * copies of the bundled store files, starts the simulated cloud service with one account, and
 * fills m_settings with short time limits and loopback addresses. The free functions give screens
 * the facade, refresh service, account and directory, and reach the running rig through g_rig,
 * which is set only between the end of SetUp and TearDown. The facade is built lazily on first
 * use, so settings changes such as useRendezvous must come before that use. The other helpers make
 * loopback recorders, silent or refused ports and local-list rows.
 */
#include "kry/BuildPaths.h"
#include "support/LoopbackP2P.h"
#include "HomeRig.h"

#include "devices/HomeViewController.h"

#include "base/stores/AppInfoSqlite.h"
#include "cloud/Account.h"
#include "cloud/WebRESTData.h"
#include "devices/DevListView.h"
#include "devices/DeviceRefresh.h"
#include "support/SessionsForTests.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RunLoop.h"
#include "base/ScreenDirectory.h"
#include "platform/runtime/UserDefaults.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Process-wide objects handed out by the free functions; TearDown replaces the account and empties
// the directory, so no test sees the previous one's alert hook or makers.
std::shared_ptr<ScreenDirectory> g_directory = std::make_shared<ScreenDirectory>();
std::shared_ptr<cloud::Account> g_account = cloud::Account::make();
HomeRig* g_rig = nullptr; // the running test's
} // namespace

qxkry* homeFacade() {
    // Outside a running test there is no rig and so no facade; within one, the first call builds
    // the facade from m_settings and later calls return the same one.
    if (!g_rig) return nullptr;
    if (!g_rig->m_facade) g_rig->m_facade = std::make_unique<qxkry>(g_rig->m_settings);
    return g_rig->m_facade.get();
}

std::shared_ptr<cloud::Account> homeAccount() { return g_account; }

std::shared_ptr<ScreenDirectory> homeDirectory() { return g_directory; }

std::shared_ptr<DeviceRefresh> homeRefresh() {
    // Each call makes a new refresh service over a new session service, bound to the current
    // facade and the shared account.
    return DeviceRefresh::make(base::DeviceSessions::make(base::DeviceSessionsTestKey::key(), homeFacade()),
                               {}, {}, g_account);
}

namespace fs = std::filesystem;

void HomeRig::SetUp() {
    // mkdtemp fills in the XXXXXX in place, so tmpl holds the created directory's path afterwards.
    std::string tmpl = (fs::temp_directory_path() / "kry-home-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_home = tmpl;
    rt::Paths::setHome(m_home.string());
    ASSERT_TRUE(rt::Paths::ensureHomeLayout());
    for (const char* name : {"Kavo1.2.sqlite", "Kavo_P2PDeviceInfo.sqlite", "AppInfo1.1.sqlite",
                             "Kavo_favorites1.0.sqlite", "Kavo_history1.0.sqlite", "Kavo_setting1.0.sqlite"}) {
        const fs::path src = fs::path(KRY_BINARY_DIR) / "resources" / "databases" / name;
        // A missing bundled store fails the test before anything is copied.
        ASSERT_TRUE(fs::exists(src)) << src;
        fs::copy_file(src, fs::path(rt::Paths::documents()) / name, fs::copy_options::overwrite_existing);
    }
    ASSERT_TRUE(m_cloud.start());
    // Stored under the client's base-address key so the test's REST traffic goes to the simulated
    // service.
    rt::UserDefaults::standard().setString(WebRESTData::kBaseAddressKey, m_cloud.baseAddress());
    m_cloud.addAccount("alice", "secret-1");
    m_alerts.clear();
    // The shared account is replaced by one whose alerts append their keys to m_alerts, emptied
    // just above.
    g_account = cloud::Account::make({[this](const std::string& key) { m_alerts.push_back(key); }});

    qxkrySettings& k = m_settings;
    k.device.firstFrameTimeout = std::chrono::milliseconds(4000);
    k.device.main.answerTimeout = kAnswerTimeout;
    k.device.media.answerTimeout = kAnswerTimeout;
    k.device.main.tcpConnectTimeout = 2;
    // P2P stays off unless useRendezvous turns it on. LAN search broadcasts on loopback only, and
    // local port 0 lets the system choose a port.
    k.useP2PClient = false;
    k.p2p.connect_polls = 3;
    k.p2p.connect_poll_ms = 50;
    k.lan.broadcastAddress = "127.0.0.1";
    k.lan.localPort = 0;
    k.documentsPath = rt::Paths::documents();
    // Set last, so homeFacade works only once the settings are complete.
    g_rig = this;
}

void HomeRig::TearDown() {
    // A pass still running (its page kept alive by it) ends before the facade goes.
    rt::RunLoop::main().runUntil([] { return DevListView::activePasses() == 0; }, std::chrono::seconds(30));
    // Work still queued on the main loop runs before the facade it may use is reset.
    rt::RunLoop::main().runUntilIdle();
    m_facade.reset();
    // Cleared right after the facade goes, so homeFacade answers null from here on.
    g_rig = nullptr;
    for (auto& r : m_recorders) r->stop();
    for (int s : m_sockets) close(s);
    // A new account without the alert hook, and an emptied directory, ready for the next test.
    g_account = cloud::Account::make();
    *g_directory = {};
    m_cloud.stop();
    rt::Paths::setHome("");
    std::error_code ec;
    // Removal errors go into ec and are left there, so leftover files do not fail the teardown.
    fs::remove_all(m_home, ec);
}

uint16_t HomeRig::startRecorder(int channels) {
    devsim::Settings s;
    s.channels = channels;
    s.main_width = 64, s.main_height = 48;
    s.sub_width = 64, s.sub_height = 48;
    s.loop_frames = 25;
    s.gop = 10;
    s.lan_search = false;
    auto dev = std::make_unique<devsim::Device>(s);
    // EXPECT, not ASSERT: a failed start is reported, but the device is still kept and its port
    // returned.
    EXPECT_TRUE(dev->start()) << dev->error();
    const uint16_t port = dev->port();
    m_recorders.push_back(std::move(dev));
    return port;
}

namespace {

// Binds a TCP socket to loopback on port 0, so the system picks a free port, and reads that port
// back through getsockname into `port`.
int boundSocket(uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

uint16_t HomeRig::silentPort() {
    uint16_t port = 0;
    int fd = boundSocket(port);
    // With a listen backlog of 64, connections complete although nothing accepts or answers; the
    // socket stays open until TearDown closes it.
    listen(fd, 64);
    m_sockets.push_back(fd);
    return port;
}

uint16_t HomeRig::closedPort() {
    uint16_t port = 0;
    int fd = boundSocket(port);
    close(fd);  // nobody listens: connects are refused at once
    return port;
}

int HomeRig::addLocal(const std::string& name, uint16_t port, const std::string& password,
                      const std::string& channels) {
    DeviceInfo d;
    d.setIsP2P("0");
    d.setDevname(name);
    d.setIpaddr("127.0.0.1");
    d.setNPort(std::to_string(port));
    d.setUserName("admin");
    d.setPasswd(password);
    d.setNChnNum(channels);
    EXPECT_TRUE(DeviceInfoSqlite::addItem(d));
    // The id is read back from the most recently added row right after the insert.
    return kry::intValue(DeviceInfoSqlite::getRecentItem().djLsh());
}

void HomeRig::useRendezvous(uint16_t port) {
    // Turns the P2P client on and replaces SetUp's 3 polls of 50 ms with 20 polls of 50 ms, one
    // second of polling in all.
    m_settings.useP2PClient = true;
    p2p::P2PSettings& p = m_settings.p2p;
    p.server_host = "127.0.0.1";
    p.server_port = port;
    p.connect_polls = 20;
    p.connect_poll_ms = 50;
    p.client = testlab::loopbackClientOptions();
}
