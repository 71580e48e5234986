// The live wall of a desktop window at 1920x1080: the stage beside the side panel (1536x1080 pixels,
// 1.2 pixels a point), drawn by the renderer SDL picks in a real window when there is a display
// ($DISPLAY: an X server such as Xvfb; SDL_RENDER_DRIVER=software for SDL's software renderer), else
// off screen. Four recorders in child processes send four channels each at 25 fps, their sub
// streams 352x288 (CIF) and their main streams 1280x720. Measured, in steady play: the process's CPU
// per picture drawn on the wall against the SDK decoding the same streams into a listener that only
// counts, for
//   - sixteen tiles playing the sub streams (the wall's automatic choice for tiles this small);
//   - four tiles playing the main streams (chosen: the tiles are smaller than 1280x720).
// How the ratio is measured: the speed of a shared machine drifts, by tens of percent between
// phases some seconds apart, so two long phases timed one after the other compare unlike
// machines. A run of the wall alternates short phases, decoding alone and the wall drawn
// (D W D W ... W D, kPairs walls of kPairSeconds each),
// each phase on devices of its own set up before its window; each wall's CPU per picture is divided
// by the mean of the decodings just before and just after it, and "x_decoding" is the median of
// those ratios (the lowest and highest beside it, "x_decoding_lowest" and "x_decoding_highest", the
// spread within the run). "cpu_ms_per_picture" and "decoding_ms_per_picture" are the sums of the
// walls' and of the decodings' CPU over their pictures; with the wall drawn, also the main thread's
// share ("main_cpu_ms_per_picture"), the frames and turns of the main loop a second, and the
// pictures the stage's canvas converted for each one drawn ("uploads_per_picture": 1 where no
// picture is converted twice and none is left out). The decoding alone is also measured on its
// own, once (arguments 0 and 2), for the record.
// bench/reference_wall runs this under an X server beside FFmpeg drawing the same streams at the
// same sizes through its xstack filter to its SDL output, as the reference; with KRY_STREAM_DIR set,
// BM_WriteWallStreams only writes the streams there (raw H.264) for it.
// bench-links: liveview tools_devsim
#include "app/shell/DesktopLayout.h"
#include "bench/LiveViewRig.h"
#include "bench/ThreadCounters.h"
#include "liveview/WallFrames.h"
#include "platform/ui/Display.h"
#include "tools/devsim/Device.h"
#include "tools/devsim/Media.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;

constexpr ui::Size kWindow{1920, 1080};
constexpr int kSubWidth = 352, kSubHeight = 288, kMainWidth = 1280, kMainHeight = 720, kFps = 25;

devsim::Settings recorderSettings() {
    devsim::Settings s;
    s.channels = 4;
    s.main_width = kMainWidth, s.main_height = kMainHeight;
    s.sub_width = kSubWidth, s.sub_height = kSubHeight;
    s.fps = kFps;
    return s;
}

struct Recorders {
    std::vector<std::unique_ptr<ChildRecorder>> children;
    bool ok = true;
    Recorders() {
        for (int i = 0; i < 4; ++i) {
            children.push_back(std::make_unique<ChildRecorder>(recorderSettings()));
            ok = ok && children.back()->port > 0;
        }
    }
    // A recorder forked once the process runs the SDK's and the window's threads does not always
    // end on SIGTERM (the parent then waits for it for ever): each is killed outright.
    ~Recorders() {
        for (auto& c : children)
            if (c->pid > 0) {
                kill(c->pid, SIGKILL);
                waitpid(c->pid, nullptr, 0);
                c->pid = -1;
            }
    }
};

// The desktop window: the side panel's pane (empty) and the stage's, where the wall is.
struct DesktopWindow {
    std::shared_ptr<ui::Window> phone = ui::make<ui::Window>(ui::Screen::main());
    std::shared_ptr<ui::Window> stage = ui::make<ui::Window>(ui::Screen::main());
    std::unique_ptr<ui::Display> display;
    app::PaneLayout layout = app::paneLayout(kWindow, ui::Screen::main().size());
    bool windowed = false;
    DesktopWindow() {
        phone->setShowsStatusBar(false);
        stage->setShowsStatusBar(false);
        if (std::getenv("DISPLAY")) display = ui::Display::windowed(phone, 1.0);
        windowed = display != nullptr;
        if (!display) display = ui::Display::headless(phone, 1.0);
        if (!display) return;
        display->addPane(stage);
        const app::PaneLayout l = layout;
        display->setLayout([l](ui::Size) {
            return std::vector<ui::PaneFrame>{{l.phone, l.phoneScale, true}, {l.stage, l.stageScale, true}};
        });
        display->setPixelSize(kWindow);
        display->attach(rt::RunLoop::main());
    }
    ~DesktopWindow() {
        if (display) display->detach();
    }
};

std::shared_ptr<std::vector<DevCart>> cartsOf(const std::vector<std::shared_ptr<DeviceInfo>>& infos, bool everyChannel) {
    auto carts = std::make_shared<std::vector<DevCart>>();
    for (auto& info : infos)
        for (int c = 1; c <= (everyChannel ? 4 : 1); ++c) {
            DevCart cart;
            cart.setDevInfo(info);
            cart.setChnNum(c);
            carts->push_back(cart);
        }
    return carts;
}

// What one phase measured: the process's CPU and the pictures drawn (the wall) or decoded (alone);
// drawn, also the main thread's CPU, the window's frames and the main loop's turns.
struct Phase {
    double cpu = 0, mainCpu = 0, seconds = 0;
    uint64_t pictures = 0, frames = 0, turns = 0, uploads = 0;
    double msPerPicture() const { return pictures ? cpu * 1000 / double(pictures) : 0; }
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// 0: the SDK decoding sixteen sub streams; 1: the sixteen-tile wall on them, alternating with that
// decoding; 2: the SDK decoding four main streams; 3: the four-tile wall on them, alternating.
void BM_WallCpuPerPicture(benchmark::State& state) {
    const int mode = int(state.range(0));
    const bool sixteen = mode < 2, drawn = mode % 2 == 1;
    Recorders rec;
    if (!rec.ok) return state.SkipWithError("recorders did not start");
    auto& e = liveEnv();
    // The decoding alone on its own; the walls and the decodings between them.
    // KRY_WALL_PHASE_SECONDS lengthens the phases that take turns, for a profiler to see long
    // stretches of steady drawing.
    constexpr double kSeconds = 8;
    const char* phaseSeconds = std::getenv("KRY_WALL_PHASE_SECONDS");
    const double kPairSeconds = phaseSeconds ? std::clamp(std::atof(phaseSeconds), 1.0, 600.0) : 3.0;
    constexpr int kPairs = 4;
    // One phase of `seconds` on devices of its own: the wall drawn (`drawnPhase`) or the SDK
    // decoding alone. False when it could not be measured.
    auto phase = [&](bool drawnPhase, double seconds, Phase& out) -> bool {
        out.seconds = seconds;
        const auto window_ms = std::chrono::milliseconds(int(seconds * 1000));
        std::vector<std::shared_ptr<DeviceInfo>> infos;
        std::vector<int> ids;
        for (size_t i = 0; i < rec.children.size(); ++i) {
            infos.push_back(liveRecord(rec.children[i]->port, int(i) + 1));
            ids.push_back(e.sdk->devmanager_createDevice_deviceInfo(*infos.back()));
        }
        bool measured = true;
        if (drawnPhase) {
            DesktopWindow window;
            if (!window.display) {
                state.SkipWithError("no display");
                return false;
            }
            state.counters["windowed"] = window.windowed ? 1 : 0;
            const int tiles = sixteen ? 16 : 4;
            auto player = live::GridView::load(tiles, e.services);
            if (!player) {
                state.SkipWithError("the player's layout did not load");
                return false;
            }
            player->layoutOnStage({window.layout.stagePoints(), window.layout.stageScale, live::wall::kWindowButtons});
            player->setStreamPolicy(sixteen ? live::wall::StreamPolicy::Automatic : live::wall::StreamPolicy::Main);
            window.stage->addSubview(player);
            player->init(cartsOf(infos, sixteen));
            rt::RunLoop::main().runUntil([&] { return player->settingsLoaded(); }, 10s);
            player->start();
            if (!rt::RunLoop::main().runUntil([&] { return tilesDrawn(*player, tiles); }, 30s)) {
                state.SkipWithError("no pictures");
                measured = false;
            }
            // Every tile on the stream the wall chose for it.
            for (int n = 1; measured && n <= tiles; ++n)
                if (player->tileState(n).stream != (sixteen ? 1 : 0)) state.SkipWithError("a tile plays the other stream");
            if (measured) {
                const uint64_t drawn0 = player->picturesDrawn();
                const uint64_t up0 = window.stage->canvas() ? window.stage->canvas()->imageUploads() : 0;
                const uint64_t frames0 = window.stage->partialFramesDrawn() + window.stage->fullFramesDrawn();
                // The main loop's turns: a window's loop turns for its input, its timers (the
                // pictures' hand-overs) and its frames, and sleeps between them.
                auto& loop = rt::RunLoop::main();
                uint64_t turns = 0;
                const auto observer = loop.addTurnObserver([&turns] { ++turns; });
                const double cpu0 = cpuSeconds();
                const ThreadCounters mainThread;
                runMainFor(window_ms);
                // The main thread's share: taking the pictures over, drawing and showing them.
                out.mainCpu = mainThread.cpuSecondsSince();
                out.cpu = cpuSeconds() - cpu0;
                loop.removeTurnObserver(observer);
                out.turns = turns;
                out.pictures = player->picturesDrawn() - drawn0;
                out.uploads = (window.stage->canvas() ? window.stage->canvas()->imageUploads() : 0) - up0;
                out.frames = window.stage->partialFramesDrawn() + window.stage->fullFramesDrawn() - frames0;
            }
            player->removeFromSuperview();
            closeLivePlayer(player);
        } else {
            PictureCounter counter;
            e.sdk->setDelegate_devmanager(&counter);
            int channels = 0;
            for (int d : ids) {
                e.sdk->devmanager_loginToDevice_devID(d);
                for (int c = 1; c <= (sixteen ? 4 : 1); ++c, ++channels) {
                    e.sdk->devmanager_connectVideoToDevice_devID(d, c);
                    e.sdk->devmanager_requestVideoFromDevice_devID(d, c, sixteen ? 1 : 0);
                }
            }
            if (waitForChannels(counter, channels)) {
                const uint64_t f0 = counter.frames;
                const double cpu0 = cpuSeconds();
                std::this_thread::sleep_for(window_ms);
                out.cpu = cpuSeconds() - cpu0;
                out.pictures = counter.frames - f0;
            } else {
                state.SkipWithError("not every channel sent a picture");
                measured = false;
            }
            e.sdk->setDelegate_devmanager(nullptr);
        }
        for (int d : ids) {
            e.sdk->devmanager_stopAllVideoFromDevice_devID(d);
            e.sdk->devmanager_logoutFromDevice_devID(d);
            e.sdk->devmanager_deleteDevice_devID(d);
        }
        if (measured && out.pictures == 0) {
            state.SkipWithError(drawnPhase ? "no picture drawn while measured" : "no picture decoded while measured");
            measured = false;
        }
        return measured;
    };
    for (auto _ : state) {
        if (!drawn) {
            Phase d;
            if (!phase(false, kSeconds, d)) break;
            state.counters["pictures_per_s"] = double(d.pictures) / d.seconds;
            state.counters["cpu_percent"] = d.cpu / d.seconds * 100;
            reportCpuPerPicture(state, d.msPerPicture(), true);
            continue;
        }
        std::vector<Phase> decodings(kPairs + 1), walls(kPairs);
        bool ok = phase(false, kPairSeconds, decodings[0]);
        for (int i = 0; ok && i < kPairs; ++i)
            ok = phase(true, kPairSeconds, walls[size_t(i)]) && phase(false, kPairSeconds, decodings[size_t(i) + 1]);
        if (!ok) break;
        Phase wall, decoding;
        std::vector<double> ratios;
        for (size_t i = 0; i < walls.size(); ++i) {
            const Phase& w = walls[i];
            ratios.push_back(w.msPerPicture() / ((decodings[i].msPerPicture() + decodings[i + 1].msPerPicture()) / 2));
            wall.cpu += w.cpu, wall.mainCpu += w.mainCpu, wall.seconds += w.seconds;
            wall.pictures += w.pictures, wall.frames += w.frames, wall.turns += w.turns, wall.uploads += w.uploads;
        }
        for (const Phase& d : decodings) decoding.cpu += d.cpu, decoding.pictures += d.pictures;
        state.counters["cpu_ms_per_picture"] = wall.msPerPicture();
        state.counters["decoding_ms_per_picture"] = decoding.msPerPicture();
        state.counters["x_decoding"] = median(ratios);
        state.counters["x_decoding_lowest"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["x_decoding_highest"] = *std::max_element(ratios.begin(), ratios.end());
        state.counters["pictures_per_s"] = double(wall.pictures) / wall.seconds;
        state.counters["cpu_percent"] = wall.cpu / wall.seconds * 100;
        state.counters["main_cpu_ms_per_picture"] = wall.mainCpu * 1000 / double(wall.pictures);
        state.counters["uploads_per_picture"] = double(wall.uploads) / double(wall.pictures);
        state.counters["window_frames_per_s"] = double(wall.frames) / wall.seconds;
        state.counters["main_loop_turns_per_s"] = double(wall.turns) / wall.seconds;
    }
}

// Not a measurement: the streams the recorders send, written as raw H.264 to KRY_STREAM_DIR
// (sub1..sub16.h264 at 352x288, main1..main4.h264 at 1280x720; KRY_STREAM_SECONDS long, 10 by
// default) for bench/reference_wall's FFmpeg to show.
void BM_WriteWallStreams(benchmark::State& state) {
    const char* dir = std::getenv("KRY_STREAM_DIR");
    if (!dir || !*dir) return state.SkipWithError("KRY_STREAM_DIR is not set");
    const devsim::Settings s = recorderSettings();
    const char* secs = std::getenv("KRY_STREAM_SECONDS");
    const long pictures = long(secs ? std::max(1, std::atoi(secs)) : 10) * s.fps;
    auto write = [&](const std::string& name, int w, int h, const std::string& label) {
        auto loop = devsim::video_loop(w, h, s.fps, s.gop, s.loop_frames, label);
        if (!loop || loop->units.empty()) return false;
        std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
        for (long i = 0; i < pictures; ++i) {
            const auto& unit = loop->units[size_t(i) % loop->units.size()];
            out.write(reinterpret_cast<const char*>(unit.data()), std::streamsize(unit.size()));
        }
        return bool(out);
    };
    for (auto _ : state) {
        for (int n = 1; n <= 16; ++n)
            if (!write("sub" + std::to_string(n) + ".h264", kSubWidth, kSubHeight, "CH" + std::to_string(n)))
                return state.SkipWithError("a stream could not be written");
        for (int n = 1; n <= 4; ++n)
            if (!write("main" + std::to_string(n) + ".h264", kMainWidth, kMainHeight, "CH" + std::to_string(n)))
                return state.SkipWithError("a stream could not be written");
    }
}
BENCHMARK(BM_WriteWallStreams)->Iterations(1);

// Each decoding alone on its own first (for the record; each wall measures its own decoding).
BENCHMARK(BM_WallCpuPerPicture)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
