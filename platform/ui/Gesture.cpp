/*
 * Recognises taps, swipes, pinches and pans on top of one shared state machine. The window passes
 * each change of a touch to deliver, which records the touch and, while the recogniser is still
 * taking part and holds nothing back, calls the subclass's touchBegan, touchMoved or touchEnded
 * hook. The hooks call setState, which checks requireToFail links: a first recognition that must
 * wait for another recogniser is kept in m_pendingState until that one fails (dependencyResolved
 * replays it) or recognises (then this one fails). After each touch or state change, maybeReset
 * returns a finished recogniser to Possible once its last touch has lifted, and reset releases
 * those waiting on it.
 */
#include "platform/ui/Gesture.h"

#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/View.h"

#include <algorithm>
#include <chrono>

namespace ui {

namespace {
// Began, Changed and Ended count as recognised; Possible, Cancelled and Failed do not.
bool isRecognized(GestureRecognizer::State s) {
    return s == GestureRecognizer::State::Began || s == GestureRecognizer::State::Changed ||
           s == GestureRecognizer::State::Ended;
}
double seconds(rt::Duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

Point Touch::locationIn(const View* v) const { return v ? v->convertFromWindow(location) : location; }
Point Touch::previousLocationIn(const View* v) const {
    return v ? v->convertFromWindow(previousLocation) : previousLocation;
}

GestureRecognizer::GestureRecognizer(Action action) { addTarget(std::move(action)); }

// Marking this one Failed before telling the waiters lets their dependencyResolved replay any
// recognition they were holding back for it.
GestureRecognizer::~GestureRecognizer() {
    // Whoever waits for this one to fail stops waiting.
    m_state = State::Failed;
    for (auto& w : m_waiters)
        if (auto o = w.lock()) o->dependencyResolved(*this);
}

void GestureRecognizer::notifyWaiters() {
    // A copy, because a waiter's setState runs its actions, which may add or drop requirements and
    // so change m_waiters while it is walked.
    auto waiters = m_waiters;
    for (auto& w : waiters)
        if (auto o = w.lock()) o->dependencyResolved(*this);
}

// Detaching drops the tracked touches and any held recognition and resets without firing the
// actions; attaching only records the view.
void GestureRecognizer::attachTo(View* view) {
    m_view = view;
    if (!view) {
        m_touches.clear();
        m_pendingState = State::Possible;
        if (m_state != State::Possible) {
            m_state = State::Possible;
        }
        reset();
    }
}

// Disabling in the middle of a continuous gesture fires Cancelled once, then forgets the touches
// and any held recognition.
void GestureRecognizer::setEnabled(bool on) {
    if (m_enabled == on) return;
    m_enabled = on;
    if (!on) {
        if (m_state == State::Began || m_state == State::Changed) setState(State::Cancelled);
        m_touches.clear();
        m_pendingState = State::Possible;
        reset();
    }
}

// Null and self are ignored, and duplicates are not checked. Both sides hold weak references, so
// neither keeps the other alive.
void GestureRecognizer::requireToFail(const std::shared_ptr<GestureRecognizer>& other) {
    if (!other || other.get() == this) return;
    m_mustFail.push_back(other);
    // Recognisers replaced over and over (a tap moved between views) leave dead entries behind.
    std::erase_if(m_mustFail, [](auto& w) { return w.expired(); });
    std::erase_if(other->m_waiters, [](auto& w) { return w.expired(); });
    other->m_waiters.push_back(weak_from_this());
}

// The centroid of the tracked touches: touches at (0,0) and (10,20) give (5,10).
Point GestureRecognizer::locationIn(const View* v) const {
    if (m_touches.empty()) return Point{};
    Point sum;
    for (auto* t : m_touches) sum = sum + t->location;
    Point c = sum * (1.0 / double(m_touches.size()));
    return v ? v->convertFromWindow(c) : c;
}

void GestureRecognizer::deliver(Touch& t) {
    if (!m_enabled || !m_view) return;
    auto keep = shared_from_this();  // an action may drop the last other reference
    // A recogniser that has ended, failed or been cancelled keeps tracking its touches until they
    // lift, but its hooks are no longer called.
    bool active = m_state == State::Possible || m_state == State::Began || m_state == State::Changed;
    // While a recognition is held back, the hooks are skipped so they cannot change it.
    bool pending = m_pendingState != State::Possible;
    switch (t.phase) {
    case TouchPhase::Began:
        // A refused touch is never recorded, so the id checks below ignore its later phases.
        if (shouldReceiveTouch && !shouldReceiveTouch(*this, t)) return;
        m_touchIds.push_back(t.id);
        m_touches.push_back(&t);
        if (active && !pending) touchBegan(t);
        break;
    case TouchPhase::Moved:
        if (std::find(m_touchIds.begin(), m_touchIds.end(), t.id) == m_touchIds.end()) return;
        if (active && !pending) touchMoved(t);
        break;
    case TouchPhase::Ended:
    case TouchPhase::Cancelled:
        if (std::find(m_touchIds.begin(), m_touchIds.end(), t.id) == m_touchIds.end()) return;
        if (active && !pending && m_view) {
            if (t.phase == TouchPhase::Ended) touchEnded(t);
            else touchCancelled(t);
        }
        // The touch is removed only after the hook, so touchEnded still finds the lifting finger
        // in touches().
        m_touches.erase(std::remove(m_touches.begin(), m_touches.end(), &t), m_touches.end());
        break;
    }
    maybeReset();
}

void GestureRecognizer::touchCancelled(Touch&) {
    if (m_state == State::Began || m_state == State::Changed) setState(State::Cancelled);
    else if (m_state == State::Possible) setState(State::Failed);
}

// The ids are rebuilt from the touches still down. After the last lift that list is empty, and
// this is when the waiters are released.
void GestureRecognizer::reset() {
    m_state = State::Possible;
    m_pendingState = State::Possible;
    m_touchIds.clear();
    for (auto* t : m_touches) m_touchIds.push_back(t->id);
    // A recogniser that no longer takes part releases those waiting for it.
    if (m_touchIds.empty()) notifyWaiters();
}

// A recognition that is held back keeps the recogniser in Possible, so it is not reset here.
void GestureRecognizer::maybeReset() {
    bool final = m_state == State::Ended || m_state == State::Failed || m_state == State::Cancelled;
    if (final && m_touches.empty() && m_pendingState == State::Possible) reset();
}

// A required recogniser that is gone, detached, disabled or not touched in this gesture does not
// hold this one back. Only one that is following the gesture and still Possible does.
bool GestureRecognizer::waitingForFailures() const {
    for (auto& w : m_mustFail) {
        auto o = w.lock();
        if (!o || !o->m_view || !o->m_enabled) continue;
        // A recogniser that has not seen a touch of this gesture is not taking part in it.
        if (o->m_touchIds.empty() && o->m_state == State::Possible) continue;
        if (o->m_state == State::Possible) return true;
    }
    return false;
}

void GestureRecognizer::setState(State s) {
    auto keep = shared_from_this();
    // Only a first recognition (Possible to Began or Ended) is checked against shouldBegin and the
    // requirements; later changes pass straight through.
    if (m_state == State::Possible && (s == State::Began || s == State::Ended)) {
        if (shouldBegin && !shouldBegin(*this)) s = State::Failed;
        for (auto& w : m_mustFail) {
            auto o = w.lock();
            // One that recognised, or that is itself held back wanting to (a cycle of
            // requirements), takes the gesture from us.
            if (o && (isRecognized(o->m_state) || o->m_pendingState != State::Possible)) s = State::Failed;
        }
        if (s != State::Failed && waitingForFailures()) {
            // Held back: m_state stays Possible, and dependencyResolved later replays the stored
            // state through setState.
            m_pendingState = s;
            return;
        }
    }
    State old = m_state;
    m_state = s;
    if (old == State::Possible && isRecognized(s)) ++m_recognitions;
    // Cancelled fires only when it ends a gesture the actions saw begin; Failed never fires.
    if (s == State::Began || s == State::Changed || s == State::Ended ||
        (s == State::Cancelled && (old == State::Began || old == State::Changed)))
        fire();
    // Waiters hear of a failure (they may go ahead) and of a first recognition (they fail).
    if (s == State::Failed || (old == State::Possible && isRecognized(s))) notifyWaiters();
    maybeReset();
}

// m_view is checked before each action, so an action that removes the recogniser stops the ones
// after it.
void GestureRecognizer::fire() {
    auto actions = m_actions;  // an action may add or remove targets
    for (auto& a : actions)
        if (a && m_view) a(*this);
}

void GestureRecognizer::dependencyResolved(GestureRecognizer& other) {
    if (m_state != State::Possible) return;
    if (isRecognized(other.m_state)) {
        // The one we wait for took the gesture: we fail, whether held back or still tracking.
        if (m_pendingState != State::Possible || !m_touchIds.empty()) {
            m_pendingState = State::Possible;
            setState(State::Failed);
        }
        return;
    }
    // After a failure, the held recognition is replayed once nothing else is still possible;
    // setState checks it again.
    if (m_pendingState != State::Possible && !waitingForFailures()) {
        State s = m_pendingState;
        m_pendingState = State::Possible;
        setState(s);
    }
}

// ---- Tap ----

void TapGestureRecognizer::touchBegan(Touch& t) {
    // A new finger inside the interval stops the timer that would fail a tap waiting for its next
    // tap.
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    if (touches().size() == 1) {
        // A later tap landing more than kMaxTapDistance from the first fails the gesture; for
        // example, a second tap 50 points away.
        if (m_taps > 0 && (t.location - m_firstTap).length() > kMaxTapDistance) {
            setState(State::Failed);
            return;
        }
        if (m_taps == 0) m_firstTap = t.location;
        m_start = t.location;
        m_maxTouches = 1;
    } else {
        // The most fingers seen in this tap; more than required fails it at once.
        m_maxTouches = std::max(m_maxTouches, int(touches().size()));
        if (m_maxTouches > m_touchesRequired) setState(State::Failed);
    }
}

void TapGestureRecognizer::touchMoved(Touch& t) {
    if ((t.location - m_start).length() > kMaxTapMovement) setState(State::Failed);
}

void TapGestureRecognizer::touchEnded(Touch&) {
    // touches() still includes the lifting finger, so a size of 1 means the last finger is
    // lifting.
    if (touches().size() > 1) return;  // the tap ends when the last finger lifts
    if (m_maxTouches != m_touchesRequired) {
        setState(State::Failed);
        return;
    }
    ++m_taps;
    // For a double tap, the first lift makes m_taps 1, which is below 2, so the timer starts; the
    // second lift makes it 2 and the gesture ends.
    if (m_taps >= m_tapsRequired) {
        setState(State::Ended);
        return;
    }
    // The timer holds only a weak reference, so a pending timer does not keep a dropped recogniser
    // alive.
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    m_timer = rt::Timer::schedule(
        std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(kTapInterval)), false,
        [weak](rt::Timer&) {
            if (auto self = std::static_pointer_cast<TapGestureRecognizer>(weak.lock())) {
                self->m_timer.reset();
                // No next tap began within kTapInterval, so the gesture fails.
                if (self->state() == State::Possible) self->setState(State::Failed);
            }
        },
        rt::RunLoop::main());
}

void TapGestureRecognizer::reset() {
    m_taps = 0;
    m_maxTouches = 0;
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    GestureRecognizer::reset();
}

// ---- Swipe ----

void SwipeGestureRecognizer::touchBegan(Touch& t) {
    // A swipe is one finger; a second finger fails it.
    if (touches().size() == 1) {
        m_start = t.location;
        m_startTime = now();
    } else {
        setState(State::Failed);
    }
}

bool SwipeGestureRecognizer::check(Point p, bool final) {
    if (seconds(now() - m_startTime) > kMaxDuration) {
        setState(State::Failed);
        return false;
    }
    Point d = p - m_start;
    struct Dir {
        unsigned bit;
        double along, across;
    } dirs[] = {{kSwipeRight, d.x, std::abs(d.y)},
                {kSwipeLeft, -d.x, std::abs(d.y)},
                {kSwipeUp, -d.y, std::abs(d.x)},
                {kSwipeDown, d.y, std::abs(d.x)}};
    for (auto& dir : dirs) {
        if (!(m_direction & dir.bit)) continue;
        // With d=(40,15), a right swipe recognises because 40>=30 and 15<=20. With d=(40,25) it
        // does not, and the wrongWay test below fails it.
        if (dir.along >= kMinDistance && dir.across <= dir.along / 2) {
            setState(State::Ended);
            return true;
        }
    }
    // Clearly going another way, or lifted without getting far enough.
    bool wrongWay = std::max(std::abs(d.x), std::abs(d.y)) >= kMinDistance;
    if (wrongWay || final) setState(State::Failed);
    return false;
}

void SwipeGestureRecognizer::touchMoved(Touch& t) { check(t.location, false); }

void SwipeGestureRecognizer::touchEnded(Touch& t) { check(t.location, true); }

void SwipeGestureRecognizer::reset() { GestureRecognizer::reset(); }

// ---- Pinch ----

double PinchGestureRecognizer::distance() const {
    // Only the first two tracked touches are measured; any others are ignored.
    if (touches().size() < 2) return 0;
    return (touches()[0]->location - touches()[1]->location).length();
}

// Moves the start distance so that the current distance reads as `s`: at a distance of 100, s=2
// gives a start of 50. Zero, negative and NaN are ignored.
void PinchGestureRecognizer::setScale(double s) {
    if (!(s > 0)) return;
    double d = distance();
    if (d > 0) m_startDistance = d / s;
    m_scale = s;
}

void PinchGestureRecognizer::touchBegan(Touch&) {
    if (touches().size() == 2) {
        m_startDistance = distance();
        m_scale = 1;
        m_lastTime = now();
    }
}

// Only marks the move. eventDone does the work once per event, so two fingers moving in one event
// give one update.
void PinchGestureRecognizer::touchMoved(Touch&) { m_moved = true; }

void PinchGestureRecognizer::eventDone() {
    if (!m_moved) return;
    m_moved = false;
    if (!view() || !isEnabled()) return;
    if (state() != State::Possible && state() != State::Began && state() != State::Changed) return;
    if (touches().size() < 2 || m_startDistance <= 0) return;
    double s = distance() / m_startDistance;
    double dt = seconds(now() - m_lastTime);
    // The velocity is the change in scale per second since the last update.
    m_velocity = dt > 0 ? (s - m_scale) / dt : 0;
    m_lastTime = now();
    if (state() == State::Possible) {
        // An unchanged distance does not begin the pinch.
        if (std::abs(s - 1) < 1e-9) return;
        m_scale = s;
        setState(State::Began);
    } else {
        m_scale = s;
        setState(State::Changed);
    }
}

void PinchGestureRecognizer::touchEnded(Touch&) {
    // A pinch that never began fails only when its last finger lifts (touches() still counts the
    // lifting one).
    if (state() == State::Began || state() == State::Changed) setState(State::Ended);
    else if (touches().size() <= 1) setState(State::Failed);
}

void PinchGestureRecognizer::reset() {
    m_moved = false;
    m_startDistance = 0;
    m_scale = 1;
    m_velocity = 0;
    GestureRecognizer::reset();
}

// ---- Pan ----

Point PanGestureRecognizer::translationIn(const View* v) const {
    // After the lift, m_last holds the final centroid.
    Point cur = touches().empty() ? m_last : locationIn(nullptr);
    if (!v) return cur - m_start;
    return v->convertFromWindow(cur) - v->convertFromWindow(m_start);
}

// Moves m_start so the translation reads `t` now (in `v`'s coordinates when given), while later
// movement still adds to it.
void PanGestureRecognizer::setTranslation(Point t, const View* v) {
    Point cur = touches().empty() ? m_last : locationIn(nullptr);
    if (v) {
        Point local = v->convertFromWindow(cur) - t;
        m_start = v->convertToWindow(local);
    } else {
        m_start = cur - t;
    }
}

void PanGestureRecognizer::touchBegan(Touch&) {
    if (touches().size() == 1) {
        m_start = locationIn(nullptr);
        m_last = m_start;
        m_lastTime = now();
        m_velocity = {};
    } else {
        // Another finger: the centroid jumps, the translation does not.
        Point c = locationIn(nullptr);
        m_start = m_start + (c - m_last);
        m_last = c;
    }
}

void PanGestureRecognizer::touchMoved(Touch&) {
    Point cur = locationIn(nullptr);
    double dt = seconds(now() - m_lastTime);
    if (dt > 0) m_velocity = (cur - m_last) * (1.0 / dt);
    m_last = cur;
    m_lastTime = now();
    if (state() == State::Possible) {
        // The pan begins once the centroid is startDistance (10 points by default) from the start.
        if ((cur - m_start).length() >= m_startDistance) setState(State::Began);
    } else {
        setState(State::Changed);
    }
}

void PanGestureRecognizer::touchEnded(Touch& t) {
    if (touches().size() > 1) {
        // A finger lifts while others stay: the centroid of the rest goes on from here.
        Point sum;
        for (auto* o : touches())
            if (o != &t) sum = sum + o->location;
        // touches() still includes the lifting finger, so size()-1 is the number of fingers that
        // remain.
        Point rest = sum * (1.0 / double(touches().size() - 1));
        m_start = m_start + (rest - m_last);
        m_last = rest;
        return;
    }
    m_last = locationIn(nullptr);
    // Fingers that rested longer than kRestTime before lifting give no velocity.
    if (seconds(now() - m_lastTime) > kRestTime) m_velocity = {};
    // A pan that never began fails when its last finger lifts.
    if (state() == State::Began || state() == State::Changed) setState(State::Ended);
    else setState(State::Failed);
}

void PanGestureRecognizer::reset() {
    m_velocity = {};
    GestureRecognizer::reset();
}

}  // namespace ui
