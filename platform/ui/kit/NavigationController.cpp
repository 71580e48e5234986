#include "platform/ui/kit/NavigationController.h"

#include "platform/render/Canvas.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/TabBarController.h"

#include <algorithm>

namespace ui {

// ---- NavigationBar ----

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
    setNeedsDisplay();
}

void NavigationBar::setTitleColor(Color c) {
    m_titleColor = c;
    m_title->setTextColor(c);
}

void NavigationBar::setTitleFont(const Font& f) { m_title->setFont(f); }

std::shared_ptr<View> NavigationBar::viewFor(const BarButtonItem& item) {
    if (item.customView) return item.customView;
    auto b = ui::make<Button>();
    if (!item.image.empty()) b->setImage(item.image);
    b->setTitle(item.title);
    b->setTitleColor(Color::fromRGB255(0, 122, 255));
    b->setTitleColor(Color::lightGray(), kStateDisabled);
    b->setTitleFont(systemFont(16));
    b->setEnabled(item.enabled);
    if (item.action) {
        auto act = item.action;
        b->addTarget([act](Control&) { act(); }, kTouchUpInside);
    }
    Size s = b->sizeThatFits({});
    b->setFrame({0, 0, std::max(item.width, s.width + 10), 30});
    return b;
}

void NavigationBar::show(const NavigationItem& item, const std::string* backTitle, std::function<void()> back) {
    for (auto* v : {&m_titleView, &m_left, &m_right}) {
        if (*v) (*v)->removeFromSuperview();
        v->reset();
    }
    m_title->setText(item.title);
    if (item.titleView) {
        m_titleView = item.titleView;
        addSubview(m_titleView);
    }
    m_title->setHidden(m_titleView != nullptr);
    if (item.leftBarButtonItem) {
        m_left = viewFor(*item.leftBarButtonItem);
    } else if (backTitle && !item.hidesBackButton) {
        BarButtonItem b = BarButtonItem::withTitle("< " + (backTitle->empty() ? std::string("Back") : *backTitle), std::move(back));
        m_left = viewFor(b);
    }
    if (item.rightBarButtonItem) m_right = viewFor(*item.rightBarButtonItem);
    if (m_left) addSubview(m_left);
    if (m_right) addSubview(m_right);
    setNeedsLayout();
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
        m_titleView->setFrame({(b.width() - s.width) / 2, (b.height() - s.height) / 2, s.width, s.height});
    }
    m_title->setFrame({b.width() / 2 - half, 0, 2 * half, b.height()});
}

void NavigationBar::draw(gfx::Canvas& canvas, const Rect& b) {
    if (!m_background.empty()) {
        canvas.drawImage(m_background.pixels(), b);
    } else {
        canvas.fillRect(b, m_tint);
        canvas.fillRect({0, b.maxY() - 0.5, b.width(), 0.5}, Color::fromRGB255(178, 178, 178));
    }
}

// ---- NavigationController ----

class NavigationController::Container : public View {
public:
    explicit Container(NavigationController* n) : nav(n) {}
    void layoutSubviews() override {
        if (nav) nav->layoutChildren();
    }
    NavigationController* nav;
};

NavigationController::NavigationController(const Ptr& root) {
    m_bar = ui::make<NavigationBar>();
    if (root) {
        root->setParent(this);
        m_stack.push_back(root);
    }
}

NavigationController::~NavigationController() {
    if (isViewLoaded())
        if (auto c = std::dynamic_pointer_cast<Container>(view())) c->nav = nullptr;
    for (auto& vc : m_stack) vc->setParent(nullptr);
}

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

bool NavigationController::visible() const {
    return appearance() == Appearance::Appeared || appearance() == Appearance::Appearing;
}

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
    if (!m_transitioning && !m_stack.empty()) {
        auto v = m_stack.back()->view();
        if (v->superview() == view().get()) v->setFrame(contentFrame());
    }
    view()->bringSubviewToFront(m_bar.get());
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    (void)animated;
    if (m_barHidden == hidden) return;
    m_barHidden = hidden;
    if (isViewLoaded()) {
        view()->setNeedsLayout();
        layoutChildren();
    }
}

ViewController* NavigationController::visibleViewController() const {
    ViewController* top = topViewController();
    if (!top) return nullptr;
    ViewController* p = top;
    while (p->presentedViewController()) p = p->presentedViewController();
    return p;
}

void NavigationController::updateBar() {
    if (m_stack.empty()) {
        m_bar->show(NavigationItem{}, nullptr, {});
        return;
    }
    ViewController* top = m_stack.back().get();
    std::string backTitle;
    const std::string* back = nullptr;
    if (m_stack.size() > 1) {
        backTitle = m_stack[m_stack.size() - 2]->navigationItem().title;
        back = &backTitle;
    }
    NavigationItem item = top->navigationItem();
    if (item.title.empty()) item.title = top->title();
    m_bar->show(item, back, [this] { popViewController(true); });
}

void NavigationController::applyBottomBar() {
    TabBarController* tab = tabBarController();
    if (!tab) return;
    bool hide = false;
    for (size_t i = 1; i < m_stack.size(); ++i) hide = hide || m_stack[i]->hidesBottomBarWhenPushed();
    tab->setTabBarHidden(hide);
}

void NavigationController::transition(const Ptr& from, const Ptr& to, bool push, bool animated,
                                      std::vector<Ptr> released) {
    auto container = view();
    bool shown = visible() && container->window();
    animated = animated && shown && !m_transitioning;
    updateBar();
    applyBottomBar();
    Rect frame = contentFrame();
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
        if (from && from != to) from->beginAppearance(false, animated);
        if (to && from != to) to->beginAppearance(true, animated);
    }
    auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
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
    tv->setCenter({home.x + (push ? w : -w / 3), home.y});
    Application::shared().beginIgnoringInteractionEvents();
    Animation::animate(kTransitionDuration, [=] {
        tv->setCenter(home);
        fv->setCenter({home.x + (push ? -w / 3 : w), home.y});
    }, [finish](bool f) {
        Application::shared().endIgnoringInteractionEvents();
        finish(f);
    });
}

void NavigationController::pushViewController(const Ptr& vc, bool animated) {
    if (!vc || std::find(m_stack.begin(), m_stack.end(), vc) != m_stack.end()) return;
    if (vc->parentViewController() && vc->parentViewController() != this) return;
    Ptr from = m_stack.empty() ? nullptr : m_stack.back();
    vc->setParent(this);
    m_stack.push_back(vc);
    if (!isViewLoaded()) return;
    transition(from, vc, true, animated, {});
}

NavigationController::Ptr NavigationController::popViewController(bool animated) {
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
