// An in-memory picture: packed RGB (3 bytes a pixel) or RGBA (4 bytes, straight alpha), rows
// tightly packed, top row first. The pixels are immutable and shared between copies, so any
// thread may make, copy and read images (decoded video frames become images off the main thread).
//
// A video frame may stay in the 4:2:0 planes it was decoded into (fromYUV420): such an image is an
// RGB picture to everything that reads its pixels, which are converted once, at full size, when
// first read (a snapshot, a thumbnail); a renderer that takes the planes as they are
// (Canvas::drawImage) never asks for them.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rt {

enum class PixelFormat { RGB24, RGBA32 };

class Image {
public:
    static constexpr int kMaxDimension = 16384;
    static constexpr size_t kMaxPixels = size_t(8192) * 8192;

    struct Pixel {
        uint8_t r = 0, g = 0, b = 0, a = 0;
        bool operator==(const Pixel&) const = default;
    };

    // The 4:2:0 planes of a picture: Y at full size, U and V at half width and height (rounded up),
    // with their row strides, at video levels (16-235) or full range.
    struct Planes {
        const uint8_t* y = nullptr;
        const uint8_t* u = nullptr;
        const uint8_t* v = nullptr;
        int yStride = 0, uStride = 0, vStride = 0;
        bool fullRange = false;
    };

    Image() = default;

    // Copies the pixels; `stride` is the byte distance between rows (0: tightly packed). A null
    // buffer, a size outside 1..kMaxDimension (or above kMaxPixels) or a stride shorter than a
    // row gives an empty image.
    static Image fromRGB24(const uint8_t* data, int width, int height, int stride = 0);
    static Image fromRGBA32(const uint8_t* data, int width, int height, int stride = 0);
    // Takes over tightly packed pixels; empty when the buffer's size does not match.
    static Image fromPixels(std::vector<uint8_t> pixels, int width, int height, PixelFormat format);
    // An RGB24 image kept as the planes, without a copy: `keep` holds them alive and unchanged for
    // as long as the image (or a copy) lives. Empty for null planes, a size outside the limits or
    // strides shorter than a row.
    static Image fromYUV420(const Planes& planes, int width, int height, std::shared_ptr<const void> keep);

    bool empty() const { return !m_pixels && !m_planar; }
    explicit operator bool() const { return !empty(); }
    int width() const { return m_width; }
    int height() const { return m_height; }
    PixelFormat format() const { return m_format; }
    bool hasAlpha() const { return m_format == PixelFormat::RGBA32; }
    int bytesPerPixel() const { return m_format == PixelFormat::RGB24 ? 3 : 4; }
    size_t stride() const { return size_t(m_width) * size_t(bytesPerPixel()); }
    size_t byteSize() const { return pixels() ? pixels()->size() : 0; }
    const uint8_t* data() const { return pixels() ? pixels()->data() : nullptr; }
    // The shared buffer itself (for uploads that keep it alive without a copy).
    std::shared_ptr<const std::vector<uint8_t>> sharedPixels() const { return pixels(); }

    // The planes of an image made by fromYUV420; null for any other.
    const Planes* planes() const { return m_planar ? &m_planar->planes : nullptr; }
    // What an image and its copies share (its pixels or its planes), without converting anything:
    // two images with the same identity show the same picture.
    const void* identity() const { return m_planar ? static_cast<const void*>(m_planar.get()) : m_pixels.get(); }
    // The same as a weak reference, for caches keyed by the picture.
    std::weak_ptr<const void> weakIdentity() const {
        if (m_planar) return std::weak_ptr<const void>(m_planar);
        return std::weak_ptr<const void>(m_pixels);
    }
    // Planar images converted to packed pixels so far, in this process (for tests).
    static uint64_t planarConversions();

    // The pixel at (x, y); opaque for RGB images, all zero outside the image.
    Pixel pixel(int x, int y) const;

    // A resampled copy: area averaging where it shrinks, bilinear where it grows.
    Image scaled(int width, int height) const;
    // The largest copy that fits in the box with the same aspect ratio (never enlarged).
    Image scaledToFit(int maxWidth, int maxHeight) const;
    Image converted(PixelFormat format) const;

private:
    friend class ImageBufferPool;
    static Image copyFrom(const uint8_t* data, int width, int height, int stride, PixelFormat format);

    // The planes and their packed pixels once converted (shared by the image's copies).
    struct Planar {
        Planes planes;
        std::shared_ptr<const void> keep;
        std::once_flag once;
        std::shared_ptr<const std::vector<uint8_t>> rgb;
    };
    const std::shared_ptr<const std::vector<uint8_t>>& pixels() const;

    std::shared_ptr<const std::vector<uint8_t>> m_pixels;
    std::shared_ptr<Planar> m_planar;
    int m_width = 0;
    int m_height = 0;
    PixelFormat m_format = PixelFormat::RGB24;
};

// Buffers for a stream of pictures (one video channel): an image made here gives its buffer back
// when its last copy goes, and a later picture is copied into that buffer instead of a fresh,
// zero-filled allocation. Up to `maxSpare` buffers wait for reuse; the rest are freed. Images
// are immutable as ever: a buffer is only reused once no image refers to it. Any thread may make
// images and drop them; images may outlive the pool (their buffers are then simply freed).
class ImageBufferPool {
public:
    explicit ImageBufferPool(size_t maxSpare = 2);

    // As Image::fromRGB24 / fromRGBA32, in a reused buffer where one is spare.
    Image copyRGB24(const uint8_t* data, int width, int height, int stride = 0);
    Image copyRGBA32(const uint8_t* data, int width, int height, int stride = 0);

    // Buffers waiting for reuse now.
    size_t spare() const;

private:
    struct State {
        std::mutex mu;
        size_t maxSpare = 0;
        std::vector<std::unique_ptr<std::vector<uint8_t>>> spare;
    };
    Image copy(const uint8_t* data, int width, int height, int stride, PixelFormat format);

    std::shared_ptr<State> m_state;
};

} // namespace rt
