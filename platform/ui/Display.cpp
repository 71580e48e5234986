#include "platform/ui/Display.h"

#include "platform/media/ImageCodec.h"
#include "platform/ui/Animation.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace ui {

namespace {
constexpr int kMouseTouch = 1;
constexpr int kPinchTouchA = 100;
constexpr int kPinchTouchB = 101;
constexpr double kPinchDistance = 100;
Uint32 wakeEventType() {
    static Uint32 t = SDL_RegisterEvents(1);
    return t;
}

unsigned modifiersOf(Uint16 mod) {
    unsigned m = kModNone;
    if (mod & KMOD_SHIFT) m |= kModShift;
    if (mod & KMOD_CTRL) m |= kModCtrl;
    if (mod & KMOD_ALT) m |= kModAlt;
    return m;
}

Key keyOf(SDL_Keycode sym) {
    switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return Key::Return;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_TAB: return Key::Tab;
    case SDLK_BACKSPACE: return Key::Backspace;
    case SDLK_DELETE: return Key::Delete;
    case SDLK_LEFT: return Key::Left;
    case SDLK_RIGHT: return Key::Right;
    case SDLK_UP: return Key::Up;
    case SDLK_DOWN: return Key::Down;
    case SDLK_HOME: return Key::Home;
    case SDLK_END: return Key::End;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_PAGEDOWN: return Key::PageDown;
    default: return sym >= SDLK_a && sym <= SDLK_z ? letterKey(char(sym)) : Key::Unknown;
    }
}
}  // namespace

std::optional<DisplayOptions> DisplayOptions::fromArguments(const std::vector<std::string>& args, std::string* error) {
    DisplayOptions o;
    auto fail = [&](const std::string& why) -> std::optional<DisplayOptions> {
        if (error) *error = why;
        return std::nullopt;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // "--name value" or "--name=value".
        auto value = [&](const std::string& name, std::string& out) -> int {
            if (a == name) {
                if (i + 1 >= args.size()) return -1;
                out = args[++i];
                return 1;
            }
            if (a.rfind(name + "=", 0) == 0) {
                out = a.substr(name.size() + 1);
                return 1;
            }
            return 0;
        };
        std::string v;
        if (int r = value("--screen", v)) {
            auto s = r > 0 ? Screen::named(v) : std::nullopt;
            if (!s) return fail("--screen takes short or tall");
            o.screen = *s;
        } else if (int r2 = value("--scale", v)) {
            char* end = nullptr;
            double k = r2 > 0 ? std::strtod(v.c_str(), &end) : 0;
            if (r2 < 0 || v.empty() || *end || !(k >= kMinScale && k <= kMaxScale))
                return fail("--scale takes a number from 1 to 4, such as 1.5");
            o.scale = k;
        } else if (int r3 = value("--screenshot", v)) {
            if (r3 < 0 || v.empty()) return fail("--screenshot takes a file name");
            o.screenshot = v;
            o.headless = true;
        } else if (a == "--headless") {
            o.headless = true;
        }
    }
    return o;
}

double fittingScale(Size points, Size usable, Size frame) {
    if (!(points.width > 0 && points.height > 0)) return kMinScale;
    double k = std::min((usable.width - frame.width) / points.width, (usable.height - frame.height) / points.height);
    if (!std::isfinite(k)) return kMinScale;
    // Quarter steps: four points are a whole number of pixels, so lines stay on pixel edges.
    k = std::floor(k * 4 + 1e-9) / 4;
    return std::clamp(k, kMinScale, kMaxScale);
}

std::unique_ptr<Display> Display::open(std::shared_ptr<Window> window, const DisplayOptions& options,
                                       std::string* error) {
    if (options.headless) return headless(std::move(window), options.scale.value_or(kDefaultScale));
    // SDL falls back to drivers that show nothing (off screen, none) when no display answers: a
    // window is asked only of the drivers that show one, unless the user named a driver.
    const char* requested = std::getenv("SDL_VIDEODRIVER");
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !(requested && *requested)) {
        std::string drivers;
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
            const std::string name = SDL_GetVideoDriver(i);
            if (name == "offscreen" || name == "dummy" || name == "evdev") continue;
            if (name == "wayland" && !(wayland && *wayland)) continue; // none named: nothing to reach
            drivers += (drivers.empty() ? "" : ",") + name;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    SDL_ClearError();
    if (auto d = windowed(window, options.scale)) return d;
    if (error) {
        // Where the window was to go, as the environment names it.
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        std::string where;
        if (x11 && *x11) where = std::string("DISPLAY=") + x11;
        if (wayland && *wayland) where += (where.empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=") + wayland;
        if (where.empty()) where = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        const std::string sdl = SDL_GetError();
        *error = "cannot open a window (" + where + ")" + (sdl.empty() ? "" : ": " + sdl) +
                 "; --headless runs without one";
    }
    return nullptr;
}

std::unique_ptr<Display> Display::headless(std::shared_ptr<Window> window, double scale) {
    if (!window) return nullptr;
    std::unique_ptr<Display> d(new Display());
    d->m_window = std::move(window);
    d->m_scale = scale;
    Size s = d->m_window->bounds().size;
    d->m_canvas = gfx::Canvas::offscreen(s.width, s.height, scale);
    if (!d->m_canvas) return nullptr;
    d->m_window->setCanvas(d->m_canvas.get());
    d->m_window->on_orientation_changed = [raw = d.get()](Orientation) { raw->resizeForOrientation(); };
    return d;
}

namespace {
// The usable area of the display that shows `w` (the first display before there is a window).
std::optional<Size> usableArea(SDL_Window* w) {
    int index = w ? SDL_GetWindowDisplayIndex(w) : 0;
    SDL_Rect r;
    if (index < 0 || SDL_GetDisplayUsableBounds(index, &r) != 0 || r.w <= 0 || r.h <= 0) return std::nullopt;
    return Size(r.w, r.h);
}
}  // namespace

std::unique_ptr<Display> Display::windowed(std::shared_ptr<Window> window, std::optional<double> scale,
                                           const std::string& title) {
    if (!window) return nullptr;
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    std::unique_ptr<Display> d(new Display());
    d->m_window = std::move(window);
    Size s = d->m_window->bounds().size;
    double k = kDefaultScale;
    if (scale) k = *scale;
    else if (auto area = usableArea(nullptr)) k = fittingScale(s, *area, kFrameAllowance);
    d->m_sdlWindow = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      int(std::lround(s.width * k)), int(std::lround(s.height * k)), 0);
    if (!d->m_sdlWindow) return nullptr;
    if (!scale) {
        // Once the window manager has framed the window, its real frame may ask for a smaller scale.
        int top = 0, left = 0, bottom = 0, right = 0;
        auto area = usableArea(d->m_sdlWindow);
        if (area && SDL_GetWindowBordersSize(d->m_sdlWindow, &top, &left, &bottom, &right) == 0) {
            double fits = fittingScale(s, *area, {double(left + right), double(top + bottom)});
            if (fits < k) {
                k = fits;
                SDL_SetWindowSize(d->m_sdlWindow, int(std::lround(s.width * k)), int(std::lround(s.height * k)));
            }
        }
    }
    d->m_scale = k;
    d->centreInUsableArea();
    // The software renderer draws into the window's own surface: shown through the display
    // server's shared memory, not through a texture of an OpenGL context (which on a machine
    // without a GPU renders every frame again in software). SDL_FRAMEBUFFER_ACCELERATION in the
    // environment still decides.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    d->m_renderer = SDL_CreateRenderer(d->m_sdlWindow, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    if (!d->m_renderer) d->m_renderer = SDL_CreateRenderer(d->m_sdlWindow, -1, SDL_RENDERER_SOFTWARE);
    if (!d->m_renderer) return nullptr;
    d->m_canvas = gfx::Canvas::forRenderer(d->m_renderer, k);
    if (!d->m_canvas) return nullptr;
    d->m_window->setCanvas(d->m_canvas.get());
    d->m_window->on_orientation_changed = [raw = d.get()](Orientation) { raw->resizeForOrientation(); };
    SDL_StartTextInput();
    return d;
}

Display::~Display() {
    detach();
    if (m_window) {
        m_window->setCanvas(nullptr);
        m_window->on_orientation_changed = nullptr;
    }
    m_canvas.reset();
    if (m_renderer) SDL_DestroyRenderer(m_renderer);
    if (m_sdlWindow) SDL_DestroyWindow(m_sdlWindow);
}

void Display::resizeForOrientation() {
    Size s = m_window->bounds().size;
    if (m_sdlWindow) {
        SDL_SetWindowSize(m_sdlWindow, int(std::lround(s.width * m_scale)), int(std::lround(s.height * m_scale)));
        centreInUsableArea();
    } else {
        m_canvas->resize(s.width, s.height);
    }
    m_window->setNeedsRender();
}

void Display::centreInUsableArea() {
    int index = SDL_GetWindowDisplayIndex(m_sdlWindow);
    SDL_Rect area;
    if (index < 0 || SDL_GetDisplayUsableBounds(index, &area) != 0) return;
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(m_sdlWindow, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    int w = 0, h = 0;
    SDL_GetWindowSize(m_sdlWindow, &w, &h);
    // Centred in what is left once the frame is counted; a window too large for the area keeps its
    // title bar on screen.
    int x = area.x + left + std::max(0, (area.w - left - right - w) / 2);
    int y = area.y + top + std::max(0, (area.h - top - bottom - h) / 2);
    SDL_SetWindowPosition(m_sdlWindow, x, y);
}

std::string Display::rendererName() const {
    SDL_RendererInfo info{};
    if (!m_renderer || SDL_GetRendererInfo(m_renderer, &info) != 0 || !info.name) return "offscreen";
    return info.name;
}

void Display::render() { m_window->renderFrame(*m_canvas); }

rt::Image Display::capture() {
    render();
    return m_canvas->readPixels();
}

bool Display::screenshot(const std::string& path) {
    rt::Image img = capture();
    return !img.empty() && rt::ImageCodec::writePNG(img, path);
}

void Display::raise() {
    if (!m_sdlWindow) return;
    SDL_ShowWindow(m_sdlWindow);
    SDL_RestoreWindow(m_sdlWindow);
    SDL_RaiseWindow(m_sdlWindow);
    m_window->setNeedsRender();
}

void Display::attach(rt::RunLoop& loop) {
    detach();
    m_loop = &loop;
    m_observer = loop.addTurnObserver([this] {
        // Only what changed: animations and new pictures mark their part of the window.
        if (!m_window->needsRender()) return;
        m_window->renderChanges(*m_canvas);
        if (on_drawn) on_drawn();
    });
    if (isWindowed()) {
        loop.setWaitHooks(
            [this](rt::Duration wait) {
                SDL_Event e;
                int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
                if (ms > 0 && SDL_WaitEventTimeout(&e, std::min(ms, 1000))) handleEvent(e);
                while (SDL_PollEvent(&e)) handleEvent(e);
            },
            [] {
                SDL_Event e{};
                e.type = wakeEventType();
                SDL_PushEvent(&e);
            });
    }
}

void Display::detach() {
    if (!m_loop) return;
    m_loop->removeTurnObserver(m_observer);
    if (isWindowed()) m_loop->setWaitHooks({}, {});
    m_loop = nullptr;
}

void Display::pinchTouches(Point c, double distance, TouchPhase phase) {
    m_window->sendTouches({{kPinchTouchA, phase, {c.x - distance / 2, c.y}}, {kPinchTouchB, phase, {c.x + distance / 2, c.y}}});
}

void Display::handleEvent(const SDL_Event& e) {
    auto toPoints = [this](int x, int y) { return Point(x / m_scale, y / m_scale); };
    switch (e.type) {
    case SDL_QUIT:
        if (on_quit) on_quit();
        else rt::RunLoop::main().stop();
        break;
    case SDL_MOUSEBUTTONDOWN: {
        if (e.button.button != SDL_BUTTON_LEFT) break;
        Point p = toPoints(e.button.x, e.button.y);
        if (SDL_GetModState() & (KMOD_CTRL | KMOD_SHIFT)) {
            m_pinching = true;
            m_pinchCenter = p;
            m_pinchStartY = p.y;
            pinchTouches(p, kPinchDistance, TouchPhase::Began);
        } else {
            m_mouseDown = true;
            m_window->sendTouch(kMouseTouch, TouchPhase::Began, p, std::max<int>(1, e.button.clicks));
        }
        break;
    }
    case SDL_MOUSEMOTION: {
        Point p = toPoints(e.motion.x, e.motion.y);
        if (m_pinching) {
            // Dragging up spreads the fingers, down brings them together.
            double d = std::clamp(kPinchDistance + (m_pinchStartY - p.y) * 2, 4.0, 2000.0);
            pinchTouches(m_pinchCenter, d, TouchPhase::Moved);
        } else if (m_mouseDown) {
            m_window->sendTouch(kMouseTouch, TouchPhase::Moved, p);
        }
        break;
    }
    case SDL_MOUSEBUTTONUP: {
        if (e.button.button != SDL_BUTTON_LEFT) break;
        Point p = toPoints(e.button.x, e.button.y);
        if (m_pinching) {
            m_pinching = false;
            double d = std::clamp(kPinchDistance + (m_pinchStartY - p.y) * 2, 4.0, 2000.0);
            pinchTouches(m_pinchCenter, d, TouchPhase::Ended);
        } else if (m_mouseDown) {
            m_mouseDown = false;
            m_window->sendTouch(kMouseTouch, TouchPhase::Ended, p);
        }
        break;
    }
    case SDL_MOUSEWHEEL: {
#if SDL_VERSION_ATLEAST(2, 26, 0)
        Point c = toPoints(e.wheel.mouseX, e.wheel.mouseY);
        Point delta{e.wheel.preciseX, e.wheel.preciseY};
#else
        int mx = 0, my = 0;
        SDL_GetMouseState(&mx, &my);
        Point c = toPoints(mx, my);
        Point delta{double(e.wheel.x), double(e.wheel.y)};
#endif
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) delta = delta * -1.0;
        unsigned mods = modifiersOf(SDL_GetModState());
        if (mods & kModCtrl) {
            // Ctrl+wheel zooms: a pinch around the pointer.
            double d = kPinchDistance * std::pow(1.1, delta.y);
            pinchTouches(c, kPinchDistance, TouchPhase::Began);
            pinchTouches(c, d, TouchPhase::Moved);
            pinchTouches(c, d, TouchPhase::Ended);
        } else {
            m_window->sendScrollWheel(c, delta, mods);
        }
        break;
    }
    case SDL_TEXTINPUT: m_window->insertText(e.text.text); break;
    case SDL_KEYDOWN: {
        auto sym = e.key.keysym.sym;
        unsigned mods = modifiersOf(e.key.keysym.mod);
        if ((mods & kModCtrl) && sym == SDLK_LEFT) m_window->deviceOrientationChanged(Orientation::LandscapeLeft);
        else if ((mods & kModCtrl) && sym == SDLK_RIGHT) m_window->deviceOrientationChanged(Orientation::LandscapeRight);
        else if ((mods & kModCtrl) && sym == SDLK_UP) m_window->deviceOrientationChanged(Orientation::Portrait);
        else if ((mods & kModCtrl) && sym == SDLK_DOWN) m_window->deviceOrientationChanged(Orientation::PortraitUpsideDown);
        else if (Key k = keyOf(sym); k != Key::Unknown) m_window->pressKey(k, mods);
        break;
    }
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) m_window->setNeedsRender();
        break;
    default: break;
    }
}

}  // namespace ui
