// An X server of a test's own for tests of real windows: Xvfb at a chosen screen size, with the
// openbox window manager (resizing, maximising and fullscreen need one), xdotool for a user's hands
// and the window's pixels read back from the X server (FFmpeg's x11grab), so a test sees what the
// screen shows, not what the program believes it drew.
//
//   testsupport::XSession x;
//   if (auto why = x.start({1280, 800})) GTEST_SKIP() << *why;
//   setenv("DISPLAY", x.display().c_str(), 1);   // in-process SDL, or pass x.environment() to a child
//   auto shot = x.grab(windowId);
//
// Everything runs on loopback's Unix sockets (-nolisten tcp); the server and the window manager go
// with the object (and with the test's thread, if it dies: PeerProcess).
#pragma once

#include "PeerProcess.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Pixels read from the X server: RGBA, rows from the top, no padding.
struct ScreenPixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    bool empty() const { return rgba.empty(); }
    struct RGB {
        int r = 0, g = 0, b = 0;
    };
    RGB at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
};

// A window's place on the screen as the X server has it (its inside, without the frame).
struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class XSession {
public:
    XSession() = default;
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Starts the server with one screen of `width` x `height` pixels (24-bit colour) and, unless
    // told not to, the window manager, waiting until it manages windows. Nothing when it runs;
    // otherwise why not (a missing program names its Debian package: the test then skips).
    std::optional<std::string> start(int width = 1280, int height = 800, bool windowManager = true);
    // ":N"
    const std::string& display() const { return m_display; }
    // What a child program needs to reach this server (and nothing else): DISPLAY, no Wayland.
    std::vector<std::string> environment() const;

    struct Result {
        int status = -1;
        std::string out;
    };
    // Runs a shell command with this server as its display; its standard output and status.
    Result run(const std::string& command) const;
    // xdotool with `args` (the shell's quoting) on this display.
    Result xdotool(const std::string& args) const { return run("xdotool " + args); }
    // The first visible window whose title matches `pattern` (a regular expression), waiting up to
    // `timeout`; 0 when none showed.
    unsigned long waitForWindow(const std::string& pattern, std::chrono::milliseconds timeout) const;
    // The inside of window `id` on the screen; nothing when the server does not know it.
    std::optional<WindowGeometry> geometry(unsigned long id) const;
    // Waits until `ready` holds for the window's geometry (the window manager and the program
    // answer a resize in their own time); the last geometry seen.
    std::optional<WindowGeometry> waitForGeometry(unsigned long id, const std::function<bool(const WindowGeometry&)>& ready,
                                                  std::chrono::milliseconds timeout) const;
    // The pixels of window `id` (its inside) as the server shows them; empty on failure.
    ScreenPixels grab(unsigned long id) const;
    // The pixels of a part of the screen.
    ScreenPixels grab(int x, int y, int width, int height) const;

private:
    ScreenPixels readGrab(const std::string& input, int width, int height) const;

    PeerProcess m_server;
    PeerProcess m_windowManager;
    std::string m_display;
    std::string m_scratch;
    TempHome m_temp{"kry-x"};
};

}  // namespace testsupport
