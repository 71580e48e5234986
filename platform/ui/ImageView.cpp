/*
 * Draws an Image inside the view's bounds according to the content mode, and keeps redraws small.
 * placeImage() computes where a picture of a given size lands. contentChanged() uses it on the old
 * and the new picture to choose between redrawing only the box and redrawing the whole view.
 * draw() picks the highlighted or the normal image and sends RGB24 frames to the canvas keyed to
 * this view. applyLayoutProperty() loads images by bundle name.
 */
#include "platform/ui/ImageView.h"

#include "platform/render/Canvas.h"

#include <nlohmann/json.hpp>

namespace ui {

ImageView::ImageView() { setUserInteractionEnabled(false); }

ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

// The frame starts at the origin and is sized to the image in points, not pixels.
ImageView::ImageView(const Image& image) : View(Rect({0, 0}, image.size())) {
    setUserInteractionEnabled(false);
    m_image = image;
}

Image ImageView::image() const { return m_image; }

void ImageView::setImage(const Image& image) {
    // The old size is taken before replacement, so both placements can be compared.
    const Size old = m_image.size();
    m_image = image;
    contentChanged(old, m_image.size());
}

void ImageView::contentChanged(Size oldSize, Size newSize) {
    // A new picture inside the view's box (the next video frame) redraws that box only.
    const Rect b = bounds();
    auto inside = [&](Size s) {
        // An empty picture draws nothing, so it counts as inside.
        if (s.width <= 0 || s.height <= 0) return true;
        const Rect r = placeImage(s, b, contentMode());
        // The 1e-9 tolerance keeps rounding in placeImage from counting as overflow; with clipping
        // on, nothing can reach past the box.
        return clipsToBounds() || (r.minX() >= b.minX() - 1e-9 && r.minY() >= b.minY() - 1e-9 &&
                                   r.maxX() <= b.maxX() + 1e-9 && r.maxY() <= b.maxY() + 1e-9);
    };
    // The picture is copied onto the pixels of its box alone: only they are redrawn (a hook's
    // drawing may reach past the box).
    if (inside(oldSize) && inside(newSize)) {
        setNeedsDisplayInBounds(!drawHook);
    } else {
        // A picture that spills past unclipped bounds needs a full redraw so that what the old one
        // drew outside is repainted.
        setNeedsDisplay();
    }
}

Image ImageView::highlightedImage() const { return m_highlightedImage; }

void ImageView::setHighlightedImage(const Image& image) {
    m_highlightedImage = image;
    setNeedsDisplay();
}

void ImageView::setHighlighted(bool on) {
    m_highlighted = on;
    setNeedsDisplay();
}

Rect ImageView::placeImage(Size s, const Rect& box, ContentMode mode) {
    // A zero or negative size fills the whole box.
    if (s.width <= 0 || s.height <= 0) return box;
    switch (mode) {
    case ContentMode::ScaleToFill: return box;
    case ContentMode::AspectFit:
    case ContentMode::AspectFill: {
        // A 100x50 image in a 200x200 box gives sx=2 and sy=4. AspectFit uses k=2 and gets 200x100
        // at y=50; AspectFill uses k=4 and gets 400x200 at x=-100.
        double sx = box.width() / s.width, sy = box.height() / s.height;
        double k = mode == ContentMode::AspectFit ? std::min(sx, sy) : std::max(sx, sy);
        double w = s.width * k, h = s.height * k;
        return {box.midX() - w / 2, box.midY() - h / 2, w, h};
    }
    // The remaining modes keep the image at its point size, so it may extend past the box.
    case ContentMode::Center: return {box.midX() - s.width / 2, box.midY() - s.height / 2, s.width, s.height};
    case ContentMode::Top: return {box.midX() - s.width / 2, box.minY(), s.width, s.height};
    case ContentMode::Bottom: return {box.midX() - s.width / 2, box.maxY() - s.height, s.width, s.height};
    case ContentMode::Left: return {box.minX(), box.midY() - s.height / 2, s.width, s.height};
    case ContentMode::Right: return {box.maxX() - s.width, box.midY() - s.height / 2, s.width, s.height};
    }
    // Reached only for a mode value that no case names.
    return box;
}

std::optional<Rect> ImageView::opaqueContent() const {
    const Image& img = shownImage();
    // Only RGB24 pixels have no alpha; reading pixels() may decode a deferred PNG here.
    if (img.empty() || img.pixels().format() != rt::PixelFormat::RGB24) return std::nullopt;
    return placeImage(img.size(), bounds(), contentMode());
}

Rect ImageView::imageRect() const { return placeImage(m_image.size(), bounds(), contentMode()); }

// The proposed size is ignored: the natural size is the image's size in points.
Size ImageView::sizeThatFits(Size) const { return m_image.empty() ? Size{} : m_image.size(); }

void ImageView::draw(gfx::Canvas& c, const Rect& b) {
    View::draw(c, b);
    const Image& img = shownImage();
    if (img.empty()) return;
    // Placement uses the rectangle passed to draw, not bounds().
    const Rect dst = placeImage(img.size(), b, contentMode());
    // Video and snapshots (RGB) follow one another in one texture of this view; pictures with
    // alpha are the shared images of the bundle, cached by their buffer.
    if (img.pixels().format() == rt::PixelFormat::RGB24) c.drawImage(img.pixels(), dst, weak_from_this());
    else c.drawImage(img.pixels(), dst);
}

bool ImageView::applyLayoutProperty(const std::string& key, const nlohmann::json& v) {
    if (key == "image" || key == "highlightedImage") {
        if (!v.is_string()) return false;
        std::string name = v.get<std::string>();
        Image img = Image::named(name);
        if (key == "image") setImage(img);
        else setHighlightedImage(img);
        // Returns false when a non-empty name finds no image, so the layout loader warns; an empty
        // name clears the image and counts as applied.
        return !img.empty() || name.empty();  // a missing picture is reported
    }
    return View::applyLayoutProperty(key, v);
}

}  // namespace ui
