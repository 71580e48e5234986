// bench-links: tools_devsim PkgConfig::SQLITE3
// Program start to first screen: krymobile started off screen (--headless --first-screen) on a demo
// home like the one scripts/run prepares (a local device list holding a simulated recorder on
// loopback, the first-run chooser already answered), from the spawn to the line the program prints
// once its first screen is drawn. The program's exit is not on the clock.
//
// Counters: median_ms, p10_ms, p90_ms of that time over the iterations; main_median_ms the part
// from the start of main (as the program reports it), so that the rest is the dynamic loader and
// the libraries' own start-up. Each iteration starts the program once.
//
// KRY_STARTUP_PROGRAM names the program to time (default: this build's krymobile).
// KRY_STARTUP_BEFORE names a second program, such as a copy of an earlier build: both then run in
// turns (the order alternating), so that a before/after comparison shares one run and its load,
// and the counters come twice, before_* and after_*.
#include "kry/BuildPaths.h"
#include <benchmark/benchmark.h>

#include "bench/ChildRecorder.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Sample {
    double wallMs = 0;
    double mainMs = 0;
};

// The demo home: the local device list with the recorder at `port`, the chooser answered.
std::string makeDemoHome(int port) {
    char tmpl[] = "/tmp/kry-bench-startup-XXXXXX";
    std::string home = mkdtemp(tmpl);
    fs::create_directories(fs::path(home) / "Documents");
    fs::create_directories(fs::path(home) / "Library" / "Preferences");
    const fs::path db = fs::path(home) / "Documents" / "Kavo1.2.sqlite";
    fs::copy_file(fs::path(KRY_BINARY_DIR) / "resources" / "databases" / "Kavo1.2.sqlite", db);
    sqlite3* h = nullptr;
    if (sqlite3_open(db.c_str(), &h) == SQLITE_OK) {
        std::string sql =
            "INSERT INTO DeviceInfo (p2p, pushtype, devname, uuid, IP, domain, userName, passwd, port, chnNum, "
            "online, photoPath, remark) VALUES ('0', '0', 'Demo recorder', '', '127.0.0.1', '', 'admin', '123456', '" +
            std::to_string(port) + "', '4', '0', '', 'demo recorder');";
        sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(h);
    std::ofstream(fs::path(home) / "Library" / "Preferences" / "defaults.json")
        << "{\"is_default\": \"false\", \"webaccloggedout\": \"0\"}\n";
    return home;
}

// Starts `program` on `home` and waits for its first-screen line; false when none came.
bool timeOnce(const std::string& program, const std::string& home, Sample* out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{program, "--home", home, "--headless", "--first-screen"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    std::string text;
    char buf[256];
    bool found = false;
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
        const size_t at = text.find("first screen");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            found = true;
            break;
        }
    }
    const auto end = std::chrono::steady_clock::now();
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    if (!found) return false;
    out->wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    out->mainMs = std::atof(text.c_str() + text.find("first screen") + 12);
    return true;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1) + 0.5)];
}

void report(benchmark::State& state, const std::string& prefix, const std::vector<Sample>& samples) {
    std::vector<double> wall, inMain;
    for (const auto& s : samples) {
        wall.push_back(s.wallMs);
        inMain.push_back(s.mainMs);
    }
    state.counters[prefix + "median_ms"] = quantile(wall, 0.5);
    state.counters[prefix + "p10_ms"] = quantile(wall, 0.1);
    state.counters[prefix + "p90_ms"] = quantile(wall, 0.9);
    state.counters[prefix + "main_median_ms"] = quantile(inMain, 0.5);
}

void BM_StartToFirstScreen(benchmark::State& state) {
    devsim::Settings s;
    s.lan_search = false;
    ChildRecorder rec(s);
    if (rec.port == 0) {
        state.SkipWithError("the simulated recorder did not start");
        return;
    }
    const char* env = std::getenv("KRY_STARTUP_PROGRAM");
    const std::string after = env && *env ? env : std::string(KRY_BINARY_DIR) + "/krymobile";
    const char* beforeEnv = std::getenv("KRY_STARTUP_BEFORE");
    const std::string before = beforeEnv ? beforeEnv : "";
    const std::string home = makeDemoHome(rec.port);

    // A first start of each copies the database templates and warms the file cache.
    Sample warm;
    if (!timeOnce(after, home, &warm) || (!before.empty() && !timeOnce(before, home, &warm))) {
        state.SkipWithError("the program drew no first screen");
        fs::remove_all(home);
        return;
    }
    std::vector<Sample> afterSamples, beforeSamples;
    bool beforeFirst = false;
    for (auto _ : state) {
        Sample a, b;
        bool ok = true;
        if (!before.empty() && beforeFirst) ok = timeOnce(before, home, &b);
        ok = ok && timeOnce(after, home, &a);
        if (ok && !before.empty() && !beforeFirst) ok = timeOnce(before, home, &b);
        if (!ok) {
            state.SkipWithError("the program drew no first screen");
            break;
        }
        state.SetIterationTime(a.wallMs / 1000);
        afterSamples.push_back(a);
        if (!before.empty()) beforeSamples.push_back(b);
        beforeFirst = !beforeFirst;
    }
    if (before.empty()) {
        report(state, "", afterSamples);
    } else {
        report(state, "after_", afterSamples);
        report(state, "before_", beforeSamples);
    }
    fs::remove_all(home);
}
BENCHMARK(BM_StartToFirstScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
