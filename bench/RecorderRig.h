// What the benchmarks against a simulated recorder share: the facade on loopback without the P2P
// client, the login record of a recorder there, a facade listener that ignores every report (a
// benchmark overrides what it counts) and one that keeps a search's file list, the session of a
// recorder in a child process with its device on the facade, local moments of a day, and the
// process's CPU time and peak memory.
#pragma once

#include "bench/ChildRecorder.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <vector>

// A facade on loopback settings (the P2P client off; recordings under `documents` when given).
inline std::unique_ptr<qxkry> startLoopbackFacade(const std::string& documents = {}) {
    qxkrySettings settings;
    settings.useP2PClient = false;
    if (!documents.empty()) settings.documentsPath = documents;
    return std::make_unique<qxkry>(settings);
}

// The login record of a simulated recorder listening on loopback at `port`.
inline DeviceInfo loopbackRecorder(int port) {
    DeviceInfo info;
    info.setIpaddr("127.0.0.1");
    info.setNPort(std::to_string(port));
    info.setUserName("admin");
    info.setPasswd("123456");
    return info;
}

struct IgnoringListener : qxkryDelegate_devmanager {
    void didReceivedVideoData(qxkry*, int, int, const uint8_t*, int, int, int, int, int, uint64_t) override {}
    void didReceivedAudioData(qxkry*, int, int, const uint8_t*, int, int) override {}
    void didReceivedAlarmType(qxkry*, int, int, const uint8_t*, int) override {}
    void didReceivedVideoFileData(qxkry*, int, const uint8_t*, int, int, double) override {}
    void didReceivedAudioFileData(qxkry*, int, const uint8_t*, int, int) override {}
    void didReceivedVideoFileDownPercent(qxkry*, int, double) override {}
    void didReceivedVideoFileResult(qxkry*, int, const std::vector<DirInfo>&) override {}
    void didReceivedVoiceTalkData(qxkry*, int, const uint8_t*, int, int) override {}
};

// Keeps the file list of the last recordings search; a benchmark adds what it waits for (under
// `mu`, telling `cv`).
struct FileListListener : IgnoringListener {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<DirInfo> files;
    void didReceivedVideoFileResult(qxkry*, int, const std::vector<DirInfo>& f) override {
        std::lock_guard<std::mutex> l(mu);
        files = f;
    }
};

// A simulated recorder in a child process, the facade on loopback reporting to `listener` and the
// recorder's device made on it. When the recorder did not start the benchmark is told to skip and
// `k` stays null. The facade goes with the session (or with close()).
struct RecorderSession {
    ChildRecorder rec;
    std::unique_ptr<qxkry> facade;
    qxkry* k = nullptr;
    int dev = -1;

    RecorderSession(benchmark::State& state, const devsim::Settings& s, qxkryDelegate_devmanager& listener,
                    const std::string& documents = {})
        : rec(s) {
        if (rec.port <= 0) {
            state.SkipWithError("recorder did not start");
            return;
        }
        facade = startLoopbackFacade(documents);
        k = facade.get();
        k->setDelegate_devmanager(&listener);
        dev = k->devmanager_createDevice_deviceInfo(loopbackRecorder(rec.port));
    }
    explicit operator bool() const { return k != nullptr; }
    // Logs the device in; when the login fails or answers other than `channels` channels (0: any
    // count) the benchmark is told to skip, the facade goes and the answer is false.
    bool logIn(benchmark::State& state, int channels = 0) {
        if (!k) return false;
        const int got = k->devmanager_loginToDevice_devID(dev);
        if (channels > 0 ? got == channels : got > 0) return true;
        fail(state, "login failed");
        return false;
    }
    // Tells the benchmark to skip with `why` and lets the facade go.
    void fail(benchmark::State& state, const char* why) {
        state.SkipWithError(why);
        close();
    }
    void close() {
        if (!k) return;
        k->setDelegate_devmanager(nullptr);
        facade.reset();
        k = nullptr;
    }
    ~RecorderSession() { close(); }
    RecorderSession(const RecorderSession&) = delete;
    RecorderSession& operator=(const RecorderSession&) = delete;
};

// A moment of 6 May 2024 (the day the simulated recordings are on), in the local zone.
inline time_t recordingDay(int h, int m, int s) {
    std::tm t{};
    t.tm_year = 2024 - 1900, t.tm_mon = 4, t.tm_mday = 6, t.tm_hour = h, t.tm_min = m, t.tm_sec = s;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The median, least and most of `ms` (milliseconds a round took) as the benchmark's counters;
// nothing when no round finished.
inline void reportMillis(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["min_ms"] = ms.front();
    state.counters["max_ms"] = ms.back();
}

// User and system CPU time of this process so far, in seconds.
inline double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Context switches of this process so far (all its threads), voluntary and not.
inline double contextSwitches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_nvcsw + u.ru_nivcsw);
}

// The voluntary ones among them (a thread waited); the others are the scheduler's (a busy machine).
inline double voluntarySwitches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_nvcsw);
}

// Page faults of this process so far (minor: a fresh or copied page; major: read from disk): memory
// mapped, given back and touched again.
inline double pageFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_minflt + u.ru_majflt);
}

// System CPU time of this process so far, in seconds (the kernel's share of cpuSeconds).
inline double systemSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6;
}

// The allocator's heap now, in MiB: what is allocated, and what it holds free (freed memory kept
// in its arenas for reuse). Free memory that grows from run to run while the allocated stays flat
// is memory the allocator hands out fresh again and again (page faults), not a leak.
struct HeapUse {
    double usedMiB = 0, freeMiB = 0;
};
inline HeapUse heapUse() {
    const struct mallinfo2 m = mallinfo2();
    return {double(m.uordblks + m.hblkhd) / 1048576.0, double(m.fordblks) / 1048576.0};
}

// Starts the process's peak resident memory (VmHWM) again from what it holds now, so that a
// benchmark's peak is its own and not that of one run before it in the same process. False when
// the kernel does not let the process do so (then the peak is the whole run's).
inline bool resetPeakMemory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return bool(out);
}

// Peak resident memory of this process (VmHWM), in MiB.
inline double peakMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
