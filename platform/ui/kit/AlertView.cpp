/*
 * Builds and runs the modal alert. The constructor only records the titles; the views are built in
 * showOnMain on the main thread when the alert is shown: the alert itself as a dimmed cover over
 * the whole key window, an opaque box, two labels, and one button per title. While shown, the
 * alert sits in a static list that keeps it alive and feeds visibleAlerts.
 * dismissWithClickedButtonIndex takes it off that list and tells on_button at once. After an
 * optional fade it removes the alert from the window and tells on_dismiss. layoutSubviews sizes
 * the box from the labels' measured heights and places the buttons.
 */
#include "platform/ui/kit/AlertView.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace ui {

namespace {
// A function-local static, so the list is built on first use. Its shared_ptrs keep each shown
// alert alive until it is dismissed, even after the caller drops its own pointer.
std::vector<std::shared_ptr<AlertView>>& shown() {
    static std::vector<std::shared_ptr<AlertView>> list;  // main thread only
    return list;
}
// Labels get this width less 15 on each side, which is 240 points.
constexpr double kBoxWidth = 270;
constexpr double kButtonHeight = 44;
constexpr double kFadeDuration = 0.2;
}  // namespace

AlertView::AlertView(std::string title, std::string message, std::optional<std::string> cancel,
                     std::vector<std::string> others)
    : m_title(std::move(title)), m_message(std::move(message)) {
    // The cancel title, when given, goes first so its index is 0. Cancel with others
    // {"OK","Retry"} gives Cancel, OK, Retry at 0, 1, 2. Without a cancel title OK is 0 and
    // m_cancelIndex stays -1.
    if (cancel) {
        m_cancelIndex = 0;
        m_buttonTitles.push_back(*cancel);
    }
    for (auto& o : others) m_buttonTitles.push_back(o);
}

std::shared_ptr<AlertView> AlertView::make(std::string title, std::string message, std::optional<std::string> cancel,
                                           std::vector<std::string> others) {
    return ui::make<AlertView>(std::move(title), std::move(message), std::move(cancel), std::move(others));
}

// Before the alert is shown there is no label yet, so only the stored text changes and showOnMain
// uses it later. While shown, the label is updated and the box laid out again, since the box's
// height follows the message.
void AlertView::setMessage(const std::string& m) {
    m_message = m;
    if (m_messageLabel) {
        m_messageLabel->setText(m);
        setNeedsLayout();
    }
}

std::string AlertView::buttonTitleAtIndex(int i) const {
    if (i < 0 || size_t(i) >= m_buttonTitles.size()) return {};
    return m_buttonTitles[size_t(i)];
}

// Only the title is stored; button views are made from the titles in showOnMain. Returns the new
// index, which is the old count.
int AlertView::addButtonWithTitle(const std::string& title) {
    m_buttonTitles.push_back(title);
    return int(m_buttonTitles.size()) - 1;
}

Button* AlertView::buttonAt(int i) const {
    if (i < 0 || size_t(i) >= m_buttons.size()) return nullptr;
    return m_buttons[size_t(i)].get();
}

std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() { return shown(); }

void AlertView::show() {
    // The strong pointer is taken before the hop so the queued lambda keeps the alert alive until
    // the main queue runs it.
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    if (rt::RunLoop::isMainThread()) {
        showOnMain();
    } else {
        rt::dispatch_async(rt::mainQueue(), [self] { self->showOnMain(); });
    }
}

void AlertView::showOnMain() {
    // Showing twice does nothing. With no key window nothing happens and m_visible stays false, so
    // a later show() can try again.
    if (m_visible) return;
    Window* w = Application::shared().keyWindow();
    if (!w) return;
    m_visible = true;
    setUserInteractionEnabled(true);
    setBackgroundColor(Color::white(0, 0.4));
    // The cover fills the key window and resizes with it; layoutSubviews centres the box in it.
    setFrame(w->bounds());
    setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    m_box = ui::make<View>();
    // Opaque: the screen behind must not show through the message.
    m_box->setBackgroundColor(Color::white(0.97, 1));
    m_box->setCornerRadius(8);
    m_box->setClipsToBounds(true);
    addSubview(m_box);
    m_titleLabel = ui::make<Label>();
    m_titleLabel->setText(m_title);
    m_titleLabel->setFont(boldSystemFont(17));
    m_titleLabel->setTextAlignment(TextAlignment::Center);
    m_titleLabel->setNumberOfLines(0);
    m_titleLabel->setBackgroundColor(Color::clear());
    m_box->addSubview(m_titleLabel);
    m_messageLabel = ui::make<Label>();
    m_messageLabel->setText(m_message);
    m_messageLabel->setFont(systemFont(14));
    m_messageLabel->setTextAlignment(TextAlignment::Center);
    m_messageLabel->setNumberOfLines(0);
    m_messageLabel->setBackgroundColor(Color::clear());
    m_box->addSubview(m_messageLabel);
    // Buttons capture a weak pointer. The alert holds its buttons in m_buttons, so a strong
    // capture in each button's target would make a cycle that keeps the alert alive.
    std::weak_ptr<View> weak = weak_from_this();
    for (size_t i = 0; i < m_buttonTitles.size(); ++i) {
        auto b = ui::make<Button>();
        b->setTitle(m_buttonTitles[i]);
        b->setTitleColor(Color::fromRGB255(0, 122, 255));
        b->setTitleFont(int(i) == m_cancelIndex ? boldSystemFont(17) : systemFont(17));
        b->setBorderWidth(0.5);
        b->setBorderColor(Color::fromRGB255(200, 200, 200));
        int index = int(i);
        b->addTarget([weak, index](Control&) {
            if (auto self = std::static_pointer_cast<AlertView>(weak.lock())) self->dismissWithClickedButtonIndex(index, true);
        }, kTouchUpInside);
        m_box->addSubview(b);
        m_buttons.push_back(b);
    }
    // The keys: Escape cancels (or presses the only button), Return presses the one button that
    // is not the cancel button (or the only button). With several others Return does nothing.
    int others = int(m_buttons.size()) - (m_cancelIndex >= 0 ? 1 : 0);
    // Worked cases: Cancel + OK gives others 1, so Escape goes to Cancel and Return to OK. A lone
    // OK gets both keys. Cancel + A + B leaves Return unset.
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        bool isCancel = int(i) == m_cancelIndex;
        bool only = m_buttons.size() == 1;
        if (isCancel || only) m_buttons[i]->setKeyEquivalent(KeyEquivalent::Escape);
        if ((!isCancel && others == 1) || only) m_buttons[i]->setKeyEquivalent(KeyEquivalent::Return);
    }
    // Appended before joining the window, so visibleAlerts reports it from here on. Dismissals
    // erase in place, which keeps the list oldest first.
    shown().push_back(std::static_pointer_cast<AlertView>(shared_from_this()));
    w->addSubview(shared_from_this());
    // No view behind the alert keeps the first responder while the alert is up.
    w->setFirstResponder(nullptr);
    // Laid out at once so the box and buttons have frames as soon as show returns.
    layoutSubviews();
}

void AlertView::layoutSubviews() {
    if (!m_box) return;
    Rect b = bounds();
    double inner = kBoxWidth - 30;
    // An empty title or message gets zero height, and an empty title also gets no gap; the message
    // is capped at 260 points. Example: a 20-point title and a 34-point message put the title at y
    // 18, the message at 44, and the buttons from 96.
    double th = m_title.empty() ? 0 : m_titleLabel->sizeThatFits({inner, 0}).height;
    double mh = m_message.empty() ? 0 : std::min(260.0, m_messageLabel->sizeThatFits({inner, 0}).height);
    double y = 18;
    m_titleLabel->setFrame({15, y, inner, th});
    y += th + (th > 0 ? 6 : 0);
    m_messageLabel->setFrame({15, y, inner, mh});
    y += mh + 18;
    size_t n = m_buttons.size();
    // Any two buttons sit side by side in index order, so with a cancel button it takes the left
    // half.
    if (n == 2) {
        // Cancel on the left, the other on the right.
        m_buttons[0]->setFrame({0, y, kBoxWidth / 2, kButtonHeight});
        m_buttons[1]->setFrame({kBoxWidth / 2, y, kBoxWidth / 2, kButtonHeight});
        y += kButtonHeight;
    } else {
        // Stacked, the cancel button last.
        for (size_t i = 0; i < n; ++i) {
            if (int(i) == m_cancelIndex) continue;
            m_buttons[i]->setFrame({0, y, kBoxWidth, kButtonHeight});
            y += kButtonHeight;
        }
        // The cancel button is skipped in the loop and placed afterwards, which puts it at the
        // bottom. Cancel, A, B gives the rows A, B, Cancel, and y grows by 132.
        if (m_cancelIndex >= 0 && size_t(m_cancelIndex) < n) {
            m_buttons[size_t(m_cancelIndex)]->setFrame({0, y, kBoxWidth, kButtonHeight});
            y += kButtonHeight;
        }
    }
    // The final y is the box's height, and the box is centred in the cover. Example: a 320x480
    // window with y 184 places the box at x 25, y 148.
    m_box->setFrame({(b.width() - kBoxWidth) / 2, (b.height() - y) / 2, kBoxWidth, y});
}

void AlertView::dismissWithClickedButtonIndex(int index, bool animated) {
    // An alert that is not shown is ignored, so a second tap during the fade does not call
    // on_button again.
    if (!m_visible) return;
    // This strong pointer keeps the alert alive once erasing it from the list drops the list's
    // reference, through the callbacks and the fade.
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    m_visible = false;
    auto& list = shown();
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    // on_button runs after the alert is off the list, so visibleAlerts called inside it no longer
    // lists this alert.
    if (on_button) on_button(*this, index);
    auto gone = [self, index](bool) {
        self->removeFromSuperview();
        // Alpha is reset after removal so a later show() starts opaque.
        self->setAlpha(1);
        if (self->on_dismiss) self->on_dismiss(*self, index);
    };
    // Without a superview there is nothing to fade, so on_dismiss runs at once.
    if (animated && superview()) {
        // Taps pass through while it fades: it is no longer the alert on screen.
        setUserInteractionEnabled(false);
        Animation::animate(kFadeDuration, [self] { self->setAlpha(0); }, gone);
    } else {
        gone(true);
    }
}

}  // namespace ui
