// A picture for views: pixels (rt::Image) and a scale, so that a "@2x" resource of 96x60 pixels is
// 48x30 points. Images are immutable and may be copied and read from any thread.
#pragma once

#include "platform/media/Image.h"
#include "platform/ui/Types.h"

#include <memory>
#include <string>

namespace ui {

class Image {
public:
    Image() = default;
    Image(rt::Image pixels, double scale = 1) : m_pixels(std::move(pixels)), m_scale(scale > 0 ? scale : 1) {}

    // An image of the bundle's images folder, by name with or without ".png"; "name@2x.png" is
    // preferred and gets scale 2. Loaded once and kept (main-thread cache). Empty when missing.
    // A PNG's pixels are decoded when they are first asked for (its size comes from its header):
    // a screen names more pictures than it first shows (a selected tab's, a pressed button's).
    static Image named(const std::string& name);
    // A PNG or JPEG file, at scale 1 (or 2 for "@2x" files).
    static Image fromFile(const std::string& path);
    static void clearCache();

    bool empty() const { return m_later ? false : m_pixels.empty(); }
    explicit operator bool() const { return !empty(); }
    const rt::Image& pixels() const;
    double scale() const { return m_scale; }
    Size size() const;
    bool operator==(const Image& o) const;

private:
    struct Later; // a PNG's bytes and header size, decoded once on first use
    Image(std::shared_ptr<Later> later, double scale) : m_scale(scale), m_later(std::move(later)) {}
    // The picture in the file at `path`: a PNG that its header says we can read, decoded later;
    // anything else decoded now (empty when it can't be).
    static Image later(const std::string& path);

    rt::Image m_pixels;
    double m_scale = 1;
    std::shared_ptr<Later> m_later;
};

}  // namespace ui
