/*
 * Builds, lays out and draws one table row. The constructor makes a content view that fills the
 * cell, plus the image, text and (outside the default style) detail views. Those three join the
 * content view only when their accessors are first called, so unused ones take no room.
 * layoutSubviews takes width from the right edge in order: the delete button, then the accessory
 * view or the space for a drawn accessory, then indentation and the image, and places the labels
 * by style in what is left. draw paints the selection fill and the drawn accessories, and the
 * touch handlers pass taps to the owning table.
 */
#include "platform/ui/kit/TableViewCell.h"

#include "platform/ui/Animation.h"
#include "platform/render/Canvas.h"
#include "platform/ui/Button.h"
#include "platform/ui/kit/TableView.h"

#include <nlohmann/json.hpp>

namespace ui {

namespace {
const Color kSelectedBlue = Color::fromRGB255(0, 122, 255, 0.35);
const Color kSelectedGray = Color::fromRGB255(217, 217, 217);
// Width of the delete button at the right edge; layoutSubviews narrows the content view by the
// same amount.
constexpr double kDeleteWidth = 74;
}  // namespace

TableViewCell::TableViewCell() : TableViewCell(CellStyle::Default) {}

// 320 by 44 is only a starting size; the content view's autoresizing mask lets it follow later
// frame changes.
TableViewCell::TableViewCell(CellStyle style, const std::string& reuseIdentifier)
    : View(Rect{0, 0, 320, 44}), m_style(style), m_reuseId(reuseIdentifier) {
    setBackgroundColor(Color::white());
    build();
}

// The image and labels are made here but not added anywhere; the accessors add them. m_detail is
// left null in the Default style, which is why detailTextLabel can return null.
void TableViewCell::build() {
    m_content = ui::make<View>(bounds());
    m_content->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    // Added straight onto the cell, and isInternal lists it, so adoptLoadedSubviews never tries to
    // move the content view into itself.
    View::addSubview(m_content);
    m_image = ui::make<ImageView>();
    m_image->setContentMode(ContentMode::Center);
    m_text = ui::make<Label>();
    m_text->setFont(boldSystemFont(17));
    m_text->setBackgroundColor(Color::clear());
    if (m_style != CellStyle::Default) {
        m_detail = ui::make<Label>();
        m_detail->setBackgroundColor(Color::clear());
        // Value1 gives a gray right-aligned detail; Value2 turns the text into a small
        // right-aligned bold caption; the default branch here serves Subtitle.
        switch (m_style) {
            case CellStyle::Value1:
                m_detail->setTextColor(Color::fromRGB255(142, 142, 147));
                m_detail->setTextAlignment(TextAlignment::Right);
                m_detail->setFont(systemFont(17));
                break;
            case CellStyle::Value2:
                m_text->setFont(boldSystemFont(12));
                m_text->setTextColor(Color::fromRGB255(82, 102, 145));
                m_text->setTextAlignment(TextAlignment::Right);
                m_detail->setFont(boldSystemFont(15));
                break;
            default:
                m_detail->setFont(systemFont(14));
                m_detail->setTextColor(Color::gray());
                break;
        }
    }
}

// The views the cell puts on itself. Any other direct subview counts as loaded content. The image
// and labels are not listed because they live in the content view.
bool TableViewCell::isInternal(const View* v) const {
    return v == m_content.get() || v == m_accessoryView.get() || v == m_backgroundView.get() ||
           v == m_selectedBackgroundView.get() || v == m_deleteButton.get();
}

void TableViewCell::adoptLoadedSubviews() {
    // Subviews a layout resource added to the cell itself belong in the content view.
    auto subs = subviews();
    for (auto& s : subs) {
        if (isInternal(s.get())) continue;
        Rect f = s->frame();
        m_content->addSubview(s);
        // The saved frame is set again so the view stays where it was. The content view sits at
        // the cell's origin, so the same numbers mean the same place.
        s->setFrame(f);
    }
}

View& TableViewCell::contentView() {
    // Loaded subviews are moved first, so custom views added to the returned view sit beside them.
    adoptLoadedSubviews();
    return *m_content;
}

const std::shared_ptr<View>& TableViewCell::sharedContentView() {
    adoptLoadedSubviews();
    return m_content;
}

ImageView& TableViewCell::imageView() {
    // Added on first use; layoutSubviews only places an image view that has a superview.
    if (m_image->superview() != m_content.get()) m_content->addSubview(m_image);
    setNeedsLayout();
    return *m_image;
}

Label& TableViewCell::textLabel() {
    if (m_text->superview() != m_content.get()) m_content->addSubview(m_text);
    setNeedsLayout();
    return *m_text;
}

Label* TableViewCell::detailTextLabel() {
    // Null in the Default style, since build made no detail label then.
    if (!m_detail) return nullptr;
    if (m_detail->superview() != m_content.get()) m_content->addSubview(m_detail);
    setNeedsLayout();
    return m_detail.get();
}

void TableViewCell::setAccessoryType(CellAccessory a) {
    // A drawn accessory needs both: layout reserves room on the right and draw paints it there.
    m_accessory = a;
    setNeedsLayout();
    setNeedsDisplay();
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> v) {
    if (m_accessoryView) m_accessoryView->removeFromSuperview();
    m_accessoryView = std::move(v);
    // The accessory view goes on the cell, not the content view, so it stays right of the content
    // view that layout narrows.
    if (m_accessoryView) View::addSubview(m_accessoryView);
    setNeedsLayout();
}

void TableViewCell::setBackgroundView(std::shared_ptr<View> v) {
    if (m_backgroundView) m_backgroundView->removeFromSuperview();
    m_backgroundView = std::move(v);
    // Index 0 keeps it behind the content view and every other subview.
    if (m_backgroundView) insertSubview(m_backgroundView, 0);
    setNeedsLayout();
}

void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> v) {
    if (m_selectedBackgroundView) m_selectedBackgroundView->removeFromSuperview();
    // Not added here; layoutSubviews inserts it below the content view only while the cell is
    // selected or highlighted.
    m_selectedBackgroundView = std::move(v);
    setNeedsLayout();
}

void TableViewCell::setSelected(bool selected, bool animated) {
    // Returns early when nothing changes, so no cross-fade or redraw is started.
    if (m_selected == selected) return;
    if (animated) Animation::crossFade(*this);
    m_selected = selected;
    setNeedsLayout();
    setNeedsDisplay();
}

void TableViewCell::setHighlighted(bool highlighted, bool animated) {
    if (m_highlighted == highlighted) return;
    if (animated) Animation::crossFade(*this);
    m_highlighted = highlighted;
    // With selection style None the label keeps its normal look, matching a cell that shows no
    // selection.
    m_text->setHighlighted(highlighted && m_selectionStyle != CellSelectionStyle::None);
    setNeedsLayout();
    setNeedsDisplay();
}

void TableViewCell::setIndentationLevel(int level) {
    // Clamped to 0..100, so with the default width of 10 the indent is at most 1000 points;
    // layout's max(0, …) keeps the text width from going negative.
    m_indentLevel = std::clamp(level, 0, 100);
    setNeedsLayout();
}

void TableViewCell::setIndentationWidth(double w) {
    m_indentWidth = std::max(0.0, w);
    setNeedsLayout();
}

void TableViewCell::showDeleteButton(const std::string& title, std::function<void()> onTap) {
    // Any earlier button is removed first, so at most one shows.
    hideDeleteButton();
    auto b = ui::make<Button>();
    b->setTitle(title);
    b->setTitleColor(Color::white());
    b->setTitleFont(boldSystemFont(15));
    b->setBackgroundColor(Color::fromRGB255(255, 59, 48));
    b->addTarget([onTap = std::move(onTap)](Control&) { onTap(); }, kTouchUpInside, "delete");
    m_deleteButton = b;
    View::addSubview(b);
    setNeedsLayout();
}

void TableViewCell::hideDeleteButton() {
    if (!m_deleteButton) return;
    m_deleteButton->removeFromSuperview();
    m_deleteButton.reset();
    setNeedsLayout();
}

// Example: a 320-wide cell with the delete button and a checkmark gives right = 320 − 74 − 30 =
// 216. The content view is 216 wide, and with no indent x = 10 and w = 216 − 20 = 196. A 30-wide
// image moves x to 50 and w to 156.
void TableViewCell::layoutSubviews() {
    adoptLoadedSubviews();
    Rect b = bounds();
    double right = b.width();
    if (m_deleteButton) {
        m_deleteButton->setFrame({b.width() - kDeleteWidth, 0, kDeleteWidth, b.height()});
        right -= kDeleteWidth;
    }
    if (m_accessoryView) {
        Size s = m_accessoryView->bounds().size;
        // The accessory view is centered vertically, 10 points in from the free edge. right then
        // drops by its width plus 10 points on each side.
        m_accessoryView->setFrame({right - s.width - 10, (b.height() - s.height) / 2, s.width, s.height});
        right -= s.width + 20;
    } else if (m_accessory != CellAccessory::None) {
        // Drawn accessories get no view, only reserved room: 40 points for the detail button and
        // 30 for the rest.
        right -= m_accessory == CellAccessory::DetailDisclosureButton ? 40 : 30;
    }
    if (m_backgroundView) m_backgroundView->setFrame(b);
    if (m_selectedBackgroundView) {
        if (m_selected || m_highlighted) {
            if (m_selectedBackgroundView->superview() != this) insertSubviewBelow(m_selectedBackgroundView, m_content.get());
            m_selectedBackgroundView->setFrame(b);
        } else {
            m_selectedBackgroundView->removeFromSuperview();
        }
    }
    double indent = m_indentLevel * m_indentWidth;
    m_content->setFrame({0, 0, std::max(0.0, right), b.height()});
    double x = 10 + indent;
    double w = std::max(0.0, right - x - 10);
    if (m_image->superview()) {
        if (!m_image->image().empty()) {
            Size s = m_image->image().size();
            m_image->setFrame({x, (b.height() - s.height) / 2, s.width, s.height});
            x += s.width + 10;
            w = std::max(0.0, right - x - 10);
        } else {
            m_image->setFrame({x, 0, 0, 0});
        }
    }
    // The detail counts only once it was fetched and has text. Without it, Subtitle gives the text
    // the full height.
    bool hasDetail = m_detail && m_detail->superview() && !m_detail->text().empty();
    switch (m_style) {
        case CellStyle::Default:
            m_text->setFrame({x, 0, w, b.height()});
            break;
        case CellStyle::Subtitle:
            if (hasDetail) {
                // For a 44-high cell the text spans y 2 with height 24.2, and the detail starts at
                // 24.2 with height 17.6.
                m_text->setFrame({x, 2, w, b.height() * 0.55});
                m_detail->setFrame({x, b.height() * 0.55, w, b.height() * 0.4});
            } else {
                m_text->setFrame({x, 0, w, b.height()});
            }
            break;
        case CellStyle::Value1: {
            // The text takes its natural width, capped at w, and the detail gets the rest after a
            // 5-point gap.
            double tw = std::min(w, m_text->sizeThatFits({0, 0}).width);
            m_text->setFrame({x, 0, tw, b.height()});
            if (m_detail) m_detail->setFrame({x + tw + 5, 0, std::max(0.0, w - tw - 5), b.height()});
            break;
        }
        case CellStyle::Value2: {
            // The caption column is fixed at 67 points, or w if narrower.
            double tw = std::min(w, 67.0);
            m_text->setFrame({x, 0, tw, b.height()});
            if (m_detail) m_detail->setFrame({x + tw + 6, 0, std::max(0.0, w - tw - 6), b.height()});
            break;
        }
    }
}

void TableViewCell::draw(gfx::Canvas& canvas, const Rect& b) {
    // A selected background view replaces the fill. Gray style fills gray, and Blue and Default
    // both fill blue.
    bool lit = (m_selected || m_highlighted) && !m_selectedBackgroundView;
    if (lit && m_selectionStyle != CellSelectionStyle::None)
        canvas.fillRect(b, m_selectionStyle == CellSelectionStyle::Gray ? kSelectedGray : kSelectedBlue);
    // The drawn accessories would sit where an accessory view or the delete button already is.
    if (m_accessoryView || m_deleteButton) return;
    double right = b.maxX();
    double cy = b.midY();
    Color grey = Color::fromRGB255(199, 199, 204);
    switch (m_accessory) {
        case CellAccessory::None: break;
        case CellAccessory::DisclosureIndicator:
            canvas.drawLine({right - 20, cy - 6}, {right - 14, cy}, grey, 2);
            canvas.drawLine({right - 14, cy}, {right - 20, cy + 6}, grey, 2);
            break;
        case CellAccessory::Checkmark: {
            Color blue = Color::fromRGB255(0, 122, 255);
            canvas.drawLine({right - 26, cy}, {right - 21, cy + 5}, blue, 2);
            canvas.drawLine({right - 21, cy + 5}, {right - 12, cy - 6}, blue, 2);
            break;
        }
        case CellAccessory::DetailDisclosureButton:
            // The 22-point circle spans 34 to 12 points from the right edge, inside the 40-point
            // touch zone that touchesEnded checks.
            canvas.strokeRoundedRect({right - 34, cy - 11, 22, 22}, 11, Color::fromRGB255(0, 122, 255), 1.5);
            canvas.drawText("i", boldSystemFont(13), Color::fromRGB255(0, 122, 255), {right - 25, cy - 8});
            break;
    }
}

void TableViewCell::touchesBegan(const std::vector<Touch*>& touches) {
    (void)touches;
    // Clears the moved flag for the new touch and lets the table react to the start of a touch.
    m_touchMoved = false;
    if (m_table) m_table->cellTouchBegan(*this);
}

void TableViewCell::touchesEnded(const std::vector<Touch*>& touches) {
    if (touches.empty()) return;
    Point p = touches.front()->locationIn(this);
    // Keeps the cell alive until this method returns, even if the table's handling drops its own
    // references to it.
    auto keep = shared_from_this();
    // The drawn detail-disclosure button (the right 40 points) is its own target.
    bool onDetailButton = m_accessory == CellAccessory::DetailDisclosureButton && !m_accessoryView &&
                          !m_deleteButton && p.x >= bounds().maxX() - 40;
    // The detail-button test comes first, so in a 320-wide cell a tap at x ≥ 280 reports the
    // accessory rather than selecting. A touch ending outside the bounds only clears the
    // highlight.
    if (m_table && bounds().contains(p) && onDetailButton) {
        setHighlighted(false);
        m_table->cellAccessoryTapped(*this);
    } else if (m_table && bounds().contains(p)) {
        m_table->cellTapped(*this);
    } else {
        setHighlighted(false);
    }
}

void TableViewCell::touchesCancelled(const std::vector<Touch*>& touches) {
    (void)touches;
    setHighlighted(false);
}

bool TableViewCell::applyLayoutProperty(const std::string& key, const nlohmann::json& value) {
    if (key == "reuseIdentifier" && value.is_string()) {
        m_reuseId = value.get<std::string>();
        return true;
    }
    if (key == "selectionStyle" && value.is_string()) {
        auto s = value.get<std::string>();
        // An unknown value returns false instead of falling through to View. The "default" style
        // has no name here.
        if (s == "none") m_selectionStyle = CellSelectionStyle::None;
        else if (s == "gray") m_selectionStyle = CellSelectionStyle::Gray;
        else if (s == "blue") m_selectionStyle = CellSelectionStyle::Blue;
        else return false;
        return true;
    }
    if (key == "accessoryType" && value.is_string()) {
        auto s = value.get<std::string>();
        if (s == "none") setAccessoryType(CellAccessory::None);
        else if (s == "disclosureIndicator") setAccessoryType(CellAccessory::DisclosureIndicator);
        else if (s == "checkmark") setAccessoryType(CellAccessory::Checkmark);
        else if (s == "detailDisclosureButton") setAccessoryType(CellAccessory::DetailDisclosureButton);
        else return false;
        return true;
    }
    // Other keys, and non-string values for the keys above, go to View.
    return View::applyLayoutProperty(key, value);
}

}  // namespace ui
