// A decoded live picture as the decoder hands it on: its pixels in the shape its listener asked for
// (the size it is drawn at, packed RGB24 or RGBA32), and a reference to the decoder's own frame,
// from which a full-size RGB24 copy is made only when someone asks for one (a snapshot, a
// thumbnail, an alarm picture).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

enum class VideoPixels { RGB24, RGBA32 };

// The shape a listener wants a channel's pictures in. A zero width or height: the decoded size.
// RGBA32 pictures are opaque (alpha 255).
struct PictureShape {
    int width = 0;
    int height = 0;
    VideoPixels pixels = VideoPixels::RGB24;
    bool operator==(const PictureShape&) const = default;
    bool asDecoded() const { return (width <= 0 || height <= 0) && pixels == VideoPixels::RGB24; }
};

// The decoder's frame behind a picture (a reference, not a copy: the decoder has moved on to the
// next one meanwhile). Any thread may hold it and convert it.
class DecodedFrame {
public:
    virtual ~DecodedFrame() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The whole frame as packed RGB24 rows (width * 3 bytes each); false when it can't be converted.
    virtual bool toRGB24(std::vector<uint8_t>& out) const = 0;
};

struct VideoPicture {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    VideoPixels pixels = VideoPixels::RGB24;
    // The full-size frame it was made from; nothing where the decoder could not keep one.
    std::shared_ptr<const DecodedFrame> frame;
    int bytesPerPixel() const { return pixels == VideoPixels::RGB24 ? 3 : 4; }
    size_t stride() const { return size_t(width) * size_t(bytesPerPixel()); }
};
