// A view whose content is larger than itself: the content offset is the origin of its bounds, set
// by dragging (its own pan recogniser), by the mouse wheel, by pinching (zoom, with a view for
// zooming from the delegate) or by the program, animated or not. Paging, bouncing at the edges,
// deceleration after a flick, insets around the content and scroll indicators. Main thread only.
//
// The wheel moves the content `wheelStep` points a notch (a page a notch when paging), along the
// axis that scrolls: a view that scrolls only sideways takes the ordinary wheel sideways, and
// Shift turns the wheel sideways too. A run of notches is told like a drag: on_begin_dragging at
// the first, on_end_dragging (not decelerating) once the wheel has rested kWheelRest seconds.
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/View.h"

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace rt {
class Timer;
}

namespace ui {

class ScrollView;

// The one question a scroll view asks: which view pinching zooms (default: none).
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual std::shared_ptr<View> viewForZooming(ScrollView&) { return nullptr; }
};

enum class ScrollEvent { DidScroll, WillBeginDragging, DidEndDragging, DidEndDecelerating, DidEndZooming };

class ScrollView : public View {
protected:
    ScrollView();
    explicit ScrollView(const Rect& frame);
public:
    ~ScrollView() override;
    std::string className() const override { return "ScrollView"; }

    // ---- Content ----
    Size contentSize() const { return m_contentSize; }
    void setContentSize(Size s);
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point p, bool animated = false);
    EdgeInsets contentInset() const { return m_inset; }
    void setContentInset(EdgeInsets e);
    // The offsets the content may rest at (insets included).
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;
    // Scrolls the least distance that shows `r` (content coordinates).
    void scrollRectToVisible(const Rect& r, bool animated);

    // ---- Behaviour ----
    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool on);
    bool isPagingEnabled() const { return m_paging; }
    void setPagingEnabled(bool on) { m_paging = on; }
    bool bounces() const { return m_bounces; }
    void setBounces(bool on) { m_bounces = on; }
    bool bouncesZoom() const { return m_bouncesZoom; }
    void setBouncesZoom(bool on) { m_bouncesZoom = on; }
    bool alwaysBounceVertical() const { return m_alwaysBounceV; }
    void setAlwaysBounceVertical(bool on) { m_alwaysBounceV = on; }
    bool alwaysBounceHorizontal() const { return m_alwaysBounceH; }
    void setAlwaysBounceHorizontal(bool on) { m_alwaysBounceH = on; }
    bool showsHorizontalScrollIndicator() const { return m_showsH; }
    void setShowsHorizontalScrollIndicator(bool on) { m_showsH = on; }
    bool showsVerticalScrollIndicator() const { return m_showsV; }
    void setShowsVerticalScrollIndicator(bool on) { m_showsV = on; }
    double wheelStep() const { return m_wheelStep; }
    void setWheelStep(double points) {
        if (points > 0 && std::isfinite(points)) m_wheelStep = points;
    }
    static constexpr double kWheelStep = 40;
    static constexpr double kWheelRest = 0.25;
    // The share of speed kept each millisecond of a flick (0.998 normal, 0.99 fast).
    // Whether the content goes on moving after a flick (default yes); without, it rests where the
    // fingers leave it (paging still settles on a page).
    bool decelerates() const { return m_decelerates; }
    void setDecelerates(bool on) { m_decelerates = on; }
    double decelerationRate() const { return m_deceleration; }
    void setDecelerationRate(double r);
    static constexpr double kDecelerationNormal = 0.998;
    static constexpr double kDecelerationFast = 0.99;

    bool isDragging() const { return m_dragging; }
    bool isDecelerating() const { return m_decelerating; }
    bool isZooming() const { return m_zooming; }

    // ---- Zoom ----
    double minimumZoomScale() const { return m_minZoom; }
    void setMinimumZoomScale(double s);
    double maximumZoomScale() const { return m_maxZoom; }
    void setMaximumZoomScale(double s);
    double zoomScale() const { return m_zoom; }
    void setZoomScale(double s, bool animated = false);
    // Zooms so that `r` (in the zoomed view's own coordinates) fills the view as far as the scales allow.
    void zoomToRect(const Rect& r, bool animated);
    // The view the delegate names for zooming, or the one set here when there is no delegate answer.
    void setViewForZooming(std::shared_ptr<View> v) { m_zoomView = v; }

    // ---- Events ----
    // The offset changed (drag, deceleration, animation, program).
    std::function<void(ScrollView&)> on_scroll;
    std::function<void(ScrollView&)> on_begin_dragging;
    // The fingers left; `willDecelerate` when the content goes on moving (then on_end_decelerating).
    std::function<void(ScrollView&, bool willDecelerate)> on_end_dragging;
    std::function<void(ScrollView&)> on_begin_decelerating;
    std::function<void(ScrollView&)> on_end_decelerating;
    // A programmatic animated scroll came to rest.
    std::function<void(ScrollView&)> on_end_scrolling_animation;
    // The zoom scale changed.
    std::function<void(ScrollView&)> on_zoom;
    // A pinch or zoomToRect ended: the zoomed view and the scale it rests at.
    std::function<void(ScrollView&, View* view, double scale)> on_end_zooming;

    // ---- Delegate and observers ----
    void setDelegate(std::weak_ptr<ScrollViewDelegate> d) { m_delegate = std::move(d); }
    std::shared_ptr<ScrollViewDelegate> delegate() const { return m_delegate.lock(); }
    // Observers of the scrolling for helpers that attach themselves (pull-to-refresh controls),
    // beside the owner's on_* members; answers an id for removal.
    int addScrollObserver(std::function<void(ScrollView&, ScrollEvent)> fn);
    void removeScrollObserver(int id);

    PanGestureRecognizer& panGestureRecognizer() { return *m_pan; }
    PinchGestureRecognizer& pinchGestureRecognizer() { return *m_pinch; }

    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;
    void layoutSubviews() override;
    bool scrollWheel(Point location, Point delta, unsigned modifiers) override;

    // Duration of programmatic animations and of the settling after a drag.
    static constexpr double kAnimationDuration = 0.3;

protected:
    // Subclasses see every offset change (after on_scroll was told).
    virtual void didScroll() {}
    void notify(ScrollEvent e);
    Point clampOffset(Point p) const;

private:
    void handlePan(PanGestureRecognizer& g);
    void handlePinch(PinchGestureRecognizer& g);
    void applyOffset(Point p);
    void animateOffsetTo(Point target, bool deceleration);
    void stopAnimation();
    std::shared_ptr<View> zoomingView();
    void applyZoom(double scale, Point anchorInView);
    void updateIndicators();
    Point pagedOffset(Point target, Point velocity) const;

    Size m_contentSize;
    EdgeInsets m_inset;
    bool m_scrollEnabled = true;
    bool m_paging = false;
    bool m_bounces = true;
    bool m_bouncesZoom = true;
    bool m_owesDecelerationEnd = false;  // told "will decelerate", not yet "did end decelerating"
    bool m_alwaysBounceV = false;
    bool m_alwaysBounceH = false;
    bool m_showsH = true;
    bool m_showsV = true;
    double m_deceleration = kDecelerationNormal;
    bool m_decelerates = true;
    double m_wheelStep = kWheelStep;
    bool m_wheeling = false;
    std::shared_ptr<rt::Timer> m_wheelTimer;
    bool m_dragging = false;
    bool m_decelerating = false;
    bool m_zooming = false;
    double m_minZoom = 1, m_maxZoom = 1, m_zoom = 1;
    double m_pinchStartZoom = 1;
    Point m_dragStartOffset;
    std::weak_ptr<ScrollViewDelegate> m_delegate;
    std::weak_ptr<View> m_zoomView;
    std::map<int, std::function<void(ScrollView&, ScrollEvent)>> m_observers;
    int m_nextObserver = 1;
    std::shared_ptr<PanGestureRecognizer> m_pan;
    std::shared_ptr<PinchGestureRecognizer> m_pinch;
    // A running offset animation: from, to, start time, duration, whether it is a deceleration.
    struct Motion {
        Point from, to;
        double start = 0, duration = 0;
        bool deceleration = false;
    };
    std::optional<Motion> m_motion;
    std::shared_ptr<rt::Timer> m_timer;
    std::shared_ptr<View> m_hIndicator, m_vIndicator;
    std::shared_ptr<View> m_motionToken;
    std::shared_ptr<rt::Timer> m_indicatorTimer;
};

}  // namespace ui
