// Animations of views and layers, timed by the run loop's clock (rt::Clock::current()), so tests
// step them with a fake clock. Main thread only.
//
// View property animations: changes made inside Animation::animate(...) (or between
// beginAnimations and commitAnimations) to frame, bounds, center, alpha, transform or background
// colour take effect in the model at once and are shown moving from the old value. Completions run
// on the main thread in the order their animations end (groups ending in the same tick in the
// order they were started), with `finished` false when an animation was replaced or removed.
//
// Layer animations change only what is shown: a basic animation of one key path, or a transition
// (push, move in, reveal, fade, curl) from a snapshot of the old look to the live new look.
#pragma once

#include "platform/media/Image.h"
#include "platform/runtime/Clock.h"
#include "platform/ui/View.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace ui {

enum class AnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

// The timing function of a curve at t in [0, 1].
double applyCurve(AnimationCurve curve, double t);

struct AnimationOptions {
    AnimationCurve curve = AnimationCurve::EaseInOut;
    bool allowUserInteraction = false;
    bool repeat = false;           // repeat forever
    bool autoreverse = false;      // each cycle runs forward, then back
    bool beginFromCurrentState = true;
};

enum AnimatedProperty : int {
    kAnimateCenter = 1,
    kAnimateBounds = 2,
    kAnimateTransform = 4,
    kAnimateAlpha = 8,
    kAnimateBackgroundColor = 16,
};

constexpr double kRepeatForever = std::numeric_limits<double>::infinity();

enum class TransitionType { Fade, Push, MoveIn, Reveal, CurlUp, CurlDown };
enum class TransitionSubtype { FromLeft, FromRight, FromTop, FromBottom };

struct Transition {
    TransitionType type = TransitionType::Fade;
    TransitionSubtype subtype = TransitionSubtype::FromLeft;
    double duration = 0.25;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    std::function<void(bool finished)> didStop;
};

// A layer animation of one key path: "position" (point values), "opacity", "transform.rotation.z"
// (radians), "transform.scale" (scalars), "bounds.size" (points as width, height).
struct BasicAnimation {
    std::string keyPath;
    double fromValue = 0, toValue = 0;
    Point fromPoint, toPoint;
    double duration = 0.25;
    double delay = 0;
    AnimationCurve curve = AnimationCurve::Linear;
    double repeatCount = 0;  // extra cycles; kRepeatForever for ever
    bool autoreverses = false;
    std::function<void(bool finished)> didStop;
};

// What a view's running transition needs for drawing.
struct TransitionState {
    Transition transition;
    std::string key;
    rt::Image snapshot;  // the old look, at the canvas scale; empty when it could not be taken
    rt::Clock::TimePoint start{};
    // Progress 0..1 at `now` after the curve.
    double progress(rt::Clock::TimePoint now) const;
};

class Animation {
public:
    // ---- Block form ----
    static void animate(double duration, const std::function<void()>& animations,
                        std::function<void(bool)> completion = {});
    static void animate(double duration, double delay, AnimationOptions options,
                        const std::function<void()>& animations, std::function<void(bool)> completion = {});
    // Runs `changes` with animation off, even inside an animation block.
    static void performWithoutAnimation(const std::function<void()>& changes);

    // ---- Begin/commit form ----
    static void beginAnimations(const std::string& name = {});
    static void setAnimationDuration(double seconds);
    static void setAnimationDelay(double seconds);
    static void setAnimationCurve(AnimationCurve curve);
    static void setAnimationRepeatCount(double count);
    static void setAnimationRepeatAutoreverses(bool on);
    static void setAnimationAllowsUserInteraction(bool on);
    // Called with the animation's name when it stops.
    static void setAnimationDidStop(std::function<void(const std::string& name, bool finished)> fn);
    // A transition of `view` for the animation (curl up/down, fade...).
    static void setAnimationTransition(TransitionType type, View* view);
    static void commitAnimations();

    // ---- Layer animations ----
    static void addAnimation(View& view, const BasicAnimation& animation, const std::string& key);
    // Snapshots the view's current look now; changes made afterwards are shown arriving.
    static void addTransition(View& view, const Transition& transition, const std::string& key);
    // How a setter with `animated` shows its change: call it just before the change; the view
    // cross-fades from its old look (when it is in a window) over `duration`.
    static void crossFade(View& view, double duration = kSetterDuration);
    static constexpr double kSetterDuration = 0.2;
    static void removeAnimation(View& view, const std::string& key);
    static void removeAllAnimations(View& view);
    static std::vector<std::string> animationKeys(const View& view);

    // ---- State ----
    static bool isInAnimationBlock();
    // Running animations and transitions (for the test driver: "until idle").
    static size_t activeCount();
    // Those that end by themselves (not repeating for ever).
    static size_t finiteCount();
    static bool hasRunningAnimations(const View& view);
    // Advances every animation to the clock's now (the run loop's timer calls it). When only
    // animations that run for ever are left and none of their views shows (hidden, outside the
    // window, clipped away), the ticks stop until the window changes (wakeDormant).
    static void tick();
    // Something in the window moved, appeared or went: ticks start again if they had stopped.
    static void wakeDormant();
    // Whether the ticks have stopped because no running animation shows.
    static bool isDormant();
    // Drops everything without calling completions (tests between cases).
    static void resetAll();

    // Called by the view setters: records a change inside an animation block, answering whether it
    // is animated; outside a block any running animation of that property is stopped.
    static bool recordChange(View& view, int property, const ViewGeometry& from, const ViewGeometry& to);
    // Called by the view setters after the model changed: what is shown follows at once.
    static void modelChanged(View& view);
};

}  // namespace ui
