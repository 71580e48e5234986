// TTTimeLineView: the day timeline of the timeline playback view. A strip scrolls horizontally
// over the 24 hours of one day (78 points an hour, 155 points of empty margin at each end), shows
// each recorded span as a red bar over the scale image "timeline.png", and keeps a fixed orange
// marker at x 160 in the middle of a 320-point widget. The strip's content offset x is the
// marker's place on the day scale (0 = 00:00, 1872 = 24:00). The widget knows nothing of devices
// or files: it turns offsets into times of day and back and reports three events:
//   on_willBeginDragging  the user started dragging the strip;
//   on_didRevicedDate     the finger left the strip: the time under the marker, to the second;
//   on_scrollingDate      the strip moved, by the user or by a jump: the time under the marker.
// The strip rests where the finger leaves it (no flick carries it on), and follows a finger from
// the first points it moves, so that what the marker shows when the finger lifts is what is told.
// A pinch (Ctrl+wheel with a mouse) zooms the day scale from 78 points an hour up to 78 points a
// minute around the marker, whose time stays put; the scale's ticks then are drawn for the zoom.
// The mouse wheel moves the strip a quarter of an hour a notch (at the zoom of the moment), told
// as a drag. Main thread only.
#pragma once

#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/ScrollView.h"
#include "sdk/device/facade/qxkry.h"  // DateTime

#include <functional>
#include <memory>
#include <optional>
#include <vector>

constexpr double TTTimeLineHourWidth = 78;
constexpr double TTTimeLineInset = 155;
constexpr double TTTimeLineDayWidth = 24 * TTTimeLineHourWidth;  // 1872
constexpr double TTTimeLineContentWidth = TTTimeLineDayWidth + 2 * TTTimeLineInset;  // 2182
constexpr double TTTimeLineMarkerX = 160;
constexpr double TTTimeLineMaxZoom = 60;  // 78 points a minute
// A finger that has moved this far (points) drags the strip.
constexpr double TTTimeLineDragStart = 2;

// One recorded span of a day, as local times of day.
struct DrawViewInfo {
    int sHour = 0, sMin = 0, sSec = 0;
    int eHour = 0, eMin = 0, eSec = 0;
};

// The part of a recorded file [start, end] that lies on the day year-month-day: a file that began
// the day before starts at 00:00:00, one that ends the day after ends at 24:00:00. Nothing when the
// file does not touch that day or ends before it starts.
std::optional<DrawViewInfo> spanOnDay(DateTime start, DateTime end, int year, int month, int day);

// x on the day scale (points from 00:00) of a time of day, at 78 points an hour (or hourWidth).
double timeLineOffset(int hour, int min, int sec, double hourWidth = TTTimeLineHourWidth);

// The bar layer: one red bar per span, 5 points high at y 22.
class TTTimeLineDrawView : public ui::View {
protected:
    TTTimeLineDrawView();
    explicit TTTimeLineDrawView(const ui::Rect& frame);

public:
    std::string className() const override { return "TTTimeLineDrawView"; }
    std::vector<DrawViewInfo>& drawInfoArray() { return m_drawInfoArray; }
    const std::vector<DrawViewInfo>& drawInfoArray() const { return m_drawInfoArray; }
    // The rectangle (layer coordinates) drawn for a span; a span whose end lies before its start
    // is drawn up to the end of the day.
    static ui::Rect barRect(const DrawViewInfo& span, double hourWidth = TTTimeLineHourWidth);
    void draw(gfx::Canvas& canvas, const ui::Rect& bounds) override;
    double hourWidth() const { return m_hourWidth; }
    void setHourWidth(double w);

private:
    void initTTTimeLineDrawView();
    std::vector<DrawViewInfo> m_drawInfoArray;
    double m_hourWidth = TTTimeLineHourWidth;
};

// The day scale drawn for a zoom: hour and finer ticks with their times, for the part on screen.
class TTTimeLineScaleView : public ui::View {
protected:
    TTTimeLineScaleView() = default;

public:
    std::string className() const override { return "TTTimeLineScaleView"; }
    void setHourWidth(double w);
    double hourWidth() const { return m_hourWidth; }
    // Seconds between two labelled ticks at an hour width: the shortest of a set of steps whose
    // labels stay at least 48 points apart.
    static int labelStep(double hourWidth);
    void draw(gfx::Canvas& canvas, const ui::Rect& bounds) override;

private:
    double m_hourWidth = TTTimeLineHourWidth;
};

class TTTimeLineView : public ui::View {
public:
    // Lets layout resources name "TTTimeLineView" (built for a 320-point width, as in code) and
    // "TTTimeLineDrawView". Any thread; once is enough.
    static void registerLayoutClasses();

protected:
    TTTimeLineView();
    explicit TTTimeLineView(const ui::Rect& frame);

public:
    ~TTTimeLineView() override;
    std::string className() const override { return "TTTimeLineView"; }

    // Notifications (optional): a drag began; the time under the needle once a drag or its
    // deceleration ended; the time under the needle while it scrolls (not worked out without a
    // handler).
    std::function<void(TTTimeLineView&)> on_willBeginDragging;
    std::function<void(TTTimeLineView&, int hour, int min, int sec)> on_didRevicedDate;
    std::function<void(TTTimeLineView&, int hour, int min, int sec)> on_scrollingDate;

    // Adds one span; its end becomes the limit of jumps.
    void drawLayerWithStartHour(int sHour, int sMin, int sSec, int eHour, int eMin, int eSec);
    // Moves the marker to a time of day, unless that lies past the end of the last span added.
    void jumpToDateWithHour(int hour, int min, int sec);
    void returnDateFromOffset(double offset);
    void returnCurremtDateFromOffset(double offset);
    void TTTimeLineViewStopScrolling();

    // The time of day under an offset of the unzoomed scale, to the nearest second (24:00:00 at
    // the end of the day).
    static void timeFromOffset(double offset, int& hour, int& min, int& sec);
    // The same at the zoom of the moment; and the seconds of the day (0..86400) under an offset.
    void timeAtOffset(double offset, int& hour, int& min, int& sec) const;
    int secondsAtOffset(double offset) const;
    // The offset of a time of day at the zoom of the moment.
    double offsetOf(int hour, int min, int sec) const { return timeLineOffset(hour, min, sec, hourWidth()); }

    // Zoom: 1 (78 points an hour) to TTTimeLineMaxZoom. The time under the marker stays.
    double zoom() const { return m_zoom; }
    void setZoom(double zoom);
    double hourWidth() const { return TTTimeLineHourWidth * m_zoom; }
    double dayWidth() const { return 24 * hourWidth(); }

    ui::ScrollView& scrollView() { return *m_scrollView; }
    TTTimeLineDrawView& drawView() { return *m_drawView; }
    TTTimeLineScaleView& scaleView() { return *m_scaleView; }
    ui::View& markerView() { return *m_marker; }
    int eHour() const { return m_eHour; }
    int eMin() const { return m_eMin; }
    int eSec() const { return m_eSec; }

private:
    void initTTTimeLineView();

    std::shared_ptr<ui::ScrollView> m_scrollView;
    std::shared_ptr<ui::ImageView> m_scale;
    std::shared_ptr<TTTimeLineScaleView> m_scaleView;
    std::shared_ptr<TTTimeLineDrawView> m_drawView;
    std::shared_ptr<ui::View> m_marker;
    int m_eHour = 0, m_eMin = 0, m_eSec = 0;
    double m_zoom = 1;
    double m_pinchStartZoom = 1;
};
