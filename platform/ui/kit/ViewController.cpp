/*
 * Manages a controller's view: it is loaded lazily from a layout resource or made as a plain white
 * screen-sized view. The controller passes navigation item changes to its navigation controller,
 * tracks appearance, presents other controllers over the window, swaps a window's root and spreads
 * memory warnings. Appearance runs in pairs: beginAppearance moves to Appearing or Disappearing
 * and calls the will-hook, and endAppearance turns that into Appeared or Disappeared and calls the
 * did-hook. A repeated begin in the same direction is ignored. A presentation links m_presented
 * and m_presenting, and the presented view is added to the window rather than to the presenter's
 * view.
 */
#include "platform/ui/kit/ViewController.h"

#include "platform/runtime/Bundle.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/kit/Kit.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TabBarController.h"
#include "platform/ui/kit/TableView.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace ui {

ViewController::ViewController() = default;

ViewController::ViewController(std::string layoutName) : m_layoutName(std::move(layoutName)) {}

ViewController::~ViewController() {
    // The presented controller loses its back pointer and its view leaves the window, so nothing
    // points to this controller after it is gone.
    if (m_presented) {
        m_presented->m_presenting = nullptr;
        if (auto v = m_presented->m_view) v->removeFromSuperview();
    }
}

std::shared_ptr<View> ViewController::view() {
    // m_loading stops re-entry: a view() call made during loadView answers the still-null view.
    // viewDidLoad runs once, after a view exists.
    if (!m_view && !m_loading) {
        m_loading = true;
        loadView();
        if (!m_view) m_view = ui::make<View>(Screen::main().bounds());
        m_loading = false;
        viewDidLoad();
    }
    return m_view;
}

void ViewController::setView(std::shared_ptr<View> v) { m_view = std::move(v); }

void ViewController::loadView() {
    // Without a layout name, the view is a white view the size of the screen.
    if (m_layoutName.empty()) {
        auto v = ui::make<View>(Screen::main().bounds());
        v->setBackgroundColor(Color::white());
        m_view = v;
        return;
    }
    registerKitClasses();
    // Only object 0 of the resource is built, with this controller as owner of its outlets.
    m_view = loadChosenObject(m_layoutName, this, 0, &m_layoutError);
    if (!m_view) {
        // A failed load keeps its message in m_layoutError, prints it to stderr and falls back to
        // a white view, so view() still answers a view.
        if (m_layoutError.empty()) m_layoutError = "layout resource " + m_layoutName + " has no view";
        std::fprintf(stderr, "ViewController: %s\n", m_layoutError.c_str());
        auto v = ui::make<View>(Screen::main().bounds());
        v->setBackgroundColor(Color::white());
        m_view = v;
    }
}

std::shared_ptr<View> ViewController::loadChosenObject(const std::string& name, LayoutOwner* owner, int index,
                                                      std::string* error) {
    // Only the chosen object is built and bound: the outlets of another object (a cell, say) must
    // not overwrite those of the view that is shown.
    auto path = rt::Bundle::main().pathForResource(name, "json");
    // The error is cleared first, so a stale message never survives a new call.
    if (error) error->clear();
    if (!path || index < 0) {
        if (error) *error = "no layout resource " + name;
        return nullptr;
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(*path, ec);
    // An unreadable or oversized file answers null with the error left empty. loadView then
    // reports that the resource has no view.
    if (ec || size > Layout::kMaxFileBytes) return nullptr;
    std::ifstream in(*path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The JSON is parsed without exceptions; invalid text yields a discarded value.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return nullptr;
    const nlohmann::json* objects = &doc;
    // A resource is either an array of objects or an object holding one under "objects".
    if (doc.is_object()) {
        auto it = doc.find("objects");
        if (it == doc.end()) return nullptr;
        objects = &*it;
    }
    if (!objects->is_array() || size_t(index) >= objects->size()) return nullptr;
    // The chosen object is wrapped as a one-element document, so object(0) of the result is that
    // object.
    nlohmann::json one = {{"objects", nlohmann::json::array({(*objects)[size_t(index)]})}};
    LayoutResult r = Layout::loadString(one.dump(), owner);
    for (auto& w : r.warnings) std::fprintf(stderr, "layout %s: %s\n", name.c_str(), w.c_str());
    if (!r.ok && error) *error = "layout " + name + ": " + r.error;
    return r.object(0);
}

void ViewController::setTitle(const std::string& t) {
    m_title = t;
    m_navItem.title = t;
    // The tab title follows the title only while it is empty, so a tab title that was set
    // explicitly stays.
    if (m_tabItem.title.empty()) m_tabItem.title = t;
    refreshNavigationBar();
}

void ViewController::refreshNavigationBar() {
    // Only the top controller's item is on the bar, so other controllers just store the change.
    if (auto* nav = navigationController(); nav && nav->topViewController() == this) nav->updateBar();
}

void ViewController::setLeftBarButtonItem(std::optional<BarButtonItem> item, bool animated) {
    if (animated) fadeNavigationBar();
    m_navItem.leftBarButtonItem = std::move(item);
    refreshNavigationBar();
}

void ViewController::setRightBarButtonItem(std::optional<BarButtonItem> item, bool animated) {
    if (animated) fadeNavigationBar();
    m_navItem.rightBarButtonItem = std::move(item);
    refreshNavigationBar();
}

void ViewController::fadeNavigationBar() {
    if (auto* nav = navigationController(); nav && nav->topViewController() == this && nav->isViewLoaded())
        Animation::crossFade(nav->navigationBar());
}

void ViewController::setTitleView(std::shared_ptr<View> v) {
    m_navItem.titleView = std::move(v);
    refreshNavigationBar();
}

void ViewController::setHidesBackButton(bool hides, bool animated) {
    if (animated) fadeNavigationBar();
    m_navItem.hidesBackButton = hides;
    refreshNavigationBar();
}

Orientation ViewController::interfaceOrientation() const { return Application::shared().statusBarOrientation(); }

NavigationController* ViewController::navigationController() const {
    // Answers the nearest ancestor of that type, or null.
    for (ViewController* p = m_parent; p; p = p->m_parent)
        if (auto* n = dynamic_cast<NavigationController*>(p)) return n;
    return nullptr;
}

TabBarController* ViewController::tabBarController() const {
    for (ViewController* p = m_parent; p; p = p->m_parent)
        if (auto* t = dynamic_cast<TabBarController*>(p)) return t;
    return nullptr;
}

void ViewController::beginAppearance(bool appearing, bool animated) {
    // The view is loaded first, so the will-hooks can always reach it.
    view();
    if (appearing) {
        if (m_appearance == Appearance::Appeared || m_appearance == Appearance::Appearing) return;
        m_appearance = Appearance::Appearing;
        m_pendingAnimated = animated;
        viewWillAppear(animated);
    } else {
        if (m_appearance == Appearance::Disappeared || m_appearance == Appearance::Disappearing) return;
        m_appearance = Appearance::Disappearing;
        m_pendingAnimated = animated;
        viewWillDisappear(animated);
    }
}

void ViewController::endAppearance() {
    // m_pendingAnimated carries the animated flag from beginAppearance. Without a pending begin,
    // nothing happens.
    if (m_appearance == Appearance::Appearing) {
        m_appearance = Appearance::Appeared;
        viewDidAppear(m_pendingAnimated);
    } else if (m_appearance == Appearance::Disappearing) {
        m_appearance = Appearance::Disappeared;
        viewDidDisappear(m_pendingAnimated);
    }
}

void ViewController::willRotateToOrientation(Orientation to, double duration) {
    if (m_presented) m_presented->willRotateToOrientation(to, duration);
}

void ViewController::willAnimateRotationToOrientation(Orientation to, double duration) {
    if (m_presented) {
        // The presented view is refitted to the window's bounds before the presented controller
        // rotates.
        if (auto* w = hostWindow(); w && m_presented->m_view) m_presented->m_view->setFrame(w->bounds());
        m_presented->willAnimateRotationToOrientation(to, duration);
    }
}

void ViewController::didRotateFromOrientation(Orientation from) {
    if (m_presented) m_presented->didRotateFromOrientation(from);
}

Window* ViewController::hostWindow() {
    // Looks at this controller's window first, then the nearest ancestor's, then the key window.
    if (m_view && m_view->window()) return m_view->window();
    for (ViewController* p = m_parent; p; p = p->m_parent)
        if (p->m_view && p->m_view->window()) return p->m_view->window();
    return Application::shared().keyWindow();
}

void ViewController::presentViewController(const Ptr& vc, bool animated, std::function<void()> completion) {
    // Refuses a null controller, this controller itself, a second presentation, or a controller
    // already presented elsewhere.
    if (!vc || vc.get() == this || m_presented || vc->m_presenting) return;
    Window* w = hostWindow();
    if (!w) return;
    // The controller at the top of the presentation chain presents it.
    m_presented = vc;
    vc->m_presenting = this;
    auto v = vc->view();
    Rect b = w->bounds();
    v->setFrame(b);
    w->addSubview(v);
    vc->beginAppearance(true, animated);
    // The root of this controller's parent chain is told it disappears, since the presented view
    // covers it.
    ViewController* covered = m_parent ? m_parent : this;
    while (covered->m_parent) covered = covered->m_parent;
    covered->beginAppearance(false, animated);
    auto self = shared_from_this();
    auto finish = [self, vc, covered, completion](bool) {
        vc->endAppearance();
        covered->endAppearance();
        if (completion) completion();
    };
    if (animated) {
        // The view starts one window-height below and slides up to the centre. In a 320×480 window
        // it moves from centre y 720 to 240. Interaction events are ignored until the animation's
        // completion.
        v->setCenter({b.midX(), b.midY() + b.height()});
        Application::shared().beginIgnoringInteractionEvents();
        Animation::animate(kTransitionDuration, [v, b] { v->setCenter(b.center()); }, [finish](bool f) {
            Application::shared().endIgnoringInteractionEvents();
            finish(f);
        });
    } else {
        finish(true);
    }
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    // This controller's presentation, else the one that shows it (or a container holding it).
    ViewController* presenter = m_presented ? this : nullptr;
    for (ViewController* p = this; p && !presenter; p = p->m_parent)
        if (p->m_presenting) presenter = p->m_presenting;
    if (!presenter || !presenter->m_presented) return;
    Ptr vc = presenter->m_presented;
    auto v = vc->m_view;
    ViewController* covered = presenter;
    while (covered->m_parent) covered = covered->m_parent;
    vc->beginAppearance(false, animated);
    covered->beginAppearance(true, animated);
    auto keepPresenter = presenter->shared_from_this();
    auto finish = [keepPresenter, vc, v, covered, completion](bool) {
        if (v) v->removeFromSuperview();
        // m_presented is cleared only if it still holds this controller, so a presentation made
        // meanwhile is kept.
        if (keepPresenter->m_presented == vc) keepPresenter->m_presented.reset();
        vc->m_presenting = nullptr;
        vc->endAppearance();
        covered->endAppearance();
        if (completion) completion();
    };
    // The view slides down only when it still has a superview; otherwise the dismissal finishes at
    // once.
    if (animated && v && v->superview()) {
        Rect b = v->superview()->bounds();
        Application::shared().beginIgnoringInteractionEvents();
        Animation::animate(kTransitionDuration, [v, b] { v->setCenter({b.midX(), b.midY() + b.height()}); },
                           [finish](bool f) {
                               Application::shared().endIgnoringInteractionEvents();
                               finish(f);
                           });
    } else {
        finish(true);
    }
}

void ViewController::setRootViewController(Window& window, const Ptr& vc) {
    auto* oldRaw = dynamic_cast<ViewController*>(window.rootController());
    // The old root is held so it survives being replaced. A root that is not a ViewController
    // counts as none.
    Ptr keep = oldRaw ? oldRaw->shared_from_this() : nullptr;
    ViewController* old = keep.get();
    if (old == vc.get()) return;
    // Both will-hooks run before the swap and both did-hooks after it.
    if (old) old->beginAppearance(false, false);
    if (vc) vc->beginAppearance(true, false);
    window.setRootController(vc);
    if (old) old->endAppearance();
    if (vc) vc->endAppearance();
}

void ViewController::sendMemoryWarning(ViewController& root) {
    // Depth-first: the controller, then each child, then its presented chain.
    root.didReceiveMemoryWarning();
    for (auto& c : root.childControllers())
        if (c) sendMemoryWarning(*c);
    if (root.m_presented) sendMemoryWarning(*root.m_presented);
}

}  // namespace ui
