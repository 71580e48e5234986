// Where windows are drawn: off screen (headless, no display needed: tests and --screenshot) or in
// an SDL2 window, at a chosen scale or at the largest one that fits the desktop. Both use the same
// renderer, so a screenshot shows exactly what the window shows.
//
// Panes: a display shows one or more ui::Windows side by side, each a pane at a rectangle of the
// display's pixels at a scale of its own: the phone's screen (the window the display was made
// with, 320x480 or 320x568 points, turned with the device) and, beside it, a stage of any size. A
// layout policy that the application sets (PaneLayout) says where the panes go for the display's
// size; without one, the phone's screen fills the display as well as it fits. A window that is
// exactly the phone's screen at its scale turns with it (Ctrl+arrows); a larger one keeps its size
// and lays the panes out again. Each pane has a canvas of its own over the display's one target,
// so a frame that redraws only the changed parts of one pane leaves the others alone.
//
// A windowed display pumps SDL events from the main run loop (one pump serves every window of the
// process; events go to the window they name): the mouse acts as one finger (a double click is a
// second tap) in the pane under it (the one it went down in, until it comes up), the wheel
// scrolls what is under the pointer, Ctrl+wheel or a Ctrl/Shift-drag pinches, typed text and
// other keys go to the focused pane (the one last clicked: Window::pressKey), Ctrl+arrow keys turn
// the device (the phone's pane), files or text dropped on the window go to the pane under the
// pointer (Window::on_drop). F11 toggles fullscreen, Escape leaves it (and only then does not
// reach the screens), Ctrl+Q quits. The window is resizable and maximisable, never smaller than
// its minimum (the phone's screen at scale 1 unless set), and can remember its place. Main thread
// only.
#pragma once

#include "platform/media/Image.h"
#include "platform/render/Canvas.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;
union SDL_Event;

namespace ui {

// How the program shows its window, from its arguments: "--screen short|tall", "--scale X"
// (1 to 4, decimals allowed), "--size WxH" (the window's size in pixels; off screen, the picture's),
// "--headless", "--screenshot FILE" (draws off screen and writes the picture). Without a scale a
// window takes the largest that fits the desktop, off screen 2.
struct DisplayOptions {
    Screen screen = Screen::tallScreen();
    std::optional<double> scale;
    std::optional<Size> size;
    bool headless = false;
    std::string screenshot;
    // The user-defaults key a window remembers its place under (empty: it does not).
    std::string placeKey;

    // Unknown arguments are left for others; a bad value of ours is an error (and `error` says why).
    static std::optional<DisplayOptions> fromArguments(const std::vector<std::string>& args, std::string* error = nullptr);
};

// The largest scale, in quarter steps from kMinScale to kMaxScale, at which a window of `points`
// fits into `usablePixels` (the desktop less its panels) with a frame of `framePixels` (the window
// manager's title bar and borders, both sides together) around it; kMinScale when none does.
double fittingScale(Size points, Size usablePixels, Size framePixels);
constexpr double kMinScale = 1;
constexpr double kMaxScale = 4;
constexpr double kDefaultScale = 2;
// What a window manager's frame usually takes, before the window exists to ask it.
constexpr Size kFrameAllowance{16, 48};
// The largest display, either way, in pixels.
constexpr double kMaxDisplayPixels = 8192;
// The smallest window that shows only a stage, unless set (pixels).
constexpr Size kMinimumStage{320, 240};
// A window's title until the application sets one.
inline const char* const kDefaultTitle = "krymobile";

// Where a pane goes: its rectangle in the display's pixels and its scale (pixels a point). A pane
// whose window keeps its own size (the phone's screen) has its top-left corner at the rectangle's
// and is as large as its window at that scale; a resizable one (a stage) takes the rectangle's
// size (its pixels divided by the scale, in points).
struct PaneFrame {
    Rect pixels;
    double scale = 1;
    bool shown = true;
};

// A layout policy: the panes' frames for a display of `pixels`, one for each pane in the order they
// were added; a pane left without a frame is hidden.
using PaneLayout = std::function<std::vector<PaneFrame>(Size pixels)>;

class Display {
public:
    static std::unique_ptr<Display> headless(std::shared_ptr<Window> window, double scale = kDefaultScale);
    // nullptr when no window can be made (no display; SDL_GetError() says why). Without a
    // scale, the largest that lets the whole window fit the desktop's usable area. The window
    // opens centred in that area, or where it was last when `placeKey` names a remembered place
    // (rememberPlace).
    static std::unique_ptr<Display> windowed(std::shared_ptr<Window> window, std::optional<double> scale = kDefaultScale,
                                             const std::string& title = kDefaultTitle,
                                             const std::string& placeKey = "");
    // Off screen when the options ask for it (--headless, --screenshot), else a window. A window
    // that can't be opened (no display, or one that can't be reached) is an error: nullptr, and
    // `error` says why.
    static std::unique_ptr<Display> open(std::shared_ptr<Window> window, const DisplayOptions& options,
                                         std::string* error = nullptr);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // The first pane (the phone's screen), its canvas and its scale.
    Window& window() { return *m_panes.front().window; }
    gfx::Canvas& canvas() { return *m_panes.front().canvas; }
    double scale() const { return m_panes.front().frame.scale; }
    bool isWindowed() const { return m_sdlWindow != nullptr; }
    // The SDL renderer drawing the window ("opengl", "software", ...); "offscreen" without one.
    std::string rendererName() const;
    // SDL's id of the window (0 off screen): events name their window by it.
    uint32_t windowId() const;
    // What the panes draw into.
    gfx::FrameTarget& target() { return *m_target; }

    // ---- Panes ----
    // Adds `window` as a pane above the others. A resizable window takes the size of its frame;
    // another keeps its own. It shows once the layout gives it a frame (the panes are laid out
    // again at once).
    void addPane(std::shared_ptr<Window> window, bool resizable = true);
    // Takes a pane other than the first off the display.
    void removePane(const Window& window);
    // Whether a pane takes the size its frame gives it (a stage) or keeps its own (the phone's
    // screen); for the first pane of a window that shows only a stage (a second window's wall).
    void setPaneResizable(const Window& window, bool resizable);
    size_t paneCount() const { return m_panes.size(); }
    Window& pane(size_t index) { return *m_panes.at(index).window; }
    // Where a pane of this display is now; nothing for another window.
    std::optional<PaneFrame> paneFrame(const Window& window) const;
    // The canvas that draws a pane of this display; nullptr for another window.
    gfx::Canvas* paneCanvas(const Window& window);
    // Sets the layout policy (nullptr: the default one) and lays the panes out with it.
    void setLayout(PaneLayout layout);
    // Lays the panes out again now (for a policy whose answer changed for another reason than
    // the display's size, which lays them out by itself).
    void layoutPanes();
    // The shown pane at `pixels` (display pixels), the top one where they overlap; nullptr where
    // there is none.
    Window* paneAt(Point pixels);
    // The pane keys and typed text go to: the one last clicked (at first, the first pane).
    Window& focusedPane();
    void focusPane(const Window& window);
    // The default policy: the first pane as large as it fits (at its own scale when the display
    // is its size at that scale), centred; the others hidden.
    static std::vector<PaneFrame> fitFirstPane(Size pixels, Size firstPanePoints, double preferredScale);

    // ---- The display ----
    // Its size in pixels: the window's inside, or the off-screen picture.
    Size pixelSize() const;
    // A new size in pixels (at least the minimum, at most kMaxDisplayPixels): off screen at once;
    // a window asks the window manager, which answers in its own time. False for a size of none.
    bool setPixelSize(Size pixels);
    // The smallest size of the window in pixels; nothing: the phone's screen at scale 1, as it is
    // turned now (kMinimumStage for a window that shows only a stage).
    void setMinimumSize(std::optional<Size> pixels);
    Size minimumSize() const;
    // The window's title (kDefaultTitle until set).
    void setTitle(const std::string& title);
    const std::string& title() const { return m_title; }
    // Fullscreen on the monitor the window is on (windowed displays; F11).
    void setFullscreen(bool on);
    bool isFullscreen() const;
    bool isMaximized() const;
    // Maximises the window (nothing off screen).
    void maximize();
    // The usable part of the window's monitor in pixels (less the desktop's own panels), if known.
    std::optional<Size> usableSize() const;
    // Remembers the window's place (position, size, maximised, monitor) under `key` in the user
    // defaults from now on, as it changes and when the window goes.
    void rememberPlace(const std::string& key);
    const std::string& placeKey() const { return m_placeKey; }

    // Draws a frame of every pane now.
    void render();
    // Draws a frame and gives its pixels (RGBA): the whole display, every pane where it shows.
    rt::Image capture();
    // Draws a frame and writes it as PNG; false when that failed.
    bool screenshot(const std::string& path);
    // Shows the window again if it was hidden or minimised and puts it in front (windowed
    // displays; the window manager may still decline to move the focus).
    void raise();

    // Serves `loop`: after each turn in which something changed, draws the changes (the changed
    // part of a pane where that is all); a windowed display also has the process's event pump
    // serve it. Detached by the destructor.
    void attach(rt::RunLoop& loop);
    void detach();
    // Handles one SDL event as this display's (windowed displays; public for tests of the input
    // mapping).
    void handleEvent(const SDL_Event& e);
    // Called when the program is to end: the last window was closed, or Ctrl+Q (default: stop
    // the main run loop).
    std::function<void()> on_quit;
    // Called when the user closed this window while others stay open (whoever made it then
    // destroys it); without it, the window is hidden.
    std::function<void()> on_close;
    // Called after the attached loop has drawn a frame (start-up timing, the end of the start's
    // heap settings).
    std::function<void()> on_drawn;

private:
    struct Pane {
        std::shared_ptr<Window> window;
        std::unique_ptr<gfx::Canvas> canvas;
        bool resizable = false;
        PaneFrame frame;
    };
    Display() = default;
    Pane* paneOf(const Window& window);
    const Pane* paneOf(const Window& window) const;
    void attachPane(Pane& pane);
    void detachPane(Pane& pane);
    // The phone's screen turned: a display of its size turns with it.
    void phoneTurned();
    // Draws what changed (everything where the target lost its frame).
    void renderChanges();
    void drawPanes(bool whole);
    void fillBackground();
    // Puts the window in the middle of its display's usable area, below the frame's title bar.
    void centreInUsableArea();
    void applyMinimumSize();
    // Takes the place remembered under `key` (false when there is none that fits a monitor now).
    bool restorePlace(const std::string& key);
    void savePlace();
    void closeRequested();
    void quit();
    void dropEvent(const SDL_Event& e);
    void pinchTouches(Point center, double distance, TouchPhase phase);
    // A point of the display in pixels, in the coordinates of `pane`.
    static Point toPane(const Pane& pane, Point pixels);
    Pane* paneAtPixels(Point pixels);
    Pane* focused();

    std::vector<Pane> m_panes;
    std::shared_ptr<gfx::FrameTarget> m_target;
    PaneLayout m_layout;
    Size m_laidOutFor;            // the display's size at the last layout
    Size m_phonePoints;           // the first pane's size at the last layout
    bool m_backgroundDue = true;  // the parts no pane covers need painting
    uint64_t m_filledGeneration = 0;
    std::weak_ptr<Window> m_focus;
    std::weak_ptr<Window> m_mousePane; // where the mouse went down, until it comes up
    SDL_Window* m_sdlWindow = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    double m_scale = 2; // the scale the display was made at: the phone's when the display is its size
    std::optional<Size> m_minimum;
    std::string m_title = kDefaultTitle;
    std::string m_placeKey;
    // The window's place while neither maximised nor fullscreen (what is remembered).
    Rect m_normalPlace;
    bool m_maximizedBeforeFullscreen = false;
    rt::RunLoop* m_loop = nullptr;
    rt::RunLoop::ObserverId m_observer = 0;
    bool m_mouseDown = false;
    bool m_pinching = false;
    Point m_pinchCenter;
    double m_pinchStartY = 0;
    // A drop in progress: the files and text so far.
    Window::Drop m_drop;
};

}  // namespace ui
