// The harness for tests of views and screens: a headless window on a fake clock, finding views by
// their text or accessibility label, input by a view's frame (tap, double tap, swipe, pinch, drag,
// typing, keys, the mouse wheel), stepping time and the main run loop, waiting for screens fed by real threads, and
// screenshots in both screen sizes. It installs its fake clock as the current clock and puts the
// previous one back when it goes. Main thread only; one driver at a time.
//
// A screen test, in short:
//
//     TestDriver driver(Screen::shortScreen());
//     auto vc = ui::make<LoginViewController>(...);
//     ViewController::setRootViewController(driver.window(), vc);
//     ASSERT_EQ(vc->layoutError(), "");
//     driver.tap(*driver.findView("btnLogin"));
//     ASSERT_TRUE(driver.waitFor([&] { return driver.findView("Device list"); }, 10));
//
//     TestDriver::screenshots("cloud", "login", [&](TestDriver& d) { /* build the screen on d */ });
#pragma once

#include "platform/runtime/Clock.h"
#include "platform/ui/Display.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class TestDriver {
public:
    explicit TestDriver(const Screen& screen = Screen::tallScreen(), double scale = 2);
    ~TestDriver();
    TestDriver(const TestDriver&) = delete;
    TestDriver& operator=(const TestDriver&) = delete;

    Window& window() { return *m_window; }
    std::shared_ptr<Window> sharedWindow() { return m_window; }
    Display& display() { return *m_display; }
    rt::FakeClock& clock() { return *m_clock; }

    // The centre of a view in window coordinates.
    static Point centerOf(const View& v);
    // The first visible view whose accessibility label is `name`, or label showing it, or button
    // titled it (depth first; among siblings the top one first, so an alert wins over what it
    // covers). Null when there is none.
    View* findView(const std::string& name);
    View* findViewWithText(const std::string& text) { return findView(text); }
    // Every visible view that findView would accept, top first.
    std::vector<View*> findViews(const std::string& name);
    // Whether the view and all its ancestors are shown (not hidden, alpha at least 0.01) and it is
    // in this window.
    bool isVisible(const View& v) const;

    // ---- Input (each ends by running the loop until it has nothing to do) ----
    // Input at a view goes to the window it is in: the phone's screen, or another pane of the
    // display (a stage: display().addPane, then display().setPixelSize and setLayout for a
    // desktop-sized picture); a tap gives its pane the keys, which typeText and pressKey send to.
    // Points without a view (tapAt, drag) are the phone's screen's.
    void tap(const View& v, int taps = 1);
    void tapAt(Point windowPoint, int taps = 1);
    void doubleTap(const View& v) { tap(v, 2); }
    // A quick straight stroke across the view's centre, `distance` points long.
    void swipe(const View& v, unsigned direction, double distance = 60);
    // Two fingers around the view's centre, moved apart (scale > 1) or together in `steps` moves.
    void pinch(const View& v, double scale, int steps = 5);
    // One finger from `from` to `to` (window coordinates) in `steps` moves.
    void drag(Point from, Point to, int steps = 8);
    // Presses and holds without lifting (for highlight checks); release() lifts.
    void press(const View& v);
    void release(const View& v);
    void typeText(const std::string& text);
    // A key as a desktop keyboard sends it (Window::pressKey), such as pressKey(Key::Return) or
    // pressKey(Key::V, kModCtrl); answers whether anything used it.
    bool pressKey(Key key, unsigned modifiers = kModNone);
    // Turns the mouse wheel over the view's centre by `notches` (> 0: away from the user, which
    // scrolls up; `sideways` > 0: right); answers whether a view used it.
    bool scrollWheel(const View& v, double notches, double sideways = 0, unsigned modifiers = kModNone);

    // ---- Time ----
    // Moves the clock forward in frames of 1/60 s, running the loop after each.
    void advance(double seconds);
    // Runs the loop until nothing is ready, then steps time until every animation that ends by
    // itself has ended (at most `maxSeconds` of clock time).
    void runUntilIdle(double maxSeconds = 30);
    // Also waits out pending tap recognisers (the double-tap interval).
    void settle();
    // For screens fed by real threads (SDK callbacks, worker queues): runs the main run loop and
    // main queue while real time passes, stepping the fake clock in frames as real time goes so
    // timers and animations progress, until `condition` holds (true) or `deadlineSeconds` of real
    // time have passed (false). Wakes as soon as another thread posts to the main queue.
    bool waitFor(const std::function<bool()>& condition, double deadlineSeconds);

    // ---- Output ----
    rt::Image capture();
    bool screenshot(const std::string& path);
    // "short" or "tall", with "-landscape" when the window is turned.
    std::string sizeName() const;
    // Lets the screen settle, then saves <build>/screenshots/<folder>/<name>-<sizeName>.png;
    // answers the path, or "" when it could not be written.
    std::string saveScreenshot(const std::string& folder, const std::string& name);
    // <build>/screenshots/<folder> (made when missing).
    static std::string screenshotDir(const std::string& folder);

    // Screenshots of one screen in both sizes: for the short (320x480) and then the tall (320x568)
    // screen, a fresh driver is made, `build` puts the screen on it (and may tap its way to the
    // state to show), and its picture is saved as <name>-short.png and <name>-tall.png; with
    // `landscape` each is also turned and saved as <name>-short-landscape.png and so on. Answers
    // the paths written (a size that failed is missing, so a test may expect all of them).
    static std::vector<std::string> screenshots(const std::string& folder, const std::string& name,
                                                const std::function<void(TestDriver&)>& build,
                                                bool landscape = false);
    // Turns the window (landscape or back to portrait) and lets the screen settle.
    void rotate(Orientation to);

    static constexpr double kFrame = 1.0 / 60;

private:
    Window& windowOf(const View& v);
    void tapIn(Window& window, Point p, int taps);
    void dragIn(Window& window, Point from, Point to, int steps);

    std::shared_ptr<rt::Clock> m_previousClock;
    std::shared_ptr<rt::FakeClock> m_clock;
    std::shared_ptr<Window> m_window;
    std::unique_ptr<Display> m_display;
    Screen m_previousScreen;
    Screen m_screen;
    int m_nextTouch = 1;
};

// Compares two pictures of the same size: the share of pixels whose channels differ by more than
// `channelTolerance` (0..255). 1 when the sizes differ.
double imageDifference(const rt::Image& a, const rt::Image& b, int channelTolerance = 8);

}  // namespace ui
