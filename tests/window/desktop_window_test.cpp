// The desktop layout in a real window, with each of SDL's renderers: the program as main assembles
// it (the composition root) in a window on an X server of the test's own (1920x1080, a window
// manager), a simulated recorder on loopback, the mouse and keys through xdotool. F11 gives the
// window the whole screen: the phone screens in the side panel, sixteen channels ticked and
// played fill the stage beside them, and what the screen shows is what the panes draw off screen
// (the panel, the strip; the tiles show pictures), and again once F11 has brought the window back
// and the window manager has made it 1366x768 (by way of the size it had before, the phone's: Home's
// device list shows in the panel again); a double click fills the wall with a tile;
// "Open in new window" moves the wall into a second window, which plays it and goes fullscreen on
// F11 too; closing that window while the main one is minimised stops its wall and nothing else;
// closing the main one then, the last, ends the program.
#include "ShownPixels.h"
#include "journeys/JourneyRig.h"
#include "support/XSession.h"

#include "app/shell/StageViewController.h"
#include "devices/DevListView.h"
#include "liveview/GridView.h"
#include "liveview/WallFrames.h"
#include "platform/ui/Display.h"
#include "sdk/device/facade/qxkry.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using journey::JourneyRig;
using Shows = StageViewController::Shows;

class DesktopWindow : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        s_x = new testsupport::XSession();
        s_why = s_x->start(1920, 1080).value_or("");
        if (!s_why.empty()) return;
        setenv("DISPLAY", s_x->display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    static void TearDownTestSuite() {
        delete s_x;
        s_x = nullptr;
    }
    void SetUp() override {
        if (!s_why.empty()) GTEST_SKIP() << s_why;
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, GetParam());
    }

    // What a pane draws off screen now at `scale`.
    static rt::Image offscreen(ui::Window& window, double scale) {
        const gfx::Size s = window.bounds().size;
        auto canvas = gfx::Canvas::offscreen(s.width, s.height, scale);
        window.renderFrame(*canvas);
        window.setNeedsRender();
        return canvas->readPixels();
    }
    // The share of the pixels of `part` (window pixels) that differ between the screen and what the
    // pane draws off screen, the pane drawn from `origin` (window pixels).
    static double differingIn(const testsupport::ScreenPixels& shown, const rt::Image& pane, const gfx::Point& origin,
                              const gfx::Rect& part) {
        size_t off = 0, all = 0;
        for (int y = int(part.minY()); y < int(part.maxY()); ++y)
            for (int x = int(part.minX()); x < int(part.maxX()); ++x) {
                const int px = x - int(origin.x), py = y - int(origin.y);
                if (x < 0 || y < 0 || x >= shown.width || y >= shown.height || px < 0 || py < 0 || px >= pane.width() ||
                    py >= pane.height())
                    return 1;
                ++all;
                const auto a = shown.at(x, y);
                const auto b = pane.pixel(px, py);
                if (std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}) > 40) ++off;
            }
        return all ? double(off) / double(all) : 1;
    }
    // A click (or double click) of the mouse on a view of a pane of `display`, in window `id`.
    void click(ui::Display& display, unsigned long id, const ui::View& v, int clicks = 1) {
        const auto f = display.paneFrame(*v.window());
        ASSERT_TRUE(f && f->shown);
        const ui::Point p = v.convertToWindow(ui::Point(v.bounds().width() / 2, v.bounds().height() / 2));
        const int x = int(std::lround(f->pixels.x() + p.x * f->scale)), y = int(std::lround(f->pixels.y() + p.y * f->scale));
        s_x->xdotool("mousemove --window " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y) +
                     " click --repeat " + std::to_string(clicks) + " --delay 80 1");
    }
    // Waits, the program's loop running, for a shown window other than `except` whose title the
    // window manager shows (_NET_WM_NAME) is `title`; 0 if none comes. (xdotool's search by name
    // reads the older WM_NAME, which Xlib leaves empty for a title beyond ASCII in the C locale.)
    unsigned long windowTitled(JourneyRig& rig, const std::string& title, unsigned long except) {
        unsigned long found = 0;
        rig.waitFor([&] {
            const auto ids = s_x->xdotool("search --onlyvisible --classname .").out;
            size_t at = 0;
            while (at < ids.size()) {
                const size_t end = std::min(ids.find('\n', at), ids.size());
                const std::string one = ids.substr(at, end - at);
                at = end + 1;
                if (one.empty() || one == std::to_string(except)) continue;
                const auto name = s_x->run("LC_ALL=C.UTF-8 xprop -id " + one + " _NET_WM_NAME").out;
                if (name.find("\"" + title + "\"") == std::string::npos) continue;
                found = std::stoul(one);
                return true;
            }
            return false;
        }, 30);
        return found;
    }
    // Waits, the program's loop running, until window `id` has that size on the screen.
    bool waitForSize(JourneyRig& rig, unsigned long id, int width, int height) {
        return rig.waitFor([&] {
            auto g = s_x->geometry(id);
            return g && g->width == width && g->height == height;
        }, 20);
    }

    static testsupport::XSession* s_x;
    static std::string s_why;
};
testsupport::XSession* DesktopWindow::s_x = nullptr;
std::string DesktopWindow::s_why;

std::shared_ptr<live::GridView> gridOf(const std::shared_ptr<StageViewController>& stage) {
    auto live = stage ? stage->live() : nullptr;
    auto grid = live ? std::dynamic_pointer_cast<GridPlayer>(live->currentView()) : nullptr;
    return grid ? grid->grid() : nullptr;
}

bool plays(const std::shared_ptr<StageViewController>& stage, int channels) {
    auto g = gridOf(stage);
    if (!g) return false;
    int n = 0;
    for (int i = 1; i <= g->tileCount(); ++i) {
        const auto& t = g->tileState(i);
        if (!t.cart) continue;
        if (t.playStatus() != 1 || t.busy() || g->tile(i).playImage->image().empty()) return false;
        ++n;
    }
    return n == channels;
}

// The share of the pixels of `part` (screen pixels) whose colour is not the part's most common one
// (by more than the renderers' smoothing): 0 where the part is one flat colour.
double unlikeTheMost(const testsupport::ScreenPixels& shown, const gfx::Rect& part) {
    const int x0 = std::max(0, int(part.minX())), y0 = std::max(0, int(part.minY()));
    const int x1 = std::min(shown.width, int(part.maxX())), y1 = std::min(shown.height, int(part.maxY()));
    if (x1 <= x0 || y1 <= y0) return 0;
    std::map<int, size_t> counts;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto p = shown.at(x, y);
            ++counts[p.r << 16 | p.g << 8 | p.b];
        }
    const int most =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const int mr = most >> 16, mg = most >> 8 & 0xff, mb = most & 0xff;
    size_t unlike = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto p = shown.at(x, y);
            if (std::max({std::abs(p.r - mr), std::abs(p.g - mg), std::abs(p.b - mb)}) > 40) ++unlike;
        }
    return double(unlike) / double((x1 - x0) * (y1 - y0));
}

} // namespace

TEST_P(DesktopWindow, FullscreenWallDoubleClickAndASecondWindow) {
    JourneyRig rig(std::string("desktop-window-") + GetParam());
    rig.addRecorder("Recorder", 16);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    // The program's window, as main shows it, then F11: the whole screen.
    const std::string title = std::string("Desktop ") + GetParam();
    auto display = ui::Display::windowed(rig.driver().sharedWindow(), 1, title);
    ASSERT_TRUE(display) << SDL_GetError();
    ASSERT_EQ(display->rendererName(), GetParam());
    rig.app().showIn(*display, rt::RunLoop::main());
    const unsigned long id = s_x->waitForWindow("^" + title + "$", 30s);
    ASSERT_NE(id, 0u) << "the window did not show";
    s_x->xdotool("windowactivate --sync " + std::to_string(id) + " key --clearmodifiers F11");
    ASSERT_TRUE(waitForSize(rig, id, 1920, 1080)) << "not fullscreen";
    ASSERT_TRUE(rig.waitFor([&] { return rig.app().desktop()->desktop(); }, 10));
    auto stage = rig.app().desktop()->stage();
    auto stageWindow = stage->view()->window();
    ASSERT_TRUE(stageWindow);
    const auto phoneFrame = display->paneFrame(rig.driver().window());
    const auto stageFrame = display->paneFrame(*stageWindow);
    ASSERT_TRUE(phoneFrame && stageFrame && phoneFrame->shown && stageFrame->shown);
    EXPECT_EQ(stageFrame->pixels, gfx::Rect(384, 0, 1536, 1080));

    // Sixteen channels, Play (the mouse): the wall on the stage.
    std::vector<int> all;
    for (int c = 1; c <= 16; ++c) all.push_back(c);
    ASSERT_TRUE(rig.tickChannels("Recorder", all));
    // Where Home's device list is in the panel (points of the phone's screen).
    auto& table = rig.deviceTree()->treeView()->tableView();
    const ui::Rect listArea = table.convertRectTo(table.bounds(), nullptr);
    click(*display, id, *rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return plays(stage, 16); }, 60));
    EXPECT_EQ(display->title(), "Live \u2014 Recorder \u2014 krymobile");

    // The screen shows what the panes draw: the panel whole, the stage's strip; every tile shows a
    // picture (nothing black where the wall is). Checked fullscreen, then with the window brought
    // back (F11 again) and made 1366x768 by the window manager: the panes follow its size.
    auto showsThePanes = [&](int width, int height, const std::string& shot) {
        const auto phone = display->paneFrame(rig.driver().window());
        const auto stageNow = display->paneFrame(*stageWindow);
        ASSERT_TRUE(phone && stageNow);
        const double scale = stageNow->scale;
        const gfx::Rect& sp = stageNow->pixels;
        const double stripTop = std::round(live::wall::area(stageWindow->bounds().size).maxY() * scale);
        double panelOff = 1, stripOff = 1, black = 1;
        testsupport::ScreenPixels shown;
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            rig.waitFor([] { return false; }, 0.3);
            shown = s_x->grab(id);
            if (shown.width != width || shown.height != height) continue;
            panelOff = differingIn(shown, offscreen(rig.driver().window(), phone->scale), phone->pixels.origin,
                                   phone->pixels);
            stripOff = differingIn(shown, offscreen(*stageWindow, scale), sp.origin,
                                   gfx::Rect(sp.x(), sp.y() + stripTop, sp.width(), sp.height() - stripTop));
            testsupport::ScreenPixels wallPart;
            wallPart.width = int(sp.width());
            wallPart.height = int(stripTop);
            for (int y = 0; y < wallPart.height; ++y) {
                const auto row = shown.rgba.begin() + std::ptrdiff_t((size_t(sp.y()) + size_t(y)) * size_t(width) + size_t(sp.x())) * 4;
                wallPart.rgba.insert(wallPart.rgba.end(), row, row + std::ptrdiff_t(wallPart.width) * 4);
            }
            black = windowtest::blackShare(wallPart);
            if (panelOff < 0.01 && stripOff < 0.01 && black < 0.05) break;
        }
        windowtest::save(shown, shot + GetParam());
        EXPECT_LT(panelOff, 0.01) << shot;
        EXPECT_LT(stripOff, 0.01) << shot;
        EXPECT_LT(black, 0.05) << shot << ": the wall's tiles show pictures";
    };
    showsThePanes(1920, 1080, "desktop-wall16-");

    s_x->xdotool("windowactivate --sync " + std::to_string(id) + " key --clearmodifiers F11");
    ASSERT_TRUE(rig.waitFor([&] { return !(SDL_GetWindowFlags(SDL_GetWindowFromID(display->windowId())) & SDL_WINDOW_FULLSCREEN); }, 10))
        << "still fullscreen";
    s_x->xdotool("windowsize --sync " + std::to_string(id) + " 1366 768");
    ASSERT_TRUE(waitForSize(rig, id, 1366, 768)) << "not resized";
    // The panel at 1 (a fifth of 1366 is less than its width), the stage beside it.
    ASSERT_TRUE(rig.waitFor([&] {
        const auto f = display->paneFrame(*stageWindow);
        return f && f->pixels == gfx::Rect(320, 0, 1046, 768);
    }, 10)) << "the stage did not follow the window";
    ASSERT_TRUE(rig.waitFor([&] { return plays(stage, 16); }, 30));
    showsThePanes(1366, 768, "desktop-wall16-1366x768-");
    // The window went through the size it had before fullscreen (the phone's) on its way: Home is
    // whole in the panel again, its device list drawn where the screen shows it (not the panel's
    // background alone).
    {
        EXPECT_EQ(table.window(), &rig.driver().window()) << "Home's device list is not in the panel";
        const auto phone = display->paneFrame(rig.driver().window());
        ASSERT_TRUE(phone && phone->shown);
        const gfx::Rect list(phone->pixels.x() + listArea.x() * phone->scale, phone->pixels.y() + listArea.y() * phone->scale,
                             listArea.width() * phone->scale,
                             std::min(listArea.height(), rig.driver().window().bounds().height() / 2) * phone->scale);
        const auto shown = s_x->grab(id);
        ASSERT_EQ(shown.width, 1366);
        EXPECT_GT(unlikeTheMost(shown, list), 0.02) << "the panel's device list shows nothing";
    }

    // A double click fills the wall with tile 6; another goes back.
    auto g = gridOf(stage);
    click(*display, id, *g->tile(6).tileView, 2);
    ASSERT_TRUE(rig.waitFor([&] { return g->isFullView() && g->fullTile() == 6; }, 10)) << "the double click was not seen";
    ASSERT_TRUE(rig.waitFor([&] { return g->tileState(6).playStatus() == 1 && !g->tileState(6).busy(); }, 20));
    windowtest::save(s_x->grab(id), std::string("desktop-enlarged-") + GetParam());
    click(*display, id, *g->fullView, 2);
    ASSERT_TRUE(rig.waitFor([&] { return !g->isFullView(); }, 10));
    ASSERT_TRUE(rig.waitFor([&] { return plays(stage, 16); }, 30));

    // Open in new window: a second window plays the wall; F11 puts it fullscreen too.
    click(*display, id, *stage->newWindowButton());
    ASSERT_TRUE(rig.waitFor([&] { return rig.app().wallDisplay(1) != nullptr; }, 20)) << "no second window";
    EXPECT_EQ(rig.app().wallDisplay(1)->title(), "Live \u2014 Recorder \u2014 krymobile");
    const unsigned long second = windowTitled(rig, "Live \u2014 Recorder \u2014 krymobile", id);
    ASSERT_NE(second, 0u) << "no second window with its title";
    auto secondStage = rig.app().desktop()->stage(1);
    ASSERT_TRUE(secondStage);
    ASSERT_TRUE(rig.waitFor([&] { return plays(secondStage, 16); }, 60));
    EXPECT_EQ(stage->shows(), Shows::Nothing);
    s_x->xdotool("windowactivate --sync " + std::to_string(second) + " key --clearmodifiers F11");
    ASSERT_TRUE(waitForSize(rig, second, 1920, 1080)) << "the second window is not fullscreen";
    ASSERT_TRUE(rig.waitFor([&] { return secondStage->size().width * secondStage->scale() > 1900; }, 10));
    ASSERT_TRUE(rig.waitFor([&] { return plays(secondStage, 16); }, 30));
    rig.waitFor([] { return false; }, 1);
    const auto secondShown = s_x->grab(second);
    windowtest::save(secondShown, std::string("desktop-second-window-") + GetParam());
    EXPECT_LT(windowtest::blackShare(secondShown), 0.05);

    // The main window minimised, the second one closed: the program goes on (a minimised window
    // is still open), the second window's wall stops.
    s_x->xdotool("windowminimize --sync " + std::to_string(id));
    ASSERT_TRUE(rig.waitFor([&] { return SDL_GetWindowFlags(SDL_GetWindowFromID(display->windowId())) & SDL_WINDOW_MINIMIZED; }, 10));

    // (The close the window manager sends when its title bar's button is pressed.)
    ui::Display* secondDisplay = rig.app().wallDisplay(1);
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = secondDisplay->windowId();
    secondDisplay->handleEvent(close);
    ASSERT_TRUE(rig.waitFor([&] { return rig.app().wallDisplay(1) == nullptr; }, 20));
    EXPECT_TRUE(rig.waitFor([&] { return rig.recorder(0).live_streams().empty(); }, 20));
    EXPECT_FALSE(rig.app().facade()->released()) << "the program ended";

    // The main window closed in turn: it was the last, and the program ends (its device library
    // released on the way out).
    close.window.windowID = display->windowId();
    display->handleEvent(close);
    EXPECT_TRUE(rig.waitFor([&] { return rig.app().facade()->released(); }, 30)) << "the program goes on";
    display->detach();
    display.reset();
}

INSTANTIATE_TEST_SUITE_P(Renderers, DesktopWindow, ::testing::Values("opengl", "software"),
                         [](const auto& info) { return std::string(info.param); });
