#include "platform/ui/X11Wait.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ui {

std::shared_ptr<X11Wait> X11Wait::forWindow(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!window) return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return nullptr;
    // Xlib's own functions, from the library SDL loaded (nothing of it is linked here).
    void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) return nullptr;
    using ConnectionNumber = int (*)(void*);
    auto number = reinterpret_cast<ConnectionNumber>(dlsym(lib, "XConnectionNumber"));
    auto flush = reinterpret_cast<int (*)(void*)>(dlsym(lib, "XFlush"));
    dlclose(lib); // SDL keeps it loaded
    if (!number || !flush) return nullptr;
    std::shared_ptr<X11Wait> w(new X11Wait());
    w->m_display = info.info.x11.display;
    w->m_connection = number(w->m_display);
    w->m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    w->m_flush = flush;
    if (w->m_connection < 0 || w->m_wakeFd < 0) return nullptr;
    return w;
#else
    (void)window;
    return nullptr;
#endif
}

bool windowManagerTellsFrames(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!window) return true;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return true;
    void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) return true;
    using Atom = unsigned long;
    using InternAtom = Atom (*)(void*, const char*, int);
    using DefaultRoot = unsigned long (*)(void*);
    using GetProperty = int (*)(void*, unsigned long, Atom, long, long, int, Atom, Atom*, int*, unsigned long*,
                                unsigned long*, unsigned char**);
    using Free = int (*)(void*);
    auto intern = reinterpret_cast<InternAtom>(dlsym(lib, "XInternAtom"));
    auto root = reinterpret_cast<DefaultRoot>(dlsym(lib, "XDefaultRootWindow"));
    auto property = reinterpret_cast<GetProperty>(dlsym(lib, "XGetWindowProperty"));
    auto xfree = reinterpret_cast<Free>(dlsym(lib, "XFree"));
    dlclose(lib); // SDL keeps it loaded
    if (!intern || !root || !property || !xfree) return true;
    void* display = info.info.x11.display;
    // Atoms no client ever named are none: no window manager has listed them.
    const Atom supported = intern(display, "_NET_SUPPORTED", 1), extents = intern(display, "_NET_FRAME_EXTENTS", 1);
    if (!supported || !extents) return false;
    constexpr Atom kAtomType = 4; // XA_ATOM
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The root window's list (at most 4096 atoms read: window managers list some hundred).
    const int status = property(display, root(display), supported, 0, 4096, 0, kAtomType, &type, &format, &count, &after, &data);
    bool tells = false;
    if (status == 0 && data && type == kAtomType && format == 32) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(data); // format 32: longs, as Xlib hands them
        tells = std::find(atoms, atoms + count, extents) != atoms + count;
    }
    if (data) xfree(data);
    return tells;
#else
    (void)window;
    return true;
#endif
}

X11Wait::~X11Wait() {
    if (m_wakeFd >= 0) close(m_wakeFd);
}

void X11Wait::wake() {
    if (m_woken.exchange(true)) return; // one unread is enough
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_wakeFd, &one, sizeof one);
}

bool X11Wait::wait(rt::Duration wait) {
    auto now = std::chrono::steady_clock::now();
    bool pump = now >= m_nextPump;
    // Whole milliseconds, part of one waited as a whole one (see the pump).
    long long ms = wait.count() > 0 ? std::chrono::ceil<std::chrono::milliseconds>(wait).count() : 0;
    ms = std::min<long long>(ms, 1000);
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = static_cast<Display*>(m_display);
    // Nothing to wait for when SDL or Xlib already hold events (Xlib reads the events that come
    // before a reply while it waits for the reply).
    if (pump || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || QLength(display) > 0) ms = 0;
    // What SDL asked of the server since the last look goes out before the wait for its answers:
    // requests that no reply has followed yet (a frame's XSync answers all before it) and that
    // were not flushed here. Xlib's flush reads the connection too, so it is not done for nothing.
    const unsigned long last = NextRequest(display) - 1;
    if (last != LastKnownRequestProcessed(display) && last != m_flushed) {
        m_flush(m_display);
        m_flushed = last;
    }
#endif
    pollfd fds[2] = {{m_connection, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    const int n = poll(fds, 2, int(ms));
    if (n < 0) {
        // A signal: SDL turns some into events (an interrupt into quitting) in its pump.
        pump = pump || errno == EINTR;
    } else if (n > 0) {
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t r = read(m_wakeFd, &count, sizeof count);
            // After the read: a wake() from now on writes again (and one before it found its
            // work already posted, which the loop takes after this wait).
            m_woken.store(false);
        }
        // Input, or the connection closing or failing (SDL's pump finds out which).
        if (fds[0].revents) pump = true;
    }
    if (ms > 0) now = std::chrono::steady_clock::now();
    if (now >= m_nextPump) pump = true;
    if (pump) m_nextPump = now + kPumpInterval;
    return pump;
}

} // namespace ui
