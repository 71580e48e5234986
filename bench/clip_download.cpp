// A clip of two recordings downloaded from the simulated recorder on loopback into one local MP4,
// through the facade calls the timeline playback's clip download makes, in its order: the search
// of the clip's window, one download recording opened for the whole clip, each piece requested
// and awaited to progress 1.0, the recording closed. Reported: seconds of video per second of wall
// time, next to the rate the recorder can send at (devsim sends a download in ticks of at most 256
// frames, one tick per frame interval) and the MP4's size. The recorder runs in a child process,
// so its work does not count here.
// bench-links: sdk_device_facade tools_devsim
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"
#include "bench/RecorderRig.h"
#include "sdk/base/RecordFolder.h"
#include "tools/devsim/Device.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kFileSeconds = 60; // two files of 1500 frames each, 30 s apart
constexpr int kMaxFramesPerTick = 256;

devsim::Settings recorderSettings() {
    devsim::Settings s;
    s.channels = 1;
    s.lan_search = false;
    s.recordings = devsim::make_recordings({2024, 5, 6, 8, 0, 0}, 1, 2, kFileSeconds, 30);
    return s;
}

struct Listener : FileListListener {
    double percent = 0;
    void didReceivedVideoFileDownPercent(qxkry*, int, double p) override {
        std::lock_guard<std::mutex> l(mu);
        percent = p;
        cv.notify_all();
    }
};

void BM_ClipDownload(benchmark::State& state) {
    char tmpl[] = "/tmp/kry-clipbench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string docs = tmpl;
    Listener listener;
    RecorderSession session(state, recorderSettings(), listener, docs);
    std::error_code ec;
    if (!session) {
        fs::remove_all(docs, ec);
        return;
    }
    qxkry* k = session.k;
    const int dev = session.dev;
    // The clip: 08:00:40 to 08:01:50, from 20 s before the end of the first file (08:00:00 to
    // 08:01:00) to 20 s into the second (08:01:30 to 08:02:30).
    const time_t start = recordingDay(8, 0, 40);
    const time_t end = recordingDay(8, 1, 50);
    if (k->devmanager_loginToDevice_devID(dev) <= 0 || k->devmanager_connectSubToDevice_devID(dev) != 1) {
        session.fail(state, "login failed");
        fs::remove_all(docs, ec);
        return;
    }
    double videoSeconds = 0, took = 0, mp4MB = 0;
    for (auto _ : state) {
        fs::remove_all(kry::recordFolderIn(docs), ec);
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<DirInfo> pieces;
        if (k->playback_searchDownloadVideoFile_devID(dev, 1, start, end) == 1) {
            std::lock_guard<std::mutex> l(listener.mu);
            pieces = listener.files;
        }
        if (pieces.size() != 2) {
            state.SkipWithError("the clip's window did not list two files");
            break;
        }
        k->playback_startDownRecord_devID(dev);
        bool ok = true;
        for (const DirInfo& piece : pieces) {
            {
                std::lock_guard<std::mutex> l(listener.mu);
                listener.percent = 0;
            }
            k->playback_requestDownloadVideoFile_devID(dev, 1, piece);
            std::unique_lock<std::mutex> l(listener.mu);
            ok = ok && listener.cv.wait_for(l, std::chrono::seconds(120), [&] { return listener.percent >= 1; });
            l.unlock();
            k->playback_stopVideoFileDown_devID(dev, 1);
            const auto span = piece.endTime().hour() * 3600 + piece.endTime().minute() * 60 + piece.endTime().second() -
                              (piece.startTime().hour() * 3600 + piece.startTime().minute() * 60 +
                               piece.startTime().second());
            videoSeconds += span;
        }
        k->playback_stopDownRecord_devID(dev);
        took += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!ok) {
            state.SkipWithError("a piece did not finish");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        for (fs::directory_iterator it(kry::recordFolderIn(docs), ec), e; !ec && it != e; it.increment(ec))
            mp4MB = double(fs::file_size(it->path(), ec)) / 1e6;
    }
    if (took > 0) {
        state.counters["video_s_per_wall_s"] = videoSeconds / took;
        state.counters["recorder_cap_video_s_per_s"] = double(kMaxFramesPerTick); // 256 frames per frame interval
        state.counters["clip_video_s"] = videoSeconds / double(state.iterations());
        state.counters["mp4_MB"] = mp4MB;
    }
    session.close();
    fs::remove_all(docs, ec);
}
BENCHMARK(BM_ClipDownload)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

} // namespace
