// The krymobile program itself: its options, and a screenshot run off screen.
#include "kry/BuildPaths.h"
#include "kry/Version.h"
#include "support/ShellTestHome.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct RunResult {
    int status = -1;
    std::string out;
};

// Runs the program (without KRY_VERBOSE, as a user would, plus the variables of `env`); its stderr
// goes to `errFile` when given.
RunResult run(const std::string& args, const std::string& errFile = "/dev/null", const std::string& env = "") {
    RunResult r;
    std::string cmd = "env -u KRY_VERBOSE " + env + " " + std::string(KRY_BINARY_DIR) + "/krymobile " + args + " 2>'" +
                      errFile + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 512> buf;
    while (std::fgets(buf.data(), int(buf.size()), p)) r.out += buf.data();
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rt::Files::isRegularFile(std::string(KRY_BINARY_DIR) + "/krymobile"))
            GTEST_SKIP() << "krymobile is not built";
    }
};

TEST_F(Program, HelpAndBadArguments) {
    RunResult help = run("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* opt : {"--home", "--screen", "--scale", "--headless", "--screenshot", "--verbose", "--first-screen", "1.5"})
        EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
    EXPECT_EQ(help.out.rfind(std::string("krymobile ") + KRY_VERSION + "\n", 0), 0u) << help.out;
    EXPECT_EQ(run("-h").out, help.out);
}

// A bad argument ends the program with status 2 and one line on stderr that names it and points at
// --help (not the whole usage); nothing starts.
TEST_F(Program, ABadArgumentSaysWhatInOneLineAndPointsAtHelp) {
    ShellTestHome home;
    const std::string err = home.dir() + "/stderr.txt";
    struct Case {
        const char* args;
        const char* names;
    };
    const Case cases[] = {
        {"--bogus", "--bogus"},
        {"--headless --home", "--home"},
        {"--screen wide --headless", "--screen"},
        {"--scale 9 --headless", "--scale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = run(c.args, err);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const std::string errors = rt::Files::readFile(err).value_or("");
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_EQ(errors.rfind("krymobile: ", 0), 0u) << errors;
        EXPECT_NE(errors.find(c.names), std::string::npos) << errors;
        EXPECT_NE(errors.find("see krymobile --help"), std::string::npos) << errors;
    }
}

// Without --headless, a display that can't be opened ends the program at once with a reason, instead
// of running it without a window; --headless still runs without one.
TEST_F(Program, AWindowThatCannotOpenIsARefusedStartThatSaysWhy) {
    ShellTestHome home;
    // An X display number nobody serves.
    int free = 99;
    while (rt::Files::exists("/tmp/.X11-unix/X" + std::to_string(free)) || rt::Files::exists("/tmp/.X" + std::to_string(free) + "-lock"))
        ++free;
    const std::string unserved = ":" + std::to_string(free);
    struct Case {
        std::string env;
        std::string why;
    };
    const Case cases[] = {
        {"DISPLAY=" + unserved, "DISPLAY=" + unserved},
        {"-u DISPLAY", "neither DISPLAY nor WAYLAND_DISPLAY is set"},
    };
    const std::string err = home.dir() + "/stderr.txt";
    for (const auto& c : cases) {
        // The time limit only ends a program that failed to end by itself (status 124).
        const std::string env = "-u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " + c.env + " timeout 30";
        RunResult r = run("--home '" + home.dir() + "'", err, env);
        const std::string errors = rt::Files::readFile(err).value_or("");
        EXPECT_EQ(r.status, 1) << c.env << ": " << errors;
        EXPECT_NE(errors.find("krymobile: cannot open a window (" + c.why + ")"), std::string::npos) << errors;
        EXPECT_NE(errors.find("--headless"), std::string::npos) << errors;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    RunResult headless = run("--home '" + home.dir() + "' --headless --first-screen", err,
                             "-u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=" + unserved);
    EXPECT_EQ(headless.status, 0) << rt::Files::readFile(err).value_or("");
}

TEST_F(Program, AScreenshotRunSavesWhatTheWindowShowsAndSaysWhere) {
    ShellTestHome home;
    const std::string shot = home.dir() + "/shot.png";
    const std::string err = home.dir() + "/stderr.txt";
    RunResult r = run("--home '" + home.dir() + "' --screen short --screenshot '" + shot + "'", err);
    EXPECT_EQ(r.status, 0) << r.out;
    // stdout says where the picture is, and nothing else.
    EXPECT_EQ(r.out, "screenshot " + shot + "\n");
    // The device library's diagnostics (the rendezvous client's among them) stay off stderr.
    std::string errors = rt::Files::readFile(err).value_or("");
    for (const char* chatty : {"P2P", "Start Connect", "rendezvous"})
        EXPECT_EQ(errors.find(chatty), std::string::npos) << errors;
    rt::Image img = rt::ImageCodec::decodeFile(shot);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.width(), 640);
    EXPECT_EQ(img.height(), 960);
    // The program ran its start-up on that home.
    EXPECT_TRUE(rt::Files::isRegularFile(home.doc("AppInfo1.1.sqlite")));
    EXPECT_TRUE(rt::Files::isDirectory(home.doc("Photo")));
}

TEST_F(Program, AFirstScreenRunSaysWhenItDrewAndLoadsNoLibraryOnlyLaterScreensUse) {
    ShellTestHome home;
    const std::string err = home.dir() + "/stderr.txt";
    RunResult r = run("--home '" + home.dir() + "' --headless --first-screen", err);
    EXPECT_EQ(r.status, 0) << r.out;
    double ms = -1;
    char rest = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "first screen %lf ms\n%c", &ms, &rest), 1) << r.out;
    EXPECT_GT(ms, 0);
    EXPECT_TRUE(rt::Files::isRegularFile(home.doc("AppInfo1.1.sqlite")));

    // Decoders, the movie player, HTTP, object-storage hashes and the QR-code reader open their
    // libraries when first used: none is loaded by a start that only shows the home screen. The
    // dynamic loader names every library it loads on stderr.
    RunResult traced = run("--home '" + home.dir() + "' --headless --first-screen", err, "LD_DEBUG=files");
    EXPECT_EQ(traced.status, 0);
    const std::string loads = rt::Files::readFile(err).value_or("");
    ASSERT_NE(loads.find("file=libc.so.6"), std::string::npos) << "no loader diagnostics";
    for (const char* lib : {"libavcodec.so", "libavformat.so", "libcurl.so", "libcrypto.so", "libzbar.so"})
        EXPECT_EQ(loads.find(std::string("file=") + lib), std::string::npos) << lib << " was loaded";
}

} // namespace
