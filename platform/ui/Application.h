// Application-wide view state: the status bar, the idle timer, ignoring interaction events and
// the key window. Main thread only.
#pragma once

#include "platform/ui/Types.h"

namespace ui {

class Window;

class Application {
public:
    static Application& shared();

    StatusBarStyle statusBarStyle() const { return m_statusBarStyle; }
    void setStatusBarStyle(StatusBarStyle s, bool animated = false);
    bool isStatusBarHidden() const { return m_statusBarHidden; }
    void setStatusBarHidden(bool hidden, bool animated = false);
    Orientation statusBarOrientation() const { return m_statusBarOrientation; }
    void setStatusBarOrientation(Orientation o) { m_statusBarOrientation = o; }
    // Height of the status bar in points (0 while hidden).
    double statusBarHeight() const { return m_statusBarHidden ? 0 : 20; }

    // true keeps the display awake (the live view sets it while it shows video).
    bool isIdleTimerDisabled() const { return m_idleTimerDisabled; }
    void setIdleTimerDisabled(bool disabled) { m_idleTimerDisabled = disabled; }

    // Nested: touches are dropped while the count is above zero.
    void beginIgnoringInteractionEvents() { ++m_ignoring; }
    void endIgnoringInteractionEvents() {
        if (m_ignoring > 0) --m_ignoring;
    }
    bool isIgnoringInteractionEvents() const { return m_ignoring > 0; }

    Window* keyWindow() const { return m_keyWindow; }
    void setKeyWindow(Window* w) { m_keyWindow = w; }

    // Back to the state of a fresh process (tests).
    void reset();

private:
    StatusBarStyle m_statusBarStyle = StatusBarStyle::Default;
    bool m_statusBarHidden = false;
    Orientation m_statusBarOrientation = Orientation::Portrait;
    bool m_idleTimerDisabled = false;
    int m_ignoring = 0;
    Window* m_keyWindow = nullptr;
};

}  // namespace ui
