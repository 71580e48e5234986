// Gesture recognisers: tap (n taps), swipe (per direction), pinch and pan. Several may sit on a
// view and on its ancestors; every one of them sees the touches that begin on the view and they
// recognise independently, except that a recogniser told to require another's failure waits until
// that one has failed (a single tap waiting for a double tap) and fails if it recognises.
//
// Actions run on the main thread with the recogniser, whose view() (and its tag) and state()
// tell what happened. Recognisers may be added and removed at any time, from actions too.
#pragma once

#include "platform/ui/Make.h"

#include "platform/runtime/Clock.h"
#include "platform/ui/Touch.h"
#include "platform/ui/Types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rt {
class Timer;
}

namespace ui {

class View;

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed };
    using Action = std::function<void(GestureRecognizer&)>;

protected:
    GestureRecognizer() = default;
    explicit GestureRecognizer(Action action);
public:
    virtual ~GestureRecognizer();
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;

    virtual std::string kind() const = 0;

    void addTarget(Action action) { m_actions.push_back(std::move(action)); }
    void removeAllTargets() { m_actions.clear(); }

    View* view() const { return m_view; }
    State state() const { return m_state; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on);
    // Whether the view's own touch handlers are cancelled once this recognises (default yes).
    bool cancelsTouchesInView() const { return m_cancelsTouches; }
    void setCancelsTouchesInView(bool on) { m_cancelsTouches = on; }

    // This recogniser recognises only after `other` failed; it fails if `other` recognises.
    void requireToFail(const std::shared_ptr<GestureRecognizer>& other);

    // Optional delegate questions.
    std::function<bool(GestureRecognizer&, const Touch&)> shouldReceiveTouch;
    std::function<bool(GestureRecognizer&)> shouldBegin;

    // Where the gesture is (the centroid of its touches) in `v`'s coordinates (null: the window).
    Point locationIn(const View* v) const;
    int numberOfTouches() const { return int(m_touches.size()); }
    // How many times it has recognised (began or ended) since it was made.
    uint64_t recognitionCount() const { return m_recognitions; }

    // Called by the window.
    void deliver(Touch& touch);
    // Called by the window after every change of one event was delivered.
    virtual void eventDone() {}
    // Called by View when the recogniser is added or removed.
    void attachTo(View* view);

protected:
    virtual void touchBegan(Touch& t) = 0;
    virtual void touchMoved(Touch& t) = 0;
    virtual void touchEnded(Touch& t) = 0;
    virtual void touchCancelled(Touch& t);
    // Back to Possible: subclasses clear their own tracking state and call the base.
    virtual void reset();
    // Discrete recognisers go Possible -> Ended or Failed; continuous ones Began, Changed...
    void setState(State s);
    // The touches this recogniser is tracking now.
    const std::vector<Touch*>& touches() const { return m_touches; }
    rt::Clock::TimePoint now() const { return rt::Clock::current()->now(); }

private:
    void fire();
    void dependencyResolved(GestureRecognizer& other);
    void notifyWaiters();
    void maybeReset();
    bool waitingForFailures() const;

    View* m_view = nullptr;
    State m_state = State::Possible;
    State m_pendingState = State::Possible;  // a recognition held back by requireToFail
    bool m_enabled = true;
    bool m_cancelsTouches = true;
    std::vector<Action> m_actions;
    std::vector<std::weak_ptr<GestureRecognizer>> m_mustFail;  // we wait for these to fail
    std::vector<std::weak_ptr<GestureRecognizer>> m_waiters;   // these wait for us
    std::vector<Touch*> m_touches;
    std::vector<int> m_touchIds;
    uint64_t m_recognitions = 0;  // ids seen since the last reset (ignores touches begun before)
};

class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    std::string kind() const override { return "tap"; }

    int numberOfTapsRequired() const { return m_tapsRequired; }
    void setNumberOfTapsRequired(int n) { m_tapsRequired = std::max(1, n); }
    int numberOfTouchesRequired() const { return m_touchesRequired; }
    void setNumberOfTouchesRequired(int n) { m_touchesRequired = std::max(1, n); }

    // Time allowed between one tap's end and the next tap's start, and the movement a tap allows.
    static constexpr double kTapInterval = 0.35;
    static constexpr double kMaxTapMovement = 10;
    static constexpr double kMaxTapDistance = 40;  // between the taps of one gesture

protected:
    void touchBegan(Touch& t) override;
    void touchMoved(Touch& t) override;
    void touchEnded(Touch& t) override;
    void reset() override;

private:
    int m_tapsRequired = 1;
    int m_touchesRequired = 1;
    int m_taps = 0;
    int m_maxTouches = 0;
    Point m_start;
    Point m_firstTap;
    std::shared_ptr<rt::Timer> m_timer;
};

enum SwipeDirection : unsigned {
    kSwipeRight = 1,
    kSwipeLeft = 2,
    kSwipeUp = 4,
    kSwipeDown = 8,
};

class SwipeGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    std::string kind() const override { return "swipe"; }

    unsigned direction() const { return m_direction; }
    void setDirection(unsigned d) { m_direction = d ? d : kSwipeRight; }

    // Distance along the direction that recognises; the sideways drift allowed is half of it. A
    // finger that takes longer than kMaxDuration to get that far is dragging, not swiping.
    static constexpr double kMinDistance = 30;
    static constexpr double kMaxDuration = 0.5;

protected:
    void touchBegan(Touch& t) override;
    void touchMoved(Touch& t) override;
    void touchEnded(Touch& t) override;
    void reset() override;

private:
    bool check(Point p, bool final);
    unsigned m_direction = kSwipeRight;
    Point m_start;
    rt::Clock::TimePoint m_startTime{};
};

class PinchGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    std::string kind() const override { return "pinch"; }

    // The distance between the two fingers now over that at the start (or at the last setScale).
    double scale() const { return m_scale; }
    void setScale(double s);
    double velocity() const { return m_velocity; }

protected:
    void touchBegan(Touch& t) override;
    void touchMoved(Touch& t) override;
    void touchEnded(Touch& t) override;
    void reset() override;
    void eventDone() override;

private:
    double distance() const;
    bool m_moved = false;
    double m_startDistance = 0;
    double m_scale = 1;
    double m_velocity = 0;
    rt::Clock::TimePoint m_lastTime{};
};

class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    std::string kind() const override { return "pan"; }

    Point translationIn(const View* v) const;
    void setTranslation(Point t, const View* v);
    // Points a second, in window coordinates; none once the fingers have rested kRestTime
    // before they lift (a finger held still and lifted does not flick).
    Point velocity() const { return m_velocity; }

    static constexpr double kStartDistance = 10;
    static constexpr double kRestTime = 0.1;
    // How far the fingers move before the pan begins (default kStartDistance).
    double startDistance() const { return m_startDistance; }
    void setStartDistance(double points) { m_startDistance = points > 0 ? points : kStartDistance; }

protected:
    void touchBegan(Touch& t) override;
    void touchMoved(Touch& t) override;
    void touchEnded(Touch& t) override;
    void reset() override;

private:
    Point m_start;  // window coordinates of the centroid where translation is zero
    double m_startDistance = kStartDistance;
    Point m_velocity;
    Point m_last;
    rt::Clock::TimePoint m_lastTime{};
};

}  // namespace ui
