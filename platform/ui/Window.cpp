#include "platform/ui/Window.h"

#include "platform/render/Canvas.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/Gesture.h"
#include "platform/runtime/Bundle.h"
#include "platform/ui/RootController.h"

#include <algorithm>
#include <cmath>

namespace ui {

Window::Window(const Screen& screen) : m_screen(screen) {
    m_isWindow = true;
    setFrame(m_screen.bounds());
    setBackgroundColor(Color::black());
}

Window::~Window() {
    // Recognisers hold the touches by pointer until they end.
    cancelAllTouches();
    m_touches.clear();
    if (Application::shared().keyWindow() == this) Application::shared().setKeyWindow(nullptr);
}

void Window::makeKeyAndVisible() {
    Application::shared().setKeyWindow(this);
    setHidden(false);
    setNeedsRender();
}

void Window::setRootController(std::shared_ptr<RootController> controller) {
    if (m_rootView) m_rootView->removeFromSuperview();
    m_root = std::move(controller);
    m_rootView = m_root ? m_root->rootView() : nullptr;
    if (m_rootView) {
        m_rootView->setFrame(bounds());
        insertSubview(m_rootView, 0);
    }
}

void Window::resizeTo(Size size) {
    if (!(size.width > 0) || !(size.height > 0) || size == bounds().size) return;
    setFrame({0, 0, size.width, size.height});
    if (m_rootView && m_rootView->superview() == this) m_rootView->setFrame(bounds());
    setNeedsRender();
}

bool Window::deviceOrientationChanged(Orientation o) {
    if (o == m_orientation) return false;
    if (m_root && (!m_root->shouldAutorotate() || !(m_root->supportedOrientations() & maskFor(o)))) return false;
    Orientation old = m_orientation;
    auto keep = m_root;
    if (keep) keep->willRotateToOrientation(o, kRotationDuration);
    m_orientation = o;
    Application::shared().setStatusBarOrientation(o);
    Size s = m_screen.size();
    if (isLandscape(o)) std::swap(s.width, s.height);
    setFrame({0, 0, s.width, s.height});
    if (m_rootView && m_rootView->superview() == this) m_rootView->setFrame(bounds());
    if (keep) {
        keep->willAnimateRotationToOrientation(o, kRotationDuration);
        keep->didRotateFromOrientation(old);
    }
    if (on_orientation_changed) on_orientation_changed(o);
    setNeedsRender();
    return true;
}

// ---- Input ----

void Window::sendTouch(int id, TouchPhase phase, Point location, int tapCount) {
    sendTouches({TouchInput{id, phase, location, tapCount}});
}

void Window::sendTouches(const std::vector<TouchInput>& inputs) {
    auto now = rt::Clock::current()->now();
    std::vector<Touch*> event;
    for (const TouchInput& in : inputs) {
        auto it = m_touches.find(in.id);
        if (in.phase == TouchPhase::Began) {
            if (it != m_touches.end()) sendTouch(in.id, TouchPhase::Cancelled, it->second->location, in.tapCount);
            if (Application::shared().isIgnoringInteractionEvents()) continue;
            layoutIfNeeded();
            View* hit = hitTest(in.location);
            if (!hit) continue;
            auto t = std::make_unique<Touch>();
            t->id = in.id;
            t->phase = TouchPhase::Began;
            t->location = t->previousLocation = in.location;
            t->tapCount = std::max(1, in.tapCount);
            t->timestamp = now;
            t->view = hit->weak_from_this();
            // Recognisers of the hit view and its ancestors; a control keeps its ancestors' taps off.
            bool blocked = false;
            for (View* v = hit; v; v = v->superview()) {
                for (auto& g : v->gestureRecognizers()) {
                    if (!g->isEnabled()) continue;
                    if (blocked && g->kind() == "tap") continue;
                    t->recognizers.push_back(g);
                }
                if (v->blocksAncestorTaps()) blocked = true;
            }
            event.push_back(t.get());
            m_touches[in.id] = std::move(t);
            continue;
        }
        if (it == m_touches.end()) continue;
        Touch& t = *it->second;
        if (std::find(event.begin(), event.end(), &t) != event.end()) continue;  // one change per event
        t.previousLocation = t.location;
        t.location = in.location;
        t.phase = in.phase;
        t.timestamp = now;
        event.push_back(&t);
    }
    if (event.empty()) return;
    deliver(event);
    for (Touch* t : event)
        if (t->phase == TouchPhase::Ended || t->phase == TouchPhase::Cancelled) m_touches.erase(t->id);
}

void Window::deliver(const std::vector<Touch*>& event) {
    // Every recogniser sees every change of the event, then updates once.
    std::vector<std::shared_ptr<GestureRecognizer>> recs;
    for (Touch* t : event)
        for (auto& g : t->recognizers)
            if (std::find(recs.begin(), recs.end(), g) == recs.end()) recs.push_back(g);
    std::vector<uint64_t> before;
    for (auto& g : recs) before.push_back(g->recognitionCount());
    for (Touch* t : event)
        for (auto& g : t->recognizers) g->deliver(*t);
    for (auto& g : recs) g->eventDone();
    for (Touch* t : event) {
        bool cancel = false;
        for (size_t i = 0; i < recs.size(); ++i) {
            if (recs[i]->recognitionCount() == before[i] || !recs[i]->cancelsTouchesInView()) continue;
            if (std::find(t->recognizers.begin(), t->recognizers.end(), recs[i]) != t->recognizers.end()) cancel = true;
        }
        auto view = t->view.lock();
        if (!view || t->viewCancelled) continue;
        std::vector<Touch*> one{t};
        if (cancel) {
            t->viewCancelled = true;
            if (t->phase != TouchPhase::Began) view->touchesCancelled(one);
            continue;
        }
        switch (t->phase) {
        case TouchPhase::Began: view->touchesBegan(one); break;
        case TouchPhase::Moved: view->touchesMoved(one); break;
        case TouchPhase::Ended: view->touchesEnded(one); break;
        case TouchPhase::Cancelled: view->touchesCancelled(one); break;
        }
    }
}

void Window::cancelAllTouches() {
    std::vector<std::pair<int, Point>> ids;
    for (auto& [id, t] : m_touches) ids.emplace_back(id, t->location);
    for (auto& [id, p] : ids) sendTouch(id, TouchPhase::Cancelled, p);
}

bool Window::setFirstResponder(View* view) {
    View* old = firstResponder();
    if (old == view) return true;
    if (view && (!view->canBecomeFirstResponder() || view->window() != this)) return false;
    m_firstResponder.reset();
    m_firstResponderRaw = nullptr;
    if (old) old->didResignFirstResponder();
    if (view) {
        m_firstResponder = view->weak_from_this();
        m_firstResponderRaw = view;
        view->didBecomeFirstResponder();
    }
    setNeedsRender();
    return true;
}

View* Window::firstResponder() const {
    if (m_firstResponder.expired()) return nullptr;
    return m_firstResponderRaw;
}

void Window::insertText(const std::string& text) {
    if (View* v = firstResponder()) v->insertText(text);
}

void Window::deleteBackward() {
    if (View* v = firstResponder()) v->deleteBackward();
}

void Window::returnKey() {
    if (View* v = firstResponder()) v->returnKeyPressed();
}

// ---- Keys and wheel ----

namespace {

// Shown and reachable by input: not hidden, not transparent, taking interaction.
bool reachable(const View& v) {
    return !v.isHidden() && v.alpha() >= 0.01 && v.isUserInteractionEnabled() && !v.animationBlocksInteraction();
}

// The subviews of `v` in the order keys look at them: top first, bars last.
std::vector<View*> keyOrder(const View& v) {
    std::vector<View*> content, bars;
    const auto& subs = v.subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) ((*it)->isBarForKeys() ? bars : content).push_back(it->get());
    content.insert(content.end(), bars.begin(), bars.end());
    return content;
}

Control* findKeyEquivalent(View& v, KeyEquivalent k) {
    if (!reachable(v)) return nullptr;
    for (View* sub : keyOrder(v))
        if (Control* c = findKeyEquivalent(*sub, k)) return c;
    auto* c = dynamic_cast<Control*>(&v);
    return c && c->isEnabled() && c->answersKey(k) ? c : nullptr;
}

void collectTabStops(View& v, std::vector<View*>& out) {
    if (!reachable(v)) return;
    if (v.acceptsTabFocus()) out.push_back(&v);
    for (View* sub : keyOrder(v)) collectTabStops(*sub, out);
}

}  // namespace

std::vector<View*> Window::keyLayers() {
    std::vector<View*> layers;
    Rect b = bounds();
    const auto& subs = subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        View* v = it->get();
        if (!reachable(*v)) continue;
        layers.push_back(v);
        // A view over the whole window takes every touch, so it takes the keys too.
        Rect f = v->frame();
        if (f.minX() <= b.minX() && f.minY() <= b.minY() && f.maxX() >= b.maxX() && f.maxY() >= b.maxY()) break;
    }
    // Bars after the content here too.
    std::stable_partition(layers.begin(), layers.end(), [](View* v) { return !v->isBarForKeys(); });
    return layers;
}

Control* Window::controlForKeyEquivalent(KeyEquivalent k) {
    if (k == KeyEquivalent::None) return nullptr;
    layoutIfNeeded();
    for (View* layer : keyLayers())
        if (Control* c = findKeyEquivalent(*layer, k)) return c;
    return nullptr;
}

std::vector<View*> Window::tabStops() {
    layoutIfNeeded();
    std::vector<View*> stops;
    for (View* layer : keyLayers()) collectTabStops(*layer, stops);
    // Reading order on screen: rows from the top, then left to right.
    std::stable_sort(stops.begin(), stops.end(), [](View* a, View* b) {
        Point pa = a->convertToWindow(a->bounds().origin), pb = b->convertToWindow(b->bounds().origin);
        if (std::abs(pa.y - pb.y) > 1) return pa.y < pb.y;
        return pa.x < pb.x;
    });
    return stops;
}

bool Window::moveFocus(bool backwards) {
    auto stops = tabStops();
    if (stops.empty()) return false;
    View* current = firstResponder();
    auto it = std::find(stops.begin(), stops.end(), current);
    size_t n = stops.size();
    size_t start = it == stops.end() ? (backwards ? 0 : n - 1) : size_t(it - stops.begin());
    // The next stop that takes the focus (a delegate may refuse one).
    for (size_t step = 1; step <= n; ++step) {
        size_t i = backwards ? (start + n - step) % n : (start + step) % n;
        if (stops[i] == current) break;
        if (stops[i]->focusFromKeyboard()) {
            setNeedsRender();
            return true;
        }
    }
    return current != nullptr;
}

bool Window::pressKey(Key key, unsigned modifiers) {
    if (Application::shared().isIgnoringInteractionEvents()) return false;
    auto keep = shared_from_this();
    if (View* fr = firstResponder()) {
        auto keepFocused = fr->shared_from_this();
        if (fr->keyPressed(key, modifiers)) {
            setNeedsRender();
            return true;
        }
    }
    if (key == Key::Tab) return moveFocus((modifiers & kModShift) != 0);
    KeyEquivalent k = key == Key::Return ? KeyEquivalent::Return : key == Key::Escape ? KeyEquivalent::Escape : KeyEquivalent::None;
    Control* c = controlForKeyEquivalent(k);
    if (!c) return false;
    auto keepControl = c->shared_from_this();
    c->pressFromKeyboard();
    setNeedsRender();
    return true;
}

bool Window::sendScrollWheel(Point location, Point delta, unsigned modifiers) {
    if (Application::shared().isIgnoringInteractionEvents()) return false;
    layoutIfNeeded();
    View* hit = hitTest(location);
    if (!hit) return false;
    auto keep = hit->shared_from_this();
    for (View* v = hit; v; v = v->superview())
        if (v->scrollWheel(v->convertFromWindow(location), delta, modifiers)) return true;
    return false;
}

bool Window::sendDrop(const Drop& drop) {
    if (Application::shared().isIgnoringInteractionEvents() || !on_drop) return false;
    if (drop.files.empty() && drop.text.empty()) return false;
    auto keep = shared_from_this();
    return on_drop(drop);
}

void Window::viewWillHide(View* view) {
    View* fr = firstResponder();
    if (fr && fr->isDescendantOf(view) && fr != this) setFirstResponder(nullptr);
}

void Window::viewWillLeave(View* view) { viewWillHide(view); }

// ---- Rendering ----

namespace {
Rect boundingBox(const Rect& a, const Rect& b) {
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}
double area(const Rect& r) { return r.width() * r.height(); }
} // namespace

void Window::setNeedsRender() {
    if (m_needsRender) return;
    const bool was = needsRender();
    m_needsRender = true;
    m_dirty.reset();
    m_dirtyRects.clear();
    m_dirtyExact.clear();
    // Something moved, appeared or went: an animation that nobody could see may show now.
    Animation::wakeDormant();
    if (!was && on_needs_render) on_needs_render();
}

void Window::setNeedsRender(const Rect& region, bool pixelExact) {
    if (m_needsRender || region.isEmpty()) return;
    const bool was = needsRender();
    // Whole points, and a point more around: edges drawn with smoothing reach past a view's box.
    // An exact change keeps its box (the frame redraws the whole pixels it touches).
    Rect r = region;
    if (!pixelExact) {
        r = Rect(std::floor(region.minX()) - 1, std::floor(region.minY()) - 1, 0, 0);
        r.size = Size(std::ceil(region.maxX()) + 1 - r.x(), std::ceil(region.maxY()) + 1 - r.y());
    }
    m_dirty = m_dirty ? boundingBox(*m_dirty, r) : r;
    // The changed boxes, kept apart where joining them would redraw more than both: a few tiles
    // of a grid that got new pictures redraw those tiles, not the box around them. Boxes that
    // overlap or touch are joined when that redraws no more.
    auto meet = [](const Rect& a, const Rect& b) {
        return a.minX() <= b.maxX() && b.minX() <= a.maxX() && a.minY() <= b.maxY() && b.minY() <= a.maxY();
    };
    bool exact = pixelExact;
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < m_dirtyRects.size(); ++i) {
            const Rect& d = m_dirtyRects[i];
            if (!meet(d, r)) continue;
            const Rect u = boundingBox(d, r);
            if (area(u) > (area(d) + area(r)) * (1 + 1e-12)) continue;
            r = u;
            exact = exact && m_dirtyExact[i];
            m_dirtyRects.erase(m_dirtyRects.begin() + long(i));
            m_dirtyExact.erase(m_dirtyExact.begin() + long(i));
            merged = true;
            break;
        }
    }
    m_dirtyRects.push_back(r);
    m_dirtyExact.push_back(exact);
    if (m_dirtyRects.size() > kMaxDirtyRects) {
        m_dirtyRects.assign(1, *m_dirty);
        m_dirtyExact.assign(1, false);
    }
    if (!was && on_needs_render) on_needs_render();
}

Rect Window::statusBarRect() const {
    auto& app = Application::shared();
    if (!m_showsStatusBar || app.isStatusBarHidden() || isLandscape(m_orientation)) return {};
    return {0, 0, bounds().width(), app.statusBarHeight()};
}

void Window::renderFrame(gfx::Canvas& canvas) {
    layoutIfNeeded();
    m_needsRender = false;
    m_dirty.reset();
    m_dirtyRects.clear();
    m_dirtyExact.clear();
    ++m_fullFrames;
    canvas.beginFrame(Color::black());
    render(canvas);
    drawStatusBar(canvas);
    canvas.endFrame();
}

void Window::renderChanges(gfx::Canvas& canvas) {
    layoutIfNeeded(); // may move views, which asks for a full frame
    if (m_needsRender || !m_dirty || !canvas.keepsFrames()) return renderFrame(canvas);
    std::vector<Rect> regions;
    regions.swap(m_dirtyRects);
    m_dirty.reset();
    // The canvas redraws the whole pixels a region touches. A pixel-exact one is narrowed by
    // just under half a pixel on each side, so that those are the pixels it covers with its edges
    // rounded to the nearest pixel edge, the ones its drawing changed: a picture's neighbours
    // stay as they are, with no sliver of the layers behind it drawn again. An edge about halfway
    // between two pixel edges still takes the pixel it touches (the drawing's own sums may round
    // it either way).
    const double half = (0.5 - 1e-3) / canvas.scale();
    for (size_t i = 0; i < regions.size() && i < m_dirtyExact.size(); ++i) {
        const Rect& r = regions[i];
        if (m_dirtyExact[i] && r.width() > 2 * half && r.height() > 2 * half) regions[i] = r.insetBy(half, half);
    }
    m_dirtyExact.clear();
    // The status bar's ink depends on everything under it: redraw it whole or not at all.
    const Rect bar = statusBarRect();
    bool redrawsBar = false;
    for (const Rect& r : regions) redrawsBar = redrawsBar || r.intersects(bar);
    if (redrawsBar) regions.push_back(bar);
    ++m_partialFrames;
    // The views are drawn once for all the regions. A window whose own opaque background covers
    // the whole target paints the regions itself, and only around the opaque pictures and boxes
    // over it: the canvas need not fill them first.
    const ViewGeometry& g = presentation();
    const Rect frame = this->frame();
    const Size target = canvas.size();
    const bool paintsAll = !isHidden() && g.backgroundColor.a >= 1.0 && cornerRadius() <= 0 && g.alpha >= 1.0 &&
                           g.transform.isIdentity() && frame.minX() <= 0 && frame.minY() <= 0 &&
                           frame.maxX() >= target.width && frame.maxY() >= target.height;
    canvas.beginFrame(Color::black(), regions, !paintsAll);
    render(canvas);
    if (redrawsBar) drawStatusBar(canvas);
    canvas.endFrame();
}

void Window::setShowsStatusBar(bool on) {
    m_showsStatusBar = on;
    setNeedsRender();
}

void Window::drawStatusBar(gfx::Canvas& c) {
    auto& app = Application::shared();
    if (!m_showsStatusBar || app.isStatusBarHidden() || isLandscape(m_orientation)) return;
    double w = bounds().width(), h = app.statusBarHeight();
    StatusBarStyle style = app.statusBarStyle();
    if (style == StatusBarStyle::BlackOpaque) c.fillRect({0, 0, w, h}, Color::black());
    Color ink = style == StatusBarStyle::Default ? Color::black() : Color::white();
    // The style's ink, unless what the screen drew under the bar makes it hard to read (a light
    // screen under light text): then the other ink.
    if (style != StatusBarStyle::BlackOpaque)
        if (auto under = c.averageColor({0, 0, w, h}))
            ink = readableOn(*under, {ink, ink == Color::black() ? Color::white() : Color::black()});
    // The application's name on the left and a full battery on the right: nothing that changes by
    // itself, so that screenshots stay comparable.
    Font f = boldSystemFont(12);
    c.drawText(rt::Bundle::main().displayName(), f, ink, {6, (h - gfx::Fonts::lineHeight(f)) / 2});
    Rect battery(w - 32, 6, 22, 9);
    c.strokeRect(battery, ink, 1);
    c.fillRect(battery.insetBy(2, 2), ink);
    c.fillRect({battery.maxX(), 8.5, 2, 4}, ink);
}

rt::Image Window::snapshotView(View& view) {
    // A hidden view looks like nothing.
    if (!m_canvas || view.isHidden()) return {};
    m_canvas->beginLayer(view.presentation().bounds.size);
    view.renderContent(*m_canvas);
    return m_canvas->endLayerAsImage();
}

}  // namespace ui
