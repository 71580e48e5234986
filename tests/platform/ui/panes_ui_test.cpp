// Panes: a display showing the phone's screen beside a stage of any size, off screen. Where the
// layout puts each pane, what a capture shows, input by pane (mouse, double click, wheel, keys to
// the pane clicked last, drops), frames of one pane's changes leaving the other alone, and the
// phone's screen turning with a display of its size but not with a larger one.
#include "platform/ui/Display.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/RootController.h"
#include "platform/ui/TestDriver.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ui;

namespace {

// A view that remembers the input it gets, in its own coordinates.
struct Seen : View {
    using View::View;
    std::vector<std::string> log;
    bool canBecomeFirstResponder() const override { return true; }
    void touchesBegan(const std::vector<Touch*>& t) override {
        const Point p = convertFromWindow(t.front()->location);
        log.push_back("down " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) + " taps " +
                      std::to_string(t.front()->tapCount));
    }
    bool scrollWheel(Point at, Point, unsigned) override {
        log.push_back("wheel " + std::to_string(int(at.x)) + "," + std::to_string(int(at.y)));
        return true;
    }
    bool keyPressed(Key k, unsigned) override {
        log.push_back("key " + std::to_string(int(k)));
        return true;
    }
    void insertText(const std::string& t) override { log.push_back("text " + t); }
};

struct Fills : RootController {
    std::shared_ptr<View> view = ui::make<View>();
    explicit Fills(Color c) { view->setBackgroundColor(c); }
    std::shared_ptr<View> rootView() override { return view; }
    unsigned supportedOrientations() override { return kOrientationAll; }
};

std::shared_ptr<Window> filledWindow(Color c) {
    auto w = ui::make<Window>(Screen::tallScreen());
    w->setShowsStatusBar(false);
    w->setRootController(std::make_shared<Fills>(c));
    return w;
}

// The desktop layout of these tests: the phone's screen at scale 1 on the left, top-aligned; the
// stage at scale 2 in the rest, when there is room for it.
std::vector<PaneFrame> sideBySide(Size px) {
    std::vector<PaneFrame> f{{Rect(0, 0, 320, 568), 1, true}};
    if (px.width > 320 + 100) f.push_back({Rect(320, 0, px.width - 320, px.height), 2, true});
    return f;
}

SDL_Event button(Uint32 type, int x, int y, int clicks = 1) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    e.button.clicks = Uint8(clicks);
    return e;
}

struct Panes : ::testing::Test {
    TestDriver driver{Screen::tallScreen(), 1};
    std::shared_ptr<Window> stage = filledWindow(Color::blue());
    Display& display() { return driver.display(); }
    void SetUp() override {
        driver.window().setShowsStatusBar(false);
        driver.window().setRootController(std::make_shared<Fills>(Color::red()));
        display().addPane(stage);
        display().setLayout(sideBySide);
        ASSERT_TRUE(display().setPixelSize({1280, 800}));
    }
    void send(const SDL_Event& e) {
        display().handleEvent(e);
        driver.advance(0.02);
    }
};

} // namespace

TEST_F(Panes, TheLayoutPlacesEachPaneAndTheCaptureShowsThemAll) {
    ASSERT_EQ(display().paneCount(), 2u);
    EXPECT_EQ(display().pixelSize(), Size(1280, 800));
    // The stage takes the size its frame gives it, in its points; the phone's screen keeps its own.
    EXPECT_EQ(stage->bounds().size, Size(480, 400));
    EXPECT_EQ(driver.window().bounds().size, Size(320, 568));
    auto f = display().paneFrame(*stage);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->pixels, Rect(320, 0, 960, 800));
    EXPECT_EQ(f->scale, 2);

    const rt::Image shot = display().capture();
    ASSERT_EQ(shot.width(), 1280);
    ASSERT_EQ(shot.height(), 800);
    struct Probe {
        int x, y;
        int r, g, b;
    };
    for (const Probe& p : std::vector<Probe>{{10, 10, 255, 0, 0},     // the phone's screen
                                             {319, 567, 255, 0, 0},   // its last pixel
                                             {160, 700, 0, 0, 0},     // below it: nobody's
                                             {321, 1, 0, 0, 255},     // the stage
                                             {1279, 799, 0, 0, 255}}) {
        const auto px = shot.pixel(p.x, p.y);
        EXPECT_EQ(std::vector<int>({px.r, px.g, px.b}), std::vector<int>({p.r, p.g, p.b})) << p.x << "," << p.y;
    }

    // Smaller than the phone's screen and a stage: the stage has no room and is hidden, and the
    // display shows exactly what a display of the phone's screen alone shows.
    ASSERT_TRUE(display().setPixelSize({320, 568}));
    EXPECT_FALSE(display().paneFrame(*stage)->shown);
    auto alone = filledWindow(Color::red());
    EXPECT_EQ(imageDifference(display().capture(), Display::headless(alone, 1)->capture(), 0), 0);
}

TEST_F(Panes, InputGoesToThePaneUnderThePointerInItsOwnCoordinates) {
    auto onPhone = ui::make<Seen>(Rect(0, 0, 320, 568));
    auto onStage = ui::make<Seen>(Rect(0, 0, 480, 400));
    driver.window().addSubview(onPhone);
    stage->addSubview(onStage);

    send(button(SDL_MOUSEBUTTONDOWN, 100, 50));
    send(button(SDL_MOUSEBUTTONUP, 100, 50));
    // The stage at scale 2 from x = 320: (520, 300) is its point (100, 150).
    send(button(SDL_MOUSEBUTTONDOWN, 520, 300));
    send(button(SDL_MOUSEBUTTONUP, 520, 300));
    send(button(SDL_MOUSEBUTTONDOWN, 520, 300, 2)); // the second click of a double click
    send(button(SDL_MOUSEBUTTONUP, 520, 300, 2));
    // Below the phone's screen is no pane's: nothing.
    send(button(SDL_MOUSEBUTTONDOWN, 100, 700));
    send(button(SDL_MOUSEBUTTONUP, 100, 700));
    EXPECT_EQ(onPhone->log, std::vector<std::string>{"down 100,50 taps 1"});
    EXPECT_EQ(onStage->log, (std::vector<std::string>{"down 100,150 taps 1", "down 100,150 taps 2"}));

    // The wheel scrolls what is under the pointer.
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    wheel.wheel.preciseY = 1;
    wheel.wheel.mouseX = 1000;
    wheel.wheel.mouseY = 600;
    send(wheel);
    wheel.wheel.mouseX = 20;
    wheel.wheel.mouseY = 30;
    send(wheel);
    EXPECT_EQ(onStage->log.back(), "wheel 340,300");
    EXPECT_EQ(onPhone->log.back(), "wheel 20,30");

    // Keys and text go to the pane clicked last: the stage, then the phone's screen again.
    onPhone->becomeFirstResponder();
    onStage->becomeFirstResponder();
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_RETURN;
    send(key);
    EXPECT_EQ(onStage->log.back(), "key " + std::to_string(int(Key::Return)));
    send(button(SDL_MOUSEBUTTONDOWN, 10, 10));
    send(button(SDL_MOUSEBUTTONUP, 10, 10));
    EXPECT_EQ(&display().focusedPane(), &driver.window());
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    SDL_strlcpy(text.text.text, "a", sizeof(text.text.text));
    send(text);
    EXPECT_EQ(onPhone->log.back(), "text a");

    // A drag that leaves its pane stays with it until the button comes up.
    const size_t before = onPhone->log.size(), stageBefore = onStage->log.size();
    send(button(SDL_MOUSEBUTTONDOWN, 300, 10));
    SDL_Event move{};
    move.type = SDL_MOUSEMOTION;
    move.motion.x = 700;
    move.motion.y = 10;
    send(move);
    send(button(SDL_MOUSEBUTTONUP, 700, 10));
    EXPECT_EQ(onPhone->log.size(), before + 1);
    EXPECT_EQ(onStage->log.size(), stageBefore);
    EXPECT_EQ(driver.window().activeTouches(), 0u);
}

TEST_F(Panes, AStageViewSeesADoubleClick) {
    int doubles = 0;
    auto tile = ui::make<View>(Rect(0, 0, 200, 200));
    auto dbl = ui::make<TapGestureRecognizer>([&](GestureRecognizer&) { ++doubles; });
    dbl->setNumberOfTapsRequired(2);
    tile->addGestureRecognizer(dbl);
    stage->addSubview(tile);
    send(button(SDL_MOUSEBUTTONDOWN, 400, 100));
    send(button(SDL_MOUSEBUTTONUP, 400, 100));
    send(button(SDL_MOUSEBUTTONDOWN, 400, 100, 2));
    send(button(SDL_MOUSEBUTTONUP, 400, 100, 2));
    driver.settle();
    EXPECT_EQ(doubles, 1);
}

TEST_F(Panes, ANewPictureInOnePaneRedrawsOnlyItsPartOfThatPane) {
    auto solid = [](uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> px;
        for (int i = 0; i < 64 * 48; ++i) px.insert(px.end(), {r, g, b});
        return ui::Image(rt::Image::fromPixels(std::move(px), 64, 48, rt::PixelFormat::RGB24));
    };
    auto tile = ui::make<ImageView>(Rect(10, 10, 64, 48));
    tile->setImage(solid(255, 255, 255));
    stage->addSubview(tile);
    display().attach(rt::RunLoop::main());
    rt::RunLoop::main().runUntilIdle();
    const uint64_t phoneFrames = driver.window().fullFramesDrawn() + driver.window().partialFramesDrawn();
    const uint64_t stageFull = stage->fullFramesDrawn(), stagePartial = stage->partialFramesDrawn();
    tile->setImage(solid(0, 255, 0));
    rt::RunLoop::main().runUntilIdle();
    EXPECT_EQ(stage->partialFramesDrawn(), stagePartial + 1);
    EXPECT_EQ(stage->fullFramesDrawn(), stageFull);
    EXPECT_EQ(driver.window().fullFramesDrawn() + driver.window().partialFramesDrawn(), phoneFrames);

    // What the target keeps is what a whole frame draws: the picture at the stage's place and
    // scale, the phone's screen untouched.
    const rt::Image kept = display().paneCanvas(*stage)->readPixels();
    ASSERT_EQ(kept.width(), 960);
    EXPECT_EQ(kept.pixel(2 * 40, 2 * 30).g, 255);
    EXPECT_EQ(kept.pixel(2 * 40, 2 * 30).r, 0);
    const rt::Image whole = display().capture();
    for (int y = 0; y < 800; y += 7)
        for (int x = 0; x < 960; x += 7)
            ASSERT_EQ(kept.pixel(x, y).g, whole.pixel(320 + x, y).g) << x << "," << y;
    EXPECT_EQ(whole.pixel(100, 100).r, 255);
    EXPECT_EQ(whole.pixel(100, 100).g, 0);
    display().detach();
}

TEST_F(Panes, DroppedFilesAndTextReachAPaneAsOneDrop) {
    std::vector<Window::Drop> drops;
    driver.window().on_drop = [&](const Window::Drop& d) {
        drops.push_back(d);
        return true;
    };
    char a[] = "/tmp/a.mp4", b[] = "/tmp/b.mp4", url[] = "rtsp://127.0.0.1/stream";
    SDL_Event e{};
    e.type = SDL_DROPBEGIN;
    send(e);
    e.type = SDL_DROPFILE;
    e.drop.file = a;
    send(e);
    e.drop.file = b;
    send(e);
    e.type = SDL_DROPCOMPLETE;
    e.drop.file = nullptr;
    send(e);
    e.type = SDL_DROPTEXT;
    e.drop.file = url;
    send(e);
    e.type = SDL_DROPCOMPLETE;
    e.drop.file = nullptr;
    send(e);
    ASSERT_EQ(drops.size(), 2u);
    EXPECT_EQ(drops[0].files, (std::vector<std::string>{"/tmp/a.mp4", "/tmp/b.mp4"}));
    EXPECT_EQ(drops[0].text, "");
    EXPECT_TRUE(drops[1].files.empty());
    EXPECT_EQ(drops[1].text, "rtsp://127.0.0.1/stream");
}

TEST(PaneDisplay, ThePhoneTurnsADisplayOfItsSizeButNotALargerOne) {
    TestDriver driver(Screen::tallScreen(), 1);
    driver.window().setRootController(std::make_shared<Fills>(Color::red()));
    Display& d = driver.display();
    driver.rotate(Orientation::LandscapeRight);
    EXPECT_EQ(d.pixelSize(), Size(568, 320));
    EXPECT_EQ(d.capture().width(), 568);
    driver.rotate(Orientation::Portrait);
    EXPECT_EQ(d.pixelSize(), Size(320, 568));

    // Larger: the display keeps its size and the phone's screen, turned, fits into it (the
    // default layout), centred.
    ASSERT_TRUE(d.setPixelSize({1000, 1000}));
    driver.rotate(Orientation::LandscapeRight);
    EXPECT_EQ(d.pixelSize(), Size(1000, 1000));
    auto f = d.paneFrame(driver.window());
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->scale, 1000.0 / 568, 1e-9);
    EXPECT_NEAR(f->pixels.y(), std::floor((1000 - std::round(320 * f->scale)) / 2), 1e-9);

    // Never smaller than the phone's screen at scale 1 as it is turned now, unless set.
    ASSERT_TRUE(d.setPixelSize({100, 100}));
    EXPECT_EQ(d.pixelSize(), Size(568, 320));
    d.setMinimumSize(Size(200, 150));
    ASSERT_TRUE(d.setPixelSize({100, 100}));
    EXPECT_EQ(d.pixelSize(), Size(200, 150));
    EXPECT_FALSE(d.setPixelSize({0, 10}));
}

// A layout's answer is not trusted blindly: nonsense frames hide their pane, and a pane without a
// frame is hidden.
TEST(PaneDisplay, NonsenseFramesHideTheirPane) {
    TestDriver driver(Screen::tallScreen(), 1);
    auto stage = filledWindow(Color::blue());
    driver.display().addPane(stage);
    for (PaneFrame bad : {PaneFrame{Rect(0, 0, 100, 100), 0, true}, PaneFrame{Rect(0, 0, 100, 100), NAN, true},
                          PaneFrame{Rect(NAN, 0, 100, 100), 1, true}, PaneFrame{Rect(0, 0, 1e12, 100), 1, true},
                          PaneFrame{Rect(0, 0, 0.2, 0.2), 1, true}}) {
        driver.display().setLayout([&](Size) { return std::vector<PaneFrame>{{Rect(0, 0, 320, 568), 1, true}, bad}; });
        EXPECT_FALSE(driver.display().paneFrame(*stage)->shown);
        EXPECT_FALSE(driver.display().capture().empty());
    }
    driver.display().setLayout([](Size) { return std::vector<PaneFrame>{}; });
    EXPECT_FALSE(driver.display().paneFrame(driver.window())->shown);
    EXPECT_FALSE(driver.display().paneFrame(*stage)->shown);
    driver.display().setLayout(nullptr);
    EXPECT_TRUE(driver.display().paneFrame(driver.window())->shown);
    driver.display().removePane(*stage);
    EXPECT_EQ(driver.display().paneCount(), 1u);
    EXPECT_EQ(stage->canvas(), nullptr);
}

// A window resized a hundred times holds the textures of what it shows now, not those of every
// size it had: pictures converted at the size they were drawn at, texts at each scale.
TEST(PaneDisplay, AWindowResizedAHundredTimesKeepsOnlyTheTexturesItShows) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto phone = filledWindow(Color::red());
    auto d = Display::windowed(phone, 1);
    if (!d) GTEST_SKIP() << "no SDL video: " << SDL_GetError();
    auto stage = filledWindow(Color::blue());
    d->addPane(stage);
    d->setLayout([](Size px) {
        // The phone's screen scaled with the height, the stage beside it.
        const double k = px.height / 568;
        return std::vector<PaneFrame>{{Rect(0, 0, 320 * k, px.height), k, true},
                                      {Rect(320 * k, 0, px.width - 320 * k, px.height), 1, true}};
    });
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> px(size_t(160) * 120 * 3, uint8_t(40 * i));
        auto tile = ui::make<ImageView>(Rect(10 + 170 * i, 10, 160, 120));
        tile->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
        tile->setImage(ui::Image(rt::Image::fromPixels(std::move(px), 160, 120, rt::PixelFormat::RGB24)));
        stage->addSubview(tile);
        auto label = ui::make<Label>(Rect(10, 10, 200, 20));
        label->setText("Tile " + std::to_string(i));
        phone->addSubview(label);
    }
    // (A canvas keeps what the frame before used for one more frame.)
    auto held = [&] { return d->paneCanvas(*phone)->texturesHeld() + d->paneCanvas(*stage)->texturesHeld(); };
    ASSERT_TRUE(d->setPixelSize({1000, 700}));
    d->render();
    d->render();
    const size_t first = held();
    EXPECT_GT(first, 0u);
    for (int i = 1; i <= 100; ++i) {
        ASSERT_TRUE(d->setPixelSize({double(900 + 7 * i), double(600 + 3 * i)}));
        d->render();
    }
    ASSERT_TRUE(d->setPixelSize({1000, 700}));
    d->render();
    d->render();
    EXPECT_EQ(held(), first);
    d.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The test harness reaches a stage's views as a user would: found by name, tapped in their own
// window, keys after a tap going to that pane.
TEST_F(Panes, TheHarnessFindsAndTapsViewsOnTheStage) {
    auto onStage = ui::make<Seen>(Rect(40, 40, 100, 100));
    onStage->setAccessibilityLabel("stage tile");
    stage->addSubview(onStage);
    View* found = driver.findView("stage tile");
    ASSERT_EQ(found, onStage.get());
    EXPECT_TRUE(driver.isVisible(*found));
    driver.tap(*found);
    driver.typeText("b");
    EXPECT_EQ(onStage->log, (std::vector<std::string>{"down 50,50 taps 1"}));
    onStage->becomeFirstResponder();
    driver.typeText("c");
    EXPECT_EQ(onStage->log.back(), "text c");
    // A stage with no room is out of sight.
    ASSERT_TRUE(display().setPixelSize({320, 568}));
    EXPECT_EQ(driver.findView("stage tile"), nullptr);
    EXPECT_FALSE(driver.isVisible(*onStage));
}
