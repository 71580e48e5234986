// One recording downloaded over TCP from the simulated recorder, through the facade: from the
// download request to the end of the download (progress 1.0). Reported: MB/s of the file's video
// payload (the recorder's H.264 units; the frame headers are not counted). The recorder runs in a
// child process, so its work does not count here; it sends a download as fast as its send queue
// drains, so the figure is the client's.
// bench-links: sdk_device_facade tools_devsim
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"
#include "bench/RecorderRig.h"
#include "tools/devsim/Device.h"
#include "tools/devsim/Media.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kSeconds = 120; // the recording's length: 3000 frames at 25 per second

devsim::Settings recorderSettings() {
    devsim::Settings s;
    s.channels = 1;
    s.recordings = devsim::make_recordings({2024, 5, 6, 8, 0, 0}, 1, 1, kSeconds, 0);
    return s;
}

struct Progress : FileListListener {
    bool done = false;
    void didReceivedVideoFileDownPercent(qxkry*, int, double percent) override {
        if (percent < 1.0) return;
        std::lock_guard<std::mutex> l(mu);
        done = true;
        cv.notify_all();
    }
};

void BM_DownloadOneRecording(benchmark::State& state) {
    const devsim::Settings s = recorderSettings();
    // The payload the recorder sends: its loop for recorded files of channel 1, every frame once.
    auto loop = devsim::video_loop(s.main_width, s.main_height, s.fps, s.gop, s.loop_frames, "P1");
    if (!loop) {
        state.SkipWithError("no encoder");
        return;
    }
    double bytes = 0;
    for (int i = 0; i < kSeconds * s.fps; ++i) bytes += double(loop->units[size_t(i) % loop->units.size()].size());

    Progress progress;
    RecorderSession session(state, s, progress);
    if (!session) return;
    qxkry* k = session.k;
    const int dev = session.dev;
    if (k->devmanager_loginToDevice_devID(dev) <= 0 || k->devmanager_connectSubToDevice_devID(dev) != 1 ||
        k->playback_searchDownloadVideoFile_devID(dev, 1, recordingDay(0, 0, 0), recordingDay(23, 59, 59)) != 1 ||
        progress.files.empty()) {
        session.fail(state, "login or search failed");
        return;
    }
    const DirInfo file = progress.files.front();
    double mbps = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> l(progress.mu);
            progress.done = false;
        }
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = k->playback_requestDownloadVideoFile_devID(dev, 1, file) == 1;
        bool done = false;
        if (ok) {
            std::unique_lock<std::mutex> l(progress.mu);
            done = progress.cv.wait_for(l, std::chrono::seconds(300), [&] { return progress.done; });
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        k->playback_stopVideoFileDown_devID(dev, 1);
        if (!done) {
            state.SkipWithError("download did not end");
            break;
        }
        state.SetIterationTime(took);
        mbps = bytes / took / 1e6;
    }
    state.counters["MB_per_s"] = mbps;
    state.counters["file_MB"] = bytes / 1e6;
}
BENCHMARK(BM_DownloadOneRecording)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
