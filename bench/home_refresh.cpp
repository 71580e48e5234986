// bench-links: screens tools_devsim
// The Home tab's online-state refresh over 16 recorders on loopback, 12 simulated ones with four
// channels each and 4 that accept connections but never answer (their logins wait for the answer
// time-out of 1 s): one pass from its start to its completion. The first pass (every device new
// to the facade: create, log in, open the auxiliary link) is reported as the counter cold_pass_s;
// the measured passes find the live devices logged in and test their links.
#include "kry/BuildPaths.h"
#include <benchmark/benchmark.h>

#include "base/stores/DeviceInfoSqlite.h"
#include "devices/DevListView.h"
#include "devices/DeviceRefresh.h"
#include "tests/support/SessionsForTests.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Make.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"
#include "tools/devsim/Device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kRecorders = 12;
constexpr int kUnreachable = 4;

struct Env {
    std::string dir;
    std::unique_ptr<qxkry> facade;
    std::vector<std::unique_ptr<devsim::Device>> recorders;
    std::vector<int> silent;
    std::shared_ptr<DevListView> page;
    double coldSeconds = 0;

    Env() {
        char tmpl[] = "/tmp/kry-bench-home-XXXXXX";
        dir = mkdtemp(tmpl);
        rt::Paths::setHome(dir);
        rt::Paths::ensureHomeLayout();
        const fs::path src = fs::path(KRY_BINARY_DIR) / "resources" / "databases" / "Kavo1.2.sqlite";
        for (const char* name : {"Kavo1.2.sqlite", "Kavo_P2PDeviceInfo.sqlite", "AppInfo1.1.sqlite"})
            fs::copy_file(fs::path(KRY_BINARY_DIR) / "resources" / "databases" / name,
                          fs::path(rt::Paths::documents()) / name, fs::copy_options::overwrite_existing);
        qxkrySettings k;
        k.device.main.answerTimeout = std::chrono::milliseconds(1000);
        k.device.media.answerTimeout = std::chrono::milliseconds(1000);
        k.useP2PClient = false;
        k.p2p.connect_polls = 1;
        k.p2p.connect_poll_ms = 10;
        k.documentsPath = rt::Paths::documents();
        facade = std::make_unique<qxkry>(k);
        for (int i = 0; i < kRecorders; ++i) {
            devsim::Settings s;
            s.channels = 4;
            s.main_width = 64, s.main_height = 48;
            s.sub_width = 64, s.sub_height = 48;
            s.lan_search = false;
            auto d = std::make_unique<devsim::Device>(s);
            if (!d->start()) throw std::runtime_error("devsim: " + d->error());
            add("Recorder " + std::to_string(i + 1), d->port());
            recorders.push_back(std::move(d));
        }
        for (int i = 0; i < kUnreachable; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            socklen_t len = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
            listen(fd, 16);
            silent.push_back(fd);
            add("Unreachable " + std::to_string(i + 1), ntohs(a.sin_port));
        }
        // As the composition root makes the tree's service: on a session service of the facade.
        page = ui::make<DevListView>(ui::Rect{0, 0, 320, 455},
                                     DeviceRefresh::make(base::DeviceSessions::make(
                                         base::DeviceSessionsTestKey::key(), facade.get())));
        const auto start = std::chrono::steady_clock::now();
        page->requestDevicesState();
        coldSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rt::RunLoop::main().runUntilIdle();
    }

    ~Env() {
        page.reset();
        rt::RunLoop::main().runUntilIdle();
        facade.reset();
        for (auto& r : recorders) r->stop();
        for (int fd : silent) close(fd);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static void add(const std::string& name, uint16_t port) {
        DeviceInfo d;
        d.setIsP2P("0");
        d.setDevname(name);
        d.setIpaddr("127.0.0.1");
        d.setNPort(std::to_string(port));
        d.setUserName("admin");
        d.setPasswd("123456");
        DeviceInfoSqlite::addItem(d);
    }
};

void BM_HomeRefreshPass(benchmark::State& state) {
    static Env env;
    for (auto _ : state) {
        env.page->requestDevicesState();
        state.PauseTiming();
        rt::RunLoop::main().runUntilIdle();
        state.ResumeTiming();
    }
    state.counters["cold_pass_s"] = env.coldSeconds;
    int online = 0;
    for (const auto& d : DeviceInfoSqlite::getDeviceInfoList()) online += d.online() == "1";
    state.counters["online"] = online;
}
BENCHMARK(BM_HomeRefreshPass)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
