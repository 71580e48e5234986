/*
 * Draws a one-day timeline strip and maps between strip offsets and times of day. TTTimeLineView
 * owns a scroll view holding an image scale, a drawn scale for zoomed views, and the bar layer
 * TTTimeLineDrawView, which paints one red bar per recorded span. A marker sits over the strip,
 * outside the scroll view. Scrolling reports the time under the current offset through the view's
 * callbacks, a pinch rescales every layer, and jumpToDateWithHour moves the strip but never past
 * the end of the last span drawn.
 */
#include "playback/TTTimeLineView.h"

#include "platform/render/Canvas.h"
#include "platform/render/Fonts.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/Image.h"
#include "platform/ui/Layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <tuple>

using namespace ui;

namespace {

constexpr Color kBarColor{1, 0, 0, 1};
constexpr Color kMarkerColor{1, 0.63, 0, 1};
// The scale's colours (as the image "timeline.png" draws them).
constexpr Color kScaleBand{0xE4 / 255.0, 0xE8 / 255.0, 0xEE / 255.0, 1};
constexpr Color kScaleMajor{0x55 / 255.0, 0x60 / 255.0, 0x6C / 255.0, 1};
constexpr Color kScaleMinor{0x8A / 255.0, 0x94 / 255.0, 0x9E / 255.0, 1};
constexpr Color kScaleText{0x30 / 255.0, 0x38 / 255.0, 0x40 / 255.0, 1};

// Rounds an offset to whole seconds and clamps it to the day. An offset at or past the day's end
// reads 86400, which the callers split into 24:00:00; a negative offset reads 0.
int secondsAt(double offset, double hourWidth) {
    const double s = std::round(offset / hourWidth * 3600.0);
    return int(std::clamp(s, 0.0, 86400.0));
}

}  // namespace

// Hours from midnight times the hour width: 01:30:00 at width 100 gives 150.
double timeLineOffset(int hour, int min, int sec, double hourWidth) {
    return (hour + sec / 3600.0 + min / 60.0) * hourWidth;
}

// Clips a recording span to one calendar day. Days compare as (year, month, day) tuples,
// lexicographically, so a span that neither starts nor ends on the day but runs across it still
// qualifies. A start on an earlier day leaves the start fields as DrawViewInfo constructs them,
// and an end on a later day becomes hour 24. A span whose end still falls before its start gives
// nothing.
std::optional<DrawViewInfo> spanOnDay(DateTime start, DateTime end, int year, int month, int day) {
    const auto dayKey = std::make_tuple(year, month, day);
    const auto startDay = std::make_tuple(start.fullYear(), start.month(), start.day());
    const auto endDay = std::make_tuple(end.fullYear(), end.month(), end.day());
    if (startDay > dayKey || endDay < dayKey || endDay < startDay) return std::nullopt;
    DrawViewInfo span;
    if (startDay == dayKey) {
        span.sHour = start.hour();
        span.sMin = start.minute();
        span.sSec = start.second();
    }
    if (endDay == dayKey) {
        span.eHour = end.hour();
        span.eMin = end.minute();
        span.eSec = end.second();
    } else {
        span.eHour = 24;
    }
    if (timeLineOffset(span.eHour, span.eMin, span.eSec) < timeLineOffset(span.sHour, span.sMin, span.sSec))
        return std::nullopt;
    return span;
}

// ---- Bar layer ----------------------------------------------------------------------------------

TTTimeLineDrawView::TTTimeLineDrawView() : View() { initTTTimeLineDrawView(); }

TTTimeLineDrawView::TTTimeLineDrawView(const Rect& frame) : View(frame) { initTTTimeLineDrawView(); }

void TTTimeLineDrawView::initTTTimeLineDrawView() {
    m_drawInfoArray.clear();
    setNeedsDisplay();
}

// Maps a span to its bar: both ends are clamped to the day and shifted one point right, on a
// 5-point band at y 22. Example at width 100: 01:30:00 to 02:00:00 gives x 151 and width 50.
Rect TTTimeLineDrawView::barRect(const DrawViewInfo& span, double hourWidth) {
    const double day = 24 * hourWidth;
    double startX = std::clamp(timeLineOffset(span.sHour, span.sMin, span.sSec, hourWidth), 0.0, day);
    double endX = std::clamp(timeLineOffset(span.eHour, span.eMin, span.eSec, hourWidth), 0.0, day);
    // A span that crosses midnight ends, on this day, at 24:00.
    if (endX < startX) endX = day;
    return Rect{startX + 1, 22, endX - startX, 5};
}

void TTTimeLineDrawView::setHourWidth(double w) {
    m_hourWidth = w;
    setNeedsDisplay();
}

void TTTimeLineDrawView::draw(gfx::Canvas& canvas, const Rect& bounds) {
    View::draw(canvas, bounds);
    for (const auto& span : m_drawInfoArray) {
        const Rect r = barRect(span, m_hourWidth);
        if (canvas.intersectsClip(r)) canvas.fillRect(r, kBarColor);
    }
}

// ---- Zoomed scale -------------------------------------------------------------------------------

void TTTimeLineScaleView::setHourWidth(double w) {
    m_hourWidth = w;
    setNeedsDisplay();
}

// Picks the smallest label interval, in seconds, whose labels stand at least 48 points apart. At
// width 3600 (one point a second), 30 s gives only 30 points, so 60 s is chosen; at width 360 the
// choice is 600 s.
int TTTimeLineScaleView::labelStep(double hourWidth) {
    static constexpr int kSteps[] = {10, 20, 30, 60, 120, 300, 600, 900, 1800, 3600};
    for (int step : kSteps)
        if (step * hourWidth / 3600.0 >= 48) return step;
    return 3600;
}

void TTTimeLineScaleView::draw(gfx::Canvas& canvas, const Rect& bounds) {
    View::draw(canvas, bounds);
    const double perSecond = m_hourWidth / 3600.0;
    const double day = 24 * m_hourWidth;
    canvas.fillRect(Rect{TTTimeLineInset, 20, day, 9}, kScaleBand);
    // Only the part on screen: the zoomed day is far wider than any window.
    double left = 0, right = bounds.size.width;
    if (auto clip = canvas.clipRect()) {
        left = clip->origin.x;
        right = clip->origin.x + clip->size.width;
    }
    const int step = labelStep(m_hourWidth);
    // Ticks between the labels: quarters of an hour, minutes, seconds as the step suits.
    int minor = step / 4;
    // Every step labelStep can return has an entry here, so the quarter-step default is always
    // replaced.
    for (auto [labels, ticks] : {std::pair{10, 5}, {20, 5}, {30, 10}, {60, 15}, {120, 30}, {300, 60}, {600, 120},
                                 {900, 300}, {1800, 300}, {3600, 900}})
        if (labels == step) minor = ticks;
    // Ticks start 40 points left of the visible part, rounded down to a whole tick, and end 40
    // points plus one tick to its right, so labels cut at the edges still draw.
    const int first = std::max(0, int((left - TTTimeLineInset - 40) / perSecond) / minor * minor);
    const int last = std::min(86400, int((right - TTTimeLineInset + 40) / perSecond) + minor);
    gfx::FontSpec font;
    font.size = 9;
    for (int t = first; t <= last; t += minor) {
        const double x = TTTimeLineInset + t * perSecond;
        // A label goes at each step, a taller tick halfway between labels, and a short tick
        // elsewhere; labels show seconds only when the step is under a minute.
        if (t % step == 0) {
            canvas.fillRect(Rect{x - 0.5, 14, 1, 16}, kScaleMajor);
            char text[16];
            if (step < 60) std::snprintf(text, sizeof text, "%02d:%02d:%02d", t / 3600, t / 60 % 60, t % 60);
            else std::snprintf(text, sizeof text, "%02d:%02d", t / 3600, t / 60 % 60);
            const Size size = gfx::Fonts::measure(text, font);
            canvas.drawText(text, font, kScaleText, Point{x - size.width / 2, 11 - gfx::Fonts::ascent(font)});
        } else if ((t % step) * 2 == step) {
            canvas.fillRect(Rect{x - 0.5, 20, 1, 10}, kScaleMinor);
        } else {
            canvas.fillRect(Rect{x - 0.5, 24, 1, 6}, kScaleMinor);
        }
    }
}

// ---- Widget -------------------------------------------------------------------------------------

TTTimeLineView::TTTimeLineView() : View(Rect{0, 0, 320, 40}) { initTTTimeLineView(); }

TTTimeLineView::TTTimeLineView(const Rect& frame) : View(frame) { initTTTimeLineView(); }

TTTimeLineView::~TTTimeLineView() = default;

void TTTimeLineView::initTTTimeLineView() {
    const Rect b = bounds();
    setBackgroundColor(Color::clear());

    m_scrollView = ui::make<ScrollView>(Rect{b.origin.x + 5, b.origin.y + 5, b.size.width - 10, 30});
    m_scrollView->setBackgroundColor(Color::white());
    m_scrollView->setContentSize(Size{TTTimeLineContentWidth, 30});
    m_scrollView->setShowsHorizontalScrollIndicator(false);
    m_scrollView->setShowsVerticalScrollIndicator(false);
    m_scrollView->setClipsToBounds(true);
    m_scrollView->setBounces(false);
    m_scrollView->setBouncesZoom(false);
    // The strip rests where the finger leaves it, and follows a finger from its first points.
    m_scrollView->setDecelerates(false);
    m_scrollView->panGestureRecognizer().setStartDistance(TTTimeLineDragStart);
    // The mouse wheel moves a quarter of an hour a notch.
    m_scrollView->setWheelStep(TTTimeLineHourWidth / 4);
    // The strip's own zoom stays off: a pinch zooms the day scale instead (below).
    m_scrollView->setMinimumZoomScale(1);
    m_scrollView->setMaximumZoomScale(1);
    // While the strip scrolls, times are reported only to a listener of on_scrollingDate. A final
    // time is reported when a drag ends without deceleration or when deceleration ends.
    m_scrollView->on_scroll = [this](ScrollView& sv) {
        if (on_scrollingDate) returnCurremtDateFromOffset(sv.contentOffset().x);
    };
    m_scrollView->on_begin_dragging = [this](ScrollView&) {
        if (on_willBeginDragging) on_willBeginDragging(*this);
    };
    m_scrollView->on_end_dragging = [this](ScrollView& sv, bool willDecelerate) {
        if (!willDecelerate) returnDateFromOffset(sv.contentOffset().x);
    };
    m_scrollView->on_end_decelerating = [this](ScrollView& sv) { returnDateFromOffset(sv.contentOffset().x); };
    m_scrollView->setAccessibilityLabel("timelineStrip");
    addSubview(m_scrollView);

    // The layers stack in this order: the image scale shown at zoom 1, the drawn scale shown at
    // other zooms, and the bar layer on top, inset by TTTimeLineInset like the drawn scale's band.
    m_scale = ui::make<ImageView>(Rect{0, 0, TTTimeLineContentWidth, 30});
    m_scale->setImage(Image::named("timeline.png"));
    m_scrollView->addSubview(m_scale);

    m_scaleView = ui::make<TTTimeLineScaleView>();
    m_scaleView->setFrame(Rect{0, 0, TTTimeLineContentWidth, 30});
    m_scaleView->setBackgroundColor(Color::white());
    m_scaleView->setHidden(true);
    m_scaleView->setUserInteractionEnabled(false);
    m_scrollView->addSubview(m_scaleView);

    m_drawView = ui::make<TTTimeLineDrawView>(Rect{TTTimeLineInset, 0, TTTimeLineContentWidth - 2 * TTTimeLineInset, 30});
    m_drawView->setBackgroundColor(Color::clear());
    m_scrollView->addSubview(m_drawView);

    // The marker is a child of the widget, not of the strip, so it stays put while the strip
    // scrolls beneath it.
    m_marker = ui::make<View>(Rect{TTTimeLineMarkerX, b.origin.y + 5, 1, 30});
    m_marker->setBackgroundColor(kMarkerColor);
    m_marker->setUserInteractionEnabled(false);
    addSubview(m_marker);

    // Two fingers apart or together (Ctrl+wheel with a mouse) zoom the scale around the marker.
    auto pinch = ui::make<PinchGestureRecognizer>([this](GestureRecognizer& g) {
        auto& p = static_cast<PinchGestureRecognizer&>(g);
        // The pinch's scale is relative to where the gesture began, so the zoom saved at Began is
        // the base for every later step.
        if (g.state() == GestureRecognizer::State::Began) m_pinchStartZoom = m_zoom;
        if (g.state() == GestureRecognizer::State::Began || g.state() == GestureRecognizer::State::Changed ||
            g.state() == GestureRecognizer::State::Ended)
            setZoom(m_pinchStartZoom * p.scale());
    });
    pinch->setCancelsTouchesInView(false);
    addGestureRecognizer(pinch);
}

void TTTimeLineView::setZoom(double zoom) {
    if (!std::isfinite(zoom)) return;
    zoom = std::clamp(zoom, 1.0, TTTimeLineMaxZoom);
    // Out-of-range zooms are clamped first, so a pinch past the limits holds at 1 or
    // TTTimeLineMaxZoom, and repeating the current zoom does nothing.
    if (zoom == m_zoom) return;
    // The moment under the marker, kept under it.
    const double at = m_scrollView->contentOffset().x / hourWidth();
    m_zoom = zoom;
    const double day = dayWidth();
    m_scrollView->setContentSize(Size{day + 2 * TTTimeLineInset, 30});
    m_scale->setHidden(m_zoom != 1);
    m_scaleView->setHidden(m_zoom == 1);
    m_scaleView->setFrame(Rect{0, 0, day + 2 * TTTimeLineInset, 30});
    m_scaleView->setHourWidth(hourWidth());
    m_drawView->setFrame(Rect{TTTimeLineInset, 0, day, 30});
    m_drawView->setHourWidth(hourWidth());
    // The kept moment, in hours, times the width read after m_zoom changed, held within the day.
    m_scrollView->setContentOffset(Point{std::clamp(at * hourWidth(), 0.0, day), 0}, false);
}

// Uses the fixed TTTimeLineHourWidth whatever the zoom; timeAtOffset below uses the current
// hourWidth() instead.
void TTTimeLineView::timeFromOffset(double offset, int& hour, int& min, int& sec) {
    const int t = secondsAt(offset, TTTimeLineHourWidth);
    hour = t / 3600;
    min = t / 60 % 60;
    sec = t % 60;
}

int TTTimeLineView::secondsAtOffset(double offset) const { return secondsAt(offset, hourWidth()); }

void TTTimeLineView::timeAtOffset(double offset, int& hour, int& min, int& sec) const {
    const int t = secondsAtOffset(offset);
    hour = t / 3600;
    min = t / 60 % 60;
    sec = t % 60;
}

void TTTimeLineView::returnDateFromOffset(double offset) {
    if (!on_didRevicedDate) return;
    int h, m, s;
    timeAtOffset(offset, h, m, s);
    on_didRevicedDate(*this, h, m, s);
}

void TTTimeLineView::returnCurremtDateFromOffset(double offset) {
    if (!on_scrollingDate) return;
    int h, m, s;
    timeAtOffset(offset, h, m, s);
    on_scrollingDate(*this, h, m, s);
}

// Appends to the spans already drawn rather than replacing them, and the end of the newest span
// becomes the limit jumpToDateWithHour keeps to. Example: 23:00:00 to 01:00:00 is stored and drawn
// as 23:00:00 to 24:00:00.
void TTTimeLineView::drawLayerWithStartHour(int sHour, int sMin, int sSec, int eHour, int eMin, int eSec) {
    DrawViewInfo span{sHour, sMin, sSec, eHour, eMin, eSec};
    // A span that crosses midnight ends at 24:00 on this day, for the bar and for the jump limit.
    if (timeLineOffset(eHour, eMin, eSec) < timeLineOffset(sHour, sMin, sSec)) {
        span.eHour = 24;
        span.eMin = span.eSec = 0;
    }
    m_eHour = span.eHour;
    m_eMin = span.eMin;
    m_eSec = span.eSec;
    m_drawView->drawInfoArray().push_back(span);
    m_drawView->setNeedsDisplay();
}

void TTTimeLineView::jumpToDateWithHour(int hour, int min, int sec) {
    const double x = offsetOf(hour, min, sec);
    const double limit = offsetOf(m_eHour, m_eMin, m_eSec);
    // A time past the end of the last span drawn leaves the strip where it is.
    if (x > limit) return;
    m_scrollView->setContentOffset(Point{x, 0}, false);
}

void TTTimeLineView::TTTimeLineViewStopScrolling() {
    // Scrolls, without animation, until the 30-point area starting at x 200 is visible.
    m_scrollView->scrollRectToVisible(Rect{200, 0, 30, 30}, false);
}

void TTTimeLineView::registerLayoutClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Registers both views by name with the view factory, once per process however often this
        // is called.
        ViewFactory::registerClass("TTTimeLineView", [] { return ui::make<TTTimeLineView>(); });
        ViewFactory::registerClass("TTTimeLineDrawView", [] { return ui::make<TTTimeLineDrawView>(); });
    });
}
