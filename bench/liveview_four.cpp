// The four-tile live player on loopback: from startRequestVideoThread to a picture drawn on each of
// the four tiles, with the recorder's device logged in beforehand and not; and the main thread's
// and the process's CPU per drawn picture in steady play, against the SDK decoding the same four
// channels into a listener that only counts. The recorder runs in a child process, so its work
// does not count here.
// bench-links: liveview tools_devsim
#include "kry/BuildPaths.h"
#include "liveview/GridView.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Screen.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"
#include "bench/LiveViewRig.h"
#include "bench/ThreadCounters.h"
#include "tools/devsim/Device.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The shared live environment from the rig; its `sdk` and `events` members are the ones used
// below.
LiveEnv& env() { return liveEnv(); }

// A fresh device record for the child recorder's port, taken each round so every round creates and
// deletes its own device.
std::shared_ptr<DeviceInfo> recordFor(int port) { return liveRecord(port); }

// Four tiles fed from the one record. A null result means the player could not be opened, and
// every caller deletes its device and leaves the loop.
std::shared_ptr<live::GridView> openPlayer(benchmark::State& state, const std::shared_ptr<DeviceInfo>& info) {
    return openLivePlayer(state, 4, fourChannelCarts({info}));
}

// Polled by `runUntil`; true once each of the four tiles has drawn a picture.
bool fourDrawn(live::GridView& p) { return tilesDrawn(p, 4); }

void closePlayer(std::shared_ptr<live::GridView>& p) { closeLivePlayer(p); }

// With `loggedIn`, the SDK logs in and connects the sub stream before the player opens, so the
// player meets a device already logged in. Without it, the player starts from a bare device.
void startToFourPictures(benchmark::State& state, bool loggedIn) {
    devsim::Settings s;
    s.channels = 4; // 640x480 main streams, 25 fps
    ChildRecorder rec(s);
    // A port of zero or less means the child recorder never came up, so the whole benchmark is
    // skipped before any round.
    if (rec.port <= 0) {
        state.SkipWithError("recorder did not start");
        return;
    }
    auto& e = env();
    std::vector<double> ms;
    for (auto _ : state) {
        auto info = recordFor(rec.port);
        const int dev = e.sdk->devmanager_createDevice_deviceInfo(*info);
        // The short-circuit skips login entirely when `loggedIn` is false. Login counts as failed
        // below 1, and the sub connection as failed on anything but 1.
        if (loggedIn && (e.sdk->devmanager_loginToDevice_devID(dev) < 1 ||
                         e.sdk->devmanager_connectSubToDevice_devID(dev) != 1)) {
            state.SkipWithError("login failed");
            break;
        }
        auto player = openPlayer(state, info);
        // The device is deleted here because `break` bypasses the teardown that follows.
        if (!player) {
            e.sdk->devmanager_deleteDevice_devID(dev);
            break;
        }
        // The clock starts after the player is opened, so only `start()` up to four drawn tiles is
        // timed.
        const auto t0 = std::chrono::steady_clock::now();
        player->start();
        const bool ok = rt::RunLoop::main().runUntil([&] { return fourDrawn(*player); }, 20s);
        // The elapsed time is read before closing, so teardown never enters the measurement.
        const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        // The player is closed first, then video is stopped, the device is logged out and deleted.
        closePlayer(player);
        e.sdk->devmanager_stopAllVideoFromDevice_devID(dev);
        e.sdk->devmanager_logoutFromDevice_devID(dev);
        e.sdk->devmanager_deleteDevice_devID(dev);
        // A timed-out round is not added to `ms` and ends the loop.
        if (!ok) {
            state.SkipWithError("four pictures were not drawn");
            break;
        }
        ms.push_back(took);
        // Manual time is in seconds, so 850 ms becomes 0.85.
        state.SetIterationTime(took / 1000.0);
    }
    // Only completed rounds reach `reportMillis`, including after an early `break`.
    reportMillis(state, std::move(ms));
}

void BM_StartToFourPictures_NotLoggedIn(benchmark::State& state) { startToFourPictures(state, false); }
void BM_StartToFourPictures_LoggedIn(benchmark::State& state) { startToFourPictures(state, true); }

using Counter = PictureCounter;

// CPU per picture over a few seconds of four 640x480 channels at 25 fps: the SDK alone (0), the
// four-tile player without a window (1), and the player drawn off screen (2).
void BM_CpuPerPicture(benchmark::State& state) {
    // Arg 0 runs the SDK alone, 1 runs the player, and 2 runs the player drawn. `withPlayer` is
    // true for 1 and 2; `drawn` is true only for 2.
    const bool withPlayer = state.range(0) != 0;
    const bool drawn = state.range(0) == 2;
    devsim::Settings s;
    s.channels = 4;
    ChildRecorder rec(s);
    if (rec.port <= 0) {
        state.SkipWithError("recorder did not start");
        return;
    }
    auto& e = env();
    for (auto _ : state) {
        auto info = recordFor(rec.port);
        const int dev = e.sdk->devmanager_createDevice_deviceInfo(*info);
        double cpu = 0, switches = 0;
        uint64_t pictures = 0;
        if (withPlayer) {
            auto player = openPlayer(state, info);
            if (!player) {
                e.sdk->devmanager_deleteDevice_devID(dev);
                break;
            }
            std::unique_ptr<OffscreenWindow> shown;
            // The off-screen window exists before `start()`, so drawing happens from the first
            // picture.
            if (drawn) shown = std::make_unique<OffscreenWindow>(player);
            player->start();
            if (!rt::RunLoop::main().runUntil([&] { return fourDrawn(*player); }, 20s)) {
                state.SkipWithError("no pictures");
                shown.reset();
                closePlayer(player);
                break;
            }
            // Baselines are taken only after all four tiles have drawn, keeping start-up out of
            // the four-second window.
            const uint64_t drawn0 = player->picturesDrawn();
            const double cpu0 = cpuSeconds(), cs0 = contextSwitches();
            // Constructed on the main thread just before it runs, so `mainCpu` covers only
            // `runMainFor`.
            const ThreadCounters mainThread;
            runMainFor(4s);
            const double mainCpu = mainThread.cpuSecondsSince();
            cpu = cpuSeconds() - cpu0;
            switches = contextSwitches() - cs0;
            pictures = player->picturesDrawn() - drawn0;
            // The main thread's own share: taking the pictures over and, drawn, drawing them.
            if (pictures) state.counters["main_cpu_ms_per_picture"] = mainCpu * 1000 / double(pictures);
            state.counters["received"] = double(e.events->stats().picturesReceived);
            // The player is detached from its window before the window is destroyed.
            player->removeFromSuperview();
            shown.reset();
            closePlayer(player);
        } else {
            // `counter` outlives the delegate registration, which is cleared on every exit from
            // this branch before `counter` goes out of scope.
            Counter counter;
            e.sdk->setDelegate_devmanager(&counter);
            e.sdk->devmanager_loginToDevice_devID(dev);
            for (int c = 1; c <= 4; ++c) {
                e.sdk->devmanager_connectVideoToDevice_devID(dev, c);
                e.sdk->devmanager_requestVideoFromDevice_devID(dev, c, 0);
            }
            // On failure, this path repeats the full teardown itself, since `break` skips the
            // common one below.
            if (!waitForChannels(counter, 4)) {
                e.sdk->setDelegate_devmanager(nullptr);
                e.sdk->devmanager_stopAllVideoFromDevice_devID(dev);
                e.sdk->devmanager_logoutFromDevice_devID(dev);
                e.sdk->devmanager_deleteDevice_devID(dev);
                state.SkipWithError("not every channel sent a picture");
                break;
            }
            const uint64_t f0 = counter.frames;
            const double cpu0 = cpuSeconds(), cs0 = contextSwitches();
            // Only this thread sleeps; decoding continues on the SDK's threads, and the main run
            // loop is not run.
            std::this_thread::sleep_for(4s);
            cpu = cpuSeconds() - cpu0;
            switches = contextSwitches() - cs0;
            pictures = counter.frames - f0;
            e.sdk->setDelegate_devmanager(nullptr);
        }
        // Teardown shared by both branches of a completed round.
        e.sdk->devmanager_stopAllVideoFromDevice_devID(dev);
        e.sdk->devmanager_logoutFromDevice_devID(dev);
        e.sdk->devmanager_deleteDevice_devID(dev);
        state.counters["pictures"] = double(pictures);
        // For example, 0.4 s of CPU over 400 pictures gives 1 ms per picture. With no pictures, 0
        // is reported instead of dividing by zero.
        reportCpuPerPicture(state, pictures ? cpu * 1000 / double(pictures) : 0, !withPlayer);
        state.counters["switches_per_picture"] = pictures ? switches / double(pictures) : 0;
        // CPU seconds over the four-second window: 0.6 s gives 15. It can exceed 100 when several
        // threads run at once.
        state.counters["cpu_percent"] = cpu / 4 * 100;
        state.counters["peak_rss_MB"] = peakMiB();
    }
}

// The SDK alone first, while the event adapter has never taken the facade's slots.
BENCHMARK(BM_CpuPerPicture)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
// With manual time, the reported time per round is the value passed to `SetIterationTime`, not the
// loop's wall time.
BENCHMARK(BM_StartToFourPictures_NotLoggedIn)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFourPictures_LoggedIn)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
