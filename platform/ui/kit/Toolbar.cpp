/*
 * Builds a toolbar's subviews from bar button items and lays them out in one row. setItems
 * replaces every item view: it makes a button for each plain item that has no custom view, and it
 * stores a null slot for each space, so m_views stays index-aligned with m_items. setItemEnabled
 * and viewForItem rely on that alignment. layoutSubviews puts an 8-point gap around every item and
 * splits the width left over among the flexible spaces.
 */
#include "platform/ui/kit/Toolbar.h"

#include "platform/ui/Animation.h"
#include "platform/render/Canvas.h"
#include "platform/render/Fonts.h"
#include "platform/ui/Button.h"
#include "platform/ui/Touch.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace ui {

Toolbar::Toolbar() : Toolbar(Rect{0, 0, 320, kHeight}) {}

Toolbar::Toolbar(const Rect& frame) : View(frame) { setBackgroundColor(Color::fromRGB255(247, 247, 247)); }

// With animated set, the bar is cross-faded before the old item views are removed.
void Toolbar::setItems(std::vector<BarButtonItem> items, bool animated) {
    if (animated) Animation::crossFade(*this);
    for (auto& v : m_views)
        if (v) v->removeFromSuperview();
    m_views.clear();
    m_items = std::move(items);
    for (auto& it : m_items) {
        // Spaces leave v null but are still pushed at the end of the loop, so item i and view i
        // always share an index.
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
                    auto act = it.action;
                    b->addTarget([act](Control&) { act(); }, kTouchUpInside);
                }
                // A button is as wide as the item's width when that is positive; otherwise it is
                // its fitted width plus 12, so a fitted 50 gives 62. Its height is always 30.
                Size s = b->sizeThatFits({});
                b->setFrame({0, 0, it.width > 0 ? it.width : s.width + 12, 30});
                v = b;
            }
            // Only views that are Controls take the item's enabled flag here.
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
    // A custom view that is not a Control is enabled or disabled through user interaction instead.
    if (auto c = std::dynamic_pointer_cast<Control>(m_views[size_t(i)])) c->setEnabled(on);
    else if (m_views[size_t(i)]) m_views[size_t(i)]->setUserInteractionEnabled(on);
}

bool Toolbar::isItemEnabled(int i) const { return i >= 0 && size_t(i) < m_items.size() && m_items[size_t(i)].enabled; }

View* Toolbar::viewForItem(int i) const {
    if (i < 0 || size_t(i) >= m_views.size()) return nullptr;
    return m_views[size_t(i)].get();
}

void Toolbar::layoutSubviews() {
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
    // There are n+1 gaps, one before each item and one after the last. For example, at width 320
    // with two 62-point buttons and one flexible space, fixed is 124 and the gaps take 32, so the
    // flexible space gets 164. The result is clamped at zero, so items that are too wide run past
    // the right edge.
    double spare = std::max(0.0, b.width() - fixed - gap * double(m_items.size() + 1));
    double flexW = flex ? spare / flex : 0;
    double x = gap;
    for (size_t i = 0; i < m_items.size(); ++i) {
        auto& it = m_items[i];
        if (it.kind == BarButtonItem::Kind::FlexibleSpace) x += flexW;
        else if (it.kind == BarButtonItem::Kind::FixedSpace) x += it.width;
        else if (auto& v = m_views[i]) {
            Size s = v->bounds().size;
            // Each view keeps its own size and is centred vertically in the bar.
            v->setFrame({x, (b.height() - s.height) / 2, s.width, s.height});
            x += s.width;
        }
        // The gap follows every item, spaces included, which matches the n+1 gaps counted above.
        x += gap;
    }
}

void Toolbar::draw(gfx::Canvas& canvas, const Rect& b) {
    // A background image is stretched over the bounds. Without one, only a half-point grey line is
    // drawn along the top edge.
    if (!m_background.empty()) canvas.drawImage(m_background.pixels(), b);
    else canvas.fillRect({0, 0, b.width(), 0.5}, Color::fromRGB255(178, 178, 178));
}

}  // namespace ui
