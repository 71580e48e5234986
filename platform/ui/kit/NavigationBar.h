// The bar over a navigation stack: the top controller's title or title view, its left and right
// items or a back button (Escape presses it), a background image, a title colour and font. Main
// thread only.
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/BarButtonItem.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {

class NavigationBar : public View {
protected:
    NavigationBar();
public:
    std::string className() const override { return "NavigationBar"; }

    void setBackgroundImage(const Image& image);
    const Image& backgroundImage() const { return m_background; }
    void setTitleColor(Color c);
    Color titleColor() const { return m_titleColor; }
    void setTitleFont(const Font& f);
    void setTintColor(Color c) {
        m_tint = c;
        setNeedsDisplay();
    }
    // What the bar looks like on average (its picture's mean colour, else its tint), and the colour
    // of the item titles it draws: the system blue where it reads (4.5:1), else white or black.
    Color averageBackground() const;
    Color itemTitleColor() const;
    static constexpr Color kItemBlue = Color::fromRGB255(0, 96, 204);
    Color tintColor() const { return m_tint; }
    // Kept for screens that copy one bar's look to another; the bar draws the same either way.
    bool isTranslucent() const { return m_translucent; }
    void setTranslucent(bool on) { m_translucent = on; }
    int barStyle() const { return m_barStyle; }
    void setBarStyle(int style) { m_barStyle = style; }

    // What the bar shows now.
    Label& titleLabel() { return *m_title; }
    View* titleView() const { return m_titleView.get(); }
    View* leftView() const { return m_left.get(); }
    View* rightView() const { return m_right.get(); }

    // Shows an item (and a back button when `backTitle` is set and the item has no left item).
    void show(const NavigationItem& item, const std::string* backTitle, std::function<void()> back);

    void layoutSubviews() override;
    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    bool isBarForKeys() const override { return true; }

    static constexpr double kHeight = 44;

private:
    std::shared_ptr<View> viewFor(const BarButtonItem& item);
    Image m_background;
    Color m_backgroundMean = Color::white();
    Color m_titleColor = Color::black();
    Color m_tint = Color::fromRGB255(247, 247, 247);
    bool m_translucent = false;
    int m_barStyle = 0;
    std::shared_ptr<Label> m_title;
    std::shared_ptr<View> m_titleView, m_left, m_right;
};

}  // namespace ui
