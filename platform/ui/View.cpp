#include "platform/ui/View.h"

#include "platform/render/Canvas.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/LayoutValues.h"
#include "platform/ui/Window.h"

#include <nlohmann/json.hpp>

#include "platform/runtime/RunLoop.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory_resource>

namespace ui {

View::View() = default;

View::View(const Rect& frame) { setFrame(frame); }

View::~View() {
    for (auto& g : m_recognizers) g->attachTo(nullptr);
    for (auto& s : m_subviews) s->m_superview = nullptr;
}

// ---- Geometry ----

Rect View::frame() const {
    const Rect& b = m_model.bounds;
    if (m_model.transform.isIdentity())
        return {m_model.center.x - b.width() / 2, m_model.center.y - b.height() / 2, b.width(), b.height()};
    Rect local(-b.width() / 2, -b.height() / 2, b.width(), b.height());
    return m_model.transform.applyToRect(local).offsetBy(m_model.center.x, m_model.center.y);
}

void View::setFrame(const Rect& f) {
    ViewGeometry g = m_model;
    g.center = f.center();
    g.bounds.size = {std::max(0.0, f.width()), std::max(0.0, f.height())};
    if (!m_model.transform.isIdentity()) {
        // The frame of a transformed view is its bounding box: keep the untransformed size in step.
        double sx = m_model.transform.scaleX(), sy = m_model.transform.scaleY();
        double ang = std::abs(std::fmod(m_model.transform.angle(), 3.14159265358979323846));
        if (std::abs(ang - 3.14159265358979323846 / 2) < 1e-6)
            g.bounds.size = {f.height() / (sx > 0 ? sx : 1), f.width() / (sy > 0 ? sy : 1)};
        else if (ang < 1e-6 || std::abs(ang - 3.14159265358979323846) < 1e-6)
            g.bounds.size = {f.width() / (sx > 0 ? sx : 1), f.height() / (sy > 0 ? sy : 1)};
        else
            g.bounds.size = m_model.bounds.size;
    }
    int props = 0;
    if (g.center != m_model.center) props |= kAnimateCenter;
    if (g.bounds != m_model.bounds) props |= kAnimateBounds;
    if (props) setModelProperty(props, g);
}

void View::setBounds(const Rect& b) {
    if (b == m_model.bounds) return;
    ViewGeometry g = m_model;
    g.bounds = {b.origin, {std::max(0.0, b.width()), std::max(0.0, b.height())}};
    setModelProperty(kAnimateBounds, g);
}

void View::setCenter(Point c) {
    if (c == m_model.center) return;
    ViewGeometry g = m_model;
    g.center = c;
    setModelProperty(kAnimateCenter, g);
}

void View::setTransform(const Affine& t) {
    if (t == m_model.transform) return;
    ViewGeometry g = m_model;
    g.transform = t;
    setModelProperty(kAnimateTransform, g);
}

void View::setAlpha(double a) {
    a = std::clamp(a, 0.0, 1.0);
    if (a == m_model.alpha) return;
    ViewGeometry g = m_model;
    g.alpha = a;
    setModelProperty(kAnimateAlpha, g);
}

void View::setBackgroundColor(Color c) {
    if (c == m_model.backgroundColor) return;
    ViewGeometry g = m_model;
    g.backgroundColor = c;
    setModelProperty(kAnimateBackgroundColor, g);
}

void View::setModelProperty(int property, const ViewGeometry& newModel) {
    Rect oldBounds = m_model.bounds;
    ViewGeometry shown = presentation();
    Animation::recordChange(*this, property, shown, newModel);
    m_model = newModel;
    Animation::modelChanged(*this);
    if (property & kAnimateBounds) geometryChanged(oldBounds);
    invalidate();
}

void View::geometryChanged(const Rect& oldBounds) {
    if (oldBounds.size == m_model.bounds.size) return;
    setNeedsLayout();
    if (m_autoresizesSubviews) {
        auto subs = m_subviews;
        for (auto& s : subs) s->resizeWithOldSuperviewSize(oldBounds.size);
    }
}

namespace {
// Shares a change of the superview's extent among the flexible parts (margins and size) in
// proportion to their current extents, or evenly when they are all zero.
void distribute(double delta, double& lead, double& size, double& trail, bool fl, bool fs, bool ft) {
    double parts = (fl ? lead : 0) + (fs ? size : 0) + (ft ? trail : 0);
    int n = int(fl) + int(fs) + int(ft);
    if (n == 0) return;
    auto share = [&](bool on, double v) { return !on ? 0.0 : parts > 0 ? delta * v / parts : delta / n; };
    double dl = share(fl, lead), ds = share(fs, size), dt = share(ft, trail);
    lead += dl;
    size = std::max(0.0, size + ds);
    trail += dt;
}
}  // namespace

void View::resizeWithOldSuperviewSize(Size old) {
    if (!m_autoresizing || !m_superview) return;
    Size now = m_superview->bounds().size;
    Rect f = frame();
    double left = f.minX(), width = f.width(), right = old.width - f.maxX();
    double top = f.minY(), height = f.height(), bottom = old.height - f.maxY();
    unsigned m = m_autoresizing;
    distribute(now.width - old.width, left, width, right, m & kFlexibleLeftMargin, m & kFlexibleWidth,
               m & kFlexibleRightMargin);
    distribute(now.height - old.height, top, height, bottom, m & kFlexibleTopMargin, m & kFlexibleHeight,
               m & kFlexibleBottomMargin);
    if (m_model.transform.isIdentity()) {
        setFrame({left, top, width, height});
    } else {
        // A turned view keeps its size and moves with the new box.
        setCenter(m_model.center + Point(left - f.minX() + (width - f.width()) / 2, top - f.minY() + (height - f.height()) / 2));
    }
}

void View::setPresentation(std::optional<ViewGeometry> g) {
    // An animation step of a view without subviews changes only the box it turns or moves in:
    // redraw where it was and where it is now, when the boxes tell. Only the main thread walks the
    // view tree: on another, the main thread may take the view out of its superview meanwhile.
    std::optional<Rect> before;
    const bool boxed = rt::RunLoop::isMainThread() && m_subviews.empty() && m_superview && !m_transition;
    if (boxed) before = presentedBoxInWindow();
    m_presentation = std::move(g);
    if (boxed && before) {
        if (auto after = presentedBoxInWindow()) {
            Window* w = window();
            if (!w) return;
            if (!before->isEmpty()) w->setNeedsRender(*before);
            if (!after->isEmpty()) w->setNeedsRender(*after);
            return;
        }
    }
    invalidate();
}

std::optional<Rect> View::presentedBoxInWindow() const {
    if (!m_superview) return Rect{};
    const ViewGeometry& g = presentation();
    if (m_hidden || g.alpha <= 0) return Rect{};
    // The presented box in the superview's bounds coordinates, through the transform about the centre.
    const Rect box(-g.bounds.width() / 2, -g.bounds.height() / 2, g.bounds.width(), g.bounds.height());
    const Rect inSuper = g.transform.concat(Affine::translation(g.center.x, g.center.y)).applyToRect(box);
    return m_superview->windowRectShowing(inSuper);
}

std::optional<Rect> View::windowRectShowing(const Rect& local) const {
    // Hidden or transparent anywhere up the chain, or in no window: nothing of it shows, whatever
    // the transforms on the way.
    const View* top = this;
    for (const View* v = this; v; v = v->m_superview) {
        const ViewGeometry& g = v->presentation();
        if (v->m_hidden || g.alpha <= 0) return Rect{};
        top = v;
    }
    if (!top->m_isWindow) return Rect{};
    Rect r = local;
    for (const View* v = this; v; v = v->m_superview) {
        const ViewGeometry& g = v->presentation();
        if (v->m_transition) return std::nullopt;
        if (v->m_clips || v->m_isWindow) r = r.intersection(g.bounds);
        if (r.isEmpty()) return Rect{};
        if (v->m_isWindow) return r;
        // Bounds coordinates to the superview's: the bounds' centre goes to `center`, through the
        // transform about it (a turned or scaled box counts with the box around it).
        const double cx = g.bounds.x() + g.bounds.width() / 2, cy = g.bounds.y() + g.bounds.height() / 2;
        r = r.offsetBy(-cx, -cy);
        if (!g.transform.isIdentity()) r = g.transform.applyToRect(r);
        r = r.offsetBy(g.center.x, g.center.y);
    }
    return Rect{}; // not in a window
}

bool View::isShowing() const {
    auto r = windowRectShowing(presentation().bounds);
    return !r || !r->isEmpty();
}

void View::invalidateRect(const Rect& local, bool pixelExact) {
    Window* w = window();
    if (!w) return;
    if (!rt::RunLoop::isMainThread()) return invalidate(); // says so
    auto r = windowRectShowing(local);
    if (!r) return w->setNeedsRender();
    if (r->isEmpty()) return;
    // A turned or scaled view on the way is drawn through a layer, smoothed: its edges reach past
    // the box.
    if (pixelExact)
        for (const View* v = this; v && pixelExact; v = v->m_superview) pixelExact = v->presentation().transform.isIdentity();
    w->setNeedsRender(*r, pixelExact);
}

// ---- Appearance ----

void View::setHidden(bool hidden) {
    if (hidden == m_hidden) return;
    m_hidden = hidden;
    if (hidden) {
        if (Window* w = window()) w->viewWillHide(this);
    }
    invalidate();
}

void View::setClipsToBounds(bool on) {
    m_clips = on;
    invalidate();
}

void View::setContentMode(ContentMode m) {
    m_contentMode = m;
    setNeedsDisplay();
}

void View::setBorderWidth(double w) {
    m_borderWidth = std::max(0.0, w);
    invalidate();
}

void View::setBorderColor(Color c) {
    m_borderColor = c;
    invalidate();
}

void View::setCornerRadius(double r) {
    m_cornerRadius = std::max(0.0, r);
    invalidate();
}

void View::setGradient(std::optional<Gradient> g) {
    m_gradient = g;
    invalidate();
}

// ---- Hierarchy ----

Window* View::window() const {
    const View* v = this;
    while (v->m_superview) v = v->m_superview;
    return v->m_isWindow ? static_cast<Window*>(const_cast<View*>(v)) : nullptr;
}

bool View::isDescendantOf(const View* ancestor) const {
    for (const View* v = this; v; v = v->m_superview)
        if (v == ancestor) return true;
    return false;
}

bool View::insertSubview(const Ptr& view, size_t index) {
    if (!view || isDescendantOf(view.get())) return false;
    Ptr keep = view;  // it may be held only by its old superview
    Window* oldWindow = view->window();
    if (view->m_superview == this) {
        auto it = std::find(m_subviews.begin(), m_subviews.end(), view);
        size_t old = size_t(it - m_subviews.begin());
        m_subviews.erase(it);
        if (index > old) --index;
        m_subviews.insert(m_subviews.begin() + std::ptrdiff_t(std::min(index, m_subviews.size())), view);
        invalidate();
        return true;
    }
    view->willMoveToSuperview(this);
    if (view->m_superview) view->detachFromSuperview();
    m_subviews.insert(m_subviews.begin() + std::ptrdiff_t(std::min(index, m_subviews.size())), view);
    view->m_superview = this;
    // A view that waits for layout (a new one does) is reached by the next walk.
    if (view->m_subtreeNeedsLayout || view->m_needsLayout) {
        view->m_subtreeNeedsLayout = false;
        view->markLayoutPath();
    }
    view->didMoveToSuperview();
    didAddSubview(view.get());
    if (view->window() != oldWindow) view->notifyWindowChange(view.get());
    invalidate();
    return true;
}

bool View::addSubview(const Ptr& view) {
    if (view && view->m_superview == this) {
        bringSubviewToFront(view.get());
        return true;
    }
    return insertSubview(view, m_subviews.size());
}

bool View::insertSubviewAbove(const Ptr& view, const View* sibling) {
    for (size_t i = 0; i < m_subviews.size(); ++i)
        if (m_subviews[i].get() == sibling) return insertSubview(view, i + 1);
    return addSubview(view);
}

bool View::insertSubviewBelow(const Ptr& view, const View* sibling) {
    for (size_t i = 0; i < m_subviews.size(); ++i)
        if (m_subviews[i].get() == sibling) return insertSubview(view, i);
    return addSubview(view);
}

void View::bringSubviewToFront(const View* view) {
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](const Ptr& p) { return p.get() == view; });
    if (it == m_subviews.end()) return;
    Ptr p = *it;
    m_subviews.erase(it);
    m_subviews.push_back(p);
    invalidate();
}

void View::sendSubviewToBack(const View* view) {
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](const Ptr& p) { return p.get() == view; });
    if (it == m_subviews.end()) return;
    Ptr p = *it;
    m_subviews.erase(it);
    m_subviews.insert(m_subviews.begin(), p);
    invalidate();
}

void View::detachFromSuperview() {
    View* sup = m_superview;
    if (!sup) return;
    if (Window* w = window()) w->viewWillLeave(this);
    sup->willRemoveSubview(this);
    sup->invalidate();
    auto it = std::find_if(sup->m_subviews.begin(), sup->m_subviews.end(), [&](const Ptr& p) { return p.get() == this; });
    m_superview = nullptr;
    if (it != sup->m_subviews.end()) sup->m_subviews.erase(it);  // may destroy this view: last step
}

void View::removeFromSuperview() {
    if (!m_superview) return;
    Ptr keep = shared_from_this();
    Window* oldWindow = window();
    willMoveToSuperview(nullptr);
    detachFromSuperview();
    didMoveToSuperview();
    if (oldWindow) notifyWindowChange(this);
}

void View::notifyWindowChange(View* root) {
    root->didMoveToWindow();
    auto subs = root->m_subviews;  // the hook may change the tree
    for (auto& s : subs) notifyWindowChange(s.get());
}

View* View::viewWithTag(int tag) {
    if (m_tag == tag) return this;
    for (auto& s : m_subviews)
        if (View* v = s->viewWithTag(tag)) return v;
    return nullptr;
}

View::Ptr View::sharedViewWithTag(int tag) {
    View* v = viewWithTag(tag);
    return v ? v->shared_from_this() : nullptr;
}

// ---- Coordinates ----

Point View::convertToSuperview(Point p) const {
    const Rect& b = m_model.bounds;
    Point rel{p.x - b.x() - b.width() / 2, p.y - b.y() - b.height() / 2};
    return m_model.center + m_model.transform.apply(rel);
}

Point View::convertFromSuperview(Point p) const {
    const Rect& b = m_model.bounds;
    Point rel = m_model.transform.inverted().apply(p - m_model.center);
    return {rel.x + b.x() + b.width() / 2, rel.y + b.y() + b.height() / 2};
}

Point View::convertToWindow(Point p) const {
    for (const View* v = this; v && v->m_superview; v = v->m_superview) p = v->convertToSuperview(p);
    return p;
}

Point View::convertFromWindow(Point p) const {
    std::vector<const View*> chain;
    for (const View* v = this; v && v->m_superview; v = v->m_superview) chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->convertFromSuperview(p);
    return p;
}

Point View::convertPointTo(Point p, const View* other) const {
    Point w = convertToWindow(p);
    return other ? other->convertFromWindow(w) : w;
}

Point View::convertPointFrom(Point p, const View* other) const {
    Point w = other ? other->convertToWindow(p) : p;
    return convertFromWindow(w);
}

Rect View::convertRectTo(const Rect& r, const View* other) const {
    Point a = convertPointTo({r.minX(), r.minY()}, other), b = convertPointTo({r.maxX(), r.maxY()}, other);
    Point c = convertPointTo({r.maxX(), r.minY()}, other), d = convertPointTo({r.minX(), r.maxY()}, other);
    double x0 = std::min({a.x, b.x, c.x, d.x}), x1 = std::max({a.x, b.x, c.x, d.x});
    double y0 = std::min({a.y, b.y, c.y, d.y}), y1 = std::max({a.y, b.y, c.y, d.y});
    return {x0, y0, x1 - x0, y1 - y0};
}

// ---- Hit-testing ----

bool View::pointInside(Point p) const { return m_model.bounds.contains(p); }

View* View::hitTest(Point p) {
    if (m_hidden || !m_userInteraction || m_model.alpha < 0.01 || animationBlocksInteraction()) return nullptr;
    if (!pointInside(p)) return nullptr;
    auto subs = m_subviews;
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        if (View* hit = (*it)->hitTest((*it)->convertFromSuperview(p))) return hit;
    }
    return this;
}

// ---- Touches: by default a view passes them to its superview, as a responder chain would ----

void View::touchesBegan(const std::vector<Touch*>& t) {
    if (m_superview) m_superview->touchesBegan(t);
}
void View::touchesMoved(const std::vector<Touch*>& t) {
    if (m_superview) m_superview->touchesMoved(t);
}
void View::touchesEnded(const std::vector<Touch*>& t) {
    if (m_superview) m_superview->touchesEnded(t);
}
void View::touchesCancelled(const std::vector<Touch*>& t) {
    if (m_superview) m_superview->touchesCancelled(t);
}

// ---- Focus ----

bool View::keyPressed(Key key, unsigned modifiers) {
    (void)modifiers;
    if (key != Key::Backspace) return false;
    deleteBackward();
    return true;
}

bool View::becomeFirstResponder() {
    Window* w = window();
    if (!w || !canBecomeFirstResponder()) return false;
    return w->setFirstResponder(this);
}

bool View::resignFirstResponder() {
    Window* w = window();
    if (w && w->firstResponder() == this) w->setFirstResponder(nullptr);
    return true;
}

bool View::isFirstResponder() const {
    Window* w = window();
    return w && w->firstResponder() == this;
}

// ---- Gestures ----

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g) {
    if (!g) return;
    if (g->view() == this) return;
    if (View* old = g->view()) old->removeGestureRecognizer(g.get());
    m_recognizers.push_back(g);
    g->attachTo(this);
}

void View::removeGestureRecognizer(const GestureRecognizer* g) {
    auto it = std::find_if(m_recognizers.begin(), m_recognizers.end(), [&](auto& p) { return p.get() == g; });
    if (it == m_recognizers.end()) return;
    auto keep = *it;
    m_recognizers.erase(it);
    keep->attachTo(nullptr);
}

// ---- Drawing and layout ----

void View::setNeedsDisplay() {
    m_needsDisplay = true;
    invalidate();
}

void View::setNeedsDisplayInRect(const Rect& local) {
    m_needsDisplay = true;
    invalidateRect(local);
}

void View::setNeedsDisplayInBounds(bool pixelExact) {
    m_needsDisplay = true;
    invalidateRect(presentation().bounds, pixelExact);
}

void View::invalidate() {
    Window* w = window();
    if (!w) return;
    if (!rt::RunLoop::isMainThread()) {
        // Views in a window change only on the main thread; say so once, loudly.
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true))
            std::fprintf(stderr, "ui: a view in a window was changed off the main thread (%s)\n", className().c_str());
        return;  // the render flag belongs to the main thread
    }
    w->setNeedsRender();
}

void View::draw(gfx::Canvas& canvas, const Rect& bounds) {
    if (drawHook) drawHook(canvas, bounds);
}

void View::setNeedsLayout() {
    m_needsLayout = true;
    markLayoutPath();
    invalidate();
}

void View::markLayoutPath() {
    // Up to the first view already marked (its own path up is marked, or the walk now under way
    // reaches it still).
    for (View* v = this; v && !v->m_subtreeNeedsLayout; v = v->m_superview) v->m_subtreeNeedsLayout = true;
}

void View::layoutIfNeeded() {
    if (m_needsLayout) {
        m_needsLayout = false;
        layoutSubviews();
    }
    // The window walks the tree before every frame: only into branches where a view asked for
    // layout (a layout below that asks again marks the path anew, for this walk or the next).
    if (!m_subtreeNeedsLayout) return;
    m_subtreeNeedsLayout = false;
    // Walked by index, each subview held while it lays out: a layout that changes the list does
    // no harm (no copy of the list is made).
    for (size_t i = 0; i < m_subviews.size(); ++i) {
        const std::shared_ptr<View> s = m_subviews[i];
        s->layoutIfNeeded();
    }
}

void View::sizeToFit() {
    Size s = sizeThatFits(bounds().size);
    Rect f = frame();
    setFrame({f.origin, s});
}

// ---- Rendering ----

namespace {

void drawWithTransition(View& v, gfx::Canvas& c, const TransitionState& ts, const std::function<void()>& live) {
    Size sz = v.presentation().bounds.size;
    Rect local(0, 0, sz.width, sz.height);
    double p = ts.progress(rt::Clock::current()->now());
    double w = sz.width, h = sz.height;
    Point oldOff, newOff;
    double oldAlpha = 1, newAlpha = 1;
    bool oldOnTop = false;
    auto dirOffset = [&](double k) -> Point {  // where content coming in starts, times k
        switch (ts.transition.subtype) {
        case TransitionSubtype::FromLeft: return {-w * k, 0};
        case TransitionSubtype::FromRight: return {w * k, 0};
        case TransitionSubtype::FromTop: return {0, -h * k};
        case TransitionSubtype::FromBottom: return {0, h * k};
        }
        return {};
    };
    switch (ts.transition.type) {
    case TransitionType::Fade: oldAlpha = 1 - p; newAlpha = p; break;
    case TransitionType::Push: newOff = dirOffset(1 - p); oldOff = dirOffset(-p); break;
    case TransitionType::MoveIn: newOff = dirOffset(1 - p); break;
    case TransitionType::Reveal: oldOff = dirOffset(-p); oldOnTop = true; break;
    case TransitionType::CurlUp: oldOff = {0, -h * p}; oldAlpha = 1 - p * 0.5; oldOnTop = true; break;
    case TransitionType::CurlDown: newOff = {0, -h * (1 - p)}; break;
    }
    c.save();
    c.clipToRect(local);
    auto drawOld = [&] {
        if (ts.snapshot.empty()) return;
        c.save();
        c.multiplyAlpha(oldAlpha);
        c.drawImage(ts.snapshot, local.offsetBy(oldOff.x, oldOff.y));
        c.restore();
    };
    auto drawNew = [&] {
        c.save();
        c.translate(newOff.x, newOff.y);
        c.multiplyAlpha(newAlpha);
        live();
        c.restore();
    };
    if (oldOnTop) {
        drawNew();
        drawOld();
    } else {
        drawOld();
        drawNew();
    }
    c.restore();
}

}  // namespace

namespace {
// What `v`, drawn as it is presented now with nothing around it more transparent, certainly
// covers with opaque pixels, in its own local coordinates (origin at its top-left corner): its
// whole box for an opaque square background, else its own drawing's opaque part.
std::optional<Rect> opaqueCover(const View& v, bool hidden, bool inTransition, double cornerRadius, bool clips) {
    const ViewGeometry& g = v.presentation();
    if (hidden || inTransition || g.alpha < 1.0 || !g.transform.isIdentity()) return std::nullopt;
    const Rect local(0, 0, g.bounds.width(), g.bounds.height());
    if (local.isEmpty()) return std::nullopt;
    if (g.backgroundColor.a >= 1.0 && cornerRadius <= 0) return local;
    auto own = v.opaqueContent();
    if (!own) return std::nullopt;
    Rect r = own->offsetBy(-g.bounds.x(), -g.bounds.y());
    if (clips) r = r.intersection(local);
    if (r.isEmpty()) return std::nullopt;
    return r;
}

// The top-left corner of a subview's box in its superview's bounds coordinates (without a
// transform).
Point boxOrigin(const ViewGeometry& g) {
    return {g.center.x - g.bounds.width() / 2, g.center.y - g.bounds.height() / 2};
}

} // namespace

bool View::contentMayShow(const gfx::Canvas& c, Point origin) const {
    if (m_transition || m_needsLayout) return true;
    const ViewGeometry& g = presentation();
    if (c.intersectsClip(Rect(origin.x, origin.y, g.bounds.width(), g.bounds.height()))) return true;
    if (m_clips) return false;
    const double ox = origin.x - g.bounds.x(), oy = origin.y - g.bounds.y();
    for (const Ptr& s : m_subviews) {
        const ViewGeometry& sg = s->presentation();
        if ((s->m_hidden || sg.alpha <= 0.0) && !s->m_transition) continue;
        if (!sg.transform.isIdentity()) return true;
        const Point at = boxOrigin(sg);
        if (s->contentMayShow(c, {ox + at.x, oy + at.y})) return true;
    }
    return false;
}

bool View::rendersInto(const gfx::Canvas& c) const {
    const ViewGeometry& g = presentation();
    // A view being hidden or shown under a transition still draws: the old look leaves, nothing
    // (or the new look) arrives.
    if (m_transition) return true;
    if (m_hidden || g.alpha <= 0.0) return false;
    // A frame that redraws only part of the window skips the views that can't reach it, subviews
    // and all, before any drawing state is set up for them.
    if (!g.transform.isIdentity()) return true;
    return contentMayShow(c, boxOrigin(g));
}

void View::renderContent(gfx::Canvas& c) {
    // A view whose content lies outside the clip draws nothing.
    if (!m_transition && !contentMayShow(c, {0, 0})) return;
    drawContent(c);
}

void View::drawContent(gfx::Canvas& c) {
    const ViewGeometry& g = presentation();
    Rect b = g.bounds;
    Rect local(0, 0, b.width(), b.height());
    auto live = [&] {
        if (m_hidden) return;
        double radius = std::min(m_cornerRadius, std::min(local.width(), local.height()) / 2);
        auto fill = [&] {
            if (m_gradient) {
                if (!g.backgroundColor.isClear()) c.fillRoundedRect(local, radius, g.backgroundColor);
                c.fillVerticalGradient(local, radius, m_gradient->top, m_gradient->bottom);
            } else if (!g.backgroundColor.isClear()) {
                c.fillRoundedRect(local, radius, g.backgroundColor);
            }
        };
        // Own content, then the subviews [from, to). The subviews are walked by index, each held
        // while it draws: a drawing that changes the list does no harm, and no copy of the list
        // is made.
        auto inner = [&](bool own, size_t from, size_t to) {
            c.save();
            if (m_clips) c.clipToRect(local);
            c.translate(-b.x(), -b.y());
            if (!c.isClippedOut()) {
                if (own) {
                    // A clip of several parts (regions, or around opaque pictures) is given to the
                    // view's own drawing one part at a time: each is a box that a drawing may use
                    // to draw only what shows. Parts away from the view's box are left out, as a
                    // view outside the clip is (what a view draws stays within two points of it).
                    const Rect reach = Rect(b.x(), b.y(), b.width(), b.height()).insetBy(-2, -2);
                    int reached = 0;
                    c.anyClipRect([&](const Rect& p) {
                        reached += p.intersects(reach) ? 1 : 0;
                        return reached > 1;
                    });
                    if (reached <= 1) {
                        draw(c, b);
                    } else {
                        std::vector<Rect> parts = c.clipRects();
                        std::erase_if(parts, [&](const Rect& p) { return !p.intersects(reach); });
                        for (const Rect& part : parts) {
                            c.save();
                            c.clipToRect(part);
                            draw(c, b);
                            c.restore();
                        }
                    }
                }
                m_needsDisplay = false;
                for (size_t i = from; i < to && i < m_subviews.size(); ++i) {
                    if (!m_subviews[i]->rendersInto(c)) continue;
                    const Ptr s = m_subviews[i];
                    s->renderShown(c);
                }
            }
            c.restore();
        };
        // The opaque pictures and boxes in the clip (redrawn tiles of a grid): what lies behind
        // each of them is drawn only around it. Every drawing rounds its edges to the nearest
        // pixel edge, and the canvas takes out of the clip the pixels each cover draws, rounded
        // the same way (inwards where an edge lies about halfway), so every pixel is drawn by the
        // cover itself or by the layers behind: no seam, and nothing painted twice under a
        // picture, not even a sliver at its edges where they are not on whole pixels. The lists live on the
        // stack while they are short (a grid's tiles).
        std::array<std::byte, 1536> store;
        std::pmr::monotonic_buffer_resource memory(store.data(), store.size());
        std::pmr::vector<size_t> coverIndex(&memory); // from the top
        std::pmr::vector<Rect> covered(&memory);      // what each hides, in the same order
        std::optional<Rect> ownCover;
        const bool clipped = c.anyClipRect([](const Rect&) { return true; });
        if (!m_transition && c.alpha() >= 1.0 && clipped) {
            auto inClip = [&](const Rect& at, bool cut) {
                return c.anyClipRect([&](const Rect& clip) { return at.intersects(cut ? clip.intersection(local) : clip); });
            };
            const size_t n = m_subviews.size();
            coverIndex.reserve(std::min<size_t>(n, 24));
            covered.reserve(std::min<size_t>(n, 24));
            for (size_t i = n; i-- > 0;) {
                const View& sv = *m_subviews[i];
                auto r = opaqueCover(sv, sv.m_hidden, bool(sv.m_transition), sv.m_cornerRadius, sv.m_clips);
                if (!r) continue;
                const ViewGeometry& sg = sv.presentation();
                const Rect at = r->offsetBy(sg.center.x - sg.bounds.width() / 2 - b.x(),
                                            sg.center.y - sg.bounds.height() / 2 - b.y());
                if (inClip(at, m_clips)) {
                    coverIndex.push_back(i);
                    covered.push_back(at);
                }
            }
            if (coverIndex.empty()) {
                if (auto own = opaqueContent()) {
                    Rect at = own->offsetBy(-b.x(), -b.y());
                    if (m_clips) at = at.intersection(local);
                    if (inClip(at, false)) ownCover = at;
                }
            }
        }
        if (!coverIndex.empty()) {
            // Bottom up: the background, the own content and the subviews under the lowest cover
            // without what any cover hides, then from each cover up to the next without what the
            // covers above it hide.
            const size_t count = coverIndex.size();
            size_t from = 0;
            for (size_t k = count + 1; k-- > 0;) {
                const size_t to = k > 0 ? coverIndex[k - 1] : m_subviews.size();
                // The covers above this stretch of subviews: those of index `to` and up.
                c.save();
                if (k > 0) c.excludeRects(covered.data(), k, true);
                const bool first = k == count;
                if (!c.isClippedOut()) {
                    if (first) fill();
                    inner(first, from, to);
                }
                c.restore();
                from = to;
            }
        } else if (ownCover) {
            c.save();
            c.excludeRects(&*ownCover, 1, true);
            fill();
            c.restore();
            inner(true, 0, m_subviews.size());
        } else {
            fill();
            inner(true, 0, m_subviews.size());
        }
        if (m_borderWidth > 0) c.strokeRoundedRect(local, radius, m_borderColor, m_borderWidth);
    };
    if (m_transition) drawWithTransition(*this, c, *m_transition, live);
    else live();
}

void View::render(gfx::Canvas& c) {
    if (rendersInto(c)) renderShown(c);
}

void View::renderShown(gfx::Canvas& c) {
    // The window lays the whole tree out before a frame; a view that asked for layout since is
    // laid out as it is drawn, before its subviews (each of which does the same).
    if (m_needsLayout) {
        m_needsLayout = false;
        layoutSubviews();
    }
    const ViewGeometry& gg = presentation();
    Rect b = gg.bounds;
    c.save();
    if (gg.transform.isIdentity()) {
        c.translate(gg.center.x - b.width() / 2, gg.center.y - b.height() / 2);
        c.multiplyAlpha(gg.alpha);
        drawContent(c);
    } else {
        Affine map = Affine::translation(-b.width() / 2, -b.height() / 2)
                         .concat(gg.transform)
                         .concat(Affine::translation(gg.center.x, gg.center.y));
        // A turned view without subviews whose box misses the clip needs no layer.
        if (m_subviews.empty() && !m_transition && !c.intersectsClip(map.applyToRect(Rect(0, 0, b.width(), b.height())))) {
            c.restore();
            return;
        }
        c.beginLayer(b.size);
        renderContent(c);
        c.endLayer(map, gg.alpha);
    }
    c.restore();
}

// ---- Layout resources ----

bool View::applyLayoutProperty(const std::string& key, const nlohmann::json& v) {
    using namespace layout;
    if (key == "frame") {
        auto r = toRect(v);
        if (!r) return false;
        setFrame(*r);
    } else if (key == "backgroundColor") {
        auto c = toColor(v);
        if (!c) return false;
        setBackgroundColor(*c);
    } else if (key == "alpha") {
        if (!v.is_number()) return false;
        setAlpha(v.get<double>());
    } else if (key == "hidden") {
        if (!v.is_boolean()) return false;
        setHidden(v.get<bool>());
    } else if (key == "userInteractionEnabled") {
        if (!v.is_boolean()) return false;
        setUserInteractionEnabled(v.get<bool>());
    } else if (key == "multipleTouchEnabled") {
        if (!v.is_boolean()) return false;
        setMultipleTouchEnabled(v.get<bool>());
    } else if (key == "clipsToBounds") {
        if (!v.is_boolean()) return false;
        setClipsToBounds(v.get<bool>());
    } else if (key == "opaque") {
        if (!v.is_boolean()) return false;
        setOpaque(v.get<bool>());
    } else if (key == "accessibilityLabel") {
        if (!v.is_string()) return false;
        setAccessibilityLabel(v.get<std::string>());
    } else if (key == "tag") {
        if (!v.is_number_integer()) return false;
        setTag(v.get<int>());
    } else if (key == "contentMode") {
        auto m = toContentMode(v);
        if (!m) return false;
        setContentMode(*m);
    } else if (key == "borderWidth") {
        if (!v.is_number()) return false;
        setBorderWidth(v.get<double>());
    } else if (key == "borderColor") {
        auto c = toColor(v);
        if (!c) return false;
        setBorderColor(*c);
    } else if (key == "cornerRadius") {
        if (!v.is_number()) return false;
        setCornerRadius(v.get<double>());
    } else if (key == "gradient") {
        if (!v.is_array() || v.size() != 2) return false;
        auto t = toColor(v[0]), b = toColor(v[1]);
        if (!t || !b) return false;
        setGradient(Gradient{*t, *b});
    } else if (key == "autoresizingMask") {
        unsigned mask = 0;
        if (v.is_number_unsigned()) {
            mask = v.get<unsigned>() & 63u;
        } else if (v.is_array()) {
            for (auto& e : v) {
                if (!e.is_string()) return false;
                std::string n = e.get<std::string>();
                if (n == "flexibleLeftMargin") mask |= kFlexibleLeftMargin;
                else if (n == "flexibleWidth") mask |= kFlexibleWidth;
                else if (n == "flexibleRightMargin") mask |= kFlexibleRightMargin;
                else if (n == "flexibleTopMargin") mask |= kFlexibleTopMargin;
                else if (n == "flexibleHeight") mask |= kFlexibleHeight;
                else if (n == "flexibleBottomMargin") mask |= kFlexibleBottomMargin;
                else return false;
            }
        } else {
            return false;
        }
        setAutoresizingMask(mask);
    } else if (key == "autoresizesSubviews") {
        if (!v.is_boolean()) return false;
        setAutoresizesSubviews(v.get<bool>());
    } else if (key == "transformRotation") {
        if (!v.is_number()) return false;
        setTransform(Affine::rotation(v.get<double>()));
    } else {
        return false;
    }
    return true;
}

}  // namespace ui
