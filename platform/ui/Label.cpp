/*
 * Measures, lays out and draws a Label's text. layoutLines() splits or truncates the text for the
 * current bounds using effectiveFont(), which may shrink a single line to fit the width. draw()
 * and inkBox() place those lines the same way: a block centred vertically, each line aligned on
 * its own, plus an optional shadow copy. setText() therefore redraws only the union of the old and
 * new ink. The other setters store their value and redraw the whole view. applyLayoutProperty()
 * maps layout keys onto the setters.
 */
#include "platform/ui/Label.h"

#include "platform/render/Canvas.h"
#include "platform/ui/LayoutValues.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace ui {

Label::Label() { setUserInteractionEnabled(false); }

Label::Label(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

void Label::setText(const std::string& text) {
    // Identical text causes no redraw.
    if (text == m_text) return;
    // New text redraws where the old and the new text show (a rate that changes every second
    // redraws its line, not the window); a hook may draw anywhere. Out of a window (a screen being
    // built) there is nothing on screen to redraw: no text is measured for it.
    if (drawHook || !window()) {
        m_text = text;
        return setNeedsDisplay();
    }
    const Rect before = inkBox();
    m_text = text;
    const Rect after = inkBox();
    // Example: old ink (0,0,100,20) and new ink reaching x=110 give a union of 0..110 by 0..20.
    // The -2 inset turns it into (-2,-2,114,24).
    const double x0 = std::min(before.minX(), after.minX()), y0 = std::min(before.minY(), after.minY());
    const double x1 = std::max(before.maxX(), after.maxX()), y1 = std::max(before.maxY(), after.maxY());
    // Glyphs drawn at another scale than they are measured at may be a little larger.
    setNeedsDisplayInRect(Rect(x0, y0, x1 - x0, y1 - y0).insetBy(-2, -2));
}

Rect Label::inkBox() const {
    const Rect b = bounds();
    double x0 = b.minX(), y0 = b.minY(), x1 = b.maxX(), y1 = b.maxY();
    const auto lines = layoutLines();
    // With no text, the ink is just the bounds.
    if (lines.empty()) return b;
    // As draw() places them.
    const Font f = effectiveFont();
    const double lh = gfx::Fonts::lineHeight(f);
    // The line block is centred: bounds height 40 and one line of height 20 give y = 10 from the
    // top.
    double y = b.y() + (b.height() - lh * double(lines.size())) / 2;
    const bool shadow = m_shadowColor && !m_shadowColor->isClear();
    for (const auto& line : lines) {
        const double w = gfx::Fonts::measure(line, f).width;
        double x = b.x();
        if (m_alignment == TextAlignment::Center) x += (b.width() - w) / 2;
        else if (m_alignment == TextAlignment::Right) x += b.width() - w;
        // A second pass adds each line's box moved by the shadow offset, only when a visible
        // shadow colour is set.
        for (int k = 0; k < (shadow ? 2 : 1); ++k) {
            const double dx = k ? m_shadowOffset.width : 0, dy = k ? m_shadowOffset.height : 0;
            x0 = std::min(x0, x + dx), y0 = std::min(y0, y + dy);
            x1 = std::max(x1, x + dx + w), y1 = std::max(y1, y + dy + lh);
        }
        y += lh;
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}
void Label::setFont(const Font& font) {
    m_font = font;
    setNeedsDisplay();
}
void Label::setTextColor(Color c) {
    m_textColor = c;
    setNeedsDisplay();
}
void Label::setTextAlignment(TextAlignment a) {
    m_alignment = a;
    setNeedsDisplay();
}
void Label::setNumberOfLines(int n) {
    // Negative counts become 0, which means as many lines as the bounds hold.
    m_lines = std::max(0, n);
    setNeedsDisplay();
}
void Label::setShadowColor(std::optional<Color> c) {
    m_shadowColor = c;
    setNeedsDisplay();
}
void Label::setShadowOffset(Size s) {
    m_shadowOffset = s;
    setNeedsDisplay();
}
void Label::setAdjustsFontSizeToFitWidth(bool on) {
    m_adjusts = on;
    setNeedsDisplay();
}
void Label::setMinimumScaleFactor(double f) {
    m_minScale = std::clamp(f, 0.0, 1.0);
    setNeedsDisplay();
}
void Label::setHighlighted(bool on) {
    m_highlighted = on;
    setNeedsDisplay();
}
void Label::setHighlightedTextColor(std::optional<Color> c) {
    m_highlightedColor = c;
    setNeedsDisplay();
}

Font Label::effectiveFont() const {
    Font f = m_font;
    // Shrinking applies only to single-line labels with text and the option on.
    if (!m_adjusts || m_lines != 1 || m_text.empty()) return f;
    double w = bounds().width();
    // A minimum scale of 0 means half size: 17pt with scale 0 shrinks to no less than 8.5pt, and
    // never below 1pt.
    double minSize = std::max(1.0, m_font.size * (m_minScale > 0 ? m_minScale : 0.5));
    while (f.size > minSize && gfx::Fonts::measure(m_text, f).width > w) f.size = std::max(minSize, f.size - 0.5);
    return f;
}

std::vector<std::string> Label::layoutLines() const {
    if (m_text.empty()) return {};
    Font f = effectiveFont();
    double w = bounds().width();
    if (m_lines == 1) {
        std::string line = m_text;
        auto nl = line.find('\n');
        // A single-line label shows only the text before the first newline, followed by "...",
        // then truncated at the tail to the width.
        if (nl != std::string::npos) line = line.substr(0, nl) + "...";
        return {gfx::Fonts::truncateTail(line, f, w)};
    }
    // As many lines as the bounds hold (and at most numberOfLines when set).
    double lh = gfx::Fonts::lineHeight(f);
    // The rounded height decides how many lines fit: height 50 and line height 20 give
    // int(50.5/20) = 2, and at least 1.
    int fit = std::max(1, int((bounds().height() + 0.5) / lh));
    // numberOfLines 3 with room for 2 gives 2 lines.
    int maxLines = m_lines > 0 ? std::min(m_lines, fit) : fit;
    return gfx::Fonts::wrap(m_text, f, w, maxLines);
}

Size Label::sizeThatFits(Size size) const {
    if (m_text.empty()) return {0, 0};
    // A zero or negative width means no wrapping limit (1e6).
    double w = size.width > 0 ? size.width : 1e6;
    // Measures with the set font rather than the shrunken one; a single line is measured whole,
    // newlines included.
    auto lines = m_lines == 1 ? std::vector<std::string>{m_text} : gfx::Fonts::wrap(m_text, m_font, w, m_lines);
    double maxW = 0;
    for (auto& l : lines) maxW = std::max(maxW, gfx::Fonts::measure(l, m_font).width);
    // A single line is capped at the given width, since it would be truncated there.
    if (m_lines == 1) maxW = std::min(maxW, w);
    // Both sides are rounded up to whole points.
    return {std::ceil(maxW), std::ceil(gfx::Fonts::lineHeight(m_font) * double(lines.size()))};
}

void Label::draw(gfx::Canvas& c, const Rect& b) {
    View::draw(c, b);
    auto lines = layoutLines();
    if (lines.empty()) return;
    Font f = effectiveFont();
    double lh = gfx::Fonts::lineHeight(f);
    double total = lh * double(lines.size());
    double y = b.y() + (b.height() - total) / 2;
    // The highlighted colour is used only when one is set.
    Color color = m_highlighted && m_highlightedColor ? *m_highlightedColor : m_textColor;
    for (auto& line : lines) {
        double w = gfx::Fonts::measure(line, f).width;
        double x = b.x();
        if (m_alignment == TextAlignment::Center) x += (b.width() - w) / 2;
        else if (m_alignment == TextAlignment::Right) x += b.width() - w;
        // The shadow is drawn before the text, so the text covers it; a clear shadow is skipped.
        if (m_shadowColor && !m_shadowColor->isClear())
            c.drawText(line, f, *m_shadowColor, {x + m_shadowOffset.width, y + m_shadowOffset.height});
        c.drawText(line, f, color, {x, y});
        y += lh;
    }
}

bool Label::applyLayoutProperty(const std::string& key, const nlohmann::json& v) {
    using namespace layout;
    if (key == "text") {
        auto t = toText(v);
        if (!t) return false;
        setText(*t);
    } else if (key == "font") {
        auto f = toFont(v);
        if (!f) return false;
        setFont(*f);
    } else if (key == "textColor") {
        auto c = toColor(v);
        if (!c) return false;
        setTextColor(*c);
    } else if (key == "textAlignment") {
        auto a = toAlignment(v);
        if (!a) return false;
        setTextAlignment(*a);
    } else if (key == "numberOfLines") {
        if (!v.is_number_integer()) return false;
        setNumberOfLines(v.get<int>());
    } else if (key == "shadowColor") {
        auto c = toColor(v);
        if (!c) return false;
        setShadowColor(*c);
    } else if (key == "shadowOffset") {
        auto s = toPoint(v);
        if (!s) return false;
        // The point's x and y become the offset's width and height.
        setShadowOffset({s->x, s->y});
    } else if (key == "adjustsFontSizeToFitWidth") {
        if (!v.is_boolean()) return false;
        setAdjustsFontSizeToFitWidth(v.get<bool>());
    } else if (key == "minimumScaleFactor") {
        if (!v.is_number()) return false;
        setMinimumScaleFactor(v.get<double>());
    } else if (key == "highlightedTextColor") {
        auto c = toColor(v);
        if (!c) return false;
        setHighlightedTextColor(*c);
    } else {
        return View::applyLayoutProperty(key, v);
    }
    // Reached only when one of the keys above was given a valid value.
    return true;
}

}  // namespace ui
