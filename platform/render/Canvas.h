// The one renderer of the toolkit: draws in points onto an SDL renderer at a pixel scale, either
// off screen (a software renderer on a surface: tests, screenshots, no display needed) or into a
// window's renderer. Main thread only.
//
// What is drawn into is a FrameTarget: an off-screen picture or a window's frame. Several canvases
// may share one target, each drawing into its own area of it at its own scale (the panes of a
// window: the phone's screen beside a stage), each with its own textures; the target is shown
// once, after all of them have drawn.
//
// Drawing state (translation, clip, alpha) is saved and restored in a stack. Subtrees that are
// rotated or scaled are drawn into a layer (an off-screen texture) and composited with the map.
#pragma once

#include "platform/media/Image.h"
#include "platform/render/Fonts.h"
#include "platform/render/Geometry.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

struct SDL_Renderer;
struct SDL_Surface;
struct SDL_Color;
struct SDL_Texture;
struct SDL_Rect;

namespace gfx {

class Canvas;

// What canvases draw into: an off-screen picture (SDL's software renderer on a surface of its own),
// or a window's renderer, whose frames are kept between frames so that a frame may redraw only
// what changed: in the window's own surface with SDL's software renderer, else in a texture of the
// window's size that is copied to the window to show it. Held by shared pointers (the canvases that
// draw into it hold it too). Main thread only.
class FrameTarget {
public:
    // An off-screen picture of `width` x `height` pixels (RGBA); nullptr for a size of none or
    // above 8192 either way.
    static std::shared_ptr<FrameTarget> offscreen(int width, int height);
    // The frames of the window that `renderer` draws (the caller owns the renderer and outlives
    // the target).
    static std::shared_ptr<FrameTarget> forRenderer(SDL_Renderer* renderer);
    ~FrameTarget();
    FrameTarget(const FrameTarget&) = delete;
    FrameTarget& operator=(const FrameTarget&) = delete;

    SDL_Renderer* renderer() const { return m_renderer; }
    bool isOffscreen() const { return m_surface != nullptr; }
    // The size in pixels: an off-screen picture's; a window's as of the last begin().
    int width() const { return m_w; }
    int height() const { return m_h; }
    // Off screen only: a new size (what was drawn is dropped, and with it the canvases' textures).
    bool resize(int width, int height);

    // Starts a frame (again until present()): makes the frame the renderer's target at the
    // window's current size. Whether it still holds what was drawn before (not after a new size).
    bool begin();
    // Counts the times what was drawn was lost (a new size, a new frame texture).
    uint64_t generation() const { return m_generation; }
    // Whether what is drawn stays from one frame to the next.
    bool keepsFrames() const { return m_surface != nullptr || m_texture != nullptr || m_windowSurface; }
    // Fills `x, y, w, h` (pixels; all of it without) with `c`, as part of the frame.
    void fill(Color c);
    void fill(Color c, int x, int y, int w, int h);
    // Shows what was drawn since the last present(): all of it, or with SDL's software renderer
    // only the parts the canvases changed. Off screen it only finishes the drawing.
    void present();
    // The format pictures are best converted into for this target: its own (a 32-bit format SDL's
    // converter writes), RGBA32 where that is not known or not such a format.
    uint32_t pictureFormat() const;
    // The pixels of the whole target as the last frame left them, RGBA; empty before a frame.
    rt::Image readPixels();
    // Frame textures made so far (a window not drawn in its own surface; diagnostics).
    uint64_t frameTexturesMade() const { return m_texturesMade; }
    // The pixels of the frame being drawn, where SDL's software renderer draws them into a surface
    // (off screen, or a software window's own surface); null otherwise (a GPU renderer's frame).
    SDL_Surface* frameSurface() const;

private:
    friend class Canvas;
    FrameTarget() = default;
    void changed(int x0, int y0, int x1, int y1);
    void changedAll() { m_changedAll = true; }
    void add(Canvas* c) { m_canvases.push_back(c); }
    void remove(Canvas* c);
    // Makes the frame the renderer's target again (after a layer of a canvas, or a present).
    void bind();

    SDL_Renderer* m_renderer = nullptr;
    SDL_Surface* m_surface = nullptr;  // off screen, owned with the renderer
    void* m_pixels = nullptr;          // off screen: the surface's pixels, mapped by us
    size_t m_pixelsMapped = 0;         // their mapped length
    SDL_Texture* m_texture = nullptr;  // a window's frames, owned; copied to the window to show them
    int m_textureW = 0, m_textureH = 0; // its size: the frame is its top-left m_w x m_h
    uint64_t m_texturesMade = 0;
    static constexpr int kTargetStep = 256;
    // SDL's software renderer draws a window into the window's own surface, which keeps what was
    // drawn: the frames go there directly (no frame texture copied to the window every frame).
    bool m_softwareWindow = false;
    bool m_windowSurface = false;
    int m_w = 0, m_h = 0;
    uint64_t m_generation = 1;
    bool m_begun = false;
    bool m_kept = false;
    bool m_changedAll = false;
    std::vector<SDL_Rect> m_changed;
    std::vector<Canvas*> m_canvases;
};

class Canvas {
public:
    // An off-screen canvas of widthPt x heightPt points at `scale` pixels a point.
    static std::unique_ptr<Canvas> offscreen(double widthPt, double heightPt, double scale);
    // A canvas over a renderer that someone else owns (a window's); `scale` pixels a point.
    static std::unique_ptr<Canvas> forRenderer(SDL_Renderer* renderer, double scale);
    // A canvas over a target that others may share, drawing into all of it until setArea(); its
    // frames are shown by the target's present(), which whoever shares it calls once all have drawn.
    static std::unique_ptr<Canvas> forTarget(std::shared_ptr<FrameTarget> target, double scale);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    double scale() const { return m_scale; }
    // A new scale for the frames that follow (the next one is a whole frame).
    void setScale(double scale);
    // The canvas draws only into `x, y, w, h` of the target (pixels), whose top-left corner is its
    // origin; without an area, into all of the target. A new area makes the next frame a whole one.
    void setArea(int x, int y, int w, int h);
    void clearArea();
    FrameTarget& target() const { return *m_target; }
    // The size of what the canvas draws into (its area, or the target) in pixels and in points.
    int pixelWidth() const;
    int pixelHeight() const;
    Size size() const { return {pixelWidth() / m_scale, pixelHeight() / m_scale}; }
    // Off-screen canvases only (the target their own): a new target size (the old contents are
    // dropped).
    bool resize(double widthPt, double heightPt);

    // Starts a frame: resets the state and fills the whole target.
    void beginFrame(Color background);
    // Starts a frame that redraws only `regions` (points): they are filled with the background,
    // everything drawn is clipped to them (each drawing goes to each region it reaches, once: the
    // regions are made not to overlap), and the rest of the target keeps the last frame. The
    // content is drawn once for all regions. Only for a canvas that keeps its frames; otherwise
    // a full frame. Without `fill` the regions are not filled (what is drawn covers them).
    void beginFrame(Color background, const std::vector<Rect>& regions, bool fill = true);
    void beginFrame(Color background, const Rect& region) { beginFrame(background, std::vector<Rect>{region}); }
    // Whether anything drawn into `r` (current coordinates) can land inside the clip.
    bool intersectsClip(const Rect& r) const;
    // Whether the target keeps what was drawn from one frame to the next (an off-screen canvas,
    // or a window's canvas, which draws into a texture of its own and shows that).
    bool keepsFrames() const { return m_target && m_target->keepsFrames(); }
    // Ends a frame: drops cached textures that the last full frame did not use. A canvas whose
    // target is its own (offscreen(), forRenderer()) shows the frame.
    void endFrame();

    void save();
    void restore();
    void translate(double dx, double dy);
    // Intersects the clip with `r` (points, current coordinates).
    void clipToRect(const Rect& r);
    // Multiplies the alpha of everything drawn until the matching restore().
    void multiplyAlpha(double alpha);
    double alpha() const { return m_state.alpha; }
    bool isClippedOut() const { return m_state.clippedOut; }
    // The current clip in current coordinates (points), the box around its parts in a frame of
    // several regions; nothing when not clipped.
    std::optional<Rect> clipRect() const;
    // The parts of the current clip (points, current coordinates): one, or one a region it
    // reaches in a frame of several regions or around what was taken out; none when not clipped
    // (or clipped out).
    std::vector<Rect> clipRects() const;
    // Calls `f(part)` for the parts of the clip as clipRects() gives them, without making the
    // list, until `f` returns true; whether one did.
    template <class F> bool anyClipRect(F&& f) const;
    // Takes `rects` (points, current coordinates; rounded inwards to whole pixels) out of the
    // clip until the matching restore(): what is drawn next lands only around them. With
    // `drawnWhole` (rectangles that are drawn opaque right after, each over the pixels its box
    // covers) each is rounded as a drawing rounds its box, its edges to the nearest pixel edge, so
    // that none of those pixels is painted first; an edge about halfway between two pixel edges is
    // still rounded inwards (the drawing's own sums may round it either way).
    void excludeRects(const std::vector<Rect>& rects, bool drawnWhole = false) {
        excludeRects(rects.data(), rects.size(), drawnWhole);
    }
    void excludeRects(const Rect* rects, size_t count, bool drawnWhole = false);

    void fillRect(const Rect& r, Color c);
    void strokeRect(const Rect& r, Color c, double width);
    void fillRoundedRect(const Rect& r, double radius, Color c);
    void strokeRoundedRect(const Rect& r, double radius, Color c, double width);
    // A gradient from `top` at the top edge to `bottom` at the bottom edge, with rounded corners.
    void fillVerticalGradient(const Rect& r, double radius, Color top, Color bottom);
    void drawLine(Point a, Point b, Color c, double width);

    // Draws `image` (or its `srcPx` part, in image pixels) into `dst`. `brightness` below 1 darkens
    // (a highlighted button image). Textures are cached by the image's buffer.
    void drawImage(const rt::Image& image, const Rect& dst, std::optional<Rect> srcPx = std::nullopt,
                   double brightness = 1.0);
    // The same for a picture of a stream whose pictures replace one another (an image view showing
    // video), named by its owner: the stream keeps one texture, and a new picture is written into
    // it instead of a new texture. The texture goes with the owner. An RGB picture is converted
    // once, when it arrives, into the target's own pixel format at the size it is drawn at, so that
    // drawing it (or a clipped part of it) is a plain copy; a part of a picture, or one drawn far
    // larger than the target, is converted at its own size and stretched by the renderer.
    // With SDL's software renderer, a stream whose pictures are each drawn once (live video) has
    // its pictures kept as planes made straight into the frame, opaque and whole inside one part
    // of the clip, instead of into its texture and then copied into the frame: one pass over the
    // tile's pixels instead of two, the same pixels. A picture drawn again goes through the
    // texture (converted there once), and so do the stream's next few pictures.
    void drawImage(const rt::Image& image, const Rect& dst, const std::weak_ptr<const void>& stream,
                   std::optional<Rect> srcPx = std::nullopt, double brightness = 1.0);
    // One line of text with its top-left corner at `origin`.
    void drawText(const std::string& text, const FontSpec& font, Color c, Point origin);

    // Layers: drawing between beginLayer and endLayer goes into a transparent texture of `size`
    // points (whose origin is the current origin); endLayer composites it through `map` (layer
    // points to current points) with `alpha`. Only rotation, scale and translation are honoured.
    void beginLayer(Size size);
    void endLayer(const Affine& map, double alpha);
    // Ends the current layer and gives its pixels instead of drawing them (for transitions).
    rt::Image endLayerAsImage();

    // The pixels of the canvas's area (or the whole target), RGBA.
    rt::Image readPixels();
    // The mean colour of what is drawn in `r` (points, current coordinates) so far; nothing
    // when it cannot be read.
    std::optional<Color> averageColor(const Rect& r);

    // Counters for tests: texture uploads of images, and textures made for images, since the
    // canvas was made.
    uint64_t imageUploads() const { return m_imageUploads; }
    uint64_t imageTexturesMade() const { return m_imageTexturesMade; }
    // The textures the canvas holds now (pictures, streams' pictures, texts).
    size_t texturesHeld() const { return m_images.size() + m_streams.size() + m_texts.size(); }

private:
    struct State {
        double ox = 0, oy = 0;  // origin in pixels of the current target
        double alpha = 1;
        bool clipped = false;
        bool clippedOut = false;
        int cx = 0, cy = 0, cw = 0, ch = 0;  // clip in pixels
        int parts = -1; // the clip's parts (m_partSets) that the box is cut by; -1: the box alone
    };
    struct LayerFrame {
        SDL_Texture* texture = nullptr;
        SDL_Texture* previousTarget = nullptr;
        State outerState;
        std::vector<State> outerStack;
        int w = 0, h = 0;
        Size sizePt;
    };
    struct ImageEntry {
        std::weak_ptr<const std::vector<uint8_t>> pixels;
        SDL_Texture* texture = nullptr;
        uint64_t lastFrame = 0;
    };
    // What a stream's texture holds: the picture's own pixels, the picture converted into the
    // target's format (at its size or at the size it is drawn at), or its 4:2:0 planes.
    enum class StreamKind { Plain, Converted, Planar };
    struct StreamEntry {
        std::weak_ptr<const void> owner;
        SDL_Texture* texture = nullptr;
        int w = 0, h = 0;
        StreamKind kind = StreamKind::Plain;
        uint32_t sdlFormat = 0;
        bool fullRange = false; // of planes
        std::weak_ptr<const void> shown; // the picture last written into it (Image::weakIdentity)
        bool shows(const rt::Image& image) const {
            auto s = shown.lock();
            return s && s.get() == image.identity();
        }
        // The stream's last picture drawn, how often it was drawn, and how many pictures in a row
        // before it were drawn once each (pictures kept as planes, software renderer).
        std::weak_ptr<const void> last;
        int lastDraws = 0;
        int drawnOnce = 0;
    };
    // The pictures in a row drawn once each after which a stream's next ones go straight into the
    // frame.
    static constexpr int kDrawnOnceForFrame = 2;
    struct TextEntry {
        SDL_Texture* texture = nullptr; // made at the first drawing that needs one
        SDL_Surface* pixels = nullptr;  // the text's picture (ARGB) until then
        int w = 0, h = 0;
        uint64_t lastFrame = 0;
    };

    Canvas() = default;
    void applyClip();
    void setColor(Color c);
    int px(double xPt) const;
    int py(double yPt) const;
    // The horizontal span [x0, x1) of a rounded rect (pixels) on pixel row y.
    static bool roundedSpan(int x0, int y0, int x1, int y1, double r, int y, int& sx0, int& sx1);
    void fillSpans(int x0, int y0, int x1, int y1, double r, Color c, const Color* bottom);
    // Narrows [y0, y1) to the rows of the target inside the clip.
    void visibleRows(int& y0, int& y1) const;
    // A rectangle in target pixels.
    struct PxRect {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool empty() const { return x1 <= x0 || y1 <= y0; }
        PxRect intersection(const PxRect& o) const {
            return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
        }
    };
    // The parts of the current clip in target pixels: the state's clip, cut by each region of a
    // frame of several regions (none when clipped out); `all` when nothing clips.
    std::vector<PxRect> clipParts(const PxRect& all) const;
    // Calls `f(part)` for those parts in turn until `f` returns true; whether one did.
    template <class F> bool anyClipPart(const PxRect& all, F&& f) const {
        if (m_state.clippedOut) return false;
        if (!m_state.clipped) return f(all);
        const PxRect state{m_state.cx, m_state.cy, m_state.cx + m_state.cw, m_state.cy + m_state.ch};
        if (!inRegions()) return f(state);
        for (const PxRect& r : m_partSets[size_t(m_state.parts)]) {
            const PxRect p = r.intersection(state);
            if (!p.empty() && f(p)) return true;
        }
        return false;
    }
    // Whether the clip is cut into parts (a frame of regions, or areas taken out of the clip).
    bool inRegions() const { return m_state.parts >= 0; }
    // Runs `draw` once for each part of the clip that the drawing's box (target pixels) reaches,
    // with the renderer clipped to that part.
    template <class Draw> void eachClip(const PxRect& box, Draw&& draw);
    SDL_Texture* textureFor(const rt::Image& image);
    SDL_Texture* streamTextureFor(const rt::Image& image, const std::weak_ptr<const void>& stream);
    // The stream's texture holding the RGB `image` converted to the target's format (RGBA32);
    // nullptr when it can't be made (the caller then lets the renderer convert it).
    SDL_Texture* convertedStreamTexture(const rt::Image& image, const std::weak_ptr<const void>& stream);
    StreamEntry* streamEntry(const std::weak_ptr<const void>& stream);
    // The stream's texture for `kind` pictures of w x h pixels in `sdlFormat` (planes: at those
    // levels): the one it has when it is that, else a new one holding no picture yet; nullptr when
    // it can't be made.
    SDL_Texture* streamTexture(StreamEntry& e, StreamKind kind, uint32_t sdlFormat, int w, int h,
                               bool fullRange = false, bool linear = true);
    // The stream's texture of the renderer's own 4:2:0 format holding the planar `image`; nullptr
    // when it can't be made.
    SDL_Texture* planarStreamTexture(const rt::Image& image, const std::weak_ptr<const void>& stream);
    // Whether the renderer takes 4:2:0 textures itself (a GPU renderer converts them as it draws).
    // The software renderer would convert them into a format of its own choosing, not the
    // target's, and then stretch them the slow way: planar pictures are converted once into the
    // target's format instead, by the same converter.
    bool rendererTakesPlanes();
    // The format pictures from planes are converted into: the target's own (a 32-bit format SDL's
    // converter writes), so that drawing them is a plain copy.
    uint32_t pictureFormat();
    void copyImage(SDL_Texture* tex, const rt::Image& image, const Rect& dst, std::optional<Rect> srcPx,
                   double brightness);
    // Counts a drawing of the planar `image` of the stream; whether it may go straight into the
    // frame (its first drawing, the stream's pictures before it drawn once each).
    bool countDrawing(StreamEntry& e, const rt::Image& image);
    // Makes the planar `image` into the frame's pixels at `dst` (the box `box` in target pixels),
    // opaque, when the frame is a surface of the pictures' format, no layer is being drawn and the
    // box lies inside the target and inside one part of the clip; false (nothing drawn) otherwise.
    bool planesIntoFrame(const rt::Image& image, const PxRect& box);
    // Draws `image` at its own size into the frame's pixels at `dst`, with the arithmetic of SDL's
    // software blit, which would first copy it into a texture of its own and, for some cases, take
    // a slow, format-generic loop: an RGBA picture faded by the canvas's alpha below one (and
    // darkened by `brightness`) or at full opacity (into RGBA on x86-64; into XRGB everywhere),
    // blended; an RGB picture drawn opaque, copied. Only when the frame is a surface drawn into
    // directly (no layer, no target texture), RGBA (off screen) or XRGB (a software window's own);
    // false (nothing drawn) otherwise.
    bool pictureIntoFrame(const rt::Image& image, const Rect& dst, double brightness);
    // Blends the text's picture `text` (ARGB) at full opacity into the frame's pixels at `box`
    // (target pixels), with the arithmetic of SDL's software blit for the frame's format (RGBA;
    // XRGB on x86-64), under the same conditions; false (nothing drawn) otherwise.
    bool textIntoFrame(SDL_Surface* text, const SDL_Rect& box);
    // The frame's surface where the canvas may write it as the renderer would draw: no layer, no
    // target texture, the whole surface the renderer's viewport, unscaled; null otherwise.
    SDL_Surface* frameToWrite() const;
    // The part of `box` (target pixels) that the renderer's clip and the surface let through.
    bool visiblePart(SDL_Surface* frame, const SDL_Rect& box, SDL_Rect* part) const;
    void dropTextures();
    // Whether drawing into `dst` (points, current coordinates) can change a pixel: inside the clip,
    // not empty, not transparent.
    bool showsPixels(const Rect& dst) const;
    // The text's pixels, in the main face and the fallback face where the main one lacks a character.
    SDL_Surface* renderRuns(const std::string& text, const FontSpec& font, SDL_Color col);
    // The current layer's pixels with straight (not alpha-multiplied) colours; empty on failure.
    std::vector<uint8_t> readLayerStraight(int w, int h);

    friend class FrameTarget;
    std::shared_ptr<FrameTarget> m_target;
    bool m_ownsTarget = false; // made for this canvas alone: its frames are shown by endFrame
    SDL_Renderer* m_renderer = nullptr; // the target's
    std::optional<PxRect> m_area;       // what the canvas draws into; none: the whole target
    // What the last frame was drawn into: the target's generation then and the area, so that a
    // frame of changed parts only is drawn over a frame that is still there.
    uint64_t m_drawnGeneration = 0;
    PxRect m_drawnArea;
    double m_drawnScale = 0;
    bool m_partialFrame = false;
    // The area, or the whole target.
    PxRect bounds() const;
    // The target's renderer is a new one (an off-screen target resized): textures of the old are
    // gone.
    void rendererReplaced();
    // Resets the drawing state and sets the target; whether it holds the last frame.
    bool startFrame();
    // Sets of clip parts, target pixels, not overlapping: the frame's regions, then the parts left
    // by excludeRects (a stack that restore() shortens). The first m_partSetsUsed are in use; the
    // others keep their storage for the next ones (no allocation per view in a frame).
    std::vector<std::vector<PxRect>> m_partSets;
    size_t m_partSetsUsed = 0;
    // A new set of parts at the top of the stack (empty), and its index.
    size_t pushPartSet();
    std::vector<PxRect> m_scratchParts; // excludeRects' work
    PxRect m_active;               // the part of the clip being drawn into by eachClip
    bool m_activeSet = false;
    bool m_planesChecked = false;
    bool m_rendererTakesPlanes = false;
    uint32_t m_pictureFormat = 0; // 0: not yet known
    double m_scale = 2;
    State m_state;
    std::vector<State> m_stack;
    std::vector<LayerFrame> m_layers;
    uint64_t m_frame = 1;
    uint64_t m_imageUploads = 0;
    uint64_t m_imageTexturesMade = 0;
    std::map<const void*, ImageEntry> m_images;
    std::map<const void*, StreamEntry> m_streams;
    std::map<std::tuple<std::string, int, uint32_t, std::string>, TextEntry> m_texts;
    // The pixels averageColor reads back, kept for the next call (the status bar asks every frame
    // that redraws it).
    std::vector<uint8_t> m_readBack;
};

template <class F> bool Canvas::anyClipRect(F&& f) const {
    if (!m_state.clipped || m_state.clippedOut) return false;
    return anyClipPart({}, [&](const PxRect& p) {
        return f(Rect((p.x0 - m_state.ox) / m_scale, (p.y0 - m_state.oy) / m_scale, (p.x1 - p.x0) / m_scale,
                      (p.y1 - p.y0) / m_scale));
    });
}

}  // namespace gfx
