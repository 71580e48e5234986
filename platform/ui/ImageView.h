// Shows an image in its bounds by content mode (scale to fill, aspect fit, aspect fill, centre...).
// Like every view it lives on the main thread: its image is set and read there only. A reader off
// the main thread (thumbnails, alarm pictures) keeps its own copy of the pictures it hands over.
// Video frames (RGB24) are drawn with one texture upload each and no other copy, into one texture
// the view keeps; a new picture redraws only the view's box.
#pragma once

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace ui {

class ImageView : public View {
protected:
    ImageView();
    explicit ImageView(const Rect& frame);
    explicit ImageView(const Image& image);
public:
    std::string className() const override { return "ImageView"; }

    Image image() const;
    void setImage(const Image& image);
    void setImage(const rt::Image& pixels) { setImage(Image(pixels)); }
    Image highlightedImage() const;
    void setHighlightedImage(const Image& image);
    bool isHighlighted() const { return m_highlighted; }
    // The image drawn now: the highlighted one while highlighted (when there is one), else the image.
    const Image& shownImage() const {
        return m_highlighted && !m_highlightedImage.empty() ? m_highlightedImage : m_image;
    }
    void setHighlighted(bool on);

    // Where the image lands in bounds coordinates for the content mode (may exceed the bounds).
    Rect imageRect() const;
    Size sizeThatFits(Size size) const override;
    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    // Where the shown picture lands when it has no alpha (video, a snapshot).
    std::optional<Rect> opaqueContent() const override;
    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;

    // The destination of an image of `imageSize` in `box` for `mode`.
    static Rect placeImage(Size imageSize, const Rect& box, ContentMode mode);

private:
    // Asks for the redraw of a picture change: the view's box when both pictures lie inside it.
    void contentChanged(Size oldSize, Size newSize);
    Image m_image;
    Image m_highlightedImage;
    bool m_highlighted = false;
};

}  // namespace ui
