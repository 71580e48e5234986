// The SDK's log: quiet diagnostics unless verbose, errors always, the switch from the program's
// arguments and the environment, and the sink that tests read lines from.
#include "sdk/base/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each test starts from whatever verbosity was already set. TearDown removes any sink, restores
// that verbosity and unsets KRY_VERBOSE, so later tests see neither this test's settings nor its
// environment.
struct LogState : ::testing::Test {
    bool wasVerbose = kryLogIsVerbose();
    void TearDown() override {
        kryLogSetSink(nullptr);
        kryLogSetVerbose(wasVerbose);
        unsetenv("KRY_VERBOSE");
    }
    // Runs write with gtest's stderr capture on and returns exactly what reached stderr, newlines
    // included, so a test can compare the printed lines as one string.
    static std::string stderrOf(void (*write)()) {
        ::testing::internal::CaptureStderr();
        write();
        return ::testing::internal::GetCapturedStderr();
    }
};

// One diagnostic without a trailing newline and one error with one. The expected outputs show that
// each line ends with a single newline either way, while a sink gets the line with no newline at
// all.
void writeBoth() {
    kryLog(LogTag::P2P, "P2P: no answer from the rendezvous server, starting over");
    kryLogError(LogTag::Net, "eventfd Error:%s\n", "Too many open files");
}

}  // namespace

TEST_F(LogState, QuietShowsErrorsOnlyAndVerboseShowsBoth) {
    kryLogSetVerbose(false);
    EXPECT_EQ(stderrOf(writeBoth), "eventfd Error:Too many open files\n");
    kryLogSetVerbose(true);
    EXPECT_EQ(stderrOf(writeBoth),
              "P2P: no answer from the rendezvous server, starting over\neventfd Error:Too many open files\n");
}

TEST_F(LogState, ArgumentsAndEnvironmentChooseVerbosity) {
    struct Case {
        std::vector<std::string> args;
        const char* env;  // null: unset
        bool verbose;
    };
    // Arguments win over the environment, so --verbose with KRY_VERBOSE=0 stays verbose. Only the
    // exact word --verbose counts, not --verbosely, and a variable that is empty or 0 means quiet.
    for (const Case& c : std::vector<Case>{{{}, nullptr, false},
                                           {{"--home", "/x", "--verbose"}, nullptr, true},
                                           {{}, "1", true},
                                           {{}, "0", false},
                                           {{}, "", false},
                                           {{"--verbose"}, "0", true},
                                           {{"--verbosely"}, nullptr, false}}) {
        if (c.env) setenv("KRY_VERBOSE", c.env, 1);
        else unsetenv("KRY_VERBOSE");
        // Starting from the opposite value means the check can only pass if kryLogConfigure itself
        // set the verbosity.
        kryLogSetVerbose(!c.verbose);
        kryLogConfigure(c.args);
        EXPECT_EQ(kryLogIsVerbose(), c.verbose) << (c.args.empty() ? "" : c.args.back()) << " env " << (c.env ? c.env : "-");
    }
}

TEST_F(LogState, SinkReceivesEveryLineWithItsLevelAndNothingReachesStderr) {
    kryLogSetVerbose(false);
    std::vector<std::pair<LogLevel, std::string>> lines;
    kryLogSetSink([&](LogTag, LogLevel level, const std::string& line) { lines.emplace_back(level, line); });
    EXPECT_EQ(stderrOf(writeBoth), "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::make_pair(LogLevel::Diagnostic, std::string("P2P: no answer from the rendezvous server, starting over")));
    EXPECT_EQ(lines[1], std::make_pair(LogLevel::Error, std::string("eventfd Error:Too many open files")));
    // A line longer than the first buffer arrives whole.
    lines.clear();
    // 3000 characters go through a %s format, and the sink must get all of them, not a cut-off
    // first buffer.
    kryLog(LogTag::Sdk, "%s", std::string(3000, 'x').c_str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second.size(), 3000u);
    kryLogSetSink(nullptr);
    EXPECT_EQ(stderrOf(writeBoth), "eventfd Error:Too many open files\n");
}
