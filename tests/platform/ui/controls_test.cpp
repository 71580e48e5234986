// Buttons, labels, image views, the activity indicator, the window's rotation and focus.
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/RootController.h"
#include "platform/ui/TestDriver.h"

#include <gtest/gtest.h>

using namespace ui;

namespace {
// Builds a w×h RGB24 image filled with one colour, three bytes per pixel, so solid(4, 4, 1, 2, 3)
// gives 48 bytes repeating 1, 2, 3; the size_t casts keep the product out of int arithmetic.
rt::Image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
    // Each step of i moves one pixel, and the comma operator writes all three channels in one
    // statement.
    for (size_t i = 0; i < px.size(); i += 3) px[i] = r, px[i + 1] = g, px[i + 2] = b;
    return rt::Image::fromPixels(std::move(px), w, h, rt::PixelFormat::RGB24);
}
}  // namespace

// Only the normal title, a selected title and a highlighted colour are set, so every other state
// combination has to resolve by falling back to the normal value.
TEST(Button, StateValuesFallBackToNormal) {
    auto bPtr = ui::make<Button>();
    Button& b = *bPtr;
    b.setTitle("Play");
    b.setTitle("Pause", kStateSelected);
    b.setTitleColor(Color::red(), kStateHighlighted);
    // With no state flags set, the normal title is current, and the colour, never set for normal,
    // comes from the button's default.
    EXPECT_EQ(b.currentTitle(), "Play");
    EXPECT_EQ(b.currentTitleColor(), Color::white());  // the default of a custom button
    b.setSelected(true);
    EXPECT_EQ(b.currentTitle(), "Pause");
    b.setHighlighted(true);  // selected and highlighted: no exact value, highlighted comes first
    EXPECT_EQ(b.currentTitle(), "Pause");
    // The highlighted colour applies, while the title still comes from selected because no
    // highlighted title exists.
    EXPECT_EQ(b.currentTitleColor(), Color::red());
    b.setSelected(false);
    b.setHighlighted(false);
    b.setEnabled(false);
    EXPECT_EQ(b.currentTitle(), "Play");
    // Disabled alone leaves the state mask equal to that single flag, which shows the earlier
    // selected and highlighted flags were cleared.
    EXPECT_EQ(b.state(), unsigned(kStateDisabled));
    // A 4×4 pixel picture at scale 2 reports 2×2 points, as the size check below expects.
    Image img(solid(4, 4, 1, 2, 3), 2);
    b.setImage(img);
    EXPECT_EQ(b.currentImage(), img);
    EXPECT_EQ(b.currentImage().size(), Size(2, 2));
    // imageForState returns only a value set for that exact state, not the fallback, so the
    // highlighted slot stays empty even though currentImage resolves to the normal image.
    EXPECT_FALSE(b.imageForState(kStateHighlighted).has_value());
}

// Drives touches through TestDriver against a button in the window and records which control
// events fire and in what order.
TEST(Button, TouchDownAndTouchUpInsideOrOutside) {
    TestDriver driver;
    auto b = ui::make<Button>(Rect(100, 100, 80, 40));
    driver.window().addSubview(b);
    std::vector<std::string> log;
    b->addTarget([&](Control&) { log.push_back("down"); }, kTouchDown);
    b->addTarget([&](Control&) { log.push_back("up-in"); }, kTouchUpInside);
    b->addTarget([&](Control&) { log.push_back("up-out"); }, kTouchUpOutside);
    // A press alone sends touch down and highlights; the release clears the highlight and sends
    // touch up inside.
    driver.press(*b);
    EXPECT_TRUE(b->isHighlighted());
    driver.release(*b);
    EXPECT_FALSE(b->isHighlighted());
    EXPECT_EQ(log, (std::vector<std::string>{"down", "up-in"}));
    log.clear();
    // Dragged far away before lifting: outside.
    Point c = TestDriver::centerOf(*b);
    // 200 points below the centre of a 40-point tall button counts as outside, so touch up outside
    // replaces touch up inside.
    driver.drag(c, c + Point(0, 200));
    EXPECT_EQ(log, (std::vector<std::string>{"down", "up-out"}));
    log.clear();
    // A little drift stays inside.
    driver.drag(c, c + Point(0, 40));
    EXPECT_EQ(log, (std::vector<std::string>{"down", "up-in"}));
    log.clear();
    // A disabled button sends no events at all for a tap.
    b->setEnabled(false);
    driver.tap(*b);
    EXPECT_TRUE(log.empty());
}

// Once the local shared_ptr is reset, the window's subview list is the only owner, so the action's
// removeFromSuperview destroys the button in the middle of the tap; the tap must still finish, run
// the action exactly once and leave the weak pointer expired.
TEST(Button, ActionMayRemoveTheButton) {
    TestDriver driver;
    auto b = ui::make<Button>(Rect(0, 0, 80, 40));
    driver.window().addSubview(b);
    std::weak_ptr<Button> weak = b;
    int n = 0;
    b->addTarget([&](Control& c) { ++n; c.removeFromSuperview(); }, kTouchUpInside);
    Button* raw = b.get();
    b.reset();
    driver.tap(*raw);
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(weak.expired());
}

TEST(Button, HighlightDarkensUnlessAskedNotTo) {
    // Drawing at scale 1 makes capture pixel (20, 20) a point inside the 40×40 button's grey
    // background image.
    TestDriver driver(Screen::tallScreen(), 1);
    auto b = ui::make<Button>(Rect(0, 0, 40, 40));
    b->setBackgroundImage(Image(solid(8, 8, 200, 200, 200)));
    driver.window().addSubview(b);
    auto px = [&] { return driver.capture().pixel(20, 20).r; };
    EXPECT_EQ(px(), 200);
    b->setHighlighted(true);
    // Highlighting darkens the grey 200 red channel below 130.
    EXPECT_LT(px(), 130);
    b->setAdjustsImageWhenHighlighted(false);
    // The flag change is followed by an explicit redraw request before the next capture is
    // compared.
    b->setNeedsDisplay();
    EXPECT_EQ(px(), 200);
}

TEST(Label, MeasuresWrapsAndTruncates) {
    auto lPtr = ui::make<Label>(Rect(0, 0, 100, 200));
    Label& l = *lPtr;
    l.setFont(fontWithName("Helvetica", 14));
    l.setText("Hello");
    // A zero size measures without limits; "Hello" at 14 points must come out between 25 and 45
    // wide and about one line high.
    Size one = l.sizeThatFits({0, 0});
    EXPECT_GT(one.width, 25);
    EXPECT_LT(one.width, 45);
    EXPECT_NEAR(one.height, gfx::Fonts::lineHeight(l.font()), 1);
    // Bold is wider than regular.
    l.setFont(fontWithName("Helvetica-Bold", 14));
    EXPECT_GT(l.sizeThatFits({0, 0}).width, one.width);
    l.setFont(fontWithName("Helvetica", 14));

    l.setText("one two three four five six seven eight nine ten");
    // Zero means no line limit, so the wrapped text must take at least three lines, each no wider
    // than the label's 100 points.
    l.setNumberOfLines(0);
    auto lines = l.layoutLines();
    EXPECT_GE(lines.size(), 3u);
    for (auto& line : lines) EXPECT_LE(gfx::Fonts::measure(line, l.font()).width, 100.0) << line;
    // A line limit cuts the layout to that many lines, and the last kept line ends in "..."; with
    // one line the truncated result still fits in 100 points.
    l.setNumberOfLines(2);
    lines = l.layoutLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(lines[1].size() - 3), "...");
    l.setNumberOfLines(1);
    lines = l.layoutLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "...");
    EXPECT_LE(gfx::Fonts::measure(lines[0], l.font()).width, 100.0);
    // Text that fits is left alone; an empty text draws nothing.
    l.setText("short");
    EXPECT_EQ(l.layoutLines(), std::vector<std::string>{"short"});
    l.setText("");
    EXPECT_TRUE(l.layoutLines().empty());
    // Empty text produces no lines and a zero size.
    EXPECT_EQ(l.sizeThatFits({}), Size(0, 0));
}

// Shrinking is allowed down to 0.3 of 17 points, about 5.1, to fit the 60-point width; only a
// smaller font whose text fits is required, not a particular size.
TEST(Label, ShrinksToFitWhenAsked) {
    auto lPtr = ui::make<Label>(Rect(0, 0, 60, 20));
    Label& l = *lPtr;
    l.setFont(systemFont(17));
    l.setText("A rather long text");
    l.setAdjustsFontSizeToFitWidth(true);
    l.setMinimumScaleFactor(0.3);
    Font f = l.effectiveFont();
    EXPECT_LT(f.size, 17);
    EXPECT_LE(gfx::Fonts::measure(l.text(), f).width, 60.0);
}

// fileFor maps a requested font to a file path, and each check only looks for the expected face
// name within that path; the bold system font shares the bold sans face.
TEST(UiFonts, FamiliesMapToLiberationFaces) {
    EXPECT_NE(gfx::Fonts::fileFor(fontWithName("Helvetica", 12)).find("LiberationSans-Regular"), std::string::npos);
    EXPECT_NE(gfx::Fonts::fileFor(fontWithName("Helvetica-Bold", 12)).find("LiberationSans-Bold"), std::string::npos);
    EXPECT_NE(gfx::Fonts::fileFor(boldSystemFont(14)).find("LiberationSans-Bold"), std::string::npos);
    EXPECT_NE(gfx::Fonts::fileFor(fontWithName("Courier", 12)).find("LiberationMono"), std::string::npos);
    EXPECT_NE(gfx::Fonts::get(fontWithName("Helvetica-Bold", 12), 2), nullptr);
}

// One row of the content-mode table: the mode and the rectangle placeImage must return for it.
struct PlaceCase {
    ContentMode mode;
    Rect expected;
};

class ImagePlacement : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ImagePlacement, ContentModes) {
    // A 200x100 picture in a 100x100 box.
    Rect r = ImageView::placeImage({200, 100}, {0, 0, 100, 100}, GetParam().mode);
    EXPECT_EQ(r, GetParam().expected);
}

// Worked for a 200×100 picture in a 100×100 box: AspectFit scales by 0.5 to 100×50 centred at y
// 25; AspectFill scales by 1 and centres horizontally at x -50; Center keeps 200×100 centred, also
// x -50; Top keeps the horizontal centring at y 0; Left pins x 0 and, the heights being equal, y
// 0.
INSTANTIATE_TEST_SUITE_P(Modes, ImagePlacement,
                         ::testing::Values(PlaceCase{ContentMode::ScaleToFill, {0, 0, 100, 100}},
                                           PlaceCase{ContentMode::AspectFit, {0, 25, 100, 50}},
                                           PlaceCase{ContentMode::AspectFill, {-50, 0, 200, 100}},
                                           PlaceCase{ContentMode::Center, {-50, 0, 200, 100}},
                                           PlaceCase{ContentMode::Top, {-50, 0, 200, 100}},
                                           PlaceCase{ContentMode::Left, {0, 0, 200, 100}}));

// The canvas counters show how many times pixel data was sent and how many image textures were
// created.
TEST(ImageView, DrawsVideoFramesWithOneUploadEach) {
    TestDriver driver;
    auto iv = ui::make<ImageView>(Rect(0, 0, 160, 120));
    iv->setContentMode(ContentMode::AspectFit);
    driver.window().addSubview(iv);
    auto frame1 = solid(64, 48, 255, 0, 0);
    iv->setImage(frame1);
    driver.capture();
    // Capturing renders, and a second render of the unchanged image must not upload again.
    driver.capture();  // the same frame again: no new upload
    EXPECT_EQ(driver.display().canvas().imageUploads(), 1u);
    auto frame2 = solid(64, 48, 0, 0, 255);
    iv->setImage(frame2);
    auto shot = driver.capture();
    EXPECT_EQ(driver.display().canvas().imageUploads(), 2u);
    // A new frame of the same size uploads into the existing texture, so uploads reach two while
    // textures made stays at one.
    EXPECT_EQ(driver.display().canvas().imageTexturesMade(), 1u); // the view's texture, updated in place
    // AspectFit scales the 64×48 frame by 2.5 to fill the 160×120 view, so this capture pixel lies
    // inside it and must show the second frame's blue.
    EXPECT_GT(shot.pixel(160, 120).b, 250);
    // setImage keeps the caller's pixel buffer shared instead of copying it.
    EXPECT_EQ(iv->image().pixels().sharedPixels(), frame2.sharedPixels());  // the very buffer, not a copy
}

TEST(ActivityIndicator, ShowsWhileAnimating) {
    TestDriver driver;
    // A WhiteLarge indicator starts hidden and measures 37×37 points.
    auto spinner = ui::make<ActivityIndicator>(ActivityIndicator::Style::WhiteLarge);
    driver.window().addSubview(spinner);
    EXPECT_TRUE(spinner->isHidden());
    EXPECT_EQ(spinner->bounds().size, Size(37, 37));
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    driver.advance(0.25);
    // After a quarter second of driver time the spinner has a presentation state, so its animation
    // is running.
    EXPECT_TRUE(spinner->hasPresentation());
    driver.runUntilIdle();  // a spinner never keeps the driver busy
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    // Stopping leaves no running animation anywhere, so the global count returns to zero.
    EXPECT_EQ(Animation::activeCount(), 0u);
    spinner->setHidesWhenStopped(false);
    // Turning hidesWhenStopped off unhides an already stopped spinner at once.
    EXPECT_FALSE(spinner->isHidden());
}

namespace {
// Test root controller whose fields set the answers to the rotation questions; calls logs each
// rotation callback with the orientation as an int, and the animate entry also records the root
// view's width, showing whether the view is resized when that callback runs.
struct Controller : RootController {
    std::shared_ptr<View> view = ui::make<View>();
    unsigned supported = kOrientationAllButUpsideDown;
    bool autorotate = true;
    std::vector<std::string> calls;
    std::shared_ptr<View> rootView() override { return view; }
    bool shouldAutorotate() override { return autorotate; }
    unsigned supportedOrientations() override { return supported; }
    void willRotateToOrientation(Orientation o, double) override { calls.push_back("will:" + std::to_string(int(o))); }
    void willAnimateRotationToOrientation(Orientation o, double) override {
        calls.push_back("animate:" + std::to_string(int(o)) + ":" + std::to_string(int(view->bounds().width())));
    }
    void didRotateFromOrientation(Orientation o) override { calls.push_back("did:" + std::to_string(int(o))); }
};
}  // namespace

TEST(Window, RotatesWhenTheRootControllerAgrees) {
    // On the short screen the root view fills 320×480 points in portrait and stays behind subviews
    // added directly to the window.
    TestDriver driver(Screen::shortScreen());
    auto c = std::make_shared<Controller>();
    driver.window().setRootController(c);
    auto raw = ui::make<View>(Rect(0, 0, 10, 10));
    driver.window().addSubview(raw);
    EXPECT_EQ(driver.window().subviews().front(), c->view);  // raw subviews above the root view
    EXPECT_EQ(c->view->frame(), Rect(0, 0, 320, 480));

    // Accepting landscape swaps the window bounds to 480×320, resizes the root view and updates
    // the application's status bar orientation.
    EXPECT_TRUE(driver.window().deviceOrientationChanged(Orientation::LandscapeLeft));
    EXPECT_EQ(driver.window().bounds().size, Size(480, 320));
    EXPECT_EQ(c->view->frame(), Rect(0, 0, 480, 320));
    EXPECT_EQ(Application::shared().statusBarOrientation(), Orientation::LandscapeLeft);
    // The callbacks come in the order will, animate, did; did receives the orientation rotated
    // from, so its number differs from the new one, and animate already sees the 480-point width.
    EXPECT_EQ(c->calls, (std::vector<std::string>{"will:3", "animate:3:480", "did:1"}));
    // 480 points captured as 960 pixels means this driver draws at two pixels per point.
    EXPECT_EQ(driver.capture().width(), 960);

    c->calls.clear();
    // Upside down is left out of kOrientationAllButUpsideDown, so the window refuses it; with
    // autorotate off even a supported orientation is refused, and neither refusal reaches the
    // controller's callbacks.
    EXPECT_FALSE(driver.window().deviceOrientationChanged(Orientation::PortraitUpsideDown));  // not supported
    c->autorotate = false;
    EXPECT_FALSE(driver.window().deviceOrientationChanged(Orientation::Portrait));
    EXPECT_TRUE(c->calls.empty());
    c->autorotate = true;
    EXPECT_TRUE(driver.window().deviceOrientationChanged(Orientation::Portrait));
    // Back in portrait the 480-point height captures as 960 pixels.
    EXPECT_EQ(driver.capture().height(), 960);
}

namespace {
// Focusable test view that records the text, deletions and return presses the window passes to it.
struct Field : View {
    using View::View;
    std::string text;
    int returns = 0;
    bool canBecomeFirstResponder() const override { return true; }
    void insertText(const std::string& t) override { text += t; }
    void deleteBackward() override {
        // Deleting from empty text leaves it empty.
        if (!text.empty()) text.pop_back();
    }
    void returnKeyPressed() override { ++returns; }
};
}  // namespace

TEST(Window, TypedTextGoesToTheFocusedView) {
    TestDriver driver;
    auto a = ui::make<Field>(Rect(0, 0, 100, 30));
    auto b = ui::make<Field>(Rect(0, 40, 100, 30));
    auto plain = ui::make<View>(Rect(0, 80, 100, 30));
    driver.window().addSubview(a);
    driver.window().addSubview(b);
    driver.window().addSubview(plain);
    // Text typed while no view has focus is dropped.
    driver.typeText("lost");
    // A plain view refuses to become first responder.
    EXPECT_FALSE(plain->becomeFirstResponder());
    EXPECT_TRUE(a->becomeFirstResponder());
    driver.typeText("abc");
    driver.window().deleteBackward();
    EXPECT_TRUE(b->becomeFirstResponder());
    driver.typeText("xyz");
    driver.window().returnKey();
    // "abc" less one deletion leaves "ab"; after focus moved to b, only b got the later text and
    // the return key.
    EXPECT_EQ(a->text, "ab");
    EXPECT_EQ(b->text, "xyz");
    EXPECT_EQ(b->returns, 1);
    // Hiding or removing the focused view drops the focus.
    b->setHidden(true);
    // Hiding the focused view clears the window's first responder.
    EXPECT_EQ(driver.window().firstResponder(), nullptr);
    a->becomeFirstResponder();
    a->removeFromSuperview();
    EXPECT_EQ(driver.window().firstResponder(), nullptr);
    EXPECT_FALSE(a->becomeFirstResponder());  // not in a window
}

TEST(Application, StatusBarIdleTimerAndIgnoring) {
    auto& app = Application::shared();
    // Application::shared is process-wide, so it is reset before and after to keep its state from
    // leaking into other tests.
    app.reset();
    app.setStatusBarStyle(StatusBarStyle::LightContent);
    // The styles are compared by their integer values.
    EXPECT_EQ(int(app.statusBarStyle()), 1);
    app.setStatusBarStyle(StatusBarStyle::BlackOpaque);
    EXPECT_EQ(int(app.statusBarStyle()), 2);
    app.setStatusBarHidden(true, true);
    // A hidden status bar reports zero height.
    EXPECT_EQ(app.statusBarHeight(), 0);
    app.setIdleTimerDisabled(true);
    EXPECT_TRUE(app.isIdleTimerDisabled());
    app.endIgnoringInteractionEvents();  // unbalanced end is harmless
    // An end with no matching begin leaves interaction events unignored.
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    app.reset();
}

// findViewWithText searches the window's view tree by label text and button title and returns null
// when nothing matches.
TEST(TestDriver, FindsShownTextAndTellsVisibility) {
    TestDriver driver;
    auto panel = ui::make<View>(Rect(0, 0, 200, 200));
    auto label = ui::make<Label>(Rect(0, 0, 100, 20));
    label->setText("connecting");
    auto button = ui::make<Button>(Rect(0, 40, 100, 30));
    button->setTitle("Retry");
    panel->addSubview(label);
    panel->addSubview(button);
    driver.window().addSubview(panel);
    EXPECT_EQ(driver.findViewWithText("connecting"), label.get());
    EXPECT_EQ(driver.findViewWithText("Retry"), button.get());
    EXPECT_EQ(driver.findViewWithText("nothing"), nullptr);
    EXPECT_TRUE(driver.isVisible(*label));
    // Zero alpha on an ancestor makes its descendants invisible and also hides them from the text
    // search.
    panel->setAlpha(0);
    EXPECT_FALSE(driver.isVisible(*label));
    EXPECT_EQ(driver.findViewWithText("connecting"), nullptr);
    panel->setAlpha(1);
    panel->removeFromSuperview();
    // A view whose tree is no longer in the window is not visible.
    EXPECT_FALSE(driver.isVisible(*label));
}

// Names joined by '|' combine into one bit mask; an unknown name anywhere, an empty string or
// empty parts give 0 rather than a partial mask.
TEST(Control, EventNames) {
    EXPECT_EQ(controlEventNamed("touchUpInside"), unsigned(kTouchUpInside));
    EXPECT_EQ(controlEventNamed("touchUpInside|touchUpOutside"), unsigned(kTouchUpInside | kTouchUpOutside));
    EXPECT_EQ(controlEventNamed("valueChanged"), unsigned(kValueChanged));
    EXPECT_EQ(controlEventNamed("touchUpInside|bogus"), 0u);
    EXPECT_EQ(controlEventNamed(""), 0u);
    EXPECT_EQ(controlEventNamed("|"), 0u);
}

TEST(Window, StatusBarFollowsTheApplicationsState) {
    // At scale 1, capture row 2 lies inside the status bar, above a white page.
    TestDriver driver(Screen::tallScreen(), 1);
    auto page = ui::make<View>(Rect(0, 0, 320, 568));
    page->setBackgroundColor(Color::white());
    driver.window().addSubview(page);
    auto& app = Application::shared();
    auto topRow = [&] { return driver.capture().pixel(150, 2).r; };  // between the name and the battery
    app.setStatusBarStyle(StatusBarStyle::BlackOpaque);
    // BlackOpaque paints the bar black over the page.
    EXPECT_EQ(topRow(), 0);
    app.setStatusBarStyle(StatusBarStyle::LightContent);  // drawn over the content
    EXPECT_EQ(topRow(), 255);
    app.setStatusBarStyle(StatusBarStyle::BlackOpaque);
    app.setStatusBarHidden(true);
    // Hiding the bar through the application lets the white page show through.
    EXPECT_EQ(topRow(), 255);
    app.setStatusBarHidden(false);
    // The window can drop the bar on its own while the application still shows it; row 25 below it
    // is white as well.
    driver.window().setShowsStatusBar(false);
    EXPECT_EQ(topRow(), 255);
    EXPECT_EQ(driver.capture().pixel(150, 25).r, 255);
}
