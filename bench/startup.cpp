// bench-links: tools_devsim PkgConfig::SQLITE3
// Program start to first screen: krymobile started with --first-screen on a demo home like the one
// scripts/run prepares (a local device list holding a simulated recorder on loopback, the first-run
// chooser already answered), from the spawn to the line the program prints once its first screen
// is drawn. The program's exit is not on the clock.
//
// BM_StartToFirstScreen: off screen (--headless). Counters: median_ms, p10_ms, p90_ms of that
// time over the iterations; main_median_ms the part from the start of main (as the program reports
// it), so that the rest is the dynamic loader and the libraries' own start-up; cpu_median_ms the
// CPU time the process had used by its first screen (all its threads, the loader included).
//
// BM_BesideTrivialSdl/MODE: the same start side by side with bench/trivial_sdl, a plain SDL program
// that shows one frame of the same size with the same SDL settings and reports the same line. Each
// iteration is one round that starts both, the order alternating from round to round. MODE 0: both
// off screen; 1: both in a window of one X server (Xvfb, started by the benchmark; skipped without
// it), the renderer SDL chooses there; 2: the same with SDL's software renderer
// (SDL_RENDER_DRIVER=software). Counters: program_cpu_ms and trivial_cpu_ms (medians of the CPU
// time at the first screen), cpu_ratio (the first over the second), ratio_min and ratio_max (the
// rounds' own ratios), program_ms and trivial_ms (medians of the wall time). Each round is also
// printed on stderr.
//
// KRY_STARTUP_PROGRAM names the program to time (default: this build's krymobile).
// KRY_STARTUP_BEFORE names a second program, such as a copy of an earlier build: both then run in
// turns (the order alternating), so that a before/after comparison shares one run and its load,
// and the counters come twice, before_* and after_* (BesideTrivialSdl: before_cpu_ratio too).
// KRY_STARTUP_CPU=N runs the programs pinned to CPU N (the X server is not pinned).
// A program that reports no CPU time (an older build) is measured by its whole run instead, its exit
// included; the counter cpu_from_exit is then 1.
//
// The instructions of one start, repeatably on a loaded machine:
//   valgrind --tool=callgrind build/bench/krymobile --home HOME --headless --first-screen
//   valgrind --tool=callgrind build/bench/bench/trivial_sdl --headless
#include "kry/BuildPaths.h"
#include <benchmark/benchmark.h>

#include "bench/ChildRecorder.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Sample {
    double wallMs = 0;
    double mainMs = 0;
    double cpuMs = 0;
    bool cpuFromExit = false; // the program reported no CPU time: its whole run's was taken
    int width = 0, height = 0;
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

// This process's environment with `changes` applied ("NAME=value" sets, "NAME" alone removes).
std::vector<std::string> environment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& c : changes) {
        const std::string name = c.substr(0, c.find('='));
        env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& v) { return v.rfind(name + "=", 0) == 0; }),
                  env.end());
        if (c.find('=') != std::string::npos) env.push_back(c);
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The number after `key` in `text`, if any.
std::optional<double> numberAfter(const std::string& text, const char* key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::atof(text.c_str() + at + std::strlen(key));
}

// Starts `args` (args[0] the program) and waits for its first-screen line; false when none came.
bool timeOnce(std::vector<std::string> args, std::vector<std::string> env, Sample* out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto argv = pointers(args);
    auto envp = pointers(env);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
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
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!found) return false;
    const std::string line = text.substr(text.find("first screen"));
    out->wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    out->mainMs = numberAfter(line, "first screen").value_or(0);
    if (auto cpu = numberAfter(line, " cpu ")) {
        out->cpuMs = *cpu;
        out->cpuFromExit = false;
    } else {
        auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
        out->cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
        out->cpuFromExit = true;
    }
    out->width = out->height = 0;
    if (size_t at = line.find(" size "); at != std::string::npos)
        std::sscanf(line.c_str() + at + 6, "%dx%d", &out->width, &out->height);
    return true;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1) + 0.5)];
}

template <class F> std::vector<double> each(const std::vector<Sample>& samples, F f) {
    std::vector<double> out;
    for (const auto& s : samples) out.push_back(f(s));
    return out;
}

void report(benchmark::State& state, const std::string& prefix, const std::vector<Sample>& samples) {
    auto wall = each(samples, [](const Sample& s) { return s.wallMs; });
    state.counters[prefix + "median_ms"] = quantile(wall, 0.5);
    state.counters[prefix + "p10_ms"] = quantile(wall, 0.1);
    state.counters[prefix + "p90_ms"] = quantile(wall, 0.9);
    state.counters[prefix + "main_median_ms"] = quantile(each(samples, [](const Sample& s) { return s.mainMs; }), 0.5);
    state.counters[prefix + "cpu_median_ms"] = quantile(each(samples, [](const Sample& s) { return s.cpuMs; }), 0.5);
    if (!samples.empty() && samples.front().cpuFromExit) state.counters[prefix + "cpu_from_exit"] = 1;
}

// The programs to time: the one named (or this build's) and, when asked, an earlier one.
struct Programs {
    std::string after;
    std::string before;
    static Programs fromEnvironment() {
        const char* env = std::getenv("KRY_STARTUP_PROGRAM");
        const char* beforeEnv = std::getenv("KRY_STARTUP_BEFORE");
        return {env && *env ? env : std::string(KRY_BINARY_DIR) + "/krymobile", beforeEnv ? beforeEnv : ""};
    }
};

// Pins this thread, and so the programs it starts, to the CPU KRY_STARTUP_CPU names.
void pinWhenAsked() {
    const char* cpu = std::getenv("KRY_STARTUP_CPU");
    if (!cpu || !*cpu) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(std::atoi(cpu), &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("bench_startup: KRY_STARTUP_CPU");
}

void unpin() {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
    sched_setaffinity(0, sizeof set, &set);
}

void BM_StartToFirstScreen(benchmark::State& state) {
    devsim::Settings s;
    s.lan_search = false;
    ChildRecorder rec(s);
    if (rec.port == 0) {
        state.SkipWithError("the simulated recorder did not start");
        return;
    }
    const Programs programs = Programs::fromEnvironment();
    const std::string home = makeDemoHome(rec.port);
    auto args = [&](const std::string& program) {
        return std::vector<std::string>{program, "--home", home, "--headless", "--first-screen"};
    };
    const auto env = environment({});
    pinWhenAsked();

    // A first start of each copies the database templates and warms the file cache.
    Sample warm;
    if (!timeOnce(args(programs.after), env, &warm) ||
        (!programs.before.empty() && !timeOnce(args(programs.before), env, &warm))) {
        state.SkipWithError("the program drew no first screen");
        fs::remove_all(home);
        unpin();
        return;
    }
    std::vector<Sample> afterSamples, beforeSamples;
    bool beforeFirst = false;
    const bool withBefore = !programs.before.empty();
    for (auto _ : state) {
        Sample a, b;
        bool ok = true;
        if (withBefore && beforeFirst) ok = timeOnce(args(programs.before), env, &b);
        ok = ok && timeOnce(args(programs.after), env, &a);
        if (ok && withBefore && !beforeFirst) ok = timeOnce(args(programs.before), env, &b);
        if (!ok) {
            state.SkipWithError("the program drew no first screen");
            break;
        }
        state.SetIterationTime(a.wallMs / 1000);
        afterSamples.push_back(a);
        if (withBefore) beforeSamples.push_back(b);
        beforeFirst = !beforeFirst;
    }
    if (!withBefore) {
        report(state, "", afterSamples);
    } else {
        report(state, "after_", afterSamples);
        report(state, "before_", beforeSamples);
    }
    fs::remove_all(home);
    unpin();
}
BENCHMARK(BM_StartToFirstScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// An X server of the benchmark's own (Xvfb), ended with it.
class XServer {
public:
    bool start() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1600x1400x24"};
        auto argv = pointers(args);
        int rc = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            m_pid = -1;
            close(fds[0]);
            return false;
        }
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return false;
        m_display = ":" + number;
        return true;
    }
    const std::string& display() const { return m_display; }
    ~XServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

void BM_BesideTrivialSdl(benchmark::State& state) {
    const int mode = int(state.range(0));
    const bool windowed = mode != 0;
    XServer xserver;
    std::vector<std::string> changes;
    if (windowed) {
        if (!xserver.start()) {
            state.SkipWithError("no X server (Xvfb) could be started");
            return;
        }
        changes = {"DISPLAY=" + xserver.display(), "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11"};
        if (mode == 2) changes.push_back("SDL_RENDER_DRIVER=software");
    }
    const auto env = environment(changes);
    devsim::Settings s;
    s.lan_search = false;
    ChildRecorder rec(s);
    if (rec.port == 0) {
        state.SkipWithError("the simulated recorder did not start");
        return;
    }
    const Programs programs = Programs::fromEnvironment();
    const std::string trivial = std::string(KRY_BINARY_DIR) + "/bench/trivial_sdl";
    const std::string home = makeDemoHome(rec.port);
    auto programArgs = [&](const std::string& program) {
        std::vector<std::string> a{program, "--home", home, "--first-screen", "--scale", "2"};
        if (!windowed) a.push_back("--headless");
        return a;
    };
    pinWhenAsked();

    // A first start of each copies the database templates, warms the file cache and tells the
    // window's size, which the trivial program then opens too.
    Sample warm;
    if (!timeOnce(programArgs(programs.after), env, &warm) ||
        (!programs.before.empty() && !timeOnce(programArgs(programs.before), env, &warm))) {
        state.SkipWithError("the program drew no first screen");
        fs::remove_all(home);
        unpin();
        return;
    }
    std::string size = warm.width > 0 && warm.height > 0
                           ? std::to_string(warm.width) + "x" + std::to_string(warm.height)
                           : std::string("640x1136");
    std::vector<std::string> trivialArgs{trivial, "--size", size};
    if (!windowed) trivialArgs.push_back("--headless");
    if (!timeOnce(trivialArgs, env, &warm)) {
        state.SkipWithError("trivial_sdl drew no first screen");
        fs::remove_all(home);
        unpin();
        return;
    }

    // The programs of a round, rotated by one from round to round.
    struct Entry {
        const char* name;
        std::vector<std::string> args;
        std::vector<Sample> samples;
    };
    std::vector<Entry> entries{{"krymobile", programArgs(programs.after), {}}, {"trivial_sdl", trivialArgs, {}}};
    if (!programs.before.empty()) entries.push_back({"before", programArgs(programs.before), {}});
    std::vector<double> ratios, beforeRatios;
    size_t round = 0;
    for (auto _ : state) {
        Sample got[3];
        bool ok = true;
        for (size_t k = 0; k < entries.size() && ok; ++k) {
            const size_t i = (round + k) % entries.size();
            ok = timeOnce(entries[i].args, env, &got[i]);
        }
        if (!ok) {
            state.SkipWithError("a program drew no first screen");
            break;
        }
        state.SetIterationTime(got[0].wallMs / 1000);
        for (size_t i = 0; i < entries.size(); ++i) entries[i].samples.push_back(got[i]);
        const double ratio = got[1].cpuMs > 0 ? got[0].cpuMs / got[1].cpuMs : 0;
        ratios.push_back(ratio);
        std::fprintf(stderr, "round %zu: krymobile cpu %.1f ms (%.1f ms wall), trivial_sdl cpu %.1f ms (%.1f ms wall): %.2fx",
                     round + 1, got[0].cpuMs, got[0].wallMs, got[1].cpuMs, got[1].wallMs, ratio);
        if (entries.size() > 2) {
            const double before = got[1].cpuMs > 0 ? got[2].cpuMs / got[1].cpuMs : 0;
            beforeRatios.push_back(before);
            std::fprintf(stderr, "; before cpu %.1f ms (%.1f ms wall): %.2fx", got[2].cpuMs, got[2].wallMs, before);
        }
        std::fprintf(stderr, "\n");
        ++round;
    }
    auto cpu = [](const Entry& e) { return quantile(each(e.samples, [](const Sample& s) { return s.cpuMs; }), 0.5); };
    auto wall = [](const Entry& e) { return quantile(each(e.samples, [](const Sample& s) { return s.wallMs; }), 0.5); };
    state.counters["program_cpu_ms"] = cpu(entries[0]);
    state.counters["trivial_cpu_ms"] = cpu(entries[1]);
    state.counters["cpu_ratio"] = cpu(entries[1]) > 0 ? cpu(entries[0]) / cpu(entries[1]) : 0;
    state.counters["ratio_min"] = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
    state.counters["program_ms"] = wall(entries[0]);
    state.counters["trivial_ms"] = wall(entries[1]);
    if (!entries[0].samples.empty() && entries[0].samples.front().cpuFromExit) state.counters["cpu_from_exit"] = 1;
    if (entries.size() > 2) {
        state.counters["before_cpu_ms"] = cpu(entries[2]);
        state.counters["before_cpu_ratio"] = cpu(entries[1]) > 0 ? cpu(entries[2]) / cpu(entries[1]) : 0;
    }
    fs::remove_all(home);
    unpin();
}
BENCHMARK(BM_BesideTrivialSdl)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);

} // namespace
