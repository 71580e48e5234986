// The one-tile live player drawing one 640x480 channel at 25 fps from a recorder in a child
// process: the process's CPU per drawn picture against the SDK decoding the same channel into a
// listener that only counts, and the ratio of the two. With a display ($DISPLAY: an X server such as
// Xvfb) the player is drawn into a real window by the renderer SDL picks (SDL_RENDER_DRIVER=software
// for SDL's software renderer), else off screen. bench/reference_player runs it beside a reference
// player showing the same stream under the same X server: with KRY_STREAM_FILE set, the program
// only writes the channel's stream there (raw H.264, KRY_STREAM_SECONDS long) for that player.
// bench-links: liveview tools_devsim
#include "bench/LiveViewRig.h"
#include "platform/ui/Display.h"
#include "tools/devsim/Device.h"
#include "tools/devsim/Media.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The player in a window: a real one when a display can be opened, else off screen.
struct ShownWindow {
    std::shared_ptr<ui::Window> window = ui::make<ui::Window>(ui::Screen::main());
    std::unique_ptr<ui::Display> display;
    bool windowed = false;
    explicit ShownWindow(const std::shared_ptr<live::GridView>& player) {
        player->setFrame(window->bounds());
        window->addSubview(player);
        if (std::getenv("DISPLAY")) display = ui::Display::windowed(window, 2.0);
        windowed = display != nullptr;
        if (!display) display = ui::Display::headless(window, 2);
        if (display) display->attach(rt::RunLoop::main());
    }
    ~ShownWindow() {
        if (display) display->detach();
    }
};

// 0: the SDK alone; 1: the one-tile player drawn.
void BM_OneChannelCpuPerPicture(benchmark::State& state) {
    const bool drawn = state.range(0) != 0;
    devsim::Settings s;
    s.channels = 1;
    s.sub_width = s.main_width, s.sub_height = s.main_height;
    ChildRecorder rec(s);
    if (rec.port <= 0) {
        state.SkipWithError("recorder did not start");
        return;
    }
    auto& e = liveEnv();
    constexpr double kSeconds = 8;
    for (auto _ : state) {
        auto info = liveRecord(rec.port);
        info->setNChnNum("1");
        const int dev = e.sdk->devmanager_createDevice_deviceInfo(*info);
        double cpu = 0, switches = 0;
        uint64_t pictures = 0;
        if (drawn) {
            auto carts = std::make_shared<std::vector<DevCart>>();
            DevCart cart;
            cart.setDevInfo(info);
            cart.setChnNum(1);
            carts->push_back(cart);
            auto player = openLivePlayer(state, 1, carts);
            if (!player) {
                e.sdk->devmanager_deleteDevice_devID(dev);
                break;
            }
            auto shown = std::make_unique<ShownWindow>(player);
            state.counters["windowed"] = shown->windowed ? 1 : 0;
            player->start();
            if (!rt::RunLoop::main().runUntil([&] { return tilesDrawn(*player, 1); }, 20s)) {
                state.SkipWithError("no pictures");
                shown.reset();
                closeLivePlayer(player);
                break;
            }
            const uint64_t drawn0 = player->picturesDrawn();
            const double cpu0 = cpuSeconds(), cs0 = contextSwitches();
            runMainFor(std::chrono::milliseconds(int(kSeconds * 1000)));
            cpu = cpuSeconds() - cpu0;
            switches = contextSwitches() - cs0;
            pictures = player->picturesDrawn() - drawn0;
            player->removeFromSuperview();
            shown.reset();
            closeLivePlayer(player);
        } else {
            PictureCounter counter;
            e.sdk->setDelegate_devmanager(&counter);
            e.sdk->devmanager_loginToDevice_devID(dev);
            e.sdk->devmanager_connectVideoToDevice_devID(dev, 1);
            e.sdk->devmanager_requestVideoFromDevice_devID(dev, 1, 0);
            std::this_thread::sleep_for(1s);
            const uint64_t f0 = counter.frames;
            const double cpu0 = cpuSeconds(), cs0 = contextSwitches();
            std::this_thread::sleep_for(std::chrono::milliseconds(int(kSeconds * 1000)));
            cpu = cpuSeconds() - cpu0;
            switches = contextSwitches() - cs0;
            pictures = counter.frames - f0;
            e.sdk->setDelegate_devmanager(nullptr);
        }
        e.sdk->devmanager_stopAllVideoFromDevice_devID(dev);
        e.sdk->devmanager_logoutFromDevice_devID(dev);
        e.sdk->devmanager_deleteDevice_devID(dev);
        state.counters["pictures_per_s"] = double(pictures) / kSeconds;
        reportCpuPerPicture(state, pictures ? cpu * 1000 / double(pictures) : 0, !drawn);
        state.counters["switches_per_picture"] = pictures ? switches / double(pictures) : 0;
        state.counters["cpu_percent"] = cpu / kSeconds * 100;
    }
}

// Not a measurement: the stream the recorder sends on the channel (its loop, repeated for
// KRY_STREAM_SECONDS, 10 by default) written as raw H.264 to KRY_STREAM_FILE, for a reference
// player to show (bench/reference_player runs only this with --benchmark_filter=WriteStream).
void BM_WriteStreamFile(benchmark::State& state) {
    const char* path = std::getenv("KRY_STREAM_FILE");
    if (!path || !*path) return state.SkipWithError("KRY_STREAM_FILE is not set");
    const devsim::Settings s;
    auto loop = devsim::video_loop(s.main_width, s.main_height, s.fps, s.gop, s.loop_frames,
                                   s.label_channels ? "CH1" : "CH");
    if (!loop || loop->units.empty()) return state.SkipWithError("no encoder");
    const char* secs = std::getenv("KRY_STREAM_SECONDS");
    const long pictures = long(secs ? std::max(1, std::atoi(secs)) : 10) * s.fps;
    for (auto _ : state) {
        std::ofstream out(path, std::ios::binary);
        for (long i = 0; i < pictures; ++i) {
            const auto& unit = loop->units[size_t(i) % loop->units.size()];
            out.write(reinterpret_cast<const char*>(unit.data()), std::streamsize(unit.size()));
        }
        if (!out) state.SkipWithError("the stream could not be written");
    }
}
BENCHMARK(BM_WriteStreamFile)->Iterations(1);

// The SDK alone first, while the event adapter has never taken the facade's slots.
BENCHMARK(BM_OneChannelCpuPerPicture)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
