// The sixteen-tile live player on loopback: sixteen 352x288 channels at 25 fps from four recorders
// (four channels each, in child processes so their work does not count here). Measured: the time
// from startRequestVideoThread to a picture on every tile with the devices logged in beforehand;
// in steady play the pictures drawn per second and the process's CPU per drawn picture, against the
// SDK decoding the same sixteen channels into a listener that only counts; and the peak memory.
// FFmpeg alone decoding the same sixteen streams at the same pace gives the reference figures (CPU,
// context switches a picture and peak memory) in the same run. Each measurement's peak memory is
// its own (the process's high-water mark is started again at its beginning where the kernel lets
// it), and FFmpeg's streams are encoded in a child process (bench/ChildLoops.h), as the
// recorders' are, so no encoder's memory counts on either side.
// bench-links: liveview tools_devsim PkgConfig::FFMPEG
#include "kry/BuildPaths.h"
#include "liveview/GridFrames.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Display.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Screen.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"
#include "bench/ChildLoops.h"
#include "bench/FFmpegPaced.h"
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

LiveEnv& env() { return liveEnv(); }

std::shared_ptr<DeviceInfo> recordFor(int port, int row) { return liveRecord(port, row); }

using Infos = std::vector<std::shared_ptr<DeviceInfo>>;

std::shared_ptr<live::GridView> openPlayer(benchmark::State& state, const Infos& infos) {
    return openLivePlayer(state, 16, fourChannelCarts(infos));
}

bool allDrawn(live::GridView& p) { return tilesDrawn(p, 16); }

void closePlayer(std::shared_ptr<live::GridView>& p) { closeLivePlayer(p); }

struct Recorders {
    std::vector<std::unique_ptr<ChildRecorder>> children;
    bool ok = true;
    Recorders() {
        devsim::Settings s;
        s.channels = 4;
        s.main_width = 352, s.main_height = 288;
        s.sub_width = 352, s.sub_height = 288;
        s.fps = 25;
        for (int i = 0; i < 4; ++i) {
            children.push_back(std::make_unique<ChildRecorder>(s));
            ok = ok && children.back()->port > 0;
        }
    }
};

struct Devices {
    Infos infos;
    std::vector<int> ids;
    Devices(qxkry* sdk, Recorders& r) {
        for (size_t i = 0; i < r.children.size(); ++i) {
            infos.push_back(recordFor(r.children[i]->port, int(i) + 1));
            ids.push_back(sdk->devmanager_createDevice_deviceInfo(*infos.back()));
        }
    }
    bool logIn(qxkry* sdk) {
        for (int d : ids)
            if (sdk->devmanager_loginToDevice_devID(d) < 1 || sdk->devmanager_connectSubToDevice_devID(d) != 1) return false;
        return true;
    }
    void drop(qxkry* sdk) {
        for (int d : ids) {
            sdk->devmanager_stopAllVideoFromDevice_devID(d);
            sdk->devmanager_logoutFromDevice_devID(d);
            sdk->devmanager_deleteDevice_devID(d);
        }
    }
};

void BM_StartToSixteenPictures_LoggedIn(benchmark::State& state) {
    Recorders rec;
    if (!rec.ok) {
        state.SkipWithError("recorders did not start");
        return;
    }
    auto& e = env();
    std::vector<double> ms;
    for (auto _ : state) {
        Devices devs(e.sdk, rec);
        if (!devs.logIn(e.sdk)) {
            state.SkipWithError("login failed");
            break;
        }
        auto player = openPlayer(state, devs.infos);
        if (!player) {
            devs.drop(e.sdk);
            break;
        }
        const auto t0 = std::chrono::steady_clock::now();
        player->start();
        const bool ok = rt::RunLoop::main().runUntil([&] { return allDrawn(*player); }, 20s);
        const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        closePlayer(player);
        devs.drop(e.sdk);
        if (!ok) {
            state.SkipWithError("sixteen pictures were not drawn");
            break;
        }
        ms.push_back(took);
        state.SetIterationTime(took / 1000.0);
    }
    reportMillis(state, std::move(ms));
}

using Counter = PictureCounter;

// Pictures per second and CPU per picture over a few seconds of sixteen channels: the SDK alone
// (0), the sixteen-tile player without a window (1), and the player drawn off screen (2).
void BM_CpuPerPicture(benchmark::State& state) {
    const bool withPlayer = state.range(0) != 0;
    const bool drawn = state.range(0) == 2;
    Recorders rec;
    if (!rec.ok) {
        state.SkipWithError("recorders did not start");
        return;
    }
    auto& e = env();
    constexpr double kSeconds = 5;
    resetPeakMemory();
    for (auto _ : state) {
        Devices devs(e.sdk, rec);
        double cpu = 0, switches = 0, voluntary = 0, faults = 0, sys = 0;
        uint64_t pictures = 0;
        if (withPlayer) {
            auto player = openPlayer(state, devs.infos);
            if (!player) {
                devs.drop(e.sdk);
                break;
            }
            // Frames the display draws: turns that end with something to draw (observed before
            // the display's own observer draws it).
            uint64_t frames = 0;
            bool measuring = false;
            std::unique_ptr<OffscreenWindow> shown;
            auto counting = rt::RunLoop::main().addTurnObserver([&] {
                if (measuring && shown && shown->window->needsRender()) ++frames;
            });
            if (drawn) shown = std::make_unique<OffscreenWindow>(player);
            player->start();
            if (!rt::RunLoop::main().runUntil([&] { return allDrawn(*player); }, 20s)) {
                state.SkipWithError("no pictures");
                rt::RunLoop::main().removeTurnObserver(counting);
                shown.reset();
                closePlayer(player);
                break;
            }
            measuring = true;
            const uint64_t drawn0 = player->picturesDrawn(), received0 = e.events->stats().picturesReceived;
            const double cpu0 = cpuSeconds(), cs0 = contextSwitches(), v0 = voluntarySwitches(), pf0 = pageFaults(),
                         s0 = systemSeconds();
            const uint64_t full0 = shown ? shown->window->fullFramesDrawn() : 0;
            const ThreadCounters mainThread;
            runMainFor(std::chrono::milliseconds(int(kSeconds * 1000)));
            const double mainInstructions = mainThread.instructionsSince(), mainCpu = mainThread.cpuSecondsSince();
            cpu = cpuSeconds() - cpu0;
            switches = contextSwitches() - cs0;
            voluntary = voluntarySwitches() - v0;
            faults = pageFaults() - pf0;
            sys = systemSeconds() - s0;
            pictures = player->picturesDrawn() - drawn0;
            // The main thread's own share: taking the pictures over and, drawn, drawing them.
            if (pictures) {
                state.counters["main_cpu_ms_per_picture"] = mainCpu * 1000 / double(pictures);
                if (mainThread.countsInstructions())
                    state.counters["main_kinstr_per_picture"] = mainInstructions / 1000 / double(pictures);
            }
            // Every picture the SDK decoded meanwhile, for any channel: more than the player's
            // would be streams a run before left running.
            state.counters["decoded_per_s"] = double(e.events->stats().picturesReceived - received0) / kSeconds;
            rt::RunLoop::main().removeTurnObserver(counting);
            if (drawn) state.counters["frames_per_s"] = double(frames) / kSeconds;
            // Of those, frames that redrew the whole window (not only what changed).
            if (drawn) state.counters["full_frames_per_s"] = double(shown->window->fullFramesDrawn() - full0) / kSeconds;
            if (drawn && frames && mainThread.countsInstructions())
                state.counters["main_kinstr_per_frame"] = mainInstructions / 1000 / double(frames);
            player->removeFromSuperview();
            shown.reset();
            closePlayer(player);
        } else {
            Counter counter;
            e.sdk->setDelegate_devmanager(&counter);
            for (int d : devs.ids) {
                e.sdk->devmanager_loginToDevice_devID(d);
                for (int c = 1; c <= 4; ++c) {
                    e.sdk->devmanager_connectVideoToDevice_devID(d, c);
                    e.sdk->devmanager_requestVideoFromDevice_devID(d, c, 0);
                }
            }
            if (!waitForChannels(counter, 16)) {
                e.sdk->setDelegate_devmanager(nullptr);
                devs.drop(e.sdk);
                state.SkipWithError("not every channel sent a picture");
                break;
            }
            const uint64_t f0 = counter.frames;
            const double cpu0 = cpuSeconds(), cs0 = contextSwitches(), v0 = voluntarySwitches(), pf0 = pageFaults(),
                         s0 = systemSeconds();
            std::this_thread::sleep_for(std::chrono::milliseconds(int(kSeconds * 1000)));
            cpu = cpuSeconds() - cpu0;
            switches = contextSwitches() - cs0;
            voluntary = voluntarySwitches() - v0;
            faults = pageFaults() - pf0;
            sys = systemSeconds() - s0;
            pictures = counter.frames - f0;
            e.sdk->setDelegate_devmanager(nullptr);
        }
        devs.drop(e.sdk);
        state.counters["pictures_per_s"] = double(pictures) / kSeconds;
        reportCpuPerPicture(state, pictures ? cpu * 1000 / double(pictures) : 0, !withPlayer);
        state.counters["switches_per_picture"] = pictures ? switches / double(pictures) : 0;
        state.counters["voluntary_per_picture"] = pictures ? voluntary / double(pictures) : 0;
        state.counters["faults_per_picture"] = pictures ? faults / double(pictures) : 0;
        state.counters["system_percent"] = sys / kSeconds * 100;
        state.counters["cpu_percent"] = cpu / kSeconds * 100;
        state.counters["peak_rss_MB"] = peakMiB();
        const HeapUse heap = heapUse();
        state.counters["heap_used_MB"] = heap.usedMiB;
        state.counters["heap_free_MB"] = heap.freeMiB;
    }
}

// FFmpeg alone: sixteen streams of the recorders' size, pace and key-frame interval, each decoded
// on a thread of its own and converted to RGB24, sleeping until its next picture is due. Its CPU
// and context switches a picture are the reference for the runs above; x_decoding is its CPU a
// picture as a multiple of the SDK's decoding.
void BM_FFmpegSixteenStreams(benchmark::State& state) {
    const devsim::Settings s;
    std::vector<std::string> labels;
    for (int ch = 1; ch <= 16; ++ch) labels.push_back("CH" + std::to_string(ch));
    const auto loops = childVideoLoops(352, 288, 25, s.gop, s.loop_frames, labels);
    if (loops.empty()) {
        state.SkipWithError("no encoder");
        return;
    }
    resetPeakMemory();
    for (auto _ : state) {
        const PacedDecode d = ffmpegPacedDecode(loops, 25, std::chrono::milliseconds(5000));
        const double n = double(std::max(1L, d.pictures));
        state.counters["pictures_per_s"] = double(d.pictures) / d.wallSeconds;
        reportCpuPerPicture(state, d.cpuSeconds * 1000 / n, false);
        state.counters["switches_per_picture"] = d.switches / n;
        state.counters["voluntary_per_picture"] = d.voluntarySwitches / n;
        state.counters["cpu_percent"] = d.cpuSeconds / d.wallSeconds * 100;
        state.counters["peak_rss_MB"] = peakMiB();
    }
}

// The SDK alone first, while the event adapter has never taken the facade's slots.
BENCHMARK(BM_CpuPerPicture)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegSixteenStreams)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToSixteenPictures_LoggedIn)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
