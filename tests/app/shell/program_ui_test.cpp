// The krymobile program itself: its options, and a screenshot run off screen.
#include "kry/BuildPaths.h"
#include "ShellTestHome.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct RunResult {
    int status = -1;
    std::string out;
};

RunResult run(const std::string& args) {
    RunResult r;
    std::string cmd = std::string(KRY_BINARY_DIR) + "/krymobile " + args + " 2>/dev/null";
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
    for (const char* opt : {"--home", "--screen", "--scale", "--headless", "--screenshot"})
        EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
    EXPECT_EQ(run("--bogus").status, 2);
    EXPECT_EQ(run("--screen wide --headless").status, 2);
    EXPECT_EQ(run("--scale 9 --headless").status, 2);
}

TEST_F(Program, AScreenshotRunSavesWhatTheWindowShowsAndSaysWhere) {
    ShellTestHome home;
    const std::string shot = home.dir() + "/shot.png";
    RunResult r = run("--home '" + home.dir() + "' --screen short --screenshot '" + shot + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("screenshot " + shot), std::string::npos) << r.out;
    rt::Image img = rt::ImageCodec::decodeFile(shot);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.width(), 640);
    EXPECT_EQ(img.height(), 960);
    // The program ran its start-up on that home.
    EXPECT_TRUE(rt::Files::isRegularFile(home.doc("AppInfo1.1.sqlite")));
    EXPECT_TRUE(rt::Files::isDirectory(home.doc("Photo")));
}

} // namespace
