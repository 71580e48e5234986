// Animations on the run loop's clock: values in flight, completion order, replacement, delays,
// repeats, layer animations and transitions, and interaction while animating.
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/TestDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace ui;

namespace {
constexpr double kPi = 3.14159265358979323846;

// a is 100x100 at the origin, so its center is (50, 50); b is 50x50 at (0, 200), so its center is
// (25, 225), the value checked in the repeating test.
struct Animations : ::testing::Test {
    TestDriver driver;
    std::shared_ptr<View> a = ui::make<View>(Rect(0, 0, 100, 100));
    std::shared_ptr<View> b = ui::make<View>(Rect(0, 200, 50, 50));
    std::vector<std::string> log;

    void SetUp() override {
        driver.window().addSubview(a);
        driver.window().addSubview(b);
    }
};
}  // namespace

TEST(AnimationCurves, EndPointsAndShapes) {
    for (auto c : {AnimationCurve::Linear, AnimationCurve::EaseIn, AnimationCurve::EaseOut, AnimationCurve::EaseInOut}) {
        // Every curve maps 0 to 0 and 1 to 1; the shapes differ only in between.
        EXPECT_NEAR(applyCurve(c, 0), 0, 1e-6);
        EXPECT_NEAR(applyCurve(c, 1), 1, 1e-6);
    }
    EXPECT_NEAR(applyCurve(AnimationCurve::Linear, 0.3), 0.3, 1e-9);
    EXPECT_LT(applyCurve(AnimationCurve::EaseIn, 0.3), 0.3);   // slow start
    EXPECT_GT(applyCurve(AnimationCurve::EaseOut, 0.3), 0.3);  // fast start
    EXPECT_NEAR(applyCurve(AnimationCurve::EaseInOut, 0.5), 0.5, 1e-6);
}

TEST_F(Animations, ModelChangesAtOnceAndTheScreenFollowsTheClock) {
    bool done = false, finished = false;
    AnimationOptions o;
    o.curve = AnimationCurve::Linear;
    Animation::animate(1.0, 0, o, [&] {
        a->setFrame({100, 0, 100, 100});
        a->setAlpha(0);
    }, [&](bool f) { done = true; finished = f; });
    // The model takes the new values when animate is called; only presentation() follows the
    // clock.
    EXPECT_EQ(a->frame().x(), 100);  // the model
    EXPECT_EQ(a->alpha(), 0);
    driver.advance(0.5);
    // Linear, 0.5 of 1 s: center x runs from 50 to 150, giving 100, and alpha from 1 to 0, giving
    // 0.5.
    EXPECT_NEAR(a->presentation().center.x, 100, 2);  // halfway from 50 to 150
    EXPECT_NEAR(a->presentation().alpha, 0.5, 0.02);
    EXPECT_FALSE(done);
    // 1.1 s in total passes the end, so the completion runs with true and the presentation layer
    // is dropped.
    driver.advance(0.6);
    EXPECT_TRUE(done);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(a->hasPresentation());
    EXPECT_EQ(Animation::activeCount(), 0u);
}

TEST_F(Animations, CompletionsRunInTheOrderTheAnimationsEnd) {
    Animation::animate(0.6, [&] { a->setAlpha(0.5); }, [&](bool) { log.push_back("long"); });
    Animation::animate(0.2, [&] { b->setAlpha(0.5); }, [&](bool) { log.push_back("short"); });
    Animation::animate(0.2, 0.2, {}, [&] { b->setCenter({10, 10}); }, [&](bool) { log.push_back("delayed"); });
    driver.runUntilIdle();
    // End times are 0.6 s, 0.2 s, and 0.2 s delay plus 0.2 s, or 0.4 s, so completions come short,
    // delayed, long.
    EXPECT_EQ(log, (std::vector<std::string>{"short", "delayed", "long"}));
}

TEST_F(Animations, ChainedAnimationRunsFromTheCompletion) {
    // The tool-bar pattern: slide out, then place buttons when it ends.
    Animation::animate(0.3, [&] { a->setCenter({200, 50}); }, [&](bool) {
        log.push_back("first");
        Animation::animate(0.3, [&] { a->setAlpha(0); }, [&](bool f) { log.push_back(f ? "second" : "second-cut"); });
    });
    // runUntilIdle keeps going while the animation started inside the first completion is still
    // running.
    driver.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(a->presentation().alpha, 0);
}

TEST_F(Animations, ANewValueReplacesTheRunningAnimation) {
    Animation::animate(1.0, [&] { a->setAlpha(0); }, [&](bool f) { log.push_back(f ? "first-done" : "first-cut"); });
    driver.advance(0.3);
    double shown = a->presentation().alpha;
    Animation::animate(1.0, [&] { a->setAlpha(1); }, [&](bool f) { log.push_back(f ? "second-done" : "second-cut"); });
    // The second starts where the first was on screen.
    EXPECT_NEAR(a->presentation().alpha, shown, 1e-9);
    driver.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"first-cut", "second-done"}));
    // Outside a block a new value stops the animation at once.
    Animation::animate(1.0, [&] { b->setAlpha(0); }, [&](bool f) { log.push_back(f ? "third-done" : "third-cut"); });
    driver.advance(0.2);
    // Setting a value directly, outside any animation block, stops the running animation on that
    // property with finished false and drops its presentation.
    b->setAlpha(0.7);
    driver.runUntilIdle();
    EXPECT_EQ(log.back(), "third-cut");
    EXPECT_FALSE(b->hasPresentation());
    EXPECT_EQ(b->alpha(), 0.7);
}

TEST_F(Animations, NothingToAnimateStillCompletesOnTheNextTurn) {
    bool done = false;
    // Even an empty block completes asynchronously, with true, on the next run-loop turn; zero
    // duration likewise leaves no presentation.
    Animation::animate(0.5, [] {}, [&](bool f) { done = f; });
    EXPECT_FALSE(done);
    rt::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(done);
    bool zero = false;
    Animation::animate(0, [&] { a->setAlpha(0.3); }, [&](bool f) { zero = f; });
    rt::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(zero);
    EXPECT_FALSE(a->hasPresentation());
}

TEST_F(Animations, TransformAnimatesThroughTheRotation) {
    AnimationOptions o;
    o.curve = AnimationCurve::Linear;
    o.allowUserInteraction = true;
    Animation::animate(0.2, 0, o, [&] { a->setTransform(Affine::rotation(kPi / 4)); });
    driver.advance(0.1);
    // Halfway through a linear rotation to pi/4, the angle is pi/8.
    EXPECT_NEAR(a->presentation().transform.angle(), kPi / 8, 0.05);
    driver.runUntilIdle();
    EXPECT_NEAR(a->presentation().transform.angle(), kPi / 4, 1e-9);
}

TEST_F(Animations, RepeatingAutoreversingBasicAnimation) {
    // The scan line: position from (160, 100) to (160, 320), reversing, for ever.
    BasicAnimation anim;
    anim.keyPath = "position";
    anim.fromPoint = {160, 100};
    anim.toPoint = {160, 320};
    anim.duration = 2;
    anim.curve = AnimationCurve::EaseInOut;
    anim.autoreverses = true;
    anim.repeatCount = kRepeatForever;
    Animation::addAnimation(*b, anim, "translation");
    EXPECT_EQ(Animation::animationKeys(*b), std::vector<std::string>{"translation"});
    // EaseInOut over 2 s: at 2 s it reaches 320, at 4 s it is back at 100, at 5 s it is halfway up
    // a new cycle. EaseInOut at 0.5 is 0.5, so 100 + 110 = 210.
    driver.advance(2.0);
    EXPECT_NEAR(b->presentation().center.y, 320, 1);
    driver.advance(2.0);
    EXPECT_NEAR(b->presentation().center.y, 100, 1);
    driver.advance(1.0);
    EXPECT_NEAR(b->presentation().center.y, 210, 2);
    driver.advance(60);
    EXPECT_EQ(Animation::animationKeys(*b).size(), 1u);  // still running
    // The model never moved; removing the animation shows it again.
    EXPECT_EQ(b->center(), Point(25, 225));
    Animation::removeAnimation(*b, "translation");
    EXPECT_FALSE(b->hasPresentation());
    EXPECT_TRUE(Animation::animationKeys(*b).empty());
}

TEST_F(Animations, CountedRepeatsEndAndReportFinished) {
    bool stopped = false;
    BasicAnimation anim;
    anim.keyPath = "opacity";
    anim.fromValue = 1;
    anim.toValue = 0;
    anim.duration = 0.5;
    // repeatCount counts extra cycles, so 3 x 0.5 s = 1.5 s: not stopped at 1.4 s, stopped at 1.6
    // s. Alpha then shows the model value 1.
    anim.repeatCount = 2;  // three cycles in all
    anim.didStop = [&](bool f) { stopped = f; };
    Animation::addAnimation(*a, anim, "blink");
    driver.advance(1.4);
    EXPECT_FALSE(stopped);
    driver.advance(0.2);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(a->presentation().alpha, 1);
}

TEST_F(Animations, BeginCommitWithNameAndDidStop) {
    std::string stoppedName;
    Animation::beginAnimations("galleryOut");
    Animation::setAnimationDuration(0.3);
    // The block's name reaches didStop only after 0.3 s; at 0.2 s it is still empty.
    Animation::setAnimationDidStop([&](const std::string& name, bool f) {
        if (f) stoppedName = name;
    });
    a->setAlpha(0);
    b->setAlpha(0);
    Animation::commitAnimations();
    driver.advance(0.2);
    EXPECT_TRUE(stoppedName.empty());
    driver.runUntilIdle();
    EXPECT_EQ(stoppedName, "galleryOut");
}

TEST_F(Animations, TransitionsRunTheirCourseAndAKeyReplacesTheOld) {
    Transition push;
    push.type = TransitionType::Push;
    push.subtype = TransitionSubtype::FromTop;
    push.duration = 0.1;
    push.didStop = [&](bool f) { log.push_back(f ? "push-done" : "push-cut"); };
    // Adding a transition snapshots the current look at once; a second transition with the same
    // key cuts the first, which reports false.
    Animation::addTransition(*a, push, "animation");
    ASSERT_TRUE(a->transitionState());
    EXPECT_FALSE(a->transitionState()->snapshot.empty());  // the old look, taken at once
    a->setHidden(false);
    Transition fade;
    fade.type = TransitionType::Fade;
    fade.duration = 0.2;
    fade.didStop = [&](bool f) { log.push_back(f ? "fade-done" : "fade-cut"); };
    Animation::addTransition(*a, fade, "animation");
    driver.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"push-cut", "fade-done"}));
    EXPECT_FALSE(a->transitionState());
}

TEST_F(Animations, TransitionsDrawBetweenOldAndNew) {
    a->setBackgroundColor(Color::red());
    auto before = driver.capture();
    Transition push;
    push.type = TransitionType::Push;
    push.subtype = TransitionSubtype::FromRight;
    push.duration = 1;
    push.curve = AnimationCurve::Linear;
    Animation::addTransition(*a, push, "t");
    a->setBackgroundColor(Color::blue());
    driver.advance(0.5);
    auto mid = driver.capture();
    // Left half still shows the old red moving out, right half the new blue coming in (2x pixels).
    auto left = mid.pixel(40, 100), right = mid.pixel(160, 100);
    EXPECT_GT(left.r, 200);
    EXPECT_LT(left.b, 50);
    EXPECT_GT(right.b, 200);
    EXPECT_LT(right.r, 50);
    driver.runUntilIdle();
    auto after = driver.capture();
    EXPECT_GT(after.pixel(40, 100).b, 200);
    EXPECT_GT(before.pixel(160, 100).r, 200);
}

TEST_F(Animations, CurlTransitionInABeginCommitBlock) {
    bool stopped = false;
    Animation::beginAnimations("curl");
    Animation::setAnimationDuration(0.4);
    Animation::setAnimationTransition(TransitionType::CurlUp, a.get());
    Animation::setAnimationDidStop([&](const std::string&, bool f) { stopped = f; });
    a->setHidden(true);
    Animation::commitAnimations();
    driver.advance(0.3);
    EXPECT_FALSE(stopped);
    driver.runUntilIdle();
    EXPECT_TRUE(stopped);
}

TEST_F(Animations, AnimatingViewsTakeNoTouchesUnlessAllowed) {
    int taps = 0;
    a->addGestureRecognizer(ui::make<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; }));
    Animation::animate(1.0, [&] { a->setAlpha(0.9); });
    // During an animation without allowUserInteraction, taps on the view are ignored; after it
    // ends, or with the option set, they count.
    driver.tap(*a);
    driver.settle();
    EXPECT_EQ(taps, 0);
    driver.runUntilIdle();
    driver.tap(*a);
    driver.settle();
    EXPECT_EQ(taps, 1);
    AnimationOptions o;
    o.allowUserInteraction = true;
    Animation::animate(1.0, 0, o, [&] { a->setTransform(Affine::rotation(kPi / 4)); });
    driver.tap(*a);
    driver.settle();
    EXPECT_EQ(taps, 2);
}

TEST_F(Animations, ViewDestroyedMidAnimationEndsItUnfinished) {
    bool called = false, finished = true;
    Animation::animate(1.0, [&] { b->setAlpha(0); }, [&](bool f) { called = true; finished = f; });
    // Dropping the last reference mid-animation ends it with finished false and leaves no active
    // animation.
    b->removeFromSuperview();
    b.reset();
    driver.runUntilIdle();
    EXPECT_TRUE(called);
    EXPECT_FALSE(finished);
    EXPECT_EQ(Animation::activeCount(), 0u);
}

TEST_F(Animations, ForEverAnimationsDoNotKeepTheDriverBusy) {
    BasicAnimation spin;
    spin.keyPath = "transform.rotation.z";
    spin.fromValue = 0;
    spin.toValue = 2 * kPi;
    spin.duration = 1;
    spin.repeatCount = kRepeatForever;
    Animation::addAnimation(*a, spin, "spin");
    driver.advance(0.25);
    // A quarter of the 1 s spin is a quarter turn of 2 pi, so pi/2.
    EXPECT_NEAR(a->presentation().transform.angle(), kPi / 2, 0.05);
    // runUntilIdle waits only for finite animations, so an endless spin still lets it return.
    driver.runUntilIdle();  // returns although the spin never ends
    EXPECT_EQ(Animation::finiteCount(), 0u);
    EXPECT_EQ(Animation::activeCount(), 1u);
}

TEST_F(Animations, APanelHiddenUnderAPushTransitionSlidesOut) {
    // A panel leaving with a push transition from the bottom, then coming back from the top.
    TestDriver& d = driver;
    a->setBackgroundColor(Color::green());
    Transition push;
    push.type = TransitionType::Push;
    push.subtype = TransitionSubtype::FromBottom;
    push.duration = 1;
    push.curve = AnimationCurve::Linear;
    Animation::addTransition(*a, push, "animation");
    a->setHidden(true);
    d.advance(0.5);
    // The old look moved up 50 points: pixel y 40 (point 20) shows old point 70, which is green,
    // while pixel y 150 (point 75) has nothing below the view's old bottom.
    auto mid = d.capture();  // the old look moved up by half: its lower half is empty (2x pixels)
    EXPECT_EQ(mid.pixel(100, 40).g, 255);
    EXPECT_EQ(mid.pixel(100, 150).g, 0);
    d.runUntilIdle();
    EXPECT_EQ(d.capture().pixel(100, 40).g, 0);

    push.subtype = TransitionSubtype::FromTop;
    Animation::addTransition(*a, push, "animation");
    // The view was hidden, so the snapshot taken for the incoming transition is empty.
    EXPECT_TRUE(a->transitionState()->snapshot.empty());  // it looked like nothing
    a->setHidden(false);
    d.advance(0.5);
    // Coming down from the top, at 0.5 s the new look's lower half, points 50 to 100, covers
    // points 0 to 50: pixel y 40 is green and pixel y 150 is still empty.
    auto in = d.capture();  // the new look comes down from the top: its lower half shows at the top
    EXPECT_EQ(in.pixel(100, 40).g, 255);
    EXPECT_EQ(in.pixel(100, 150).g, 0);
    d.runUntilIdle();
    EXPECT_EQ(d.capture().pixel(100, 150).g, 255);
}
