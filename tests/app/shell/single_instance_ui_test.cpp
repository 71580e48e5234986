// One program per data folder: a second start of krymobile on the folder of a running one brings
// the running one's window forward and ends, or, when there is no window to bring forward, says
// so and ends with status 1; it never opens the stores the first one writes.
#include "kry/BuildPaths.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/SingleInstance.h"
#include "support/PeerProcess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>
#include <thread>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace single_instance_ui_test {

namespace {

using namespace std::chrono_literals;

const std::string kProgram = std::string(KRY_BINARY_DIR) + "/krymobile";

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a command through the shell, as a user would start the program; stdout and stderr apart.
RunResult sh(const std::string& cmd, const std::string& scratch) {
    RunResult r;
    const std::string errFile = scratch + "/stderr.txt";
    FILE* p = ::popen((cmd + " 2>'" + errFile + "'").c_str(), "r");
    if (!p) return r;
    std::array<char, 512> buf;
    while (std::fgets(buf.data(), int(buf.size()), p)) r.out += buf.data();
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = rt::Files::readFile(errFile).value_or("");
    return r;
}

RunResult runProgram(const std::string& args, const std::string& scratch, const std::string& env = "") {
    return sh("env -u KRY_VERBOSE -u KRYMOBILE_HOME " + env + " '" + kProgram + "' " + args, scratch);
}

bool isSocket(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether a program answers on the socket `path`: a request it does not know gets a reply line
// (and does nothing else).
bool answers(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::write(fd, "hello\n", 6) == 6) {
        ::shutdown(fd, SHUT_WR);
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        answered = ::poll(&p, 1, 2000) == 1 && ::read(fd, &c, 1) == 1;
    }
    ::close(fd);
    return answered;
}

// Waits until the program running as `first` answers later starts on `home`: it binds its socket
// as it takes the folder, and answers once its display is open (seconds later on a loaded machine).
bool waitUntilListening(testsupport::PeerProcess& first, const std::string& home) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        if (!first.running()) return false;
        if (answers(rt::SingleInstance::socketPath(home))) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rt::Files::isRegularFile(kProgram)) GTEST_SKIP() << "krymobile is not built";
        m_home = m_temp.path() + "/data";
        m_scratch = m_temp.path() + "/scratch";
        ASSERT_TRUE(rt::Files::createDirectories(m_scratch));
    }
    testsupport::TempHome m_temp;
    std::string m_home, m_scratch;
};

TEST_F(SingleInstance, ASecondStartBesideOneWithoutAWindowIsRefusedAndTheFolderIsFreeOnceItEnds) {
    testsupport::PeerProcess first;
    ASSERT_TRUE(first.start(kProgram, {"--home", m_home, "--headless"}, {"KRY_VERBOSE="})) << first.error();
    ASSERT_TRUE(waitUntilListening(first, m_home)) << "the first start did not take its data folder";

    // A plain second start asks the first to come forward; it has no window, so it is refused.
    RunResult second = runProgram("--home '" + m_home + "' --headless", m_scratch);
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_NE(second.err.find("another krymobile (process " + std::to_string(first.pid()) +
                              ") is running on the data folder " + m_home),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("it has no window"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("--home"), std::string::npos) << second.err;

    // A screenshot run is refused too, before it writes anything.
    const std::string shot = m_scratch + "/shot.png";
    RunResult oneShot = runProgram("--home '" + m_home + "' --screenshot '" + shot + "'", m_scratch);
    EXPECT_EQ(oneShot.status, 1) << oneShot.err;
    EXPECT_NE(oneShot.err.find("is running on the data folder " + m_home), std::string::npos) << oneShot.err;
    EXPECT_FALSE(rt::Files::exists(shot));
    EXPECT_TRUE(first.running());

    // Another data folder is another program's business.
    RunResult elsewhere = runProgram("--home '" + m_temp.path() + "/other' --screenshot '" + shot + "'", m_scratch);
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_TRUE(rt::Files::isRegularFile(shot));

    // Once the first has ended, the folder is free again.
    first.stop();
    RunResult after = runProgram("--home '" + m_home + "' --screenshot '" + shot + "'", m_scratch);
    EXPECT_EQ(after.status, 0) << after.err;
}

TEST_F(SingleInstance, AFirstStartThatWasKilledLeavesNoLockBehind) {
    testsupport::PeerProcess first;
    ASSERT_TRUE(first.start(kProgram, {"--home", m_home, "--headless"}, {"KRY_VERBOSE="})) << first.error();
    ASSERT_TRUE(waitUntilListening(first, m_home));
    ::kill(first.pid(), SIGKILL);
    first.stop();
    // Its socket file stays behind; the lock went with the process.
    EXPECT_TRUE(isSocket(rt::SingleInstance::socketPath(m_home)));
    const std::string shot = m_scratch + "/shot.png";
    RunResult next = runProgram("--home '" + m_home + "' --screenshot '" + shot + "'", m_scratch);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(rt::Files::isRegularFile(shot));
}

// With a real window (an X server of the test's own), the second start brings the first one's
// window back after it was hidden, and ends with status 0.
TEST_F(SingleInstance, ASecondStartBringsTheRunningWindowForward) {
    if (sh("command -v Xvfb && command -v xdotool", m_scratch).status != 0)
        GTEST_SKIP() << "needs Xvfb and xdotool (packages xvfb and xdotool)";
    testsupport::PeerProcess xserver;
    ASSERT_TRUE(xserver.start("/bin/sh", {"-c", "exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 2>/dev/null"}))
        << xserver.error();
    auto number = xserver.waitForLine([](const std::string& l) { return !l.empty(); }, 30s);
    ASSERT_TRUE(number) << "Xvfb did not start";
    const std::string display = ":" + *number;
    const std::string env = "-u WAYLAND_DISPLAY DISPLAY=" + display + " SDL_VIDEODRIVER=x11";
    const std::string visible = "env DISPLAY=" + display + " xdotool search --onlyvisible --name '^krymobile$'";

    testsupport::PeerProcess first;
    ASSERT_TRUE(first.start(kProgram, {"--home", m_home, "--scale", "1"},
                            {"KRY_VERBOSE=", "DISPLAY=" + display, "SDL_VIDEODRIVER=x11"}))
        << first.error();
    ASSERT_TRUE(waitUntilListening(first, m_home));
    std::string window;
    for (auto end = std::chrono::steady_clock::now() + 60s; window.empty() && std::chrono::steady_clock::now() < end;) {
        RunResult found = sh(visible, m_scratch);
        if (found.status == 0) window = found.out.substr(0, found.out.find('\n'));
        else std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(window.empty()) << "the first start's window did not show";
    ASSERT_EQ(sh("env DISPLAY=" + display + " xdotool windowunmap --sync " + window, m_scratch).status, 0);
    ASSERT_NE(sh(visible, m_scratch).status, 0) << "the window is still visible";

    RunResult second = runProgram("--home '" + m_home + "'", m_scratch, env);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("its window was brought forward"), std::string::npos) << second.err;
    bool shown = false;
    for (auto end = std::chrono::steady_clock::now() + 30s; !shown && std::chrono::steady_clock::now() < end;) {
        shown = sh(visible, m_scratch).status == 0;
        if (!shown) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(shown) << "the window did not come back";
    EXPECT_TRUE(first.running());
    first.stop();
    xserver.stop();
}

} // namespace

}  // namespace single_instance_ui_test
