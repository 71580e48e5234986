/*
 * Keeps a stack of child controllers and shows the last one's view in a container under a
 * navigation bar. Push, pop, pop-to and set-all change the stack first. When the view is loaded,
 * they hand the old and new top to transition. Transition refreshes the bar, places the new view
 * and sends the begin-appearance calls, then either finishes at once or slides both views and
 * finishes when the animation ends. The finish step takes the old view out, sends the
 * end-appearance calls and clears the parent of released controllers that are no longer in the
 * stack. The container calls back into layoutChildren on each layout pass, and rotation and
 * appearance calls are forwarded to the top controller.
 */
#include "platform/ui/kit/NavigationController.h"

#include "platform/render/Canvas.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace ui {

// The root view passes its layout pass to the controller; the destructor clears nav, so a
// container that outlives its controller lays out nothing.
class NavigationController::Container : public View {
public:
    explicit Container(NavigationController* n) : nav(n) {}
    void layoutSubviews() override {
        if (nav) nav->layoutChildren();
    }
    NavigationController* nav;
};

// A given root becomes the only stack entry, parented to this controller; the bar is made now, but
// the container that holds it waits for loadView.
NavigationController::NavigationController(const Ptr& root) {
    m_bar = ui::make<NavigationBar>();
    if (root) {
        root->setParent(this);
        m_stack.push_back(root);
    }
}

NavigationController::~NavigationController() {
    // The container may still be held elsewhere after this controller is gone, so its back pointer
    // is cleared.
    if (isViewLoaded())
        if (auto c = std::dynamic_pointer_cast<Container>(view())) c->nav = nullptr;
    for (auto& vc : m_stack) vc->setParent(nullptr);
}

// The container fills the screen and clips the sliding views. Only the top controller's view is
// inserted, at index 0 beneath the bar; lower entries' views are asked for only when they become
// the top again.
void NavigationController::loadView() {
    auto v = std::make_shared<Container>(this);
    v->setFrame(Screen::main().bounds());
    v->setBackgroundColor(Color::white());
    v->setClipsToBounds(true);
    v->addSubview(m_bar);
    setView(v);
    if (!m_stack.empty()) {
        auto top = m_stack.back()->view();
        v->insertSubview(top, 0);
    }
    updateBar();
    layoutChildren();
}

// Appearing counts as visible, so a move made while this controller is still appearing sends
// appearance calls to its children.
bool NavigationController::visible() const {
    return appearance() == Appearance::Appeared || appearance() == Appearance::Appearing;
}

// Example: a status bar of 20, a bar kHeight of 44 and bounds of 320×480 give top 64 and {0, 64,
// 320, 416}; the height never goes below 0.
Rect NavigationController::contentFrame() {
    Rect b = view()->bounds();
    if (m_barHidden) return b;
    double top = Application::shared().statusBarHeight() + NavigationBar::kHeight;
    return {0, top, b.width(), std::max(0.0, b.height() - top)};
}

void NavigationController::layoutChildren() {
    Rect b = view()->bounds();
    m_bar->setFrame({0, Application::shared().statusBarHeight(), b.width(), NavigationBar::kHeight});
    m_bar->setHidden(m_barHidden);
    // During a slide the top view's frame belongs to the animation, and only a view that is a
    // direct subview of the container is reframed.
    if (!m_transitioning && !m_stack.empty()) {
        auto v = m_stack.back()->view();
        if (v->superview() == view().get()) v->setFrame(contentFrame());
    }
    view()->bringSubviewToFront(m_bar.get());
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    // Nothing changes when the value is the same, so there is no layout and no cross fade.
    if (m_barHidden == hidden) return;
    m_barHidden = hidden;
    if (isViewLoaded()) {
        view()->setNeedsLayout();
        if (animated) Animation::crossFade(*view());
        layoutChildren();
    }
}

// Follows the chain of presented controllers up from the top of the stack; null when the stack is
// empty.
ViewController* NavigationController::visibleViewController() const {
    ViewController* top = topViewController();
    if (!top) return nullptr;
    ViewController* p = top;
    while (p->presentedViewController()) p = p->presentedViewController();
    return p;
}

void NavigationController::updateBar() {
    // An empty stack shows an empty item with no back button and no back action.
    if (m_stack.empty()) {
        m_bar->show(NavigationItem{}, nullptr, {});
        return;
    }
    ViewController* top = m_stack.back().get();
    std::string backTitle;
    const std::string* back = nullptr;
    if (m_stack.size() > 1) {
        // The back title is the previous controller's item title only, without the title()
        // fallback the top item gets; backTitle lives until show returns.
        backTitle = m_stack[m_stack.size() - 2]->navigationItem().title;
        back = &backTitle;
    }
    NavigationItem item = top->navigationItem();
    if (item.title.empty()) item.title = top->title();
    // The back button pops with animation.
    m_bar->show(item, back, [this] { popViewController(true); });
}

void NavigationController::applyBottomBar() {
    if (auto* p = parentViewController()) p->childBottomBarChanged(*this);
}

// The loop starts at 1, so the root's flag never counts; any controller pushed above it that asks
// is enough to hide the bottom bar.
bool NavigationController::wantsBottomBarHidden() const {
    for (size_t i = 1; i < m_stack.size(); ++i)
        if (m_stack[i]->hidesBottomBarWhenPushed()) return true;
    return false;
}

void NavigationController::tabReselected() { popToRootViewController(true); }

void NavigationController::transition(const Ptr& from, const Ptr& to, bool push, bool animated,
                                      std::vector<Ptr> released) {
    // shown gates the appearance calls: the controller must be visible and its container must be
    // in a window.
    auto container = view();
    bool shown = visible() && container->window();
    // A move asked for while another one slides goes at once; the sliding one ends first, where it
    // was going, so that its end (which takes the view it leaves out of the container) can't come
    // later and take away the view this move shows.
    animated = animated && shown && !m_transitioning;
    if (auto running = std::exchange(m_endTransition, {}).lock()) (*running)(true);
    updateBar();
    applyBottomBar();
    Rect frame = contentFrame();
    // On push the new view goes above the old one, and on pop it goes beneath the old one, which
    // slides off over it. Without the old view in the container, the new view goes to index 0.
    if (to) {
        auto tv = to->view();
        tv->setFrame(frame);
        if (from && from->isViewLoaded() && from->view()->superview() == container.get()) {
            if (push) container->insertSubviewAbove(tv, from->view().get());
            else container->insertSubviewBelow(tv, from->view().get());
        } else {
            container->insertSubview(tv, 0);
        }
    }
    container->bringSubviewToFront(m_bar.get());
    if (shown) {
        // from != to keeps a controller that stays on top (as setViewControllers can leave it)
        // from getting both a disappear and an appear.
        if (from && from != to) from->beginAppearance(false, animated);
        if (to && from != to) to->beginAppearance(true, animated);
    }
    // The strong pointer keeps the controller alive until finish has run.
    auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
    // The new view is reframed with the content frame as it is at the end, since the bounds or the
    // bar may have changed during the slide. Released controllers keep their parent when they are
    // back in the stack by then, for example pushed again.
    auto finish = [self, from, to, shown, released](bool) {
        self->m_transitioning = false;
        if (from && from != to && from->isViewLoaded()) {
            from->view()->removeFromSuperview();
            from->view()->setTransform(Affine::identity());
        }
        if (to) to->view()->setFrame(self->contentFrame());
        if (shown && from != to) {
            if (from) from->endAppearance();
            if (to) to->endAppearance();
        }
        for (auto& r : released)
            if (std::find(self->m_stack.begin(), self->m_stack.end(), r) == self->m_stack.end()) r->setParent(nullptr);
    };
    if (!animated || !from || !to || from == to) {
        finish(true);
        return;
    }
    m_transitioning = true;
    double w = frame.width();
    auto fv = from->view(), tv = to->view();
    Point home = frame.center();
    // Example with w = 320: on push the new view starts 320 to the right and the old one ends
    // about 106.7 to the left; on pop the new view starts 106.7 to the left and the old one leaves
    // 320 to the right.
    tv->setCenter({home.x + (push ? w : -w / 3), home.y});
    // Touches are ignored for the length of the slide; the end closure turns them back on exactly
    // once.
    Application::shared().beginIgnoringInteractionEvents();
    // The slide ends once: when its animation does, or earlier when the next move comes. (The
    // animation holds its end; the controller only looks at it.)
    auto end = std::make_shared<std::function<void(bool)>>([ended = false, finish](bool f) mutable {
        if (ended) return;
        ended = true;
        Application::shared().endIgnoringInteractionEvents();
        finish(f);
    });
    // The weak pointer lets only the animation's completion own the end, so it expires as soon as
    // that completion is gone.
    m_endTransition = end;
    Animation::animate(kTransitionDuration, [=] {
        tv->setCenter(home);
        fv->setCenter({home.x + (push ? -w / 3 : w), home.y});
    }, [end](bool f) { (*end)(f); });
}

void NavigationController::pushViewController(const Ptr& vc, bool animated) {
    // A null controller, one already in the stack, or one with another parent is ignored. Without
    // a loaded view the push is only recorded, and loadView shows it later.
    if (!vc || std::find(m_stack.begin(), m_stack.end(), vc) != m_stack.end()) return;
    if (vc->parentViewController() && vc->parentViewController() != this) return;
    Ptr from = m_stack.empty() ? nullptr : m_stack.back();
    vc->setParent(this);
    m_stack.push_back(vc);
    if (!isViewLoaded()) return;
    transition(from, vc, true, animated, {});
}

NavigationController::Ptr NavigationController::popViewController(bool animated) {
    // The root is never popped. The popped controller goes in the released list, so it loses its
    // parent when the move finishes unless it has been pushed again.
    if (m_stack.size() <= 1) return nullptr;
    Ptr from = m_stack.back();
    m_stack.pop_back();
    if (isViewLoaded()) transition(from, m_stack.back(), false, animated, {from});
    else from->setParent(nullptr);
    return from;
}

std::vector<NavigationController::Ptr> NavigationController::popToViewController(const ViewController* target,
                                                                                 bool animated) {
    auto it = std::find_if(m_stack.begin(), m_stack.end(), [&](const Ptr& p) { return p.get() == target; });
    // A target that is not in the stack or is already on top gives an empty result; the popped
    // controllers come back in stack order, lowest first.
    if (it == m_stack.end() || it + 1 == m_stack.end()) return {};
    std::vector<Ptr> popped(it + 1, m_stack.end());
    Ptr from = m_stack.back();
    m_stack.erase(it + 1, m_stack.end());
    if (isViewLoaded()) {
        transition(from, m_stack.back(), false, animated, popped);
    } else {
        for (auto& p : popped) p->setParent(nullptr);
    }
    return popped;
}

std::vector<NavigationController::Ptr> NavigationController::popToRootViewController(bool animated) {
    if (m_stack.empty()) return {};
    return popToViewController(m_stack.front().get(), animated);
}

void NavigationController::setViewControllers(std::vector<Ptr> vcs, bool animated) {
    // Null entries are dropped and duplicates are kept. The move always runs in the push
    // direction. Old controllers lose their parent only when they are not in the new stack.
    vcs.erase(std::remove(vcs.begin(), vcs.end(), nullptr), vcs.end());
    Ptr from = m_stack.empty() ? nullptr : m_stack.back();
    std::vector<Ptr> old = m_stack;
    m_stack = std::move(vcs);
    for (auto& v : m_stack) v->setParent(this);
    if (isViewLoaded()) {
        transition(from, m_stack.empty() ? nullptr : m_stack.back(), true, animated, old);
    } else {
        for (auto& r : old)
            if (std::find(m_stack.begin(), m_stack.end(), r) == m_stack.end()) r->setParent(nullptr);
    }
}

void NavigationController::viewWillAppear(bool animated) {
    // The appearance calls go to the top controller only.
    if (auto* t = topViewController()) t->beginAppearance(true, animated);
}
void NavigationController::viewDidAppear(bool) {
    if (auto* t = topViewController()) t->endAppearance();
}
void NavigationController::viewWillDisappear(bool animated) {
    if (auto* t = topViewController()) t->beginAppearance(false, animated);
}
void NavigationController::viewDidDisappear(bool) {
    if (auto* t = topViewController()) t->endAppearance();
}

bool NavigationController::shouldAutorotate() {
    // While this controller presents another, the base class answers instead of the top child.
    if (presentedViewController()) return ViewController::shouldAutorotate();
    auto* t = topViewController();
    return t ? t->shouldAutorotate() : ViewController::shouldAutorotate();
}

unsigned NavigationController::supportedOrientations() {
    if (presentedViewController()) return ViewController::supportedOrientations();
    auto* t = topViewController();
    return t ? t->supportedOrientations() : ViewController::supportedOrientations();
}

void NavigationController::willRotateToOrientation(Orientation to, double d) {
    ViewController::willRotateToOrientation(to, d);
    if (auto* t = topViewController()) t->willRotateToOrientation(to, d);
}

void NavigationController::willAnimateRotationToOrientation(Orientation to, double d) {
    ViewController::willAnimateRotationToOrientation(to, d);
    if (isViewLoaded()) {
        // The container is laid out at its new size before the top controller prepares its own
        // rotation animation.
        view()->layoutIfNeeded();
        layoutChildren();
    }
    if (auto* t = topViewController()) t->willAnimateRotationToOrientation(to, d);
}

void NavigationController::didRotateFromOrientation(Orientation from) {
    ViewController::didRotateFromOrientation(from);
    if (auto* t = topViewController()) t->didRotateFromOrientation(from);
}

}  // namespace ui
