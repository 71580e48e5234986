/*
 * Holds the process-wide application and main screen. Status bar changes ask the key window to
 * render again, and named screens map two preset names.
 */
#include "platform/ui/Application.h"

#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace ui {

Application& Application::shared() {
    // Allocated once and never destroyed, unlike a function-local static object.
    static Application* app = new Application();
    return *app;
}

void Application::setStatusBarStyle(StatusBarStyle s, bool) {
    m_statusBarStyle = s;
    if (m_keyWindow) m_keyWindow->setNeedsRender();
}

void Application::setStatusBarHidden(bool hidden, bool) {
    m_statusBarHidden = hidden;
    if (m_keyWindow) m_keyWindow->setNeedsRender();
}

// Assigns a default-constructed Application over the shared one, clearing status bar state.
void Application::reset() { *this = Application(); }

std::optional<Screen> Screen::named(const std::string& name) {
    if (name == "short") return shortScreen();
    if (name == "tall") return tallScreen();
    // Any other name yields no screen.
    return std::nullopt;
}

Screen& Screen::main() {
    static Screen s;
    return s;
}

void Screen::setMain(const Screen& s) { main() = s; }

}  // namespace ui
