// A real window on an X server of the test's own, with each of SDL's renderers (the accelerated
// one, OpenGL through Mesa, and the software one): what the screen shows, read back from the
// server, is what the same window draws off screen, in portrait and once turned to landscape.
#include "ShownPixels.h"
#include "support/XSession.h"

#include "platform/ui/Display.h"
#include "platform/ui/Label.h"
#include "platform/ui/Make.h"
#include "platform/ui/RootController.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace ui;
using namespace std::chrono_literals;

namespace {

// Boxes at the corners and edges of whatever size the window has, and a line of text: a picture
// stretched, cut or moved shows in any of them.
struct Corners : View {
    using View::View;
    std::shared_ptr<View> topLeft = ui::make<View>(), topRight = ui::make<View>(), bottom = ui::make<View>();
    std::shared_ptr<Label> text = ui::make<Label>();
    void build() {
        setBackgroundColor(Color::white());
        topLeft->setBackgroundColor(Color::red());
        topRight->setBackgroundColor(Color::blue());
        bottom->setBackgroundColor(Color::green());
        text->setText("Turned");
        for (auto& v : {topLeft, topRight, bottom, std::shared_ptr<View>(text)}) addSubview(v);
    }
    void layoutSubviews() override {
        const Rect b = bounds();
        topLeft->setFrame({0, 30, 60, 40});
        topRight->setFrame({b.width() - 44, 30, 44, 44});
        bottom->setFrame({0, b.height() - 30, b.width(), 30});
        text->setFrame({80, 100, 160, 30});
    }
};

struct AnyWay : RootController {
    std::shared_ptr<Corners> view = ui::make<Corners>();
    AnyWay() { view->build(); }
    std::shared_ptr<View> rootView() override { return view; }
    unsigned supportedOrientations() override { return kOrientationAll; }
};

std::shared_ptr<Window> cornersWindow() {
    auto w = ui::make<Window>(Screen::tallScreen());
    w->setRootController(std::make_shared<AnyWay>());
    return w;
}

class TurningWindow : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() { s_x = windowtest::sessionForThisProcess(&s_why); }
    void SetUp() override {
        if (!s_why.empty()) GTEST_SKIP() << s_why;
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, GetParam());
    }

    // Waits until the window shows `expected` (what the server shows may lag a frame behind);
    // the share of pixels that still differ.
    double waitUntilShown(Display& d, unsigned long id, const rt::Image& expected) {
        double off = 1;
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            rt::RunLoop::main().runUntil([] { return false; }, 50ms);
            auto g = s_x->geometry(id);
            if (!g || g->width != expected.width() || g->height != expected.height()) continue;
            off = windowtest::differing(s_x->grab(id), expected);
            if (off < 0.005) break;
            d.window().setNeedsRender();
        }
        return off;
    }

    static testsupport::XSession* s_x;
    static std::string s_why;
};
testsupport::XSession* TurningWindow::s_x = nullptr;
std::string TurningWindow::s_why;

} // namespace

TEST_P(TurningWindow, ShowsWhatTheOffScreenWindowDrawsInPortraitAndLandscape) {
    const std::string title = std::string("Turning ") + GetParam();
    auto window = cornersWindow();
    auto d = Display::windowed(window, 1, title);
    ASSERT_TRUE(d) << SDL_GetError();
    ASSERT_EQ(d->rendererName(), GetParam()) << "SDL did not give the renderer asked for";
    d->attach(rt::RunLoop::main());
    const unsigned long id = s_x->waitForWindow("^" + title + "$", 20s);
    ASSERT_NE(id, 0u) << "the window did not show";

    auto offscreen = cornersWindow();
    auto reference = Display::headless(offscreen, 1);
    EXPECT_LT(waitUntilShown(*d, id, reference->capture()), 0.005) << "portrait";

    // Ctrl+Right, as the user turns the device.
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_RIGHT;
    key.key.keysym.mod = KMOD_LCTRL;
    d->handleEvent(key);
    ASSERT_EQ(window->orientation(), Orientation::LandscapeRight);
    offscreen->deviceOrientationChanged(Orientation::LandscapeRight);
    const rt::Image turned = reference->capture();
    ASSERT_EQ(turned.width(), 568);
    EXPECT_LT(waitUntilShown(*d, id, turned), 0.005) << "landscape";

    // And back.
    key.key.keysym.sym = SDLK_UP;
    d->handleEvent(key);
    offscreen->deviceOrientationChanged(Orientation::Portrait);
    EXPECT_LT(waitUntilShown(*d, id, reference->capture()), 0.005) << "portrait again";
    d->detach();
}

INSTANTIATE_TEST_SUITE_P(Renderers, TurningWindow, ::testing::Values("opengl", "software"),
                         [](const auto& info) { return std::string(info.param); });
