/*
 * Keeps a pull-to-refresh control as the first subview of a scroll view and follows that view
 * through a scroll observer. The static adders remove any control of the same position, make a new
 * one and attach it. Attaching records the scroll view weakly, inserts the control and places it.
 * On each scroll event the control is re-placed and, unless refreshing, the pull past the content
 * edge decides between Idle and Pulling. Refreshing adds kHeight to the matching content inset so
 * the control stays in view, and ending takes that back and clamps the offset.
 */
#include "platform/ui/kit/RefreshControl.h"

#include "platform/runtime/RunLoop.h"

namespace ui {

RefreshControl::RefreshControl(Position position, std::function<void()> handler)
    : View(Rect{0, 0, 320, kHeight}), m_position(position), m_handler(std::move(handler)) {
    setBackgroundColor(Color::clear());
    setAutoresizingMask(kFlexibleWidth);
    // The titles are indexed by State's value: Idle, Pulling, Refreshing.
    m_titles[0] = position == Position::Header ? "Pull down to refresh" : "Pull up to load more";
    m_titles[1] = "Release to refresh";
    m_titles[2] = "Loading...";
    m_label = ui::make<Label>();
    m_label->setFont(systemFont(13));
    m_label->setTextColor(Color::darkGray());
    m_label->setTextAlignment(TextAlignment::Center);
    m_label->setBackgroundColor(Color::clear());
    m_label->setText(m_titles[0]);
    addSubview(m_label);
    m_spinner = ui::make<ActivityIndicator>(ActivityIndicator::Style::Gray);
    addSubview(m_spinner);
}

RefreshControl::~RefreshControl() {
    // The observer's closure holds this control only weakly, so without this it would stay
    // registered and do nothing.
    if (auto sv = std::static_pointer_cast<ScrollView>(m_scroll.lock())) sv->removeScrollObserver(m_observer);
}

std::shared_ptr<RefreshControl> RefreshControl::of(ScrollView& sv, Position position) {
    for (auto& s : sv.subviews())
        if (auto rc = std::dynamic_pointer_cast<RefreshControl>(s); rc && rc->position() == position) return rc;
    return nullptr;
}

std::shared_ptr<RefreshControl> RefreshControl::addHeader(ScrollView& sv, std::function<void()> handler) {
    if (auto old = of(sv, Position::Header)) old->removeFromSuperview();
    auto rc = ui::make<RefreshControl>(Position::Header, std::move(handler));
    rc->attach(sv);
    return rc;
}

std::shared_ptr<RefreshControl> RefreshControl::addFooter(ScrollView& sv, std::function<void()> handler) {
    if (auto old = of(sv, Position::Footer)) old->removeFromSuperview();
    auto rc = ui::make<RefreshControl>(Position::Footer, std::move(handler));
    rc->attach(sv);
    return rc;
}

void RefreshControl::attach(ScrollView& sv) {
    m_scroll = sv.weak_from_this();
    // Index 0 puts the control behind the scroll view's other subviews.
    sv.insertSubview(shared_from_this(), 0);
    std::weak_ptr<View> weak = weak_from_this();
    // The weak capture keeps the scroll view's observer map from holding the control alive.
    m_observer = sv.addScrollObserver([weak](ScrollView& s, ScrollEvent e) {
        if (auto self = std::static_pointer_cast<RefreshControl>(weak.lock())) self->scrolled(s, e);
    });
    place();
}

void RefreshControl::place() {
    auto sv = std::static_pointer_cast<ScrollView>(m_scroll.lock());
    if (!sv) return;
    double w = sv->bounds().width();
    if (m_position == Position::Header) {
        setFrame({0, -kHeight, w, kHeight});
    } else {
        // The footer sits after the content or, when the content is shorter, at the bottom of the
        // visible area less the insets and this control's own height. Example: content 300 high,
        // bounds 600, insets 0 gives y = max(300, 600) = 600.
        double y = std::max(sv->contentSize().height, sv->bounds().height() - sv->contentInset().top -
                                                           (m_insetAdded ? kHeight : 0) - sv->contentInset().bottom);
        setFrame({0, y, w, kHeight});
    }
}

void RefreshControl::layoutSubviews() {
    Rect b = bounds();
    m_label->setFrame({0, 0, b.width(), b.height()});
    Size s = m_spinner->sizeThatFits({});
    // The spinner sits 90 points left of the centre, beside the centred text, and is centred
    // vertically.
    m_spinner->setFrame({b.width() / 2 - 90, (b.height() - s.height) / 2, s.width, s.height});
}

void RefreshControl::setTitle(const std::string& title, State state) {
    // Only the current state's title is shown, so another state's new title appears only once that
    // state is entered.
    m_titles[int(state)] = title;
    m_label->setText(m_titles[int(m_state)]);
}

void RefreshControl::setState(State s) {
    m_state = s;
    m_label->setText(m_titles[int(s)]);
}

void RefreshControl::scrolled(ScrollView& sv, ScrollEvent e) {
    if (e == ScrollEvent::DidScroll) place();
    // While refreshing, a pull neither changes the state nor starts another refresh.
    if (m_state == State::Refreshing) return;
    double top = -sv.contentInset().top;
    double pulled;
    if (m_position == Position::Header) {
        // With a top inset of 0 and offset −70, pulled is 70, past kHeight 60, so dragging shows
        // Pulling.
        pulled = top - sv.contentOffset().y;
    } else {
        double maxY = sv.maximumContentOffset().y;
        pulled = sv.contentOffset().y - maxY;
    }
    if (e == ScrollEvent::DidScroll && sv.isDragging()) {
        setState(pulled >= kHeight ? State::Pulling : State::Idle);
    } else if (e == ScrollEvent::DidEndDragging) {
        // Letting go while Pulling starts the refresh; any other release returns to Idle.
        if (m_state == State::Pulling) beginRefreshing();
        else setState(State::Idle);
    }
}

void RefreshControl::showRefreshing(bool on) {
    auto sv = std::static_pointer_cast<ScrollView>(m_scroll.lock());
    if (on) {
        m_spinner->startAnimating();
        // The flag keeps the inset from being added twice.
        if (sv && !m_insetAdded) {
            m_insetAdded = true;
            EdgeInsets in = sv->contentInset();
            if (m_position == Position::Header) in.top += kHeight;
            else in.bottom += kHeight;
            sv->setContentInset(in);
            // The header animates the content down to reveal itself, unless a finger is still
            // dragging it.
            if (m_position == Position::Header && !sv->isDragging())
                sv->setContentOffset({sv->contentOffset().x, -in.top}, true);
        }
    } else {
        m_spinner->stopAnimating();
        if (sv && m_insetAdded) {
            m_insetAdded = false;
            EdgeInsets in = sv->contentInset();
            if (m_position == Position::Header) in.top -= kHeight;
            else in.bottom -= kHeight;
            sv->setContentInset(in);
            Point c = sv->contentOffset();
            Point mn = sv->minimumContentOffset(), mx = sv->maximumContentOffset();
            // Removing the inset can leave the offset past its new limits; it is clamped and
            // animated back.
            Point target{std::clamp(c.x, mn.x, mx.x), std::clamp(c.y, mn.y, mx.y)};
            if (target != c) sv->setContentOffset(target, true);
        }
    }
    // The footer's place depends on m_insetAdded, so it is placed after the flag changes.
    place();
}

void RefreshControl::startAnimating() {
    if (m_state == State::Refreshing) return;
    // Same look as beginRefreshing, but the handler is neither run nor counted.
    setState(State::Refreshing);
    showRefreshing(true);
}

void RefreshControl::beginRefreshing() {
    if (m_state == State::Refreshing) return;
    setState(State::Refreshing);
    showRefreshing(true);
    ++m_runs;
    // Keeps the control alive while the handler runs, even if the handler removes it.
    auto keep = shared_from_this();
    if (m_handler) {
        // A copy is called so the handler may replace itself through setActionHandler.
        auto h = m_handler;
        h();
    }
}

void RefreshControl::endRefreshing() {
    if (m_state != State::Refreshing) return;
    setState(State::Idle);
    showRefreshing(false);
}

}  // namespace ui
