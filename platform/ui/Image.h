// A picture for views: pixels (rt::Image) and a scale, so that a "@2x" resource of 96x60 pixels is
// 48x30 points. Images are immutable and may be copied and read from any thread.
#pragma once

#include "platform/media/Image.h"
#include "platform/ui/Types.h"

#include <string>

namespace ui {

class Image {
public:
    Image() = default;
    Image(rt::Image pixels, double scale = 1) : m_pixels(std::move(pixels)), m_scale(scale > 0 ? scale : 1) {}

    // An image of the bundle's images folder, by name with or without ".png"; "name@2x.png" is
    // preferred and gets scale 2. Loaded once and kept (main-thread cache). Empty when missing.
    static Image named(const std::string& name);
    // A PNG or JPEG file, at scale 1 (or 2 for "@2x" files).
    static Image fromFile(const std::string& path);
    static void clearCache();

    bool empty() const { return m_pixels.empty(); }
    explicit operator bool() const { return !empty(); }
    const rt::Image& pixels() const { return m_pixels; }
    double scale() const { return m_scale; }
    Size size() const { return {m_pixels.width() / m_scale, m_pixels.height() / m_scale}; }
    bool operator==(const Image& o) const {
        return m_pixels.identity() == o.m_pixels.identity() && m_scale == o.m_scale;
    }

private:
    rt::Image m_pixels;
    double m_scale = 1;
};

}  // namespace ui
