// Where a window is drawn: off screen (headless, no display needed: tests and --screenshot) or in
// an SDL2 window, at a chosen scale or at the largest one that fits the desktop. Both use the same
// renderer, so a screenshot shows exactly what the window shows.
//
// A windowed display pumps SDL events from the main run loop: the mouse acts as one finger (a
// double click is a second tap), the wheel scrolls what is under the pointer, Ctrl+wheel or a
// Ctrl/Shift-drag pinches, typed text goes to the focused view, other keys go to the window's key
// handling (Window::pressKey), Ctrl+arrow keys turn the device. Main thread only.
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
// (1 to 4, decimals allowed), "--headless", "--screenshot FILE" (draws off screen and writes the
// picture). Without a scale a window takes the largest that fits the desktop, off screen 2.
struct DisplayOptions {
    Screen screen = Screen::tallScreen();
    std::optional<double> scale;
    bool headless = false;
    std::string screenshot;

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

class Display {
public:
    static std::unique_ptr<Display> headless(std::shared_ptr<Window> window, double scale = kDefaultScale);
    // nullptr when no window can be made (no display; SDL_GetError() says why). Without a
    // scale, the largest that lets the whole window fit the desktop's usable area. The window
    // opens centred in that area.
    static std::unique_ptr<Display> windowed(std::shared_ptr<Window> window, std::optional<double> scale = kDefaultScale,
                                             const std::string& title = "KRYMobile");
    // Off screen when the options ask for it (--headless, --screenshot), else a window. A window
    // that can't be opened (no display, or one that can't be reached) is an error: nullptr, and
    // `error` says why.
    static std::unique_ptr<Display> open(std::shared_ptr<Window> window, const DisplayOptions& options,
                                         std::string* error = nullptr);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    Window& window() { return *m_window; }
    gfx::Canvas& canvas() { return *m_canvas; }
    bool isWindowed() const { return m_sdlWindow != nullptr; }
    double scale() const { return m_scale; }
    // The SDL renderer drawing the window ("opengl", "software", ...); "offscreen" without one.
    std::string rendererName() const;

    // Draws a frame now.
    void render();
    // Draws a frame and gives its pixels (RGBA, scale pixels a point).
    rt::Image capture();
    // Draws a frame and writes it as PNG; false when that failed.
    bool screenshot(const std::string& path);
    // Shows the window again if it was hidden or minimised and puts it in front (windowed
    // displays; the window manager may still decline to move the focus).
    void raise();

    // Serves `loop`: after each turn in which something changed, draws the changes (the changed
    // part of the window where that is all); a windowed display also installs its event pump.
    // Detached by the destructor.
    void attach(rt::RunLoop& loop);
    void detach();
    // Handles one SDL event (windowed displays; public for tests of the input mapping).
    void handleEvent(const SDL_Event& e);
    // Called when the window is closed (default: stop the main run loop).
    std::function<void()> on_quit;
    // Called after the attached loop has drawn a frame (start-up timing).
    std::function<void()> on_drawn;

private:
    Display() = default;
    void resizeForOrientation();
    // Puts the window in the middle of its display's usable area, below the frame's title bar.
    void centreInUsableArea();
    void pinchTouches(Point center, double distance, TouchPhase phase);

    std::shared_ptr<Window> m_window;
    std::unique_ptr<gfx::Canvas> m_canvas;
    SDL_Window* m_sdlWindow = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    double m_scale = 2;
    rt::RunLoop* m_loop = nullptr;
    rt::RunLoop::ObserverId m_observer = 0;
    bool m_mouseDown = false;
    bool m_pinching = false;
    Point m_pinchCenter;
    double m_pinchStartY = 0;
};

}  // namespace ui
