#include "platform/ui/kit/Toast.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/Window.h"
#include "platform/ui/kit/ScrollView.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

namespace ui {

namespace {

// The notice on screen (main thread only).
std::weak_ptr<Toast>& noticeOnScreen() {
    static std::weak_ptr<Toast> notice;
    return notice;
}

} // namespace

Toast::Toast(const std::string& text, double maxWidth, std::optional<Action> action) : m_text(text) {
    setBackgroundColor(Color::white(0, 0.8));
    setCornerRadius(10);
    // Clicks pass through a toast, except to the button of one that offers an action.
    setUserInteractionEnabled(action.has_value());
    const double inner = std::max(10.0, maxWidth - 2 * kMargin);
    m_label = ui::make<Label>();
    m_label->setText(text);
    m_label->setFont(systemFont(16));
    m_label->setTextColor(Color::white());
    m_label->setNumberOfLines(0);
    m_label->setTextAlignment(TextAlignment::Center);
    m_label->setBackgroundColor(Color::clear());
    Size s = m_label->sizeThatFits({inner, 0});
    s.width = std::min(s.width, inner);
    double width = s.width, height = s.height;
    if (action) {
        m_button = ui::make<Button>();
        m_button->setTitle(action->title);
        m_button->setTitleFont(boldSystemFont(15));
        // Light blue on the dark box: a link to click, readable on it.
        m_button->setTitleColor(Color::fromRGB255(140, 195, 255));
        m_button->setTitleColor(Color::white(), kStateHighlighted);
        m_button->setAccessibilityLabel(action->title);
        width = std::min(inner, std::max(width, m_button->sizeThatFits({inner, kButtonHeight}).width + 2 * kMargin));
        // The button is this toast's own: it can't outlive it.
        m_button->addTarget(
            [this, run = std::move(action->run)](Control&) {
                if (m_hiding) return;
                auto self = shared_from_this(); // kept while it goes
                hide();
                if (run) run();
            },
            kTouchUpInside);
    }
    m_label->setFrame({kMargin + (width - s.width) / 2, kMargin, s.width, s.height});
    addSubview(m_label);
    if (m_button) {
        m_button->setFrame({kMargin, kMargin + height + 4, width, kButtonHeight});
        addSubview(m_button);
        height += 4 + kButtonHeight;
    }
    setFrame({0, 0, width + 2 * kMargin, height + 2 * kMargin});
}

Toast::~Toast() {
    if (m_timer) m_timer->invalidate();
}

double Toast::aboveBottomControls(View& view, double width) {
    Rect b = view.bounds();
    double left = b.midX() - width / 2, right = b.midX() + width / 2;
    double bottom = b.maxY();
    std::function<void(View&)> visit = [&](View& v) {
        if (v.isHidden() || v.alpha() < 0.01) return;
        // Other toasts come and go: they don't move this one.
        if (dynamic_cast<Toast*>(&v)) return;
        // Rows of a list, or content taller than its scroll view, move: only fixed controls count.
        if (auto* sv = dynamic_cast<ScrollView*>(&v); sv && sv->contentSize().height > sv->bounds().height()) return;
        if (dynamic_cast<Control*>(&v) && &v != &view && v.isUserInteractionEnabled()) {
            Rect in = v.convertRectTo(v.bounds(), &view);
            // A control in the lower half, on screen, under the toast's column.
            if (in.minY() > b.midY() && in.minY() < bottom && in.maxX() > left && in.minX() < right &&
                in.maxX() > b.minX() && in.minX() < b.maxX())
                bottom = in.minY();
            return;
        }
        for (auto& sub : v.subviews()) visit(*sub);
    };
    visit(view);
    return bottom;
}

double Toast::aboveControlsOnScreen(View& view, double width) {
    const Rect b = view.bounds();
    const double left = b.midX() - width / 2, right = b.midX() + width / 2;
    double bottom = b.maxY();
    // `clip`: the part of `view` where `v` can show (its scroll views' visible parts).
    std::function<void(View&, Rect)> visit = [&](View& v, Rect clip) {
        if (v.isHidden() || v.alpha() < 0.01) return;
        if (dynamic_cast<Toast*>(&v)) return;
        const Rect in = v.convertRectTo(v.bounds(), &view);
        // Controls, and the bars along the edges (a tab bar's items are no controls of their own).
        const bool blocks = (dynamic_cast<Control*>(&v) && v.isUserInteractionEnabled()) || v.isBarForKeys();
        if (blocks && &v != &view) {
            const Rect shown = in.intersection(clip);
            if (!shown.isEmpty() && shown.minY() > b.midY() && shown.minY() < bottom && shown.maxX() > left &&
                shown.minX() < right)
                bottom = shown.minY();
            return;
        }
        if (v.clipsToBounds() || dynamic_cast<ScrollView*>(&v)) clip = clip.intersection(in);
        if (clip.isEmpty()) return;
        for (auto& sub : v.subviews()) visit(*sub, clip);
    };
    visit(view, b);
    return bottom;
}

View* Toast::hitTest(Point p) {
    View* hit = View::hitTest(p);
    // Only the action's button takes a click: the rest of the box lets it through.
    return hit && m_button && hit->isDescendantOf(m_button.get()) ? hit : nullptr;
}

std::shared_ptr<Toast> Toast::place(View& view, std::shared_ptr<Toast> t, double duration, const std::string& position) {
    Rect b = view.bounds();
    t->m_position = position;
    Size s = t->bounds().size;
    double y;
    if (position == "top") y = b.y() + 10 + s.height / 2;
    else if (position == "center") y = b.midY();
    else if (position == "notice")
        y = std::max(b.midY(), aboveControlsOnScreen(view, s.width) - 10 - s.height / 2);
    else y = aboveBottomControls(view, s.width) - 10 - s.height / 2;  // "bottom" and anything unknown
    t->setCenter({b.midX(), y});
    t->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleRightMargin | kFlexibleTopMargin | kFlexibleBottomMargin);
    t->setAlpha(0);
    view.addSubview(t);
    Animation::animate(kFade, [t] { t->setAlpha(1); });
    if (!std::isfinite(duration) || duration < 0) duration = 0;
    std::weak_ptr<View> weak = t;
    auto d = std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(kFade + duration));
    t->m_timer = rt::Timer::schedule(d, false, [weak](rt::Timer&) {
        if (auto self = std::static_pointer_cast<Toast>(weak.lock())) self->hide();
    });
    return t;
}

std::shared_ptr<Toast> Toast::show(View& view, const std::string& text, double duration, const std::string& position) {
    return place(view, ui::make<Toast>(text, view.bounds().width() * 0.8), duration, position);
}

void Toast::hide() {
    if (m_hiding) return;
    m_hiding = true;
    if (m_timer) m_timer->invalidate();
    setUserInteractionEnabled(false);
    auto self = std::static_pointer_cast<Toast>(shared_from_this());
    if (noticeOnScreen().lock() == self) noticeOnScreen().reset();
    if (!superview()) return;
    Animation::animate(kFade, [self] { self->setAlpha(0); }, [self](bool) { self->removeFromSuperview(); });
}

std::shared_ptr<Toast> Toast::showNotice(const std::string& text, std::optional<Action> action) {
    Window* w = Application::shared().keyWindow();
    if (!w) return nullptr;
    // One notice at a time: the newer one says what happened last.
    if (auto old = noticeOnScreen().lock()) {
        old->m_hiding = true;
        if (old->m_timer) old->m_timer->invalidate();
        old->removeFromSuperview();
    }
    const double duration = action ? kActionNoticeDuration : kNoticeDuration;
    auto t = place(*w, ui::make<Toast>(text, std::min(w->bounds().width() * 0.8, 420.0), std::move(action)), duration,
                   "notice");
    noticeOnScreen() = t;
    return t;
}

void Toast::notice(const std::string& text, std::optional<Action> action) {
    if (rt::RunLoop::isMainThread()) {
        showNotice(text, std::move(action));
        return;
    }
    rt::dispatch_async(rt::mainQueue(), [text, action = std::move(action)]() mutable { showNotice(text, std::move(action)); });
}

std::shared_ptr<Toast> Toast::currentNotice() {
    auto notice = noticeOnScreen().lock();
    // Only one on the key window: a window that went took its notice with it.
    if (!notice || !notice->window() || notice->window() != Application::shared().keyWindow()) return nullptr;
    return notice;
}

}  // namespace ui
