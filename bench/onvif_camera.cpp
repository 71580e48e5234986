// bench-links: sdk_device_facade
// ONVIF cameras through the device registry, against the test ONVIF camera (tools/onvifcam,
// Node.js) whose streams GStreamer's RTSP server serves (tools/rtspserver), both child processes
// on loopback:
// - BM_OnvifAddToFirstPicture: what adding a camera by its address and watching it takes: the add
//   screen's trial (clock, services, information, sources, profiles, stream and snapshot addresses,
//   PTZ nodes and presets, the first key frame of the main stream), then login, the channel's link
//   and its stream up to the first decoded picture at the listener (goal: under 1 s).
// - BM_OnvifEventToAlarm: from the camera raising a motion event to the registry's listener having
//   the alarm, through the PullPoint subscription a playing camera keeps (goal: under 0.5 s; the
//   live alarm list adds one main-queue hop).
// - BM_OnvifClipSave: Save clip of 20 s of yesterday's recording, as the timeline asks for it (the
//   clip's search, one download recording, each piece requested and awaited to progress 1.0): the
//   replay is asked for unpaced ("Rate-Control: no"), so it takes less than the clip's length;
//   reported with the clip's length and the MP4's length as ffprobe reads it.
// Skipped (with a message) when node, the peer's npm packages or the RTSP server are missing.
#include "sdk/device/facade/DevManager.h"
#include "sdk/base/RecordFolder.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"
#include "tests/support/IgnoredReports.h"

#include "kry/BuildPaths.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// A child process whose first lines say "port N" (and for the RTSP server "ready").
class Child {
public:
    Child(const std::string& program, std::vector<std::string> args, const std::vector<std::string>& env,
          bool untilReady) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore(env);
        for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = posix_spawnp(&m_pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        if (rc != 0) {
            m_pid = -1;
            close(out[0]);
            return;
        }
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        bool ready = !untilReady;
        while ((!m_port || !ready) && poll(&p, 1, 20000) > 0 && read(out[0], &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line.rfind("port ", 0) == 0 && !m_port) m_port = uint16_t(std::stoi(line.substr(5)));
            if (line == "ready") ready = true;
            line.clear();
        }
        close(out[0]);
        if (!ready) m_port = 0;
    }
    ~Child() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    uint16_t port() const { return m_port; }

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

bool control(uint16_t port, const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string req = "GET " + path + " HTTP/1.0\r\n\r\n";
        char buf[4096];
        if (write(fd, req.data(), req.size()) == ssize_t(req.size()))
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0 && got.size() < 65536;) got.append(buf, size_t(n));
    }
    close(fd);
    return got.find(" 200 ") != std::string::npos && got.find("\"subscriptions\":[]") == std::string::npos;
}

struct Peers {
    Child rtsp{"/usr/bin/python3", {std::string(KRY_SOURCE_DIR) + "/tools/rtspserver/rtspserver.py"}, {}, true};
    std::unique_ptr<Child> cam;
    Peers() {
        if (!rtsp.port()) return;
        cam = std::make_unique<Child>(
            "node",
            std::vector<std::string>{std::string(KRY_SOURCE_DIR) + "/tools/onvifcam/onvifcam.js", "--rtsp",
                                     "rtsp://127.0.0.1:" + std::to_string(rtsp.port()), "--stream-path", "/{stream}"},
            std::vector<std::string>{"ONVIFCAM_USER=viewer", "ONVIFCAM_PASSWORD=secret"}, false);
    }
    bool ok() const { return rtsp.port() && cam && cam->port(); }
    DeviceInfo record() const {
        DeviceInfo d;
        d.setDjLsh("1");
        d.setKind("2");
        d.setDevname("bench");
        d.setIpaddr("127.0.0.1");
        d.setNPort(std::to_string(cam->port()));
        d.setUserName("viewer");
        d.setPasswd("secret");
        return d;
    }
};

struct Reports : testsupport::IgnoredReports {
    std::mutex mu;
    std::condition_variable cv;
    long frames = 0, alarms = 0;
    double percent = 0;
    std::vector<DirInfo> files;
    void didReceivedVideoData(DevManager*, int, int, const uint8_t*, int, int, int, int, int, uint64_t) override {
        std::lock_guard<std::mutex> l(mu);
        ++frames;
        cv.notify_all();
    }
    void didReceivedAlarmType(DevManager*, int, int, const uint8_t*, int) override {
        std::lock_guard<std::mutex> l(mu);
        ++alarms;
        cv.notify_all();
    }
    void didReceivedVideoFileDownPercent(DevManager*, int, double p) override {
        std::lock_guard<std::mutex> l(mu);
        percent = p;
        cv.notify_all();
    }
    void didReceivedVideoFileResult(DevManager*, int, const std::vector<DirInfo>& f) override {
        std::lock_guard<std::mutex> l(mu);
        files = f;
    }
    template <class P> bool wait(P pred, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, limit, pred);
    }
};

void BM_OnvifAddToFirstPicture(benchmark::State& state) {
    Peers peers;
    if (!peers.ok()) {
        state.SkipWithError("the RTSP server or the ONVIF camera peer didn't start (scripts/setup)");
        return;
    }
    // Where the time goes, as the mean of each step over the iterations (milliseconds): the add
    // screen's trial, the login, and the channel's link and stream up to the first picture.
    double trialMs = 0, loginMs = 0, playMs = 0;
    auto ms = [](clock_type::time_point a, clock_type::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    for (auto _ : state) {
        Reports reports;
        DevManager mgr(&reports, DeviceSettings{});
        const auto start = clock_type::now();
        if (mgr.devmanager_addDevice_deviceInfo(peers.record()) != 1) {
            state.SkipWithError("the trial failed");
            return;
        }
        const auto tried = clock_type::now();
        const int devID = mgr.devmanager_createDevice_deviceInfo(peers.record());
        if (mgr.devmanager_loginToDevice_devID(devID) != 1) {
            state.SkipWithError("the login failed");
            return;
        }
        const auto loggedIn = clock_type::now();
        if (mgr.devmanager_connectSubToDevice_devID(devID) != 1 ||
            mgr.devmanager_connectVideoToDevice_devID(devID, 1) <= 0 ||
            mgr.devmanager_requestVideoFromDevice_devID(devID, 1, 0) != 1 ||
            !reports.wait([&] { return reports.frames > 0; }, 10s)) {
            state.SkipWithError("no picture");
            return;
        }
        const auto pictured = clock_type::now();
        state.SetIterationTime(std::chrono::duration<double>(pictured - start).count());
        trialMs += ms(start, tried);
        loginMs += ms(tried, loggedIn);
        playMs += ms(loggedIn, pictured);
        mgr.devmanager_deleteDevice_devID(devID);
    }
    const double n = double(state.iterations());
    state.counters["trial_ms"] = trialMs / n;
    state.counters["login_ms"] = loginMs / n;
    state.counters["play_ms"] = playMs / n;
}
BENCHMARK(BM_OnvifAddToFirstPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OnvifEventToAlarm(benchmark::State& state) {
    Peers peers;
    if (!peers.ok()) {
        state.SkipWithError("the RTSP server or the ONVIF camera peer didn't start (scripts/setup)");
        return;
    }
    Reports reports;
    DevManager mgr(&reports, DeviceSettings{});
    const int devID = mgr.devmanager_createDevice_deviceInfo(peers.record());
    if (mgr.devmanager_loginToDevice_devID(devID) != 1 || mgr.devmanager_openAlarmToDevice_devID(devID, 0, 2) != 1) {
        state.SkipWithError("login failed");
        return;
    }
    const uint16_t port = peers.cam->port();
    for (int i = 0; i < 100 && !control(port, "/control/state"); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(200ms); // the subscription's first pull (the initial states) is done
    for (auto _ : state) {
        long before;
        {
            std::lock_guard<std::mutex> l(reports.mu);
            before = reports.alarms;
        }
        const auto start = clock_type::now();
        control(port, "/control/event?topic=motion&source=0&state=true");
        if (!reports.wait([&] { return reports.alarms > before; }, 5s)) {
            state.SkipWithError("no alarm");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
        control(port, "/control/event?topic=motion&source=0&state=false");
    }
    mgr.devmanager_deleteDevice_devID(devID);
}
BENCHMARK(BM_OnvifEventToAlarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// ffprobe's length of a movie in seconds (-1 when it can't read it).
double probedSeconds(const std::string& path) {
    const std::string cmd = "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + path + "'";
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return -1;
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    ::pclose(f);
    return read ? std::atof(line) : -1;
}

void BM_OnvifClipSave(benchmark::State& state) {
    Peers peers;
    if (!peers.ok()) {
        state.SkipWithError("the RTSP server or the ONVIF camera peer didn't start (scripts/setup)");
        return;
    }
    char tmpl[] = "/tmp/kry-onvifclip-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string docs = tmpl;
    DeviceSettings settings;
    auto records = std::make_shared<kry::RecordFolder>(docs, "");
    settings.recordFolder = records;
    Reports reports;
    DevManager mgr(&reports, settings);
    const int devID = mgr.devmanager_createDevice_deviceInfo(peers.record());
    // The clip: 20 s of yesterday's recorded span 00:05-00:20 (the peer's first), from 00:10:00.
    const time_t now = std::time(nullptr);
    std::tm day{};
    localtime_r(&now, &day);
    day.tm_mday -= 1;
    day.tm_hour = 0;
    day.tm_min = 10;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    const time_t from = std::mktime(&day);
    constexpr int kClipSeconds = 20;
    double took = 0, probed = 0;
    std::error_code ec;
    if (mgr.devmanager_loginToDevice_devID(devID) <= 0) {
        state.SkipWithError("login failed");
        std::filesystem::remove_all(docs, ec);
        return;
    }
    for (auto _ : state) {
        std::filesystem::remove_all(docs + "/Record", ec);
        const auto start = clock_type::now();
        std::vector<DirInfo> pieces;
        if (mgr.playback_searchDownloadVideoFile_devID(devID, 1, from, from + kClipSeconds) == 1) {
            std::lock_guard<std::mutex> l(reports.mu);
            pieces = reports.files;
        }
        if (pieces.size() != 1) {
            state.SkipWithError("the clip's window did not list one piece");
            break;
        }
        mgr.playback_startDownRecord_devID(devID);
        {
            std::lock_guard<std::mutex> l(reports.mu);
            reports.percent = 0;
        }
        mgr.playback_requestDownloadVideoFile_devID(devID, 1, pieces.front());
        const bool done = reports.wait([&] { return reports.percent >= 1; }, std::chrono::seconds(60));
        mgr.playback_stopVideoFileDown_devID(devID, 1);
        mgr.playback_stopDownRecord_devID(devID);
        const auto saved = clock_type::now();
        if (!done) {
            state.SkipWithError("the clip did not finish");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(saved - start).count());
        took += std::chrono::duration<double>(saved - start).count();
        const auto clips = RecordManager_qxkry::getArray(*records);
        probed += clips.empty() ? -1 : probedSeconds(clips.back());
    }
    const double n = double(state.iterations());
    state.counters["clip_s"] = kClipSeconds;
    state.counters["saved_in_s"] = took / n;
    state.counters["mp4_s"] = probed / n;
    mgr.devmanager_deleteDevice_devID(devID);
    std::filesystem::remove_all(docs, ec);
}
BENCHMARK(BM_OnvifClipSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
