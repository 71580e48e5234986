// A toolbar of bar button items (titles, images, custom views, flexible and fixed spaces). Main
// thread only.
#pragma once

#include "platform/ui/Control.h"
#include "platform/ui/Image.h"
#include "platform/ui/kit/BarButtonItem.h"

#include <string>
#include <vector>

namespace ui {

class Toolbar : public View {
protected:
    Toolbar();
    explicit Toolbar(const Rect& frame);
public:
    std::string className() const override { return "Toolbar"; }
    bool isBarForKeys() const override { return true; }

    void setItems(std::vector<BarButtonItem> items, bool animated = false);
    const std::vector<BarButtonItem>& items() const { return m_items; }
    // Enables or disables item `i` (its view follows).
    void setItemEnabled(int i, bool on);
    bool isItemEnabled(int i) const;
    // The view standing for item `i` (null for spaces).
    View* viewForItem(int i) const;
    void setBackgroundImage(const Image& image) { m_background = image; setNeedsDisplay(); }

    void layoutSubviews() override;
    void draw(gfx::Canvas& canvas, const Rect& bounds) override;

    static constexpr double kHeight = 44;

private:
    std::vector<BarButtonItem> m_items;
    std::vector<std::shared_ptr<View>> m_views;
    Image m_background;
};

}  // namespace ui
