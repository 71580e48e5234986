#include "playback/TTTimeLineView.h"

#include "platform/render/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/Layout.h"

#include <algorithm>
#include <mutex>
#include <tuple>

using namespace ui;

namespace {

constexpr Color kBarColor{1, 0, 0, 1};
constexpr Color kMarkerColor{1, 0.63, 0, 1};

}  // namespace

double timeLineOffset(int hour, int min, int sec) {
    return (hour + sec / 3600.0 + min / 60.0) * TTTimeLineHourWidth;
}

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

Rect TTTimeLineDrawView::barRect(const DrawViewInfo& span) {
    double startX = std::clamp(timeLineOffset(span.sHour, span.sMin, span.sSec), 0.0, TTTimeLineDayWidth);
    double endX = std::clamp(timeLineOffset(span.eHour, span.eMin, span.eSec), 0.0, TTTimeLineDayWidth);
    // A span that crosses midnight ends, on this day, at 24:00.
    if (endX < startX) endX = TTTimeLineDayWidth;
    return Rect{startX + 1, 22, endX - startX, 5};
}

void TTTimeLineDrawView::draw(gfx::Canvas& canvas, const Rect& bounds) {
    View::draw(canvas, bounds);
    for (const auto& span : m_drawInfoArray) canvas.fillRect(barRect(span), kBarColor);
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
    // The mouse wheel moves a quarter of an hour a notch.
    m_scrollView->setWheelStep(TTTimeLineHourWidth / 4);
    // No zooming: a pinch on the strip changes nothing.
    m_scrollView->setMinimumZoomScale(1);
    m_scrollView->setMaximumZoomScale(1);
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

    m_scale = ui::make<ImageView>(Rect{0, 0, TTTimeLineContentWidth, 30});
    m_scale->setImage(Image::named("timeline.png"));
    m_scrollView->addSubview(m_scale);

    m_drawView = ui::make<TTTimeLineDrawView>(Rect{TTTimeLineInset, 0, TTTimeLineContentWidth - 2 * TTTimeLineInset, 30});
    m_drawView->setBackgroundColor(Color::clear());
    m_scrollView->addSubview(m_drawView);

    m_marker = ui::make<View>(Rect{TTTimeLineMarkerX, b.origin.y + 5, 1, 30});
    m_marker->setBackgroundColor(kMarkerColor);
    m_marker->setUserInteractionEnabled(false);
    addSubview(m_marker);
}

void TTTimeLineView::timeFromOffset(double offset, int& hour, int& min, int& sec) {
    hour = int(offset / TTTimeLineHourWidth);
    min = int(((offset - hour * TTTimeLineHourWidth) / TTTimeLineHourWidth) * 60);
    sec = 0;
}

void TTTimeLineView::returnDateFromOffset(double offset) {
    if (!on_didRevicedDate) return;
    int h, m, s;
    timeFromOffset(offset, h, m, s);
    on_didRevicedDate(*this, h, m, s);
}

void TTTimeLineView::returnCurremtDateFromOffset(double offset) {
    if (!on_scrollingDate) return;
    int h, m, s;
    timeFromOffset(offset, h, m, s);
    on_scrollingDate(*this, h, m, s);
}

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
    const double x = timeLineOffset(hour, min, sec);
    const double limit = (m_eHour + m_eMin / 60.0 + m_eSec / 3600.0) * TTTimeLineHourWidth;
    if (x > limit) return;
    m_scrollView->setContentOffset(Point{x, 0}, false);
}

void TTTimeLineView::TTTimeLineViewStopScrolling() {
    m_scrollView->scrollRectToVisible(Rect{200, 0, 30, 30}, false);
}

void TTTimeLineView::registerLayoutClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        ViewFactory::registerClass("TTTimeLineView", [] { return ui::make<TTTimeLineView>(); });
        ViewFactory::registerClass("TTTimeLineDrawView", [] { return ui::make<TTTimeLineDrawView>(); });
    });
}
