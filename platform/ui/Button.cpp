/*
 * Keeps a button's per-state values in maps keyed by control-state bits and resolves them for the
 * current state through lookup: the exact state, then one of its single bits, then normal. Each
 * setter stores under the exact state it is given and asks for a redraw. The current* getters,
 * sizeThatFits and draw all read through lookup, so a value set for normal shows in every state
 * that lacks its own. applyLayoutProperty turns layout-resource JSON into these setter calls and
 * passes keys it does not know on to Control.
 */
#include "platform/ui/Button.h"

#include "platform/render/Canvas.h"
#include "platform/ui/LayoutValues.h"

#include <nlohmann/json.hpp>

namespace ui {

// Only the normal title colour is seeded (white); every other map starts empty, so a state without
// entries falls back to normal.
Button::Button() { m_titleColors[kStateNormal] = Color::white(); }

Button::Button(const Rect& frame) : Control(frame) { m_titleColors[kStateNormal] = Color::white(); }

// The key is the whole state value, which may combine bits (highlighted|selected is 5); setting
// the same state again replaces the earlier value.
void Button::setTitle(const std::string& t, unsigned s) {
    m_titles[s] = t;
    setNeedsDisplay();
}
void Button::setTitleColor(Color c, unsigned s) {
    m_titleColors[s] = c;
    setNeedsDisplay();
}
void Button::setTitleShadowColor(Color c, unsigned s) {
    m_shadowColors[s] = c;
    setNeedsDisplay();
}
void Button::setImage(const Image& i, unsigned s) {
    m_images[s] = i;
    setNeedsDisplay();
}
void Button::setBackgroundImage(const Image& i, unsigned s) {
    m_backgrounds[s] = i;
    setNeedsDisplay();
}
void Button::setTitleFont(const Font& f) {
    m_font = f;
    setNeedsDisplay();
}
void Button::setTitleEdgeInsets(EdgeInsets e) {
    m_titleInsets = e;
    setNeedsDisplay();
}
void Button::setImageEdgeInsets(EdgeInsets e) {
    m_imageInsets = e;
    setNeedsDisplay();
}
void Button::setTitleShadowOffset(Size s) {
    m_shadowOffset = s;
    setNeedsDisplay();
}

// Exact match only, without lookup's fallback: titleForState(kStateHighlighted) is empty even when
// a normal title exists.
std::optional<std::string> Button::titleForState(unsigned s) const {
    auto it = m_titles.find(s);
    return it == m_titles.end() ? std::nullopt : std::optional(it->second);
}
std::optional<Image> Button::imageForState(unsigned s) const {
    auto it = m_images.find(s);
    return it == m_images.end() ? std::nullopt : std::optional(it->second);
}
std::optional<Image> Button::backgroundImageForState(unsigned s) const {
    auto it = m_backgrounds.find(s);
    return it == m_backgrounds.end() ? std::nullopt : std::optional(it->second);
}

// The value for the current state: the exact state, then the disabled, highlighted or selected
// value (in that order of the bits present), then normal.
template <class T>
std::optional<T> Button::lookup(const std::map<unsigned, T>& m) const {
    unsigned s = state();
    auto it = m.find(s);
    if (it != m.end()) return it->second;
    // Example: state highlighted|selected (5) with entries for 0 and 4. find(5) misses, the
    // disabled bit is absent, find(1) misses, find(4) hits. Combined keys other than the exact
    // state are never tried, so an entry for disabled|selected is not used in state
    // disabled|selected|highlighted.
    for (unsigned bit : {unsigned(kStateDisabled), unsigned(kStateHighlighted), unsigned(kStateSelected)}) {
        if (!(s & bit)) continue;
        it = m.find(bit);
        if (it != m.end()) return it->second;
    }
    // kStateNormal is 0, so this is the last resort; the result is empty only when normal has no
    // entry either.
    it = m.find(kStateNormal);
    if (it != m.end()) return it->second;
    return std::nullopt;
}

// When nothing resolves these give an empty title, white, or an empty image, so callers never see
// an empty optional.
std::string Button::currentTitle() const { return lookup(m_titles).value_or(std::string()); }
Color Button::currentTitleColor() const { return lookup(m_titleColors).value_or(Color::white()); }
Image Button::currentImage() const { return lookup(m_images).value_or(Image()); }
Image Button::currentBackgroundImage() const { return lookup(m_backgrounds).value_or(Image()); }

// The proposed size is ignored and insets are not counted. Image and title sit side by side,
// widened to the background: image 20x20, title 60x18 and background 40x44 give 80x44.
Size Button::sizeThatFits(Size) const {
    Size img = currentImage().size();
    std::string title = currentTitle();
    Size text = title.empty() ? Size{} : gfx::Fonts::measure(title, m_font);
    Size bg = currentBackgroundImage().size();
    return {std::max(img.width + text.width, bg.width), std::max({img.height, text.height, bg.height})};
}

void Button::draw(gfx::Canvas& c, const Rect& b) {
    View::draw(c, b);
    unsigned s = state();
    // Darken on highlight only when the state has no image of its own; dim when disabled.
    auto brightnessFor = [&](const std::map<unsigned, Image>& m) {
        // A dedicated image for the exact state or for plain highlighted is drawn unchanged; only
        // images borrowed from another state are darkened to 0.55.
        if ((s & kStateHighlighted) && m_adjustHighlighted && !m.count(s) && !m.count(kStateHighlighted)) return 0.55;
        return 1.0;
    };
    bool dim = (s & kStateDisabled) && m_adjustDisabled;
    // The alpha change stays inside save/restore, so the image gets its own dimming below and the
    // title text is drawn without it.
    c.save();
    if (dim) c.multiplyAlpha(0.5);
    Image bg = currentBackgroundImage();
    if (!bg.empty()) c.drawImage(bg.pixels(), b, std::nullopt, brightnessFor(m_backgrounds));
    c.restore();

    Image img = currentImage();
    std::string title = currentTitle();
    Size imgSize = img.empty() ? Size{} : img.size();
    Size textSize = title.empty() ? Size{} : gfx::Fonts::measure(title, m_font);
    // The image shrinks to fit the height when needed, keeping its aspect ratio.
    double avail = b.height() - m_imageInsets.top - m_imageInsets.bottom;
    // Example: bounds 30 high with image insets top 2 and bottom 2 give avail 26; a 40x52 image
    // becomes 20x26. The avail > 0 test keeps a zero or negative height from scaling the image.
    if (imgSize.height > avail && avail > 0) {
        imgSize = {imgSize.width * avail / imgSize.height, avail};
    }
    // The group is centred using the title's full measured width, even when the title is truncated
    // later.
    double totalW = imgSize.width + textSize.width;
    double x = b.x() + (b.width() - totalW) / 2;
    if (!img.empty()) {
        // Insets move the image instead of shrinking its box: left minus right shifts it
        // horizontally, and half of top minus bottom shifts it vertically.
        Rect r(x + m_imageInsets.left - m_imageInsets.right, b.midY() - imgSize.height / 2 + (m_imageInsets.top - m_imageInsets.bottom) / 2,
               imgSize.width, imgSize.height);
        c.save();
        if (dim) c.multiplyAlpha(0.5);
        c.drawImage(img.pixels(), r, std::nullopt, brightnessFor(m_images));
        c.restore();
    }
    if (!title.empty()) {
        // Width left for the title after the image and title insets; a negative result is clamped
        // to 0 before truncation.
        double maxW = b.width() - imgSize.width - m_titleInsets.left - m_titleInsets.right;
        std::string shown = gfx::Fonts::truncateTail(title, m_font, std::max(0.0, maxW));
        double w = gfx::Fonts::measure(shown, m_font).width;
        // The truncated text is centred inside the space reserved for the full title, then shifted
        // by the title insets.
        double tx = x + imgSize.width + (textSize.width - w) / 2 + m_titleInsets.left - m_titleInsets.right;
        double th = gfx::Fonts::lineHeight(m_font);
        double ty = b.midY() - th / 2 + (m_titleInsets.top - m_titleInsets.bottom) / 2;
        // The shadow is drawn first, underneath, and only when a shadow colour resolves and is not
        // clear.
        if (auto sc = lookup(m_shadowColors); sc && !sc->isClear())
            c.drawText(shown, m_font, *sc, {tx + m_shadowOffset.width, ty + m_shadowOffset.height});
        c.drawText(shown, m_font, currentTitleColor(), {tx, ty});
    }
}

// Parts between bars are OR-ed: "highlighted|selected" gives 5. Any unknown part gives nothing,
// including an empty one, so "" and "normal|" fail. The loop's <= lets a trailing empty part be
// checked.
std::optional<unsigned> Button::stateNamed(const std::string& name) {
    unsigned s = 0;
    size_t pos = 0;
    while (pos <= name.size()) {
        size_t bar = name.find('|', pos);
        std::string part = name.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
        if (part == "normal") s |= kStateNormal;
        else if (part == "highlighted") s |= kStateHighlighted;
        else if (part == "selected") s |= kStateSelected;
        else if (part == "disabled") s |= kStateDisabled;
        else return std::nullopt;
        if (bar == std::string::npos) break;
        pos = bar + 1;
    }
    return s;
}

// Returns false for a malformed value of a known key; unknown keys go to Control.
bool Button::applyLayoutProperty(const std::string& key, const nlohmann::json& v) {
    using namespace layout;
    // Per-state values: a plain value for normal, or an object keyed by state name.
    auto perState = [&](auto&& apply) -> bool {
        // A plain value sets only the normal state; an object sets each state it names.
        if (!v.is_object()) return apply(v, unsigned(kStateNormal));
        bool ok = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto st = stateNamed(it.key());
            if (!st || !apply(it.value(), *st)) ok = false;  // the other states still apply
        }
        return ok;
    };
    if (key == "title") {
        return perState([&](const nlohmann::json& x, unsigned st) {
            auto t = layout::toText(x);
            if (!t) return false;
            setTitle(*t, st);
            return true;
        });
    }
    if (key == "titleColor" || key == "titleShadowColor") {
        return perState([&](const nlohmann::json& x, unsigned st) {
            auto c = toColor(x);
            if (!c) return false;
            if (key == "titleColor") setTitleColor(*c, st);
            else setTitleShadowColor(*c, st);
            return true;
        });
    }
    if (key == "image" || key == "backgroundImage") {
        return perState([&](const nlohmann::json& x, unsigned st) {
            if (!x.is_string()) return false;
            std::string name = x.get<std::string>();
            Image img = Image::named(name);
            if (key == "image") setImage(img, st);
            else setBackgroundImage(img, st);
            // An empty name stores an empty image and succeeds, which clears that state's image.
            return !img.empty() || name.empty();  // a missing picture is reported
        });
    }
    if (key == "font") {
        auto f = toFont(v);
        if (!f) return false;
        setTitleFont(*f);
        return true;
    }
    if (key == "adjustsImageWhenHighlighted" || key == "adjustsImageWhenDisabled") {
        if (!v.is_boolean()) return false;
        if (key == "adjustsImageWhenHighlighted") setAdjustsImageWhenHighlighted(v.get<bool>());
        else setAdjustsImageWhenDisabled(v.get<bool>());
        return true;
    }
    if (key == "titleEdgeInsets" || key == "imageEdgeInsets") {
        // Exactly four numbers, in the order top, left, bottom, right of EdgeInsets; anything else
        // changes nothing.
        if (!v.is_array() || v.size() != 4) return false;
        for (auto& e : v)
            if (!e.is_number()) return false;
        EdgeInsets e{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()};
        if (key == "titleEdgeInsets") setTitleEdgeInsets(e);
        else setImageEdgeInsets(e);
        return true;
    }
    return Control::applyLayoutProperty(key, v);
}

}  // namespace ui
