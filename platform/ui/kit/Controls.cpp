/*
 * Implements a switch, a segmented control, a slider and a toolbar. Each of the first three keeps
 * its value in a member, redraws through setNeedsDisplay, and reports changes with
 * sendActions(kValueChanged) from Control's tracking callbacks. Each of them also takes its values
 * from layout properties in applyLayoutProperty and hands other keys on to Control. Toolbar turns
 * BarButtonItems into views in setItems and keeps m_views index-aligned with m_items, with null
 * entries for spaces, so setItemEnabled, viewForItem and layoutSubviews can all go by item index.
 * The animated flags are accepted and ignored.
 */
#include "platform/ui/kit/Controls.h"

#include "platform/render/Canvas.h"
#include "platform/render/Fonts.h"
#include "platform/ui/Button.h"
#include "platform/ui/Touch.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace ui {

// ---- Switch ----

Switch::Switch() : Switch(Rect{0, 0, 51, 31}) {}

// The size is fixed at 51x31 whatever frame is passed; only its origin is kept.
Switch::Switch(const Rect& frame) : Control(Rect{frame.origin, {51, 31}}) {}

// Changes made in code redraw but send no action; only a tap in endTracking sends one.
void Switch::setOn(bool on, bool animated) {
    (void)animated;
    if (m_on == on) return;
    m_on = on;
    setNeedsDisplay();
}

void Switch::setOnTintColor(Color c) {
    m_onTint = c;
    setNeedsDisplay();
}

void Switch::endTracking(const Touch& t) {
    // A release up to kTouchSlop outside the bounds still counts as a tap. A release farther away,
    // or one while disabled, leaves the value alone.
    if (!isEnabled() || !bounds().insetBy(-kTouchSlop, -kTouchSlop).contains(t.locationIn(this))) return;
    m_on = !m_on;
    setNeedsDisplay();
    sendActions(kValueChanged);
}

void Switch::draw(gfx::Canvas& canvas, const Rect& b) {
    // Disabled switches draw at half alpha. The knob is the track height less 3, so 28 for a
    // 31-point track, at x 1.5 when off and 51 - 28 - 1.5 = 21.5 when on.
    double a = isEnabled() ? 1 : 0.5;
    Rect track{0, 0, std::min(b.width(), 51.0), std::min(b.height(), 31.0)};
    double r = track.height() / 2;
    if (m_on) canvas.fillRoundedRect(track, r, m_onTint.withAlpha(a));
    else {
        canvas.fillRoundedRect(track, r, Color::fromRGB255(229, 229, 229, a));
        canvas.fillRoundedRect(track.insetBy(1.5, 1.5), r - 1.5, Color::white(1, a));
    }
    double d = track.height() - 3;
    double x = m_on ? track.maxX() - d - 1.5 : 1.5;
    canvas.fillRoundedRect({x, 1.5, d, d}, d / 2, Color::white(1, a));
    canvas.strokeRoundedRect({x, 1.5, d, d}, d / 2, Color::fromRGB255(200, 200, 200, a), 0.5);
}

bool Switch::applyLayoutProperty(const std::string& key, const nlohmann::json& value) {
    if (key == "on" && value.is_boolean()) {
        setOn(value.get<bool>());
        return true;
    }
    return Control::applyLayoutProperty(key, value);
}

// ---- SegmentedControl ----

SegmentedControl::SegmentedControl() : Control(Rect{0, 0, 200, 29}) {}

// Each title is appended at the current count, so the segments keep the given order.
SegmentedControl::SegmentedControl(const std::vector<std::string>& titles) : SegmentedControl() {
    for (auto& t : titles) insertSegment(t, numberOfSegments());
}

void SegmentedControl::insertSegment(const std::string& title, int at) {
    // Out-of-range positions clamp to the ends, so -1 inserts first and a large number appends. A
    // selection at or after the insert point moves up by one, so the same segment stays selected.
    at = std::clamp(at, 0, numberOfSegments());
    m_segments.insert(m_segments.begin() + at, Segment{title, {}, true});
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

// Setting a title also clears the segment's image, because draw shows the image instead of the
// title whenever one is set.
void SegmentedControl::setTitle(const std::string& title, int s) {
    if (s < 0 || s >= numberOfSegments()) return;
    m_segments[size_t(s)].title = title;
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
    // An index outside the segments deselects; it is not clamped.
    m_selected = (i >= 0 && i < numberOfSegments()) ? i : kNoSegment;
    setNeedsDisplay();
}

void SegmentedControl::setTintColor(Color c) {
    m_tint = c;
    setNeedsDisplay();
}

int SegmentedControl::segmentAt(Point p) const {
    // Segments share the width equally. Three segments in 200 points are 66.7 wide each, so x 140
    // falls in segment 2. The clamp keeps rounding at the right edge inside the last segment.
    if (m_segments.empty() || !bounds().contains(p)) return kNoSegment;
    double w = bounds().width() / double(m_segments.size());
    return std::clamp(int(p.x / w), 0, numberOfSegments() - 1);
}

void SegmentedControl::endTracking(const Touch& t) {
    if (!isEnabled()) return;
    int s = segmentAt(t.locationIn(this));
    if (s == kNoSegment || !m_segments[size_t(s)].enabled) return;
    // A momentary control clears the selection and sends an action on every tap. Otherwise,
    // tapping the segment that is already selected sends nothing.
    if (m_momentary) {
        m_selected = kNoSegment;
        sendActions(kValueChanged);
        return;
    }
    if (s == m_selected) return;
    m_selected = s;
    setNeedsDisplay();
    sendActions(kValueChanged);
}

void SegmentedControl::draw(gfx::Canvas& canvas, const Rect& b) {
    double a = isEnabled() ? 1 : 0.5;
    Color tint = m_tint.withAlpha(a);
    // The outline is drawn even with no segments. The selected segment is filled with the tint and
    // its title turns white. Disabled segments' titles draw at 0.4 alpha, multiplied by 0.5 when
    // the whole control is disabled.
    canvas.strokeRoundedRect(b, 4, tint, 1);
    if (m_segments.empty()) return;
    double w = b.width() / double(m_segments.size());
    Font f = systemFont(13);
    for (size_t i = 0; i < m_segments.size(); ++i) {
        Rect r{w * double(i), 0, w, b.height()};
        bool sel = int(i) == m_selected;
        if (sel) canvas.fillRect(r.insetBy(0.5, 0.5), tint);
        if (i > 0) canvas.drawLine({r.x(), 0}, {r.x(), b.height()}, tint, 1);
        const Segment& s = m_segments[i];
        double sa = s.enabled ? 1 : 0.4;
        if (!s.image.empty()) {
            Size is = s.image.size();
            // Images are scaled to at most the control's height less 4, keeping their aspect
            // ratio. A 40x30 image in a 29-point control draws at 33.3x25.
            double h = std::min(is.height, b.height() - 4), iw = is.height > 0 ? is.width * h / is.height : 0;
            canvas.drawImage(s.image.pixels(), {r.midX() - iw / 2, r.midY() - h / 2, iw, h});
        } else {
            Size ts = gfx::Fonts::measure(s.title, f);
            canvas.drawText(s.title, f, (sel ? Color::white() : m_tint).withAlpha(a * sa),
                            {r.midX() - ts.width / 2, r.midY() - ts.height / 2});
        }
    }
}

bool SegmentedControl::applyLayoutProperty(const std::string& key, const nlohmann::json& value) {
    // This key replaces all segments and skips non-string entries. Because removeAllSegments
    // clears the selection, a selectedSegmentIndex key only sticks if it is applied after this
    // one.
    if (key == "segments" && value.is_array()) {
        removeAllSegments();
        for (auto& v : value)
            if (v.is_string()) insertSegment(v.get<std::string>(), numberOfSegments());
        return true;
    }
    if (key == "selectedSegmentIndex" && value.is_number_integer()) {
        setSelectedSegmentIndex(value.get<int>());
        return true;
    }
    return Control::applyLayoutProperty(key, value);
}

// ---- Slider ----

Slider::Slider() : Slider(Rect{0, 0, 200, 31}) {}

Slider::Slider(const Rect& frame) : Control(frame) {}

void Slider::setValue(double v, bool animated) {
    (void)animated;
    // Non-finite values are ignored. The value is clamped to [min, max]; when max is below min the
    // upper bound becomes min, so every value becomes min.
    if (!std::isfinite(v)) return;
    m_value = std::clamp(v, m_min, std::max(m_min, m_max));
    setNeedsDisplay();
}

void Slider::setMinimumValue(double v) {
    if (!std::isfinite(v)) return;
    m_min = v;
    // Re-applying the current value clamps it into the new range, so a value of 0.8 becomes 0.5
    // when the maximum is set to 0.5.
    setValue(m_value);
}

void Slider::setMaximumValue(double v) {
    if (!std::isfinite(v)) return;
    m_max = v;
    setValue(m_value);
}

// Maps x onto the track between the thumb radii. Example: at 200 wide, w is 172 and x 100 gives t
// = 86/172 = 0.5. The width floors at 1 so a very narrow slider never divides by zero.
double Slider::valueAt(double x) const {
    double thumb = 14;
    double w = std::max(1.0, bounds().width() - 2 * thumb);
    double t = std::clamp((x - thumb) / w, 0.0, 1.0);
    return m_min + (std::max(m_min, m_max) - m_min) * t;
}

void Slider::track(const Touch& t) {
    double v = valueAt(t.locationIn(this).x);
    // An unchanged value sends nothing. A non-continuous slider only notes the change here and
    // reports once, in endTracking.
    if (v == m_value) return;
    m_value = v;
    setNeedsDisplay();
    if (m_continuous) sendActions(kValueChanged);
    else m_changedWhileTracking = true;
}

bool Slider::beginTracking(const Touch& t) {
    // The flag is cleared at the start of each gesture, so only changes made during this gesture
    // count at its end.
    m_changedWhileTracking = false;
    track(t);
    return true;
}

bool Slider::continueTracking(const Touch& t) {
    track(t);
    return true;
}

void Slider::endTracking(const Touch& t) {
    track(t);
    if (!m_continuous && m_changedWhileTracking) sendActions(kValueChanged);
}

void Slider::draw(gfx::Canvas& canvas, const Rect& b) {
    double thumb = 14;
    double cy = b.height() / 2;
    // The thumb's centre runs from 14 to width - 14 by the value's fraction of the range. An empty
    // or inverted range draws it at the minimum end.
    double range = std::max(m_min, m_max) - m_min;
    double t = range > 0 ? (m_value - m_min) / range : 0;
    double x = thumb + (b.width() - 2 * thumb) * t;
    canvas.fillRoundedRect({thumb, cy - 1, std::max(0.0, x - thumb), 2}, 1, m_minTint);
    canvas.fillRoundedRect({x, cy - 1, std::max(0.0, b.width() - thumb - x), 2}, 1, m_maxTint);
    if (!m_thumb.empty()) {
        Size s = m_thumb.size();
        canvas.drawImage(m_thumb.pixels(), {x - s.width / 2, cy - s.height / 2, s.width, s.height});
    } else {
        canvas.fillRoundedRect({x - thumb, cy - thumb, 2 * thumb, 2 * thumb}, thumb, Color::white());
        canvas.strokeRoundedRect({x - thumb, cy - thumb, 2 * thumb, 2 * thumb}, thumb, Color::fromRGB255(190, 190, 190), 0.5);
    }
}

bool Slider::applyLayoutProperty(const std::string& key, const nlohmann::json& value) {
    if (key == "value" && value.is_number()) { setValue(value.get<double>()); return true; }
    if (key == "minimumValue" && value.is_number()) { setMinimumValue(value.get<double>()); return true; }
    if (key == "maximumValue" && value.is_number()) { setMaximumValue(value.get<double>()); return true; }
    if (key == "continuous" && value.is_boolean()) { setContinuous(value.get<bool>()); return true; }
    return Control::applyLayoutProperty(key, value);
}

// ---- Toolbar ----

Toolbar::Toolbar() : Toolbar(Rect{0, 0, 320, kHeight}) {}

Toolbar::Toolbar(const Rect& frame) : View(frame) { setBackgroundColor(Color::fromRGB255(247, 247, 247)); }

void Toolbar::setItems(std::vector<BarButtonItem> items, bool animated) {
    (void)animated;
    // The old views, custom ones included, leave the bar before the new items are built. Spaces
    // push a null view so m_views stays index-aligned with m_items.
    for (auto& v : m_views)
        if (v) v->removeFromSuperview();
    m_views.clear();
    m_items = std::move(items);
    for (auto& it : m_items) {
        std::shared_ptr<View> v;
        if (it.kind == BarButtonItem::Kind::Plain) {
            if (it.customView) {
                v = it.customView;
            } else {
                auto b = ui::make<Button>();
                if (!it.image.empty()) b->setImage(it.image);
                b->setTitle(it.title);
                b->setTitleColor(Color::fromRGB255(0, 122, 255));
                b->setTitleColor(Color::lightGray(), kStateDisabled);
                if (it.action) {
                    // The action is copied into the target so the button does not depend on
                    // m_items, which a later setItems replaces.
                    auto act = it.action;
                    b->addTarget([act](Control&) { act(); }, kTouchUpInside);
                }
                Size s = b->sizeThatFits({});
                // A titled button gets its fitting width plus 12 unless the item sets a width, and
                // it is always 30 high. Custom views keep their own size.
                b->setFrame({0, 0, it.width > 0 ? it.width : s.width + 12, 30});
                v = b;
            }
            // The enabled flag is applied here only when the view is a Control. setItemEnabled
            // instead turns off a non-control view's interaction.
            if (auto c = std::dynamic_pointer_cast<Control>(v)) c->setEnabled(it.enabled);
            addSubview(v);
        }
        m_views.push_back(v);
    }
    setNeedsLayout();
}

void Toolbar::setItemEnabled(int i, bool on) {
    if (i < 0 || size_t(i) >= m_items.size()) return;
    m_items[size_t(i)].enabled = on;
    if (auto c = std::dynamic_pointer_cast<Control>(m_views[size_t(i)])) c->setEnabled(on);
    else if (m_views[size_t(i)]) m_views[size_t(i)]->setUserInteractionEnabled(on);
}

bool Toolbar::isItemEnabled(int i) const { return i >= 0 && size_t(i) < m_items.size() && m_items[size_t(i)].enabled; }

View* Toolbar::viewForItem(int i) const {
    if (i < 0 || size_t(i) >= m_views.size()) return nullptr;
    return m_views[size_t(i)].get();
}

void Toolbar::layoutSubviews() {
    // The width left after fixed widths and the gaps of 8 before, between and after the items is
    // shared equally by flexible spaces. Example: 320 wide with a flexible space then a 50-point
    // button gives fixed 50, gaps 24 and spare 246, so the button goes at x 262 and 8 points
    // remain on the right.
    Rect b = bounds();
    double fixed = 0;
    int flex = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        auto& it = m_items[i];
        if (it.kind == BarButtonItem::Kind::FlexibleSpace) ++flex;
        else if (it.kind == BarButtonItem::Kind::FixedSpace) fixed += it.width;
        else if (m_views[i]) fixed += m_views[i]->bounds().width();
    }
    double gap = 8;
    // The spare width never goes negative; when the items are too wide, flexible spaces get zero
    // and the items run past the right edge.
    double spare = std::max(0.0, b.width() - fixed - gap * double(m_items.size() + 1));
    double flexW = flex ? spare / flex : 0;
    double x = gap;
    for (size_t i = 0; i < m_items.size(); ++i) {
        auto& it = m_items[i];
        if (it.kind == BarButtonItem::Kind::FlexibleSpace) x += flexW;
        else if (it.kind == BarButtonItem::Kind::FixedSpace) x += it.width;
        else if (auto& v = m_views[i]) {
            Size s = v->bounds().size;
            v->setFrame({x, (b.height() - s.height) / 2, s.width, s.height});
            x += s.width;
        }
        x += gap;
    }
}

void Toolbar::draw(gfx::Canvas& canvas, const Rect& b) {
    // Without a background image only a hairline across the top is drawn; the fill comes from the
    // background colour set in the constructor.
    if (!m_background.empty()) canvas.drawImage(m_background.pixels(), b);
    else canvas.fillRect({0, 0, b.width(), 0.5}, Color::fromRGB255(178, 178, 178));
}

}  // namespace ui
