#include "kry/BuildPaths.h"
#include "ScreenRig.h"

#include "base/stores/HistoryInfoSqlite.h"
#include "base/stores/StoreLocks.h"
#include "platform/runtime/Dispatch.h"
#include "platform/ui/Make.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

FakePlayer::FakePlayer(int kind) : m_kind(kind) {
    // A 320×480 black view with a 44-high bar at y 372.
    m_view = ui::make<ui::View>(ui::Rect(0, 0, 320, 480));
    m_view->setBackgroundColor(ui::Color::black());
    m_bar = ui::make<ui::ScrollView>();
    m_bar->setFrame(ui::Rect(0, 372, 320, 44));
    m_view->addSubview(m_bar);
}

void FakePlayer::init(PlayerEvents e, std::shared_ptr<std::vector<DevCart>> c) {
    ++inits;
    events = std::move(e);
    carts = std::move(c);
}

// Added carts are appended only while the list is shorter than the kind: a kind-4 player holding 3
// carts and given 2 more keeps just the first of them.
void FakePlayer::reload(const std::vector<DevCart>&, const std::vector<DevCart>& added) {
    ++reloads;
    for (const DevCart& c : added)
        if (int(carts->size()) < m_kind) carts->push_back(c);
}

// With holdStops set, the stop callback waits for releaseStops, so a test can look at the screen
// while a stop is pending; otherwise it is posted to the main queue and never run inline.
void FakePlayer::exitDeleteDevice(std::function<void()> stopped) {
    ++exits;
    if (holdStops) m_heldStops = std::move(stopped);
    else if (stopped) rt::dispatch_async(rt::mainQueue(), std::move(stopped));
}

void FakePlayer::releaseStops() {
    // The callback is taken out and cleared before it runs, so it can hand this player a new held
    // stop.
    auto stopped = std::move(m_heldStops);
    m_heldStops = nullptr;
    if (stopped) stopped();
}

FakeMakers::FakeMakers(live::Services& services) : m_services(services), m_before(services.playerMakers) {
    // Every wall kind gets a maker; the lambdas capture this, so they must not be called after the
    // FakeMakers is gone.
    for (int kind : live::wall::kKinds)
        services.playerMakers[kind] = [this, kind](const live::Services&) -> std::shared_ptr<HostedPlayer> {
            auto p = std::make_shared<FakePlayer>(kind);
            made.push_back(p);
            return p;
        };
}

FakeMakers::~FakeMakers() { m_services.playerMakers = std::move(m_before); }

ScreenRig::ScreenRig(bool shortScreen) : m_rig(shortScreen) {
    const fs::path docs = m_rig.documents();
    fs::copy_file(fs::path(KRY_BINARY_DIR) / "resources" / "databases" / "Kavo_history1.0.sqlite",
                  docs / "Kavo_history1.0.sqlite", fs::copy_options::overwrite_existing);
    // The navigation controller starts on an empty placeholder screen, so the player screen can be
    // pushed and popped.
    m_nav = ui::make<ui::NavigationController>(ui::make<ui::ViewController>());
    ui::ViewController::setRootViewController(driver().window(), m_nav);
    driver().runUntilIdle(1);
}

ScreenRig::~ScreenRig() { close(); }

void ScreenRig::open(std::shared_ptr<std::vector<DevCart>> carts, bool isOnline) {
    m_screen = RealPlayerViewController::initWithDeviceCartArray(carts, isOnline, m_rig.services());
    m_nav->pushViewController(m_screen, false);
    driver().runUntilIdle(1);
    // The alarm-list setting arrives from a worker queue.
    EXPECT_TRUE(driver().waitFor([&] { return m_screen->settingsLoaded(); }, 10));
    // The opening's history rows are written on a worker queue: let them land in this test's home.
    if (!isOnline) {
        std::set<std::string> keys;
        for (const DevCart& c : *carts)
            if (c.devInfo()) keys.insert(c.devInfo()->djLsh() + "." + std::to_string(c.chnNum()));
        // One row per distinct device-and-channel, capped at the table's limit: three carts, two
        // of them on channel 1 of the same device, wait for 2 rows.
        EXPECT_TRUE(waitForHistoryRows(std::min<size_t>(keys.size(), HistoryInfoSqlite::kMaxRows)));
    }
}

void ScreenRig::close() {
    if (m_closed || !m_screen) return;
    m_closed = true;
    // Pointers to const void can watch both a view and a controller in one list.
    std::vector<std::weak_ptr<const void>> players;
    for (int k : live::wall::kKinds)
        if (auto p = m_screen->heldPlayer(k)) {
            // Stand-ins live on in their makers; real players (their views and controllers) go
            // once their blocks are done.
            if (auto grid = std::dynamic_pointer_cast<GridPlayer>(p)) {
                players.push_back(grid->grid());
                // lock() on the controller's weak self only gives a pointer that the list stores
                // weakly; the temporary goes at the end of the line.
                players.push_back(grid->grid()->controller().weak_from_this().lock());
            }
            p->exitDeleteDevice();
        }
    // The screen is popped only if it is still on top, so a test that has already left it is not
    // popped twice.
    if (m_nav->topViewController() == m_screen.get()) m_nav->popViewController(false);
    m_screen.reset();
    driver().runUntilIdle(1);
    EXPECT_TRUE(m_rig.runUntil(
        [&] {
            for (auto& w : players)
                if (!w.expired()) return false;
            return true;
        },
        30s))
        << "worker blocks still hold a player";
}

bool ScreenRig::waitForHistoryRows(size_t rows) {
    // Read under the store lock, as the screens do, so the writer is never refused.
    return m_rig.runUntil(
        [&] {
            std::lock_guard lock(HistoryInfoSqlite::lock());
            return HistoryInfoSqlite::getHistoryListByTimeDesc().size() >= rows;
        },
        10s);
}

// Only a record: nothing is started or stored, unlike addRecorder.
std::shared_ptr<DeviceInfo> fakeDevice(int row, int channels) {
    auto info = std::make_shared<DeviceInfo>();
    info->setDjLsh(std::to_string(row));
    info->setIsP2P("0");
    info->setIpaddr("127.0.0.1");
    info->setNPort("1");
    info->setDevname("device" + std::to_string(row));
    info->setNChnNum(std::to_string(channels));
    return info;
}

DevCart cartOf(const std::shared_ptr<DeviceInfo>& info, int chn) {
    DevCart c;
    c.setDevInfo(info);
    c.setChnNum(chn);
    return c;
}
