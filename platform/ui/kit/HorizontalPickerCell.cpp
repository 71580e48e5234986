/*
 * Draws a sideways strip of item titles in the right part of a table cell, centred on a fractional
 * m_position, while m_selected holds the chosen whole index. The data source is held weakly;
 * reloadData stores its item count, capped at kMaxItems. touchesBegan records where a finger came
 * down inside the strip, touchesEnded treats the lift as a tap on the item under it, and the pan
 * recognizer moves m_position and settles on the nearest item when released. Taps and drags both
 * end in userSelect, which calls on_select_item only when the index changes.
 */
#include "platform/ui/kit/HorizontalPickerCell.h"

#include "platform/ui/Animation.h"
#include "platform/render/Canvas.h"
#include "platform/render/Fonts.h"
#include "platform/ui/Touch.h"

#include <algorithm>
#include <cmath>

namespace ui {

HorizontalPickerCell::HorizontalPickerCell(const std::string& reuseIdentifier)
    : TableViewCell(CellStyle::Default, reuseIdentifier) {
    setSelectionStyle(CellSelectionStyle::None);
    m_label = ui::make<Label>();
    m_label->setFont(systemFont(15));
    m_label->setBackgroundColor(Color::clear());
    contentView().addSubview(m_label);
    m_pan = ui::make<PanGestureRecognizer>();
    m_pan->addTarget([this](GestureRecognizer& g) { handlePan(static_cast<PanGestureRecognizer&>(g)); });
    addGestureRecognizer(m_pan);
}

void HorizontalPickerCell::reloadData() {
    auto ds = m_dataSource.lock();
    // A lost data source or a negative count gives 0 items; a count above 10000 is cut to 10000.
    m_count = ds ? std::clamp(ds->numberOfItems(*this), 0, kMaxItems) : 0;
    // Keeps the old choice when it is still in range. With no items it is 0, and selectedIndex()
    // then reports -1.
    m_selected = m_count ? std::clamp(m_selected, 0, m_count - 1) : 0;
    m_position = m_selected;
    setNeedsDisplay();
}

std::string HorizontalPickerCell::titleForItem(int index) const {
    auto ds = m_dataSource.lock();
    if (!ds || index < 0 || index >= m_count) return {};
    // The data source takes a non-const cell, so constness is cast away for the call.
    return ds->titleForItem(const_cast<HorizontalPickerCell&>(*this), index);
}

void HorizontalPickerCell::selectItem(int index, bool animated) {
    // With no items there is nothing to select, and the call is ignored.
    if (!m_count) return;
    if (animated) Animation::crossFade(*this);
    m_selected = std::clamp(index, 0, m_count - 1);
    m_position = m_selected;
    setNeedsDisplay();
}

void HorizontalPickerCell::setPeekInsets(double left, double right) {
    m_leftInset = std::max(0.0, left);
    m_rightInset = std::max(0.0, right);
    setNeedsDisplay();
}

Rect HorizontalPickerCell::pickerRect() const {
    Rect b = bounds();
    // The strip starts at 40% of the width but never past 120, with a 10pt right margin: a width
    // of 320 gives x = 120 and width 190.
    double x = std::min(b.width() * 0.4, 120.0);
    return {x, 0, std::max(0.0, b.width() - x - 10), b.height()};
}

Rect HorizontalPickerCell::selectionRect() const {
    Rect p = pickerRect();
    // Never narrower than 10. With a strip 190 wide and insets of 35 it is 120 wide at x = 155.
    double w = std::max(10.0, p.width() - m_leftInset - m_rightInset);
    return {p.x() + m_leftInset, p.y() + 4, w, std::max(0.0, p.height() - 8)};
}

void HorizontalPickerCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    Rect p = pickerRect();
    // The label runs from 15 to 5 points short of the strip.
    m_label->setFrame({15, 0, std::max(0.0, p.x() - 20), bounds().height()});
}

void HorizontalPickerCell::draw(gfx::Canvas& canvas, const Rect& b) {
    TableViewCell::draw(canvas, b);
    Rect p = pickerRect();
    Rect sel = selectionRect();
    canvas.save();
    canvas.clipToRect(p);
    Font f = boldSystemFont(17);
    // Draws up to three items on each side of the position: a position of 4.3 draws items 1
    // through 8.
    int first = std::max(0, int(std::floor(m_position)) - 3);
    int last = std::min(m_count - 1, int(std::ceil(m_position)) + 3);
    for (int i = first; i <= last; ++i) {
        // Each item is one selection width away from the next, so neighbours show inside the inset
        // areas beside the middle item.
        double cx = sel.midX() + (i - m_position) * sel.width();
        std::string t = titleForItem(i);
        Size s = gfx::Fonts::measure(t, f);
        // Only the item within half a step of the position is drawn black.
        bool mid = std::abs(i - m_position) < 0.5;
        canvas.drawText(t, f, mid ? Color::black() : Color::gray(), {cx - s.width / 2, p.midY() - s.height / 2});
    }
    canvas.restore();
    if (m_glass) {
        canvas.fillRoundedRect(sel, 6, Color::fromRGB255(0, 122, 255, 0.12));
        canvas.strokeRoundedRect(sel, 6, Color::fromRGB255(0, 122, 255, 0.6), 1);
    }
}

void HorizontalPickerCell::touchesBegan(const std::vector<Touch*>& touches) {
    // Ignores a second finger while one is being tracked, an empty picker, and touches outside the
    // strip.
    if (touches.empty() || m_touchId >= 0 || !m_count) return;
    Point p = touches.front()->locationIn(this);
    if (!pickerRect().contains(p)) return;
    m_touchId = touches.front()->id;
    m_touchStart = p;
}

void HorizontalPickerCell::touchesMoved(const std::vector<Touch*>& touches) { (void)touches; }

void HorizontalPickerCell::touchesEnded(const std::vector<Touch*>& touches) {
    for (Touch* t : touches) {
        if (t->id != m_touchId) continue;
        m_touchId = -1;
        // A tap: the item under the finger.
        Rect sel = selectionRect();
        double x = t->locationIn(this).x;
        // The index is counted in selection widths from the selection's left edge: with sel.x 155
        // and width 120, x = 300 gives floor(145/120) = 1, the next item, and x = 100 gives -1,
        // the previous one.
        int index = m_selected + int(std::floor((x - sel.x()) / sel.width()));
        userSelect(std::clamp(index, 0, m_count - 1));
    }
}

void HorizontalPickerCell::touchesCancelled(const std::vector<Touch*>& touches) {
    for (Touch* t : touches)
        if (t->id == m_touchId) m_touchId = -1;
}

void HorizontalPickerCell::handlePan(PanGestureRecognizer& g) {
    using S = GestureRecognizer::State;
    if (g.state() == S::Began) {
        // The drag counts only if the finger went down inside the strip, which depends on
        // touchesBegan having stored m_touchStart first.
        m_dragging = m_count > 0 && pickerRect().contains(m_touchStart);
        m_startPosition = m_position;
    }
    if (!m_dragging) return;
    if (g.state() == S::Began || g.state() == S::Changed) {
        double dx = g.translationIn(nullptr).x;
        // Dragging right by one selection width moves one item toward index 0. The range
        // -0.4..count-0.6 keeps the rounding on release on a real item.
        m_position = std::clamp(m_startPosition - dx / selectionRect().width(), -0.4, m_count - 0.6);
        setNeedsDisplay();
    } else if (g.state() == S::Ended || g.state() == S::Cancelled) {
        m_dragging = false;
        userSelect(std::clamp(int(std::lround(m_position)), 0, m_count - 1));
    }
}

void HorizontalPickerCell::userSelect(int index) {
    bool changed = index != m_selected;
    m_selected = index;
    m_position = index;
    setNeedsDisplay();
    if (!changed) return;
    // Keeps the cell alive in case the callback releases it.
    auto keep = shared_from_this();
    std::optional<IndexPath> ip = tableView() ? tableView()->indexPathForCell(this) : std::nullopt;
    // Calls a copy, so the callback may reassign on_select_item while it runs.
    if (auto fn = on_select_item) fn(*this, index, ip);
}

}  // namespace ui
