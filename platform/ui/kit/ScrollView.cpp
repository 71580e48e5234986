/*
 * Scrolls and zooms content by moving the view's bounds origin, which is the content offset.
 * Drags, wheel notches, pinches and the setters all end in applyOffset, which moves the bounds,
 * places the indicators, then tells the delegate callbacks and the registered observers. Timed
 * moves (animated setters, flicks, paged settling) run as one Motion stepped by a repeating 60 Hz
 * timer, while a no-op layer animation keeps the animation clock busy. Any new drag, pinch or
 * setter stops a running motion first. The end of a drag is told before the settling move starts,
 * so observers may place the content themselves.
 */
#include "platform/ui/kit/ScrollView.h"

#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/Animation.h"
#include "platform/ui/LayoutValues.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ui {

namespace {
// Calls a copy, so that a handler may replace or clear its own member.
template <class Fn, class... Args>
void tell(const Fn& fn, Args&&... args) {
    if (!fn) return;
    auto call = fn;
    call(std::forward<Args>(args)...);
}
}  // namespace

namespace {
double nowSeconds() {
    // Reads the runtime's current clock rather than the system clock.
    return std::chrono::duration<double>(rt::Clock::current()->now().time_since_epoch()).count();
}
rt::Duration seconds(double s) {
    return std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(s));
}
// Indicator thickness in points, and how long the indicators stay after the last move, in seconds.
constexpr double kIndicatorWidth = 3;
constexpr double kIndicatorLinger = 0.5;
}  // namespace

ScrollView::ScrollView() : ScrollView(Rect{}) {}

ScrollView::ScrollView(const Rect& frame) : View(frame) {
    setClipsToBounds(true);
    m_pan = ui::make<PanGestureRecognizer>();
    m_pan->addTarget([this](GestureRecognizer& g) { handlePan(static_cast<PanGestureRecognizer&>(g)); });
    addGestureRecognizer(m_pan);
    m_pinch = ui::make<PinchGestureRecognizer>();
    m_pinch->addTarget([this](GestureRecognizer& g) { handlePinch(static_cast<PinchGestureRecognizer&>(g)); });
    // A pinch may begin only when there is a zoom range wider than one scale and a view to zoom.
    m_pinch->shouldBegin = [this](GestureRecognizer&) { return m_maxZoom > m_minZoom && zoomingView() != nullptr; };
    addGestureRecognizer(m_pinch);
    // Used only as the target of the motion's keep-alive animation.
    m_motionToken = ui::make<View>();
    m_hIndicator = ui::make<View>();
    // The indicators start hidden and are added as subviews only when updateIndicators first shows
    // one.
    m_vIndicator = ui::make<View>();
    for (auto& v : {m_hIndicator, m_vIndicator}) {
        v->setBackgroundColor(Color::white(0, 0.45));
        v->setCornerRadius(kIndicatorWidth / 2);
        v->setUserInteractionEnabled(false);
        v->setHidden(true);
    }
}

ScrollView::~ScrollView() {
    // The timers' closures hold this view weakly; invalidating also keeps them from firing again.
    if (m_timer) m_timer->invalidate();
    if (m_wheelTimer) m_wheelTimer->invalidate();
    if (m_motion) Animation::removeAnimation(*m_motionToken, "scroll");
    if (m_indicatorTimer) m_indicatorTimer->invalidate();
}

void ScrollView::setContentSize(Size s) {
    // Negative sizes become zero; an unchanged size skips the relayout.
    s.width = std::max(0.0, s.width);
    s.height = std::max(0.0, s.height);
    if (s == m_contentSize) return;
    m_contentSize = s;
    setNeedsLayout();
}

// The smallest offset shows the top-left inset in full: left 10 and top 20 give (−10, −20).
Point ScrollView::minimumContentOffset() const { return {-m_inset.left, -m_inset.top}; }

Point ScrollView::maximumContentOffset() const {
    Point mn = minimumContentOffset();
    Size b = bounds().size;
    // The largest offset shows the content end plus its inset, falling back to the minimum when
    // the content doesn't overflow. Example: content height 1000, bottom inset 0, bounds 600 give
    // y 400.
    return {std::max(mn.x, m_contentSize.width + m_inset.right - b.width),
            std::max(mn.y, m_contentSize.height + m_inset.bottom - b.height)};
}

Point ScrollView::clampOffset(Point p) const {
    Point mn = minimumContentOffset(), mx = maximumContentOffset();
    return {std::clamp(p.x, mn.x, mx.x), std::clamp(p.y, mn.y, mx.y)};
}

void ScrollView::setContentOffset(Point p, bool animated) {
    // Non-finite offsets are ignored; a running motion is stopped before the new offset applies.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    stopAnimation();
    if (animated && p != contentOffset()) {
        animateOffsetTo(p, false);
    } else {
        applyOffset(p);
    }
}

void ScrollView::setContentInset(EdgeInsets e) {
    // The offset is clamped against the new inset in layoutSubviews, unless a drag, pinch or
    // motion is under way.
    m_inset = e;
    setNeedsLayout();
}

void ScrollView::scrollRectToVisible(const Rect& r, bool animated) {
    Point off = contentOffset();
    Size b = bounds().size;
    // Each axis moves only enough to bring the rect's far edge, then its near edge, into view; the
    // near edge wins when the rect is larger than the bounds.
    if (r.maxX() > off.x + b.width) off.x = r.maxX() - b.width;
    if (r.minX() < off.x) off.x = r.minX();
    if (r.maxY() > off.y + b.height) off.y = r.maxY() - b.height;
    if (r.minY() < off.y) off.y = r.minY();
    setContentOffset(clampOffset(off), animated);
}

void ScrollView::setScrollEnabled(bool on) {
    m_scrollEnabled = on;
    // Disabling turns off drags through the pan recognizer; the wheel checks the flag itself.
    m_pan->setEnabled(on);
}

void ScrollView::setDecelerationRate(double r) {
    // The rate is the speed kept per millisecond of a flick; holding it between 0.5 and 0.9999
    // keeps the log in handlePan negative and finite.
    if (std::isfinite(r)) m_deceleration = std::clamp(r, 0.5, 0.9999);
}

void ScrollView::setMinimumZoomScale(double s) {
    // Non-positive or non-finite scales are ignored; the clamps elsewhere treat a maximum below
    // the minimum as the minimum alone.
    if (s > 0 && std::isfinite(s)) m_minZoom = s;
}

void ScrollView::setMaximumZoomScale(double s) {
    if (s > 0 && std::isfinite(s)) m_maxZoom = s;
}

int ScrollView::addScrollObserver(std::function<void(ScrollView&, ScrollEvent)> fn) {
    // Ids rise by one per call and are not handed out again.
    int id = m_nextObserver++;
    m_observers[id] = std::move(fn);
    return id;
}

void ScrollView::removeScrollObserver(int id) { m_observers.erase(id); }

void ScrollView::notify(ScrollEvent e) {
    // Keeps the view alive while callbacks run, in case one drops its last outside owner.
    auto keep = shared_from_this();
    switch (e) {
        case ScrollEvent::DidScroll: tell(on_scroll, *this); break;
        case ScrollEvent::WillBeginDragging: tell(on_begin_dragging, *this); break;
        case ScrollEvent::DidEndDragging: tell(on_end_dragging, *this, m_decelerating); break;
        case ScrollEvent::DidEndDecelerating: tell(on_end_decelerating, *this); break;
        case ScrollEvent::DidEndZooming: break;  // told with its arguments where zooming ends
    }
    // A copy is iterated so observers may add or remove observers; one removed during the pass is
    // skipped, one added isn't told this event.
    auto observers = m_observers;
    for (auto& [id, fn] : observers)
        if (m_observers.count(id)) fn(*this, e);
}

void ScrollView::applyOffset(Point p) {
    Rect b = bounds();
    // An unchanged offset tells nothing, so observers see only real moves.
    if (b.origin == p) return;
    b.origin = p;
    setBounds(b);
    updateIndicators();
    didScroll();
    notify(ScrollEvent::DidScroll);
}

// ---- Motion ----

void ScrollView::animateOffsetTo(Point target, bool deceleration) {
    // A flick settles over 0.6 s, other moves over kAnimationDuration; a new motion replaces one
    // in flight, starting from where the content is now.
    m_motion = Motion{contentOffset(), target, nowSeconds(), deceleration ? 0.6 : kAnimationDuration, deceleration};
    m_decelerating = deceleration;
    // A layer animation of no visible effect on a private view keeps the animation clock (and the
    // test driver's "until idle") running while the content moves.
    BasicAnimation token;
    token.keyPath = "opacity";
    token.fromValue = token.toValue = 1;
    // One frame longer than the motion, so the clock still runs when the last step lands.
    token.duration = m_motion->duration + 1.0 / 30;
    Animation::addAnimation(*m_motionToken, token, "scroll");
    // One repeating timer serves every motion, reading m_motion anew on each tick.
    if (!m_timer) {
        std::weak_ptr<View> weak = weak_from_this();
        m_timer = rt::Timer::schedule(seconds(1.0 / 60), true, [weak](rt::Timer& t) {
            auto self = std::static_pointer_cast<ScrollView>(weak.lock());
            if (!self || !self->m_motion) {
                t.invalidate();
                return;
            }
            Motion m = *self->m_motion;
            // Example: 0.3 s into a 0.6 s flick gives p 0.5, which the cubic ease-out turns into
            // 0.875 of the way.
            double p = m.duration > 0 ? std::clamp((nowSeconds() - m.start) / m.duration, 0.0, 1.0) : 1.0;
            double eased = m.deceleration ? 1 - std::pow(1 - p, 3) : applyCurve(AnimationCurve::EaseInOut, p);
            self->applyOffset(lerp(m.from, m.to, eased));
            if (p >= 1) {
                self->m_motion.reset();
                Animation::removeAnimation(*self->m_motionToken, "scroll");
                t.invalidate();
                self->m_timer.reset();
                // A flick or a paged wheel move tells DidEndDecelerating; other animated moves
                // tell on_end_scrolling_animation instead.
                bool dec = self->m_decelerating || self->m_owesDecelerationEnd;
                self->m_decelerating = false;
                self->m_owesDecelerationEnd = false;
                if (dec) {
                    self->notify(ScrollEvent::DidEndDecelerating);
                } else {
                    tell(self->on_end_scrolling_animation, *self);
                }
            }
        });
    }
}

void ScrollView::stopAnimation() {
    if (m_motion) Animation::removeAnimation(*m_motionToken, "scroll");
    m_motion.reset();
    // Only m_decelerating is cleared here; a debt in m_owesDecelerationEnd is dropped when the
    // next drag begins.
    m_decelerating = false;
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
}

Point ScrollView::pagedOffset(Point target, Point velocity) const {
    Size b = bounds().size;
    Point cur = contentOffset();
    Point r = target;
    if (b.width > 0) {
        // The page the drag started on, rounded; moving over half a page, or a velocity past 300
        // against the offset, turns one page. Example: width 320, start 640 (page 2), now 820:
        // moved 0.56, so page 3, x 960.
        double page = std::round(m_dragStartOffset.x / b.width);
        double moved = (cur.x - m_dragStartOffset.x) / b.width;
        if (moved > 0.5 || velocity.x < -300) page += 1;
        else if (moved < -0.5 || velocity.x > 300) page -= 1;
        r.x = page * b.width;
    }
    // Vertical paging applies only when the content is taller than the bounds; otherwise y keeps
    // the target's value.
    if (b.height > 0 && m_contentSize.height > b.height) {
        double page = std::round(m_dragStartOffset.y / b.height);
        double moved = (cur.y - m_dragStartOffset.y) / b.height;
        if (moved > 0.5 || velocity.y < -300) page += 1;
        else if (moved < -0.5 || velocity.y > 300) page -= 1;
        r.y = page * b.height;
    }
    return clampOffset(r);
}

void ScrollView::handlePan(PanGestureRecognizer& g) {
    using S = GestureRecognizer::State;
    if (g.state() == S::Began) {
        stopAnimation();
        // A new drag drops any end of deceleration still owed by a stopped flick.
        m_owesDecelerationEnd = false;
        m_dragging = true;
        m_dragStartOffset = contentOffset();
        notify(ScrollEvent::WillBeginDragging);
    }
    if (g.state() == S::Began || g.state() == S::Changed) {
        Point t = g.translationIn(nullptr);
        // The offset follows the finger from where the drag began.
        Point target = m_dragStartOffset - t;
        Point mn = minimumContentOffset(), mx = maximumContentOffset();
        bool canH = m_contentSize.width > bounds().width() || m_alwaysBounceH;
        // An axis whose content doesn't overflow is held within its limits unless bouncing is
        // forced for it.
        bool canV = m_contentSize.height + m_inset.top + m_inset.bottom > bounds().height() || m_alwaysBounceV;
        if (!canH) target.x = std::clamp(target.x, mn.x, mx.x);
        if (!canV) target.y = std::clamp(target.y, mn.y, mx.y);
        auto rubber = [this](double v, double lo, double hi) {
            if (!m_bounces) return std::clamp(v, lo, hi);
            // Past a limit the content moves half as far as the finger: 40 points past gives 20.
            if (v < lo) return lo - (lo - v) / 2;
            if (v > hi) return hi + (v - hi) / 2;
            return v;
        };
        target.x = rubber(target.x, mn.x, mx.x);
        target.y = rubber(target.y, mn.y, mx.y);
        applyOffset(target);
        return;
    }
    if (g.state() == S::Ended || g.state() == S::Cancelled) {
        // Only drags that began here are ended.
        if (!m_dragging) return;
        m_dragging = false;
        Point v = g.velocity();
        Point cur = contentOffset();
        Point target;
        if (m_paging) {
            target = pagedOffset(cur, v);
        } else if (!m_decelerates) {
            target = clampOffset(cur);
        } else {
            // The distance a flick travels while its speed decays by the rate each millisecond.
            double k = -1.0 / (1000.0 * std::log(m_deceleration));
            // At rate 0.998, k is about 0.4995, so a velocity of 1000 travels about 500 points
            // before clamping.
            target = clampOffset(cur - v * k);
        }
        bool moves = std::abs(target.x - cur.x) > 0.5 || std::abs(target.y - cur.y) > 0.5;
        // Set before DidEndDragging so on_end_dragging and the observers learn whether a settle
        // follows.
        m_decelerating = moves;
        m_owesDecelerationEnd = moves;
        notify(ScrollEvent::DidEndDragging);
        // An observer may have moved the content itself (a refresh control holding its place, a
        // strip jumping to what it plays): the content stays where it was put.
        if (m_motion) return;
        // When an observer moved the content without animating, its offset replaces the flick's
        // target.
        const bool placed = std::abs(contentOffset().x - cur.x) > 0.5 || std::abs(contentOffset().y - cur.y) > 0.5;
        // Paging picks its page again from wherever the content now is.
        if (m_paging) target = clampOffset(pagedOffset(contentOffset(), v));
        else if (placed) target = clampOffset(contentOffset());
        else target = clampOffset(target);
        moves = std::abs(target.x - contentOffset().x) > 0.5 || std::abs(target.y - contentOffset().y) > 0.5;
        if (moves) {
            tell(on_begin_decelerating, *this);
            animateOffsetTo(target, true);
        } else {
            // With nothing to move, the view settles at once and still tells any owed
            // DidEndDecelerating.
            m_decelerating = false;
            applyOffset(target);
            updateIndicators();
            if (m_owesDecelerationEnd) {
                m_owesDecelerationEnd = false;
                notify(ScrollEvent::DidEndDecelerating);
            }
        }
    }
}

// ---- Wheel ----

bool ScrollView::scrollWheel(Point location, Point delta, unsigned modifiers) {
    (void)location;
    // Wheel input yields to drags and pinches; false lets the event go elsewhere.
    if (!m_scrollEnabled || m_dragging || m_zooming) return false;
    Point mn = minimumContentOffset(), mx = maximumContentOffset();
    // An axis counts as scrollable only with more than half a point of travel.
    bool canH = mx.x > mn.x + 0.5, canV = mx.y > mn.y + 0.5;
    // Shift, or a view that scrolls only sideways, turns the wheel sideways.
    if ((modifiers & kModShift) || (!canV && delta.x == 0)) delta = {delta.y != 0 ? -delta.y : delta.x, 0};
    // Wheel y is inverted into the offset: a positive delta.y scrolls up.
    Point move{canH ? delta.x : 0, canV ? -delta.y : 0};
    if (move.x == 0 && move.y == 0) return false;
    // Notches stack on a running motion's target, not on the offset reached so far.
    Point cur = m_motion ? m_motion->to : contentOffset();
    // The first notch of a run is told as the start of a drag; the rest timer tells its end.
    if (!m_wheeling) {
        m_wheeling = true;
        // Paging keeps a running move for now and stops it just below, once the next page is
        // known.
        if (!m_paging) stopAnimation();
        notify(ScrollEvent::WillBeginDragging);
    }
    if (m_paging) {
        Size b = bounds().size;
        auto step = [](double at, double page, double by) {
            if (page <= 0 || by == 0) return at;
            // Rounds to the nearest page, then steps one page in the delta's direction: at 650
            // with page 320 and a positive delta, page 2 becomes 3, so 960.
            return (std::round(at / page) + (by > 0 ? 1 : -1)) * page;
        };
        // A page a notch, settling as a flick does (so the end of the move is told the same way).
        Point target = clampOffset({step(cur.x, b.width, move.x), step(cur.y, b.height, move.y)});
        stopAnimation();
        if (std::abs(target.x - contentOffset().x) > 0.5 || std::abs(target.y - contentOffset().y) > 0.5) {
            m_owesDecelerationEnd = true;
            tell(on_begin_decelerating, *this);
            animateOffsetTo(target, true);
        }
    } else {
        // Free scrolling moves at once by the delta times m_wheelStep, clamped and not animated.
        applyOffset(clampOffset(cur + move * m_wheelStep));
    }
    // The run of notches ends once the wheel rests.
    if (m_wheelTimer) m_wheelTimer->invalidate();
    std::weak_ptr<View> weak = weak_from_this();
    // Each notch restarts the rest timer, so DidEndDragging is told once, kWheelRest seconds after
    // the last notch.
    m_wheelTimer = rt::Timer::schedule(seconds(kWheelRest), false, [weak](rt::Timer&) {
        auto self = std::static_pointer_cast<ScrollView>(weak.lock());
        if (!self || !self->m_wheeling) return;
        self->m_wheeling = false;
        self->m_wheelTimer.reset();
        self->notify(ScrollEvent::DidEndDragging);
    });
    return true;
}

// ---- Zoom ----

std::shared_ptr<View> ScrollView::zoomingView() {
    // The delegate's view wins over the one set directly.
    if (auto d = m_delegate.lock())
        if (auto v = d->viewForZooming(*this)) return v;
    return m_zoomView.lock();
}

void ScrollView::applyZoom(double scale, Point anchorInView) {
    auto v = zoomingView();
    // Only a direct subview is zoomed.
    if (!v || v->superview() != this) return;
    Point off = contentOffset();
    // The content point under the anchor stays under it.
    Point contentPt = (off + anchorInView) * (1.0 / m_zoom);
    m_zoom = scale;
    Size s = v->bounds().size;
    v->setTransform(Affine::scale(scale, scale));
    // Centring the scaled view puts its scaled frame at the content origin, and the content size
    // follows it.
    v->setCenter({s.width * scale / 2, s.height * scale / 2});
    m_contentSize = {s.width * scale, s.height * scale};
    Point target = contentPt * scale - anchorInView;
    // Left unclamped during a drag or pinch so the content can overshoot; clamped otherwise.
    applyOffset(m_dragging || m_zooming ? target : clampOffset(target));
    tell(on_zoom, *this);
    setNeedsLayout();
}

void ScrollView::setZoomScale(double s, bool animated) {
    if (!std::isfinite(s)) return;
    // The max keeps clamp's upper bound from falling below its lower when the maximum is under the
    // minimum.
    s = std::clamp(s, m_minZoom, std::max(m_minZoom, m_maxZoom));
    stopAnimation();
    auto change = [this, s] {
        applyZoom(s, {bounds().width() / 2, bounds().height() / 2});
        applyOffset(clampOffset(contentOffset()));
    };
    if (animated) Animation::animate(Animation::kSetterDuration, change);
    else change();
}

void ScrollView::zoomToRect(const Rect& r, bool animated) {
    if (r.isEmpty()) return;
    // The scale that fits the whole rect: a 200×100 rect in 400×400 bounds gives min(2, 4) = 2.
    double s = std::min(bounds().width() / r.width(), bounds().height() / r.height());
    s = std::clamp(s, m_minZoom, std::max(m_minZoom, m_maxZoom));
    stopAnimation();
    applyZoom(s, {0, 0});
    // Centres the rect, given in unscaled content points, in the bounds at the new scale.
    Point target{r.midX() * s - bounds().width() / 2, r.midY() * s - bounds().height() / 2};
    setContentOffset(clampOffset(target), animated);
    tell(on_end_zooming, *this, zoomingView().get(), m_zoom);
    notify(ScrollEvent::DidEndZooming);
}

void ScrollView::handlePinch(PinchGestureRecognizer& g) {
    using S = GestureRecognizer::State;
    if (g.state() == S::Began) {
        stopAnimation();
        m_zooming = true;
        m_pinchStartZoom = m_zoom;
    }
    if (g.state() == S::Began || g.state() == S::Changed) {
        double s = m_pinchStartZoom * g.scale();
        // A little give beyond the limits while the fingers are down.
        double give = m_bouncesZoom ? 0.2 : 0;
        // With give 0.2 and limits 1 to 4, the pinch may reach 0.8 to 4.8 while the fingers are
        // down.
        s = std::clamp(s, m_minZoom * (1 - give), std::max(m_minZoom, m_maxZoom) * (1 + give));
        // The anchor is the pinch point within the visible area, so the content between the
        // fingers stays under them.
        applyZoom(s, g.locationIn(this) - contentOffset());
        return;
    }
    if (g.state() == S::Ended || g.state() == S::Cancelled) {
        if (!m_zooming) return;
        m_zooming = false;
        // Release brings any overshoot back within the limits, anchored on the centre.
        double s = std::clamp(m_zoom, m_minZoom, std::max(m_minZoom, m_maxZoom));
        applyZoom(s, {bounds().width() / 2, bounds().height() / 2});
        applyOffset(clampOffset(contentOffset()));
        tell(on_end_zooming, *this, zoomingView().get(), m_zoom);
        notify(ScrollEvent::DidEndZooming);
    }
}

// ---- Indicators and layout ----

void ScrollView::updateIndicators() {
    Rect b = bounds();
    // A bar shows only when its axis overflows and the view has size; with neither, bars already
    // shown stay until their timer hides them.
    bool showV = m_showsV && m_contentSize.height > b.height() && b.height() > 0;
    bool showH = m_showsH && m_contentSize.width > b.width() && b.width() > 0;
    if (!showV && !showH) return;
    for (auto& v : {m_hIndicator, m_vIndicator})
        if (v->superview() != this) addSubview(v);
    bringSubviewToFront(m_hIndicator.get());
    bringSubviewToFront(m_vIndicator.get());
    if (showV) {
        // The bar's length is the visible share of the track, at least 20: bounds 600 over content
        // 2400 gives 150. Adding b.y() keeps it in the visible area, since the bars live in
        // content coordinates.
        double h = std::max(20.0, b.height() * b.height() / m_contentSize.height);
        double range = std::max(1.0, m_contentSize.height - b.height());
        double y = b.y() + (b.height() - h) * std::clamp(b.y() / range, 0.0, 1.0);
        m_vIndicator->setFrame({b.maxX() - kIndicatorWidth - 1, y, kIndicatorWidth, h});
        m_vIndicator->setHidden(false);
    }
    if (showH) {
        double w = std::max(20.0, b.width() * b.width() / m_contentSize.width);
        double range = std::max(1.0, m_contentSize.width - b.width());
        double x = b.x() + (b.width() - w) * std::clamp(b.x() / range, 0.0, 1.0);
        m_hIndicator->setFrame({x, b.maxY() - kIndicatorWidth - 1, w, kIndicatorWidth});
        m_hIndicator->setHidden(false);
    }
    // Each update restarts the linger; when it fires during a drag or motion, the bars stay until
    // a later update's timer hides them.
    if (m_indicatorTimer) m_indicatorTimer->invalidate();
    std::weak_ptr<View> weak = weak_from_this();
    m_indicatorTimer = rt::Timer::schedule(seconds(kIndicatorLinger), false, [weak](rt::Timer&) {
        auto self = std::static_pointer_cast<ScrollView>(weak.lock());
        if (!self || self->m_dragging || self->m_motion) return;
        self->m_hIndicator->setHidden(true);
        self->m_vIndicator->setHidden(true);
    });
}

void ScrollView::layoutSubviews() {
    // A change of content size, inset or bounds can strand the offset; it is pulled back into
    // range except mid-drag, mid-pinch or mid-motion.
    if (!m_dragging && !m_zooming && !m_motion) {
        Point c = clampOffset(contentOffset());
        if (c != contentOffset()) applyOffset(c);
    }
}

// Scroll keys with a value of the right type are applied here; a contentSize that doesn't parse
// answers false, and other keys or types go on to View.
bool ScrollView::applyLayoutProperty(const std::string& key, const nlohmann::json& value) {
    if (key == "contentSize") {
        if (auto s = layout::toSize(value)) { setContentSize(*s); return true; }
        return false;
    }
    if (key == "pagingEnabled" && value.is_boolean()) { setPagingEnabled(value.get<bool>()); return true; }
    if (key == "bounces" && value.is_boolean()) { setBounces(value.get<bool>()); return true; }
    if (key == "bouncesZoom" && value.is_boolean()) { setBouncesZoom(value.get<bool>()); return true; }
    if (key == "scrollEnabled" && value.is_boolean()) { setScrollEnabled(value.get<bool>()); return true; }
    if (key == "showsHorizontalScrollIndicator" && value.is_boolean()) { setShowsHorizontalScrollIndicator(value.get<bool>()); return true; }
    if (key == "showsVerticalScrollIndicator" && value.is_boolean()) { setShowsVerticalScrollIndicator(value.get<bool>()); return true; }
    if (key == "minimumZoomScale" && value.is_number()) { setMinimumZoomScale(value.get<double>()); return true; }
    if (key == "maximumZoomScale" && value.is_number()) { setMaximumZoomScale(value.get<double>()); return true; }
    return View::applyLayoutProperty(key, value);
}

}  // namespace ui
