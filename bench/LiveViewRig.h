// What the live-view benchmarks share: one facade on loopback, one event adapter and a home folder
// for the whole program with the live view's services set; the record of a four-channel recorder;
// opening a player (skipping when its layout can't be loaded) and closing it (it goes once its
// work has ended); the carts of four channels a recorder and whether a player's tiles all show
// pictures; a facade listener that only counts decoded pictures (the SDK's own cost: it takes them
// as the decoder made them, converting nothing); and the ratio of a player's CPU per picture to
// that cost.
#pragma once

#include "base/BackgroundExit.h"
#include "base/DeviceSessions.h"
#include "base/FacadeEvents.h"
#include "bench/RecorderRig.h"
#include "kry/BuildPaths.h"
#include "liveview/LiveServices.h"
#include "liveview/GridView.h"
#include "platform/audio/AudioSession.h"
#include "platform/runtime/Allocator.h"
#include "platform/runtime/Paths.h"
#include "platform/services/PhotoAlbum.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Display.h"
#include "platform/ui/Make.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/SessionsForTests.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

// The program's allocator setting, made as its main makes it, before anything else runs: every
// benchmark of the program sees it, whichever runs first.
inline const bool kProgramAllocator = rt::keepLargeBlocksOutOfPools();

struct LiveEnv {
    std::filesystem::path home;
    qxkry* sdk = nullptr;
    std::shared_ptr<base::FacadeEvents> events;
    // What the benches hand the players they load, as the composition root does.
    live::Services services;
    LiveEnv() {
        char tmpl[] = "/tmp/kry-bench-live-XXXXXX";
        if (mkdtemp(tmpl)) home = tmpl;
        rt::Paths::setHome(home.string());
        rt::Paths::setResourcesDir(std::string(KRY_SOURCE_DIR) + "/resources");
        std::filesystem::create_directories(rt::Paths::documents());
        sdk = startLoopbackFacade(rt::Paths::documents()).release(); // as long as the process runs
        events = base::FacadeEvents::make(sdk);
        auto& s = services;
        s.sdk = sdk;
        s.events = events;
        s.sessions = base::DeviceSessions::make(base::DeviceSessionsTestKey::key(), sdk);
        s.facilities = {&svc::PhotoAlbum::shared(), &BackgroundExit::shared(), &audio::AudioSession::shared()};
        s.thumbnailWriter = base::ThumbnailWriter::make(s.facilities.backgroundExit);
        live::GridView::registerClasses();
    }
};

inline LiveEnv& liveEnv() {
    static LiveEnv e;
    return e;
}

// The stored record of a four-channel recorder on loopback at `port`, row id `row`.
inline std::shared_ptr<DeviceInfo> liveRecord(int port, int row = 1) {
    auto info = std::make_shared<DeviceInfo>(loopbackRecorder(port));
    info->setDjLsh(std::to_string(row));
    info->setIsP2P("0");
    info->setDevname("bench");
    info->setNChnNum("4");
    return info;
}

// The player of `tiles` tiles (1, 4, 9 or 16) on the carts; null, with the benchmark told to skip,
// when its layout can't be loaded (the resources are missing).
inline std::shared_ptr<live::GridView> openLivePlayer(benchmark::State& state, int tiles,
                                                      std::shared_ptr<std::vector<DevCart>> carts) {
    auto player = live::GridView::load(tiles, liveEnv().services);
    if (!player) {
        state.SkipWithError("the player's layout did not load: are the resources there?");
        return nullptr;
    }
    player->init(std::move(carts));
    return player;
}

// Ends the player's devices and waits until the player has gone.
template <class Player>
void closeLivePlayer(std::shared_ptr<Player>& p) {
    std::weak_ptr<Player> weak = p;
    p->exitDeleteDevice();
    p.reset();
    rt::RunLoop::main().runUntil([&] { return weak.expired(); }, std::chrono::seconds(30));
}

// The channels 1 to 4 of each recorder, in order, as the carts a player is opened with.
inline std::shared_ptr<std::vector<DevCart>> fourChannelCarts(const std::vector<std::shared_ptr<DeviceInfo>>& infos) {
    auto carts = std::make_shared<std::vector<DevCart>>();
    for (auto& info : infos)
        for (int c = 1; c <= 4; ++c) {
            DevCart cart;
            cart.setDevInfo(info);
            cart.setChnNum(c);
            carts->push_back(cart);
        }
    return carts;
}

// Whether the tiles 1 to `tiles` all play and show a picture of their stream. A tile shows its
// channel's stored thumbnail (the one a player before saved as it closed) until its first picture
// comes: that one does not count, or a measurement would begin while the streams are still
// starting (decoders opening, their buffers growing). A tile's byte count is set by the pictures
// handed to it.
template <class Player>
bool tilesDrawn(Player& p, int tiles) {
    for (int n = 1; n <= tiles; ++n) {
        const auto& t = p.tileState(n);
        if (t.playStatus() != 1 || t.bytes == 0 || p.tile(n).playImage->image().empty()) return false;
    }
    return true;
}

struct PictureCounter : IgnoringListener {
    std::atomic<uint64_t> frames{0};
    void didReceivedVideoPicture(qxkry*, int dev, int ch, const VideoPicture&, int, int, int, uint64_t) override {
        counted(dev, ch);
    }
    void didReceivedVideoData(qxkry*, int dev, int ch, const uint8_t*, int, int, int, int, int, uint64_t) override {
        counted(dev, ch);
    }
    // The channels that have sent a picture so far (devices told apart by their ids modulo 16).
    int channelsStarted() const {
        int n = 0;
        for (const auto& s : m_started) n += s.load(std::memory_order_relaxed) ? 1 : 0;
        return n;
    }

private:
    void counted(int dev, int ch) {
        ++frames;
        auto& s = m_started[(unsigned(dev) % 16) * 8 + unsigned(ch) % 8];
        if (!s.load(std::memory_order_relaxed)) s.store(true, std::memory_order_relaxed);
    }
    std::array<std::atomic<bool>, 128> m_started{};
};

// Waits until each of `channels` channels has sent `counter` a picture (at most 20 s): the decoding
// alone is measured in steady play, as the players are, not while its streams start.
inline bool waitForChannels(const PictureCounter& counter, int channels) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (counter.channelsStarted() < channels) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The SDK's decoding alone, CPU ms per picture, as the run of this program measured it last (0:
// not yet). Each CPU-per-picture benchmark runs it first.
inline double& decodingMsPerPicture() {
    static double ms = 0;
    return ms;
}

// Reports the CPU per picture; for the decoding alone it is kept, for a player it is also given as
// a multiple of the decoding's ("x_decoding").
inline void reportCpuPerPicture(benchmark::State& state, double msPerPicture, bool decodingAlone) {
    state.counters["cpu_ms_per_picture"] = msPerPicture;
    if (decodingAlone) decodingMsPerPicture() = msPerPicture;
    else if (decodingMsPerPicture() > 0) state.counters["x_decoding"] = msPerPicture / decodingMsPerPicture();
}

// Runs the main run loop for `d` as the program's main runs it (waiting for its work, a second at
// most, not polling), then returns. A bench's measuring window: runUntil would wake the main
// thread every few milliseconds to look at its predicate, which the program never does.
inline void runMainFor(std::chrono::milliseconds d) {
    auto& loop = rt::RunLoop::main();
    auto timer = loop.performAfter(std::chrono::duration_cast<rt::Duration>(d), [&loop] { loop.stop(); });
    loop.run();
}

// The player in a window drawn off screen, as a display draws it after every turn of the main
// run loop in which something changed.
struct OffscreenWindow {
    std::shared_ptr<ui::Window> window = ui::make<ui::Window>(ui::Screen::main());
    std::unique_ptr<ui::Display> display;
    explicit OffscreenWindow(const std::shared_ptr<live::GridView>& player) {
        player->setFrame(window->bounds());
        window->addSubview(player);
        display = ui::Display::headless(window, 2);
        if (display) display->attach(rt::RunLoop::main());
    }
    ~OffscreenWindow() {
        if (display) display->detach();
    }
};
