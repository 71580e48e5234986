/*
 * TabBar splits its width into equal columns, one per item, and reports the column that was tapped
 * through on_select. TabBarController owns the child controllers and builds the bar's items from
 * each child's tabBarItem. It keeps the selected child's view at the bottom of its Container view,
 * under the bar, and the Container's layoutSubviews calls back into layoutChildren. A tap goes
 * from TabBar::touchesEnded to tapped and then to setSelectedIndex, which swaps the child views
 * and, while the controller is visible, wraps the swap in begin/endAppearance calls. The
 * controller's own appearance and rotation calls are forwarded to the selected child.
 */
#include "platform/ui/kit/TabBarController.h"

#include "platform/render/Canvas.h"
#include "platform/render/Fonts.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"

namespace ui {

// ---- TabBar ----

TabBar::TabBar() : View(Rect{0, 0, 320, kHeight}) { setBackgroundColor(Color::fromRGB255(247, 247, 247)); }

// The bar's selected index is left as it is here; updateItems sets it straight after setting the
// items.
void TabBar::setItems(std::vector<TabBarItem> items) {
    m_items = std::move(items);
    setNeedsDisplay();
}

void TabBar::setSelectedIndex(int i) {
    m_selected = i;
    setNeedsDisplay();
}

void TabBar::setBackgroundImage(const Image& image) {
    m_background = image;
    setNeedsDisplay();
}

// Any state with the kStateSelected bit sets the selected colour; every other value, kStateNormal
// included, sets the normal colour.
void TabBar::setTitleColor(Color c, unsigned state) {
    if (state & kStateSelected) m_selectedColor = c;
    else m_normalColor = c;
    setNeedsDisplay();
}

Color TabBar::titleColor(unsigned state) const { return (state & kStateSelected) ? m_selectedColor : m_normalColor; }

// The width is split evenly, so a 320-point bar with 4 items has 80-point columns and item 2
// starts at x=160. An out-of-range index gives an empty Rect, which touchesEnded can never match.
Rect TabBar::itemRect(int i) const {
    if (m_items.empty() || i < 0 || size_t(i) >= m_items.size()) return {};
    double w = bounds().width() / double(m_items.size());
    return {w * i, 0, w, bounds().height()};
}

// Without a background image, only a half-point grey line is drawn along the top; the fill comes
// from the view's background colour.
void TabBar::draw(gfx::Canvas& canvas, const Rect& b) {
    if (!m_background.empty()) canvas.drawImage(m_background.pixels(), b);
    else canvas.fillRect({0, 0, b.width(), 0.5}, Color::fromRGB255(178, 178, 178));
    for (size_t i = 0; i < m_items.size(); ++i) {
        const TabBarItem& it = m_items[i];
        Rect r = itemRect(int(i));
        bool sel = int(i) == m_selected;
        // If the selected image is empty, the selected item falls back to its normal image.
        const Image& img = sel && !it.selectedImage.empty() ? it.selectedImage : it.image;
        if (!img.empty()) {
            Size s = img.size();
            // The image is scaled to at most 30 points tall with its aspect ratio kept, so a 60x40
            // image becomes 45x30. An image with zero height keeps its width.
            double h = std::min(s.height, 30.0), w = s.width * (s.height > 0 ? h / s.height : 1);
            canvas.drawImage(img.pixels(), {r.midX() - w / 2, r.y() + 3, w, h});
        }
        Font f = systemFont(10);
        // The title is centred in its column, with its bottom 2 points above the bar's bottom
        // edge.
        Size ts = gfx::Fonts::measure(it.title, f);
        canvas.drawText(it.title, f, sel ? m_selectedColor : m_normalColor,
                        {r.midX() - ts.width / 2, r.maxY() - ts.height - 2});
    }
}

// Only the first touch counts. The bar does not change its own selection; it passes the index to
// on_select and leaves the decision to the owner.
void TabBar::touchesEnded(const std::vector<Touch*>& touches) {
    if (touches.empty()) return;
    Point p = touches.front()->locationIn(this);
    for (size_t i = 0; i < m_items.size(); ++i)
        if (itemRect(int(i)).contains(p)) {
            if (on_select) on_select(int(i));
            return;
        }
}

// ---- TabBarController ----

class TabBarController::Container : public View {
public:
    // The raw back-pointer is cleared by the controller's destructor, so a layout pass after the
    // controller is gone does nothing.
    explicit Container(TabBarController* t) : tab(t) {}
    void layoutSubviews() override {
        if (tab) tab->layoutChildren();
    }
    TabBarController* tab;
};

TabBarController::TabBarController() {
    m_bar = ui::make<TabBar>();
    // Taps go through tapped, so should_select, reselection and on_did_select all apply to them.
    m_bar->on_select = [this](int i) { tapped(i); };
}

// Clears the Container's back-pointer and each child's parent link, so nothing that outlives the
// controller points back into it.
TabBarController::~TabBarController() {
    if (isViewLoaded())
        if (auto c = std::dynamic_pointer_cast<Container>(view())) c->tab = nullptr;
    for (auto& c : m_children) c->setParent(nullptr);
}

// The bar is added first and the selected child's view is inserted at index 0, so the child's view
// sits underneath the bar.
void TabBarController::loadView() {
    auto v = std::make_shared<Container>(this);
    v->setFrame(Screen::main().bounds());
    v->setBackgroundColor(Color::white());
    v->addSubview(m_bar);
    setView(v);
    updateItems();
    if (auto* sel = selectedViewController()) v->insertSubview(sel->view(), 0);
    layoutChildren();
}

// Appearing counts as visible, so a tab switch made during a will-appear still sends appearance
// calls to both children.
bool TabBarController::visible() const {
    return appearance() == Appearance::Appeared || appearance() == Appearance::Appearing;
}

// The bar is pinned to the bottom at kHeight (49). With bounds 480 tall, the bar sits at y=431 and
// the child is 431 tall; with the bar hidden, the child gets all 480. std::max stops the child
// height going negative when the bounds are shorter than the bar.
void TabBarController::layoutChildren() {
    Rect b = view()->bounds();
    m_bar->setFrame({0, b.height() - TabBar::kHeight, b.width(), TabBar::kHeight});
    m_bar->setHidden(m_barHidden);
    if (auto* sel = selectedViewController()) {
        double h = m_barHidden ? b.height() : b.height() - TabBar::kHeight;
        sel->view()->setFrame({0, 0, b.width(), std::max(0.0, h)});
    }
    view()->bringSubviewToFront(m_bar.get());
}

// Setting the same value returns at once, so no layout pass runs.
void TabBarController::setTabBarHidden(bool hidden) {
    if (m_barHidden == hidden) return;
    m_barHidden = hidden;
    if (isViewLoaded()) layoutChildren();
}

void TabBarController::updateItems() {
    std::vector<TabBarItem> items;
    for (auto& c : m_children) items.push_back(c->tabBarItem());
    m_bar->setItems(std::move(items));
    m_bar->setSelectedIndex(m_selected);
}

ViewController* TabBarController::selectedViewController() const {
    if (m_selected < 0 || size_t(m_selected) >= m_children.size()) return nullptr;
    return m_children[size_t(m_selected)].get();
}

void TabBarController::setViewControllers(std::vector<Ptr> vcs) {
    // Null entries are dropped, so every stored child is non-null.
    vcs.erase(std::remove(vcs.begin(), vcs.end(), nullptr), vcs.end());
    ViewController* old = selectedViewController();
    bool shown = visible();
    // The old child gets disappear calls only while the controller is visible, and its view is
    // removed between the begin and end calls.
    if (old && shown) old->beginAppearance(false, false);
    if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
    if (old && shown) old->endAppearance();
    for (auto& c : m_children) c->setParent(nullptr);
    m_children = std::move(vcs);
    for (auto& c : m_children) c->setParent(this);
    // The selection is clamped into the new list: a selection of 4 with 3 children becomes 2. An
    // empty list gives 0, and selectedViewController then returns null.
    m_selected = m_children.empty() ? 0 : std::min<int>(m_selected, int(m_children.size()) - 1);
    updateItems();
    // Before the view is loaded there is nothing to swap; loadView inserts the selected child's
    // view later.
    if (!isViewLoaded()) return;
    if (auto* sel = selectedViewController()) {
        if (shown) sel->beginAppearance(true, false);
        view()->insertSubview(sel->view(), 0);
        layoutChildren();
        if (shown) sel->endAppearance();
    }
}

void TabBarController::setSelectedIndex(int index) {
    // Reselecting the current index is ignored here; tapped handles it separately.
    if (index < 0 || size_t(index) >= m_children.size() || index == m_selected) return;
    Ptr from = selectedViewController() ? m_children[size_t(m_selected)] : nullptr;
    Ptr to = m_children[size_t(index)];
    // The selection is stored before the loaded check, so an unloaded controller still remembers
    // it for loadView.
    m_selected = index;
    m_bar->setSelectedIndex(index);
    if (!isViewLoaded()) return;
    bool shown = visible();
    to->view();
    // Both begin calls come before the view swap and both end calls come after the layout, so each
    // child sees the new frames before it finishes appearing or disappearing.
    if (shown) {
        if (from) from->beginAppearance(false, false);
        to->beginAppearance(true, false);
    }
    if (from && from->isViewLoaded()) from->view()->removeFromSuperview();
    view()->insertSubview(to->view(), 0);
    // A navigation child decides again whether the bar shows.
    m_barHidden = to->wantsBottomBarHidden();
    layoutChildren();
    if (shown) {
        if (from) from->endAppearance();
        to->endAppearance();
    }
}

// should_select can veto both a switch and a reselect. on_did_select fires in both cases, but not
// after a veto or for an out-of-range index.
void TabBarController::tapped(int index) {
    if (index < 0 || size_t(index) >= m_children.size()) return;
    auto target = m_children[size_t(index)];
    if (should_select && !should_select(*target)) return;
    if (index == m_selected) {
        // A second tap on a navigation tab goes back to its root.
        target->tabReselected();
    } else {
        setSelectedIndex(index);
    }
    if (on_did_select) on_did_select(*target);
}

// The controller's own appearance calls are passed only to the selected child; the other children
// get none.
void TabBarController::viewWillAppear(bool animated) {
    if (auto* s = selectedViewController()) s->beginAppearance(true, animated);
}
void TabBarController::viewDidAppear(bool) {
    if (auto* s = selectedViewController()) s->endAppearance();
}
void TabBarController::viewWillDisappear(bool animated) {
    if (auto* s = selectedViewController()) s->beginAppearance(false, animated);
}
void TabBarController::viewDidDisappear(bool) {
    if (auto* s = selectedViewController()) s->endAppearance();
}

bool TabBarController::shouldAutorotate() {
    // While something is presented, the base-class answer is used and the selected child is
    // ignored.
    if (presentedViewController()) return ViewController::shouldAutorotate();
    auto* s = selectedViewController();
    return s ? s->shouldAutorotate() : ViewController::shouldAutorotate();
}

unsigned TabBarController::supportedOrientations() {
    if (presentedViewController()) return ViewController::supportedOrientations();
    auto* s = selectedViewController();
    return s ? s->supportedOrientations() : ViewController::supportedOrientations();
}

void TabBarController::willRotateToOrientation(Orientation to, double d) {
    ViewController::willRotateToOrientation(to, d);
    if (auto* s = selectedViewController()) s->willRotateToOrientation(to, d);
}

void TabBarController::willAnimateRotationToOrientation(Orientation to, double d) {
    ViewController::willAnimateRotationToOrientation(to, d);
    // The bar and the child are laid out again before the selected child hears about the rotation.
    if (isViewLoaded()) layoutChildren();
    if (auto* s = selectedViewController()) s->willAnimateRotationToOrientation(to, d);
}

void TabBarController::didRotateFromOrientation(Orientation from) {
    ViewController::didRotateFromOrientation(from);
    if (auto* s = selectedViewController()) s->didRotateFromOrientation(from);
}

}  // namespace ui

namespace ui {

// Only the selected child's wish changes the bar. Other children's wishes are read by
// setSelectedIndex when they become selected.
void TabBarController::childBottomBarChanged(ViewController& child) {
    if (&child == selectedViewController()) setTabBarHidden(child.wantsBottomBarHidden());
}

}  // namespace ui
