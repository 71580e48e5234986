// The window: the root of a view tree, the size of the screen in the current orientation. It
// routes touches to the hit view and to the gesture recognisers of that view and its ancestors,
// keeps the keyboard focus, routes keys and the mouse wheel, holds a root controller (its view at
// the bottom, raw subviews added later above it) and turns with the device when that controller
// agrees.
//
// Keys (pressKey) go first to the focused view. What it leaves: Tab and Shift+Tab move the focus
// between the text fields on screen (top to bottom, then left to right); Return and Escape press
// the control marked with that key equivalent (Control.h). Both look only at what a touch could
// reach: the topmost of the window's subviews that covers the whole window (an alert, a presented
// screen) and those above it; in a subtree, bars come after the content.
//
// A display may show several windows side by side as panes of one desktop window (Display.h): the
// phone's screen keeps its own size, a stage takes whatever size the display gives it (resizeTo).
//
// Windows are held by shared pointers. Main thread only.
#pragma once

#include "platform/media/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "platform/ui/View.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ui {

class Control;
class RootController;

class Window : public View {
protected:
    explicit Window(const Screen& screen = Screen::main());
public:
    ~Window() override;

    std::string className() const override { return "Window"; }
    Window* window() const override { return const_cast<Window*>(this); }
    const Screen& screen() const { return m_screen; }

    void makeKeyAndVisible();

    // ---- Root controller ----
    void setRootController(std::shared_ptr<RootController> controller);
    RootController* rootController() const { return m_root.get(); }

    // A new size in points, for a window that is not a phone's screen (a stage beside it): the
    // root controller's view follows.
    void resizeTo(Size size);

    // ---- Orientation ----
    Orientation orientation() const { return m_orientation; }
    // The device turned: when the root controller allows it, the window takes the new size and
    // the controller gets its rotation callbacks. Answers whether the window turned.
    bool deviceOrientationChanged(Orientation o);
    static constexpr double kRotationDuration = 0.3;
    std::function<void(Orientation)> on_orientation_changed;

    // ---- Input ----
    // One finger: began, moved..., ended or cancelled, at a point in window coordinates.
    void sendTouch(int id, TouchPhase phase, Point location, int tapCount = 1);
    // Several fingers changing in one event (a pinch moves both at once): recognisers see every
    // change before they update.
    struct TouchInput {
        int id = 0;
        TouchPhase phase = TouchPhase::Began;
        Point location;
        int tapCount = 1;
    };
    void sendTouches(const std::vector<TouchInput>& inputs);
    void cancelAllTouches();
    size_t activeTouches() const { return m_touches.size(); }
    bool setFirstResponder(View* view);
    View* firstResponder() const;
    // Keyboard input for the focused view.
    void insertText(const std::string& text);
    void deleteBackward();
    void returnKey();
    // A key pressed with its modifiers (KeyModifier); true when something used it.
    bool pressKey(Key key, unsigned modifiers = kModNone);
    // The enabled control that `k` would press now, if any.
    Control* controlForKeyEquivalent(KeyEquivalent k);
    // The views Tab moves between now, in their order.
    std::vector<View*> tabStops();
    // The wheel turned over `location` (window coordinates); true when a view used it.
    bool sendScrollWheel(Point location, Point delta, unsigned modifiers = kModNone);
    // What another program dropped on the window (a file manager's files, a browser's address): the
    // files' paths, or a text, at a point in window coordinates. One drop of several files is one
    // event.
    struct Drop {
        std::vector<std::string> files;
        std::string text;
        Point location;
    };
    // Called for each drop; answers whether something took it (without a handler nothing does).
    std::function<bool(const Drop&)> on_drop;
    bool sendDrop(const Drop& drop);

    // ---- Rendering ----
    // The whole window needs a new frame.
    void setNeedsRender();
    // Only `region` (window points) changed: the next frame may redraw just that part, and the
    // point around it (edges drawn with smoothing reach past a view's box) unless `pixelExact`
    // (the change lies on the pixels the region covers with its edges rounded to the nearest pixel
    // edge, as every drawing rounds a box: a picture copied into its box).
    void setNeedsRender(const Rect& region, bool pixelExact = false);
    bool needsRender() const { return m_needsRender || m_dirty.has_value(); }
    // The box around what the next frame has to redraw: nothing when the whole window.
    const std::optional<Rect>& dirtyRegion() const { return m_dirty; }
    void clearNeedsRender() {
        m_needsRender = false;
        m_dirty.reset();
        m_dirtyRects.clear();
        m_dirtyExact.clear();
    }
    // The changed boxes the next partial frame redraws one by one (window points).
    const std::vector<Rect>& dirtyRects() const { return m_dirtyRects; }
    // More changed boxes than this are redrawn as the one box around them.
    static constexpr size_t kMaxDirtyRects = 16;
    // Draws a full frame: the views, then the status bar.
    void renderFrame(gfx::Canvas& canvas);
    // Draws what changed since the last frame: the changed regions only (each drawn in turn,
    // clipped to it) where the canvas keeps its frames and nothing but regions changed, else a
    // full frame.
    void renderChanges(gfx::Canvas& canvas);
    // Frames drawn so far, whole and partial (diagnostics).
    uint64_t fullFramesDrawn() const { return m_fullFrames; }
    uint64_t partialFramesDrawn() const { return m_partialFrames; }
    // The status bar is drawn over the top 20 points in portrait while it is not hidden (a phone
    // in landscape hides it); windows that are not the phone's screen turn it off. Its ink is the
    // style's, or the other one where the style's would not read on what is under it.
    bool showsStatusBar() const { return m_showsStatusBar; }
    void setShowsStatusBar(bool on);
    // The canvas that draws this window (for snapshots of views); set by the display.
    void setCanvas(gfx::Canvas* canvas) { m_canvas = canvas; }
    gfx::Canvas* canvas() const { return m_canvas; }
    // The view's current look (its content, not its position), in canvas pixels; empty without a canvas.
    rt::Image snapshotView(View& view);
    std::function<void()> on_needs_render;

    // Called by views.
    void viewWillHide(View* view);
    void viewWillLeave(View* view);

private:
    void deliver(const std::vector<Touch*>& touches);
    // The window's subviews that keys may reach, top first (see the header comment).
    std::vector<View*> keyLayers();
    bool moveFocus(bool backwards);
    void drawStatusBar(gfx::Canvas& canvas);

    Screen m_screen;
    Orientation m_orientation = Orientation::Portrait;
    std::shared_ptr<RootController> m_root;
    std::shared_ptr<View> m_rootView;
    std::map<int, std::unique_ptr<Touch>> m_touches;
    std::weak_ptr<View> m_firstResponder;
    View* m_firstResponderRaw = nullptr;
    gfx::Canvas* m_canvas = nullptr;
    bool m_needsRender = true;
    std::optional<Rect> m_dirty; // the box around the changed regions, while no full frame is due
    std::vector<Rect> m_dirtyRects;
    // For each of m_dirtyRects: whether it is pixel-exact (its pixels are those it covers with
    // its edges rounded to the nearest pixel edge).
    std::vector<bool> m_dirtyExact;
    uint64_t m_fullFrames = 0;
    uint64_t m_partialFrames = 0;
    bool m_showsStatusBar = true;
    Rect statusBarRect() const;
};

}  // namespace ui
