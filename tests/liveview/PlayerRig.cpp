/*
 * Builds and tears down the live-player test rig declared in PlayerRig.h. The constructor makes a
 * fresh temporary home holding the database templates and settings with audio on, a facade with
 * short time limits on loopback, the services bundle with fake audio, and a headless window whose
 * root controller is a TestHost. addRecorder then starts simulated recorders and puts their
 * records in the local device list and the facade. open builds a four-tile GridView from those
 * services and carts, and close exits it and waits until no worker holds it. The destructor runs
 * close first, then takes the rest down.
 */
#include "kry/BuildPaths.h"
#include "PlayerRig.h"

#include "support/SessionsForTests.h"
#include "base/BackgroundExit.h"
#include "base/stores/AppInfoSqlite.h"
#include "platform/audio/AudioSession.h"
#include "platform/services/PhotoAlbum.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "liveview/RealPlayerViewController.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts, in the shared stats, each output made, each audio block handed to it and each cleanup,
// so tests can check playback without a sound device; opening always succeeds.
class FakeAudio : public live::AudioOutput {
public:
    explicit FakeAudio(std::shared_ptr<FakeAudioStats> s) : m_stats(std::move(s)) { ++m_stats->made; }
    bool initOpenAL(int, int) override { return true; }
    void openAudioFromQueue(const uint8_t*, size_t) override { ++m_stats->blocks; }
    void cleanUpOpenAL() override { ++m_stats->cleaned; }

private:
    std::shared_ptr<FakeAudioStats> m_stats;
};

// Counts each alarm sound played in the same shared stats as the audio outputs.
class FakeAlarmSound : public live::AlarmSound {
public:
    explicit FakeAlarmSound(std::shared_ptr<FakeAudioStats> s) : m_stats(std::move(s)) {}
    void play() override { ++m_stats->alarmSounds; }

private:
    std::shared_ptr<FakeAudioStats> m_stats;
};

} // namespace

// In landscape the toolbar is hidden and the player's frame is stretched; in any other
// orientation, or with no window, both are put back. Before a player is opened this does nothing.
void TestHost::didRotateFromOrientation(ui::Orientation) {
    if (!player) return;
    auto* w = root->window();
    if (w && ui::isLandscape(w->orientation())) {
        player->hideToorBar();
        player->transformViewFrameToLandscape();
    } else {
        player->showToorBar();
        player->returnViewFrameFromLandscape();
    }
}

PlayerRig::PlayerRig(bool shortScreen) {
    // mkdtemp rewrites the trailing XXXXXX in place, so the string's buffer becomes the unique
    // folder's name; if it fails the test is marked failed but construction goes on.
    std::string tmpl = (fs::temp_directory_path() / "kry-live-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "no temporary folder";
    m_home = tmpl;
    // The home is set before documents() is asked for, so the databases and everything the program
    // writes land in this rig's own folder.
    rt::Paths::setHome(m_home.string());
    rt::Paths::setResourcesDir(std::string(KRY_SOURCE_DIR) + "/resources");
    const fs::path docs = rt::Paths::documents();
    fs::create_directories(docs);
    for (const char* name : {"Kavo1.2.sqlite", "Kavo_P2PDeviceInfo.sqlite", "Kavo_setting1.0.sqlite"})
        fs::copy_file(fs::path(KRY_BINARY_DIR) / "resources" / "databases" / name, docs / name,
                      fs::copy_options::overwrite_existing);
    // The settings are written before any player exists, since players read them when they load.
    SetInfo set;
    set.monitorAudio = 1;
    set.alarmAudio = 1;
    set.alarmContent = 1;
    SetInfoSqlite::updateItem(set);

    // Short limits (6 s for a first frame, 4 s for answers) keep a failing connect within a test's
    // time; local port 0 leaves the choice to the system.
    qxkrySettings k;
    k.device.firstFrameTimeout = std::chrono::milliseconds(6000);
    k.device.main.answerTimeout = std::chrono::milliseconds(4000);
    k.device.media.answerTimeout = std::chrono::milliseconds(4000);
    k.lan.broadcastAddress = "127.0.0.1";
    k.lan.localPort = 0;
    k.documentsPath = docs.string();
    m_facade = std::make_unique<qxkry>(k);
    m_sdk = m_facade.get();
    m_events = base::FacadeEvents::make(m_sdk);

    auto& s = m_services;
    s.sdk = m_sdk;
    s.events = m_events;
    // The makers capture a copy of the shared pointer, so every fake they build counts into the
    // same stats that audio() returns.
    auto stats = m_audio;
    s.makeAudioOutput = [stats] { return std::make_unique<FakeAudio>(stats); };
    s.makeAlarmSound = [stats] { return std::make_unique<FakeAlarmSound>(stats); };
    s.sessions = base::DeviceSessions::make(base::DeviceSessionsTestKey::key(), m_sdk, {20s, 100ms});
    s.facilities = {&svc::PhotoAlbum::shared(), &BackgroundExit::shared(), &audio::AudioSession::shared(),
                    &ui::Application::shared()};
    s.thumbnailWriter = base::ThumbnailWriter::make(s.facilities.backgroundExit);

    // The real player makers; a test can replace entries in services() before a player or screen
    // is made.
    s.playerMakers = RealPlayerViewController::builtInPlayerMakers();

    live::GridView::registerClasses();
    m_driver = std::make_unique<ui::TestDriver>(shortScreen ? ui::Screen::shortScreen() : ui::Screen::tallScreen());
    m_host = std::make_shared<TestHost>();
    m_host->root->setFrame(m_driver->window().bounds());
    m_host->root->setBackgroundColor(ui::Color::black());
    m_driver->window().setRootController(m_host);
}

// Teardown order: the player is closed first, then the window and host that hold views, then the
// event adapter and services, which point at the facade, and only then the facade itself.
PlayerRig::~PlayerRig() {
    close();
    // The last pictures a closed player handed over are written into this test's home, not the
    // next one's.
    if (m_services.thumbnailWriter) EXPECT_TRUE(m_services.thumbnailWriter->waitIdle(std::chrono::seconds(20)));
    m_driver.reset();
    m_host.reset();
    m_events.reset();
    m_services = live::Services{};
    m_facade.reset();
    // Simulators stop only after the facade, and with it its devices, are gone.
    for (auto& s : m_sims)
        s->stop();
    rt::Paths::setHome("");
    std::error_code ec;
    fs::remove_all(m_home, ec);
}

size_t PlayerRig::addRecorder(int row, int channels, const std::function<void(devsim::Settings&)>& tweak,
                              bool running) {
    devsim::Settings s;
    s.channels = channels;
    s.main_width = kWidth, s.main_height = kHeight;
    s.sub_width = kWidth, s.sub_height = kHeight;
    s.loop_frames = 25;
    s.gop = 10;
    s.fps = 12;
    if (tweak) tweak(s);
    // A recorder may be stopped and started again on its port (startRecorder). A port from the
    // range the system hands out to outgoing connections could meanwhile become the local port of
    // any connection on the machine, and the restart would fail; so the rig picks its ports below
    // that range (32768 and up on Linux), trying another one when a port is taken.
    std::unique_ptr<devsim::Device> sim;
    // A tweak that fixed a port gets exactly one attempt on it; otherwise up to 200 random ports
    // in 20000–32000 are tried until one starts.
    const bool chosen = s.port != 0;
    // One generator for the whole process, seeded once, so rigs made one after another do not
    // repeat the same ports.
    static std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> below(20000, 32000);
    bool started = false;
    for (int attempt = 0; attempt < 200 && !started; ++attempt) {
        if (!chosen) s.port = uint16_t(below(rng));
        sim = std::make_unique<devsim::Device>(s);
        started = sim->start();
        if (chosen) break;
    }
    // After the loop, sim is the last device tried, so its error explains the final failure.
    EXPECT_TRUE(started) << sim->error();
    // The port actually used goes into the saved settings, so startRecorder reopens the same port.
    s.port = sim->port();
    // A recorder not meant to run is still started once, to claim and check the port, then
    // stopped.
    if (!running) sim->stop();
    auto info = std::make_shared<DeviceInfo>();
    info->setDjLsh(std::to_string(row));
    info->setIsP2P("0");
    info->setIpaddr("127.0.0.1");
    info->setNPort(std::to_string(s.port));
    info->setUserName("admin");
    info->setPasswd("123456");
    info->setDevname("recorder" + std::to_string(row));
    info->setNChnNum(std::to_string(channels));
    info->setOnline("0");
    stores::DeviceListSqlite<stores::LocalDeviceList>::addItem(*info);
    // The four vectors grow together, so index i names the same recorder in each of them.
    m_devIDs.push_back(m_sdk->devmanager_createDevice_deviceInfo(*info));
    m_sims.push_back(std::move(sim));
    m_settings.push_back(s);
    m_records.push_back(info);
    return m_sims.size() - 1;
}

// A stopped device is replaced by a fresh one with the saved settings; this answers false if the
// port has been taken since.
bool PlayerRig::startRecorder(size_t i) {
    m_sims[i]->stop();
    m_sims[i] = std::make_unique<devsim::Device>(m_settings[i]);
    return m_sims[i]->start();
}

DevCart PlayerRig::cart(size_t recorder, int chn) {
    DevCart c;
    c.setDevInfo(m_records[recorder]);
    c.setChnNum(chn);
    return c;
}

// The callbacks capture the host weakly, so the player never keeps its host alive, and events that
// arrive after the host is gone are dropped.
void TestHost::listen(const std::shared_ptr<TestHost>& host, live::GridView& player) {
    std::weak_ptr<TestHost> weak = host;
    player.on_alarm_info = [weak](live::GridView&, int) {
        if (auto h = weak.lock()) ++h->alarmSignals;
    };
    player.on_add_channel = [weak](live::GridView&, std::shared_ptr<std::vector<DevCart>>) {
        if (auto h = weak.lock()) ++h->addChannelCalls;
    };
    player.on_remove_cart = [weak](live::GridView&, const DevCart& cart) {
        if (auto h = weak.lock()) h->removed.push_back(cart.chnNum());
    };
}

fs::path PlayerRig::documents() const { return rt::Paths::documents(); }

void PlayerRig::open(std::vector<DevCart> carts) {
    const bool shortScreen = ui::Screen::main().isShort();
    auto view = live::GridView::load(4, m_services);
    auto player = std::dynamic_pointer_cast<live::GridView>(view);
    ASSERT_TRUE(player) << "no four-tile player in its layout";
    // The frame starts 20 points down and is 460 high on a short screen, 548 on a tall one.
    player->setFrame(ui::Rect(0, 20, 320, shortScreen ? 460 : 548));
    m_host->root->addSubview(player);
    m_host->player = player;
    TestHost::listen(m_host, *player);
    player->init(std::make_shared<std::vector<DevCart>>(std::move(carts)));
    // The settings arrive from a global queue; the tests look at what they set.
    EXPECT_TRUE(runUntil([&] { return player->settingsLoaded(); }, 10s));
    // The login pass starts only once the settings have loaded, so tiles see the values the rig
    // wrote.
    player->start();
}

bool PlayerRig::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    // The limit goes over in seconds as a double: 10s becomes 10.0.
    return m_driver->waitFor(pred, std::chrono::duration<double>(limit).count());
}

bool PlayerRig::allPlaying() {
    auto& p = player();
    // Tiles are numbered from 1. Tiles without a cart are skipped, so with no carts at all the
    // answer is true.
    for (int n = 1; n <= p.tileCount(); ++n) {
        const auto& r = p.tileState(n);
        if (!r.cart) continue;
        if (r.playStatus() != 1) return false;
        if (p.tile(n).playImage->image().empty()) return false;
        // Its connect has finished too: a tile still busy refuses the next tap or channel change.
        if (r.busy()) return false;
    }
    return true;
}

void PlayerRig::screenshot(const std::string& name) {
    // One idle pass lets pending frames draw before the window is captured.
    m_driver->runUntilIdle(1);
    EXPECT_FALSE(m_driver->saveScreenshot("liveview", name).empty());
}

void PlayerRig::close() {
    // Runs at most once, and not at all before open; the destructor relies on this when a test has
    // already closed.
    if (m_closed || !m_host || !m_host->player) return;
    m_closed = true;
    std::weak_ptr<live::GridView> weak = m_host->player;
    // The player is its view and its controller, whose work may outlive the view.
    std::weak_ptr<live::PlayerController> controller = m_host->player->controller().weak_from_this();
    // The player exits its devices before its view leaves the window, while its controller is
    // still reachable.
    m_host->player->exitDeleteDevice();
    // Its rate and thumbnail threads have ended with the exit.
    if (auto* sink = m_host->player->mediaSink()) {
        EXPECT_EQ(sink->threadsRunning(), 0);
    }
    m_host->player->removeFromSuperview();
    m_host->player.reset();
    // Both weak pointers must expire, since the controller's blocks can outlive the view; after 30
    // s the test fails.
    EXPECT_TRUE(runUntil([&] { return weak.expired() && controller.expired(); }, 30s))
        << "worker blocks still hold the player";
}
