/*
 * Shows a rounded box over a host view holding a spinner, a progress pie, a custom view or
 * nothing, with a label and a details label stacked beneath. layoutSubviews sizes the box from its
 * content and places the children; draw paints the dimming, the box and the pie. show and hide
 * fade the alpha, and hide ends in done, which stops the spinner, optionally removes the overlay,
 * runs the completion once and tells on_hidden. showWhileExecuting runs work on the global queue
 * and hides on the main queue. setProgress may be called from any thread.
 */
#include "platform/ui/kit/ProgressOverlay.h"

#include "platform/render/Canvas.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/Animation.h"

#include <chrono>
#include <cmath>

namespace ui {

namespace {
// The inner margin of the box; text widths are capped at the bounds less four margins.
constexpr double kMargin = 20;
constexpr double kPadding = 4;
constexpr double kMinBox = 100;
}  // namespace

ProgressOverlay::ProgressOverlay(const View& view) : ProgressOverlay(view.bounds()) {}

// Covers the host's bounds from its origin, follows its size, and stays invisible at alpha 0 until
// show.
ProgressOverlay::ProgressOverlay(const Rect& frame) : View(Rect{0, 0, frame.width(), frame.height()}) {
    setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    setBackgroundColor(Color::clear());
    setAlpha(0);
    build();
}

ProgressOverlay::~ProgressOverlay() {
    // A pending delayed hide must not fire after the overlay is gone.
    if (m_hideTimer) m_hideTimer->invalidate();
}

void ProgressOverlay::build() {
    m_spinner = ui::make<ActivityIndicator>(ActivityIndicator::Style::WhiteLarge);
    m_spinner->setHidesWhenStopped(true);
    addSubview(m_spinner);
    m_label = ui::make<Label>();
    m_label->setFont(boldSystemFont(16));
    m_label->setTextColor(Color::white());
    m_label->setTextAlignment(TextAlignment::Center);
    m_label->setBackgroundColor(Color::clear());
    addSubview(m_label);
    m_details = ui::make<Label>();
    m_details->setFont(boldSystemFont(12));
    m_details->setTextColor(Color::white());
    m_details->setTextAlignment(TextAlignment::Center);
    m_details->setNumberOfLines(0);
    m_details->setBackgroundColor(Color::clear());
    addSubview(m_details);
}

std::shared_ptr<ProgressOverlay> ProgressOverlay::showOn(View& view, bool animated) {
    auto o = ui::make<ProgressOverlay>(view);
    view.addSubview(o);
    o->show(animated);
    return o;
}

int ProgressOverlay::hideAllFor(View& view, bool animated) {
    int n = 0;
    // The subviews are copied because hiding with removal can change the list while it is walked.
    // Overlays that are already hidden are still counted but are not removed.
    auto subs = view.subviews();
    for (auto& s : subs)
        if (auto o = std::dynamic_pointer_cast<ProgressOverlay>(s)) {
            o->setRemoveFromSuperviewOnHide(true);
            o->hide(animated);
            ++n;
        }
    return n;
}

void ProgressOverlay::setMode(Mode m) {
    m_mode = m;
    setNeedsLayout();
    setNeedsDisplay();
}

void ProgressOverlay::setLabelText(const std::string& t) {
    m_labelText = t;
    m_label->setText(t);
    setNeedsLayout();
}

void ProgressOverlay::setDetailsLabelText(const std::string& t) {
    m_detailsText = t;
    m_details->setText(t);
    setNeedsLayout();
}

void ProgressOverlay::setCustomView(std::shared_ptr<View> v) {
    if (m_custom) m_custom->removeFromSuperview();
    m_custom = std::move(v);
    if (m_custom) addSubview(m_custom);
    setNeedsLayout();
}

void ProgressOverlay::setDimBackground(bool on) {
    m_dim = on;
    setNeedsDisplay();
}

void ProgressOverlay::setXOffset(double x) {
    m_xOffset = x;
    setNeedsLayout();
}

void ProgressOverlay::setYOffset(double y) {
    m_yOffset = y;
    setNeedsLayout();
}

void ProgressOverlay::setProgress(double p) {
    // Non-finite values are ignored, and the rest are clamped to 0..1. On the main thread it
    // redraws directly; on any other thread it posts a redraw.
    if (!std::isfinite(p)) return;
    m_progress.store(std::clamp(p, 0.0, 1.0));
    if (rt::RunLoop::isMainThread()) {
        setNeedsDisplay();
        return;
    }
    // One redraw request at a time from the worker.
    if (m_redrawPosted.exchange(true)) return;
    // The weak pointer keeps a queued redraw from keeping the overlay alive.
    std::weak_ptr<View> weak = weak_from_this();
    rt::dispatch_async(rt::mainQueue(), [weak] {
        if (auto self = std::static_pointer_cast<ProgressOverlay>(weak.lock())) {
            self->m_redrawPosted = false;
            self->setNeedsDisplay();
        }
    });
}

Rect ProgressOverlay::boxRect() const {
    Rect b = bounds();
    return {b.midX() + m_xOffset - m_boxSize.width / 2, b.midY() + m_yOffset - m_boxSize.height / 2, m_boxSize.width,
            m_boxSize.height};
}

// Example in Determinate mode with a 120×20 label and no details: w = 120 + 40 = 160 and h = 37 +
// 20 + 40 + 4 = 101. The 100 minimum leaves these as they are, and w = max(160, 101) keeps the box
// at 160×101.
void ProgressOverlay::layoutSubviews() {
    Rect b = bounds();
    double maxW = std::max(0.0, b.width() - 4 * kMargin);
    Size indicator{0, 0};
    bool spin = m_mode == Mode::Indeterminate;
    m_spinner->setHidden(!spin);
    if (spin) {
        if (!m_spinner->isAnimating()) m_spinner->startAnimating();
        indicator = m_spinner->sizeThatFits({});
    } else {
        m_spinner->stopAnimating();
        if (m_mode == Mode::Determinate) indicator = {37, 37};
    }
    if (m_custom) {
        m_custom->setHidden(m_mode != Mode::CustomView);
        if (m_mode == Mode::CustomView) indicator = m_custom->bounds().size;
    }
    Size ls = m_labelText.empty() ? Size{} : m_label->sizeThatFits({maxW, 0});
    ls.width = std::min(ls.width, maxW);
    Size ds = m_detailsText.empty() ? Size{} : m_details->sizeThatFits({maxW, 0});
    ds.width = std::min(ds.width, maxW);
    double w = std::max({indicator.width, ls.width, ds.width}) + 2 * kMargin;
    double h = indicator.height + ls.height + ds.height + 2 * kMargin;
    if (indicator.height > 0 && ls.height > 0) h += kPadding;
    if (ds.height > 0 && (ls.height > 0 || indicator.height > 0)) h += kPadding;
    if (m_mode != Mode::Text) {
        w = std::max(w, kMinBox);
        h = std::max(h, kMinBox);
        // Outside Text mode the box is at least 100 square and never taller than it is wide.
        w = std::max(w, h);
    }
    // The box never exceeds the overlay's bounds.
    m_boxSize = {std::min(w, b.width()), std::min(h, b.height())};
    Rect box = boxRect();
    double content = indicator.height + ls.height + ds.height + (indicator.height > 0 && ls.height > 0 ? kPadding : 0) +
                     (ds.height > 0 && (ls.height > 0 || indicator.height > 0) ? kPadding : 0);
    // The stacked content is centred vertically in the box, with 4 points between parts that are
    // present.
    double y = box.midY() - content / 2;
    Rect ind{box.midX() - indicator.width / 2, y, indicator.width, indicator.height};
    if (spin) m_spinner->setFrame(ind);
    if (m_custom && m_mode == Mode::CustomView) m_custom->setFrame(ind);
    y += indicator.height + (indicator.height > 0 && ls.height > 0 ? kPadding : 0);
    m_label->setFrame({box.midX() - ls.width / 2, y, ls.width, ls.height});
    y += ls.height + (ds.height > 0 ? kPadding : 0);
    m_details->setFrame({box.midX() - ds.width / 2, y, ds.width, ds.height});
}

void ProgressOverlay::draw(gfx::Canvas& canvas, const Rect& b) {
    if (m_dim) canvas.fillRect(b, Color::white(0, 0.5));
    Rect box = boxRect();
    canvas.fillRoundedRect(box, 10, Color::white(0, 0.8));
    if (m_mode == Mode::Determinate) {
        Rect r{box.midX() - 18.5, m_spinner->frame().y(), 37, 37};
        // The ring sits 12 above the centre when there is a label.
        r = {box.midX() - 18.5, box.midY() - 18.5 - (m_labelText.empty() ? 0 : 12), 37, 37};
        canvas.strokeRoundedRect(r, 18.5, Color::white(), 2);
        // A pie of the progress, drawn as spokes from the centre.
        double p = m_progress.load();
        Point c = r.center();
        const double pi = 3.14159265358979323846;
        // One spoke every 2 degrees: p = 0.25 gives 45 steps and 46 spokes across a quarter turn.
        // The first spoke is drawn even at 0.
        int steps = int(std::ceil(p * 180));
        for (int i = 0; i <= steps; ++i) {
            double a = -pi / 2 + 2 * pi * (double(i) / 180.0);
            canvas.drawLine(c, {c.x + std::cos(a) * 16, c.y + std::sin(a) * 16}, Color::white(), 2);
        }
    }
}

void ProgressOverlay::show(bool animated) {
    // Showing cancels a pending delayed hide.
    if (m_hideTimer) {
        m_hideTimer->invalidate();
        m_hideTimer.reset();
    }
    m_showing = true;
    m_finished = false;
    setNeedsLayout();
    if (animated) {
        Animation::animate(kFadeDuration, 0, AnimationOptions{AnimationCurve::EaseInOut, true}, [this] { setAlpha(1); });
    } else {
        setAlpha(1);
    }
}

void ProgressOverlay::hide(bool animated) {
    if (m_hideTimer) {
        m_hideTimer->invalidate();
        m_hideTimer.reset();
    }
    // A second hide does nothing. The animated fade runs only in a window, and done then sets the
    // alpha to 0. self keeps the overlay alive until the fade ends.
    if (!m_showing) return;
    m_showing = false;
    auto self = std::static_pointer_cast<ProgressOverlay>(shared_from_this());
    if (animated && window()) {
        Animation::animate(kFadeDuration, 0, AnimationOptions{AnimationCurve::EaseInOut, true}, [this] { setAlpha(0.02); },
                           [self](bool) { self->done(); });
    } else {
        setAlpha(0);
        done();
    }
}

void ProgressOverlay::hide(bool animated, double afterDelay) {
    // A non-finite or non-positive delay hides at once. A later delayed hide replaces the earlier
    // timer, and an overlay released first ignores the timer.
    if (!std::isfinite(afterDelay) || afterDelay <= 0) {
        hide(animated);
        return;
    }
    if (m_hideTimer) m_hideTimer->invalidate();
    std::weak_ptr<View> weak = weak_from_this();
    auto delay = std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(afterDelay));
    m_hideTimer = rt::Timer::schedule(delay, false, [weak, animated](rt::Timer&) {
        if (auto self = std::static_pointer_cast<ProgressOverlay>(weak.lock())) {
            self->m_hideTimer.reset();
            self->hide(animated);
        }
    });
}

void ProgressOverlay::done() {
    // self keeps the overlay alive through the removal and the callbacks. The completion is moved
    // out first, so it runs only once even if a callback shows and hides again.
    auto self = std::static_pointer_cast<ProgressOverlay>(shared_from_this());
    setAlpha(0);
    m_finished = true;
    m_spinner->stopAnimating();
    if (m_removeOnHide) removeFromSuperview();
    if (m_completion) {
        auto c = std::move(m_completion);
        m_completion = nullptr;
        c();
    }
    if (on_hidden) on_hidden(*this);
}

bool ProgressOverlay::showWhileExecuting(std::function<void()> work, bool animated, std::function<void()> completion) {
    // Refuses with false while earlier work is running; the completion runs from done when the
    // hide finishes, and null work just hides.
    if (m_running) return false;
    m_running = true;
    m_completion = std::move(completion);
    show(animated);
    auto self = std::static_pointer_cast<ProgressOverlay>(shared_from_this());
    rt::dispatch_async(rt::globalQueue(), [self, work = std::move(work), animated]() mutable {
        if (work) work();
        // The overlay is handed to the main thread so that it is never released on the worker.
        rt::dispatch_async(rt::mainQueue(), [self = std::move(self), animated] {
            self->m_running = false;
            self->hide(animated);
        });
    });
    return true;
}

}  // namespace ui
