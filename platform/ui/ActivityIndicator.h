// The spinner: twelve spokes turning once a second while animating; hidden when stopped unless
// told otherwise. Styles: white (20 points), large white (37 points), gray (20 points).
#pragma once

#include "platform/ui/View.h"

namespace ui {

class ActivityIndicator : public View {
public:
    enum class Style { White, WhiteLarge, Gray };

protected:
    ActivityIndicator();
    explicit ActivityIndicator(Style style);
public:
    std::string className() const override { return "ActivityIndicator"; }

    Style style() const { return m_style; }
    void setStyle(Style s);
    Color color() const { return m_color; }
    void setColor(Color c);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return m_animating; }
    bool hidesWhenStopped() const { return m_hidesWhenStopped; }
    void setHidesWhenStopped(bool on);

    Size sizeThatFits(Size size) const override;
    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    void didMoveToWindow() override;
    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;

private:
    void startSpin();
    Style m_style = Style::White;
    Color m_color = Color::white();
    bool m_animating = false;
    bool m_hidesWhenStopped = true;
};

}  // namespace ui
