// A push button of the custom kind: per-state title, title colour, image and background image
// (normal, highlighted, selected, disabled, falling back to normal), a title font, insets, and
// target-actions from Control (touch down, touch up inside...). A highlighted button without its
// own highlighted image darkens its images unless told not to; a disabled one dims them.
#pragma once

#include "platform/ui/Control.h"
#include "platform/ui/Image.h"

#include <map>
#include <optional>
#include <string>

namespace ui {

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
};

class Button : public Control {
protected:
    Button();
    explicit Button(const Rect& frame);
public:
    std::string className() const override { return "Button"; }

    void setTitle(const std::string& title, unsigned state = kStateNormal);
    void setTitleColor(Color color, unsigned state = kStateNormal);
    void setTitleShadowColor(Color color, unsigned state = kStateNormal);
    void setImage(const Image& image, unsigned state = kStateNormal);
    void setBackgroundImage(const Image& image, unsigned state = kStateNormal);

    // The values set for exactly `state`, if any.
    std::optional<std::string> titleForState(unsigned state) const;
    std::optional<Image> imageForState(unsigned state) const;
    std::optional<Image> backgroundImageForState(unsigned state) const;

    // What the button shows in its current state.
    std::string currentTitle() const;
    Color currentTitleColor() const;
    Image currentImage() const;
    Image currentBackgroundImage() const;

    const Font& titleFont() const { return m_font; }
    void setTitleFont(const Font& f);
    bool adjustsImageWhenHighlighted() const { return m_adjustHighlighted; }
    void setAdjustsImageWhenHighlighted(bool on) { m_adjustHighlighted = on; }
    bool adjustsImageWhenDisabled() const { return m_adjustDisabled; }
    void setAdjustsImageWhenDisabled(bool on) { m_adjustDisabled = on; }
    EdgeInsets titleEdgeInsets() const { return m_titleInsets; }
    void setTitleEdgeInsets(EdgeInsets e);
    EdgeInsets imageEdgeInsets() const { return m_imageInsets; }
    void setImageEdgeInsets(EdgeInsets e);
    Size titleShadowOffset() const { return m_shadowOffset; }
    void setTitleShadowOffset(Size s);

    Size sizeThatFits(Size size) const override;
    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;

    // "normal", "highlighted", "selected", "disabled" (or joined by "|"); nothing when unknown.
    static std::optional<unsigned> stateNamed(const std::string& name);

private:
    template <class T>
    std::optional<T> lookup(const std::map<unsigned, T>& m) const;

    std::map<unsigned, std::string> m_titles;
    std::map<unsigned, Color> m_titleColors;
    std::map<unsigned, Color> m_shadowColors;
    std::map<unsigned, Image> m_images;
    std::map<unsigned, Image> m_backgrounds;
    Font m_font = systemFont(15);
    bool m_adjustHighlighted = true;
    bool m_adjustDisabled = true;
    EdgeInsets m_titleInsets, m_imageInsets;
    Size m_shadowOffset{0, 0};
};

}  // namespace ui
