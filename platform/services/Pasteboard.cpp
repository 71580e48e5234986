/*
 * Keeps the copied text in memory under a mutex and also hands it to SDL's desktop clipboard when
 * a real video driver is running. `reachedDesktop` reports whether that last hand-off succeeded.
 */
#include "platform/services/Pasteboard.h"

#include <SDL.h>

namespace svc {

Pasteboard& Pasteboard::general() {
    static Pasteboard board;
    return board;
}

void Pasteboard::setString(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_text = text;
    // SDL's clipboard needs its video system (a real display, not the off-screen renderer).
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    m_desktop = driver && SDL_strcmp(driver, "dummy") != 0 && SDL_strcmp(driver, "offscreen") != 0 &&
                SDL_SetClipboardText(text.c_str()) == 0;
}

std::optional<std::string> Pasteboard::string() const {
    std::lock_guard lock(m_mutex);
    return m_text;
}

void Pasteboard::clear() {
    std::lock_guard lock(m_mutex);
    // Clearing leaves the desktop clipboard as it was; it only stops `reachedDesktop` from
    // claiming the text got there.
    m_text.reset();
    m_desktop = false;
}

bool Pasteboard::reachedDesktop() const {
    std::lock_guard lock(m_mutex);
    return m_desktop;
}

} // namespace svc
