/*
 * Keeps copied text in the process under a mutex and mirrors it to SDL's clipboard when
 * desktopClipboard allows; reads prefer non-empty desktop text and fall back to the process copy.
 */
#include "platform/ui/Pasteboard.h"

#include "platform/runtime/RunLoop.h"

#include <SDL2/SDL.h>

namespace ui {

namespace {
// SDL's clipboard needs its video system (a real display, not the off-screen renderer), and is
// used from the main thread only.
bool desktopClipboard() {
    // SDL's "dummy" and "offscreen" drivers count as having no desktop.
    if (!SDL_WasInit(SDL_INIT_VIDEO) || !rt::RunLoop::isMainThread()) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && SDL_strcmp(driver, "dummy") != 0 && SDL_strcmp(driver, "offscreen") != 0;
}
}  // namespace

Pasteboard& Pasteboard::general() {
    static Pasteboard board;
    return board;
}

void Pasteboard::setString(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_text = text;
    // The process copy is always kept; m_desktop reflects only whether this call reached SDL.
    m_desktop = desktopClipboard() && SDL_SetClipboardText(text.c_str()) == 0;
}

std::optional<std::string> Pasteboard::string() const {
    // The desktop is read outside the lock; empty desktop text falls back to the process copy.
    if (desktopClipboard() && SDL_HasClipboardText()) {
        if (char* t = SDL_GetClipboardText()) {
            std::string s = t;
            SDL_free(t);
            if (!s.empty()) return s;
        }
    }
    std::lock_guard lock(m_mutex);
    return m_text;
}

// Resets only the process copy and the flag.
void Pasteboard::clear() {
    std::lock_guard lock(m_mutex);
    m_text.reset();
    m_desktop = false;
}

bool Pasteboard::reachedDesktop() const {
    std::lock_guard lock(m_mutex);
    return m_desktop;
}

}  // namespace ui
