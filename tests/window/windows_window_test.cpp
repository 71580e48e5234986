// Several real windows served by the one run loop, on the test's own X server with its window
// manager: each window gets its own clicks and keys; closing one of two (the window manager's
// close, Alt+F4) leaves the other and the program; closing the last ends the program. Files and
// text dropped on a window reach the pane under the pointer, at the pointer's place in it.
#include "ShownPixels.h"
#include "support/XSession.h"

#include "platform/ui/Display.h"
#include "platform/ui/Make.h"
#include "platform/ui/RootController.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ui;
using namespace std::chrono_literals;

namespace {

// A view over the whole window that remembers the taps and text it gets.
struct Board : View {
    using View::View;
    std::vector<std::string> log;
    bool canBecomeFirstResponder() const override { return true; }
    void touchesEnded(const std::vector<Touch*>& t) override {
        const Point p = convertFromWindow(t.front()->location);
        log.push_back("tap " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    }
    void insertText(const std::string& text) override { log.push_back("text " + text); }
};

struct Holds : RootController {
    std::shared_ptr<Board> board = ui::make<Board>();
    std::shared_ptr<View> rootView() override { return board; }
};

struct Shown {
    std::shared_ptr<Window> window = ui::make<Window>(Screen::tallScreen());
    std::shared_ptr<Holds> root = std::make_shared<Holds>();
    Shown() {
        window->setShowsStatusBar(false);
        window->setRootController(root);
    }
    Board& board() { return *root->board; }
};

class Windows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_x = windowtest::sessionForThisProcess(&s_why); }
    void SetUp() override {
        if (!s_why.empty()) GTEST_SKIP() << s_why;
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    }
    // Runs the main loop for a while (real time), until `done` holds.
    static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        return rt::RunLoop::main().runUntil(done, limit);
    }
    static void clickAt(unsigned long id, int x, int y) {
        auto g = s_x->geometry(id);
        ASSERT_TRUE(g);
        s_x->xdotool("mousemove " + std::to_string(g->x + x) + " " + std::to_string(g->y + y) + " click 1");
    }
    static testsupport::XSession* s_x;
    static std::string s_why;
};
testsupport::XSession* Windows::s_x = nullptr;
std::string Windows::s_why;

} // namespace

TEST_F(Windows, EachWindowGetsItsOwnInputAndClosingTheLastEndsTheProgram) {
    Shown first, second;
    auto one = Display::windowed(first.window, 1, "First window");
    auto two = Display::windowed(second.window, 1, "Second window");
    ASSERT_TRUE(one && two) << SDL_GetError();
    one->attach(rt::RunLoop::main());
    two->attach(rt::RunLoop::main());
    int quits = 0, closes = 0;
    one->on_quit = two->on_quit = [&] { ++quits; };
    two->on_close = [&] { ++closes; };
    const unsigned long id1 = s_x->waitForWindow("^First window$", 20s), id2 = s_x->waitForWindow("^Second window$", 20s);
    ASSERT_TRUE(id1 && id2);
    // Side by side, so that each click lands on its own window.
    s_x->xdotool("windowmove --sync " + std::to_string(id1) + " 20 40");
    s_x->xdotool("windowmove --sync " + std::to_string(id2) + " 500 40");

    clickAt(id1, 10, 20);
    ASSERT_TRUE(runUntil([&] { return !first.board().log.empty(); }));
    clickAt(id2, 30, 40);
    ASSERT_TRUE(runUntil([&] { return !second.board().log.empty(); }));
    second.board().becomeFirstResponder();
    s_x->xdotool("windowactivate --sync " + std::to_string(id2) + " type x");
    ASSERT_TRUE(runUntil([&] { return second.board().log.size() >= 2; }));
    EXPECT_EQ(first.board().log, std::vector<std::string>{"tap 10,20"});
    EXPECT_EQ(second.board().log, (std::vector<std::string>{"tap 30,40", "text x"}));

    // Each says what it shows.
    const std::string title = "Live — Front door recorder — krymobile";
    two->setTitle(title);
    EXPECT_EQ(two->title(), title);
    std::string shown;
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        runUntil([] { return false; }, 50ms);
        shown = s_x->run("LC_ALL=C.UTF-8 xprop -id " + std::to_string(id2) + " _NET_WM_NAME").out;
        if (shown.find(title) != std::string::npos) break;
    }
    EXPECT_NE(shown.find("\"" + title + "\""), std::string::npos) << shown;
    EXPECT_EQ(s_x->waitForWindow("^First window$", 1s), id1);

    // The window manager's close on the second: the first stays, the program goes on.
    s_x->xdotool("windowactivate --sync " + std::to_string(id2) + " key alt+F4");
    ASSERT_TRUE(runUntil([&] { return closes == 1; })) << "the second window was not closed";
    EXPECT_EQ(quits, 0);
    two->detach();
    two.reset();
    // Then on the first, the last: the program ends.
    s_x->xdotool("windowactivate --sync " + std::to_string(id1) + " key alt+F4");
    ASSERT_TRUE(runUntil([&] { return quits == 1; })) << "closing the last window did not end the program";
    one->detach();
}

TEST_F(Windows, AClosedWindowWithoutAHandlerIsHiddenAndTheNextCloseEndsTheProgram) {
    Shown first, second;
    auto one = Display::windowed(first.window, 1, "Kept window");
    auto two = Display::windowed(second.window, 1, "Hidden window");
    ASSERT_TRUE(one && two);
    one->attach(rt::RunLoop::main());
    two->attach(rt::RunLoop::main());
    int quits = 0;
    one->on_quit = two->on_quit = [&] { ++quits; };
    const unsigned long id1 = s_x->waitForWindow("^Kept window$", 20s), id2 = s_x->waitForWindow("^Hidden window$", 20s);
    ASSERT_TRUE(id1 && id2);
    s_x->xdotool("windowactivate --sync " + std::to_string(id2) + " key alt+F4");
    ASSERT_TRUE(runUntil([&] { return !(SDL_GetWindowFlags(SDL_GetWindowFromID(two->windowId())) & SDL_WINDOW_SHOWN); }));
    EXPECT_EQ(s_x->waitForWindow("^Hidden window$", 300ms), 0u);
    EXPECT_EQ(quits, 0);
    s_x->xdotool("windowactivate --sync " + std::to_string(id1) + " key alt+F4");
    ASSERT_TRUE(runUntil([&] { return quits == 1; }));
    one->detach();
    two->detach();
}

TEST_F(Windows, ADropReachesThePaneUnderThePointerAtItsPlaceThere) {
    Shown phone;
    auto stage = ui::make<Window>(Screen::tallScreen());
    auto d = Display::windowed(phone.window, 1, "Drop window");
    ASSERT_TRUE(d);
    d->addPane(stage);
    d->setLayout([](Size px) {
        return std::vector<PaneFrame>{{Rect(0, 0, 320, 568), 1, true}, {Rect(320, 0, px.width - 320, px.height), 2, true}};
    });
    ASSERT_TRUE(d->setPixelSize({900, 600}));
    d->attach(rt::RunLoop::main());
    const unsigned long id = s_x->waitForWindow("^Drop window$", 20s);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(s_x->waitForGeometry(id, [](const testsupport::WindowGeometry& g) { return g.width == 900; }, 10s));
    std::vector<Window::Drop> onStage, onPhone;
    stage->on_drop = [&](const Window::Drop& drop) {
        onStage.push_back(drop);
        return true;
    };
    phone.window->on_drop = [&](const Window::Drop& drop) {
        onPhone.push_back(drop);
        return true;
    };
    // The pointer over the stage at its point (100, 50), and a file manager's drop of two files.
    auto g = s_x->geometry(id);
    ASSERT_TRUE(g);
    s_x->xdotool("mousemove --sync " + std::to_string(g->x + 320 + 200) + " " + std::to_string(g->y + 100));
    auto push = [&](Uint32 type, const char* what) {
        SDL_Event e{};
        e.type = type;
        e.drop.windowID = d->windowId();
        e.drop.file = what ? SDL_strdup(what) : nullptr; // the receiver frees it, as SDL's own
        SDL_PushEvent(&e);
    };
    push(SDL_DROPBEGIN, nullptr);
    push(SDL_DROPFILE, "/home/user/Videos/a.mp4");
    push(SDL_DROPFILE, "/home/user/Videos/b.mp4");
    push(SDL_DROPCOMPLETE, nullptr);
    ASSERT_TRUE(runUntil([&] { return !onStage.empty(); }));
    EXPECT_EQ(onStage[0].files, (std::vector<std::string>{"/home/user/Videos/a.mp4", "/home/user/Videos/b.mp4"}));
    EXPECT_EQ(onStage[0].location, Point(100, 50));
    // Text over the phone's screen.
    s_x->xdotool("mousemove --sync " + std::to_string(g->x + 30) + " " + std::to_string(g->y + 40));
    push(SDL_DROPBEGIN, nullptr);
    push(SDL_DROPTEXT, "rtsp://127.0.0.1:8554/cam");
    push(SDL_DROPCOMPLETE, nullptr);
    ASSERT_TRUE(runUntil([&] { return !onPhone.empty(); }));
    EXPECT_EQ(onPhone[0].text, "rtsp://127.0.0.1:8554/cam");
    EXPECT_EQ(onPhone[0].location, Point(30, 40));
    EXPECT_EQ(onStage.size(), 1u);
    d->detach();
}

// A window resized a hundred times with the OpenGL renderer does not make a frame texture for each
// size: SDL's OpenGL renderer keeps, for every size of target it has seen, the last texture of that
// size, so a texture a size would all stay (hundreds of megabytes after a few hundred resizes).
TEST_F(Windows, AResizedWindowKeepsItsFrameTextureWithTheOpenGLRenderer) {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    Shown shown;
    auto d = Display::windowed(shown.window, 1, "Resized window");
    ASSERT_TRUE(d);
    ASSERT_EQ(d->rendererName(), "opengl");
    d->render();
    for (int i = 1; i <= 100; ++i) {
        ASSERT_TRUE(d->setPixelSize({double(400 + 9 * i), double(600 + 4 * i)}));
        d->render();
    }
    EXPECT_EQ(d->pixelSize(), Size(1300, 1000));
    // It grows in steps with the window, and only then.
    EXPECT_LE(d->target().frameTexturesMade(), 8u);
    const rt::Image shot = d->capture();
    EXPECT_EQ(shot.width(), 1300);
    EXPECT_EQ(shot.height(), 1000);
}

// A window's run loop waiting for a timer sleeps until the timer is due, the last part of a
// millisecond included (SDL waits in whole ones): it does not turn again and again meanwhile, each
// turn reading the X connection (a busy wait before each of the live wall's hand-overs, sixty a
// second, cost more CPU than the wall's drawing).
TEST_F(Windows, ARunLoopWaitingForATimerSleepsUntilItIsDue) {
    Shown shown;
    auto d = Display::windowed(shown.window, 1, "Waiting window");
    ASSERT_TRUE(d) << SDL_GetError();
    auto& loop = rt::RunLoop::main();
    d->attach(loop);
    ASSERT_TRUE(s_x->waitForWindow("^Waiting window$", 20s));
    runUntil([] { return false; }, 200ms); // the window's first events and frames
    // Timers due part of a millisecond past a whole number of them, one after the other.
    constexpr int kTimers = 40;
    int fired = 0;
    long turns = 0;
    std::shared_ptr<rt::Timer> timer;
    std::function<void()> next = [&] {
        if (++fired == kTimers) return loop.stop();
        timer = loop.performAfter(std::chrono::microseconds(5900), next);
    };
    timer = loop.performAfter(std::chrono::microseconds(5900), next);
    const auto observer = loop.addTurnObserver([&] { ++turns; });
    loop.run();
    loop.removeTurnObserver(observer);
    EXPECT_EQ(fired, kTimers);
    // A turn or two a timer (the wait, the timer), and a few for what the window gets meanwhile.
    EXPECT_LE(turns, 3 * kTimers + 20);
    d->detach();
}
