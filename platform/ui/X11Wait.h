// The event pump's wait on X11: the main loop sleeps on the X server's connection itself (and on a
// wake-up of its own), and SDL is asked to pump its events only when there is something to pump.
//
// SDL's own wait reads the connection again and again in every turn of the loop (its pump, its
// wait, then each poll for the next event pumps once more), each read a system call that mostly
// finds nothing: with a live wall that turns the loop sixty times a second, a large part of the
// main thread's time. Here a turn costs one poll of two descriptors: SDL pumps when the
// connection has something to read, when Xlib already holds events it read while waiting for a
// reply (a frame's XSync), after a signal, and at least every kPumpInterval in a busy loop (for
// what SDL does in its pump besides reading the connection: focus changes it delays, D-Bus).
// Events already in SDL's queue (pushed by the program) end the wait at once.
//
// Main thread only, except wake(), which any thread may call.
#pragma once

#include "platform/runtime/RunLoop.h"

#include <atomic>
#include <chrono>
#include <memory>

struct SDL_Window;

namespace ui {

class X11Wait {
public:
    // For SDL's windows when `window` is shown through X11 and Xlib's functions are at hand;
    // nullptr otherwise (the caller waits through SDL).
    static std::shared_ptr<X11Wait> forWindow(SDL_Window* window);
    ~X11Wait();
    X11Wait(const X11Wait&) = delete;
    X11Wait& operator=(const X11Wait&) = delete;

    // Waits up to `wait` (none: only looks) for input on the connection, a wake(), or events in
    // SDL's queue; whether SDL should pump its events now.
    bool wait(rt::Duration wait);
    // Ends the current wait, or the next one, at once. Any thread.
    void wake();

    static constexpr std::chrono::milliseconds kPumpInterval{50};

private:
    X11Wait() = default;
    void* m_display = nullptr;
    int m_connection = -1;
    int m_wakeFd = -1;
    int (*m_flush)(void*) = nullptr; // XFlush
    unsigned long m_flushed = 0;     // the last request flushed here
    // A wake-up written and not yet read: others need not write another.
    std::atomic<bool> m_woken{false};
    std::chrono::steady_clock::time_point m_nextPump{};
};

// Whether the window manager of the X server that shows `window` tells windows' frames (it lists
// _NET_FRAME_EXTENTS among what it supports): without one, no frame ever comes. True where that
// can't be told (not X11, Xlib's functions not at hand).
bool windowManagerTellsFrames(SDL_Window* window);

} // namespace ui
