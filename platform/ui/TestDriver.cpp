/*
 * Drives UI tests headlessly: the constructor installs a fake clock and the given main screen,
 * resets the application and animations, and builds a key window with a headless display, and the
 * destructor restores the previous clock and screen. Input helpers send touches, keys and wheel
 * events to windows, then step the fake clock one frame at a time via advance, draining the main
 * run loop after each step so timers and posted blocks run in order. Because the clock, main
 * screen and application are process-wide, each driver must be destroyed before another one is
 * built.
 */
#include "kry/BuildPaths.h"
#include "platform/ui/TestDriver.h"

#include "platform/runtime/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

namespace ui {

namespace {
// Converts seconds to the run loop's duration type; duration_cast truncates toward zero.
rt::Duration toDuration(double s) {
    return std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(s));
}
}  // namespace

// Clock and screen are swapped in before the window and display are made, so both are built while
// the fake clock and the given screen are current.
TestDriver::TestDriver(const Screen& screen, double scale) : m_screen(screen) {
    m_previousClock = rt::Clock::current();
    m_clock = std::make_shared<rt::FakeClock>();
    rt::Clock::setCurrent(m_clock);
    m_previousScreen = Screen::main();
    Screen::setMain(screen);
    Application::shared().reset();
    Animation::resetAll();
    m_window = ui::make<Window>(screen);
    m_window->makeKeyAndVisible();
    m_display = Display::headless(m_window, scale);
    rt::RunLoop::main().runUntilIdle();
}

// Touches are cancelled and animations reset before the display goes, so no gesture or animation
// outlives the window it targets.
TestDriver::~TestDriver() {
    m_window->cancelAllTouches();
    Animation::resetAll();
    m_display.reset();
    // Blocks posted by the views still run, on the fake clock, before it goes.
    rt::RunLoop::main().runUntilIdle();
    // The key window is cleared only if it is still this driver's window.
    if (Application::shared().keyWindow() == m_window.get()) Application::shared().setKeyWindow(nullptr);
    m_window.reset();
    Screen::setMain(m_previousScreen);
    // If the clock saved at construction is this driver's own fake clock, null is installed rather
    // than leaving it current.
    rt::Clock::setCurrent(m_previousClock == m_clock ? nullptr : m_previousClock);
}

// Centre of the view's bounds, converted to its window's coordinates.
Point TestDriver::centerOf(const View& v) {
    Rect b = v.bounds();
    return v.convertToWindow(b.center());
}

// A view not in any window falls back to the driver's window.
Window& TestDriver::windowOf(const View& v) {
    Window* w = v.window();
    return w ? *w : *m_window;
}

// Depth-first search; a hidden view, or one with alpha below 0.01, skips its whole subtree.
// Children are searched in reverse before their parent, so the topmost match comes first. A view
// matches on its accessibility label, a Label's text or a Button's current title.
std::vector<View*> TestDriver::findViews(const std::string& name) {
    std::vector<View*> found;
    std::function<void(View&)> search = [&](View& v) {
        if (v.isHidden() || v.alpha() < 0.01) return;
        // Views drawn later (higher subviews) are on top: look at them first.
        auto subs = v.subviews();
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) search(**it);
        bool match = !v.accessibilityLabel().empty() && v.accessibilityLabel() == name;
        if (auto* l = dynamic_cast<Label*>(&v); l && l->text() == name) match = true;
        if (auto* b = dynamic_cast<Button*>(&v); b && b->currentTitle() == name) match = true;
        if (match) found.push_back(&v);
    };
    // The phone's screen first, then the display's other panes that show.
    for (size_t i = 0; i < m_display->paneCount(); ++i) {
        Window& pane = m_display->pane(i);
        // Pane 0 is always searched; later panes only when their frame is shown.
        if (i > 0 && !m_display->paneFrame(pane)->shown) continue;
        pane.layoutIfNeeded(); // rows and cells exist once laid out
        search(pane);
    }
    return found;
}

// The first match is the topmost one in the first pane searched.
View* TestDriver::findView(const std::string& name) {
    auto all = findViews(name);
    return all.empty() ? nullptr : all.front();
}

// Walks up the superviews: any hidden or near-transparent ancestor makes the view invisible,
// reaching the driver's window makes it visible, and another window decides by whether its pane
// frame is shown. A view with no window gives false.
bool TestDriver::isVisible(const View& v) const {
    const View* p = &v;
    for (; p; p = p->superview()) {
        if (p->isHidden() || p->alpha() < 0.01) return false;
        if (p == m_window.get()) return true;
        if (auto* w = dynamic_cast<const Window*>(p)) {
            auto f = m_display->paneFrame(*w);
            return f && f->shown;
        }
    }
    return false;
}

void TestDriver::tap(const View& v, int taps) { tapIn(windowOf(v), centerOf(v), taps); }

void TestDriver::tapAt(Point p, int taps) { tapIn(*m_window, p, taps); }

// keep holds the window alive while touch handlers run. Each tap is Began, 0.05 s, then Ended with
// tap count i + 1, with 0.1 s between taps; two taps take 0.2 s of fake time.
void TestDriver::tapIn(Window& window, Point p, int taps) {
    auto keep = window.shared_from_this();
    if (m_display->paneFrame(window)) m_display->focusPane(window); // a click gives its pane the keys
    for (int i = 0; i < taps; ++i) {
        int id = m_nextTouch++;
        window.sendTouch(id, TouchPhase::Began, p, i + 1);
        advance(0.05);
        window.sendTouch(id, TouchPhase::Ended, p, i + 1);
        rt::RunLoop::main().runUntilIdle();
        if (i + 1 < taps) advance(0.1);
    }
    rt::RunLoop::main().runUntilIdle();
}

// Direction bits combine; if both left and right are set, left wins because it is assigned last.
// The path runs symmetrically through the centre: a right swipe of 100 from (160, 240) goes (110,
// 240) to (210, 240) in 6 steps.
void TestDriver::swipe(const View& v, unsigned direction, double distance) {
    Point c = centerOf(v);
    Point d;
    if (direction & kSwipeRight) d.x = 1;
    if (direction & kSwipeLeft) d.x = -1;
    if (direction & kSwipeUp) d.y = -1;
    if (direction & kSwipeDown) d.y = 1;
    dragIn(windowOf(v), c - d * (distance / 2), c + d * (distance / 2), 6);
}

void TestDriver::drag(Point from, Point to, int steps) { dragIn(*m_window, from, to, steps); }

// steps is clamped to at least 1; each step advances one frame, then moves to the i/steps point of
// the line, and one more frame passes before Ended.
void TestDriver::dragIn(Window& window, Point from, Point to, int steps) {
    auto keep = window.shared_from_this();
    int id = m_nextTouch++;
    steps = std::max(1, steps);
    window.sendTouch(id, TouchPhase::Began, from);
    for (int i = 1; i <= steps; ++i) {
        advance(kFrame);
        window.sendTouch(id, TouchPhase::Moved, gfx::lerp(from, to, double(i) / steps));
    }
    advance(kFrame);
    window.sendTouch(id, TouchPhase::Ended, to);
    rt::RunLoop::main().runUntilIdle();
}

// Two fingers start 60 points apart horizontally, and a scale of 0 or less counts as 1. For scale
// 2 in 4 steps the gap goes 75, 90, 105, 120.
void TestDriver::pinch(const View& v, double scale, int steps) {
    Window& window = windowOf(v);
    auto keep = window.shared_from_this();
    Point c = centerOf(v);
    double d0 = 60;
    double d1 = d0 * (scale > 0 ? scale : 1);
    int a = m_nextTouch++, b = m_nextTouch++;
    window.sendTouches({{a, TouchPhase::Began, {c.x - d0 / 2, c.y}}, {b, TouchPhase::Began, {c.x + d0 / 2, c.y}}});
    steps = std::max(1, steps);
    Point pa{c.x - d0 / 2, c.y}, pb{c.x + d0 / 2, c.y};
    for (int i = 1; i <= steps; ++i) {
        advance(kFrame);
        double d = d0 + (d1 - d0) * double(i) / steps;
        pa = {c.x - d / 2, c.y};
        pb = {c.x + d / 2, c.y};
        window.sendTouches({{a, TouchPhase::Moved, pa}, {b, TouchPhase::Moved, pb}});
    }
    advance(kFrame);
    window.sendTouches({{a, TouchPhase::Ended, pa}, {b, TouchPhase::Ended, pb}});
    rt::RunLoop::main().runUntilIdle();
}

// press and release both use touch id 0, so a release ends the touch that press began; the window
// and centre are looked up again each time.
void TestDriver::press(const View& v) {
    windowOf(v).sendTouch(0, TouchPhase::Began, centerOf(v));
    rt::RunLoop::main().runUntilIdle();
}

void TestDriver::release(const View& v) {
    windowOf(v).sendTouch(0, TouchPhase::Ended, centerOf(v));
    rt::RunLoop::main().runUntilIdle();
}

// Text goes to the display's focused pane; tapIn moves focus to the pane it taps.
void TestDriver::typeText(const std::string& text) {
    m_display->focusedPane().insertText(text);
    rt::RunLoop::main().runUntilIdle();
}

bool TestDriver::pressKey(Key key, unsigned modifiers) {
    bool used = m_display->focusedPane().pressKey(key, modifiers);
    rt::RunLoop::main().runUntilIdle();
    return used;
}

// notches is the vertical component and sideways the horizontal one of the wheel delta.
bool TestDriver::scrollWheel(const View& v, double notches, double sideways, unsigned modifiers) {
    bool used = windowOf(v).sendScrollWheel(centerOf(v), {sideways, notches}, modifiers);
    rt::RunLoop::main().runUntilIdle();
    return used;
}

// Pending work runs first at the current time; then the clock moves one frame at a time, with a
// shorter last step. For example, 2.5 × kFrame steps kFrame, kFrame, then 0.5 × kFrame. The 1e-12
// bound stops floating-point leftovers from adding a tiny extra step.
void TestDriver::advance(double seconds) {
    auto& loop = rt::RunLoop::main();
    loop.runUntilIdle();
    double left = seconds;
    while (left > 1e-12) {
        double step = std::min(kFrame, left);
        m_clock->advance(toDuration(step));
        loop.runUntilIdle();
        left -= step;
    }
}

// Advances frame by frame while Animation::finiteCount reports any, until maxSeconds of fake time
// has passed.
void TestDriver::runUntilIdle(double maxSeconds) {
    auto& loop = rt::RunLoop::main();
    loop.runUntilIdle();
    double spent = 0;
    while (Animation::finiteCount() > 0 && spent < maxSeconds) {
        advance(kFrame);
        spent += kFrame;
    }
    loop.runUntilIdle();
}

// Moves the clock past the tap interval so a recognizer waiting on it can finish before animations
// are run out.
void TestDriver::settle() {
    advance(TapGestureRecognizer::kTapInterval + 0.05);
    runUntilIdle();
}

// The deadline is in real time, for blocks posted from other threads, and the condition is checked
// after each idle run. The fake clock is moved in whole frames to match elapsed real time, so
// timers also fire while waiting.
bool TestDriver::waitFor(const std::function<bool()>& condition, double deadlineSeconds) {
    using Steady = std::chrono::steady_clock;
    auto& loop = rt::RunLoop::main();
    auto start = Steady::now();
    auto end = start + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(deadlineSeconds));
    double stepped = 0;
    for (;;) {
        loop.runUntilIdle();
        if (condition()) return true;
        auto now = Steady::now();
        if (now >= end) return false;
        // Wait in real time for a block from another thread, at most a frame.
        loop.runOnce(std::min(toDuration(kFrame), std::chrono::duration_cast<rt::Duration>(end - now)));
        // The fake clock follows real time in whole frames.
        double real = std::chrono::duration<double>(Steady::now() - start).count();
        while (stepped + kFrame <= real) {
            m_clock->advance(toDuration(kFrame));
            loop.runUntilIdle();
            stepped += kFrame;
        }
    }
}

void TestDriver::rotate(Orientation to) {
    m_window->deviceOrientationChanged(to);
    runUntilIdle();
}

// Gives "short" or "tall", plus "-landscape" when the window is landscape; it forms screenshot
// file names.
std::string TestDriver::sizeName() const {
    std::string n = m_screen.isShort() ? "short" : "tall";
    if (isLandscape(m_window->orientation())) n += "-landscape";
    return n;
}

// A failure to create the folder is ignored; the path is returned either way.
std::string TestDriver::screenshotDir(const std::string& folder) {
    std::filesystem::path dir = std::filesystem::path(KRY_BINARY_DIR) / "screenshots" / folder;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir.string();
}

// Writes NAME-short.png, NAME-tall-landscape.png and so on, returning an empty string when the
// screenshot fails.
std::string TestDriver::saveScreenshot(const std::string& folder, const std::string& name) {
    runUntilIdle();
    std::string path = (std::filesystem::path(screenshotDir(folder)) / (name + "-" + sizeName() + ".png")).string();
    return screenshot(path) ? path : std::string();
}

// Each screen gets a fresh driver that is destroyed at the end of its iteration, restoring global
// state before the next one; this writes up to four files.
std::vector<std::string> TestDriver::screenshots(const std::string& folder, const std::string& name,
                                                 const std::function<void(TestDriver&)>& build, bool landscape) {
    std::vector<std::string> written;
    for (const Screen& screen : {Screen::shortScreen(), Screen::tallScreen()}) {
        TestDriver driver(screen);
        build(driver);
        if (auto p = driver.saveScreenshot(folder, name); !p.empty()) written.push_back(p);
        if (landscape) {
            driver.rotate(Orientation::LandscapeRight);
            if (auto p = driver.saveScreenshot(folder, name); !p.empty()) written.push_back(p);
        }
    }
    return written;
}

rt::Image TestDriver::capture() { return m_display->capture(); }

bool TestDriver::screenshot(const std::string& path) { return m_display->screenshot(path); }

// Fraction of pixels where any channel differs by more than tol; mismatched sizes or an empty
// image give 1. For example, 3 bad pixels out of 100 give 0.03.
double imageDifference(const rt::Image& a, const rt::Image& b, int tol) {
    if (a.width() != b.width() || a.height() != b.height() || a.empty()) return 1;
    size_t bad = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            auto p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(p.r - q.r) > tol || std::abs(p.g - q.g) > tol || std::abs(p.b - q.b) > tol ||
                std::abs(p.a - q.a) > tol)
                ++bad;
        }
    return double(bad) / (double(a.width()) * double(a.height()));
}

}  // namespace ui
