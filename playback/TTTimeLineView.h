// TTTimeLineView: the day timeline of the timeline playback view. A strip scrolls horizontally
// over the 24 hours of one day (78 points an hour, 155 points of empty margin at each end), shows
// each recorded span as a red bar over the scale image "timeline.png", and keeps a fixed orange
// marker at x 160 in the middle of a 320-point widget. The strip's content offset x is the
// marker's place on the day scale (0 = 00:00, 1872 = 24:00). The widget knows nothing of devices
// or files: it turns offsets into times of day and back and reports three events:
//   on_willBeginDragging  the user started dragging the strip;
//   on_didRevicedDate     scrolling came to rest: the time under the marker (second always 0);
//   on_scrollingDate      the strip moved, by the user or by a jump: the time under the marker.
// The strip does not zoom: a pinch leaves it where it is. The mouse wheel moves it a quarter of an
// hour a notch, told as a drag. Main thread only.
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

// One recorded span of a day, as local times of day.
struct DrawViewInfo {
    int sHour = 0, sMin = 0, sSec = 0;
    int eHour = 0, eMin = 0, eSec = 0;
};

// The part of a recorded file [start, end] that lies on the day year-month-day: a file that began
// the day before starts at 00:00:00, one that ends the day after ends at 24:00:00. Nothing when the
// file does not touch that day or ends before it starts.
std::optional<DrawViewInfo> spanOnDay(DateTime start, DateTime end, int year, int month, int day);

// x on the day scale (points from 00:00) of a time of day.
double timeLineOffset(int hour, int min, int sec);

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
    static ui::Rect barRect(const DrawViewInfo& span);
    void draw(gfx::Canvas& canvas, const ui::Rect& bounds) override;

private:
    void initTTTimeLineDrawView();
    std::vector<DrawViewInfo> m_drawInfoArray;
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

    // The time of day under an offset: (hour, minute, 0).
    static void timeFromOffset(double offset, int& hour, int& min, int& sec);

    ui::ScrollView& scrollView() { return *m_scrollView; }
    TTTimeLineDrawView& drawView() { return *m_drawView; }
    ui::View& markerView() { return *m_marker; }
    int eHour() const { return m_eHour; }
    int eMin() const { return m_eMin; }
    int eSec() const { return m_eSec; }

private:
    void initTTTimeLineView();

    std::shared_ptr<ui::ScrollView> m_scrollView;
    std::shared_ptr<ui::ImageView> m_scale;
    std::shared_ptr<TTTimeLineDrawView> m_drawView;
    std::shared_ptr<ui::View> m_marker;
    int m_eHour = 0, m_eMin = 0, m_eSec = 0;
};
