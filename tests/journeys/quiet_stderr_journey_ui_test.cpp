// What the program writes to stderr without --verbose while a user plays four channels: no line
// per decoder, and on a machine without a sound card one line saying so instead of the sound
// libraries' error blocks, however often sound is opened.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "devices/DevListView.h"
#include "devices/HomeViewController.h"
#include "liveview/LiveServices.h"
#include "liveview/GridView.h"
#include "liveview/RealPlayerViewController.h"
#include "platform/audio/OpenALContext.h"
#include "platform/audio/OpenALPlayer.h"
#include "platform/runtime/Files.h"
#include "sdk/device/facade/qxkry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using journey::JourneyRig;

// Sends the process's stderr (file descriptor 2, as the libraries write it) into a file until
// stop(), which answers what was written.
class StderrCapture {
public:
    explicit StderrCapture(std::string path) : m_path(std::move(path)) {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 2);
            ::close(fd);
        }
    }
    ~StderrCapture() { stop(); }
    std::string stop() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
        return rt::Files::readFile(m_path).value_or("");
    }

private:
    std::string m_path;
    int m_saved = -1;
};

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::shared_ptr<RealPlayerViewController> playerScreen(JourneyRig& rig) {
    auto home = rig.homeScreen();
    return home ? std::dynamic_pointer_cast<RealPlayerViewController>(home->realPlayerViewController()) : nullptr;
}

} // namespace

TEST(QuietStderrJourney, FourChannelsAndSoundWithoutASoundCardSayLittle) {
    // As a user starts the program: no --verbose, no KRY_VERBOSE, the system's own sound output.
    ::unsetenv("KRY_VERBOSE");
    ::unsetenv("ALSOFT_DRIVERS");
    qxkry::configureLog({});
    audio::setLibraryDiagnostics(false);

    JourneyRig rig("quiet-stderr");
    rig.addRecorder("Recorder", 4);
    StderrCapture err(rig.home() + "/stderr.txt");
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Recorder", {1, 2, 3, 4}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto p = journey::liveGrid(rig, 4);
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*p, 4); }, 30));
    rig.shot("four-channels");

    // Sound opened as the players open it, three times over.
    bool played = false;
    for (int i = 0; i < 3; ++i) {
        auto out = rig.app().liveServices().makeAudioOutput();
        ASSERT_TRUE(out);
        played = out->initOpenAL(audio::OpenALPlayer::kFormatMono16, 8000) || played;
        out->cleanUpOpenAL();
    }
    ASSERT_TRUE(playerScreen(rig)->back());
    rig.driver().runUntilIdle();
    rig.stop();
    const std::string text = err.stop();

    EXPECT_EQ(occurrences(text, "init h264 codec success"), 0u) << text;
    EXPECT_EQ(occurrences(text, "ALSA lib"), 0u) << text;
    EXPECT_EQ(occurrences(text, "AL lib"), 0u) << text;
    // One line on a machine without sound; none where sound plays.
    EXPECT_EQ(occurrences(text, "no sound device"), played ? 0u : 1u) << text;
    EXPECT_EQ(audio::noSoundDeviceReports(), played ? 0 : 1);
}
