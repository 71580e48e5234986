/*
 * Draws wheel components, each a column of rows centred on a fractional position, taking row
 * counts from a weakly held data source and titles, row views, heights and widths from a weakly
 * held delegate. Loading reads the counts and clamps the selection. layoutSubviews boxes the
 * delegate's row views for rows near the middle, and draw paints titles for the rows without a
 * view plus the middle lines. Touches and the wheel move one component's position and end in
 * userSelect, which fires on_select only on a change. Only one touch is followed at a time,
 * identified by m_touchId.
 */
#include "platform/ui/kit/PickerView.h"

#include "platform/ui/Animation.h"
#include "platform/render/Canvas.h"
#include "platform/render/Fonts.h"
#include "platform/runtime/Clock.h"
#include "platform/ui/Touch.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace ui {

// ---- PickerView ----

PickerView::PickerView() : PickerView(Rect{0, 0, 320, 216}) {}

// Clipping hides rows that lie past the top and bottom edges.
PickerView::PickerView(const Rect& frame) : View(frame) {
    setBackgroundColor(Color::white());
    setClipsToBounds(true);
}

int PickerView::numberOfRows(int c) const {
    return c < 0 || c >= numberOfComponents() ? 0 : m_components[size_t(c)].rows;
}

int PickerView::selectedRow(int c) const {
    if (c < 0 || c >= numberOfComponents() || m_components[size_t(c)].rows == 0) return -1;
    return m_components[size_t(c)].selected;
}

double PickerView::rowHeightFor(int c) const {
    auto d = m_delegate.lock();
    // The delegate's height is used when it is positive and finite, capped at 200; otherwise the
    // default of 32 applies.
    double h = d ? const_cast<PickerViewDelegate&>(*d).rowHeight(const_cast<PickerView&>(*this), c) : -1;
    return h > 0 && std::isfinite(h) ? std::min(h, 200.0) : kDefaultRowHeight;
}

void PickerView::loadComponent(int c) {
    auto ds = m_dataSource.lock();
    // Example: selected 7 with a new row count of 5 becomes 4, and with 0 rows it becomes 0.
    // Position snaps to the selection, which drops any drag offset.
    Component& comp = m_components[size_t(c)];
    for (auto& [r, rv] : comp.views) rv.box->removeFromSuperview();
    comp.views.clear();
    comp.rows = ds ? std::clamp(ds->numberOfRows(*this, c), 0, kMaxRows) : 0;
    comp.selected = comp.rows ? std::clamp(comp.selected, 0, comp.rows - 1) : 0;
    comp.position = comp.selected;
}

void PickerView::reloadAllComponents() {
    auto ds = m_dataSource.lock();
    int n = ds ? std::clamp(ds->numberOfComponents(*this), 0, kMaxComponents) : 0;
    // Boxes are taken out first because resizing would drop the maps while the boxes stayed as
    // subviews.
    for (auto& comp : m_components)
        for (auto& [r, rv] : comp.views) rv.box->removeFromSuperview();
    m_components.resize(size_t(n));
    for (int c = 0; c < n; ++c) loadComponent(c);
    setNeedsLayout();
    setNeedsDisplay();
}

void PickerView::reloadComponent(int c) {
    if (c < 0 || c >= numberOfComponents()) return;
    loadComponent(c);
    setNeedsLayout();
    setNeedsDisplay();
}

void PickerView::selectRow(int row, int c, bool animated) {
    if (c < 0 || c >= numberOfComponents()) return;
    Component& comp = m_components[size_t(c)];
    if (comp.rows == 0) return;
    // Program selections never send on_select, and a component with no rows is left alone.
    if (animated) Animation::crossFade(*this);
    comp.selected = std::clamp(row, 0, comp.rows - 1);
    comp.position = comp.selected;
    setNeedsLayout();
    setNeedsDisplay();
}

std::shared_ptr<View> PickerView::viewForRow(int row, int c) const {
    if (c < 0 || c >= numberOfComponents()) return nullptr;
    auto& views = m_components[size_t(c)].views;
    auto it = views.find(row);
    return it == views.end() ? nullptr : it->second.view;
}

// Components with a delegate width keep it, and the rest share what is left after two 10-point
// margins. Example at width 320 with widths 100 and none: spare 200, giving {10, 100} and {110,
// 200}. When all widths are fixed, the group is centred: a fixed 200 starts at 60.
Rect PickerView::componentRect(int c) const {
    Rect b = bounds();
    int n = numberOfComponents();
    if (c < 0 || c >= n) return {};
    auto d = m_delegate.lock();
    std::vector<double> widths(size_t(n), -1);
    double fixed = 0;
    int flexible = 0;
    for (int i = 0; i < n; ++i) {
        double w = d ? const_cast<PickerViewDelegate&>(*d).widthForComponent(const_cast<PickerView&>(*this), i) : -1;
        if (w > 0 && std::isfinite(w)) {
            widths[size_t(i)] = w;
            fixed += w;
        } else {
            ++flexible;
        }
    }
    double margin = 10;
    double spare = std::max(0.0, b.width() - 2 * margin - fixed);
    double x = margin;
    if (!flexible) x = std::max(margin, (b.width() - fixed) / 2);
    for (int i = 0; i < n; ++i) {
        double w = widths[size_t(i)] > 0 ? widths[size_t(i)] : spare / flexible;
        if (i == c) return {x, 0, w, b.height()};
        x += w;
    }
    return {};
}

void PickerView::layoutSubviews() {
    auto d = m_delegate.lock();
    // Without a delegate no row views are made.
    if (!d) return;
    Rect b = bounds();
    for (int c = 0; c < numberOfComponents(); ++c) {
        Component& comp = m_components[size_t(c)];
        Rect cr = componentRect(c);
        double h = rowHeightFor(c);
        // Rows within half the height, plus one, are kept on each side. Example: height 216 and h
        // 32 give ceil(3.375) + 1 = 5, so position 10 keeps rows 5 to 15.
        int span = int(std::ceil(b.height() / h / 2)) + 1;
        int first = std::max(0, int(std::floor(comp.position)) - span);
        int last = std::min(comp.rows - 1, int(std::ceil(comp.position)) + span);
        std::map<int, RowView> keep;
        for (int r = first; r <= last; ++r) {
            auto it = comp.views.find(r);
            std::shared_ptr<View> reuse = it != comp.views.end() ? it->second.view : nullptr;
            auto v = d->viewForRow(*this, r, c, reuse);
            if (!v) continue;
            // Each row view sits in a box of the row's size, keeping the frame its maker gave it.
            std::shared_ptr<View> box = it != comp.views.end() ? it->second.box : ui::make<View>();
            box->setUserInteractionEnabled(false);
            // The row at position sits centred on the middle line, and each row further away is
            // one height up or down.
            double y = b.height() / 2 + (r - comp.position) * h - h / 2;
            box->setFrame({cr.x(), y, cr.width(), h});
            if (v->superview() != box.get()) box->addSubview(v);
            if (box->superview() != this) addSubview(box);
            keep[r] = RowView{box, v};
        }
        // A box whose row is no longer kept is removed. A kept box whose delegate gave a new view
        // loses the old view.
        for (auto& [r, rv] : comp.views) {
            auto k = keep.find(r);
            if (k == keep.end() || k->second.box != rv.box) rv.box->removeFromSuperview();
            else if (k->second.view != rv.view) rv.view->removeFromSuperview();
        }
        comp.views = std::move(keep);
    }
}

Size PickerView::rowSizeForComponent(int component) const {
    return {componentRect(component).width(), rowHeightFor(component)};
}

void PickerView::draw(gfx::Canvas& canvas, const Rect& b) {
    auto d = m_delegate.lock();
    Font f = systemFont(20);
    for (int c = 0; c < numberOfComponents(); ++c) {
        const Component& comp = m_components[size_t(c)];
        Rect cr = componentRect(c);
        double h = rowHeightFor(c);
        int span = int(std::ceil(b.height() / h / 2)) + 1;
        int first = std::max(0, int(std::floor(comp.position)) - span);
        int last = std::min(comp.rows - 1, int(std::ceil(comp.position)) + span);
        for (int r = first; r <= last && d; ++r) {
            // Rows with a custom view are skipped; their title is not drawn.
            if (comp.views.count(r)) continue;
            auto title = d->titleForRow(*this, r, c);
            if (!title) continue;
            double off = r - comp.position;
            double y = b.height() / 2 + off * h;
            // Opacity drops by 0.25 a row from the middle with a floor of 0.2: an offset of 2
            // gives 0.5, and an offset of 4 gives 0.2.
            double fade = std::clamp(1.0 - std::abs(off) * 0.25, 0.2, 1.0);
            std::string t = gfx::Fonts::truncateTail(*title, f, std::max(0.0, cr.width() - 8));
            Size s = gfx::Fonts::measure(t, f);
            canvas.drawText(t, f, Color::white(0, fade), {cr.midX() - s.width / 2, y - s.height / 2});
        }
    }
    // The middle band uses the first component's row height.
    double h = numberOfComponents() ? rowHeightFor(0) : kDefaultRowHeight;
    if (m_indicator) {
        canvas.fillRect({0, b.height() / 2 - h / 2, b.width(), h}, Color::fromRGB255(0, 122, 255, 0.08));
    }
    canvas.fillRect({0, b.height() / 2 - h / 2, b.width(), 0.5}, Color::fromRGB255(200, 200, 200));
    canvas.fillRect({0, b.height() / 2 + h / 2, b.width(), 0.5}, Color::fromRGB255(200, 200, 200));
}

int PickerView::componentAt(Point p) const {
    for (int c = 0; c < numberOfComponents(); ++c)
        if (componentRect(c).contains(p)) return c;
    return -1;
}

void PickerView::touchesBegan(const std::vector<Touch*>& touches) {
    // Only the first touch is followed, only when no other touch is being followed, and only on a
    // component with rows.
    if (touches.empty() || m_touchId >= 0) return;
    const Touch& t = *touches.front();
    Point p = t.locationIn(this);
    int c = componentAt(p);
    if (c < 0 || m_components[size_t(c)].rows == 0) return;
    m_touchId = t.id;
    m_dragComponent = c;
    m_touchStart = p;
    m_startPosition = m_components[size_t(c)].position;
    m_moved = false;
}

void PickerView::touchesMoved(const std::vector<Touch*>& touches) {
    for (Touch* t : touches) {
        if (t->id != m_touchId || m_dragComponent < 0) continue;
        Point p = t->locationIn(this);
        double dy = p.y - m_touchStart.y;
        // A move of more than 5 points turns the touch from a tap into a drag.
        if (std::abs(dy) > 5) m_moved = true;
        Component& comp = m_components[size_t(m_dragComponent)];
        double h = rowHeightFor(m_dragComponent);
        // Dragging 64 points down with h 32 lowers position by 2. The clamp to -0.4 and rows - 0.6
        // makes lround at release land on 0 to rows - 1.
        comp.position = std::clamp(m_startPosition - dy / h, -0.4, comp.rows - 0.6);
        setNeedsLayout();
        setNeedsDisplay();
    }
}

void PickerView::touchesEnded(const std::vector<Touch*>& touches) {
    for (Touch* t : touches) {
        if (t->id != m_touchId || m_dragComponent < 0) continue;
        int c = m_dragComponent;
        m_touchId = -1;
        m_dragComponent = -1;
        Component& comp = m_components[size_t(c)];
        int row;
        if (m_moved) {
            row = int(std::lround(comp.position));
        } else {
            double h = rowHeightFor(c);
            // Example: a tap 40 below the middle with h 32 gives lround(1.25) = 1, which selects
            // the next row.
            row = comp.selected + int(std::lround((t->locationIn(this).y - bounds().height() / 2) / h));
        }
        userSelect(std::clamp(row, 0, comp.rows - 1), c);
    }
}

void PickerView::touchesCancelled(const std::vector<Touch*>& touches) {
    for (Touch* t : touches) {
        if (t->id != m_touchId || m_dragComponent < 0) continue;
        Component& comp = m_components[size_t(m_dragComponent)];
        // A cancelled touch returns to the selection without notifying.
        comp.position = comp.selected;
        m_touchId = -1;
        m_dragComponent = -1;
        setNeedsLayout();
        setNeedsDisplay();
    }
}

bool PickerView::scrollWheel(Point location, Point delta, unsigned modifiers) {
    (void)modifiers;
    int c = componentAt(location);
    // The event counts as handled whenever the pointer is over a component, even one with no rows.
    if (c < 0 || m_touchId >= 0 || delta.y == 0) return c >= 0;
    Component& comp = m_components[size_t(c)];
    if (comp.rows == 0) return true;
    // Away from the user brings the rows above into the middle, as dragging down does.
    int rows = int(delta.y > 0 ? std::ceil(delta.y - 1e-9) : std::floor(delta.y + 1e-9));
    userSelect(std::clamp(comp.selected - rows, 0, comp.rows - 1), c);
    return true;
}

void PickerView::userSelect(int row, int c) {
    Component& comp = m_components[size_t(c)];
    bool changed = comp.selected != row;
    comp.selected = row;
    comp.position = row;
    setNeedsLayout();
    setNeedsDisplay();
    if (!changed) return;
    // keep holds the view alive across on_select in case the callback drops the last reference to
    // it.
    auto keep = shared_from_this();
    if (on_select) on_select(row, c);
}

}  // namespace ui
