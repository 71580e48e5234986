#include "platform/ui/kit/Toast.h"

#include "platform/runtime/Timer.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Control.h"
#include "platform/ui/kit/ScrollView.h"

#include <chrono>
#include <cmath>
#include <functional>

namespace ui {

Toast::Toast(const std::string& text, double maxWidth) : m_text(text) {
    setBackgroundColor(Color::white(0, 0.8));
    setCornerRadius(10);
    setUserInteractionEnabled(false);
    m_label = ui::make<Label>();
    m_label->setText(text);
    m_label->setFont(systemFont(16));
    m_label->setTextColor(Color::white());
    m_label->setNumberOfLines(0);
    m_label->setTextAlignment(TextAlignment::Center);
    m_label->setBackgroundColor(Color::clear());
    Size s = m_label->sizeThatFits({std::max(10.0, maxWidth - 2 * kMargin), 0});
    s.width = std::min(s.width, std::max(10.0, maxWidth - 2 * kMargin));
    m_label->setFrame({kMargin, kMargin, s.width, s.height});
    setFrame({0, 0, s.width + 2 * kMargin, s.height + 2 * kMargin});
    addSubview(m_label);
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

std::shared_ptr<Toast> Toast::show(View& view, const std::string& text, double duration, const std::string& position) {
    Rect b = view.bounds();
    auto t = ui::make<Toast>(text, b.width() * 0.8);
    t->m_position = position;
    Size s = t->bounds().size;
    double y;
    if (position == "top") y = b.y() + 10 + s.height / 2;
    else if (position == "center") y = b.midY();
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
        auto self = weak.lock();
        if (!self) return;
        Animation::animate(kFade, [self] { self->setAlpha(0); }, [self](bool) { self->removeFromSuperview(); });
    });
    return t;
}

}  // namespace ui
