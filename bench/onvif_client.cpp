// bench-links: sdk_camera_onvif
// The ONVIF client against the camera peer (tools/onvifcam, Node.js) on loopback:
//   BM_OnvifAddCamera   what adding a camera asks before its first picture: clock, services,
//                       information, sources and profiles, the main stream's and the snapshot's
//                       addresses (the picture itself comes from the RTSP side);
//   BM_OnvifEventToPull from the camera queueing a motion event to a waiting PullMessages returning it.
// Skipped (with a message) when node or the peer's npm packages are missing.
#include "sdk/camera/onvif/OnvifClient.h"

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
#include <future>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The peer as a child process, stopped when this goes.
class Camera {
public:
    explicit Camera(std::vector<std::string> args) {
        const std::string script = std::string(KRY_SOURCE_DIR) + "/tools/onvifcam/onvifcam.js";
        if (access((std::string(KRY_SOURCE_DIR) + "/tools/onvifcam/node_modules/fast-xml-parser").c_str(), R_OK) != 0) return;
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        args.insert(args.begin(), {"node", script});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&m_pid, "node", &fa, nullptr, argv.data(), environ);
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
        while (poll(&p, 1, 20000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        if (line.rfind("port ", 0) == 0) m_port = uint16_t(std::stoi(line.substr(5)));
    }
    ~Camera() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    uint16_t port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/onvif/device_service"; }
    // GET on the control address; true on 200.
    bool control(const std::string& path) const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(m_port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = false;
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const std::string req = "GET " + path + " HTTP/1.0\r\n\r\n";
            char buf[256];
            ok = write(fd, req.data(), req.size()) == ssize_t(req.size()) && read(fd, buf, sizeof buf) > 12 &&
                 std::string(buf, 12).find("200") != std::string::npos;
        }
        close(fd);
        return ok;
    }

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

void BM_OnvifAddCamera(benchmark::State& state) {
    Camera cam({"--sources", std::to_string(state.range(0))});
    if (!cam.port()) {
        state.SkipWithError("the camera peer didn't start (node and scripts/setup)");
        return;
    }
    for (auto _ : state) {
        onvif::OnvifClient c(cam.url(), {"admin", "admin1234"});
        if (c.connect()) {
            state.SkipWithError("connect failed");
            return;
        }
        auto streams = c.sourceStreams();
        auto uri = streams.ok() ? c.streamUri(streams.value[0].mainProfile) : onvif::Result<std::string>{};
        auto snap = streams.ok() ? c.snapshotUri(streams.value[0].mainProfile) : onvif::Result<std::string>{};
        if (!uri.ok() || !snap.ok()) {
            state.SkipWithError("no stream address");
            return;
        }
        benchmark::DoNotOptimize(uri.value);
    }
}
BENCHMARK(BM_OnvifAddCamera)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_OnvifEventToPull(benchmark::State& state) {
    Camera cam({});
    if (!cam.port()) {
        state.SkipWithError("the camera peer didn't start (node and scripts/setup)");
        return;
    }
    onvif::OnvifClient c(cam.url(), {"admin", "admin1234"});
    if (c.connect()) {
        state.SkipWithError("connect failed");
        return;
    }
    auto sub = c.createPullPoint(600s);
    if (!sub.ok()) {
        state.SkipWithError("no subscription");
        return;
    }
    c.pullMessages(sub.value, 0ms, 100);  // the initial states
    bool on = true;
    for (auto _ : state) {
        auto pulled = std::async(std::launch::async, [&] { return c.pullMessages(sub.value, 10s, 10); });
        // The pull is waiting on the camera once its request is in: give it that moment.
        std::this_thread::sleep_for(20ms);
        const auto t0 = std::chrono::steady_clock::now();
        cam.control(std::string("/control/event?topic=motion&source=0&state=") + (on ? "true" : "false"));
        const auto got = pulled.get();
        const auto t1 = std::chrono::steady_clock::now();
        on = !on;
        if (!got.ok() || got.value.size() != 1) {
            state.SkipWithError("the event didn't come");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
BENCHMARK(BM_OnvifEventToPull)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
