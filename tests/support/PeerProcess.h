// Test peers as child processes (tools/devsim, tools/rendezvous, tools/cloudsim, or any program):
// PeerProcess runs one program and reads its standard output line by line; PeerLauncher keeps a
// temporary home folder and the peers of one test, and stops them when the test ends.
//
//   testsupport::PeerLauncher peers;
//   auto* dev = peers.devsim({"--channels", "4"});
//   ASSERT_TRUE(dev) << peers.error();
//   connect to 127.0.0.1:dev->port ...   (peers.home() is the app's home folder)
//
// A peer prints "port N" as its first line once it listens (N chosen by the OS: the peers listen on
// port 0 on loopback). Starting waits for that line with a deadline; a peer that exits, prints
// something else or stays silent is an error and is stopped. Stopping sends SIGTERM to the peer's
// process group, then SIGKILL after a grace period. Peers also die with the thread that started
// them (PR_SET_PDEATHSIG), so a crashed test leaves none behind: start them from the test's own
// thread. Standard error is shared with the test, so a peer's sanitizer reports show in its log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "TempHome.h"

namespace testsupport {

using namespace std::chrono_literals;

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts `program` (a path) with `args`, adding `env` (NAME=VALUE) to the environment. False,
    // with error(), when it cannot be started at all; a program that cannot be executed exits with
    // status 127.
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});

    // The first output line for which `match` holds, waiting up to `timeout`; nothing when the
    // deadline passes or the output ends first.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds timeout);
    // Waits until `ready` holds for the lines read so far (called again after each new line);
    // false when the deadline passes or the output ends (the peer exited) first.
    bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& ready,
                   std::chrono::milliseconds timeout);
    // The lines read so far.
    std::vector<std::string> lines() const;
    // The output has ended (normally: the peer exited).
    bool outputEnded() const;

    pid_t pid() const { return m_pid; }
    // Not yet exited (a peer that has exited stays unreaped until stop()).
    bool running();
    // SIGTERM to the peer's process group, the peer's SIGKILL when it is still there after
    // `grace`, then SIGKILL to what is left of its group; reaps it. Returns the wait status (see
    // exitDescription), -1 when nothing was started or it was already stopped.
    int stop(std::chrono::milliseconds grace = 10s);
    // The wait status once stopped.
    std::optional<int> status() const { return m_status; }
    static std::string exitDescription(int status);

    const std::string& error() const { return m_error; }

private:
    void readLoop(int fd, int wakeFd);
    bool hasExited();
    bool waitExit(std::chrono::milliseconds timeout);

    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_wake[2] = {-1, -1};
    std::optional<int> m_status;
    std::string m_error;
    std::thread m_reader;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
    bool m_ended = false;
};

// "port N" with 0 < N < 65536, or 0.
uint16_t parsePortLine(const std::string& line);

// The path of a test peer program built under the build tree's tools/ (for example "devsim"):
// $KRY_TOOLS_DIR/NAME when that is set, else tools/NAME in the nearest folder above this test
// program that has it. Empty when there is none.
std::string toolProgram(const std::string& name);

struct Peer {
    struct Endpoint {
        std::string label;  // "port", "lan-port", "listen", "relay", ...
        std::string address;
        uint16_t port = 0;
    };
    std::string name;
    uint16_t port = 0;  // the main port (the "port N" line, or the first endpoint)
    std::vector<Endpoint> endpoints;
    PeerProcess process;

    // The port of the first endpoint with that label, or 0.
    uint16_t portOf(const std::string& label, size_t nth = 0) const;
};

class PeerLauncher {
public:
    PeerLauncher();
    // Stops every peer (last started first) and removes the home folder.
    ~PeerLauncher();
    PeerLauncher(const PeerLauncher&) = delete;
    PeerLauncher& operator=(const PeerLauncher&) = delete;

    // The temporary home folder of this test's app.
    const std::string& home() const { return m_home.path(); }

    // Starts a peer that prints "port N" first. nullptr on failure, with error() saying why (the
    // peer is stopped). The peer lives until the launcher goes or stop(peer).
    Peer* start(const std::string& name, const std::string& program, const std::vector<std::string>& args,
                std::chrono::milliseconds deadline = 30s);
    // The general form: `ready` reads the lines so far, fills the peer's port and endpoints and
    // says whether they are all there (Ready), more must come (Waiting) or the output is wrong
    // (Failed); it is called again, on a cleared endpoint list, after each line.
    enum class Readiness { Waiting, Ready, Failed };
    using Ready = std::function<Readiness(const std::vector<std::string>& lines, Peer& peer)>;
    Peer* startUntil(const std::string& name, const std::string& program, const std::vector<std::string>& args,
                     const Ready& ready, std::chrono::milliseconds deadline = 30s);

    // tools/devsim with `args` (loopback, a port the OS chooses). Also reads "lan-port N" unless
    // "--no-lan" is among the args.
    Peer* devsim(const std::vector<std::string>& args = {}, std::chrono::milliseconds deadline = 30s);
    // tools/rendezvous on ports the OS chooses ("--port 0" unless args give one): endpoints
    // "listen" (one per listening address) and "relay" (unless "--no-relay").
    Peer* rendezvous(const std::vector<std::string>& args = {}, std::chrono::milliseconds deadline = 30s);
    // tools/cloudsim, once it exists: "port N" first.
    Peer* cloudsim(const std::vector<std::string>& args = {}, std::chrono::milliseconds deadline = 30s);

    // Stops one peer and forgets it; returns its wait status (-1 when unknown).
    int stop(Peer* peer, std::chrono::milliseconds grace = 10s);

    const std::string& error() const { return m_error; }

private:
    TempHome m_home;
    std::vector<std::unique_ptr<Peer>> m_peers;
    std::string m_error;
};

}  // namespace testsupport
