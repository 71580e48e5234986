#include "platform/render/Canvas.h"

#include "platform/render/PictureScaler.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

namespace gfx {

namespace {
constexpr double kPi = 3.14159265358979323846;

// One row of RGB24 pixels to RGBA32 (bytes R, G, B, A), opaque: four pixels (three words in,
// four out) at a time.
void rgb24ToRgba32(const uint8_t* __restrict src, uint8_t* __restrict dst, int width) {
    static_assert(SDL_BYTEORDER == SDL_LIL_ENDIAN || SDL_BYTEORDER == SDL_BIG_ENDIAN);
    int x = 0;
    if constexpr (SDL_BYTEORDER == SDL_LIL_ENDIAN) {
        for (; x + 4 <= width; x += 4, src += 12, dst += 16) {
            uint32_t w[3], p[4];
            std::memcpy(w, src, 12);
            p[0] = w[0] | 0xff000000u;
            p[1] = (w[0] >> 24) | (w[1] << 8) | 0xff000000u;
            p[2] = (w[1] >> 16) | (w[2] << 16) | 0xff000000u;
            p[3] = (w[2] >> 8) | 0xff000000u;
            std::memcpy(dst, p, 16);
        }
    }
    for (; x < width; ++x, src += 3, dst += 4) dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
}

// A picture kept as planes made into w x h pixels of `format` (a 32-bit one) at `out`, rows `pitch`
// bytes apart: at its own size by SDL's converter (fewer instructions than the scaler), else by
// the scaler (or, without AVX2, SDL's own SSE2 code, which makes the same pixels quicker than the
// plain kernels). Whether it goes into a texture or straight into the frame, the same pixels;
// into the frame (`target` Streamed) the scaler writes past the caches where it can.
bool planesInto(const rt::Image& image, uint32_t format, void* out, int pitch, int w, int h,
                PictureScaler::Target target = PictureScaler::Target::Cached) {
    static PictureScaler scaler;
    const rt::Image::Planes* planes = image.planes();
    if (!planes) return false;
    if (w == image.width() && h == image.height()) return sdlScalePlanes(image, format, out, pitch, w, h);
    return PictureScaler::takes(format) && PictureScaler::hasAvx2()
               ? scaler.scale(*planes, image.width(), image.height(), format, out, pitch, w, h,
                              PictureScaler::Kernel::Best, target)
               : sdlScalePlanes(image, format, out, pitch, w, h);
}

// The picture in `format` (a 32-bit one), made at w x h pixels into the locked texture: a picture
// kept as planes by the scaler (or SDL's converter and stretch, which make the same pixels),
// an RGB one converted at its own size and stretched by the renderer's own linear stretch: what
// the renderer would draw from it, made once.
bool stretchInto(SDL_Texture* texture, uint32_t format, const rt::Image& image, int w, int h) {
    static std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> staging(nullptr, SDL_FreeSurface);
    void* out = nullptr;
    int pitch = 0;
    if (image.planes()) {
        if (SDL_LockTexture(texture, nullptr, &out, &pitch) != 0) return false;
        const bool ok = planesInto(image, format, out, pitch, w, h);
        SDL_UnlockTexture(texture);
        return ok;
    }
    const int iw = image.width(), ih = image.height();
    if (!staging || staging->w != iw || staging->h != ih || staging->format->format != format) {
        staging.reset(SDL_CreateRGBSurfaceWithFormat(0, iw, ih, 32, format));
        if (!staging) return false;
    }
    for (int y = 0; y < ih; ++y)
        rgb24ToRgba32(image.data() + image.stride() * size_t(y),
                      static_cast<uint8_t*>(staging->pixels) + size_t(staging->pitch) * size_t(y), iw);
    if (SDL_LockTexture(texture, nullptr, &out, &pitch) != 0) return false;
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormatFrom(out, w, h, 32, pitch, format);
    const bool ok = target && SDL_SoftStretchLinear(staging.get(), nullptr, target, nullptr) == 0;
    if (target) SDL_FreeSurface(target);
    SDL_UnlockTexture(texture);
    return ok;
}

// Makes the pages of `bytes` at `p` present and writable in one call, where they would otherwise
// come one fault at a time as a frame is drawn. Only the whole pages inside the range; older
// systems don't know the call, and the pages then come at the first touch, as before.
void populate(void* p, size_t bytes) {
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

// Large pages of the system's (where it has them) for a block of at least this size.
constexpr size_t kLargePage = size_t(2) << 20;

// Zeroed pages for an off-screen frame of `bytes`, all of them made present in one call: the first
// frame fills every pixel, and a fault for each page it touched cost more than the filling (a
// frame the phone's size at scale 2 is some 700 pages). A block of a large page or more starts on
// a large page's boundary and is advised to use them, so that most of it is a few large pages.
// Returns the block and its mapped length, which freePixels() takes back; nullptr when none.
void* mapPixels(size_t bytes, size_t* mapped) {
    const bool large = bytes >= kLargePage;
    const size_t length = large ? (bytes + kLargePage - 1) / kLargePage * kLargePage : bytes;
    const size_t reserve = large ? length + kLargePage : length;
    void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto* p = static_cast<uint8_t*>(raw);
    if (large) {
        // Nothing was touched yet: the parts around the aligned block go back at no cost.
        auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + kLargePage - 1) & ~(kLargePage - 1));
        if (aligned > p) munmap(p, size_t(aligned - p));
        if (size_t tail = size_t(p + reserve - (aligned + length)); tail > 0) munmap(aligned + length, tail);
        p = aligned;
#ifdef MADV_HUGEPAGE
        madvise(p, length, MADV_HUGEPAGE);
#endif
    }
    populate(p, length);
    *mapped = length;
    return p;
}

void freePixels(void* pixels, size_t mapped) {
    if (pixels) munmap(pixels, mapped);
}

uint32_t packColor(Color c) {
    return uint32_t(Color::byte(c.r)) << 24 | uint32_t(Color::byte(c.g)) << 16 | uint32_t(Color::byte(c.b)) << 8;
}
}  // namespace

// ---- FrameTarget ----

std::shared_ptr<FrameTarget> FrameTarget::offscreen(int width, int height) {
    std::shared_ptr<FrameTarget> t(new FrameTarget());
    if (!t->resize(width, height)) return nullptr;
    return t;
}

std::shared_ptr<FrameTarget> FrameTarget::forRenderer(SDL_Renderer* renderer) {
    if (!renderer) return nullptr;
    std::shared_ptr<FrameTarget> t(new FrameTarget());
    t->m_renderer = renderer;
    SDL_RendererInfo info{};
    t->m_softwareWindow = SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    return t;
}

FrameTarget::~FrameTarget() {
    if (m_texture) SDL_DestroyTexture(m_texture);
    if (m_surface) {
        SDL_DestroyRenderer(m_renderer);
        SDL_FreeSurface(m_surface);
    }
    freePixels(m_pixels, m_pixelsMapped);
}

bool FrameTarget::resize(int w, int h) {
    if (m_renderer && !m_surface) return false;
    if (w < 1 || h < 1 || w > 8192 || h > 8192) return false;
    // Textures belong to the renderer: the canvases drop theirs before it goes.
    for (Canvas* c : m_canvases) c->dropTextures();
    if (m_renderer) SDL_DestroyRenderer(m_renderer);
    if (m_surface) SDL_FreeSurface(m_surface);
    freePixels(m_pixels, m_pixelsMapped);
    m_pixels = nullptr;
    m_renderer = nullptr;
    ++m_generation;
    // Zeroed pages as the system hands them out, not a pass of zeroes over the whole surface as
    // SDL's own allocation makes; the block is ours (the surface only points at it).
    m_pixels = mapPixels(size_t(h) * size_t(w) * 4, &m_pixelsMapped);
    m_surface = m_pixels ? SDL_CreateRGBSurfaceWithFormatFrom(m_pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32) : nullptr;
    if (m_surface) m_renderer = SDL_CreateSoftwareRenderer(m_surface);
    for (Canvas* c : m_canvases) c->rendererReplaced();
    if (!m_renderer) {
        if (m_surface) SDL_FreeSurface(m_surface);
        m_surface = nullptr;
        freePixels(m_pixels, m_pixelsMapped);
        m_pixels = nullptr;
        m_w = m_h = 0;
        return false;
    }
    m_w = w, m_h = h;
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND);
    return true;
}

void FrameTarget::remove(Canvas* c) { m_canvases.erase(std::remove(m_canvases.begin(), m_canvases.end(), c), m_canvases.end()); }

bool FrameTarget::begin() {
    if (m_begun) return m_kept;
    m_begun = true;
    if (m_surface || !m_renderer) return m_kept = m_surface != nullptr;
    // The window's size in pixels, asked of the window itself: while the frame texture is the
    // target, SDL answers with the texture's size, and a window that changed size (turned,
    // resized) would go on showing the old frame stretched over it.
    SDL_SetRenderTarget(m_renderer, nullptr);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(m_renderer, &w, &h);
    if (m_softwareWindow) {
        // The window's surface keeps the last frame, unless the window changed size (a new
        // surface holds nothing yet).
        m_kept = m_windowSurface && w == m_w && h == m_h;
        m_windowSurface = w > 0 && h > 0;
        m_w = w, m_h = h;
        // A new surface: the frame about to be drawn fills all of it.
        if (!m_kept && m_windowSurface)
            if (SDL_Window* window = SDL_RenderGetWindow(m_renderer))
                if (SDL_Surface* s = SDL_GetWindowSurface(window); s && s->pixels)
                    populate(s->pixels, size_t(s->pitch) * size_t(s->h));
    } else if (!m_texture || w != m_w || h != m_h) {
        // Another renderer's window draws into a texture of its own, which keeps the frame for the
        // next partial one (what such a window shows is undefined after it is presented). The
        // frame is its top-left part: the texture only grows, in steps, with the window. (SDL's
        // OpenGL renderer keeps a framebuffer for each size of target it has seen, holding on to
        // the last texture of that size: a texture for every size of a window being resized
        // would stay, each, until the renderer goes.)
        if (!m_texture || w > m_textureW || h > m_textureH) {
            if (m_texture) SDL_DestroyTexture(m_texture);
            const int tw = std::max(m_textureW, (w + kTargetStep - 1) / kTargetStep * kTargetStep);
            const int th = std::max(m_textureH, (h + kTargetStep - 1) / kTargetStep * kTargetStep);
            m_texture = w > 0 && h > 0 ? SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, tw, th)
                                       : nullptr;
            m_textureW = m_texture ? tw : 0, m_textureH = m_texture ? th : 0;
            if (m_texture) ++m_texturesMade;
        }
        m_w = w, m_h = h;
        m_kept = false; // a new size: nothing drawn before is where it belongs
    } else {
        m_kept = true;
    }
    if (!m_kept) {
        ++m_generation;
        m_changedAll = true;
    }
    bind();
    return m_kept;
}

void FrameTarget::bind() {
    if (m_texture && SDL_GetRenderTarget(m_renderer) != m_texture) SDL_SetRenderTarget(m_renderer, m_texture);
}

void FrameTarget::fill(Color c) { fill(c, 0, 0, m_w, m_h); }

void FrameTarget::fill(Color c, int x, int y, int w, int h) {
    if (!m_renderer || w <= 0 || h <= 0) return;
    SDL_Rect r{x, y, w, h};
    SDL_RenderSetClipRect(m_renderer, nullptr);
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(m_renderer, Color::byte(c.r), Color::byte(c.g), Color::byte(c.b), Color::byte(c.a));
    SDL_RenderFillRect(m_renderer, &r);
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND);
    changed(x, y, x + w, y + h);
}

void FrameTarget::changed(int x0, int y0, int x1, int y1) {
    if (m_changedAll) return;
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, m_w), y1 = std::min(y1, m_h);
    if (x1 <= x0 || y1 <= y0) return;
    if (x0 == 0 && y0 == 0 && x1 == m_w && y1 == m_h) return changedAll();
    m_changed.push_back({x0, y0, x1 - x0, y1 - y0});
}

void FrameTarget::present() {
    const bool all = m_changedAll, some = all || !m_changed.empty();
    m_begun = false;
    if (!m_renderer) return;
    if (m_surface) {
        SDL_RenderFlush(m_renderer);
    } else if (m_softwareWindow) {
        if (all && m_windowSurface) {
            SDL_RenderPresent(m_renderer);
        } else if (some && m_windowSurface) {
            // Only the parts of the window that changed go to the display.
            SDL_RenderFlush(m_renderer);
            SDL_UpdateWindowSurfaceRects(SDL_RenderGetWindow(m_renderer), m_changed.data(), int(m_changed.size()));
        }
    } else if (m_texture) {
        if (some) {
            SDL_SetRenderTarget(m_renderer, nullptr);
            SDL_RenderSetClipRect(m_renderer, nullptr);
            SDL_SetTextureBlendMode(m_texture, SDL_BLENDMODE_NONE);
            const SDL_Rect frame{0, 0, m_w, m_h};
            SDL_RenderCopy(m_renderer, m_texture, &frame, nullptr);
            SDL_RenderPresent(m_renderer);
            SDL_SetRenderTarget(m_renderer, m_texture); // drawing and reading go on in the kept frame
        }
    } else if (some) {
        SDL_RenderPresent(m_renderer);
    }
    m_changedAll = false;
    m_changed.clear();
}

SDL_Surface* FrameTarget::frameSurface() const {
    if (m_surface) return m_surface;
    if (!m_softwareWindow || !m_windowSurface || !m_begun) return nullptr;
    // The surface the software renderer draws the window into, as long as it is the frame's size.
    SDL_Window* w = SDL_RenderGetWindow(m_renderer);
    SDL_Surface* s = w ? SDL_GetWindowSurface(w) : nullptr;
    return s && s->w == m_w && s->h == m_h ? s : nullptr;
}

uint32_t FrameTarget::pictureFormat() const {
    // The target's own format where SDL's converter writes it; RGBA32 otherwise (a GPU renderer's
    // frame texture is RGBA32).
    uint32_t target = SDL_PIXELFORMAT_RGBA32;
    if (m_surface) target = m_surface->format->format;
    else if (SDL_Window* w = m_renderer && m_softwareWindow ? SDL_RenderGetWindow(m_renderer) : nullptr)
        target = SDL_GetWindowPixelFormat(w);
    switch (target) {
    case SDL_PIXELFORMAT_ARGB8888:
    case SDL_PIXELFORMAT_RGB888:
    case SDL_PIXELFORMAT_ABGR8888:
    case SDL_PIXELFORMAT_BGR888:
    case SDL_PIXELFORMAT_RGBA8888:
    case SDL_PIXELFORMAT_BGRA8888: return target;
    default: return SDL_PIXELFORMAT_RGBA32;
    }
}

rt::Image FrameTarget::readPixels() {
    if (!m_renderer || m_w < 1 || m_h < 1) return {};
    bind();
    std::vector<uint8_t> buf(size_t(m_w) * size_t(m_h) * 4);
    SDL_RenderSetClipRect(m_renderer, nullptr);
    const SDL_Rect frame{0, 0, m_w, m_h};
    if (SDL_RenderReadPixels(m_renderer, &frame, SDL_PIXELFORMAT_RGBA32, buf.data(), m_w * 4) != 0) return {};
    return rt::Image::fromPixels(std::move(buf), m_w, m_h, rt::PixelFormat::RGBA32);
}

// ---- Canvas ----

std::unique_ptr<Canvas> Canvas::offscreen(double widthPt, double heightPt, double scale) {
    if (!(scale > 0) || scale > 8) return nullptr;
    const double w = std::lround(std::clamp(widthPt * scale, -1e9, 1e9)), h = std::lround(std::clamp(heightPt * scale, -1e9, 1e9));
    auto target = FrameTarget::offscreen(int(w), int(h));
    if (!target) return nullptr;
    auto c = forTarget(std::move(target), scale);
    c->m_ownsTarget = true;
    return c;
}

std::unique_ptr<Canvas> Canvas::forRenderer(SDL_Renderer* renderer, double scale) {
    if (!renderer || !(scale > 0)) return nullptr;
    auto c = forTarget(FrameTarget::forRenderer(renderer), scale);
    if (c) c->m_ownsTarget = true;
    return c;
}

std::unique_ptr<Canvas> Canvas::forTarget(std::shared_ptr<FrameTarget> target, double scale) {
    if (!target || !(scale > 0) || scale > 64) return nullptr;
    std::unique_ptr<Canvas> c(new Canvas());
    c->m_target = std::move(target);
    c->m_renderer = c->m_target->renderer();
    c->m_scale = scale;
    c->m_target->add(c.get());
    return c;
}

void Canvas::dropTextures() {
    for (auto& [k, e] : m_images)
        if (e.texture) SDL_DestroyTexture(e.texture);
    for (auto& [k, e] : m_streams)
        if (e.texture) SDL_DestroyTexture(e.texture);
    for (auto& [k, e] : m_texts) {
        if (e.texture) SDL_DestroyTexture(e.texture);
        if (e.pixels) SDL_FreeSurface(e.pixels);
    }
    m_images.clear();
    m_streams.clear();
    m_texts.clear();
}

void Canvas::rendererReplaced() {
    m_renderer = m_target->renderer();
    m_planesChecked = false;
    m_pictureFormat = 0;
    m_drawnGeneration = 0;
}

Canvas::~Canvas() {
    dropTextures();
    for (auto& l : m_layers)
        if (l.texture) SDL_DestroyTexture(l.texture);
    if (m_target) m_target->remove(this);
}

bool Canvas::resize(double widthPt, double heightPt) {
    if (!m_ownsTarget || !m_target->isOffscreen()) return false;
    const double w = std::lround(std::clamp(widthPt * m_scale, -1e9, 1e9)), h = std::lround(std::clamp(heightPt * m_scale, -1e9, 1e9));
    return m_target->resize(int(w), int(h));
}

void Canvas::setScale(double scale) {
    if (!(scale > 0) || scale > 64 || scale == m_scale) return;
    m_scale = scale;
    m_drawnGeneration = 0;
}

void Canvas::setArea(int x, int y, int w, int h) {
    m_area = PxRect{x, y, x + std::max(0, w), y + std::max(0, h)};
}

void Canvas::clearArea() { m_area.reset(); }

Canvas::PxRect Canvas::bounds() const {
    if (m_area) return *m_area;
    return {0, 0, m_target ? m_target->width() : 0, m_target ? m_target->height() : 0};
}

int Canvas::pixelWidth() const {
    if (m_area) return m_area->x1 - m_area->x0;
    if (!m_target) return 0;
    // A window's size as of now, before its first frame too.
    if (!m_target->isOffscreen() && m_target->width() == 0 && m_renderer) {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(m_renderer, &w, &h);
        return w;
    }
    return m_target->width();
}

int Canvas::pixelHeight() const {
    if (m_area) return m_area->y1 - m_area->y0;
    if (!m_target) return 0;
    if (!m_target->isOffscreen() && m_target->height() == 0 && m_renderer) {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(m_renderer, &w, &h);
        return h;
    }
    return m_target->height();
}

bool Canvas::startFrame() {
    while (!m_layers.empty()) endLayer(Affine::identity(), 0);
    m_state = State{};
    m_stack.clear();
    if (!m_target || !m_renderer) return false;
    m_target->begin();
    // The canvas's own area: its origin, and the clip that keeps it there.
    const PxRect b = bounds();
    if (m_area) {
        m_state.ox = b.x0, m_state.oy = b.y0;
        m_state.clipped = true;
        const PxRect in = b.intersection({0, 0, m_target->width(), m_target->height()});
        m_state.clippedOut = in.empty();
        if (!in.empty()) m_state.cx = in.x0, m_state.cy = in.y0, m_state.cw = in.x1 - in.x0, m_state.ch = in.y1 - in.y0;
    }
    const bool kept = m_target->keepsFrames() && m_drawnGeneration == m_target->generation() &&
                      m_drawnArea.x0 == b.x0 && m_drawnArea.y0 == b.y0 && m_drawnArea.x1 == b.x1 &&
                      m_drawnArea.y1 == b.y1 && m_drawnScale == m_scale;
    m_drawnGeneration = m_target->generation();
    m_drawnArea = b;
    m_drawnScale = m_scale;
    return kept;
}

void Canvas::beginFrame(Color background) {
    startFrame();
    m_partialFrame = false;
    m_partSetsUsed = 0;
    if (!m_renderer) return;
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(m_renderer, Color::byte(background.r), Color::byte(background.g),
                           Color::byte(background.b), Color::byte(background.a));
    if (m_area) {
        // Its own part of the target only.
        SDL_RenderSetClipRect(m_renderer, nullptr);
        if (!m_state.clippedOut) {
            SDL_Rect r{m_state.cx, m_state.cy, m_state.cw, m_state.ch};
            SDL_RenderFillRect(m_renderer, &r);
        }
    } else {
        SDL_RenderClear(m_renderer);
    }
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND);
    applyClip();
}

namespace {
// The parts of `r` outside `cut` (at most four), appended to `out`.
template <class R> void subtract(const R& r, const R& cut, std::vector<R>& out) {
    const R in = r.intersection(cut);
    if (in.empty()) {
        out.push_back(r);
        return;
    }
    auto add = [&](int x0, int y0, int x1, int y1) {
        if (x1 > x0 && y1 > y0) out.push_back(R{x0, y0, x1, y1});
    };
    add(r.x0, r.y0, r.x1, in.y0);
    add(r.x0, in.y1, r.x1, r.y1);
    add(r.x0, in.y0, in.x0, in.y1);
    add(in.x1, in.y0, r.x1, in.y1);
}
} // namespace

void Canvas::beginFrame(Color background, const std::vector<Rect>& regions, bool fill) {
    if (!startFrame()) return beginFrame(background);
    m_partialFrame = true;
    m_partSetsUsed = 0;
    std::vector<PxRect>& frameParts = m_partSets[pushPartSet()];
    const PxRect area = bounds();
    const PxRect target = area.intersection({0, 0, m_target->width(), m_target->height()});
    for (const Rect& region : regions) {
        // The region in whole pixels, rounded outwards, less what the regions before it cover.
        PxRect r{area.x0 + int(std::floor(std::clamp(region.minX() * m_scale, -1e9, 1e9))),
                 area.y0 + int(std::floor(std::clamp(region.minY() * m_scale, -1e9, 1e9))),
                 area.x0 + int(std::ceil(std::clamp(region.maxX() * m_scale, -1e9, 1e9))),
                 area.y0 + int(std::ceil(std::clamp(region.maxY() * m_scale, -1e9, 1e9)))};
        r = r.intersection(target);
        if (r.empty()) continue;
        std::vector<PxRect> pieces{r}, next;
        for (const PxRect& before : frameParts) {
            next.clear();
            for (const PxRect& p : pieces) subtract(p, before, next);
            pieces.swap(next);
        }
        frameParts.insert(frameParts.end(), pieces.begin(), pieces.end());
    }
    // The state's clip is the box around the regions; what views clip narrows it as ever.
    m_state.clipped = true;
    m_state.clippedOut = frameParts.empty();
    m_state.parts = 0;
    if (!frameParts.empty()) {
        PxRect box = frameParts.front();
        for (const PxRect& r : frameParts)
            box = {std::min(box.x0, r.x0), std::min(box.y0, r.y0), std::max(box.x1, r.x1), std::max(box.y1, r.y1)};
        m_state.cx = box.x0, m_state.cy = box.y0, m_state.cw = box.x1 - box.x0, m_state.ch = box.y1 - box.y0;
    }
    applyClip();
    if (!fill) return;
    SDL_RenderSetClipRect(m_renderer, nullptr);
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(m_renderer, Color::byte(background.r), Color::byte(background.g),
                           Color::byte(background.b), Color::byte(background.a));
    for (const PxRect& r : frameParts) {
        SDL_Rect f{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0};
        SDL_RenderFillRect(m_renderer, &f);
    }
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND);
}

size_t Canvas::pushPartSet() {
    if (m_partSetsUsed == m_partSets.size()) m_partSets.emplace_back();
    m_partSets[m_partSetsUsed].clear();
    return m_partSetsUsed++;
}

std::vector<Canvas::PxRect> Canvas::clipParts(const PxRect& all) const {
    std::vector<PxRect> parts;
    anyClipPart(all, [&](const PxRect& p) {
        parts.push_back(p);
        return false;
    });
    return parts;
}

template <class Draw> void Canvas::eachClip(const PxRect& box, Draw&& draw) {
    if (m_state.clippedOut) return;
    if (!inRegions()) {
        draw(); // the renderer holds the state's clip
        return;
    }
    const PxRect state{m_state.cx, m_state.cy, m_state.cx + m_state.cw, m_state.cy + m_state.ch};
    for (const PxRect& r : m_partSets[size_t(m_state.parts)]) {
        const PxRect part = r.intersection(state);
        if (part.empty() || part.intersection(box).empty()) continue;
        SDL_Rect c{part.x0, part.y0, part.x1 - part.x0, part.y1 - part.y0};
        SDL_RenderSetClipRect(m_renderer, &c);
        m_active = part;
        m_activeSet = true;
        draw();
    }
    m_activeSet = false;
}

bool Canvas::intersectsClip(const Rect& r) const {
    if (m_state.clippedOut) return false;
    if (!m_state.clipped) return true;
    // Smoothed edges and a label's text shadow may reach a little past the box: two points more.
    const PxRect box{px(r.minX() - 2), py(r.minY() - 2), px(r.maxX() + 2), py(r.maxY() + 2)};
    return anyClipPart(box, [&](const PxRect& p) { return !p.intersection(box).empty(); });
}

void Canvas::endFrame() {
    // A partial frame draws only part of what is on show: textures it did not use stay.
    const bool full = !m_partialFrame;
    for (auto it = m_images.begin(); it != m_images.end();) {
        if ((full && it->second.lastFrame + 1 < m_frame) || it->second.pixels.expired()) {
            SDL_DestroyTexture(it->second.texture);
            it = m_images.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        if (it->second.owner.expired()) {
            SDL_DestroyTexture(it->second.texture);
            it = m_streams.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_texts.begin(); it != m_texts.end();) {
        if (full && it->second.lastFrame + 1 < m_frame) {
            if (it->second.texture) SDL_DestroyTexture(it->second.texture);
            if (it->second.pixels) SDL_FreeSurface(it->second.pixels);
            it = m_texts.erase(it);
        } else {
            ++it;
        }
    }
    if (full) ++m_frame;
    // What the frame changed: a software window shows only those parts.
    if (m_target) {
        if (!full && m_partSetsUsed > 0) {
            for (const PxRect& r : m_partSets[0]) m_target->changed(r.x0, r.y0, r.x1, r.y1);
        } else if (full) {
            const PxRect b = bounds();
            m_target->changed(b.x0, b.y0, b.x1, b.y1);
        }
    }
    m_partialFrame = false;
    m_partSetsUsed = 0;
    m_state.parts = -1;
    if (m_ownsTarget) m_target->present();
}

void Canvas::save() { m_stack.push_back(m_state); }

void Canvas::restore() {
    if (m_stack.empty()) return;
    bool clipChanged = m_stack.back().clipped != m_state.clipped || m_stack.back().cx != m_state.cx ||
                       m_stack.back().cy != m_state.cy || m_stack.back().cw != m_state.cw ||
                       m_stack.back().ch != m_state.ch || m_stack.back().parts != m_state.parts;
    m_state = m_stack.back();
    m_stack.pop_back();
    // Parts made since the save are no longer referred to.
    if (m_state.parts >= 0 && m_partSetsUsed > size_t(m_state.parts) + 1) m_partSetsUsed = size_t(m_state.parts) + 1;
    if (clipChanged) applyClip();
}

void Canvas::translate(double dx, double dy) {
    m_state.ox += dx * m_scale;
    m_state.oy += dy * m_scale;
}

namespace {
// Pixel coordinates stay in a range where every later sum fits an int.
constexpr double kMaxCoord = 1 << 24;
int toPixel(double v) {
    if (!(v == v)) return 0;  // NaN
    // Half away from zero, as lround, without the library call (every box of every view in a
    // frame comes through here): the fraction of a value this small is exact.
    v = std::clamp(v, -kMaxCoord, kMaxCoord);
    long long i = static_cast<long long>(v);
    const double f = v - double(i);
    if (f >= 0.5) ++i;
    else if (f <= -0.5) --i;
    return int(i);
}
}  // namespace

int Canvas::px(double xPt) const { return toPixel(m_state.ox + xPt * m_scale); }
int Canvas::py(double yPt) const { return toPixel(m_state.oy + yPt * m_scale); }

void Canvas::visibleRows(int& y0, int& y1) const {
    int top = m_layers.empty() ? bounds().y0 : 0, bottom = m_layers.empty() ? bounds().y1 : m_layers.back().h;
    if (m_activeSet) top = m_active.y0, bottom = m_active.y1;
    else if (m_state.clipped) top = m_state.cy, bottom = m_state.cy + m_state.ch;
    y0 = std::max(y0, top);
    y1 = std::min(y1, bottom);
}

void Canvas::clipToRect(const Rect& r) {
    int x0 = px(r.minX()), y0 = py(r.minY()), x1 = px(r.maxX()), y1 = py(r.maxY());
    const PxRect all = m_layers.empty() ? bounds() : PxRect{0, 0, m_layers.back().w, m_layers.back().h};
    int bx0 = all.x0, by0 = all.y0, bx1 = all.x1, by1 = all.y1;
    if (m_state.clipped) bx0 = m_state.cx, by0 = m_state.cy, bx1 = m_state.cx + m_state.cw, by1 = m_state.cy + m_state.ch;
    x0 = std::max(x0, bx0), y0 = std::max(y0, by0), x1 = std::min(x1, bx1), y1 = std::min(y1, by1);
    m_state.clipped = true;
    if (x1 <= x0 || y1 <= y0) {
        m_state.clippedOut = true;
        m_state.cx = m_state.cy = m_state.cw = m_state.ch = 0;
    } else {
        m_state.cx = x0, m_state.cy = y0, m_state.cw = x1 - x0, m_state.ch = y1 - y0;
    }
    // Clipped out by a view's box inside a frame of regions: nothing of the regions is left.
    if (inRegions() && !m_state.clippedOut && !anyClipPart({}, [](const PxRect&) { return true; }))
        m_state.clippedOut = true;
    applyClip();
}

std::vector<Rect> Canvas::clipRects() const {
    std::vector<Rect> out;
    anyClipRect([&](const Rect& r) {
        out.push_back(r);
        return false;
    });
    return out;
}

void Canvas::excludeRects(const Rect* rects, size_t count, bool drawnWhole) {
    if (m_state.clippedOut || count == 0) return;
    const PxRect all = m_layers.empty() ? bounds() : PxRect{0, 0, m_layers.back().w, m_layers.back().h};
    // Cut in turn, between the scratch list and the new set (swapping which is which).
    std::vector<PxRect>* parts = &m_scratchParts;
    parts->clear();
    anyClipPart(all, [&](const PxRect& p) {
        parts->push_back(p);
        return false;
    });
    const size_t index = pushPartSet();
    std::vector<PxRect>* next = &m_partSets[index];
    for (const Rect& r : std::span(rects, count)) {
        // Inwards: only whole pixels inside the rectangle are taken out; or those a drawing of it
        // covers, where its rounding is certain.
        auto in = [&](double v, bool up) {
            const double p = std::clamp(v * m_scale, -1e9, 1e9);
            if (drawnWhole) {
                const double below = std::floor(p);
                if (std::abs(p - below - 0.5) > 1e-3) return int(below) + (p - below > 0.5 ? 1 : 0);
            }
            return int(up ? std::ceil(p - 1e-6) : std::floor(p + 1e-6));
        };
        const PxRect cut{in(m_state.ox / m_scale + r.minX(), true), in(m_state.oy / m_scale + r.minY(), true),
                         in(m_state.ox / m_scale + r.maxX(), false), in(m_state.oy / m_scale + r.maxY(), false)};
        if (cut.empty()) continue;
        next->clear();
        for (const PxRect& p : *parts) subtract(p, cut, *next);
        std::swap(parts, next);
    }
    if (parts != &m_partSets[index]) m_partSets[index].swap(*parts);
    m_state.parts = int(index);
    if (!m_state.clipped) m_state.cx = all.x0, m_state.cy = all.y0, m_state.cw = all.x1 - all.x0, m_state.ch = all.y1 - all.y0; // the target's box
    m_state.clipped = true;
    if (m_partSets[index].empty()) m_state.clippedOut = true;
    applyClip();
}

std::optional<Rect> Canvas::clipRect() const {
    if (!m_state.clipped) return std::nullopt;
    if (!inRegions() || m_state.clippedOut)
        return Rect((m_state.cx - m_state.ox) / m_scale, (m_state.cy - m_state.oy) / m_scale, m_state.cw / m_scale,
                    m_state.ch / m_scale);
    const std::vector<PxRect> parts = clipParts({});
    if (parts.empty()) return Rect((m_state.cx - m_state.ox) / m_scale, (m_state.cy - m_state.oy) / m_scale, 0, 0);
    PxRect box = parts.front();
    for (const PxRect& p : parts)
        box = {std::min(box.x0, p.x0), std::min(box.y0, p.y0), std::max(box.x1, p.x1), std::max(box.y1, p.y1)};
    return Rect((box.x0 - m_state.ox) / m_scale, (box.y0 - m_state.oy) / m_scale, (box.x1 - box.x0) / m_scale,
                (box.y1 - box.y0) / m_scale);
}

void Canvas::applyClip() {
    if (inRegions()) return; // each drawing sets its region's clip (eachClip)
    if (m_state.clipped && !m_state.clippedOut) {
        SDL_Rect r{m_state.cx, m_state.cy, m_state.cw, m_state.ch};
        SDL_RenderSetClipRect(m_renderer, &r);
    } else {
        SDL_RenderSetClipRect(m_renderer, nullptr);
    }
}

void Canvas::multiplyAlpha(double alpha) { m_state.alpha *= std::clamp(alpha, 0.0, 1.0); }

void Canvas::setColor(Color c) {
    SDL_SetRenderDrawColor(m_renderer, Color::byte(c.r), Color::byte(c.g), Color::byte(c.b),
                           Color::byte(c.a * m_state.alpha));
}

void Canvas::fillRect(const Rect& r, Color c) {
    if (m_state.clippedOut || c.a * m_state.alpha <= 0) return;
    int x0 = px(r.minX()), y0 = py(r.minY()), x1 = px(r.maxX()), y1 = py(r.maxY());
    if (x1 <= x0 || y1 <= y0) return;
    setColor(c);
    SDL_Rect rr{x0, y0, x1 - x0, y1 - y0};
    // An opaque colour replaces what is under it: the plain fill, not the per-pixel blend (the
    // software renderer's blended fill costs several times as much).
    const bool opaque = Color::byte(c.a * m_state.alpha) == 255;
    if (opaque) SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_NONE);
    eachClip({x0, y0, x1, y1}, [&] { SDL_RenderFillRect(m_renderer, &rr); });
    if (opaque) SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND);
}

void Canvas::strokeRect(const Rect& r, Color c, double width) {
    if (width <= 0) return;
    double w = std::min({width, r.width() / 2, r.height() / 2});
    fillRect({r.minX(), r.minY(), r.width(), w}, c);
    fillRect({r.minX(), r.maxY() - w, r.width(), w}, c);
    fillRect({r.minX(), r.minY() + w, w, r.height() - 2 * w}, c);
    fillRect({r.maxX() - w, r.minY() + w, w, r.height() - 2 * w}, c);
}

// Pixels [x0, x1] of row y in the draw colour. SDL draws a line whose ends are one pixel as
// nothing at all, so a span of one pixel (a one-pixel border's side) is a point.
static void drawSpan(SDL_Renderer* renderer, int x0, int x1, int y) {
    if (x1 == x0) SDL_RenderDrawPoint(renderer, x0, y);
    else SDL_RenderDrawLine(renderer, x0, y, x1, y);
}

bool Canvas::roundedSpan(int x0, int y0, int x1, int y1, double r, int y, int& sx0, int& sx1) {
    if (y < y0 || y >= y1 || x1 <= x0) return false;
    double cy = y + 0.5;
    double inset = 0;
    if (r > 0) {
        double d = 0;
        if (cy < y0 + r) d = y0 + r - cy;
        else if (cy > y1 - r) d = cy - (y1 - r);
        if (d > 0) inset = r - std::sqrt(std::max(0.0, r * r - d * d));
    }
    sx0 = x0 + int(std::lround(inset));
    sx1 = x1 - int(std::lround(inset));
    return sx1 > sx0;
}

void Canvas::fillSpans(int x0, int y0, int x1, int y1, double r, Color c, const Color* bottom) {
    r = std::min({r, (x1 - x0) / 2.0, (y1 - y0) / 2.0});
    if (!bottom) setColor(c);
    eachClip({x0, y0, x1, y1}, [&] {
        int from = y0, to = y1;
        visibleRows(from, to);
        for (int y = from; y < to; ++y) {
            int a = 0, b = 0;
            if (!roundedSpan(x0, y0, x1, y1, r, y, a, b)) continue;
            if (bottom) setColor(lerp(c, *bottom, (y - y0 + 0.5) / double(y1 - y0)));
            drawSpan(m_renderer, a, b - 1, y);
        }
    });
}

void Canvas::fillRoundedRect(const Rect& r, double radius, Color c) {
    if (radius <= 0) return fillRect(r, c);
    if (m_state.clippedOut || c.a * m_state.alpha <= 0) return;
    fillSpans(px(r.minX()), py(r.minY()), px(r.maxX()), py(r.maxY()), radius * m_scale, c, nullptr);
}

void Canvas::fillVerticalGradient(const Rect& r, double radius, Color top, Color bottom) {
    if (m_state.clippedOut) return;
    fillSpans(px(r.minX()), py(r.minY()), px(r.maxX()), py(r.maxY()), std::max(0.0, radius) * m_scale, top, &bottom);
}

void Canvas::strokeRoundedRect(const Rect& r, double radius, Color c, double width) {
    if (width <= 0 || m_state.clippedOut || c.a * m_state.alpha <= 0) return;
    if (radius <= 0) return strokeRect(r, c, width);
    int x0 = px(r.minX()), y0 = py(r.minY()), x1 = px(r.maxX()), y1 = py(r.maxY());
    int w = std::max(1, int(std::lround(width * m_scale)));
    double rr = std::min({radius * m_scale, (x1 - x0) / 2.0, (y1 - y0) / 2.0});
    int ix0 = x0 + w, iy0 = y0 + w, ix1 = x1 - w, iy1 = y1 - w;
    double ir = std::max(0.0, rr - w);
    setColor(c);
    eachClip({x0, y0, x1, y1}, [&] {
        int from = y0, to = y1;
        visibleRows(from, to);
        for (int y = from; y < to; ++y) {
            int a = 0, b = 0;
            if (!roundedSpan(x0, y0, x1, y1, rr, y, a, b)) continue;
            int ia = 0, ib = 0;
            if (ix1 > ix0 && iy1 > iy0 && roundedSpan(ix0, iy0, ix1, iy1, ir, y, ia, ib)) {
                if (ia > a) drawSpan(m_renderer, a, ia - 1, y);
                if (b > ib) drawSpan(m_renderer, ib, b - 1, y);
            } else {
                drawSpan(m_renderer, a, b - 1, y);
            }
        }
    });
}

void Canvas::drawLine(Point a, Point b, Color c, double width) {
    if (m_state.clippedOut || c.a * m_state.alpha <= 0) return;
    if (a.x == b.x) return fillRect({a.x - width / 2, std::min(a.y, b.y), width, std::abs(b.y - a.y)}, c);
    if (a.y == b.y) return fillRect({std::min(a.x, b.x), a.y - width / 2, std::abs(b.x - a.x), width}, c);
    setColor(c);
    const int n = std::max(1, int(std::lround(width * m_scale)));
    const int ax = px(a.x), ay = py(a.y), bx = px(b.x), by = py(b.y);
    eachClip({std::min(ax, bx) - n, std::min(ay, by), std::max(ax, bx) + n + 1, std::max(ay, by) + 1}, [&] {
        for (int i = 0; i < n; ++i) {
            double off = i - (n - 1) / 2.0;
            SDL_RenderDrawLine(m_renderer, ax + int(off), ay, bx + int(off), by);
        }
    });
}

SDL_Texture* Canvas::textureFor(const rt::Image& image) {
    auto pixels = image.sharedPixels();
    if (!pixels) return nullptr;
    const void* key = pixels.get();
    auto it = m_images.find(key);
    if (it != m_images.end()) {
        if (it->second.pixels.lock() == pixels) {
            it->second.lastFrame = m_frame;
            return it->second.texture;
        }
        SDL_DestroyTexture(it->second.texture);
        m_images.erase(it);
    }
    // The one upload: the image's own buffer goes straight into the texture.
    Uint32 fmt = image.format() == rt::PixelFormat::RGB24 ? SDL_PIXELFORMAT_RGB24 : SDL_PIXELFORMAT_RGBA32;
    SDL_Texture* tex = SDL_CreateTexture(m_renderer, fmt, SDL_TEXTUREACCESS_STATIC, image.width(), image.height());
    if (!tex) return nullptr;
    SDL_UpdateTexture(tex, nullptr, image.data(), int(image.stride()));
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);  // also for RGB: the view's alpha applies through it
    SDL_SetTextureScaleMode(tex, SDL_ScaleModeLinear);
    ++m_imageUploads;
    ++m_imageTexturesMade;
    m_images[key] = ImageEntry{pixels, tex, m_frame};
    return tex;
}

Canvas::StreamEntry* Canvas::streamEntry(const std::weak_ptr<const void>& stream) {
    auto owner = stream.lock();
    if (!owner) return nullptr;
    StreamEntry& e = m_streams[owner.get()];
    if (e.owner.owner_before(stream) || stream.owner_before(e.owner)) {
        // A new owner at a departed one's address (or the first): start afresh.
        if (e.texture) SDL_DestroyTexture(e.texture);
        e = StreamEntry{};
        e.owner = stream;
    }
    return &e;
}

SDL_Texture* Canvas::streamTextureFor(const rt::Image& image, const std::weak_ptr<const void>& stream) {
    if (image.empty()) return nullptr;
    StreamEntry* entry = streamEntry(stream);
    if (!entry) return textureFor(image);
    StreamEntry& e = *entry;
    const Uint32 fmt = image.format() == rt::PixelFormat::RGB24 ? SDL_PIXELFORMAT_RGB24 : SDL_PIXELFORMAT_RGBA32;
    if (!streamTexture(e, StreamKind::Plain, fmt, image.width(), image.height())) return nullptr;
    if (e.shows(image)) return e.texture; // this very picture is in it
    // The picture goes into the stream's texture in place.
    SDL_UpdateTexture(e.texture, nullptr, image.data(), int(image.stride()));
    e.shown = image.weakIdentity();
    ++m_imageUploads;
    return e.texture;
}

SDL_Texture* Canvas::convertedStreamTexture(const rt::Image& image, const std::weak_ptr<const void>& stream) {
    if (image.empty() || image.format() != rt::PixelFormat::RGB24) return nullptr;
    StreamEntry* entry = streamEntry(stream);
    if (!entry) return nullptr;
    StreamEntry& e = *entry;
    const int w = image.width(), h = image.height();
    // Planes are converted into the target's own format, so that drawing them is a plain copy.
    const uint32_t format = image.planes() ? pictureFormat() : uint32_t(SDL_PIXELFORMAT_RGBA32);
    if (!streamTexture(e, StreamKind::Converted, format, w, h)) return nullptr;
    if (e.shows(image)) return e.texture;
    void* out = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(e.texture, nullptr, &out, &pitch) != 0) return nullptr;
    // The one conversion of the picture.
    bool ok = true;
    if (image.planes()) {
        ok = planesInto(image, format, out, pitch, w, h); // at its own size: only converted
    } else {
        for (int y = 0; y < h; ++y)
            rgb24ToRgba32(image.data() + image.stride() * size_t(y), static_cast<uint8_t*>(out) + size_t(pitch) * size_t(y), w);
    }
    SDL_UnlockTexture(e.texture);
    if (!ok) return nullptr;
    e.shown = image.weakIdentity();
    ++m_imageUploads;
    return e.texture;
}

SDL_Texture* Canvas::streamTexture(StreamEntry& e, StreamKind kind, uint32_t sdlFormat, int w, int h, bool fullRange,
                                   bool linear) {
    if (e.texture && e.kind == kind && e.sdlFormat == sdlFormat && e.w == w && e.h == h && e.fullRange == fullRange)
        return e.texture;
    if (e.texture) SDL_DestroyTexture(e.texture);
    e.texture = SDL_CreateTexture(m_renderer, sdlFormat, SDL_TEXTUREACCESS_STREAMING, w, h);
    e.shown.reset();
    e.kind = kind;
    e.sdlFormat = sdlFormat;
    e.w = w, e.h = h;
    e.fullRange = fullRange;
    if (!e.texture) return nullptr;
    // (Each drawing sets the blend mode: copied where opaque.)
    SDL_SetTextureScaleMode(e.texture, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    ++m_imageTexturesMade;
    return e.texture;
}

bool Canvas::rendererTakesPlanes() {
    if (!m_planesChecked) {
        m_planesChecked = true;
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(m_renderer, &info) == 0 && !(info.flags & SDL_RENDERER_SOFTWARE))
            for (Uint32 i = 0; i < info.num_texture_formats; ++i)
                if (info.texture_formats[i] == SDL_PIXELFORMAT_IYUV) m_rendererTakesPlanes = true;
    }
    return m_rendererTakesPlanes;
}

uint32_t Canvas::pictureFormat() {
    if (!m_pictureFormat) m_pictureFormat = m_target ? m_target->pictureFormat() : uint32_t(SDL_PIXELFORMAT_RGBA32);
    return m_pictureFormat;
}

SDL_Texture* Canvas::planarStreamTexture(const rt::Image& image, const std::weak_ptr<const void>& stream) {
    const rt::Image::Planes* p = image.planes();
    if (!p) return nullptr;
    StreamEntry* entry = streamEntry(stream);
    if (!entry) return nullptr;
    StreamEntry& e = *entry;
    // The renderer reads the levels when it makes the texture: a change of levels makes a new one.
    SDL_SetYUVConversionMode(p->fullRange ? SDL_YUV_CONVERSION_JPEG : SDL_YUV_CONVERSION_BT601);
    if (!streamTexture(e, StreamKind::Planar, SDL_PIXELFORMAT_IYUV, image.width(), image.height(), p->fullRange))
        return nullptr;
    if (e.shows(image)) return e.texture;
    // The planes go up as they are; the renderer converts and scales them as it draws.
    if (SDL_UpdateYUVTexture(e.texture, nullptr, p->y, p->yStride, p->u, p->uStride, p->v, p->vStride) != 0)
        return nullptr;
    e.shown = image.weakIdentity();
    ++m_imageUploads;
    return e.texture;
}

bool Canvas::showsPixels(const Rect& dst) const {
    if (m_state.clippedOut || m_state.alpha <= 0) return false;
    const PxRect box{px(dst.minX()), py(dst.minY()), px(dst.maxX()), py(dst.maxY())};
    if (box.empty()) return false;
    if (!m_state.clipped) return true;
    return anyClipPart(box, [&](const PxRect& p) { return !p.intersection(box).empty(); });
}

void Canvas::drawImage(const rt::Image& image, const Rect& dst, std::optional<Rect> srcPx, double brightness) {
    if (image.empty() || !showsPixels(dst)) return;
    if (!srcPx && pictureIntoFrame(image, dst, brightness)) return;
    copyImage(textureFor(image), image, dst, srcPx, brightness);
}

namespace {
// x / 255, truncated, for x up to 255 * 255.
inline uint32_t div255(uint32_t x) { return (x + 1 + (x >> 8)) >> 8; }

// SDL's software blit of a picture with an alpha channel, its alpha scaled by `fade` and its
// colours by `tint`, blended onto a target with an alpha channel: each step truncates as SDL's
// does (colour and alpha scaled, the colour multiplied by the alpha unless that is opaque, then
// out = src + (255 - srcAlpha) * dst / 255 for the colours and the alpha alike). The picture's
// bytes RGBA; the target's RGBA too, or (Xrgb) a window's XRGB surface, red and blue the other way
// round and its fourth byte 0. A factor of 255 leaves a byte as it is, so no step needs a branch,
// and the alpha is the same sum with a colour of 255 untinted.
template <bool Xrgb>
void blendFadedInto(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int w, int h, uint32_t fade,
                    uint32_t tint) {
    constexpr int kRed = Xrgb ? 2 : 0, kBlue = Xrgb ? 0 : 2;
    auto one = [fade, tint](const uint8_t* s, uint8_t* d) {
        const uint32_t a = div255(uint32_t(s[3]) * fade), keep = 255 - a;
        d[kRed] = uint8_t(div255(div255(s[0] * tint) * a) + div255(keep * d[kRed]));
        d[1] = uint8_t(div255(div255(s[1] * tint) * a) + div255(keep * d[1]));
        d[kBlue] = uint8_t(div255(div255(s[2] * tint) * a) + div255(keep * d[kBlue]));
        d[3] = Xrgb ? 0 : uint8_t(a + div255(keep * d[3]));
    };
#if defined(__x86_64__) || defined(__i386__)
    // Two pixels at a time in 16-bit lanes (no product exceeds 255 * 255); an XRGB target's red and
    // blue lanes swapped in and out.
    const __m128i zero = _mm_setzero_si128(), one16 = _mm_set1_epi16(1), full = _mm_set1_epi16(255);
    const __m128i tints = _mm_setr_epi16(short(tint), short(tint), short(tint), 255, short(tint), short(tint),
                                         short(tint), 255);
    const __m128i fades = _mm_set1_epi16(short(fade));
    const __m128i alphaLanes = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1);
    auto div = [&](__m128i x) { return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one16), _mm_srli_epi16(x, 8)), 8); };
    auto swap = [](__m128i x) {
        if constexpr (!Xrgb) return x;
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    };
    for (int y = 0; y < h; ++y, src += srcStride, dst += dstStride) {
        int x = 0;
        for (; x + 2 <= w; x += 2) {
            const __m128i s = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x * 4)), zero);
            const __m128i d = swap(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + x * 4)), zero));
            __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
            a = div(_mm_mullo_epi16(a, fades));
            const __m128i colour = _mm_or_si128(_mm_andnot_si128(alphaLanes, s), _mm_and_si128(alphaLanes, full));
            const __m128i ink = div(_mm_mullo_epi16(div(_mm_mullo_epi16(colour, tints)), a));
            const __m128i kept = div(_mm_mullo_epi16(_mm_sub_epi16(full, a), d));
            __m128i out = swap(_mm_add_epi16(ink, kept));
            if constexpr (Xrgb) out = _mm_andnot_si128(alphaLanes, out);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x * 4), _mm_packus_epi16(out, zero));
        }
        for (; x < w; ++x) one(src + x * 4, dst + x * 4);
    }
#else
    for (int y = 0; y < h; ++y, src += srcStride, dst += dstStride)
        for (int x = 0; x < w; ++x) one(src + x * 4, dst + x * 4);
#endif
}
// SDL's software blit (on x86-64) of a picture with an alpha channel at full opacity onto a target
// of the same layout: a transparent pixel leaves the target, an opaque one replaces it, any other
// blends each channel as (src * a >> 8) + (dst * (255 - a) >> 8), with 255 for a in the alpha's.
void blendOver(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int w, int h) {
    for (int y = 0; y < h; ++y, src += srcStride, dst += dstStride) {
        const uint8_t* s = src;
        uint8_t* d = dst;
        int x = 0;
#if defined(__x86_64__) || defined(__i386__)
        // Four pixels at a time, two in each half's 16-bit lanes, as SDL's MMX loop does one.
        const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi32(255);
        const __m128i alphaLanes = _mm_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255), bytes = _mm_set1_epi16(255);
        auto half = [&](__m128i sh, __m128i dh) {
            const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sh, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
            const __m128i ink = _mm_srli_epi16(_mm_mullo_epi16(sh, _mm_or_si128(a, alphaLanes)), 8);
            const __m128i kept = _mm_srli_epi16(_mm_mullo_epi16(dh, _mm_xor_si128(a, bytes)), 8);
            return _mm_add_epi16(ink, kept);
        };
        for (; x + 4 <= w; x += 4, s += 16, d += 16) {
            const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
            const __m128i alpha = _mm_srli_epi32(sv, 24);
            const __m128i lo = half(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero));
            const __m128i hi = half(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero));
            __m128i out = _mm_packus_epi16(lo, hi);
            const __m128i isOpaque = _mm_cmpeq_epi32(alpha, full), isClear = _mm_cmpeq_epi32(alpha, zero);
            out = _mm_or_si128(_mm_and_si128(isOpaque, sv), _mm_andnot_si128(isOpaque, out));
            out = _mm_or_si128(_mm_and_si128(isClear, dv), _mm_andnot_si128(isClear, out));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
        }
#endif
        for (; x < w; ++x, s += 4, d += 4) {
            const uint32_t a = s[3];
            if (a == 0) continue;
            if (a == 255) {
                std::memcpy(d, s, 4);
                continue;
            }
            const uint32_t keep = 255 - a;
            d[0] = uint8_t(((s[0] * a) >> 8) + ((d[0] * keep) >> 8));
            d[1] = uint8_t(((s[1] * a) >> 8) + ((d[1] * keep) >> 8));
            d[2] = uint8_t(((s[2] * a) >> 8) + ((d[2] * keep) >> 8));
            d[3] = uint8_t(((s[3] * 255u) >> 8) + ((d[3] * keep) >> 8));
        }
    }
}

// An RGB picture copied opaque onto RGBA bytes, as SDL converts it: each pixel's colour, alpha 255.
// A pixel but a row's last is read as four bytes, the fourth (the next pixel's) then replaced.
void copyOpaque(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int w, int h) {
    const uint32_t alpha = SDL_BYTEORDER == SDL_LIL_ENDIAN ? 0xFF000000u : 0xFFu;
    const uint32_t colour = ~alpha;
    for (int y = 0; y < h && w > 0; ++y, src += srcStride, dst += dstStride) {
        const uint8_t* s = src;
        uint8_t* d = dst;
        for (int x = 0; x + 1 < w; ++x, s += 3, d += 4) {
            uint32_t v;
            std::memcpy(&v, s, 4);
            v = (v & colour) | alpha;
            std::memcpy(d, &v, 4);
        }
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
    }
}

// The same three onto a window's own surface of SDL's software renderer, whose pixels are XRGB
// (bytes B, G, R and one SDL leaves or sets as below; little-endian machines only): the pictures'
// red and blue change places.

// An RGB picture copied opaque: each pixel's colour, the fourth byte 0 (SDL leaves there what its
// conversion buffer held: uninitialised memory, zero when the memory was fresh).
void copyOpaqueToXrgb(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int w, int h) {
    for (int y = 0; y < h && w > 0; ++y, src += srcStride, dst += dstStride) {
        const uint8_t* s = src;
        uint8_t* d = dst;
        int x = 0;
#if defined(__x86_64__) || defined(__i386__)
        // Four pixels at a time, sixteen bytes read for their twelve (so not among the row's last
        // six pixels): each pixel's three bytes moved into a word of its own, red and blue swapped.
        const __m128i low = _mm_set1_epi32(0xff), mid = _mm_set1_epi32(0xff00);
        for (; x + 6 <= w; x += 4, s += 12, d += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i p01 = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
            const __m128i p23 = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
            const __m128i p = _mm_unpacklo_epi64(p01, p23);
            const __m128i out = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(p, low), 16), _mm_and_si128(p, mid)),
                                             _mm_and_si128(_mm_srli_epi32(p, 16), low));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
        }
#endif
        // Four bytes read a pixel but the row's last (the fourth the next pixel's, unused).
        for (; x + 1 < w; ++x, s += 3, d += 4) {
            uint32_t v;
            std::memcpy(&v, s, 4);
            v = ((v & 0xffu) << 16) | (v & 0xff00u) | ((v >> 16) & 0xffu);
            std::memcpy(d, &v, 4);
        }
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0;
    }
}

// A picture with an alpha channel at full opacity onto a target whose red and blue are the other
// way round (RGBA onto XRGB, ARGB text onto RGBA), blended as SDL's blit for such pairs does it
// (the same on every machine): a transparent pixel leaves the target as it was, an
// opaque one replaces it (fourth byte 255), any other blends red with blue and green on their own
// as d + ((s - d) * a >> 8) in 32-bit words (a pair of channels in one, borrows and all), the fourth
// byte becoming a + (its old value * (255 - a) >> 8).
inline uint32_t overSwappedPixel(uint32_t s, uint32_t d) {
    const uint32_t alpha = s >> 24;
    if (alpha == 0) return d;
    uint32_t s1 = s & 0xff00ff;
    s1 = (s1 >> 16) | (s1 << 16);
    s &= 0xff00;
    if (alpha == 255) return 0xff000000u | s | s1;
    uint32_t dalpha = d >> 24;
    uint32_t d1 = d & 0xff00ff;
    d1 = (d1 + ((s1 - d1) * alpha >> 8)) & 0xff00ff;
    d &= 0xff00;
    d = (d + ((s - d) * alpha >> 8)) & 0xff00;
    dalpha = alpha + (dalpha * (alpha ^ 0xff) >> 8);
    return d1 | d | (dalpha << 24);
}

void blendOverSwapped(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int w, int h) {
    for (int y = 0; y < h; ++y, src += srcStride, dst += dstStride) {
        int x = 0;
#if defined(__x86_64__) || defined(__i386__)
        {
            // Four pixels at a time, each word's arithmetic as the scalar's: a 32-bit product by
            // an alpha below 256 is the 16-bit halves' low products plus the low half's high
            // product moved up, all modulo 2^32.
            const __m128i rb = _mm_set1_epi32(0xff00ff), g = _mm_set1_epi32(0xff00), top = _mm_set1_epi32(int(0xff000000u));
            const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi32(255);
            auto mul = [](__m128i v, __m128i a16) {
                return _mm_add_epi32(_mm_mullo_epi16(v, a16), _mm_slli_epi32(_mm_mulhi_epu16(v, a16), 16));
            };
            for (; x + 4 <= w; x += 4) {
                const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
                const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + x * 4));
                const __m128i alpha = _mm_srli_epi32(s, 24);
                const __m128i a16 = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
                __m128i s1 = _mm_and_si128(s, rb);
                s1 = _mm_or_si128(_mm_srli_epi32(s1, 16), _mm_slli_epi32(s1, 16));
                const __m128i sg = _mm_and_si128(s, g);
                const __m128i opaque = _mm_or_si128(top, _mm_or_si128(sg, s1));
                __m128i d1 = _mm_and_si128(d, rb);
                d1 = _mm_and_si128(_mm_add_epi32(d1, _mm_srli_epi32(mul(_mm_sub_epi32(s1, d1), a16), 8)), rb);
                __m128i dg = _mm_and_si128(d, g);
                dg = _mm_and_si128(_mm_add_epi32(dg, _mm_srli_epi32(mul(_mm_sub_epi32(sg, dg), a16), 8)), g);
                // The fourth byte: both factors below 256, so the 16-bit product is exact.
                const __m128i da = _mm_add_epi32(
                    alpha, _mm_srli_epi32(_mm_mullo_epi16(_mm_srli_epi32(d, 24), _mm_xor_si128(alpha, full)), 8));
                const __m128i blended = _mm_or_si128(_mm_or_si128(d1, dg), _mm_slli_epi32(da, 24));
                const __m128i isOpaque = _mm_cmpeq_epi32(alpha, full), isClear = _mm_cmpeq_epi32(alpha, zero);
                __m128i out = _mm_or_si128(_mm_and_si128(isOpaque, opaque), _mm_andnot_si128(isOpaque, blended));
                out = _mm_or_si128(_mm_and_si128(isClear, d), _mm_andnot_si128(isClear, out));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), out);
            }
        }
#endif
        for (; x < w; ++x) {
            uint32_t s, d;
            std::memcpy(&s, src + x * 4, 4);
            std::memcpy(&d, dst + x * 4, 4);
            d = overSwappedPixel(s, d);
            std::memcpy(dst + x * 4, &d, 4);
        }
    }
}

} // namespace

SDL_Surface* Canvas::frameToWrite() const {
    if (!m_layers.empty()) return nullptr;
    SDL_Surface* frame = m_target ? m_target->frameSurface() : nullptr;
    if (!frame || SDL_MUSTLOCK(frame) || !frame->pixels || SDL_GetRenderTarget(m_renderer) != nullptr) return nullptr;
    // The renderer draws where this writes: the whole surface, unscaled.
    SDL_Rect viewport{};
    SDL_RenderGetViewport(m_renderer, &viewport);
    float sx = 0, sy = 0;
    SDL_RenderGetScale(m_renderer, &sx, &sy);
    if (sx != 1.0f || sy != 1.0f || viewport.x != 0 || viewport.y != 0 || viewport.w != frame->w || viewport.h != frame->h)
        return nullptr;
    return frame;
}

bool Canvas::visiblePart(SDL_Surface* frame, const SDL_Rect& box, SDL_Rect* part) const {
    // The part of `box` that the renderer's clip and the surface let through.
    const SDL_Rect surface{0, 0, frame->w, frame->h};
    SDL_Rect area = surface;
    if (SDL_RenderIsClipEnabled(m_renderer)) {
        SDL_Rect clip{};
        SDL_RenderGetClipRect(m_renderer, &clip);
        if (!SDL_IntersectRect(&surface, &clip, &area)) return false;
    }
    return SDL_IntersectRect(&area, &box, part);
}

bool Canvas::textIntoFrame(SDL_Surface* text, const SDL_Rect& box) {
    if (!text || SDL_MUSTLOCK(text) || text->format->format != SDL_PIXELFORMAT_ARGB8888 || SDL_BYTEORDER != SDL_LIL_ENDIAN)
        return false;
    SDL_Surface* frame = frameToWrite();
    if (!frame) return false;
    // Onto RGBA (an off-screen frame): SDL's loop for swapped red and blue, the same everywhere.
    // Onto XRGB (a software window's surface): its loop for the same layout, on x86-64 its MMX one.
    const bool swapped = frame->format->format == SDL_PIXELFORMAT_RGBA32;
#if defined(__x86_64__)
    const bool same = frame->format->format == SDL_PIXELFORMAT_RGB888;
#else
    const bool same = false;
#endif
    if (!swapped && !same) return false;
    // What the renderer still holds back lands first.
    SDL_RenderFlush(m_renderer);
    eachClip({box.x, box.y, box.x + box.w, box.y + box.h}, [&] {
        SDL_Rect part{};
        if (!visiblePart(frame, box, &part)) return;
        const uint8_t* from = static_cast<const uint8_t*>(text->pixels) + size_t(part.y - box.y) * size_t(text->pitch) +
                              size_t(part.x - box.x) * 4;
        uint8_t* to = static_cast<uint8_t*>(frame->pixels) + size_t(part.y) * size_t(frame->pitch) + size_t(part.x) * 4;
        if (swapped) blendOverSwapped(from, size_t(text->pitch), to, size_t(frame->pitch), part.w, part.h);
        else blendOver(from, size_t(text->pitch), to, size_t(frame->pitch), part.w, part.h);
    });
    return true;
}

bool Canvas::pictureIntoFrame(const rt::Image& image, const Rect& dst, double brightness) {
    const uint32_t fade = Color::byte(m_state.alpha), tint = Color::byte(brightness);
    const bool opaque = image.format() == rt::PixelFormat::RGB24 && fade == 255 && tint == 255;
    const bool faded = image.format() == rt::PixelFormat::RGBA32 && fade < 255;
    const bool full = image.format() == rt::PixelFormat::RGBA32 && fade == 255 && tint == 255;
    if (!(opaque || faded || full) || image.planes() || !image.data()) return false;
    SDL_Surface* frame = frameToWrite();
    if (!frame) return false;
    // An off-screen frame (RGBA) or a software window's own surface (XRGB, bytes B, G, R, X as on
    // a little-endian machine).
    const bool xrgb = SDL_BYTEORDER == SDL_LIL_ENDIAN && frame->format->format == SDL_PIXELFORMAT_RGB888;
    if (!xrgb && frame->format->format != SDL_PIXELFORMAT_RGBA32) return false;
#if defined(__x86_64__)
    // Over RGBA: SDL's blit for x86-64 (its MMX loop; its plain C loop elsewhere rounds otherwise).
    // Over XRGB: its loop for swapped red and blue, the same everywhere.
    const bool over = full;
#else
    const bool over = full && xrgb;
#endif
    if (full && !over) return false;
    const int x0 = px(dst.minX()), y0 = py(dst.minY());
    if (px(dst.maxX()) - x0 != image.width() || py(dst.maxY()) - y0 != image.height()) return false;
    // What the renderer still holds back lands first.
    SDL_RenderFlush(m_renderer);
    const SDL_Rect box{x0, y0, image.width(), image.height()};
    eachClip({x0, y0, x0 + image.width(), y0 + image.height()}, [&] {
        SDL_Rect part{};
        if (!visiblePart(frame, box, &part)) return;
        const uint8_t* from = image.data() + size_t(part.y - y0) * image.stride() +
                              size_t(part.x - x0) * size_t(image.bytesPerPixel());
        uint8_t* to = static_cast<uint8_t*>(frame->pixels) + size_t(part.y) * size_t(frame->pitch) + size_t(part.x) * 4;
        const size_t pitch = size_t(frame->pitch);
        if (xrgb) {
            if (opaque) copyOpaqueToXrgb(from, image.stride(), to, pitch, part.w, part.h);
            else if (over) blendOverSwapped(from, image.stride(), to, pitch, part.w, part.h);
            else blendFadedInto<true>(from, image.stride(), to, pitch, part.w, part.h, fade, tint);
        } else if (opaque) {
            copyOpaque(from, image.stride(), to, pitch, part.w, part.h);
        } else if (over) {
            blendOver(from, image.stride(), to, pitch, part.w, part.h);
        } else {
            blendFadedInto<false>(from, image.stride(), to, pitch, part.w, part.h, fade, tint);
        }
    });
    return true;
}

bool Canvas::countDrawing(StreamEntry& e, const rt::Image& image) {
    const auto last = e.last.lock();
    if (!last || last.get() != image.identity()) {
        e.drawnOnce = e.lastDraws == 1 ? std::min(e.drawnOnce + 1, kDrawnOnceForFrame) : 0;
        e.last = image.weakIdentity();
        e.lastDraws = 0;
    }
    ++e.lastDraws;
    return e.lastDraws == 1 && e.drawnOnce >= kDrawnOnceForFrame;
}

bool Canvas::planesIntoFrame(const rt::Image& image, const PxRect& box) {
    if (!image.planes() || box.empty() || !m_layers.empty() || Color::byte(m_state.alpha) != 255) return false;
    SDL_Surface* frame = m_target ? m_target->frameSurface() : nullptr;
    if (!frame || SDL_MUSTLOCK(frame) || !frame->pixels || frame->format->format != pictureFormat() ||
        frame->format->BytesPerPixel != 4)
        return false;
    const PxRect b = bounds();
    auto inside = [&](const PxRect& r) { return box.x0 >= r.x0 && box.y0 >= r.y0 && box.x1 <= r.x1 && box.y1 <= r.y1; };
    if (!inside(b) || !inside({0, 0, frame->w, frame->h})) return false;
    // Every pixel of the box is drawn: the box must lie in the clip, and in one of its parts.
    if (m_state.clipped && !anyClipPart(b, [&](const PxRect& p) { return inside(p); })) return false;
    // What the renderer still holds back lands first.
    SDL_RenderFlush(m_renderer);
    uint8_t* out = static_cast<uint8_t*>(frame->pixels) + size_t(frame->pitch) * size_t(box.y0) + size_t(box.x0) * 4;
    return planesInto(image, pictureFormat(), out, frame->pitch, box.x1 - box.x0, box.y1 - box.y0,
                      PictureScaler::Target::Streamed);
}

void Canvas::drawImage(const rt::Image& image, const Rect& dst, const std::weak_ptr<const void>& stream,
                       std::optional<Rect> srcPx, double brightness) {
    if (image.empty() || !showsPixels(dst)) return;
    if (image.planes() && !rendererTakesPlanes() && !srcPx && Color::byte(brightness) == 255) {
        // A picture drawn once goes straight into the frame, where the frame is pixels we may
        // write: at its own size, or stretched where it is not far larger than the target.
        const PxRect box{px(dst.minX()), py(dst.minY()), px(dst.maxX()), py(dst.maxY())};
        const int dw = box.x1 - box.x0, dh = box.y1 - box.y0;
        const bool fits = (dw == image.width() && dh == image.height()) ||
                          int64_t(dw) * dh <= 4 * int64_t(std::max(1, pixelWidth())) * std::max(1, pixelHeight());
        StreamEntry* e = streamEntry(stream);
        if (e && countDrawing(*e, image) && fits && planesIntoFrame(image, box)) {
            ++m_imageUploads;
            return;
        }
    }
    // A picture kept as its decoder's planes: a renderer that takes such textures converts and
    // scales it as it draws; for the others it is converted below, once, like an RGB picture.
    if (image.planes() && rendererTakesPlanes()) {
        if (SDL_Texture* tex = planarStreamTexture(image, stream)) {
            copyImage(tex, image, dst, srcPx, brightness);
            return;
        }
    }
    if (image.format() == rt::PixelFormat::RGB24) {
        // A whole picture drawn smaller or larger than itself is stretched once, into a texture of
        // the size it is drawn at: drawing it, or a clipped part of it (a partial frame), is then
        // an exact copy. A picture far larger than the target (a deep zoom) and a part of a
        // picture are left to the renderer, which stretches only what shows.
        const int dw = px(dst.maxX()) - px(dst.minX()), dh = py(dst.maxY()) - py(dst.minY());
        const bool scaled = !srcPx && dw > 0 && dh > 0 && (dw != image.width() || dh != image.height()) &&
                            int64_t(dw) * dh <= 4 * int64_t(std::max(1, pixelWidth())) * std::max(1, pixelHeight());
        SDL_Texture* tex = nullptr;
        if (scaled) {
            StreamEntry* e = streamEntry(stream);
            const uint32_t format = image.planes() ? pictureFormat() : uint32_t(SDL_PIXELFORMAT_RGBA32);
            if (e && streamTexture(*e, StreamKind::Converted, format, dw, dh, false, false)) {
                if (e->shows(image)) {
                    tex = e->texture;
                } else if (stretchInto(e->texture, format, image, dw, dh)) {
                    e->shown = image.weakIdentity();
                    ++m_imageUploads;
                    tex = e->texture;
                }
            }
        } else {
            tex = convertedStreamTexture(image, stream);
        }
        if (tex) {
            copyImage(tex, image, dst, srcPx, brightness);
            return;
        }
    }
    copyImage(streamTextureFor(image, stream), image, dst, srcPx, brightness);
}

void Canvas::copyImage(SDL_Texture* tex, const rt::Image& image, const Rect& dst, std::optional<Rect> srcPx,
                       double brightness) {
    if (!tex) return;
    int x0 = px(dst.minX()), y0 = py(dst.minY()), x1 = px(dst.maxX()), y1 = py(dst.maxY());
    SDL_SetTextureAlphaMod(tex, Color::byte(m_state.alpha));
    // A picture without alpha drawn fully opaque is copied, not blended.
    const bool opaque = image.format() == rt::PixelFormat::RGB24 && Color::byte(m_state.alpha) == 255;
    SDL_SetTextureBlendMode(tex, opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    Uint8 m = Color::byte(brightness);
    SDL_SetTextureColorMod(tex, m, m, m);
    SDL_Rect d{x0, y0, x1 - x0, y1 - y0};
    if (srcPx) {
        Rect s = srcPx->intersection(Rect(0, 0, image.width(), image.height()));
        if (s.isEmpty()) return;
        SDL_Rect sr{int(std::lround(s.x())), int(std::lround(s.y())), std::max(1, int(std::lround(s.width()))),
                    std::max(1, int(std::lround(s.height())))};
        eachClip({x0, y0, x1, y1}, [&] { SDL_RenderCopy(m_renderer, tex, &sr, &d); });
    } else {
        eachClip({x0, y0, x1, y1}, [&] { SDL_RenderCopy(m_renderer, tex, nullptr, &d); });
    }
}

namespace {
// The text as one picture: each run in its face, on one baseline (the main face's when it is the
// first run's).
SDL_Surface* renderRunsWith(const std::vector<Fonts::Run>& runs, SDL_Color col) {
    if (runs.size() == 1) return runs[0].font ? TTF_RenderUTF8_Blended(runs[0].font, runs[0].text.c_str(), col) : nullptr;
    std::vector<SDL_Surface*> parts;
    int width = 0, ascent = 0, descent = 0;
    for (const auto& r : runs) {
        SDL_Surface* p = r.font ? TTF_RenderUTF8_Blended(r.font, r.text.c_str(), col) : nullptr;
        if (!p) {
            for (auto* q : parts) SDL_FreeSurface(q);
            return nullptr;
        }
        parts.push_back(p);
        width += p->w;
        ascent = std::max(ascent, TTF_FontAscent(r.font));
        descent = std::max(descent, p->h - TTF_FontAscent(r.font));
    }
    SDL_Surface* all = SDL_CreateRGBSurfaceWithFormat(0, std::max(1, width), std::max(1, ascent + descent), 32,
                                                      SDL_PIXELFORMAT_ARGB8888);
    int x = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (all) {
            SDL_SetSurfaceBlendMode(parts[i], SDL_BLENDMODE_NONE);
            SDL_Rect at{x, ascent - TTF_FontAscent(runs[i].font), parts[i]->w, parts[i]->h};
            SDL_BlitSurface(parts[i], nullptr, all, &at);
        }
        x += parts[i]->w;
        SDL_FreeSurface(parts[i]);
    }
    return all;
}
}  // namespace

SDL_Surface* Canvas::renderRuns(const std::string& text, const FontSpec& font, SDL_Color col) {
    return renderRunsWith(Fonts::runs(text, font, m_scale), col);
}

void Canvas::drawText(const std::string& text, const FontSpec& font, Color c, Point origin) {
    if (text.empty() || m_state.clippedOut || c.a * m_state.alpha <= 0) return;
    TTF_Font* f = Fonts::get(font, m_scale);
    if (!f) return;
    int pxSize = std::max(1, int(std::lround((font.size > 1 ? std::min(font.size, 512.0) : 1.0) * m_scale)));
    auto key = std::make_tuple(Fonts::fileFor(font), pxSize, packColor(c), text);
    auto it = m_texts.find(key);
    if (it == m_texts.end()) {
        SDL_Color col{Color::byte(c.r), Color::byte(c.g), Color::byte(c.b), 255};
        SDL_Surface* s = renderRuns(text, font, col);
        if (!s) return;
        TextEntry e;
        e.w = s->w;
        e.h = s->h;
        // Where the frame is pixels of ours, the text's own picture is kept and blended into it;
        // a texture is made only when a drawing needs one.
        e.pixels = s;
        it = m_texts.emplace(key, e).first;
    }
    TextEntry& e = it->second;
    e.lastFrame = m_frame;
    const Uint8 alpha = Color::byte(c.a * m_state.alpha);
    SDL_Rect d{px(origin.x), py(origin.y), e.w, e.h};
    if (e.pixels && alpha == 255 && textIntoFrame(e.pixels, d)) return;
    if (!e.texture) {
        e.texture = SDL_CreateTextureFromSurface(m_renderer, e.pixels);
        if (!e.texture) return;
        SDL_SetTextureBlendMode(e.texture, SDL_BLENDMODE_BLEND);
        SDL_FreeSurface(e.pixels);
        e.pixels = nullptr;
    }
    SDL_SetTextureAlphaMod(e.texture, alpha);
    eachClip({d.x, d.y, d.x + d.w, d.y + d.h}, [&] { SDL_RenderCopy(m_renderer, e.texture, nullptr, &d); });
}

void Canvas::beginLayer(Size size) {
    LayerFrame l;
    l.sizePt = size;
    // A layer never needs to be much larger than the target it lands on.
    int limit = std::clamp(2 * std::max(pixelWidth(), pixelHeight()), 1, 8192);
    auto dim = [&](double pts) {
        double v = pts * m_scale;
        return v > 1 ? int(std::ceil(std::min(v, double(limit)))) : 1;  // NaN and negatives give 1
    };
    l.w = dim(size.width);
    l.h = dim(size.height);
    l.texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, l.w, l.h);
    l.previousTarget = SDL_GetRenderTarget(m_renderer);
    l.outerState = m_state;
    l.outerStack = std::move(m_stack);
    m_stack.clear();
    m_layers.push_back(l);
    m_state = State{};
    if (l.texture) {
        SDL_SetTextureBlendMode(l.texture, SDL_BLENDMODE_BLEND);
        SDL_SetRenderTarget(m_renderer, l.texture);
        SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 0);
        SDL_RenderClear(m_renderer);
        SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND);
    } else {
        m_state.clipped = m_state.clippedOut = true;  // nothing to draw into
    }
    applyClip();
}

namespace {
// A layer is drawn with ordinary blending onto transparent pixels, which leaves its colours
// multiplied by their alpha; composited again they would be multiplied twice (dark fringes, faded
// colours). Dividing the alpha back out gives straight colours.
void unpremultiply(std::vector<uint8_t>& px) {
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        unsigned a = px[i + 3];
        if (a == 0 || a == 255) continue;
        for (size_t k = 0; k < 3; ++k) px[i + k] = uint8_t(std::min(255u, (px[i + k] * 255u + a / 2) / a));
    }
}
}  // namespace

std::vector<uint8_t> Canvas::readLayerStraight(int w, int h) {
    std::vector<uint8_t> buf(size_t(w) * size_t(h) * 4);
    SDL_RenderSetClipRect(m_renderer, nullptr);
    if (SDL_RenderReadPixels(m_renderer, nullptr, SDL_PIXELFORMAT_RGBA32, buf.data(), w * 4) != 0) return {};
    unpremultiply(buf);
    return buf;
}

void Canvas::endLayer(const Affine& map, double alpha) {
    if (m_layers.empty()) return;
    double a = std::clamp(alpha, 0.0, 1.0) * m_layers.back().outerState.alpha;
    bool visible = a > 0 && !m_layers.back().outerState.clippedOut && m_layers.back().texture;
    // Straight colours of the layer, read while it is still the target.
    SDL_Texture* straight = nullptr;
    if (visible) {
        const LayerFrame& top = m_layers.back();
        std::vector<uint8_t> px = readLayerStraight(top.w, top.h);
        if (!px.empty()) {
            straight = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, top.w, top.h);
            if (straight) {
                SDL_UpdateTexture(straight, nullptr, px.data(), top.w * 4);
                SDL_SetTextureBlendMode(straight, SDL_BLENDMODE_BLEND);
                SDL_SetTextureScaleMode(straight, SDL_ScaleModeLinear);
            }
        }
    }
    LayerFrame l = std::move(m_layers.back());
    m_layers.pop_back();
    SDL_SetRenderTarget(m_renderer, l.previousTarget);
    m_state = l.outerState;
    m_stack = std::move(l.outerStack);
    applyClip();
    if (straight) {
        Point c = map.apply({l.sizePt.width / 2, l.sizePt.height / 2});
        double sx = map.scaleX(), sy = map.scaleY();
        double w = l.w * sx, h = l.h * sy;
        SDL_FRect d{float(m_state.ox + c.x * m_scale - w / 2), float(m_state.oy + c.y * m_scale - h / 2), float(w),
                    float(h)};
        SDL_SetTextureAlphaMod(straight, Color::byte(a));
        double deg = map.angle() * 180.0 / kPi;
        const PxRect anywhere{std::numeric_limits<int>::min(), std::numeric_limits<int>::min(),
                              std::numeric_limits<int>::max(), std::numeric_limits<int>::max()};
        if (std::abs(deg) < 1e-9 && std::abs(sx - 1) < 1e-9 && std::abs(sy - 1) < 1e-9) {
            SDL_Rect di{int(std::lround(d.x)), int(std::lround(d.y)), l.w, l.h};
            eachClip(anywhere, [&] { SDL_RenderCopy(m_renderer, straight, nullptr, &di); });
        } else {
            eachClip(anywhere, [&] { SDL_RenderCopyExF(m_renderer, straight, nullptr, &d, deg, nullptr, SDL_FLIP_NONE); });
        }
        SDL_DestroyTexture(straight);
    }
    if (l.texture) SDL_DestroyTexture(l.texture);
}

rt::Image Canvas::endLayerAsImage() {
    if (m_layers.empty()) return {};
    const LayerFrame& top = m_layers.back();
    std::vector<uint8_t> px = top.texture ? readLayerStraight(top.w, top.h) : std::vector<uint8_t>{};
    int w = top.w, h = top.h;
    endLayer(Affine::identity(), 0);
    if (px.empty()) return {};
    return rt::Image::fromPixels(std::move(px), w, h, rt::PixelFormat::RGBA32);
}

std::optional<Color> Canvas::averageColor(const Rect& r) {
    if (!m_layers.empty() || !m_target) return std::nullopt;
    const PxRect b = bounds().intersection({0, 0, m_target->width(), m_target->height()});
    int x0 = std::max(b.x0, px(r.minX())), y0 = std::max(b.y0, py(r.minY()));
    int x1 = std::min(b.x1, px(r.maxX())), y1 = std::min(b.y1, py(r.maxY()));
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    SDL_Rect area{x0, y0, x1 - x0, y1 - y0};
    std::vector<uint8_t>& buf = m_readBack;
    buf.resize(size_t(area.w) * size_t(area.h) * 4);
    SDL_RenderSetClipRect(m_renderer, nullptr);
    int rc = SDL_RenderReadPixels(m_renderer, &area, SDL_PIXELFORMAT_RGBA32, buf.data(), area.w * 4);
    applyClip();
    if (rc != 0) return std::nullopt;
    uint64_t sum[3] = {0, 0, 0};
    for (size_t i = 0; i < buf.size(); i += 4)
        for (int k = 0; k < 3; ++k) sum[k] += buf[i + size_t(k)];
    double n = double(area.w) * double(area.h) * 255.0;
    return Color{double(sum[0]) / n, double(sum[1]) / n, double(sum[2]) / n, 1};
}

rt::Image Canvas::readPixels() {
    if (!m_renderer) return {};
    // Its own area of the target (within the target), or the current layer.
    PxRect b{0, 0, 0, 0};
    if (!m_layers.empty()) b = {0, 0, m_layers.back().w, m_layers.back().h};
    else if (m_target->isOffscreen() || m_target->width() > 0) b = bounds().intersection({0, 0, m_target->width(), m_target->height()});
    else b = {0, 0, pixelWidth(), pixelHeight()}; // a window before its first frame
    const int w = b.x1 - b.x0, h = b.y1 - b.y0;
    if (w < 1 || h < 1) return {};
    std::vector<uint8_t> buf(size_t(w) * size_t(h) * 4);
    SDL_RenderSetClipRect(m_renderer, nullptr);
    const SDL_Rect from{b.x0, b.y0, w, h};
    int rc = SDL_RenderReadPixels(m_renderer, &from, SDL_PIXELFORMAT_RGBA32, buf.data(), w * 4);
    applyClip();
    if (rc != 0) return {};
    return rt::Image::fromPixels(std::move(buf), w, h, rt::PixelFormat::RGBA32);
}

}  // namespace gfx
