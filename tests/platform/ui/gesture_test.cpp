// Touch routing and gesture recognisers, driven through the test driver on a fake clock.
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/TestDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ui;

namespace {

// Gives each test a window holding a full-screen root view and one tile tagged 3, so that every
// recogniser action logs as "name@3" unless it sits on another view. The log records the actions
// in the order they ran.
struct Fixture : ::testing::Test {
    TestDriver driver;
    std::shared_ptr<View> root = ui::make<View>(Rect(0, 0, 320, 568));
    std::shared_ptr<View> tile = ui::make<View>(Rect(20, 40, 140, 100));
    // Filled by the actions that add() installs, as "name@tag", or "name@-1" if the recogniser has
    // no view when its action runs.
    std::vector<std::string> log;

    void SetUp() override {
        driver.window().addSubview(root);
        root->addSubview(tile);
        // Tag 3 is what the expected log strings such as "single@3" match against.
        tile->setTag(3);
    }

    // Makes a recogniser of type R whose action appends its name and its view's tag to the log,
    // attaches it to v and returns it so the test can set it up further. The taps argument matters
    // only for tap recognisers.
    template <class R>
    std::shared_ptr<R> add(View& v, const std::string& name, int taps = 1) {
        auto r = ui::make<R>([this, name](GestureRecognizer& g) {
            log.push_back(name + "@" + std::to_string(g.view() ? g.view()->tag() : -1));
        });
        // The branch is discarded at compile time for other recogniser types, so R needs no
        // setNumberOfTapsRequired unless it is a tap recogniser.
        if constexpr (std::is_same_v<R, TapGestureRecognizer>) r->setNumberOfTapsRequired(taps);
        v.addGestureRecognizer(r);
        return r;
    }
};

// A view that records the touches it is given.
struct RecordingView : View {
    using View::View;
    std::vector<std::string> events;
    // Records the tap count of the first touch only, so a view that is tapped twice in quick
    // succession logs "began:1" and then "began:2".
    void touchesBegan(const std::vector<Touch*>& t) override { events.push_back("began:" + std::to_string(t[0]->tapCount)); }
    void touchesMoved(const std::vector<Touch*>&) override { events.push_back("moved"); }
    void touchesEnded(const std::vector<Touch*>&) override { events.push_back("ended"); }
    void touchesCancelled(const std::vector<Touch*>&) override { events.push_back("cancelled"); }
};

}  // namespace

using Gestures = Fixture;

TEST_F(Gestures, TouchesGoToTheHitViewWithTheirTapCount) {
    auto rec = ui::make<RecordingView>(Rect(10, 10, 50, 50));
    tile->addSubview(rec);
    driver.tap(*rec, 2);
    // The second tap of the pair reaches the view with tapCount 2, which shows the count carries
    // over between taps that fall within the tap interval.
    std::vector<std::string> want{"began:1", "ended", "began:2", "ended"};
    EXPECT_EQ(rec->events, want);
}

TEST_F(Gestures, SingleTapWaitsForTheDoubleTapToFail) {
    auto single = add<TapGestureRecognizer>(*tile, "single");
    auto dbl = add<TapGestureRecognizer>(*tile, "double", 2);
    // The single tap must now wait until the double tap has failed before it can fire.
    single->requireToFail(dbl);

    driver.tap(*tile);
    EXPECT_TRUE(log.empty()) << "the single tap must wait for the double-tap interval";
    // The clock is now 0.1 short of the tap interval, so the double tap could still succeed and
    // the single tap stays silent.
    driver.advance(TapGestureRecognizer::kTapInterval - 0.1);
    EXPECT_TRUE(log.empty());
    // The clock is now kTapInterval + 0.05 after the tap, so the double tap has failed and the
    // waiting single tap fires exactly once.
    driver.advance(0.15);
    ASSERT_EQ(log, std::vector<std::string>{"single@3"});

    log.clear();
    // On a double tap the double recogniser succeeds, so the single tap that depends on its
    // failure never fires.
    driver.doubleTap(*tile);
    driver.settle();
    EXPECT_EQ(log, std::vector<std::string>{"double@3"});

    // And again, to show both came back to their starting state.
    log.clear();
    driver.tap(*tile);
    driver.settle();
    EXPECT_EQ(log, std::vector<std::string>{"single@3"});
}

TEST_F(Gestures, WithoutARequirementBothRecognise) {
    add<TapGestureRecognizer>(*tile, "single");
    add<TapGestureRecognizer>(*tile, "double", 2);
    driver.doubleTap(*tile);
    driver.settle();
    // The single tap fires on each tap, the double on the second.
    EXPECT_EQ(log, (std::vector<std::string>{"single@3", "single@3", "double@3"}));
}

TEST_F(Gestures, TapsTooFarApartOrTooSlowAreNotADoubleTap) {
    add<TapGestureRecognizer>(*tile, "double", 2);
    driver.tap(*tile);
    // The taps are kTapInterval + 0.05 apart, so the second tap starts a new count instead of
    // completing a double tap.
    driver.advance(TapGestureRecognizer::kTapInterval + 0.05);
    driver.tap(*tile);
    driver.settle();
    EXPECT_TRUE(log.empty());
    // A finger that wanders during the tap is no tap.
    auto single = add<TapGestureRecognizer>(*tile, "single");
    Point c = TestDriver::centerOf(*tile);
    // The finger moves 30 points to the right between touching down and lifting, which is too far
    // for a tap.
    driver.drag(c, c + Point(30, 0));
    driver.settle();
    EXPECT_TRUE(log.empty());
}

TEST_F(Gestures, RecognisersOfTheParentSeeTouchesOnTheChild) {
    auto inner = ui::make<View>(Rect(10, 10, 40, 40));
    inner->setTag(8);
    tile->addSubview(inner);
    add<TapGestureRecognizer>(*tile, "parent");
    add<TapGestureRecognizer>(*inner, "child");
    driver.tap(*inner);
    driver.settle();
    // Both recognise one tap on the child view; the child's recogniser runs first and then the
    // tile's.
    EXPECT_EQ(log, (std::vector<std::string>{"child@8", "parent@3"}));
}

// Both direction fields are bit masks. A recogniser may combine several directions with |, while a
// stroke uses one.
struct SwipeCase {
    unsigned recogniser;
    unsigned stroke;
    bool fires;
};

class SwipeDirections : public Fixture, public ::testing::WithParamInterface<SwipeCase> {};

TEST_P(SwipeDirections, OnlyTheRecognisersDirectionFires) {
    auto s = add<SwipeGestureRecognizer>(*tile, "swipe");
    s->setDirection(GetParam().recogniser);
    driver.swipe(*tile, GetParam().stroke);
    // A matching direction fires exactly once and a mismatch fires not at all.
    EXPECT_EQ(log.size(), GetParam().fires ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SwipeDirections,
                         ::testing::Values(SwipeCase{kSwipeRight, kSwipeRight, true},
                                           SwipeCase{kSwipeRight, kSwipeLeft, false},
                                           SwipeCase{kSwipeLeft, kSwipeLeft, true},
                                           SwipeCase{kSwipeLeft, kSwipeUp, false},
                                           SwipeCase{kSwipeUp, kSwipeUp, true},
                                           SwipeCase{kSwipeDown, kSwipeDown, true},
                                           SwipeCase{kSwipeDown, kSwipeRight, false},
                                           SwipeCase{kSwipeLeft | kSwipeRight, kSwipeLeft, true}));

TEST_F(Gestures, LeftAndRightSwipeRecognisersOnOneViewEachTakeTheirOwn) {
    auto right = add<SwipeGestureRecognizer>(*tile, "right");
    right->setDirection(kSwipeRight);
    auto left = add<SwipeGestureRecognizer>(*tile, "left");
    left->setDirection(kSwipeLeft);
    // The tap recogniser is there to catch any swipe that is mistaken for a tap; the expected log
    // contains no "tap@3".
    auto single = add<TapGestureRecognizer>(*tile, "tap");
    driver.swipe(*tile, kSwipeLeft);
    driver.swipe(*tile, kSwipeRight);
    driver.settle();
    EXPECT_EQ(log, (std::vector<std::string>{"left@3", "right@3"}));
}

TEST_F(Gestures, ShortOrSlowStrokeIsNoSwipe) {
    auto s = add<SwipeGestureRecognizer>(*tile, "swipe");
    s->setDirection(kSwipeRight);
    // A stroke of half the minimum distance is too short, so it must not fire.
    driver.swipe(*tile, kSwipeRight, SwipeGestureRecognizer::kMinDistance / 2);
    EXPECT_TRUE(log.empty());
    Point c = TestDriver::centerOf(*tile);
    driver.drag(c - Point(30, 0), c + Point(30, 0), 90);  // the same distance dragged over 1.5 s
    EXPECT_TRUE(log.empty());
    // The same 60-point stroke, made over 6 steps instead of 90, is fast enough to be recognised
    // as a swipe.
    driver.drag(c - Point(30, 0), c + Point(30, 0), 6);
    EXPECT_EQ(log, std::vector<std::string>{"swipe@3"});
}

TEST_F(Gestures, PinchReportsItsScaleOnEveryUpdate) {
    std::vector<double> scales;
    std::vector<GestureRecognizer::State> states;
    auto p = ui::make<PinchGestureRecognizer>([&](GestureRecognizer& g) {
        scales.push_back(static_cast<PinchGestureRecognizer&>(g).scale());
        states.push_back(g.state());
    });
    tile->addGestureRecognizer(p);
    // The pinch grows to twice its size in 4 moves. The first update's scale is 1 + (2 − 1)/4 =
    // 1.25 and the fourth update's is 2.0, with a final call when the pinch ends.
    driver.pinch(*tile, 2.0, 4);
    // Four moves (began + three changes) and the end.
    ASSERT_EQ(scales.size(), 5u);
    EXPECT_EQ(states.front(), GestureRecognizer::State::Began);
    EXPECT_EQ(states[1], GestureRecognizer::State::Changed);
    EXPECT_EQ(states.back(), GestureRecognizer::State::Ended);
    EXPECT_NEAR(scales[0], 1.25, 1e-9);
    EXPECT_NEAR(scales[3], 2.0, 1e-9);
    // The scale grows at each of the four moves that precede the end.
    for (size_t i = 1; i < 4; ++i) EXPECT_GT(scales[i], scales[i - 1]);

    scales.clear();
    states.clear();
    // Shrinking to 0.5 in 2 moves leaves a final scale below 1, reaching 0.5 exactly.
    driver.pinch(*tile, 0.5, 2);
    ASSERT_FALSE(scales.empty());
    EXPECT_LT(scales.back(), 1.0);
    EXPECT_NEAR(scales.back(), 0.5, 1e-9);
}

TEST_F(Gestures, OneFingerIsNoPinchAndTwoFingersAreNoTap) {
    add<PinchGestureRecognizer>(*tile, "pinch");
    add<TapGestureRecognizer>(*tile, "tap");
    // A single finger recognises the tap and not the pinch.
    driver.tap(*tile);
    driver.settle();
    EXPECT_EQ(log, std::vector<std::string>{"tap@3"});
    log.clear();
    driver.pinch(*tile, 1.5);
    driver.settle();
    ASSERT_FALSE(log.empty());
    // Two fingers fire only the pinch, every time it updates, and never the tap.
    for (auto& l : log) EXPECT_EQ(l, "pinch@3");
}

TEST_F(Gestures, PanReportsTranslation) {
    Point last;
    auto pan = ui::make<PanGestureRecognizer>([&](GestureRecognizer& g) {
        last = static_cast<PanGestureRecognizer&>(g).translationIn(tile.get());
    });
    tile->addGestureRecognizer(pan);
    Point c = TestDriver::centerOf(*tile);
    // The finger moves (40, 30) from the tile's centre, so the pan's translation in the tile
    // equals that offset.
    driver.drag(c, c + Point(40, 30));
    EXPECT_NEAR(last.x, 40, 1e-9);
    EXPECT_NEAR(last.y, 30, 1e-9);
}

// A second finger moves the centroid but not the translation: two fingers spreading around one
// point are no pan, and a finger that joins or leaves does not make the content jump.
TEST_F(Gestures, FingersJoiningOrLeavingDoNotMoveThePan) {
    int actions = 0;
    Point last;
    auto pan = ui::make<PanGestureRecognizer>([&](GestureRecognizer& g) {
        ++actions;
        last = static_cast<PanGestureRecognizer&>(g).translationIn(nullptr);
    });
    tile->addGestureRecognizer(pan);
    // The fingers spread symmetrically about the centre, so their centroid stays still and the pan
    // never begins.
    driver.pinch(*tile, 2.5);
    EXPECT_EQ(actions, 0) << "a pinch around a point is no pan";
    EXPECT_EQ(pan->recognitionCount(), 0u);

    auto& w = driver.window();
    const Point c = TestDriver::centerOf(*tile);
    w.sendTouch(41, TouchPhase::Began, c);
    driver.advance(TestDriver::kFrame);
    w.sendTouch(41, TouchPhase::Moved, c + Point(20, 0));
    // With one finger down the translation follows it: it has moved +20.
    EXPECT_NEAR(last.x, 20, 1e-9);
    // A second finger 30 points to the left: still 20.
    w.sendTouch(42, TouchPhase::Began, c + Point(-10, 0));
    driver.advance(TestDriver::kFrame);
    // Finger 41 moves from +20 to +24 and finger 42 from −10 to −6. Each has moved +4, so the
    // translation grows from 20 to 24, although adding finger 42 had moved the centroid.
    w.sendTouches({{41, TouchPhase::Moved, c + Point(24, 0)}, {42, TouchPhase::Moved, c + Point(-6, 0)}});
    EXPECT_NEAR(last.x, 24, 1e-9);
    // The first finger lifts; the other goes on from where the pan is.
    w.sendTouch(41, TouchPhase::Ended, c + Point(24, 0));
    driver.advance(TestDriver::kFrame);
    // Finger 42 moves from −6 to −1, which is +5, so the translation goes from 24 to 29 with no
    // jump when finger 41 lifts.
    w.sendTouch(42, TouchPhase::Moved, c + Point(-1, 0));
    EXPECT_NEAR(last.x, 29, 1e-9);
    w.sendTouch(42, TouchPhase::Ended, c + Point(-1, 0));
    driver.runUntilIdle();
}

// A finger that rests before it lifts has no speed left: what it leaves is not flicked on.
TEST_F(Gestures, AFingerThatRestsBeforeItLiftsHasNoSpeed) {
    Point velocity{-1, -1};
    auto pan = ui::make<PanGestureRecognizer>([&](GestureRecognizer& g) {
        if (g.state() == GestureRecognizer::State::Ended) velocity = static_cast<PanGestureRecognizer&>(g).velocity();
    });
    tile->addGestureRecognizer(pan);
    auto& w = driver.window();
    const Point c = TestDriver::centerOf(*tile);
    // The first pass lifts straight after the last move and the second pass rests a little longer
    // than kRestTime first. The velocity seen at Ended is compared in each case.
    for (double rest : {0.0, PanGestureRecognizer::kRestTime + 0.1}) {
        w.sendTouch(51, TouchPhase::Began, c);
        for (int i = 1; i <= 5; ++i) {
            driver.advance(TestDriver::kFrame);
            // The finger moves 6 points per frame for five frames, 30 points in all.
            w.sendTouch(51, TouchPhase::Moved, c + Point(6 * i, 0));
        }
        driver.advance(rest);
        w.sendTouch(51, TouchPhase::Ended, c + Point(30, 0));
        driver.runUntilIdle();
        if (rest == 0) EXPECT_GT(velocity.x, 100) << "a flick keeps its speed";
        else EXPECT_EQ(velocity.x, 0) << "a rest before the lift ends it";
    }
    // A pan may ask for more or less movement before it begins.
    pan->setStartDistance(2);
    int began = 0;
    // This second target is added alongside the first, so the velocity target still runs as well.
    // It counts how many times the pan reports Began.
    pan->addTarget([&](GestureRecognizer& g) { began += g.state() == GestureRecognizer::State::Began; });
    w.sendTouch(52, TouchPhase::Began, c);
    driver.advance(TestDriver::kFrame);
    w.sendTouch(52, TouchPhase::Moved, c + Point(2.5, 0));
    EXPECT_EQ(began, 1);
    w.sendTouch(52, TouchPhase::Ended, c + Point(2.5, 0));
    driver.runUntilIdle();
}

TEST_F(Gestures, RecognisersCanBeSwappedFromTheirOwnAction) {
    // A tap on the picture moves the tap to an overlay; a tap on the overlay moves it back.
    auto overlay = ui::make<View>(Rect(0, 0, 140, 100));
    overlay->setTag(9);
    // The overlay starts hidden, so the first tap falls through it to the tile.
    overlay->setHidden(true);
    tile->addSubview(overlay);
    std::shared_ptr<TapGestureRecognizer> onTile, onOverlay;
    // The two installers are declared first and captured by reference so that each can call the
    // other from inside a recogniser's action.
    std::function<void()> installOnTile;
    std::function<void()> installOnOverlay = [&] {
        onOverlay = ui::make<TapGestureRecognizer>([&](GestureRecognizer& g) {
            log.push_back("overlay@" + std::to_string(g.view()->tag()));
            overlay->setHidden(true);
            // The overlay's recogniser removes itself from within its own action; the shared
            // pointer onOverlay still holds it while the action runs.
            overlay->removeGestureRecognizer(onOverlay.get());
            installOnTile();
        });
        overlay->addGestureRecognizer(onOverlay);
    };
    installOnTile = [&] {
        onTile = ui::make<TapGestureRecognizer>([&](GestureRecognizer& g) {
            log.push_back("tile@" + std::to_string(g.view()->tag()));
            overlay->setHidden(false);
            // The tile's recogniser likewise removes itself within its action and then hands the
            // tap over to a new recogniser on the now visible overlay.
            tile->removeGestureRecognizer(onTile.get());
            installOnOverlay();
        });
        tile->addGestureRecognizer(onTile);
    };
    installOnTile();
    driver.tap(*tile);
    // The overlay is now visible and covers the tile's area, so this tap lands on it and logs tag
    // 9; its action hides the overlay and puts a new recogniser back on the tile.
    driver.tap(*tile);
    driver.tap(*tile);
    driver.settle();
    EXPECT_EQ(log, (std::vector<std::string>{"tile@3", "overlay@9", "tile@3"}));
    EXPECT_EQ(tile->gestureRecognizers().size(), 0u);
    // The third tap leaves the tap recogniser installed on the overlay again, with none on the
    // tile.
    EXPECT_EQ(overlay->gestureRecognizers().size(), 1u);
}

TEST_F(Gestures, DisabledAndRemovedRecognisersStaySilent) {
    auto t = add<TapGestureRecognizer>(*tile, "tap");
    t->setEnabled(false);
    // A disabled recogniser ignores the tap, and a removed one ignores the next.
    driver.tap(*tile);
    t->setEnabled(true);
    tile->removeGestureRecognizer(t.get());
    driver.tap(*tile);
    driver.settle();
    EXPECT_TRUE(log.empty());
    // Removing the recogniser clears its view.
    EXPECT_EQ(t->view(), nullptr);
}

TEST_F(Gestures, AButtonKeepsItsParentsTapsOff) {
    add<TapGestureRecognizer>(*tile, "tileTap");
    auto button = ui::make<Button>(Rect(10, 10, 60, 30));
    tile->addSubview(button);
    int clicks = 0;
    button->addTarget([&](Control&) { ++clicks; }, kTouchUpInside);
    driver.tap(*button);
    driver.settle();
    EXPECT_EQ(clicks, 1);
    // The button handles the tap itself, so the tile's tap recogniser does not fire.
    EXPECT_TRUE(log.empty());
    // A disabled button lets the tap through to the tile.
    button->setEnabled(false);
    driver.tap(*button);
    driver.settle();
    EXPECT_EQ(clicks, 1);
    // Once the button is disabled, the same tap goes to the tile's recogniser and does not count
    // as a click.
    EXPECT_EQ(log, std::vector<std::string>{"tileTap@3"});
}

TEST_F(Gestures, RecognisedGestureCancelsTheViewsTouches) {
    auto rec = ui::make<RecordingView>(Rect(0, 0, 140, 100));
    tile->addSubview(rec);
    auto s = add<SwipeGestureRecognizer>(*tile, "swipe");
    s->setDirection(kSwipeRight);
    driver.swipe(*rec, kSwipeRight);
    ASSERT_FALSE(rec->events.empty());
    EXPECT_EQ(rec->events.front(), "began:1");
    EXPECT_EQ(rec->events.back(), "cancelled");
    // After the swipe is recognised, the view's touches are cancelled and never end normally.
    EXPECT_EQ(std::count(rec->events.begin(), rec->events.end(), "ended"), 0);
}

TEST_F(Gestures, IgnoringInteractionDropsTouches) {
    add<TapGestureRecognizer>(*tile, "tap");
    Application::shared().beginIgnoringInteractionEvents();
    // The ignore calls nest: two begins need two ends before touches are delivered again.
    Application::shared().beginIgnoringInteractionEvents();
    driver.tap(*tile);
    Application::shared().endIgnoringInteractionEvents();
    // One end is still in force, so this tap is dropped too.
    driver.tap(*tile);
    Application::shared().endIgnoringInteractionEvents();
    driver.settle();
    EXPECT_TRUE(log.empty());
    driver.tap(*tile);
    driver.settle();
    // With both ends balanced, the next tap is delivered.
    EXPECT_EQ(log, std::vector<std::string>{"tap@3"});
}

TEST_F(Gestures, TouchOnHiddenViewGoesToWhatIsBelow) {
    auto cover = ui::make<View>(Rect(0, 0, 140, 100));
    cover->setTag(4);
    tile->addSubview(cover);
    add<TapGestureRecognizer>(*cover, "cover");
    add<TapGestureRecognizer>(*tile, "tile");
    // A hidden view is skipped in hit testing, so the tap reaches the tile beneath it.
    cover->setHidden(true);
    driver.tap(*tile);
    driver.settle();
    EXPECT_EQ(log, std::vector<std::string>{"tile@3"});
}

TEST_F(Gestures, ViewRemovedDuringATouchIsSafe) {
    auto doomed = ui::make<RecordingView>(Rect(0, 0, 140, 100));
    tile->addSubview(doomed);
    add<TapGestureRecognizer>(*doomed, "doomed");
    std::weak_ptr<RecordingView> weak = doomed;
    Point c = TestDriver::centerOf(*doomed);
    driver.window().sendTouch(77, TouchPhase::Began, c);
    doomed->removeFromSuperview();
    // With its superview and this pointer gone, no owner remains and the view is destroyed partway
    // through the touch, as the expired weak pointer confirms.
    doomed.reset();
    EXPECT_TRUE(weak.expired());
    driver.window().sendTouch(77, TouchPhase::Ended, c);
    driver.settle();
    // The touch ends with its view gone, and the view's recogniser fires nothing.
    EXPECT_TRUE(log.empty());
}

TEST_F(Gestures, ChildGesturesCoexistWithAScrollersPanAndZoom) {
    // The full view's picture sits in a zooming scroller: the scroller's own pan and pinch run
    // beside the picture's swipes and pinch.
    auto scroller = ui::make<View>(Rect(0, 200, 320, 240));
    scroller->setTag(20);
    root->addSubview(scroller);
    auto picture = ui::make<View>(Rect(0, 0, 320, 240));
    picture->setTag(21);
    scroller->addSubview(picture);
    add<PanGestureRecognizer>(*scroller, "pan");
    add<PinchGestureRecognizer>(*scroller, "zoom");
    auto left = add<SwipeGestureRecognizer>(*picture, "swipe");
    left->setDirection(kSwipeLeft);
    add<PinchGestureRecognizer>(*picture, "pinch");
    auto single = add<TapGestureRecognizer>(*picture, "tap");

    driver.swipe(*picture, kSwipeLeft);
    driver.settle();
    EXPECT_EQ(std::count(log.begin(), log.end(), "swipe@21"), 1);
    // The scroller's pan runs beside the picture's swipe and reports at least its began and ended
    // calls.
    EXPECT_GE(std::count(log.begin(), log.end(), "pan@20"), 2);  // began ... ended
    EXPECT_EQ(std::count(log.begin(), log.end(), "tap@21"), 0);
    log.clear();
    driver.pinch(*picture, 1.5, 3);
    driver.settle();
    // A pinch of 3 moves gives four calls, three updates and the end, to each pinch recogniser, so
    // both recognise together.
    EXPECT_EQ(std::count(log.begin(), log.end(), "pinch@21"), 4);  // three updates and the end
    EXPECT_EQ(std::count(log.begin(), log.end(), "zoom@20"), 4);
    EXPECT_EQ(std::count(log.begin(), log.end(), "swipe@21"), 0);
}

TEST_F(Gestures, AWaitingTapIsReleasedWhenItsDependencyGoes) {
    auto single = add<TapGestureRecognizer>(*tile, "single");
    auto dbl = add<TapGestureRecognizer>(*tile, "double", 2);
    single->requireToFail(dbl);
    driver.tap(*tile);
    EXPECT_TRUE(log.empty());
    // The dependency is removed while the single tap is still waiting for it to fail.
    tile->removeGestureRecognizer(dbl.get());  // during the wait
    // Draining the main run loop is enough for the waiting single tap to fire once its dependency
    // has been removed.
    rt::RunLoop::main().runUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"single@3"});
    log.clear();
    // Destroyed instead of removed: the same.
    auto dbl2 = add<TapGestureRecognizer>(*tile, "double", 2);
    single->requireToFail(dbl2);
    driver.tap(*tile);
    EXPECT_TRUE(log.empty());
    tile->removeGestureRecognizer(dbl2.get());
    // Once the test drops its own pointer, the removed recogniser is destroyed as well, and the
    // waiting tap still fires.
    dbl2.reset();
    driver.settle();
    EXPECT_EQ(log, std::vector<std::string>{"single@3"});
    log.clear();
    driver.tap(*tile);
    driver.settle();
    // With no double tap left, a later tap fires the single tap as usual.
    EXPECT_EQ(log, std::vector<std::string>{"single@3"});
}

TEST_F(Gestures, ACycleOfRequirementsDoesNotLockUp) {
    auto a = add<TapGestureRecognizer>(*tile, "a");
    auto b = add<TapGestureRecognizer>(*tile, "b");
    a->requireToFail(b);
    // Each recogniser requires the other to fail, a cycle.
    b->requireToFail(a);
    driver.tap(*tile);
    driver.settle();
    // Exactly one of the pair fires; the test does not check which one.
    EXPECT_EQ(log.size(), 1u);
    log.clear();
    driver.tap(*tile);
    driver.settle();
    // The cycle did not leave either recogniser stuck: the next tap again fires exactly one.
    EXPECT_EQ(log.size(), 1u);  // still working
}

TEST_F(Gestures, AnActionMayDestroyItsOwnView) {
    auto doomed = ui::make<View>(Rect(0, 0, 140, 100));
    doomed->setTag(5);
    tile->addSubview(doomed);
    auto single = ui::make<TapGestureRecognizer>([&](GestureRecognizer& g) {
        log.push_back("tap@" + std::to_string(g.view()->tag()));
        // The tile held the last reference to this view, so removing it destroys the view from
        // within its own recogniser's action.
        g.view()->removeFromSuperview();  // the superview held the last reference
    });
    // The double tap has no action; it exists only so the single tap has to wait for it to fail.
    auto dbl = ui::make<TapGestureRecognizer>();
    dbl->setNumberOfTapsRequired(2);
    single->requireToFail(dbl);
    doomed->addGestureRecognizer(single);
    doomed->addGestureRecognizer(dbl);
    // From here on only the tile owns the view, and the raw pointer is used solely to aim the tap.
    View* raw = doomed.get();
    doomed.reset();
    driver.tap(*raw);
    driver.settle();  // the single tap fires from the double tap's timer and removes the view
    EXPECT_EQ(log, std::vector<std::string>{"tap@5"});
    EXPECT_TRUE(tile->subviews().empty());
    // Removing the view detached its recogniser, whose view is now null.
    EXPECT_EQ(single->view(), nullptr);
}
