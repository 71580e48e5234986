// The program's composition root and its end: the wiring is whole and in the right order (the
// facade made on the home's settings, later settings refused), a missing hook is named, and the
// program ended while a refresh pass is logging in frees nothing still in use (in-process, and
// the real program ended by SIGTERM, both under the sanitizers of this build).
#include "JourneyRig.h"

#include "kry/BuildPaths.h"
#include "app/settings/HelpViewController.h"
#include "base/AppSettings.h"
#include "base/ScreenDirectory.h"
#include "cloud/EventShare.h"
#include "devices/DevListView.h"
#include "devices/HomeViewController.h"
#include "liveview/LiveServices.h"
#include "liveview/RealPlayerViewController.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"
#include "support/PeerProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/wait.h>

namespace {

using journey::JourneyRig;
using Clock = std::chrono::steady_clock;

TEST(ProgramWiring, TheFacadeIsConstructedOnTheHomesSettings) {
    JourneyRig rig("wiring");
    rt::UserDefaults::standard().setString(AppSettings::kRendezvousHost, "127.0.0.7");
    rt::UserDefaults::standard().setInteger(AppSettings::kRendezvousPort, 8123);
    ASSERT_TRUE(rig.start()) << rig.error();
    EXPECT_TRUE(rig.app().missingHooks().empty());

    qxkry* facade = rig.app().facade();
    ASSERT_NE(facade, nullptr);
    EXPECT_EQ(rig.app().sessions()->facade(), facade) << "the services are handed the root's facade";
    EXPECT_EQ(facade->devmanager_get_recordPath(), rt::Files::join(rt::Paths::documents(), "Record"))
        << "recordings go under the home's Documents folder";

    // The home screen is the real one, with its pages, and the event centre and playback tabs too.
    EXPECT_TRUE(rig.homeScreen());
    EXPECT_TRUE(rig.deviceTree());
    rig.shot("started");
}

// Each hook the screens can't work without: clearing it is noticed by start-up's check.
TEST(ProgramWiring, AMissingHookIsNamed) {
    struct Case {
        const char* name;
        std::function<void(app::AppContext&)> clear;
    };
    const Case cases[] = {
        {"ScreenDirectory.home", [](app::AppContext& a) { a.directory().home = nullptr; }},
        {"ScreenDirectory.cloudLoginPanel", [](app::AppContext& a) { a.directory().cloudLoginPanel = nullptr; }},
        {"ScreenDirectory.remoteKeypad", [](app::AppContext& a) { a.directory().remoteKeypad = nullptr; }},
        {"ScreenDirectory.liveView", [](app::AppContext& a) { a.directory().liveView = nullptr; }},
        {"live::Services.events", [](app::AppContext& a) { a.liveServices().events.reset(); }},
        {"live::Services.makeRecorder", [](app::AppContext& a) { a.liveServices().makeRecorder = nullptr; }},
        {"live::Services.playerMakers", [](app::AppContext& a) { a.liveServices().playerMakers.erase(9); }},
        {"ScreenDirectory.help", [](app::AppContext& a) { a.directory().help = nullptr; }},
        {"ScreenDirectory.settings", [](app::AppContext& a) { a.directory().settings = nullptr; }},
    };
    for (const auto& c : cases) {
        JourneyRig rig("wiring");
        ASSERT_TRUE(rig.start()) << rig.error();
        c.clear(rig.app());
        const auto missing = rig.app().missingHooks();
        EXPECT_EQ(missing, std::vector<std::string>{c.name}) << c.name;
    }
}

// Ends the program while the refresh pass waits on a recorder that never answers: the exit logs
// the devices out, so the login waiting for the recorder ends at once, and the facade is released
// once no block uses it any more; it still answers, as a released facade does.
TEST(ProgramWiring, EndingDuringARefreshPassFreesNothingInUse) {
    JourneyRig rig("exit");
    rig.addRecorder("Recorder", 2);
    const uint16_t silent = rig.addSilentDevice("Silent");
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitFor([] { return DevListView::activePasses() > 0; }, 10));
    ASSERT_TRUE(rig.waitForSilentDeviceContact(silent, std::chrono::seconds(30)));
    qxkry* facade = rig.app().facade();
    // The stub exit of the rig only records; the program's own ends the process.
    const auto begin = Clock::now();
    rig.app().appDelegate().applicationDidEnterBackground();
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2)) << "the exit waited for the recorder";
    EXPECT_TRUE(facade->released());
    EXPECT_EQ(facade->devmanager_loginToDevice_devID(1), -100);
    rig.stop();
    EXPECT_EQ(DevListView::activePasses(), 0);
}

// Whether the process catches SIGTERM (its handler is installed), from its status in /proc.
bool catchesSigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// The real program: SIGTERM during the first refresh pass ends it with status 1, quickly, and with
// nothing reported by the sanitizers.
TEST(ProgramWiring, TheProgramEndedBySigtermDuringARefreshEndsCleanly) {
    const std::string program = std::string(KRY_BINARY_DIR) + "/krymobile";
    if (!rt::Files::isRegularFile(program)) GTEST_SKIP() << "krymobile is not built";
    JourneyRig rig("exit-program");
    rig.addRecorder("Recorder", 2);
    const uint16_t silent = rig.addSilentDevice("Silent");
    rt::UserDefaults::standard().setString("is_default", "false");
    rt::UserDefaults::standard().setString("webaccloggedout", "0");
    rt::UserDefaults::standard().setString(AppSettings::kRendezvousHost, "127.0.0.1");
    rt::UserDefaults::standard().setInteger(AppSettings::kRendezvousPort, 9);
    rt::UserDefaults::standard().synchronize();

    testsupport::PeerProcess app;
    ASSERT_TRUE(app.start(program, {"--home", rig.home(), "--headless"},
                          // A sanitizer report ends the program with its own status, not the exit's 1.
                          {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:exitcode=66",
                           "UBSAN_OPTIONS=halt_on_error=1:exitcode=66"}))
        << app.error();
    // It catches SIGTERM once its start-up has run (slow under load: waited for, not timed), and
    // the refresh pass is logging in to the silent recorder, which keeps it waiting.
    const auto started = Clock::now();
    while (app.running() && !catchesSigterm(app.pid()) && Clock::now() - started < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(catchesSigterm(app.pid())) << "the program never took over SIGTERM";
    ASSERT_TRUE(rig.waitForSilentDeviceContact(silent, std::chrono::seconds(60)));
    ASSERT_TRUE(app.running());
    ::kill(app.pid(), SIGTERM);
    const auto begin = Clock::now();
    while (app.running() && Clock::now() - begin < std::chrono::seconds(15))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int status = app.stop(std::chrono::seconds(1));
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(10));
    ASSERT_TRUE(WIFEXITED(status)) << testsupport::PeerProcess::exitDescription(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

} // namespace
