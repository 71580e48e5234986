// The program's own window on an X server of the test's own with a window manager, with each of
// SDL's renderers, as a user meets it: its title and icon; what it shows, read back from the
// server, is what the program draws off screen at the same size (--screenshot --size) when it
// opens, after the user resized it, maximised it (a double click on the title bar) and put it
// fullscreen (F11); Escape leaves fullscreen; it is never smaller than the phone's screen; Ctrl+Q
// ends it with status 0; started again on the same data folder it opens where it was, maximised
// as it was left, and its size from before comes back when it is restored.
#include "ShownPixels.h"
#include "kry/BuildPaths.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Files.h"
#include "support/PeerProcess.h"
#include "support/TempHome.h"
#include "support/XSession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::WindowGeometry;

const std::string kProgram = std::string(KRY_BINARY_DIR) + "/krymobile";

class ProgramWindow : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        s_x = new testsupport::XSession();
        s_why = s_x->start(1280, 800).value_or("");
        if (s_why.empty() && rt::Files::isRegularFile(kProgram)) references({{320, 568}, {900, 600}, {1280, 800}});
    }
    static void TearDownTestSuite() {
        delete s_x;
        s_x = nullptr;
        s_references.clear();
    }
    void SetUp() override {
        if (!rt::Files::isRegularFile(kProgram)) GTEST_SKIP() << "krymobile is not built";
        if (!s_why.empty()) GTEST_SKIP() << s_why;
        m_homeDir = m_temp.path() + "/data";
    }

    // What the program draws off screen at `width` x `height` on a new data folder (its first
    // screen), made once for each size.
    static const rt::Image& reference(int width, int height) {
        references({{width, height}});
        return s_references[std::to_string(width) + "x" + std::to_string(height)];
    }
    // The same for several sizes at once (the programs run side by side).
    static void references(const std::vector<std::pair<int, int>>& sizes) {
        struct Run {
            std::string size, png;
            std::unique_ptr<testsupport::PeerProcess> process = std::make_unique<testsupport::PeerProcess>();
        };
        testsupport::TempHome home("kry-ref");
        std::vector<Run> runs;
        for (auto [w, h] : sizes) {
            const std::string size = std::to_string(w) + "x" + std::to_string(h);
            if (s_references.count(size)) continue;
            Run r;
            r.size = size;
            r.png = home.path() + "/" + size + ".png";
            r.process->start(kProgram, {"--home", home.path() + "/" + size, "--scale", "1", "--size", size, "--screenshot", r.png},
                             {"KRY_VERBOSE=", "DISPLAY=", "WAYLAND_DISPLAY="});
            runs.push_back(std::move(r));
        }
        for (Run& r : runs) {
            rt::Image img;
            if (r.process->waitForLine([](const std::string& l) { return l.rfind("screenshot ", 0) == 0; }, 90s))
                img = rt::ImageCodec::decodeFile(r.png);
            r.process->stop();
            s_references[r.size] = img;
        }
    }

    // Starts the program on the test's data folder with the renderer under test, and waits for its
    // window.
    unsigned long startProgram(testsupport::PeerProcess& program, bool withScale = true) {
        std::vector<std::string> env = s_x->environment();
        env.insert(env.end(), {"KRY_VERBOSE=", "SDL_VIDEODRIVER=x11", std::string("SDL_RENDER_DRIVER=") + GetParam()});
        std::vector<std::string> args = {"--home", m_homeDir};
        if (withScale) args.insert(args.end(), {"--scale", "1"});
        if (!program.start(kProgram, args, env)) return 0;
        return s_x->waitForWindow("^krymobile$", 60s);
    }

    // Waits until the window shows what the program draws off screen at its size now; the share
    // of pixels that still differ.
    double waitUntilShowsItsOffScreenPicture(unsigned long id) {
        double off = 1;
        for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;) {
            auto g = s_x->geometry(id);
            if (!g) break;
            off = windowtest::differing(s_x->grab(id), reference(g->width, g->height));
            if (off < 0.01) break;
            std::this_thread::sleep_for(100ms);
        }
        return off;
    }

    bool isMaximized(unsigned long id) {
        return s_x->run("xprop -id " + std::to_string(id) + " _NET_WM_STATE").out.find("MAXIMIZED_HORZ") !=
               std::string::npos;
    }

    // A double click on the middle of the window's title bar (the window manager's frame above it).
    void doubleClickTitleBar(unsigned long id) {
        auto g = s_x->geometry(id);
        ASSERT_TRUE(g);
        const std::string extents = s_x->run("xprop -id " + std::to_string(id) + " _NET_FRAME_EXTENTS").out;
        int left = 0, right = 0, top = 0, bottom = 0;
        ASSERT_EQ(std::sscanf(extents.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &left, &right, &top, &bottom), 4)
            << extents;
        ASSERT_GT(top, 4) << "no title bar";
        s_x->xdotool("mousemove " + std::to_string(g->x + g->width / 2) + " " + std::to_string(g->y - top / 2) +
                     " click --repeat 2 --delay 80 1");
    }

    // Presses keys on the window as the user does, once it has the keyboard.
    void keys(unsigned long id, const std::string& keys) {
        s_x->xdotool("windowactivate --sync " + std::to_string(id) + " key --clearmodifiers " + keys);
    }

    static testsupport::XSession* s_x;
    static std::string s_why;
    static std::map<std::string, rt::Image> s_references;
    testsupport::TempHome m_temp{"kry-window"};
    std::string m_homeDir;
};
testsupport::XSession* ProgramWindow::s_x = nullptr;
std::string ProgramWindow::s_why;
std::map<std::string, rt::Image> ProgramWindow::s_references;

} // namespace

TEST_P(ProgramWindow, ResizesMaximisesGoesFullscreenQuitsAndOpensWhereItWas) {
    testsupport::PeerProcess program;
    const unsigned long id = startProgram(program);
    ASSERT_NE(id, 0u) << "the window did not show";
    const std::string ids = std::to_string(id);
    // The program's icon, 128 pixels square, and its name as the title.
    EXPECT_NE(s_x->run("xprop -len 100000000 -id " + ids + " _NET_WM_ICON").out.find("Icon (128 x 128)"), std::string::npos);
    EXPECT_NE(s_x->run("xprop -id " + ids + " WM_NAME").out.find("\"krymobile\""), std::string::npos);

    // The phone's screen at scale 1, as the off-screen picture.
    auto g = s_x->geometry(id);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 320);
    EXPECT_EQ(g->height, 568);
    EXPECT_LT(waitUntilShowsItsOffScreenPicture(id), 0.01) << "as it opened";

    // Never smaller than the phone's screen at scale 1.
    s_x->xdotool("windowsize " + ids + " 200 200");
    std::this_thread::sleep_for(300ms);
    g = s_x->geometry(id);
    ASSERT_TRUE(g);
    EXPECT_GE(g->width, 320);
    EXPECT_GE(g->height, 568);

    // Resized by the user: the phone's screen fits the new size.
    s_x->xdotool("windowsize " + ids + " 900 600");
    g = s_x->waitForGeometry(id, [](const WindowGeometry& w) { return w.width == 900 && w.height == 600; }, 10s);
    ASSERT_TRUE(g && g->width == 900 && g->height == 600);
    const WindowGeometry resized = *g;
    EXPECT_LT(waitUntilShowsItsOffScreenPicture(id), 0.01) << "resized";

    // Maximised: as large as the desktop less the title bar.
    doubleClickTitleBar(id);
    g = s_x->waitForGeometry(id, [](const WindowGeometry& w) { return w.width == 1280; }, 10s);
    ASSERT_TRUE(g && g->width == 1280) << "not maximised";
    EXPECT_TRUE(isMaximized(id));
    const WindowGeometry maximised = *g;
    EXPECT_LT(waitUntilShowsItsOffScreenPicture(id), 0.01) << "maximised";

    // F11: the whole screen; Escape: back.
    keys(id, "F11");
    g = s_x->waitForGeometry(id, [](const WindowGeometry& w) { return w.width == 1280 && w.height == 800; }, 10s);
    ASSERT_TRUE(g && g->height == 800) << "not fullscreen";
    EXPECT_LT(waitUntilShowsItsOffScreenPicture(id), 0.01) << "fullscreen";
    keys(id, "Escape");
    g = s_x->waitForGeometry(id, [&](const WindowGeometry& w) { return w.height == maximised.height; }, 10s);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->height, maximised.height) << "still fullscreen";

    // Ctrl+Q ends the program as closing the window does: status 0.
    keys(id, "ctrl+q");
    bool ended = false;
    for (auto end = std::chrono::steady_clock::now() + 30s; !ended && std::chrono::steady_clock::now() < end;) {
        ended = !program.running();
        if (!ended) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(ended) << "Ctrl+Q did not end the program";
    EXPECT_EQ(program.stop(), 0) << testsupport::PeerProcess::exitDescription(program.status().value_or(-1));

    // Started again, it opens maximised; restored, it has the size and place it had before.
    testsupport::PeerProcess again;
    const unsigned long id2 = startProgram(again);
    ASSERT_NE(id2, 0u);
    g = s_x->waitForGeometry(id2, [&](const WindowGeometry& w) { return w.width == maximised.width; }, 10s);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, maximised.width);
    EXPECT_EQ(g->height, maximised.height);
    EXPECT_TRUE(isMaximized(id2));
    doubleClickTitleBar(id2);
    g = s_x->waitForGeometry(id2, [&](const WindowGeometry& w) { return w.width == resized.width; }, 10s);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, resized.width);
    EXPECT_EQ(g->height, resized.height);
    EXPECT_EQ(g->x, resized.x);
    EXPECT_EQ(g->y, resized.y);
    keys(id2, "ctrl+q");
    for (auto end = std::chrono::steady_clock::now() + 30s; again.running() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(again.stop(), 0);
}

// A first start on a new data folder, as from the application menu (no size, no scale), fills the
// desktop: maximised, the stage beside the phone screens. Started again, it is where it was.
TEST_P(ProgramWindow, AFirstStartFillsTheDesktop) {
    testsupport::PeerProcess program;
    const unsigned long id = startProgram(program, false);
    ASSERT_NE(id, 0u) << "no window";
    auto g = s_x->waitForGeometry(id, [](const WindowGeometry& w) { return w.width == 1280; }, 10s);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 1280) << "not the desktop's width";
    EXPECT_TRUE(isMaximized(id));
    keys(id, "ctrl+q");
    for (auto end = std::chrono::steady_clock::now() + 30s; program.running() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(program.running()) << "Ctrl+Q did not end the program";
    EXPECT_EQ(program.stop(), 0);

    testsupport::PeerProcess again;
    const unsigned long id2 = startProgram(again, false);
    ASSERT_NE(id2, 0u);
    g = s_x->waitForGeometry(id2, [](const WindowGeometry& w) { return w.width == 1280; }, 10s);
    ASSERT_TRUE(g);
    EXPECT_TRUE(isMaximized(id2));
    again.stop();
}

INSTANTIATE_TEST_SUITE_P(Renderers, ProgramWindow, ::testing::Values("opengl", "software"),
                         [](const auto& info) { return std::string(info.param); });
