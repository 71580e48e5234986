/*
 * Runs the bar over a navigation stack. show() throws away the title view and item views of the
 * previous item, builds Button views for bar items (or a back button), then lays them out at once.
 * Title and item colours are chosen to read against the bar's average background, which is the
 * mean colour of the background image or else the tint. That mean is cached in function-level
 * statics shared by every bar. draw paints the image, or the tint with a bottom hairline.
 */
#include "platform/ui/kit/NavigationBar.h"

#include "platform/render/Canvas.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/ViewController.h"

#include <algorithm>
#include <optional>

namespace ui {

// Transparent as a view, because draw paints the whole bar itself.
NavigationBar::NavigationBar() : View(Rect{0, 0, 320, kHeight}) {
    m_title = ui::make<Label>();
    m_title->setFont(boldSystemFont(17));
    m_title->setTextAlignment(TextAlignment::Center);
    m_title->setBackgroundColor(Color::clear());
    addSubview(m_title);
    setBackgroundColor(Color::clear());
}

void NavigationBar::setBackgroundImage(const Image& image) {
    m_background = image;
    // The picture's mean colour, once: the item titles are chosen against it. Every tab's bar
    // shows the same picture, so the last one's mean is kept (main thread only; the copy keeps
    // its pixels alive, so an equal picture is the same one).
    static Image lastImage;
    static std::optional<Color> lastMean;
    // The mean is computed again only for a different picture, or when no mean is cached yet.
    if (!(image == lastImage) || !lastMean) {
        const rt::Image& px = image.pixels();
        const size_t step = size_t(px.bytesPerPixel());
        double r = 0, g = 0, b = 0, n = 0;
        for (int y = 0; y < px.height(); ++y) {
            // Rows are reached through the stride, because a row can hold more bytes than width ×
            // bytesPerPixel.
            const uint8_t* p = px.data() + size_t(y) * px.stride();
            for (int x = 0; x < px.width(); ++x, p += step) {
                // Each pixel is weighted by its alpha: an opaque red pixel and a half-transparent
                // white one give r = 1.5/1.5 = 1 and g = 0.5/1.5 ≈ 0.33.
                double a = (px.hasAlpha() ? p[3] : 255) / 255.0;
                r += p[0] / 255.0 * a, g += p[1] / 255.0 * a, b += p[2] / 255.0 * a, n += a;
            }
        }
        lastImage = image;
        // An empty or fully transparent picture has no mean, so the tint at the time of the call
        // is used instead.
        lastMean = n > 0 ? std::optional<Color>(Color{r / n, g / n, b / n, 1}) : std::nullopt;
    }
    // The tint is copied now; a later setTintColor does not change this fallback until the image
    // is set again.
    m_backgroundMean = lastMean.value_or(m_tint);
    setNeedsDisplay();
}

Color NavigationBar::averageBackground() const { return m_background.empty() ? m_tint : m_backgroundMean; }

Color NavigationBar::itemTitleColor() const {
    return readableOn(averageBackground(), {kItemBlue, Color::white(), Color::black()});
}

void NavigationBar::setTitleColor(Color c) {
    m_titleColor = c;
    m_title->setTextColor(c);
}

void NavigationBar::setTitleFont(const Font& f) { m_title->setFont(f); }

std::shared_ptr<View> NavigationBar::viewFor(const BarButtonItem& item) {
    // A custom view is used as it is; it only receives the key equivalent, and only when it is a
    // Control.
    if (item.customView) {
        if (auto* c = dynamic_cast<Control*>(item.customView.get()); c && item.keyEquivalent != KeyEquivalent::None)
            c->setKeyEquivalent(item.keyEquivalent);
        return item.customView;
    }
    auto b = ui::make<Button>();
    if (!item.image.empty()) b->setImage(item.image);
    b->setTitle(item.title);
    b->setTitleColor(itemTitleColor());
    // Disabled items use the same colour at half alpha.
    b->setTitleColor(itemTitleColor().withAlpha(0.5), kStateDisabled);
    b->setTitleFont(systemFont(16));
    b->setEnabled(item.enabled);
    b->setKeyEquivalent(item.keyEquivalent);
    if (item.action) {
        auto act = item.action;
        b->addTarget([act](Control&) { act(); }, kTouchUpInside);
    }
    Size s = b->sizeThatFits({});
    // At least item.width wide, else the measured size plus 10; always 30 high.
    b->setFrame({0, 0, std::max(item.width, s.width + 10), 30});
    return b;
}

void NavigationBar::show(const NavigationItem& item, const std::string* backTitle, std::function<void()> back) {
    // Removes the previous item's title view and item views, so nothing from it is left on the
    // bar.
    for (auto* v : {&m_titleView, &m_left, &m_right}) {
        if (*v) (*v)->removeFromSuperview();
        v->reset();
    }
    m_title->setText(item.title);
    // The title colour the screens chose, unless it does not read on this bar.
    m_title->setTextColor(readableOn(averageBackground(), {m_titleColor, Color::white(), Color::black()}));
    if (item.titleView) {
        m_titleView = item.titleView;
        addSubview(m_titleView);
    }
    // The title label is hidden whenever a title view is shown in its place.
    m_title->setHidden(m_titleView != nullptr);
    if (item.leftBarButtonItem) {
        m_left = viewFor(*item.leftBarButtonItem);
    } else if (backTitle && !item.hidesBackButton) {
        // An empty back title reads "< Back".
        BarButtonItem b = BarButtonItem::withTitle("< " + (backTitle->empty() ? std::string("Back") : *backTitle), std::move(back));
        b.keyEquivalent = KeyEquivalent::Escape;
        m_left = viewFor(b);
    }
    if (item.rightBarButtonItem) m_right = viewFor(*item.rightBarButtonItem);
    if (m_left) addSubview(m_left);
    if (m_right) addSubview(m_right);
    setNeedsLayout();
    // Lays out at once, so the new views have frames when show returns.
    layoutIfNeeded();
}

void NavigationBar::layoutSubviews() {
    Rect b = bounds();
    double leftEdge = 5, rightEdge = b.width() - 5;
    if (m_left) {
        Size s = m_left->bounds().size;
        m_left->setFrame({5, (b.height() - s.height) / 2, s.width, s.height});
        leftEdge = 5 + s.width + 5;
    }
    if (m_right) {
        Size s = m_right->bounds().size;
        m_right->setFrame({b.width() - 5 - s.width, (b.height() - s.height) / 2, s.width, s.height});
        rightEdge = b.width() - 5 - s.width - 5;
    }
    // The title is centred on the bar as far as the items allow.
    double half = std::max(0.0, std::min(b.width() / 2 - leftEdge, rightEdge - b.width() / 2));
    if (m_titleView) {
        Size s = m_titleView->bounds().size;
        // A title view is centred on the bar whatever the items' widths.
        m_titleView->setFrame({(b.width() - s.width) / 2, (b.height() - s.height) / 2, s.width, s.height});
    }
    m_title->setFrame({b.width() / 2 - half, 0, 2 * half, b.height()});
}

void NavigationBar::draw(gfx::Canvas& canvas, const Rect& b) {
    if (!m_background.empty()) {
        // The image is stretched to the bounds. Without one, the tint is filled and a 0.5pt grey
        // line is drawn along the bottom.
        canvas.drawImage(m_background.pixels(), b);
    } else {
        canvas.fillRect(b, m_tint);
        canvas.fillRect({0, b.maxY() - 0.5, b.width(), 0.5}, Color::fromRGB255(178, 178, 178));
    }
}

}  // namespace ui
