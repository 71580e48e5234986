// Time from devmanager_loginToDevice_devID to the first decoded live frame on loopback, through the
// facade, against the simulated recorder running in a child process (so its work does not count
// here). Each iteration: create the device, log in, connect channel 1, request the main stream and
// wait for the first picture at the listener; then log out and delete. Reported: the median and
// the spread over the iterations, and the median of each phase (login, connect, request until the
// first frame has arrived, then the first decoded picture).
// bench-links: sdk_device_facade tools_devsim
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"
#include "bench/RecorderRig.h"
#include "tools/devsim/Device.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The recorder in a child process; the port comes back through a pipe.
struct FirstFrame : IgnoringListener {
    std::mutex mu;
    std::condition_variable cv;
    bool got = false;
    void didReceivedVideoData(qxkry*, int, int, const uint8_t*, int, int, int, int, int, uint64_t) override {
        std::lock_guard<std::mutex> l(mu);
        got = true;
        cv.notify_all();
    }
};

// range(0): 0 the recorder keeps its 40 ms frame clock (a live start waits for the next tick), 1 it
// sends a live start's first key frame at once.
void BM_LoginToFirstFrame(benchmark::State& state) {
    devsim::Settings s;
    s.channels = 4; // 640x480 main stream, 25 fps, a key frame every second
    s.first_frame_at_once = state.range(0) != 0;
    FirstFrame listener;
    RecorderSession session(state, s, listener);
    if (!session) return;
    qxkry* k = session.k;
    k->devmanager_deleteDevice_devID(session.dev); // each round makes its own
    const DeviceInfo info = loopbackRecorder(session.rec.port);

    std::vector<double> ms;
    std::vector<double> phases[4]; // login, connect, request (to the first frame received), first picture
    for (auto _ : state) {
        const int dev = k->devmanager_createDevice_deviceInfo(info);
        {
            std::lock_guard<std::mutex> l(listener.mu);
            listener.got = false;
        }
        using clock = std::chrono::steady_clock;
        auto since = [](clock::time_point a, clock::time_point b) {
            return std::chrono::duration<double, std::milli>(b - a).count();
        };
        const auto t0 = clock::now();
        bool ok = k->devmanager_loginToDevice_devID(dev) > 0;
        const auto t1 = clock::now();
        ok = ok && k->devmanager_connectVideoToDevice_devID(dev, 1) > 0;
        const auto t2 = clock::now();
        ok = ok && k->devmanager_requestVideoFromDevice_devID(dev, 1, 0) == 1;
        const auto t3 = clock::now();
        {
            std::unique_lock<std::mutex> l(listener.mu);
            listener.cv.wait_for(l, std::chrono::seconds(10), [&] { return listener.got; });
        }
        const auto t4 = clock::now();
        const double took = since(t0, t4);
        phases[0].push_back(since(t0, t1));
        phases[1].push_back(since(t1, t2));
        phases[2].push_back(since(t2, t3));
        phases[3].push_back(since(t3, t4));
        if (!ok || !listener.got) {
            state.SkipWithError("no first frame");
            break;
        }
        ms.push_back(took);
        state.SetIterationTime(took / 1000.0);
        k->devmanager_logoutFromDevice_devID(dev);
        k->devmanager_deleteDevice_devID(dev);
    }
    session.close();
    if (!ms.empty()) {
        reportMillis(state, ms);
        const char* names[4] = {"login_ms", "connect_ms", "request_ms", "picture_ms"};
        for (int i = 0; i < 4; ++i) {
            auto& p = phases[i];
            std::sort(p.begin(), p.end());
            if (!p.empty()) state.counters[names[i]] = p[p.size() / 2]; // median of the phase
        }
    }
}
BENCHMARK(BM_LoginToFirstFrame)->ArgName("first_frame_at_once")->Arg(0)->Arg(1)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

} // namespace
