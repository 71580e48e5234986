// Live view in a real window, as a user meets it, with each of SDL's renderers: the program as main
// assembles it (the composition root) shown in a window on an X server of the test's own, a
// simulated recorder on loopback; tick a channel, Play, Ctrl+Right. The window turns to landscape
// and shows what the same window draws off screen: the tool bars and buttons where they belong
// (the pictures themselves move, so their boxes are compared only for showing a picture).
#include "ShownPixels.h"
#include "journeys/JourneyRig.h"
#include "journeys/ScreenSteps.h"
#include "support/XSession.h"

#include "devices/DevListView.h"
#include "liveview/GridView.h"
#include "platform/ui/Display.h"
#include "platform/ui/ImageView.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using journey::JourneyRig;

class LiveWindow : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() { s_x = windowtest::sessionForThisProcess(&s_why); }
    void SetUp() override {
        if (!s_why.empty()) GTEST_SKIP() << s_why;
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, GetParam());
    }

    // What the window draws off screen now, at the window's scale, into a canvas of its own.
    static rt::Image offscreen(ui::Window& window, double scale) {
        const gfx::Size s = window.bounds().size;
        auto canvas = gfx::Canvas::offscreen(s.width, s.height, scale);
        window.renderFrame(*canvas);
        window.setNeedsRender(); // the real window draws its next frame whole
        return canvas->readPixels();
    }

    // The share of pixels outside `moving` (window pixels) whose colour differs between what the
    // server shows and `expected`.
    static double differingOutside(const testsupport::ScreenPixels& shown, const rt::Image& expected, const gfx::Rect& moving) {
        if (shown.empty() || shown.width != expected.width() || shown.height != expected.height()) return 1;
        size_t off = 0, all = 0;
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x) {
                if (moving.insetBy(-2, -2).contains(gfx::Point(x + 0.5, y + 0.5))) continue;
                ++all;
                const auto a = shown.at(x, y);
                const auto b = expected.pixel(x, y);
                if (std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}) > 40) ++off;
            }
        return all ? double(off) / double(all) : 1;
    }

    static testsupport::XSession* s_x;
    static std::string s_why;
};
testsupport::XSession* LiveWindow::s_x = nullptr;
std::string LiveWindow::s_why;

} // namespace

TEST_P(LiveWindow, AChannelPlayingTurnsToLandscapeAsTheOffScreenWindowDoes) {
    JourneyRig rig(std::string("live-window-") + GetParam());
    rig.addRecorder("Recorder", 4);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ui::Window& window = rig.driver().window();

    // The program's window, as main shows it.
    const std::string title = std::string("Live ") + GetParam();
    auto display = ui::Display::windowed(rig.driver().sharedWindow(), 1, title);
    ASSERT_TRUE(display) << SDL_GetError();
    ASSERT_EQ(display->rendererName(), GetParam());
    rig.app().showIn(*display, rt::RunLoop::main());
    const unsigned long id = s_x->waitForWindow("^" + title + "$", 30s);
    ASSERT_NE(id, 0u) << "the window did not show";

    // Tick a channel, Play.
    ASSERT_TRUE(rig.tickChannels("Recorder", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    std::shared_ptr<live::GridView> grid;
    ASSERT_TRUE(rig.waitFor([&] { return (grid = journey::liveGrid(rig, 1)) || (grid = journey::liveGrid(rig, 4)); }, 10));
    ASSERT_TRUE(rig.waitFor([&] {
        return grid->tileState(1).playStatus() == 1 && !grid->tile(1).playImage->image().empty();
    }, 30));

    // Ctrl+Right on the window's keyboard.
    s_x->xdotool("windowactivate --sync " + std::to_string(id) + " key --clearmodifiers ctrl+Right");
    ASSERT_TRUE(rig.waitFor([&] { return window.orientation() == ui::Orientation::LandscapeRight; }, 10))
        << "the window did not turn";
    rig.driver().runUntilIdle(); // the turn's animation ends
    ASSERT_EQ(window.bounds().size, gfx::Size(568, 320));

    // The window on the screen is the turned phone's screen, and it shows what the window draws
    // off screen: not the portrait frame stretched over it, half black, the menu cut off.
    double off = 1, black = 1;
    testsupport::ScreenPixels shown;
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
        rig.waitFor([] { return false; }, 0.2);
        auto g = s_x->geometry(id);
        if (!g || g->width != 568 || g->height != 320) continue;
        // The picture in its tile (shown whole, centred, at its own shape).
        ui::ImageView& tile = *grid->tile(1).playImage;
        const gfx::Size box = tile.bounds().size, picture = tile.image().size();
        ASSERT_GT(picture.width, 0);
        const double k = std::min(box.width / picture.width, box.height / picture.height);
        const gfx::Point corner = tile.convertToWindow(tile.bounds().origin);
        const gfx::Rect moving(corner.x + (box.width - picture.width * k) / 2, corner.y + (box.height - picture.height * k) / 2,
                               picture.width * k, picture.height * k);
        shown = s_x->grab(id);
        const rt::Image expected = offscreen(window, 1);
        off = differingOutside(shown, expected, moving);
        black = windowtest::blackShare(shown);
        if (off < 0.01 && black < 0.45) break;
    }
    windowtest::save(shown, std::string("live-landscape-") + GetParam());
    EXPECT_LT(off, 0.01) << "landscape";
    EXPECT_LT(black, 0.45) << "landscape";
    display->detach();
    display.reset();
}

INSTANTIATE_TEST_SUITE_P(Renderers, LiveWindow, ::testing::Values("opengl", "software"),
                         [](const auto& info) { return std::string(info.param); });
