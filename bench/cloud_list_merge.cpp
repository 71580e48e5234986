// bench-links: screens tools_cloudsim
// The cloud device-list sync of an account with 2,000 devices against the simulated cloud service
// on loopback: the list request and its merge into the cloud device store. "NewDevices" starts
// from a fresh store (every device is added), "KnownDevices" from a store that already holds them
// all (every device has its push state rewritten).
//
// "LargeList" syncs a list of 150,000 devices (a 3.3 MB reply, under the client's 4 MB bound)
// while another thread makes store calls the way screens do (the store lock, then one read of the
// cloud list) one after another; it reports the longest time one of those calls took from asking
// for the lock to its answer ("longest_wait_ms"), and how many got through during the sync. The
// store lives under $TMPDIR: each slice of the merge ends with a commit that waits for the disk,
// so TMPDIR=/dev/shm shows the wait without the disk's own.
#include "kry/BuildPaths.h"
#include <benchmark/benchmark.h>

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "cloud/Account.h"
#include "cloud/WebRESTData.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"
#include "tools/cloudsim/Service.h"

#include "base/stores/StoreLocks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int kDevices = 2000;

struct Env {
    std::string dir;
    cloudsim::Service sim;
    std::shared_ptr<cloud::Account> account = cloud::Account::make();

    Env() {
        // Under $TMPDIR (default /tmp): the store's commits wait for that disk.
        std::string tmpl = (fs::temp_directory_path() / "kry-bench-cloudlist-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        dir = tmpl;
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
        if (account->rest().loginWithUsername(std::string("bench"), std::string("bench-pw"), &token) != 0)
            throw std::runtime_error("login refused");
        AppInfoSqlite::modifyWithApiToken(token, [&](AppInfo& i) {
            i.p2p_loginState = std::string(1, '1');
            i.device_token = "bench-push";
            i.isOnlineDevices = std::string(1, '1');
            return true;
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
    return env().account->cloudDeviceListSync(true) == std::optional<int>(0) &&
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

constexpr int kLargeList = 150000;

// The large list as the service could send it: the smallest element that names a device.
const std::string& largeListReply() {
    static const std::string reply = [] {
        std::string text = "[";
        char element[40];
        for (int i = 0; i < kLargeList; ++i) {
            std::snprintf(element, sizeof element, "%s{\"devicesn\":\"%06d\"}", i ? "," : "", i);
            text += element;
        }
        return text + "]";
    }();
    return reply;
}

struct LargeSync {
    bool stored = false;
    double longestWaitMs = 0;
    int calls = 0;
};

// One sync of the large list, with store calls from another thread while it runs.
LargeSync largeSync() {
    env().sim.setFault({cloudsim::Fault::Mode::Body, 0, "device/getDeviceListByToken", 1, largeListReply()});
    std::atomic<bool> done{false};
    LargeSync out;
    std::thread caller([&] {
        while (!done) {
            const auto asked = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(P2PDeviceInfoSqlite::lock());
                benchmark::DoNotOptimize(P2PDeviceInfoSqlite::getItem(1));
            }
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
            out.longestWaitMs = std::max(out.longestWaitMs, ms);
            ++out.calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    out.stored = env().account->cloudDeviceListSync(true) == std::optional<int>(0);
    done = true;
    caller.join();
    env().sim.clearFault();
    out.stored = out.stored && P2PDeviceInfoSqlite::getP2PDeviceList().size() == size_t(kLargeList);
    return out;
}

void runLarge(benchmark::State& state, bool known) {
    env();
    largeListReply();
    if (known) {
        Env::freshStore();
        if (!largeSync().stored) {
            state.SkipWithError("the first sync did not store the list");
            return;
        }
    }
    double longest = 0;
    int calls = 0;
    for (auto _ : state) {
        if (!known) {
            state.PauseTiming();
            Env::freshStore();
            state.ResumeTiming();
        }
        const LargeSync r = largeSync();
        if (!r.stored) {
            state.SkipWithError("the sync did not store the list");
            return;
        }
        longest = std::max(longest, r.longestWaitMs);
        calls += r.calls;
    }
    state.counters["longest_wait_ms"] = longest;
    state.counters["calls_during_sync"] = benchmark::Counter(calls, benchmark::Counter::kAvgIterations);
    state.counters["reply_MB"] = double(largeListReply().size()) / 1e6;
    state.SetItemsProcessed(int64_t(state.iterations()) * kLargeList);
}

void BM_CloudListMergeLargeListNewDevices(benchmark::State& state) { runLarge(state, false); }
void BM_CloudListMergeLargeListKnownDevices(benchmark::State& state) { runLarge(state, true); }

} // namespace

BENCHMARK(BM_CloudListMergeLargeListNewDevices)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CloudListMergeLargeListKnownDevices)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CloudListMergeNewDevices)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CloudListMergeKnownDevices)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
