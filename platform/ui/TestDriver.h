// A small driver for tests of views and screens: a headless window on a fake clock, input by a
// view's frame (tap, double tap, swipe, pinch, drag, typing), stepping time and the main run loop,
// and screenshots. It installs its fake clock as the current clock and puts the previous one back
// when it goes. Main thread only; one driver at a time.
#pragma once

#include "platform/runtime/Clock.h"
#include "platform/ui/Display.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <memory>
#include <string>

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
    // The first visible label showing `text`, or button titled `text` (depth first, top views last).
    View* findViewWithText(const std::string& text);
    // Whether the view and all its ancestors are shown (not hidden, alpha at least 0.01) and it is
    // in this window.
    bool isVisible(const View& v) const;

    // ---- Input (each ends by running the loop until it has nothing to do) ----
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

    // ---- Time ----
    // Moves the clock forward in frames of 1/60 s, running the loop after each.
    void advance(double seconds);
    // Runs the loop until nothing is ready, then steps time until every animation that ends by
    // itself has ended (at most `maxSeconds` of clock time).
    void runUntilIdle(double maxSeconds = 30);
    // Also waits out pending tap recognisers (the double-tap interval).
    void settle();

    // ---- Output ----
    rt::Image capture();
    bool screenshot(const std::string& path);

    static constexpr double kFrame = 1.0 / 60;

private:
    std::shared_ptr<rt::Clock> m_previousClock;
    std::shared_ptr<rt::FakeClock> m_clock;
    std::shared_ptr<Window> m_window;
    std::unique_ptr<Display> m_display;
    Screen m_previousScreen;
    int m_nextTouch = 1;
};

// Compares two pictures of the same size: the share of pixels whose channels differ by more than
// `channelTolerance` (0..255). 1 when the sizes differ.
double imageDifference(const rt::Image& a, const rt::Image& b, int channelTolerance = 8);

}  // namespace ui
