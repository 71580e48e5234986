/*
 * Maps a horizontal touch position to a value between the minimum and maximum, and draws a
 * two-colour track with a thumb at that value. The thumb's centre stays 14 points in from each
 * end, so valueAt and draw share that inset. Touches run through beginTracking, continueTracking
 * and endTracking into track. A continuous slider sends valueChanged on every change; otherwise
 * the slider sends it once at touch up if anything changed.
 */
#include "platform/ui/kit/Slider.h"

#include "platform/ui/Animation.h"
#include "platform/render/Canvas.h"
#include "platform/render/Fonts.h"
#include "platform/ui/Button.h"
#include "platform/ui/Touch.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace ui {

Slider::Slider() : Slider(Rect{0, 0, 200, 31}) {}

Slider::Slider(const Rect& frame) : Control(frame) {}

void Slider::setValue(double v, bool animated) {
    if (!std::isfinite(v)) return;
    if (animated) Animation::crossFade(*this);
    // Using std::max for the upper bound keeps the clamp valid when the minimum exceeds the
    // maximum, so the value collapses to the minimum.
    m_value = std::clamp(v, m_min, std::max(m_min, m_max));
    setNeedsDisplay();
}

void Slider::setMinimumValue(double v) {
    if (!std::isfinite(v)) return;
    m_min = v;
    // Re-clamps the current value into the new range.
    setValue(m_value);
}

void Slider::setMaximumValue(double v) {
    if (!std::isfinite(v)) return;
    m_max = v;
    setValue(m_value);
}

double Slider::valueAt(double x) const {
    double thumb = 14;
    double w = std::max(1.0, bounds().width() - 2 * thumb);
    // With a width of 200 the usable span is 172, so x = 100 gives t = 86 / 172 = 0.5. Touches in
    // the 14-point ends map to the minimum or the maximum.
    double t = std::clamp((x - thumb) / w, 0.0, 1.0);
    return m_min + (std::max(m_min, m_max) - m_min) * t;
}

void Slider::track(const Touch& t) {
    double v = valueAt(t.locationIn(this).x);
    // An unchanged value sends nothing, so repeated moves over the same spot do not flood actions.
    if (v == m_value) return;
    m_value = v;
    setNeedsDisplay();
    if (m_continuous) sendActions(kValueChanged);
    else m_changedWhileTracking = true;
}

bool Slider::beginTracking(const Touch& t) {
    // Resets the flag so that one drag's change is not reported at the end of the next drag.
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
    double range = std::max(m_min, m_max) - m_min;
    // An empty or inverted range puts the thumb at the left end.
    double t = range > 0 ? (m_value - m_min) / range : 0;
    double x = thumb + (b.width() - 2 * thumb) * t;
    canvas.fillRoundedRect({thumb, cy - 1, std::max(0.0, x - thumb), 2}, 1, m_minTint);
    canvas.fillRoundedRect({x, cy - 1, std::max(0.0, b.width() - thumb - x), 2}, 1, m_maxTint);
    if (!m_thumb.empty()) {
        Size s = m_thumb.size();
        canvas.drawImage(m_thumb.pixels(), {x - s.width / 2, cy - s.height / 2, s.width, s.height});
    } else {
        // The default thumb is a 28-point white circle with a thin grey outline.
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

}  // namespace ui
