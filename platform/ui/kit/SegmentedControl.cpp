/*
 * Draws a row of equal-width segments, each showing a title or an image, with at most one selected
 * and drawn filled in the tint colour. Segments live in one vector; the selected index is kept in
 * step with it on insertion, reset on clearing, and set from touches by endTracking through
 * segmentAt, which maps a point to a segment by dividing the width evenly. Each change marks the
 * control for redrawing, and only a touch that changes the selection, or any touch on a momentary
 * control, sends valueChanged.
 */
#include "platform/ui/kit/SegmentedControl.h"

#include "platform/render/Canvas.h"
#include "platform/render/Fonts.h"
#include "platform/ui/Button.h"
#include "platform/ui/LayoutValues.h"
#include "platform/ui/Touch.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace ui {

SegmentedControl::SegmentedControl() : Control(Rect{0, 0, 200, 29}) {}

SegmentedControl::SegmentedControl(const std::vector<std::string>& titles) : SegmentedControl() {
    for (auto& t : titles) insertSegment(t, numberOfSegments());
}

void SegmentedControl::insertSegment(const std::string& title, int at) {
    // An index past the end appends and a negative one inserts at the front.
    at = std::clamp(at, 0, numberOfSegments());
    m_segments.insert(m_segments.begin() + at, Segment{title, {}, true});
    // Keeps the same segment selected when a segment is inserted at or before it; kNoSegment (-1)
    // is never moved because the clamped index is at least 0.
    if (m_selected >= at) ++m_selected;
    setNeedsDisplay();
}

void SegmentedControl::insertSegment(const Image& image, int at) {
    at = std::clamp(at, 0, numberOfSegments());
    m_segments.insert(m_segments.begin() + at, Segment{{}, image, true});
    if (m_selected >= at) ++m_selected;
    setNeedsDisplay();
}

void SegmentedControl::removeAllSegments() {
    m_segments.clear();
    m_selected = kNoSegment;
    setNeedsDisplay();
}

void SegmentedControl::setTitle(const std::string& title, int s) {
    if (s < 0 || s >= numberOfSegments()) return;
    m_segments[size_t(s)].title = title;
    // A title replaces any image, since draw shows the image whenever one is set.
    m_segments[size_t(s)].image = Image();
    setNeedsDisplay();
}

std::string SegmentedControl::titleForSegment(int s) const {
    return s < 0 || s >= numberOfSegments() ? std::string() : m_segments[size_t(s)].title;
}

void SegmentedControl::setImage(const Image& image, int s) {
    if (s < 0 || s >= numberOfSegments()) return;
    m_segments[size_t(s)].image = image;
    setNeedsDisplay();
}

Image SegmentedControl::imageForSegment(int s) const {
    return s < 0 || s >= numberOfSegments() ? Image() : m_segments[size_t(s)].image;
}

void SegmentedControl::setEnabledForSegment(bool on, int s) {
    if (s < 0 || s >= numberOfSegments()) return;
    m_segments[size_t(s)].enabled = on;
    setNeedsDisplay();
}

bool SegmentedControl::isEnabledForSegment(int s) const {
    return s >= 0 && s < numberOfSegments() && m_segments[size_t(s)].enabled;
}

void SegmentedControl::setSelectedSegmentIndex(int i) {
    m_selected = (i >= 0 && i < numberOfSegments()) ? i : kNoSegment;
    setNeedsDisplay();
}

void SegmentedControl::setTintColor(Color c) {
    m_tint = c;
    setNeedsDisplay();
}

void SegmentedControl::setSelectedTitleColor(Color c) {
    m_selectedTitle = c;
    setNeedsDisplay();
}

int SegmentedControl::segmentAt(Point p) const {
    if (m_segments.empty() || !bounds().contains(p)) return kNoSegment;
    double w = bounds().width() / double(m_segments.size());
    // Segments share the width evenly: with a width of 200 and 4 segments, x = 120 gives 120 / 50
    // = 2. The clamp keeps a point on the right edge inside the last segment.
    return std::clamp(int(p.x / w), 0, numberOfSegments() - 1);
}

void SegmentedControl::endTracking(const Touch& t) {
    if (!isEnabled()) return;
    int s = segmentAt(t.locationIn(this));
    // Touches outside the control or on a disabled segment change nothing and send nothing.
    if (s == kNoSegment || !m_segments[size_t(s)].enabled) return;
    // A momentary control keeps nothing selected but still reports each tap on an enabled segment.
    if (m_momentary) {
        m_selected = kNoSegment;
        sendActions(kValueChanged);
        return;
    }
    // A tap on the segment already selected sends no action.
    if (s == m_selected) return;
    m_selected = s;
    setNeedsDisplay();
    sendActions(kValueChanged);
}

void SegmentedControl::draw(gfx::Canvas& canvas, const Rect& b) {
    double a = isEnabled() ? 1 : 0.5;
    Color tint = m_tint.withAlpha(a);
    // The outline is drawn even with no segments, at half alpha when the control is disabled.
    canvas.strokeRoundedRect(b, 4, tint, 1);
    if (m_segments.empty()) return;
    double w = b.width() / double(m_segments.size());
    // One size for every title: the usual one, or smaller (down to 10 points) where the widest
    // title would not fit its segment with a little room on each side; a title still too wide is
    // cut.
    const double room = std::max(0.0, w - 6);
    double widest = 0;
    for (const Segment& s : m_segments)
        if (s.image.empty()) widest = std::max(widest, gfx::Fonts::measure(s.title, systemFont(13)).width);
    double size = 13;
    // The size scales by room / widest and is rounded down to a half point. For example, with room
    // 54 and widest 60, 13 × 0.9 = 11.7 becomes 11.5; with widest 72, 9.75 becomes 9.5 and is then
    // raised to the 10-point floor.
    if (widest > room && widest > 0) size = std::max(10.0, std::floor(13 * room / widest * 2) / 2);
    Font f = systemFont(size);
    for (size_t i = 0; i < m_segments.size(); ++i) {
        Rect r{w * double(i), 0, w, b.height()};
        bool sel = int(i) == m_selected;
        if (sel) canvas.fillRect(r.insetBy(0.5, 0.5), tint);
        // Each segment after the first gets a divider line at its left edge.
        if (i > 0) canvas.drawLine({r.x(), 0}, {r.x(), b.height()}, tint, 1);
        const Segment& s = m_segments[i];
        double sa = s.enabled ? 1 : 0.4;
        if (!s.image.empty()) {
            Size is = s.image.size();
            // The image is shrunk to leave 2 points above and below and keeps its aspect ratio: a
            // 40×30 image in a 29-point-high control is drawn 25 high and about 33.3 wide. A
            // zero-height image gets zero width.
            double h = std::min(is.height, b.height() - 4), iw = is.height > 0 ? is.width * h / is.height : 0;
            canvas.drawImage(s.image.pixels(), {r.midX() - iw / 2, r.midY() - h / 2, iw, h});
        } else {
            std::string title = s.title;
            Size ts = gfx::Fonts::measure(title, f);
            if (ts.width > room) {
                title = gfx::Fonts::truncateTail(title, f, room);
                ts = gfx::Fonts::measure(title, f);
            }
            // Only the selected segment uses the selected title colour over the fill. Each title
            // is faded by the control's alpha times 0.4 when its segment is disabled.
            canvas.drawText(title, f, (sel ? m_selectedTitle : m_tint).withAlpha(a * sa),
                            {r.midX() - ts.width / 2, r.midY() - ts.height / 2});
        }
    }
}

bool SegmentedControl::applyLayoutProperty(const std::string& key, const nlohmann::json& value) {
    if (key == "segments" && value.is_array()) {
        // A segments array replaces every existing segment, and this also clears the selection.
        // Entries that layout::toText does not turn into text are skipped.
        removeAllSegments();
        // Titles are string keys (a text the table lacks stays as it is).
        for (auto& v : value)
            if (auto title = layout::toText(v)) insertSegment(*title, numberOfSegments());
        return true;
    }
    if (key == "tintColor") {
        if (auto c = layout::toColor(value)) {
            setTintColor(*c);
            return true;
        }
        return false;
    }
    if (key == "selectedTitleColor") {
        if (auto c = layout::toColor(value)) {
            setSelectedTitleColor(*c);
            return true;
        }
        return false;
    }
    // Only integer values are taken here; other forms fall through to Control.
    if (key == "selectedSegmentIndex" && value.is_number_integer()) {
        setSelectedSegmentIndex(value.get<int>());
        return true;
    }
    return Control::applyLayoutProperty(key, value);
}

}  // namespace ui
