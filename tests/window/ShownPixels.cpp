/*
 * Pixel measures for comparing an X server's grab of a window with an off-screen picture, plus one
 * X session per process and a PNG dump of a grab. The measures scan every pixel and return a share
 * from 0 to 1. sessionForThisProcess keeps its session in statics and points DISPLAY and SDL's
 * video driver at it, so it must run before SDL's video starts.
 */
#include "ShownPixels.h"

#include "platform/media/ImageCodec.h"
#include "platform/ui/TestDriver.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace windowtest {

double differing(const testsupport::ScreenPixels& shown, const rt::Image& expected, int tolerance) {
    // An empty grab or a size mismatch counts as wholly different, so a caller's threshold check
    // fails rather than passing on nothing.
    if (shown.empty() || shown.width != expected.width() || shown.height != expected.height()) return 1;
    size_t off = 0;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x) {
            const auto a = shown.at(x, y);
            const auto b = expected.pixel(x, y);
            // A pixel counts when its largest channel difference exceeds the tolerance: with 40,
            // (100,100,100) against (100,141,100) counts, against (100,140,100) it does not.
            if (std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}) > tolerance) ++off;
        }
    return double(off) / (double(shown.width) * shown.height);
}

double blackShare(const testsupport::ScreenPixels& shown) {
    if (shown.empty()) return 1;
    size_t black = 0;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x) {
            const auto a = shown.at(x, y);
            // Below 8 in all three channels counts as black, which leaves room for a renderer's
            // near-black.
            if (a.r < 8 && a.g < 8 && a.b < 8) ++black;
        }
    return double(black) / (double(shown.width) * shown.height);
}

testsupport::XSession* sessionForThisProcess(std::string* why) {
    static std::unique_ptr<testsupport::XSession> session;
    static std::string failed;
    // Starting is tried once: a failure stays in `failed`, and later calls return null with the
    // same reason without retrying.
    if (!session && failed.empty()) {
        auto x = std::make_unique<testsupport::XSession>();
        if (auto no = x->start(1280, 800)) {
            failed = *no;
        } else {
            // Without Wayland's variable and with the x11 driver forced, SDL cannot pick another
            // display than this session's.
            setenv("DISPLAY", x->display().c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            setenv("SDL_VIDEODRIVER", "x11", 1);
            session = std::move(x);
        }
    }
    if (why) *why = failed;
    return session.get();
}

std::string save(const testsupport::ScreenPixels& shown, const std::string& name) {
    if (shown.empty()) return "";
    const rt::Image img = rt::Image::fromRGBA32(shown.rgba.data(), shown.width, shown.height);
    const std::string path = ui::TestDriver::screenshotDir("window") + "/" + name + ".png";
    return rt::ImageCodec::writePNG(img, path) ? path : "";
}

} // namespace windowtest
