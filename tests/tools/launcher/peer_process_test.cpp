// The peer launcher of tests/support, driven with small shell scripts as peers.
#include "support/PeerProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Returns the file's first line only, or an empty string when the file cannot be read.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

// True once `pid` no longer exists (init reaps orphans in its own time), within the deadline.
bool gone(pid_t pid, std::chrono::milliseconds timeout = 20s) {
    // Signal 0 only checks that the process exists; ESRCH means it is gone. Polled every 10 ms
    // until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace

TEST(PeerLauncher, StartReadsThePortLine) {
    PeerLauncher peers;
    ASSERT_FALSE(peers.home().empty());
    // start() waits for the first line, "port 4321", which becomes both p->port and the "port"
    // label; later lines stay readable through p->process.
    Peer* p = peers.start("fake", "/bin/sh", {"-c", "echo port 4321; echo ready-a; exec sleep 600"});
    ASSERT_TRUE(p) << peers.error();
    EXPECT_EQ(p->port, 4321);
    EXPECT_EQ(p->portOf("port"), 4321);
    EXPECT_TRUE(p->process.running());
    // rfind at position 0 is a prefix test: the first line starting with "ready".
    auto line = p->process.waitForLine([](const std::string& l) { return l.rfind("ready", 0) == 0; }, 30s);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "ready-a");
    // SIGTERM ends it.
    const int st = peers.stop(p);
    // The shell exec'd into sleep, which has no TERM handler, so the status shows death by SIGTERM
    // rather than an exit code.
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << PeerProcess::exitDescription(st);
}

TEST(PeerLauncher, BadStartsAreErrorsThatSayWhy) {
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::chrono::milliseconds deadline;
        const char* expected;  // part of the error
    };
    // Each case fails start() for another reason: a first line that is not a port line, a port
    // above 65535 (named in the error), port 0 (treated like any other line), an exit before any
    // port line, silence past the case's own deadline, a missing program (exit status 127), and an
    // empty program path.
    const std::vector<Case> cases = {
        {"other first line", "/bin/sh", {"-c", "echo hello; exec sleep 600"}, 60s, "unexpected output"},
        {"port out of range", "/bin/sh", {"-c", "echo port 70000; exec sleep 600"}, 60s, "port 70000"},
        {"port zero", "/bin/sh", {"-c", "echo port 0; exec sleep 600"}, 60s, "unexpected output"},
        {"exits first", "/bin/sh", {"-c", "echo starting >&2; exit 3"}, 60s, "exit status 3"},
        {"silent", "/bin/sh", {"-c", "exec sleep 600"}, 300ms, "within 300 ms"},
        {"not a program", "/nonexistent/peer", {}, 60s, "exit status 127"},
        {"not built", "", {}, 60s, "not built"},
    };
    for (const auto& c : cases) {
        PeerLauncher peers;
        EXPECT_EQ(peers.start(c.name, c.program, c.args, c.deadline), nullptr) << c.name;
        // The error must hold both the expected cause and the name given to start().
        EXPECT_NE(peers.error().find(c.expected), std::string::npos) << c.name << ": " << peers.error();
        EXPECT_NE(peers.error().find(c.name), std::string::npos) << peers.error();
    }
}

TEST(PeerLauncher, AFailedStartLeavesNoProcess) {
    PeerLauncher peers;
    const std::string pidFile = peers.home() + "/pid";
    // $$ is the shell's pid, which exec keeps for sleep; start fails after the 300 ms deadline and
    // that process must then vanish.
    EXPECT_EQ(peers.start("silent", "/bin/sh", {"-c", "echo $$ > " + pidFile + "; exec sleep 600"}, 300ms), nullptr);
    const std::string pid = readFile(pidFile);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(gone(pid_t(std::stoi(pid))));
}

// A peer that ignores SIGTERM, with a child of its own that holds its output open: stop() kills
// both after the grace period and returns.
TEST(PeerLauncher, StopKillsAPeerThatIgnoresTerm) {
    PeerLauncher peers;
    const std::string childFile = peers.home() + "/child";
    // trap '' TERM makes the shell ignore TERM; the background sleep shares the output pipe, so
    // the output stays open; the port line comes after the child's pid is written, so the file is
    // complete when start() returns; wait keeps the shell alive.
    Peer* p = peers.start("stubborn", "/bin/sh",
                          {"-c", "trap '' TERM; sleep 600 & echo $! > " + childFile + "; echo port 7; wait"});
    ASSERT_TRUE(p) << peers.error();
    const std::string child = readFile(childFile);
    ASSERT_FALSE(child.empty());
    // After a 300 ms grace period stop() falls back to SIGKILL.
    const int st = peers.stop(p, 300ms);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << PeerProcess::exitDescription(st);
    // The background child is killed as well, not left to hold the output open.
    EXPECT_TRUE(gone(pid_t(std::stoi(child))));
}

TEST(PeerLauncher, APeerThatHandlesTermExitsCleanly) {
    PeerLauncher peers;
    // The shell runs its trap only after the current sleep 1 ends, so it exits 0 within about a
    // second of the TERM.
    Peer* p = peers.start("polite", "/bin/sh", {"-c", "trap 'exit 0' TERM; echo port 9; while :; do sleep 1; done"});
    ASSERT_TRUE(p) << peers.error();
    const int st = peers.stop(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << PeerProcess::exitDescription(st);
}

TEST(PeerLauncher, TheLauncherStopsEveryPeerAndRemovesItsHome) {
    std::string home;
    std::vector<pid_t> pids;
    {
        PeerLauncher peers;
        home = peers.home();
        // A nested directory with a file in it, so removal of the home must be recursive.
        std::filesystem::create_directories(home + "/Documents/Photo");
        std::ofstream(home + "/Documents/Photo/a.png") << "x";
        for (int i = 0; i < 3; ++i) {
            // Each script prints a distinct port line: "port 10", "port 11", "port 12".
            Peer* p = peers.start("p" + std::to_string(i), "/bin/sh", {"-c", "echo port 1" + std::to_string(i) + "; exec sleep 600"});
            ASSERT_TRUE(p) << peers.error();
            pids.push_back(p->process.pid());
        }
    }
    // Leaving the scope ran the launcher's destructor, which stopped every peer and removed the
    // home with its contents.
    EXPECT_FALSE(std::filesystem::exists(home));
    // The short 1 s timeout holds only because the launcher reaps its own children instead of
    // leaving them to init.
    for (pid_t pid : pids) EXPECT_TRUE(gone(pid, 1s)) << pid;  // reaped by the launcher itself
}

TEST(PeerProcess, PassesEnvironmentAndKeepsOutputLines) {
    PeerProcess p;
    // The environment is given as NAME=value strings; the second output line has no final newline.
    ASSERT_TRUE(p.start("/bin/sh", {"-c", "echo \"v=$KRY_PEER_TEST\"; printf 'no newline at the end'"},
                        {"KRY_PEER_TEST=xyz"}));
    // A predicate that never holds makes waitUntil return false; the next line checks that the
    // output had ended.
    EXPECT_TRUE(p.waitUntil([](const std::vector<std::string>&) { return false; }, 30s) == false);
    EXPECT_TRUE(p.outputEnded());
    // Output that ends without a newline is still kept as a last line.
    EXPECT_EQ(p.lines(), (std::vector<std::string>{"v=xyz", "no newline at the end"}));
    const int st = p.stop();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << PeerProcess::exitDescription(st);
    // The first stop() returns the status; any later call returns -1.
    EXPECT_EQ(p.stop(), -1);  // once
}

TEST(PeerProcess, ParsesOnlyWellFormedPortLines) {
    // Only "port", one space and decimal digits from 1 to 65535 parse; every other line, including
    // other labels, gives 0.
    const std::vector<std::pair<std::string, uint16_t>> cases = {
        {"port 1", 1},    {"port 65535", 65535}, {"port 65536", 0}, {"port 0", 0},  {"port -1", 0},
        {"port 12a", 0},  {"port ", 0},          {"lan-port 5", 0}, {"port  5", 0}, {"port 123456", 0},
    };
    for (const auto& [line, port] : cases) EXPECT_EQ(parsePortLine(line), port) << line;
}
