// bench-links: screens tools_cloudsim
// The cloud device-list sync of an account with 2,000 devices against the simulated cloud service
// on loopback: the list request and its merge into the cloud device store. "NewDevices" starts
// from a fresh store (every device is added), "KnownDevices" from a store that already holds them
// all (every device has its push state rewritten).
#include "kry/BuildPaths.h"
#include <benchmark/benchmark.h>

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "cloud/CloudAccount.h"
#include "cloud/WebRESTData.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"
#include "tools/cloudsim/Service.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

constexpr int kDevices = 2000;

struct Env {
    std::string dir;
    cloudsim::Service sim;

    Env() {
        char tmpl[] = "/tmp/kry-bench-cloudlist-XXXXXX";
        dir = mkdtemp(tmpl);
        rt::Paths::setHome(dir + "/home");
        rt::Paths::ensureHomeLayout();
        fs::copy_file(fs::path(KRY_BINARY_DIR) / "resources" / "databases" / "AppInfo1.1.sqlite",
                      fs::path(rt::Paths::documents()) / "AppInfo1.1.sqlite");
        freshStore();
        if (!sim.start()) throw std::runtime_error("cloudsim did not start");
        sim.addAccount("bench", "bench-pw");
        for (int i = 0; i < kDevices; ++i) {
            char serial[16];
            std::snprintf(serial, sizeof serial, "BN%06d", i);
            sim.addDevice("bench", serial, std::string("Camera ") + std::to_string(i), "devpw");
        }
        rt::UserDefaults::standard().setString(WebRESTData::kBaseAddressKey, sim.baseAddress());
        std::string token;
        if (WebRESTData::loginWithUsername(std::string("bench"), std::string("bench-pw"), &token) != 0)
            throw std::runtime_error("login refused");
        AppInfoSqlite::modify([&](AppInfo& i) {
            i.p2p_loginState = "1";
            i.p2p_apitoken = token;
            i.device_token = "bench-push";
            i.isOnlineDevices = "1";
        });
    }
    ~Env() {
        sim.stop();
        rt::Paths::setHome("");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static void freshStore() {
        fs::copy_file(fs::path(KRY_BINARY_DIR) / "resources" / "databases" / "Kavo_P2PDeviceInfo.sqlite",
                      fs::path(rt::Paths::documents()) / "Kavo_P2PDeviceInfo.sqlite",
                      fs::copy_options::overwrite_existing);
    }
};

Env& env() {
    static Env e;
    return e;
}

bool sync() {
    return CloudAccount::cloudDeviceListSync(true) == std::optional<int>(0) &&
           P2PDeviceInfoSqlite::getP2PDeviceList().size() == size_t(kDevices);
}

void BM_CloudListMergeNewDevices(benchmark::State& state) {
    env();
    for (auto _ : state) {
        state.PauseTiming();
        Env::freshStore();
        state.ResumeTiming();
        if (!sync()) {
            state.SkipWithError("the sync did not store the list");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDevices);
}

void BM_CloudListMergeKnownDevices(benchmark::State& state) {
    env();
    Env::freshStore();
    if (!sync()) {
        state.SkipWithError("the first sync did not store the list");
        return;
    }
    for (auto _ : state) {
        if (!sync()) {
            state.SkipWithError("the sync did not store the list");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDevices);
}

} // namespace

BENCHMARK(BM_CloudListMergeNewDevices)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CloudListMergeKnownDevices)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
