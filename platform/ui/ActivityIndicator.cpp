/*
 * Draws a spinner of twelve spokes whose opacity rises around the circle, and turns it with a
 * rotation animation. The style sets the default color and the size, and the view starts hidden
 * and ignores touches. startAnimating shows the view and adds a one-turn-per-second rotation that
 * repeats forever under the "spin" key. stopAnimating removes it and hides the view when
 * hidesWhenStopped is on. didMoveToWindow adds the spin again while animating, and layout JSON can
 * set the style, color, hiding and animation.
 */
#include "platform/ui/ActivityIndicator.h"

#include "platform/render/Canvas.h"
#include "platform/ui/Animation.h"
#include "platform/ui/LayoutValues.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace ui {

namespace {
constexpr double kPi = 3.14159265358979323846;
const char* kSpinKey = "spin";
}  // namespace

ActivityIndicator::ActivityIndicator() : ActivityIndicator(Style::White) {}

ActivityIndicator::ActivityIndicator(Style style) {
    // The spinner never takes touches, so they go to whatever lies beneath it.
    setUserInteractionEnabled(false);
    setStyle(style);
    // The frame starts at the style's natural size: 20 by 20, or 37 by 37 for WhiteLarge.
    setFrame({0, 0, sizeThatFits({}).width, sizeThatFits({}).height});
    setHidden(true);
}

void ActivityIndicator::setStyle(Style s) {
    m_style = s;
    m_color = s == Style::Gray ? Color::gray() : Color::white();
    setNeedsDisplay();
}

void ActivityIndicator::setColor(Color c) {
    m_color = c;
    setNeedsDisplay();
}

void ActivityIndicator::setHidesWhenStopped(bool on) {
    m_hidesWhenStopped = on;
    // While spinning the view stays visible; the new setting takes effect at the next stop.
    if (!m_animating) setHidden(on);
}

void ActivityIndicator::startSpin() {
    // A view not owned by a shared pointer, as during construction, gets no animation.
    if (weak_from_this().expired()) return;  // only views held by shared pointers animate
    // Any animation already on the view, not only the spin, leaves it unchanged, so no second
    // rotation is stacked.
    if (!Animation::animationKeys(*this).empty()) return;
    BasicAnimation spin;
    spin.keyPath = "transform.rotation.z";
    spin.fromValue = 0;
    // From 0 to 2π in one second: one full turn per second.
    spin.toValue = 2 * kPi;
    spin.duration = 1;
    spin.repeatCount = kRepeatForever;
    Animation::addAnimation(*this, spin, kSpinKey);
}

void ActivityIndicator::startAnimating() {
    if (m_animating) return;
    m_animating = true;
    setHidden(false);
    startSpin();
}

void ActivityIndicator::stopAnimating() {
    if (!m_animating) return;
    m_animating = false;
    Animation::removeAnimation(*this, kSpinKey);
    if (m_hidesWhenStopped) setHidden(true);
}

void ActivityIndicator::didMoveToWindow() {
    // Moving into a window adds the spin again when it is missing; an existing one is left alone.
    if (m_animating) startSpin();
}

Size ActivityIndicator::sizeThatFits(Size) const {
    // The proposed size is ignored; only the style decides.
    return m_style == Style::WhiteLarge ? Size{37, 37} : Size{20, 20};
}

void ActivityIndicator::draw(gfx::Canvas& c, const Rect& b) {
    View::draw(c, b);
    // For 20 by 20 bounds the radius is 10, spokes run from 4.5 to 9.5 from the centre and are 1.8
    // wide, never under 1.
    double r = std::min(b.width(), b.height()) / 2;
    Point ctr = b.center();
    double w = std::max(1.0, r * 0.18);
    for (int i = 0; i < 12; ++i) {
        // Spokes are 30 degrees apart, and spoke 0 points along negative y.
        double ang = i * kPi / 6 - kPi / 2;
        Point a = ctr + Point(std::cos(ang), std::sin(ang)) * (r * 0.45);
        Point e = ctr + Point(std::cos(ang), std::sin(ang)) * (r * 0.95);
        // Opacity rises from 25% of the color's alpha on spoke 0 to its full alpha on spoke 11.
        c.drawLine(a, e, m_color.withAlpha(m_color.a * (0.25 + 0.75 * (i / 11.0))), w);
    }
}

bool ActivityIndicator::applyLayoutProperty(const std::string& key, const nlohmann::json& v) {
    if (key == "style") {
        // A wrong value type or an unknown style name returns false and leaves the style
        // unchanged.
        if (!v.is_string()) return false;
        std::string s = v.get<std::string>();
        if (s == "white") setStyle(Style::White);
        else if (s == "whiteLarge") setStyle(Style::WhiteLarge);
        else if (s == "gray") setStyle(Style::Gray);
        else return false;
        return true;
    }
    if (key == "color") {
        auto col = layout::toColor(v);
        if (!col) return false;
        setColor(*col);
        return true;
    }
    if (key == "hidesWhenStopped") {
        if (!v.is_boolean()) return false;
        setHidesWhenStopped(v.get<bool>());
        return true;
    }
    if (key == "animating") {
        if (!v.is_boolean()) return false;
        if (v.get<bool>()) startAnimating();
        else stopAnimating();
        return true;
    }
    // Every other key goes to the plain view's handling.
    return View::applyLayoutProperty(key, v);
}

}  // namespace ui
