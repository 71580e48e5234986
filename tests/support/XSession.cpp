/*
 * Starts Xvfb and, if asked, openbox as child processes, then drives and inspects that display
 * only through shell commands. Every query goes through run, which calls sh -c with DISPLAY set to
 * the recorded ":N" and WAYLAND_DISPLAY removed, and collects standard output and exit status
 * through popen. start must succeed before the other calls, because it sets m_display and
 * m_scratch. waitForWindow and waitForGeometry poll xdotool and xwininfo until a deadline, and
 * grab has ffmpeg write one raw RGBA frame into the scratch folder and reads it back.
 */
#include "XSession.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sys/wait.h>
#include <thread>

namespace testsupport {

namespace {

// Single-quotes s for sh; each quote inside becomes '\'' (close, escaped quote, reopen), so it's
// turns into 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Reads standard output to its end before pclose; status is the exit code, or -1 when popen fails
// or the child did not exit normally (for example, when a signal killed it).
XSession::Result shell(const std::string& command) {
    XSession::Result r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// command -v exits 0 only when the shell finds the program; the name goes in unquoted, so it must
// be a plain word.
bool has(const std::string& program) { return shell("command -v " + program + " >/dev/null 2>&1").status == 0; }

} // namespace

// The window manager goes first, while its display is still up; each stop is passed two seconds.
XSession::~XSession() {
    m_windowManager.stop(2s);
    m_server.stop(2s);
}

std::optional<std::string> XSession::start(int width, int height, bool windowManager) {
    struct Need {
        const char* program;
        const char* package;
    };
    // Every tool is checked before anything starts, so a missing one gives a skip reason with its
    // package instead of a later obscure failure; openbox is checked only when a window manager is
    // wanted.
    for (const Need& n : {Need{"Xvfb", "xvfb"}, Need{"xdotool", "xdotool"}, Need{"xwininfo", "x11-utils"},
                          Need{"xprop", "x11-utils"}, Need{"ffmpeg", "ffmpeg"}, Need{"openbox", "openbox"}}) {
        if (!windowManager && std::string(n.program) == "openbox") continue;
        if (!has(n.program)) return std::string("needs ") + n.program + " (Debian package " + n.package + ")";
    }
    m_scratch = m_temp.path();
    // For example, 1280 and 800 give "1280x800x24".
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -displayfd: the server picks a free display number and writes it once it listens.
    if (!m_server.start("/bin/sh", {"-c", "exec Xvfb -displayfd 1 -nolisten tcp -screen 0 " + screen + " 2>/dev/null"}))
        return "Xvfb did not start: " + m_server.error();
    // The first non-empty line Xvfb writes is its display number, so "99" makes m_display ":99";
    // no line within 30 s means failure.
    auto number = m_server.waitForLine([](const std::string& l) { return !l.empty(); }, 30s);
    if (!number) return std::string("Xvfb did not start");
    m_display = ":" + *number;
    if (!windowManager) return std::nullopt;
    // Its own home: the window manager reads and writes its settings there, not in the user's.
    // It has ended at once now and then on a loaded machine: it gets three tries, and what it
    // said the last time is in the reason given.
    std::string said;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(200ms);
        if (!m_windowManager.start("/bin/sh", {"-c", "exec openbox --sm-disable 2>&1"},
                                   {"DISPLAY=" + m_display, "HOME=" + m_scratch, "XDG_CONFIG_HOME=" + m_scratch + "/config",
                                    "XDG_CACHE_HOME=" + m_scratch + "/cache"}))
            return "openbox did not start: " + m_windowManager.error();
        // It manages windows once it has put its check window on the root.
        bool ended = false;
        // Polls every 20 ms for up to 30 s. Success comes once xprop shows a window id on the
        // root's check property; a process that has stopped ends the wait early, so the next try
        // can begin.
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
            if (run("xprop -root _NET_SUPPORTING_WM_CHECK").out.find("window id") != std::string::npos) return std::nullopt;
            if (!m_windowManager.running()) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        // A manager still running without the property after 30 s is not retried; the destructor
        // stops it.
        if (!ended) return std::string("openbox did not take the screen");
        // Stopping it first makes its output complete before lines() is read; said keeps only the
        // last try's lines, joined with " / ".
        m_windowManager.stop(); // its output read to the end
        said.clear();
        for (const auto& l : m_windowManager.lines()) said += (said.empty() ? "" : " / ") + l;
    }
    return "openbox ended at once" + (said.empty() ? std::string() : ": " + said);
}

// WAYLAND_DISPLAY is given an empty value so that a child finds no Wayland display to prefer.
std::vector<std::string> XSession::environment() const { return {"DISPLAY=" + m_display, "WAYLAND_DISPLAY="}; }

XSession::Result XSession::run(const std::string& command) const {
    // stderr is discarded, so out holds only standard output; env -u removes WAYLAND_DISPLAY
    // entirely for the command.
    return shell("env -u WAYLAND_DISPLAY DISPLAY=" + m_display + " sh -c " + quoted(command) + " 2>/dev/null");
}

unsigned long XSession::waitForWindow(const std::string& pattern, std::chrono::milliseconds timeout) const {
    // Tries at least once even with a zero timeout; when xdotool prints several ids, one per line,
    // only the first is taken.
    for (auto end = std::chrono::steady_clock::now() + timeout;;) {
        Result r = xdotool("search --onlyvisible --name " + quoted(pattern));
        if (r.status == 0 && !r.out.empty()) return std::stoul(r.out.substr(0, r.out.find('\n')));
        if (std::chrono::steady_clock::now() >= end) return 0;
        std::this_thread::sleep_for(30ms);
    }
}

std::optional<WindowGeometry> XSession::geometry(unsigned long id) const {
    Result r = run("xwininfo -id " + std::to_string(id));
    if (r.status != 0) return std::nullopt;
    auto field = [&](const std::string& name) -> std::optional<int> {
        std::smatch m;
        // Matches xwininfo lines such as "Absolute upper-left X:  10"; the optional minus lets
        // windows partly off-screen parse. Missing any of the four fields gives nothing.
        if (!std::regex_search(r.out, m, std::regex(name + ":\\s*(-?[0-9]+)"))) return std::nullopt;
        return std::stoi(m[1]);
    };
    auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y"), w = field("Width"), h = field("Height");
    if (!x || !y || !w || !h) return std::nullopt;
    return WindowGeometry{*x, *y, *w, *h};
}

std::optional<WindowGeometry> XSession::waitForGeometry(unsigned long id,
                                                        const std::function<bool(const WindowGeometry&)>& ready,
                                                        std::chrono::milliseconds timeout) const {
    std::optional<WindowGeometry> g;
    for (auto end = std::chrono::steady_clock::now() + timeout;;) {
        g = geometry(id);
        // Returns the last geometry even when ready never held, and nothing when the window
        // vanished, so callers must test ready themselves.
        if ((g && ready(*g)) || std::chrono::steady_clock::now() >= end) return g;
        std::this_thread::sleep_for(30ms);
    }
}

ScreenPixels XSession::grab(unsigned long id) const {
    auto g = geometry(id);
    if (!g) return {};
    return grab(g->x, g->y, g->width, g->height);
}

ScreenPixels XSession::grab(int x, int y, int width, int height) const {
    // A rectangle that is empty or starts left of or above the screen gives empty pixels without
    // running ffmpeg.
    if (width <= 0 || height <= 0 || x < 0 || y < 0) return {};
    // For example, 640x480 at (10, 20) gives "-video_size 640x480 -grab_x 10 -grab_y 20 -i :99".
    const std::string input = "-video_size " + std::to_string(width) + "x" + std::to_string(height) + " -grab_x " +
                              std::to_string(x) + " -grab_y " + std::to_string(y) + " -i " + m_display;
    return readGrab(input, width, height);
}

ScreenPixels XSession::readGrab(const std::string& input, int width, int height) const {
    // Every grab overwrites this one file (ffmpeg's -y).
    const std::string file = m_scratch + "/grab.rgba";
    Result r = run("ffmpeg -nostdin -loglevel error -y -f x11grab -draw_mouse 0 " + input +
                   " -frames:v 1 -f rawvideo -pix_fmt rgba " + quoted(file));
    if (r.status != 0) return {};
    std::ifstream in(file, std::ios::binary);
    ScreenPixels p;
    p.width = width, p.height = height;
    p.rgba.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // 640x480 must come back as exactly 1,228,800 bytes; any other size yields empty pixels, not
    // misaligned rows.
    if (p.rgba.size() != size_t(width) * size_t(height) * 4) return {};
    return p;
}

} // namespace testsupport
