// The sixteen-tile live player on loopback: sixteen 352x288 channels at 25 fps from four recorders
// (four channels each, in child processes so their work does not count here). Measured: the time
// from startRequestVideoThread to a picture on every tile with the devices logged in beforehand;
// in steady play the pictures drawn per second and the process's CPU per drawn picture, against the
// SDK decoding the same sixteen channels into a listener that only counts; and the peak memory.
// bench-links: liveview tools_devsim
#include "kry/BuildPaths.h"
#include "liveview/Player16View.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Display.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Screen.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"
#include "bench/ChildRecorder.h"
#include "tools/devsim/Device.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One facade, one event adapter and a home folder for the whole program.
struct Env {
    std::filesystem::path home;
    qxkry* sdk = nullptr;
    std::shared_ptr<app::FacadeEvents> events;
    Env() {
        char tmpl[] = "/tmp/kry-bench-live-XXXXXX";
        if (mkdtemp(tmpl)) home = tmpl;
        rt::Paths::setHome(home.string());
        rt::Paths::setResourcesDir(std::string(KRY_SOURCE_DIR) + "/resources");
        std::filesystem::create_directories(rt::Paths::documents());
        qxkrySettings k;
        k.useP2PClient = false;
        k.documentsPath = rt::Paths::documents();
        qxkry::setSettings(k);
        sdk = qxkry::sharedInstance();
        events = app::FacadeEvents::make(sdk);
        auto& s = live::Services::shared();
        s.sdk = sdk;
        s.events = events;
        s.sessions = app::DeviceSessions::make(sdk);
        Player4View::registerClasses();
    }
};

Env& env() {
    static Env e;
    return e;
}

std::shared_ptr<DeviceInfo> recordFor(int port, int row) {
    auto info = std::make_shared<DeviceInfo>();
    info->setDjLsh(std::to_string(row));
    info->setIsP2P("0");
    info->setIpaddr("127.0.0.1");
    info->setNPort(std::to_string(port));
    info->setUserName("admin");
    info->setPasswd("123456");
    info->setDevname("bench");
    info->setNChnNum("4");
    return info;
}

using Infos = std::vector<std::shared_ptr<DeviceInfo>>;

std::shared_ptr<Player16View> openPlayer(const Infos& infos) {
    auto player = std::dynamic_pointer_cast<Player16View>(
        ui::Layout::loadObject("PlayerView", nullptr, ui::Screen::main().isShort() ? 13 : 12));
    auto carts = std::make_shared<std::vector<DevCart>>();
    for (auto& info : infos)
        for (int c = 1; c <= 4; ++c) {
            DevCart cart;
            cart.setDevInfo(info);
            cart.setChnNum(c);
            carts->push_back(cart);
        }
    player->initPlayer16ViewWithDelegate({}, carts);
    return player;
}

bool allDrawn(Player16View& p) {
    for (int n = 1; n <= 16; ++n)
        if (p.statusArray()[size_t(n - 1)]->play_status != 1 || p.tile(n).playImage->image().empty()) return false;
    return true;
}

void closePlayer(std::shared_ptr<Player16View>& p) {
    std::weak_ptr<Player16View> weak = p;
    p->exitDeleteDevice();
    p.reset();
    rt::RunLoop::main().runUntil([&] { return weak.expired(); }, 30s);
}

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

long peakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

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
        auto player = openPlayer(devs.infos);
        const auto t0 = std::chrono::steady_clock::now();
        player->startRequestVideoThread();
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
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["min_ms"] = ms.front();
        state.counters["max_ms"] = ms.back();
    }
}

// A listener that only counts decoded pictures: the SDK's own cost.
struct Counter : qxkryDelegate_devmanager {
    std::atomic<uint64_t> frames{0};
    void didReceivedVideoData(qxkry*, int, int, const uint8_t*, int, int, int, int, int, uint64_t) override { ++frames; }
    void didReceivedAudioData(qxkry*, int, int, const uint8_t*, int, int) override {}
    void didReceivedAlarmType(qxkry*, int, int, const uint8_t*, int) override {}
    void didReceivedVideoFileData(qxkry*, int, const uint8_t*, int, int, double) override {}
    void didReceivedAudioFileData(qxkry*, int, const uint8_t*, int, int) override {}
    void didReceivedVideoFileDownPercent(qxkry*, int, double) override {}
    void didReceivedVideoFileResult(qxkry*, int, const std::vector<DirInfo>&) override {}
    void didReceivedVoiceTalkData(qxkry*, int, const uint8_t*, int, int) override {}
};

// The player in a window drawn off screen, as a display draws it after every turn of the main
// run loop in which something changed.
struct OffscreenWindow {
    std::shared_ptr<ui::Window> window = ui::make<ui::Window>(ui::Screen::main());
    std::unique_ptr<ui::Display> display;
    explicit OffscreenWindow(const std::shared_ptr<Player16View>& player) {
        player->setFrame(window->bounds());
        window->addSubview(player);
        display = ui::Display::headless(window, 2);
        if (display) display->attach(rt::RunLoop::main());
    }
    ~OffscreenWindow() {
        if (display) display->detach();
    }
};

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
    for (auto _ : state) {
        Devices devs(e.sdk, rec);
        double cpu = 0;
        uint64_t pictures = 0;
        if (withPlayer) {
            auto player = openPlayer(devs.infos);
            // Frames the display draws: turns that end with something to draw (observed before
            // the display's own observer draws it).
            uint64_t frames = 0;
            bool measuring = false;
            std::optional<OffscreenWindow> shown;
            auto counting = rt::RunLoop::main().addTurnObserver([&] {
                if (measuring && shown && shown->window->needsRender()) ++frames;
            });
            if (drawn) shown.emplace(player);
            player->startRequestVideoThread();
            if (!rt::RunLoop::main().runUntil([&] { return allDrawn(*player); }, 20s)) {
                state.SkipWithError("no pictures");
                rt::RunLoop::main().removeTurnObserver(counting);
                shown.reset();
                closePlayer(player);
                break;
            }
            measuring = true;
            const uint64_t drawn0 = player->picturesDrawn();
            const double cpu0 = cpuSeconds();
            rt::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(int(kSeconds * 1000)));
            cpu = cpuSeconds() - cpu0;
            pictures = player->picturesDrawn() - drawn0;
            rt::RunLoop::main().removeTurnObserver(counting);
            if (drawn) state.counters["frames_per_s"] = double(frames) / kSeconds;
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
            const uint64_t f0 = counter.frames;
            const double cpu0 = cpuSeconds();
            std::this_thread::sleep_for(std::chrono::milliseconds(int(kSeconds * 1000)));
            cpu = cpuSeconds() - cpu0;
            pictures = counter.frames - f0;
            e.sdk->setDelegate_devmanager(nullptr);
        }
        devs.drop(e.sdk);
        state.counters["pictures_per_s"] = double(pictures) / kSeconds;
        state.counters["cpu_ms_per_picture"] = pictures ? cpu * 1000 / double(pictures) : 0;
        state.counters["cpu_percent"] = cpu / kSeconds * 100;
        state.counters["peak_rss_MB"] = double(peakKb()) / 1024;
    }
}

// The SDK alone first, while the event adapter has never taken the facade's slots.
BENCHMARK(BM_CpuPerPicture)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToSixteenPictures_LoggedIn)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
