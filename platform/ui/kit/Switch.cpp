/*
 * Draws and toggles an on/off switch whose frame is always 51×31 points. A touch that ends over
 * the switch flips the state and sends valueChanged. setOn changes the state silently, optionally
 * with a cross-fade, and draw shows a filled track with the knob on the right when on, or an
 * outlined track with the knob on the left when off.
 */
#include "platform/ui/kit/Switch.h"

#include "platform/ui/Animation.h"
#include "platform/render/Canvas.h"
#include "platform/render/Fonts.h"
#include "platform/ui/Button.h"
#include "platform/ui/Touch.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace ui {

Switch::Switch() : Switch(Rect{0, 0, 51, 31}) {}

// Only the origin of the given frame is used.
Switch::Switch(const Rect& frame) : Control(Rect{frame.origin, {51, 31}}) {}

void Switch::setOn(bool on, bool animated) {
    // Setting the current state again does nothing, so no redraw or fade runs.
    if (m_on == on) return;
    if (animated) Animation::crossFade(*this);
    m_on = on;
    setNeedsDisplay();
}

void Switch::setOnTintColor(Color c) {
    m_onTint = c;
    setNeedsDisplay();
}

void Switch::endTracking(const Touch& t) {
    // A touch still counts if it ends within kTouchSlop outside the bounds.
    if (!isEnabled() || !bounds().insetBy(-kTouchSlop, -kTouchSlop).contains(t.locationIn(this))) return;
    m_on = !m_on;
    setNeedsDisplay();
    sendActions(kValueChanged);
}

void Switch::draw(gfx::Canvas& canvas, const Rect& b) {
    double a = isEnabled() ? 1 : 0.5;
    Rect track{0, 0, std::min(b.width(), 51.0), std::min(b.height(), 31.0)};
    double r = track.height() / 2;
    if (m_on) canvas.fillRoundedRect(track, r, m_onTint.withAlpha(a));
    else {
        canvas.fillRoundedRect(track, r, Color::fromRGB255(229, 229, 229, a));
        // The off state is a grey track with a white inner fill 1.5 points in, which leaves a grey
        // ring.
        canvas.fillRoundedRect(track.insetBy(1.5, 1.5), r - 1.5, Color::white(1, a));
    }
    double d = track.height() - 3;
    // The knob diameter is the track height minus 3: at a height of 31 that is 28, so the knob
    // sits at 51 − 28 − 1.5 = 21.5 when on.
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

}  // namespace ui
