// The display's input mapping (mouse as a finger, double click, wheel and Ctrl-drag as a pinch,
// typed text, Ctrl+arrows turning the device), the options and the scale that fits the desktop,
// and a window on SDL's dummy video driver.
#include "platform/ui/Display.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/RootController.h"
#include "platform/ui/TestDriver.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace ui;

namespace {

// Builds a left-button SDL event at p converted to pixels by scale, 2 by default, so (150, 150)
// points becomes (300, 300); clicks carries SDL's click count, which is 2 on the second press of a
// double click.
SDL_Event mouseButton(Uint32 type, Point p, int clicks, double scale = 2) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = int(p.x * scale);
    e.button.y = int(p.y * scale);
    e.button.clicks = Uint8(clicks);
    return e;
}

// Motion event with the same point-to-pixel conversion as mouseButton.
SDL_Event mouseMotion(Point p, double scale = 2) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = int(p.x * scale);
    e.motion.y = int(p.y * scale);
    return e;
}

// Fixture: a 200×200 target at (50, 50) with single-tap, double-tap and pinch recognizers; log
// records taps and scales records the pinch scale at each callback.
struct Input : ::testing::Test {
    TestDriver driver;
    std::shared_ptr<View> target = ui::make<View>(Rect(50, 50, 200, 200));
    std::vector<std::string> log;
    std::vector<double> scales;

    void SetUp() override {
        driver.window().addSubview(target);
        auto single = ui::make<TapGestureRecognizer>([this](GestureRecognizer&) { log.push_back("single"); });
        auto dbl = ui::make<TapGestureRecognizer>([this](GestureRecognizer&) { log.push_back("double"); });
        dbl->setNumberOfTapsRequired(2);
        // The single tap waits for the double tap to fail, so one click reports only single and a
        // double click only double.
        single->requireToFail(dbl);
        auto pinch = ui::make<PinchGestureRecognizer>([this](GestureRecognizer& g) {
            scales.push_back(static_cast<PinchGestureRecognizer&>(g).scale());
        });
        target->addGestureRecognizer(single);
        target->addGestureRecognizer(dbl);
        target->addGestureRecognizer(pinch);
    }
    // Every event is followed by 0.02 s of driver time so recognizers waiting on time can move on.
    void send(const SDL_Event& e) {
        driver.display().handleEvent(e);
        driver.advance(0.02);
    }
};

}  // namespace

TEST_F(Input, ClickIsATapAndDoubleClickIsTwoTaps) {
    Point c{150, 150};
    send(mouseButton(SDL_MOUSEBUTTONDOWN, c, 1));
    send(mouseButton(SDL_MOUSEBUTTONUP, c, 1));
    // settle lets the single tap's wait for the double tap run out.
    driver.settle();
    EXPECT_EQ(log, std::vector<std::string>{"single"});
    log.clear();
    send(mouseButton(SDL_MOUSEBUTTONDOWN, c, 1));
    send(mouseButton(SDL_MOUSEBUTTONUP, c, 1));
    send(mouseButton(SDL_MOUSEBUTTONDOWN, c, 2));
    send(mouseButton(SDL_MOUSEBUTTONUP, c, 2));
    driver.settle();
    // Two clicks, the second with click count 2, produce only the double tap.
    EXPECT_EQ(log, std::vector<std::string>{"double"});
}

// With Ctrl held, each wheel step pinches by a factor of 1.1: one step up gives 1.1, two steps
// down give 1/1.1² = 1/1.21.
TEST_F(Input, CtrlWheelPinchesAroundThePointer) {
    SDL_SetModState(KMOD_LCTRL);
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = 1;
    e.wheel.preciseY = 1;
    e.wheel.mouseX = 300;
    e.wheel.mouseY = 300;
    send(e);
    ASSERT_FALSE(scales.empty());
    EXPECT_NEAR(scales.back(), 1.1, 1e-9);
    scales.clear();
    e.wheel.y = -2;
    e.wheel.preciseY = -2;
    send(e);
    // Ctrl is cleared before the ASSERT, so a failing assertion cannot leave it held for later
    // tests.
    SDL_SetModState(KMOD_NONE);
    ASSERT_FALSE(scales.empty());
    EXPECT_NEAR(scales.back(), 1 / 1.21, 1e-9);
    // A pinch fires no tap recognizer.
    EXPECT_TRUE(log.empty());
}

namespace {
// Records the wheel and the keys it is given.
struct Recorder : View {
    using View::View;
    std::vector<std::string> seen;
    bool canBecomeFirstResponder() const override { return true; }
    // Returning true marks the wheel event handled; the entry records the point in view
    // coordinates, the delta and the modifier mask, each cut to int.
    bool scrollWheel(Point at, Point delta, unsigned mods) override {
        seen.push_back("wheel " + std::to_string(int(at.x)) + "," + std::to_string(int(at.y)) + " " +
                       std::to_string(int(delta.x)) + "," + std::to_string(int(delta.y)) + " mods " + std::to_string(mods));
        return true;
    }
    bool keyPressed(Key key, unsigned mods) override {
        seen.push_back("key " + std::to_string(int(key)) + " mods " + std::to_string(mods));
        return true;
    }
};
}  // namespace

// Wheel events go to the view under the pointer and keys to the first responder; the expected log
// shows how SDL keys and modifiers map to Key values and flags.
TEST_F(Input, WheelScrollsWhatIsUnderThePointerAndKeysReachTheWindow) {
    auto r = ui::make<Recorder>(Rect(0, 300, 320, 100));
    driver.window().addSubview(r);
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = -1;
    e.wheel.preciseY = -1;
    e.wheel.mouseX = 100;  // pixels at scale 2: (50, 350) in points, (50, 50) in the view
    e.wheel.mouseY = 700;
    send(e);
    e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;  // "natural" scrolling reports the other way round
    send(e);
    r->becomeFirstResponder();
    SDL_Event k{};
    k.type = SDL_KEYDOWN;
    for (auto [sym, mod] : std::vector<std::pair<SDL_Keycode, Uint16>>{
             {SDLK_RETURN, KMOD_NONE}, {SDLK_KP_ENTER, KMOD_NONE}, {SDLK_ESCAPE, KMOD_NONE},
             {SDLK_TAB, KMOD_LSHIFT}, {SDLK_v, KMOD_RCTRL}, {SDLK_F5, KMOD_NONE}}) {
        k.key.keysym.sym = sym;
        k.key.keysym.mod = mod;
        send(k);
    }
    auto key = [](Key k, unsigned m) { return "key " + std::to_string(int(k)) + " mods " + std::to_string(m); };
    // Return and keypad Enter both map to Key::Return, left Shift and right Ctrl become the plain
    // shift and ctrl flags, and F5 adds no entry.
    EXPECT_EQ(r->seen, (std::vector<std::string>{"wheel 50,50 0,-1 mods 0", "wheel 50,50 0,1 mods 0",
                                                 key(Key::Return, 0), key(Key::Return, 0), key(Key::Escape, 0),
                                                 key(Key::Tab, kModShift), key(Key::V, kModCtrl)}));
    // Without Ctrl the wheel scrolls and never pinches.
    EXPECT_TRUE(scales.empty());
}

// With Ctrl held, a press at (150, 150) dragged 25 points up must end in a pinch scale of 1.5 and
// fire no tap.
TEST_F(Input, ControlDragPinches) {
    SDL_SetModState(KMOD_LCTRL);
    send(mouseButton(SDL_MOUSEBUTTONDOWN, {150, 150}, 1));
    send(mouseMotion({150, 125}));  // up: fingers apart
    send(mouseButton(SDL_MOUSEBUTTONUP, {150, 125}, 1));
    // Ctrl is cleared before settling and asserting so later tests start without it.
    SDL_SetModState(KMOD_NONE);
    driver.settle();
    ASSERT_FALSE(scales.empty());
    EXPECT_NEAR(scales.back(), 1.5, 1e-9);
    EXPECT_TRUE(log.empty());
}

namespace {
struct Field : View {
    using View::View;
    std::string text;
    bool canBecomeFirstResponder() const override { return true; }
    void insertText(const std::string& t) override { text += t; }
    void deleteBackward() override {
        if (!text.empty()) text.pop_back();
    }
};
// Root controller that accepts every orientation, so a Ctrl+arrow turn is not refused.
struct AnyWay : RootController {
    std::shared_ptr<View> v = ui::make<View>();
    std::shared_ptr<View> rootView() override { return v; }
    unsigned supportedOrientations() override { return kOrientationAll; }
};
}  // namespace

TEST_F(Input, KeysTypeIntoTheFocusedViewAndTurnTheDevice) {
    auto field = ui::make<Field>(Rect(0, 0, 100, 30));
    driver.window().addSubview(field);
    field->becomeFirstResponder();
    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    // SDL_strlcpy bounds the copy by the event's text buffer and terminates it.
    SDL_strlcpy(t.text.text, "hi", sizeof(t.text.text));
    send(t);
    SDL_Event k{};
    k.type = SDL_KEYDOWN;
    k.key.keysym.sym = SDLK_BACKSPACE;
    send(k);
    send(t);
    // "hi" typed, Backspace removing the "i", then "hi" again gives "hhi".
    EXPECT_EQ(field->text, "hhi");

    driver.window().setRootController(std::make_shared<AnyWay>());
    k.key.keysym.sym = SDLK_LEFT;
    k.key.keysym.mod = KMOD_LCTRL;
    // Ctrl+Left turns the device to LandscapeLeft, so the tall screen's 568-point side becomes the
    // width: 1136 pixels at scale 2.
    send(k);
    EXPECT_EQ(driver.window().orientation(), Orientation::LandscapeLeft);
    EXPECT_EQ(driver.capture().width(), 1136);
}

TEST(WindowedDisplay, RunsOnTheDummyVideoDriver) {
    // The dummy video driver lets SDL make a window without a real display; the test skips when
    // SDL video still cannot start.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto window = ui::make<Window>(Screen::shortScreen());
    auto d = Display::windowed(window, 1);
    if (!d) GTEST_SKIP() << "no SDL video: " << SDL_GetError();
    auto v = ui::make<View>(Rect(0, 0, 10, 10));
    v->setBackgroundColor(Color::green());
    int taps = 0;
    v->addGestureRecognizer(ui::make<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; }));
    window->addSubview(v);
    d->attach(rt::RunLoop::main());
    // Events reach the window through the run loop's wait hook.
    SDL_Event down = mouseButton(SDL_MOUSEBUTTONDOWN, {5, 5}, 1, 1), up = mouseButton(SDL_MOUSEBUTTONUP, {5, 5}, 1, 1);
    SDL_PushEvent(&down);
    SDL_PushEvent(&up);
    // Runs the main loop until the tap arrives or five seconds pass.
    rt::RunLoop::main().runUntil([&] { return taps > 0; }, std::chrono::seconds(5));
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(window->needsRender());  // rendered after the turn
    rt::Image shot = d->capture();
    // At scale 1 the short screen's 320-point width captures as 320 pixels.
    ASSERT_EQ(shot.width(), 320);
    EXPECT_EQ(shot.pixel(5, 5).g, 255);
    // The display is destroyed before the video subsystem is shut down.
    d.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Pictures kept as planes are converted into the window's own pixel format (the dummy driver's
// is not the off-screen canvas's), at their size and halved when shown at less than half of it,
// in whole frames and in frames of the changed parts only.
TEST(WindowedDisplay, DrawsPlanarPicturesInTheWindowsFormat) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto window = ui::make<Window>(Screen::shortScreen());
    auto d = Display::windowed(window, 1);
    if (!d) GTEST_SKIP() << "no SDL video: " << SDL_GetError();
    // A 64x48 picture whose left half is one colour and right half another (Y, U, V).
    struct Planes {
        std::vector<uint8_t> y, u, v;
    };
    // Builds a 4:2:0 picture: a 64×48 luma plane split at x 32 and 32×24 chroma planes split at x
    // 16; p goes to fromYUV420 with the plane pointers, which point into its vectors.
    auto picture = [](std::array<uint8_t, 3> left, std::array<uint8_t, 3> right) {
        auto p = std::make_shared<Planes>();
        for (int r = 0; r < 48; ++r)
            for (int x = 0; x < 64; ++x) p->y.push_back(x < 32 ? left[0] : right[0]);
        for (int r = 0; r < 24; ++r)
            for (int x = 0; x < 32; ++x) {
                p->u.push_back(x < 16 ? left[1] : right[1]);
                p->v.push_back(x < 16 ? left[2] : right[2]);
            }
        rt::Image::Planes planes;
        planes.y = p->y.data(), planes.u = p->u.data(), planes.v = p->v.data();
        planes.yStride = 64, planes.uStride = planes.vStride = 32;
        return rt::Image::fromYUV420(planes, 64, 48, p);
    };
    // Each triple is the Y, U, V value used for one half of a picture.
    const std::array<uint8_t, 3> red{81, 90, 240}, blue{41, 240, 110}, green{145, 54, 34};
    // big is drawn at the picture's 64×48 size; small, 28×20, is under half of it in both
    // directions.
    auto big = ui::make<ImageView>(Rect(20, 40, 64, 48)), small = ui::make<ImageView>(Rect(100, 40, 28, 20));
    window->addSubview(big);
    window->addSubview(small);
    // Samples each view's middle row at a quarter and three quarters across and compares with the
    // picture at x 16 and 48, row 24, allowing 3 per channel for conversion error.
    auto expectShown = [&](const rt::Image& shot, const rt::Image& pic, const std::string& when) {
        for (auto [view, x] : {std::pair{big.get(), 0.25}, {big.get(), 0.75}, {small.get(), 0.25}, {small.get(), 0.75}}) {
            const Rect f = view->frame();
            const auto got = shot.pixel(int(f.minX() + x * f.width()), int(f.midY()));
            const auto want = pic.pixel(int(x * 64), 24);
            EXPECT_LE(std::max({std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)}), 3)
                << when << ", " << (view == big.get() ? "at its size" : "halved") << " at " << x;
        }
    };
    const rt::Image first = picture(red, blue), second = picture(green, red);
    big->setImage(ui::Image(first));
    small->setImage(ui::Image(first));
    // The first capture, made before attaching, draws a whole frame.
    expectShown(d->capture(), first, "a whole frame");
    d->attach(rt::RunLoop::main());
    // The partial-frame count must grow once the run loop draws the change, which proves only the
    // changed parts were drawn.
    const uint64_t partial = window->partialFramesDrawn();
    big->setImage(ui::Image(second));
    small->setImage(ui::Image(second));
    rt::RunLoop::main().runUntil([&] { return !window->needsRender(); }, std::chrono::seconds(5));
    EXPECT_GT(window->partialFramesDrawn(), partial);
    // Reads the canvas directly, so the pixels checked are the partial frame the run loop drew,
    // not a new whole capture.
    expectShown(d->canvas().readPixels(), second, "a frame of the changed parts");
    d.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(DisplayOptions, FromArguments) {
    // Options take both "--scale=3" and "--scale 3" forms; fromArguments returns no value for bad
    // input and, given a pointer, a reason.
    auto o = DisplayOptions::fromArguments({"krymobile", "--home", "/x", "--screen", "short", "--scale=3"});
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->screen.isShort());
    EXPECT_EQ(o->scale, 3);
    EXPECT_FALSE(o->headless);
    o = DisplayOptions::fromArguments({"--scale", "1.5"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->scale, 1.5);
    o = DisplayOptions::fromArguments({"--screenshot", "/tmp/a.png"});
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->headless);
    EXPECT_EQ(o->screenshot, "/tmp/a.png");
    EXPECT_TRUE(o->screen.isTall());
    EXPECT_FALSE(o->scale);  // a window fits the desktop; off screen draws at 2
    EXPECT_FALSE(o->size);
    // --size fixes the headless canvas, so a capture is 1920×1080 whatever the window's screen.
    o = DisplayOptions::fromArguments({"--size", "1920x1080", "--headless"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->size, Size(1920, 1080));
    auto sized = Display::open(ui::make<Window>(Screen::tallScreen()), *o);
    ASSERT_TRUE(sized);
    const rt::Image desktop = sized->capture();
    EXPECT_EQ(desktop.width(), 1920);
    EXPECT_EQ(desktop.height(), 1080);
    std::string why;
    // Every list here must be rejected with a non-empty reason: missing values, the scales 0, 0.5
    // and 9, malformed numbers, and sizes that lack a side, are too small or too large, have an
    // extra part or use another separator.
    for (auto bad : std::vector<std::vector<std::string>>{
             {"--screen", "medium"}, {"--screen"}, {"--scale", "0"}, {"--scale", "0.5"}, {"--scale", "9"},
             {"--scale", "2x"}, {"--scale", "nan"}, {"--screenshot"}, {"--size"}, {"--size", "1280"},
             {"--size", "1280x"}, {"--size", "x800"}, {"--size", "10x10"}, {"--size", "9000x800"},
             {"--size", "1280x800x"}, {"--size", "-1280x800"}, {"--size=1280*800"}}) {
        EXPECT_FALSE(DisplayOptions::fromArguments(bad, &why)) << bad[0] << " " << (bad.size() > 1 ? bad[1] : "");
        EXPECT_FALSE(why.empty());
    }
    auto window = ui::make<Window>(Screen::shortScreen());
    auto d = Display::open(window, *DisplayOptions::fromArguments({"--headless", "--scale", "1"}));
    ASSERT_TRUE(d);
    // With --headless the display is off screen, and at scale 1 the short screen captures 320
    // pixels wide.
    EXPECT_FALSE(d->isWindowed());
    EXPECT_EQ(d->capture().width(), 320);
    d = Display::open(window, *DisplayOptions::fromArguments({"--headless"}));
    ASSERT_TRUE(d);
    // Without --scale, a headless display uses kDefaultScale.
    EXPECT_EQ(d->scale(), kDefaultScale);
}

// The scale a window takes without --scale, on common desktop heights (the width is never the
// limit for a portrait phone): the largest quarter step whose window and frame fit.
TEST(FittingScale, LargestQuarterStepThatFitsTheUsableArea) {
    // A desktop height with the scale expected for the tall and the short screen; the usable width
    // is the height × 16/9.
    struct Case {
        double screenHeight;
        double tall, shortScreen;
    };
    for (const Case& c : std::vector<Case>{{768, 1.25, 1.5}, {1024, 1.5, 2}, {1080, 1.75, 2}, {1440, 2.25, 2.75}}) {
        Size usable{c.screenHeight * 16 / 9, c.screenHeight};
        for (auto [screen, expected] : {std::pair{Screen::tallScreen(), c.tall}, std::pair{Screen::shortScreen(), c.shortScreen}}) {
            // Worked at 1080: the tall screen's 568 × 1.75 = 994 plus the allowance fits, while
            // 568 × 2 = 1136 is already too high.
            double k = fittingScale(screen.size(), usable, kFrameAllowance);
            EXPECT_EQ(k, expected) << c.screenHeight << (screen.isShort() ? " short" : " tall");
            // Together these two checks state the rule: k fits and the next quarter step does not.
            EXPECT_LE(screen.size().height * k + kFrameAllowance.height, usable.height);
            EXPECT_GT(screen.size().height * (k + 0.25) + kFrameAllowance.height, usable.height);
        }
    }
    // A panel and a taller frame take their share; no fit at all still gives the smallest scale,
    // and a huge desktop the largest.
    EXPECT_EQ(fittingScale({320, 568}, {1280, 1024 - 32}, {0, 70}), 1.5);
    // With no frame, 568 × 1.75 = 994 fits in 1024 and 568 × 2 = 1136 does not.
    EXPECT_EQ(fittingScale({320, 568}, {1280, 1024}, {0, 0}), 1.75);
    EXPECT_EQ(fittingScale({320, 568}, {800, 600}, kFrameAllowance), kMinScale);
    EXPECT_EQ(fittingScale({320, 568}, {8000, 8000}, kFrameAllowance), kMaxScale);
    EXPECT_EQ(fittingScale({568, 320}, {1280, 720}, kFrameAllowance), 2);  // landscape: the width counts
    // A zero screen size gives kMinScale, not kMaxScale, even though it fits anywhere.
    EXPECT_EQ(fittingScale({0, 0}, {1280, 1024}, kFrameAllowance), kMinScale);
}

// With no scale given, the windowed display must pick fittingScale for the tall screen within
// display 0's usable bounds.
TEST(WindowedDisplay, FitsTheDesktopWithoutAScale) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto window = ui::make<Window>(Screen::tallScreen());
    auto d = Display::windowed(window, std::nullopt);
    if (!d) GTEST_SKIP() << "no SDL video: " << SDL_GetError();
    SDL_Rect area;
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &area), 0);
    EXPECT_EQ(d->scale(), fittingScale({320, 568}, Size(area.w, area.h), kFrameAllowance));
    d.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A headless display attached to the main loop renders after a turn in which something changed,
// and only then.
TEST(HeadlessDisplay, RendersAfterATurnOnlyWhenSomethingChanged) {
    auto window = ui::make<Window>(Screen::tallScreen());
    auto d = Display::headless(window, 1);
    ASSERT_TRUE(d);
    d->attach(rt::RunLoop::main());
    auto v = ui::make<View>(Rect(0, 30, 10, 10));
    window->addSubview(v);
    // The colour change is posted, so it happens inside a run loop turn.
    rt::RunLoop::main().post([&] { v->setBackgroundColor(Color::red()); });
    rt::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(window->needsRender());
    // The frame drawn after the turn is in the canvas already.
    EXPECT_EQ(d->canvas().readPixels().pixel(5, 35).r, 255);
    rt::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(window->needsRender());
    // After detaching, changes still mark the window as needing render, but nothing renders it.
    d->detach();
    v->setBackgroundColor(Color::blue());
    rt::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(window->needsRender());  // detached: nobody draws
}

// Ctrl+Q ends the program the way closing the window does (on_quit), and is not a key for the
// screens; Escape outside fullscreen still reaches them.
TEST_F(Input, CtrlQQuitsAndEscapeOutsideFullscreenReachesTheScreens) {
    // Ctrl+Q must call on_quit once even when the key repeats and must not reach the focused
    // Recorder; Escape reaches it, and F11 changes nothing off screen.
    auto r = ui::make<Recorder>(Rect(0, 300, 320, 100));
    driver.window().addSubview(r);
    r->becomeFirstResponder();
    int quits = 0;
    driver.display().on_quit = [&] { ++quits; };
    SDL_Event k{};
    k.type = SDL_KEYDOWN;
    k.key.keysym.sym = SDLK_q;
    k.key.keysym.mod = KMOD_LCTRL;
    send(k);
    k.key.repeat = 1; // held down: still once
    send(k);
    EXPECT_EQ(quits, 1);
    k.key.repeat = 0;
    k.key.keysym.sym = SDLK_ESCAPE;
    k.key.keysym.mod = KMOD_NONE;
    send(k);
    k.key.keysym.sym = SDLK_F11; // off screen there is no fullscreen to go to
    send(k);
    EXPECT_FALSE(driver.display().isFullscreen());
    // Only the Escape press reached the recorder.
    EXPECT_EQ(r->seen, std::vector<std::string>{"key " + std::to_string(int(Key::Escape)) + " mods 0"});
}
