// The base of every view: geometry in points, appearance, the subview tree, hit-testing, touch
// handlers, gesture recognisers, drawing and layout hooks. Views live on the main thread and are
// held by shared pointers; a superview owns its subviews.
//
// Geometry follows the usual model: `center` in the superview's coordinates, `bounds` (its origin
// is the scroll offset of the content), and `transform` around the centre. frame() is derived.
// Setting frame, bounds, center, alpha, transform or background colour inside an animation block
// (Animation.h) animates from the shown value to the new one; the model value changes at once.
#pragma once

#include "platform/ui/Keys.h"
#include "platform/ui/Make.h"
#include "platform/ui/Types.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gfx {
class Canvas;
}

namespace ui {

class Window;
class GestureRecognizer;
struct Touch;
struct TransitionState;

// A gradient from top to bottom of the view, drawn above its background colour.
struct Gradient {
    Color top;
    Color bottom;
    bool operator==(const Gradient&) const = default;
};

// The animatable part of a view, as the model holds it and as the screen shows it.
struct ViewGeometry {
    Point center;
    Rect bounds;
    Affine transform;
    double alpha = 1;
    Color backgroundColor = Color::clear();
};

// Which parts of a view stretch when its superview's size changes.
enum AutoresizingMask : unsigned {
    kAutoresizeNone = 0,
    kFlexibleLeftMargin = 1u << 0,
    kFlexibleWidth = 1u << 1,
    kFlexibleRightMargin = 1u << 2,
    kFlexibleTopMargin = 1u << 3,
    kFlexibleHeight = 1u << 4,
    kFlexibleBottomMargin = 1u << 5,
};

class View : public std::enable_shared_from_this<View> {
public:
    using Ptr = std::shared_ptr<View>;

protected:
    View();
    explicit View(const Rect& frame);
public:
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // The class name a layout resource uses for it.
    virtual std::string className() const { return "View"; }

    // ---- Geometry (points) ----
    Rect frame() const;
    void setFrame(const Rect& frame);
    Rect bounds() const { return m_model.bounds; }
    void setBounds(const Rect& bounds);
    Point center() const { return m_model.center; }
    void setCenter(Point center);
    const Affine& transform() const { return m_model.transform; }
    void setTransform(const Affine& t);

    // ---- Appearance ----
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    double alpha() const { return m_model.alpha; }
    void setAlpha(double alpha);
    Color backgroundColor() const { return m_model.backgroundColor; }
    void setBackgroundColor(Color c);
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    // A name for the view that tests (and assistive tools) find it by, such as "btnAddDevice";
    // layout resources set it with the "accessibilityLabel" property.
    const std::string& accessibilityLabel() const { return m_accessibilityLabel; }
    void setAccessibilityLabel(std::string label) { m_accessibilityLabel = std::move(label); }
    bool isUserInteractionEnabled() const { return m_userInteraction; }
    void setUserInteractionEnabled(bool on) { m_userInteraction = on; }
    bool clipsToBounds() const { return m_clips; }
    void setClipsToBounds(bool on);
    ContentMode contentMode() const { return m_contentMode; }
    void setContentMode(ContentMode m);
    bool isOpaque() const { return m_opaque; }
    void setOpaque(bool o) { m_opaque = o; }
    // Resizing with the superview (see AutoresizingMask); on by default for the subviews.
    unsigned autoresizingMask() const { return m_autoresizing; }
    void setAutoresizingMask(unsigned mask) { m_autoresizing = mask; }
    bool autoresizesSubviews() const { return m_autoresizesSubviews; }
    void setAutoresizesSubviews(bool on) { m_autoresizesSubviews = on; }
    bool isMultipleTouchEnabled() const { return m_multiTouch; }
    void setMultipleTouchEnabled(bool on) { m_multiTouch = on; }

    // Layer properties: border drawn inside the bounds, corner radius (also rounds the background
    // and, with clipsToBounds, clips the content to the rounded box's bounds), vertical gradient.
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double w);
    Color borderColor() const { return m_borderColor; }
    void setBorderColor(Color c);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double r);
    const std::optional<Gradient>& gradient() const { return m_gradient; }
    void setGradient(std::optional<Gradient> g);

    // ---- Hierarchy ----
    View* superview() const { return m_superview; }
    const std::vector<Ptr>& subviews() const { return m_subviews; }
    // Adds on top of the others (z-order is the order of the list, last on top). A view that has
    // another superview is moved; adding an ancestor of this view (a cycle) is refused.
    bool addSubview(const Ptr& view);
    bool insertSubview(const Ptr& view, size_t index);
    bool insertSubviewAbove(const Ptr& view, const View* sibling);
    bool insertSubviewBelow(const Ptr& view, const View* sibling);
    void bringSubviewToFront(const View* view);
    void sendSubviewToBack(const View* view);
    void removeFromSuperview();
    // The window at the root of the tree, if any.
    virtual Window* window() const;
    bool isDescendantOf(const View* ancestor) const;
    // This view or the first descendant (depth first, in subview order) with the tag.
    View* viewWithTag(int tag);
    Ptr sharedViewWithTag(int tag);

    // ---- Coordinates ----
    // From this view's coordinates to its superview's and back (through the transform).
    Point convertToSuperview(Point p) const;
    Point convertFromSuperview(Point p) const;
    Point convertToWindow(Point p) const;
    Point convertFromWindow(Point p) const;
    // Between this view and another of the same tree; `other` null means the window.
    Point convertPointTo(Point p, const View* other) const;
    Point convertPointFrom(Point p, const View* other) const;
    Rect convertRectTo(const Rect& r, const View* other) const;

    // ---- Hit-testing ----
    // The deepest visible, interactive view under `p` (own coordinates): hidden views, views with
    // alpha below 0.01, views with interaction off and views animating without interaction are
    // skipped with their subviews; later subviews are tried first.
    virtual View* hitTest(Point p);
    virtual bool pointInside(Point p) const;

    // ---- Touches (the hit view receives them; see Touch.h) ----
    virtual void touchesBegan(const std::vector<Touch*>& touches);
    virtual void touchesMoved(const std::vector<Touch*>& touches);
    virtual void touchesEnded(const std::vector<Touch*>& touches);
    virtual void touchesCancelled(const std::vector<Touch*>& touches);
    // Whether a tap recogniser of an ancestor must leave touches on this view alone (controls).
    virtual bool blocksAncestorTaps() const { return false; }

    // ---- Keyboard focus ----
    virtual bool canBecomeFirstResponder() const { return false; }
    bool becomeFirstResponder();
    bool resignFirstResponder();
    bool isFirstResponder() const;
    virtual void insertText(const std::string& text) { (void)text; }
    virtual void deleteBackward() {}
    virtual void returnKeyPressed() {}
    virtual void didBecomeFirstResponder() {}
    virtual void didResignFirstResponder() {}
    // A key for the focused view; true when it took the key (then nothing else sees it). The
    // default takes Backspace (deleteBackward) and leaves the rest to the window.
    virtual bool keyPressed(Key key, unsigned modifiers);
    // Whether Tab may move the focus here, and that move (a text field asks its delegate).
    virtual bool acceptsTabFocus() const { return false; }
    virtual bool focusFromKeyboard() { return becomeFirstResponder(); }

    // ---- Mouse wheel ----
    // A turn of the wheel over `location` (own coordinates), in notches (`delta.y` > 0: away from
    // the user, which scrolls towards the top; `delta.x` > 0: to the right). True when the view
    // used it; the window offers it to the view under the pointer, then to its superviews in turn.
    virtual bool scrollWheel(Point location, Point delta, unsigned modifiers) {
        (void)location, (void)delta, (void)modifiers;
        return false;
    }
    // Whether the window looks for key equivalents and Tab stops in this view's subtree after its
    // siblings rather than in z-order (bars: an open picker's Cancel wins over the back button).
    virtual bool isBarForKeys() const { return false; }

    // ---- Gesture recognisers ----
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g);
    void removeGestureRecognizer(const GestureRecognizer* g);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return m_recognizers; }

    // ---- Drawing ----
    void setNeedsDisplay();
    // The same for a change that stays inside the view's bounds (its own drawing, not its
    // subviews'): only that part of the window is redrawn. `pixelExact`: the change is drawn on
    // the pixels inside the bounds alone, with nothing smoothed past their edges (a picture copied
    // into its box), so the point around them is not redrawn with it.
    void setNeedsDisplayInBounds(bool pixelExact = false);
    // The same for a change of the view's own drawing inside `local` (bounds coordinates; it may
    // reach past the bounds, as text may).
    void setNeedsDisplayInRect(const Rect& local);
    bool needsDisplay() const { return m_needsDisplay; }
    // Draws the view's own content in its bounds' coordinates, above the background and below the
    // subviews. The default runs drawHook when set.
    virtual void draw(gfx::Canvas& canvas, const Rect& bounds);
    std::function<void(gfx::Canvas&, const Rect&)> drawHook;
    // The part of the bounds (bounds coordinates) that the view's own drawing covers with opaque
    // pixels when the view is drawn fully opaque (an image view's picture without alpha); nothing
    // when it covers none for certain. What lies behind it is then not painted.
    virtual std::optional<Rect> opaqueContent() const { return std::nullopt; }

    // ---- Layout ----
    void setNeedsLayout();
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    virtual Size sizeThatFits(Size size) const { (void)size; return bounds().size; }
    void sizeToFit();

    // ---- Life cycle hooks ----
    virtual void willMoveToSuperview(View* newSuperview) { (void)newSuperview; }
    virtual void didMoveToSuperview() {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(View* subview) { (void)subview; }
    virtual void willRemoveSubview(View* subview) { (void)subview; }

    // ---- Layout resources ----
    // Sets one property named in a layout resource; false when the key is unknown or the value has
    // the wrong type. Subclasses handle their own keys and pass the rest on.
    virtual bool applyLayoutProperty(const std::string& key, const nlohmann::json& value);

    // ---- Animation support (Animation.h) ----
    // What the screen shows now: the model, or the in-flight values of running animations.
    const ViewGeometry& presentation() const { return m_presentation ? *m_presentation : m_model; }
    const ViewGeometry& model() const { return m_model; }
    void setPresentation(std::optional<ViewGeometry> g);
    bool hasPresentation() const { return bool(m_presentation); }
    // Set by the animator while an animation that does not allow interaction runs on this view.
    void setAnimationBlocksInteraction(int delta) { m_animationBlocks += delta; }
    bool animationBlocksInteraction() const { return m_animationBlocks > 0; }

    // ---- Rendering ----
    // Draws this view and its subviews; the canvas origin is the superview's origin.
    void render(gfx::Canvas& canvas);
    // Draws the content of this view only (background, border, own content, subviews) in its own
    // bounds coordinates, ignoring its position, transform and alpha (for snapshots).
    void renderContent(gfx::Canvas& canvas);
    std::shared_ptr<TransitionState>& transitionState() { return m_transition; }

    // Marks the window for a new frame (any visible change calls it).
    void invalidate();
    // Marks only `local` (this view's bounds coordinates) for redrawing: a change of what the view
    // draws inside it. Nothing when none of it shows; the whole window when the view or an
    // ancestor is in a transition. `pixelExact` as for setNeedsDisplayInBounds.
    void invalidateRect(const Rect& local, bool pixelExact = false);
    // Where `local` (bounds coordinates) shows in the window as the views are presented now, cut
    // to the clipping ancestors and the window (through a turned or scaled view, the box around
    // it): empty when nothing of it shows (hidden, transparent, outside, in no window), nothing
    // when that cannot be told from boxes (a transitioning view on the way).
    std::optional<Rect> windowRectShowing(const Rect& local) const;
    // Whether any of the view shows in the window now (see windowRectShowing; true when unknown).
    bool isShowing() const;

protected:
    // Called by the geometry setters after the model changed (size changes lay out again).
    virtual void geometryChanged(const Rect& oldBounds);

private:
    friend class Window;
    void setModelProperty(int property, const ViewGeometry& newModel);
    // Whether anything of this view's content (its own drawing, which stays within two points of
    // its box, and its shown subviews') can land in the canvas's clip, the box's top-left corner
    // being at `origin` (current canvas coordinates). True where boxes can't tell (a transition,
    // a turned subview, a layout due).
    bool contentMayShow(const gfx::Canvas& canvas, Point origin) const;
    // Whether render() draws anything of the view: shown, and its content may show.
    bool rendersInto(const gfx::Canvas& canvas) const;
    // render() and renderContent() once they know the view may show.
    void renderShown(gfx::Canvas& canvas);
    void drawContent(gfx::Canvas& canvas);
    void resizeWithOldSuperviewSize(Size old);
    void notifyWindowChange(View* root);
    // The presented box (with its transform) in window points, cut like windowRectShowing.
    std::optional<Rect> presentedBoxInWindow() const;
    void detachFromSuperview();

    ViewGeometry m_model;
    std::optional<ViewGeometry> m_presentation;
    bool m_hidden = false;
    int m_tag = 0;
    std::string m_accessibilityLabel;
    bool m_userInteraction = true;
    bool m_clips = false;
    bool m_opaque = false;
    bool m_multiTouch = false;
    ContentMode m_contentMode = ContentMode::ScaleToFill;
    double m_borderWidth = 0;
    Color m_borderColor = Color::black();
    double m_cornerRadius = 0;
    std::optional<Gradient> m_gradient;
    View* m_superview = nullptr;
    std::vector<Ptr> m_subviews;
    std::vector<std::shared_ptr<GestureRecognizer>> m_recognizers;
    std::shared_ptr<TransitionState> m_transition;
    bool m_needsDisplay = true;
    bool m_needsLayout = true;
    // This view or one below it asked for layout since the last walk through it: a layout walk
    // goes down only such branches. Set along the path from a view asking up to the root.
    bool m_subtreeNeedsLayout = true;
    void markLayoutPath();
    int m_animationBlocks = 0;
    bool m_isWindow = false;
    unsigned m_autoresizing = kAutoresizeNone;
    bool m_autoresizesSubviews = true;
};

}  // namespace ui
