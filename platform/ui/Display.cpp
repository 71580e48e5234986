#include "platform/ui/Display.h"

#include "platform/media/ImageCodec.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Image.h"
#include "platform/ui/X11Wait.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <clocale>
#include <cstring>
#include <dlfcn.h>
#include <langinfo.h>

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

// Every windowed display of the process: the one event pump hands each event to the window it
// names.
std::vector<Display*>& windowedDisplays() {
    static std::vector<Display*> all;
    return all;
}
// The run loop the pump serves, and how many displays are attached to it.
rt::RunLoop* g_pumpLoop = nullptr;
int g_pumpUsers = 0;

Uint32 windowIdOf(const SDL_Event& e) {
    switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_TEXTEDITING: return e.edit.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE: return e.drop.windowID;
    default: return 0;
    }
}

bool isDrop(Uint32 type) {
    return type == SDL_DROPBEGIN || type == SDL_DROPFILE || type == SDL_DROPTEXT || type == SDL_DROPCOMPLETE;
}

// One event from SDL's queue to the display of its window. Events of no window (quitting) go to
// the first display, drops without one to the window that has the keyboard.
void dispatch(SDL_Event& e) {
    if (e.type == wakeEventType()) return;
    auto& all = windowedDisplays();
    Display* to = nullptr;
    Uint32 id = windowIdOf(e);
    if (!id && isDrop(e.type))
        if (SDL_Window* focus = SDL_GetKeyboardFocus()) id = SDL_GetWindowID(focus);
    for (Display* d : all)
        if (id && d->windowId() == id) to = d;
    if (!to && !id && !all.empty()) to = all.front();
    if (to) to->handleEvent(e);
    // A dropped file's or text's string is the receiver's to free.
    if ((e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) && e.drop.file) {
        SDL_free(e.drop.file);
        e.drop.file = nullptr;
    }
}

// Waits up to `wait` for input and hands SDL's events to their windows. On X11 the wait is on
// the connection itself, and SDL pumps only when there is something to pump (X11Wait); elsewhere
// SDL waits.
void pumpEvents(X11Wait* x11, rt::Duration wait) {
    SDL_Event e;
    if (x11) {
        if (x11->wait(wait)) SDL_PumpEvents();
        while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) dispatch(e);
        return;
    }
    // SDL waits in whole milliseconds: part of one is waited as a whole one (the timer the loop
    // waits for fires within a millisecond of its time), not as none, which would turn the loop
    // again and again, each turn reading the display's connection, until the timer is due.
    const auto ms = wait.count() > 0 ? std::chrono::ceil<std::chrono::milliseconds>(wait).count() : 0;
    if (ms > 0 && SDL_WaitEventTimeout(&e, int(std::min<decltype(wait.count())>(ms, 1000)))) dispatch(e);
    while (SDL_PollEvent(&e)) dispatch(e);
}

// The program's icon (the one of its menu entry) on the window, its 128-pixel picture: the window
// manager scales it to the sizes it shows (launchers and menus take the installed icon's own
// sizes). The 256-pixel one was four times the work at every start: decoding it, and SDL's copy of
// it for the X server.
void setWindowIcon(SDL_Window* w) {
    const auto file = rt::Bundle::main().pathForResource("AppIcon", "png");
    const Image icon = file ? Image::fromFile(*file) : Image();
    if (icon.empty()) return;
    const rt::Image& px = icon.pixels();
    const bool rgba = px.format() == rt::PixelFormat::RGBA32;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(px.data()), px.width(), px.height(),
                                                        rgba ? 32 : 24, int(px.stride()),
                                                        rgba ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24);
    if (!s) return;
    SDL_SetWindowIcon(w, s);
    SDL_FreeSurface(s);
}

// Where the pointer is on the screen, asked of the X server itself: while another program drags
// files over a window the pointer is that program's, and SDL's own idea of where it is may be from
// before. Nothing off X11 (or without its library), where SDL's answer has to do.
std::optional<Point> pointerOnScreen() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return std::nullopt;
    // Xlib's own functions, opaque types: XOpenDisplay, XDefaultRootWindow, XQueryPointer.
    using OpenDisplay = void* (*)(const char*);
    using RootWindow = unsigned long (*)(void*);
    using QueryPointer = int (*)(void*, unsigned long, unsigned long*, unsigned long*, int*, int*, int*, int*, unsigned*);
    static void* display = nullptr;
    static RootWindow root = nullptr;
    static QueryPointer query = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD); // SDL's, already there
        if (!lib) lib = dlopen("libX11.so.6", RTLD_LAZY);
        auto open = lib ? reinterpret_cast<OpenDisplay>(dlsym(lib, "XOpenDisplay")) : nullptr;
        root = lib ? reinterpret_cast<RootWindow>(dlsym(lib, "XDefaultRootWindow")) : nullptr;
        query = lib ? reinterpret_cast<QueryPointer>(dlsym(lib, "XQueryPointer")) : nullptr;
        if (open && root && query) display = open(nullptr); // a connection of its own, kept
    }
    if (!display) return std::nullopt;
    unsigned long r = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!query(display, root(display), &r, &child, &x, &y, &wx, &wy, &mask)) return std::nullopt;
    return Point(x, y);
}

// Gives the window its title (UTF-8). On X11, SDL writes the title the window manager shows
// through Xlib's conversion from the C library's locale, which in the C locale of a program that
// never chose one refuses any letter beyond ASCII (the dashes of "Live — Front door"): the window
// kept its old title. For such a title the character type is UTF-8 while SDL sets it.
void setWindowTitle(SDL_Window* w, const std::string& title) {
    const bool ascii = std::all_of(title.begin(), title.end(), [](char c) { return (unsigned char)c < 0x80; });
    const char* codeset = nl_langinfo(CODESET);
    if (ascii || (codeset && std::strcmp(codeset, "UTF-8") == 0)) return SDL_SetWindowTitle(w, title.c_str());
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string previous = current ? current : "C";
    const bool switched = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    SDL_SetWindowTitle(w, title.c_str());
    if (switched) std::setlocale(LC_CTYPE, previous.c_str());
}

// The user-defaults key of a window's remembered place.
std::string placeDefaultsKey(const std::string& key) { return "windowPlace." + key; }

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
        } else if (int r4 = value("--size", v)) {
            // WIDTHxHEIGHT in pixels.
            int w = 0, h = 0;
            char x = 0, rest = 0;
            if (r4 < 0 || std::sscanf(v.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X') ||
                w < 64 || h < 64 || w > kMaxDisplayPixels || h > kMaxDisplayPixels)
                return fail("--size takes a width and height in pixels from 64 to 8192, such as 1280x800");
            o.size = Size(w, h);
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
    if (options.headless) {
        auto d = headless(std::move(window), options.scale.value_or(kDefaultScale));
        if (d && options.size) d->setPixelSize(*options.size);
        return d;
    }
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
    // A size asked for wins over the place remembered.
    if (auto d = windowed(window, options.scale, kDefaultTitle, options.size ? "" : options.placeKey)) {
        if (options.size) {
            d->setPixelSize(*options.size);
            d->centreInUsableArea();
            if (!options.placeKey.empty()) d->rememberPlace(options.placeKey);
        }
        return d;
    }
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
    if (!window || !(scale > 0)) return nullptr;
    std::unique_ptr<Display> d(new Display());
    d->m_scale = scale;
    Size s = window->bounds().size;
    d->m_target = gfx::FrameTarget::offscreen(int(std::lround(std::clamp(s.width * scale, 0.0, 1e9))),
                                              int(std::lround(std::clamp(s.height * scale, 0.0, 1e9))));
    if (!d->m_target) return nullptr;
    Pane first;
    first.window = std::move(window);
    first.canvas = gfx::Canvas::forTarget(d->m_target, scale);
    if (!first.canvas) return nullptr;
    first.frame.scale = scale;
    d->m_panes.push_back(std::move(first));
    d->attachPane(d->m_panes.front());
    d->m_focus = d->m_panes.front().window;
    d->layoutPanes();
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

// A remembered place: the window's inside where it was last, and whether it was maximised.
struct Place {
    bool found = false;
    int x = 0, y = 0, w = 0, h = 0;
    bool maximized = false;
};

// The place remembered under `key`, when it is whole and its top still shows on a monitor of now
// (a monitor since unplugged leaves the window to be centred instead), its size at most that
// monitor's.
Place rememberedPlace(const std::string& key) {
    auto json = rt::UserDefaults::standard().objectForKey(placeDefaultsKey(key));
    if (!json || !json->is_object()) return {};
    auto number = [&](const char* name) -> std::optional<int> {
        auto it = json->find(name);
        if (it == json->end() || !it->is_number()) return std::nullopt;
        const double v = it->get<double>();
        if (!std::isfinite(v) || std::abs(v) > 65536) return std::nullopt;
        return int(std::lround(v));
    };
    auto x = number("x"), y = number("y"), w = number("width"), h = number("height");
    if (!x || !y || !w || !h || *w < 1 || *h < 1) return {};
    Place p{true, *x, *y, *w, *h, false};
    auto m = json->find("maximized");
    p.maximized = m != json->end() && m->is_boolean() && m->get<bool>();
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
        SDL_Rect b, usable;
        if (SDL_GetDisplayBounds(i, &b) != 0) continue;
        if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = b;
        // The top-left corner of the inside, and a little of the title bar's width, on this monitor.
        const SDL_Point corner{p.x, p.y}, along{p.x + std::min(p.w, 64) - 1, p.y};
        if (!SDL_PointInRect(&corner, &b) || !SDL_PointInRect(&along, &b)) continue;
        p.w = std::min(p.w, usable.w);
        p.h = std::min(p.h, usable.h);
        return p;
    }
    return {};
}
}  // namespace

std::unique_ptr<Display> Display::windowed(std::shared_ptr<Window> window, std::optional<double> scale,
                                           const std::string& title, const std::string& placeKey) {
    if (!window) return nullptr;
    // Closing a window is the display's to handle (the last one ends the program), not SDL's.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // A fullscreen window stays when the user works in another one (a wall on each monitor).
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // A click on a window that had not the focus acts too (SDL drops it by default): with two
    // windows the user clicks from one into the other.
    SDL_SetHintWithPriority(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1", SDL_HINT_DEFAULT);
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    std::unique_ptr<Display> d(new Display());
    d->m_title = title;
    Size s = window->bounds().size;
    double k = kDefaultScale;
    if (scale) k = *scale;
    else if (auto area = usableArea(nullptr)) k = fittingScale(s, *area, kFrameAllowance);
    const Place place = placeKey.empty() ? Place{} : rememberedPlace(placeKey);
    // Hidden until it has its renderer (an OpenGL one makes the window anew) and its place.
    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN;
    d->m_sdlWindow = place.found ? SDL_CreateWindow(title.c_str(), place.x, place.y, place.w, place.h, flags)
                           : SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                              int(std::lround(s.width * k)), int(std::lround(s.height * k)), flags);
    if (!d->m_sdlWindow) return nullptr;
    windowedDisplays().push_back(d.get());
    setWindowTitle(d->m_sdlWindow, title);
    setWindowIcon(d->m_sdlWindow);
    // The software renderer draws into the window's own surface: shown through the display
    // server's shared memory, not through a texture of an OpenGL context (which on a machine
    // without a GPU renders every frame again in software). SDL_FRAMEBUFFER_ACCELERATION in the
    // environment still decides.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    d->m_renderer = SDL_CreateRenderer(d->m_sdlWindow, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    if (!d->m_renderer) d->m_renderer = SDL_CreateRenderer(d->m_sdlWindow, -1, SDL_RENDERER_SOFTWARE);
    if (!d->m_renderer) return nullptr;
    SDL_ShowWindow(d->m_sdlWindow);
    if (place.found) {
        // Placed again once framed (the window manager put the frame where the inside was to go),
        // with the frame's size known: the inside where it was.
        // (SDL learns the frame from the window manager's answer, which comes as an event; without
        // a window manager that tells frames none comes, and the window is placed at once.)
        int top = 0, left = 0, bottom = 0, right = 0;
        const bool framed = windowManagerTellsFrames(d->m_sdlWindow);
        for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(framed ? 300 : 0);
             std::chrono::steady_clock::now() < end; SDL_Delay(5)) {
            SDL_PumpEvents();
            if (SDL_GetWindowBordersSize(d->m_sdlWindow, &top, &left, &bottom, &right) == 0 && top + left + bottom + right > 0)
                break;
        }
        SDL_SetWindowPosition(d->m_sdlWindow, place.x, place.y);
    }
    if (!scale && !place.found) {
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
    if (place.found && place.maximized) SDL_MaximizeWindow(d->m_sdlWindow);
    else if (!place.found) d->centreInUsableArea();
    d->m_target = gfx::FrameTarget::forRenderer(d->m_renderer);
    Pane first;
    first.window = std::move(window);
    first.canvas = d->m_target ? gfx::Canvas::forTarget(d->m_target, k) : nullptr;
    if (!first.canvas) return nullptr;
    first.frame.scale = k;
    d->m_panes.push_back(std::move(first));
    d->attachPane(d->m_panes.front());
    d->m_focus = d->m_panes.front().window;
    d->applyMinimumSize();
    d->layoutPanes();
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(d->m_sdlWindow, &x, &y);
    SDL_GetWindowSize(d->m_sdlWindow, &w, &h);
    d->m_normalPlace = place.found ? Rect(place.x, place.y, place.w, place.h) : Rect(x, y, w, h);
    if (!placeKey.empty()) d->rememberPlace(placeKey);
    SDL_StartTextInput();
    return d;
}

Display::~Display() {
    detach();
    savePlace();
    auto& all = windowedDisplays();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    for (Pane& p : m_panes) detachPane(p);
    // Canvases, then the target, then the renderer their textures belong to.
    m_panes.clear();
    m_target.reset();
    if (m_renderer) SDL_DestroyRenderer(m_renderer);
    if (m_sdlWindow) SDL_DestroyWindow(m_sdlWindow);
}

uint32_t Display::windowId() const { return m_sdlWindow ? SDL_GetWindowID(m_sdlWindow) : 0; }

std::string Display::rendererName() const {
    SDL_RendererInfo info{};
    if (!m_renderer || SDL_GetRendererInfo(m_renderer, &info) != 0 || !info.name) return "offscreen";
    return info.name;
}

// ---- Panes ----

Display::Pane* Display::paneOf(const Window& window) {
    for (Pane& p : m_panes)
        if (p.window.get() == &window) return &p;
    return nullptr;
}

const Display::Pane* Display::paneOf(const Window& window) const {
    for (const Pane& p : m_panes)
        if (p.window.get() == &window) return &p;
    return nullptr;
}

void Display::attachPane(Pane& pane) {
    pane.window->setCanvas(pane.canvas.get());
    if (&pane == &m_panes.front())
        pane.window->on_orientation_changed = [this](Orientation) { phoneTurned(); };
}

void Display::detachPane(Pane& pane) {
    if (!pane.window) return;
    if (pane.window->canvas() == pane.canvas.get()) pane.window->setCanvas(nullptr);
    if (&pane == &m_panes.front()) pane.window->on_orientation_changed = nullptr;
}

void Display::addPane(std::shared_ptr<Window> window, bool resizable) {
    if (!window || paneOf(*window) || m_panes.empty()) return;
    Pane p;
    p.window = std::move(window);
    p.canvas = gfx::Canvas::forTarget(m_target, m_panes.front().frame.scale);
    if (!p.canvas) return;
    p.resizable = resizable;
    p.frame.shown = false;
    m_panes.push_back(std::move(p));
    attachPane(m_panes.back());
    layoutPanes();
}

void Display::removePane(const Window& window) {
    for (size_t i = 1; i < m_panes.size(); ++i) {
        if (m_panes[i].window.get() != &window) continue;
        detachPane(m_panes[i]);
        if (m_focus.lock().get() == &window) m_focus = m_panes.front().window;
        if (m_mousePane.lock().get() == &window) m_mousePane.reset(), m_mouseDown = m_pinching = false;
        m_panes.erase(m_panes.begin() + long(i));
        layoutPanes();
        return;
    }
}

void Display::setPaneResizable(const Window& window, bool resizable) {
    Pane* p = paneOf(window);
    if (!p || p->resizable == resizable) return;
    p->resizable = resizable;
    layoutPanes();
}

std::optional<PaneFrame> Display::paneFrame(const Window& window) const {
    const Pane* p = paneOf(window);
    if (!p) return std::nullopt;
    return p->frame;
}

gfx::Canvas* Display::paneCanvas(const Window& window) {
    Pane* p = paneOf(window);
    return p ? p->canvas.get() : nullptr;
}

void Display::setLayout(PaneLayout layout) {
    m_layout = std::move(layout);
    layoutPanes();
}

std::vector<PaneFrame> Display::fitFirstPane(Size pixels, Size points, double preferred) {
    if (!(points.width > 0 && points.height > 0)) return {};
    double k = std::min(pixels.width / points.width, pixels.height / points.height);
    // At its own scale when it fits to the pixel (a window of its size rounds its sides).
    if (preferred > 0 && points.width * preferred <= pixels.width + 1 && points.height * preferred <= pixels.height + 1 &&
        (k - preferred) * std::max(points.width, points.height) < 1)
        k = preferred;
    if (!(k > 0) || !std::isfinite(k)) return {};
    const double w = std::round(points.width * k), h = std::round(points.height * k);
    return {PaneFrame{Rect(std::floor(std::max(0.0, pixels.width - w) / 2), std::floor(std::max(0.0, pixels.height - h) / 2), w, h), k, true}};
}

void Display::layoutPanes() {
    if (m_panes.empty()) return;
    const Size px = pixelSize();
    // Without a policy: a window that shows only a stage gives it all of itself; the phone's
    // screen fills it as well as it fits.
    const std::vector<PaneFrame> frames =
        m_layout                    ? m_layout(px)
        : m_panes.front().resizable ? std::vector<PaneFrame>{{Rect(0, 0, px.width, px.height), m_scale, true}}
                                    : fitFirstPane(px, m_panes.front().window->bounds().size, m_scale);
    for (size_t i = 0; i < m_panes.size(); ++i) {
        Pane& p = m_panes[i];
        PaneFrame f = i < frames.size() ? frames[i] : PaneFrame{Rect(), p.frame.scale, false};
        const Rect& r = f.pixels;
        const bool sane = f.scale > 0 && f.scale <= 64 && std::isfinite(r.x()) && std::isfinite(r.y()) &&
                          std::abs(r.x()) <= kMaxDisplayPixels && std::abs(r.y()) <= kMaxDisplayPixels &&
                          r.width() >= 0 && r.height() >= 0 && r.width() <= kMaxDisplayPixels &&
                          r.height() <= kMaxDisplayPixels;
        if (!sane) f = PaneFrame{Rect(), p.frame.scale > 0 ? p.frame.scale : 1, false};
        if (f.shown) {
            // Whole pixels: the canvas's area.
            const double x = std::round(r.x()), y = std::round(r.y());
            if (p.resizable) {
                const double w = std::round(r.width()), h = std::round(r.height());
                if (w >= 1 && h >= 1) p.window->resizeTo({w / f.scale, h / f.scale});
                else f.shown = false;
            }
            const Size pts = p.window->bounds().size;
            f.pixels = Rect(x, y, std::round(pts.width * f.scale), std::round(pts.height * f.scale));
            p.canvas->setScale(f.scale);
            if (x == 0 && y == 0 && f.pixels.width() == std::round(px.width) && f.pixels.height() == std::round(px.height))
                p.canvas->clearArea();
            else
                p.canvas->setArea(int(x), int(y), int(f.pixels.width()), int(f.pixels.height()));
        }
        p.frame = f;
        p.window->setNeedsRender();
    }
    m_laidOutFor = px;
    m_phonePoints = m_panes.front().window->bounds().size;
    m_backgroundDue = true;
    // The keys' pane went out of sight: the phone's screen has them.
    if (Pane* f = focused(); !f || !f->frame.shown) m_focus = m_panes.front().window;
}

Display::Pane* Display::paneAtPixels(Point pt) {
    for (auto it = m_panes.rbegin(); it != m_panes.rend(); ++it)
        if (it->frame.shown && it->frame.pixels.contains(pt)) return &*it;
    return nullptr;
}

Window* Display::paneAt(Point pixels) {
    Pane* p = paneAtPixels(pixels);
    return p ? p->window.get() : nullptr;
}

Display::Pane* Display::focused() {
    auto w = m_focus.lock();
    return w ? paneOf(*w) : nullptr;
}

Window& Display::focusedPane() {
    Pane* p = focused();
    return p ? *p->window : *m_panes.front().window;
}

void Display::focusPane(const Window& window) {
    if (Pane* p = paneOf(window)) m_focus = p->window;
}

Point Display::toPane(const Pane& pane, Point pixels) {
    const PaneFrame& f = pane.frame;
    return {(pixels.x - f.pixels.x()) / f.scale, (pixels.y - f.pixels.y()) / f.scale};
}

// ---- The display ----

Size Display::pixelSize() const {
    if (m_sdlWindow) {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(m_sdlWindow, &w, &h);
        return Size(w, h);
    }
    return m_target ? Size(m_target->width(), m_target->height()) : Size();
}

Size Display::minimumSize() const {
    if (m_minimum) return *m_minimum;
    if (m_panes.empty() || m_panes.front().resizable) return kMinimumStage;
    const Size s = m_panes.front().window->bounds().size;
    return Size(std::round(s.width), std::round(s.height)); // the phone's screen at scale 1
}

void Display::setMinimumSize(std::optional<Size> pixels) {
    if (pixels && !(pixels->width >= 1 && pixels->height >= 1)) return;
    m_minimum = pixels;
    applyMinimumSize();
}

void Display::applyMinimumSize() {
    if (!m_sdlWindow) return;
    const Size m = minimumSize();
    SDL_SetWindowMinimumSize(m_sdlWindow, std::max(1, int(m.width)), std::max(1, int(m.height)));
}

bool Display::setPixelSize(Size pixels) {
    if (!(pixels.width >= 1 && pixels.height >= 1)) return false;
    const Size m = minimumSize();
    const int w = int(std::clamp(std::round(std::max(pixels.width, m.width)), 1.0, kMaxDisplayPixels));
    const int h = int(std::clamp(std::round(std::max(pixels.height, m.height)), 1.0, kMaxDisplayPixels));
    if (m_sdlWindow) {
        if (isMaximized()) SDL_RestoreWindow(m_sdlWindow);
        SDL_SetWindowSize(m_sdlWindow, w, h);
    } else if (!m_target->resize(w, h)) {
        return false;
    }
    layoutPanes();
    return true;
}

void Display::phoneTurned() {
    const Size now = m_panes.front().window->bounds().size, before = m_phonePoints;
    const Size px = pixelSize();
    // A display that is exactly the phone's screen (at the scale it was made at) turns with it;
    // a larger one, or one maximised or fullscreen, keeps its size.
    const bool follows = !isMaximized() && !isFullscreen() &&
                         std::abs(px.width - std::round(before.width * m_scale)) <= 1 &&
                         std::abs(px.height - std::round(before.height * m_scale)) <= 1;
    if (follows) {
        const int w = int(std::lround(now.width * m_scale)), h = int(std::lround(now.height * m_scale));
        if (m_sdlWindow) {
            // The smaller of the two minimums while the window turns, then the new one.
            if (!m_minimum)
                SDL_SetWindowMinimumSize(m_sdlWindow, int(std::min(now.width, now.height)), int(std::min(now.width, now.height)));
            SDL_SetWindowSize(m_sdlWindow, w, h);
            centreInUsableArea();
        } else {
            m_target->resize(w, h);
        }
    }
    applyMinimumSize();
    layoutPanes();
}

void Display::setTitle(const std::string& title) {
    m_title = title;
    if (m_sdlWindow) setWindowTitle(m_sdlWindow, title);
}

void Display::setFullscreen(bool on) {
    if (!m_sdlWindow || on == isFullscreen()) return;
    if (on) m_maximizedBeforeFullscreen = isMaximized();
    SDL_SetWindowFullscreen(m_sdlWindow, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    // Back as it was: a maximised window maximised again.
    if (!on && m_maximizedBeforeFullscreen) SDL_MaximizeWindow(m_sdlWindow);
    layoutPanes();
}

bool Display::isFullscreen() const {
    return m_sdlWindow && (SDL_GetWindowFlags(m_sdlWindow) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP));
}

bool Display::isMaximized() const { return m_sdlWindow && (SDL_GetWindowFlags(m_sdlWindow) & SDL_WINDOW_MAXIMIZED); }

void Display::maximize() {
    if (m_sdlWindow) SDL_MaximizeWindow(m_sdlWindow);
}

std::optional<Size> Display::usableSize() const {
    if (!m_sdlWindow) return std::nullopt;
    return usableArea(m_sdlWindow);
}

void Display::rememberPlace(const std::string& key) {
    m_placeKey = key;
    savePlace();
}

void Display::savePlace() {
    if (m_placeKey.empty() || !m_sdlWindow) return;
    nlohmann::json place = {{"x", int(m_normalPlace.x())},
                            {"y", int(m_normalPlace.y())},
                            {"width", int(m_normalPlace.width())},
                            {"height", int(m_normalPlace.height())},
                            {"maximized", isMaximized()},
                            {"display", SDL_GetWindowDisplayIndex(m_sdlWindow)}};
    auto& defaults = rt::UserDefaults::standard();
    if (defaults.objectForKey(placeDefaultsKey(m_placeKey)) != place) defaults.setObject(placeDefaultsKey(m_placeKey), place);
}

void Display::centreInUsableArea() {
    if (!m_sdlWindow) return;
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

// ---- Drawing ----

void Display::fillBackground() {
    m_target->fill(Color::black());
    m_filledGeneration = m_target->generation();
    m_backgroundDue = false;
}

void Display::drawPanes(bool whole) {
    if (m_panes.empty() || !m_target) return;
    m_target->begin();
    if (m_backgroundDue || m_filledGeneration != m_target->generation()) {
        fillBackground();
        whole = true;
    }
    for (Pane& p : m_panes) {
        if (!p.frame.shown) continue;
        if (whole) p.window->renderFrame(*p.canvas);
        else if (p.window->needsRender()) p.window->renderChanges(*p.canvas);
    }
    m_target->present();
}

void Display::render() {
    if (m_sdlWindow && pixelSize() != m_laidOutFor) layoutPanes();
    drawPanes(true);
}

void Display::renderChanges() {
    if (m_panes.empty()) return;
    // A window the user resized: its panes go where the layout puts them now.
    if (m_sdlWindow && pixelSize() != m_laidOutFor) layoutPanes();
    bool due = m_backgroundDue;
    for (const Pane& p : m_panes) due = due || (p.frame.shown && p.window->needsRender());
    if (!due) return;
    drawPanes(false);
    if (on_drawn) on_drawn();
}

rt::Image Display::capture() {
    render();
    return m_target->readPixels();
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
    m_backgroundDue = true;
}

void Display::attach(rt::RunLoop& loop) {
    detach();
    m_loop = &loop;
    m_observer = loop.addTurnObserver([this] { renderChanges(); });
    if (isWindowed()) {
        // One pump for every window of the process.
        if (g_pumpUsers++ == 0 || g_pumpLoop != &loop) {
            g_pumpLoop = &loop;
            // The wake-up may come from any thread, also after the hooks were replaced: it keeps
            // what it wakes.
            std::shared_ptr<X11Wait> x11 = X11Wait::forWindow(m_sdlWindow);
            loop.setWaitHooks([x11](rt::Duration wait) { pumpEvents(x11.get(), wait); }, [x11] {
                if (x11) return x11->wake();
                SDL_Event e{};
                e.type = wakeEventType();
                SDL_PushEvent(&e);
            });
        }
    }
}

void Display::detach() {
    if (!m_loop) return;
    m_loop->removeTurnObserver(m_observer);
    if (isWindowed() && g_pumpUsers > 0 && --g_pumpUsers == 0 && g_pumpLoop) {
        g_pumpLoop->setWaitHooks({}, {});
        g_pumpLoop = nullptr;
    }
    m_loop = nullptr;
}

// ---- Input ----

void Display::pinchTouches(Point c, double distance, TouchPhase phase) {
    auto w = m_mousePane.lock();
    if (!w) return;
    w->sendTouches({{kPinchTouchA, phase, {c.x - distance / 2, c.y}}, {kPinchTouchB, phase, {c.x + distance / 2, c.y}}});
}

void Display::quit() {
    for (Display* d : windowedDisplays()) d->savePlace();
    if (on_quit) on_quit();
    else rt::RunLoop::main().stop();
}

void Display::closeRequested() {
    savePlace();
    int open = 0;
    // A minimised window is still open (the display server may report it hidden).
    for (Display* d : windowedDisplays())
        if (const Uint32 f = d->m_sdlWindow ? SDL_GetWindowFlags(d->m_sdlWindow) : 0;
            (f & SDL_WINDOW_SHOWN) || (f & SDL_WINDOW_MINIMIZED))
            ++open;
    if (open <= 1) return quit();
    if (on_close) on_close(); // may destroy this display
    else SDL_HideWindow(m_sdlWindow);
}

void Display::dropEvent(const SDL_Event& e) {
    switch (e.type) {
    case SDL_DROPBEGIN: m_drop = {}; break;
    case SDL_DROPFILE:
        if (e.drop.file && m_drop.files.size() < 4096) m_drop.files.emplace_back(e.drop.file);
        break;
    case SDL_DROPTEXT:
        if (e.drop.file) m_drop.text = e.drop.file;
        break;
    case SDL_DROPCOMPLETE: {
        Window::Drop drop = std::move(m_drop);
        m_drop = {};
        // Where the pointer is: dropping moves no mouse events of ours, the pointer's place on
        // the screen is asked of the display server.
        int gx = 0, gy = 0, wx = 0, wy = 0;
        if (auto onScreen = pointerOnScreen()) gx = int(onScreen->x), gy = int(onScreen->y);
        else SDL_GetGlobalMouseState(&gx, &gy);
        if (m_sdlWindow) SDL_GetWindowPosition(m_sdlWindow, &wx, &wy);
        const Point at(gx - wx, gy - wy);
        Pane* p = paneAtPixels(at);
        if (!p) p = focused();
        if (!p) break;
        drop.location = toPane(*p, at);
        auto keep = p->window;
        keep->sendDrop(drop);
        break;
    }
    default: break;
    }
}

void Display::handleEvent(const SDL_Event& e) {
    if (m_panes.empty()) return;
    switch (e.type) {
    case SDL_QUIT: quit(); break;
    case SDL_MOUSEBUTTONDOWN: {
        if (e.button.button != SDL_BUTTON_LEFT) break;
        const Point px(e.button.x, e.button.y);
        Pane* pane = paneAtPixels(px);
        if (!pane) break;
        m_mousePane = pane->window;
        m_focus = pane->window; // the pane clicked last has the keys
        const Point p = toPane(*pane, px);
        if (SDL_GetModState() & (KMOD_CTRL | KMOD_SHIFT)) {
            m_pinching = true;
            m_pinchCenter = p;
            m_pinchStartY = p.y;
            pinchTouches(p, kPinchDistance, TouchPhase::Began);
        } else {
            m_mouseDown = true;
            pane->window->sendTouch(kMouseTouch, TouchPhase::Began, p, std::max<int>(1, e.button.clicks));
        }
        break;
    }
    case SDL_MOUSEMOTION: {
        auto w = m_mousePane.lock();
        Pane* pane = w ? paneOf(*w) : nullptr;
        if (!pane) break;
        const Point p = toPane(*pane, Point(e.motion.x, e.motion.y));
        if (m_pinching) {
            // Dragging up spreads the fingers, down brings them together.
            double d = std::clamp(kPinchDistance + (m_pinchStartY - p.y) * 2, 4.0, 2000.0);
            pinchTouches(m_pinchCenter, d, TouchPhase::Moved);
        } else if (m_mouseDown) {
            w->sendTouch(kMouseTouch, TouchPhase::Moved, p);
        }
        break;
    }
    case SDL_MOUSEBUTTONUP: {
        if (e.button.button != SDL_BUTTON_LEFT) break;
        auto w = m_mousePane.lock();
        Pane* pane = w ? paneOf(*w) : nullptr;
        if (!pane) {
            m_mouseDown = m_pinching = false;
            break;
        }
        const Point p = toPane(*pane, Point(e.button.x, e.button.y));
        if (m_pinching) {
            m_pinching = false;
            double d = std::clamp(kPinchDistance + (m_pinchStartY - p.y) * 2, 4.0, 2000.0);
            pinchTouches(m_pinchCenter, d, TouchPhase::Ended);
        } else if (m_mouseDown) {
            m_mouseDown = false;
            w->sendTouch(kMouseTouch, TouchPhase::Ended, p);
        }
        m_mousePane.reset();
        break;
    }
    case SDL_MOUSEWHEEL: {
#if SDL_VERSION_ATLEAST(2, 26, 0)
        const Point px(e.wheel.mouseX, e.wheel.mouseY);
        Point delta{e.wheel.preciseX, e.wheel.preciseY};
#else
        int mx = 0, my = 0;
        SDL_GetMouseState(&mx, &my);
        const Point px(mx, my);
        Point delta{double(e.wheel.x), double(e.wheel.y)};
#endif
        Pane* pane = paneAtPixels(px);
        if (!pane) break;
        const Point c = toPane(*pane, px);
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) delta = delta * -1.0;
        unsigned mods = modifiersOf(SDL_GetModState());
        if (mods & kModCtrl) {
            // Ctrl+wheel zooms: a pinch around the pointer.
            const auto keep = m_mousePane;
            m_mousePane = pane->window;
            double d = kPinchDistance * std::pow(1.1, delta.y);
            pinchTouches(c, kPinchDistance, TouchPhase::Began);
            pinchTouches(c, d, TouchPhase::Moved);
            pinchTouches(c, d, TouchPhase::Ended);
            m_mousePane = keep;
        } else {
            pane->window->sendScrollWheel(c, delta, mods);
        }
        break;
    }
    case SDL_TEXTINPUT: focusedPane().insertText(e.text.text); break;
    case SDL_KEYDOWN: {
        auto sym = e.key.keysym.sym;
        unsigned mods = modifiersOf(e.key.keysym.mod);
        Window& phone = *m_panes.front().window;
        if (sym == SDLK_F11 && !(mods & (kModCtrl | kModAlt))) {
            if (!e.key.repeat) setFullscreen(!isFullscreen());
        } else if (sym == SDLK_ESCAPE && isFullscreen()) {
            setFullscreen(false); // the screens don't see this one
        } else if ((mods & kModCtrl) && sym == SDLK_q) {
            if (!e.key.repeat) quit();
        } else if ((mods & kModCtrl) && sym == SDLK_LEFT) phone.deviceOrientationChanged(Orientation::LandscapeLeft);
        else if ((mods & kModCtrl) && sym == SDLK_RIGHT) phone.deviceOrientationChanged(Orientation::LandscapeRight);
        else if ((mods & kModCtrl) && sym == SDLK_UP) phone.deviceOrientationChanged(Orientation::Portrait);
        else if ((mods & kModCtrl) && sym == SDLK_DOWN) phone.deviceOrientationChanged(Orientation::PortraitUpsideDown);
        else if (Key k = keyOf(sym); k != Key::Unknown) focusedPane().pressKey(k, mods);
        break;
    }
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_EXPOSED: m_backgroundDue = true; break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MOVED:
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) layoutPanes();
            if (m_sdlWindow && !isMaximized() && !isFullscreen()) {
                int x = 0, y = 0, w = 0, h = 0;
                SDL_GetWindowPosition(m_sdlWindow, &x, &y);
                SDL_GetWindowSize(m_sdlWindow, &w, &h);
                m_normalPlace = Rect(x, y, w, h);
            }
            savePlace();
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED: savePlace(); break;
        case SDL_WINDOWEVENT_CLOSE: closeRequested(); return; // the display may be gone
        default: break;
        }
        break;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE: dropEvent(e); break;
    default: break;
    }
}

}  // namespace ui
