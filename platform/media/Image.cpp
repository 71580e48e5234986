/*
 * Builds, converts and resamples immutable, shared pictures. An image comes from copying packed
 * rows (copyFrom, or ImageBufferPool::copy into a recycled buffer), from taking over a vector
 * (fromPixels), or from keeping 4:2:0 planes (fromYUV420). For planes, the RGB pixels are produced
 * on the first read by a per-thread swscale converter and shared through the Planar block by every
 * copy. scaled runs two separable passes driven by per-axis weight tables, and converted and
 * scaled both end in fromPixels. Pool buffers come back through the deleter of each image's pixel
 * pointer, which reaches the pool's State through a weak pointer, so images may outlive the pool.
 */
#include "platform/media/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace rt {

namespace {

bool validSize(int w, int h) {
    // The product is taken in size_t, so it cannot overflow int. One side may reach kMaxDimension
    // only when the other is at most 4096, because 16384 × 4096 equals kMaxPixels.
    return w > 0 && h > 0 && w <= Image::kMaxDimension && h <= Image::kMaxDimension &&
           size_t(w) * size_t(h) <= Image::kMaxPixels;
}

// A source index and its weight. The taps of one destination index add up to 1, within rounding.
struct Tap {
    int index;
    float weight;
};

// For each destination index, the source indexes and weights along one axis.
std::vector<std::vector<Tap>> axisWeights(int src, int dst) {
    std::vector<std::vector<Tap>> out(static_cast<size_t>(dst));
    double scale = double(src) / double(dst);
    for (int i = 0; i < dst; ++i) {
        auto& taps = out[size_t(i)];
        // Shrinking averages areas. Destination i covers the source span [i·scale, (i+1)·scale),
        // and each source pixel counts by its overlap divided by scale. For example, going from 3
        // to 2 gives scale 1.5, and i=0 takes pixel 0 at 0.667 and pixel 1 at 0.333.
        if (scale > 1.0) {
            double a = i * scale, b = (i + 1) * scale;
            int first = int(std::floor(a)), last = std::min(src - 1, int(std::ceil(b)) - 1);
            for (int s = first; s <= last; ++s) {
                double w = std::min(b, double(s + 1)) - std::max(a, double(s));
                if (w > 0) taps.push_back({s, float(w / scale)});
            }
        } else {
            // Enlarging, or keeping the size, interpolates between pixel centres. Going from 2 to
            // 4 gives scale 0.5: i=0 has c=-0.25, i0=-1 and f=0.75, and both taps clamp to pixel
            // 0, so the edge pixel repeats.
            double c = (i + 0.5) * scale - 0.5;
            int i0 = int(std::floor(c));
            double f = c - i0;
            int a = std::clamp(i0, 0, src - 1), b = std::clamp(i0 + 1, 0, src - 1);
            taps.push_back({a, float(1.0 - f)});
            taps.push_back({b, float(f)});
        }
    }
    return out;
}

} // namespace

namespace {

// Copies the rows into `out` (resized to the picture, without zero-filling a fresh buffer first).
void copyRows(std::vector<uint8_t>& out, const uint8_t* data, size_t row, size_t step, int height) {
    // row is the packed length of a row and step the source's distance between rows. When out
    // already has exactly the picture's size (a reused buffer), the bytes are overwritten in
    // place, with a single memcpy when the source has no padding.
    const size_t total = row * size_t(height);
    if (out.size() == total) {
        if (step == row) std::memcpy(out.data(), data, total);
        else
            for (int y = 0; y < height; ++y) std::memcpy(out.data() + row * size_t(y), data + step * size_t(y), row);
        return;
    }
    // Otherwise out is cleared and refilled, which can reuse its capacity and avoids zero-filling
    // it first.
    out.clear();
    if (step == row) {
        out.assign(data, data + total);
        return;
    }
    out.reserve(total);
    // For example, width 2 in RGB24 with stride 8 gives row 6 and step 8, so the 2 padding bytes
    // at the end of each source row are skipped.
    for (int y = 0; y < height; ++y) out.insert(out.end(), data + step * size_t(y), data + step * size_t(y) + row);
}

} // namespace

Image Image::copyFrom(const uint8_t* data, int width, int height, int stride, PixelFormat format) {
    Image img;
    if (!data || !validSize(width, height)) return img;
    // Any format other than RGB24 takes 4 bytes a pixel.
    size_t bpp = format == PixelFormat::RGB24 ? 3 : 4;
    size_t row = size_t(width) * bpp;
    size_t step = stride == 0 ? row : size_t(stride);
    // A negative stride would turn into a huge size_t, so it is tested as an int. A stride of 0
    // has already become row.
    if (stride < 0 || step < row) return img;
    auto pixels = std::make_shared<std::vector<uint8_t>>();
    copyRows(*pixels, data, row, step, height);
    img.m_pixels = std::move(pixels);
    img.m_width = width;
    img.m_height = height;
    img.m_format = format;
    return img;
}

Image Image::fromRGB24(const uint8_t* data, int width, int height, int stride) {
    return copyFrom(data, width, height, stride, PixelFormat::RGB24);
}

Image Image::fromRGBA32(const uint8_t* data, int width, int height, int stride) {
    return copyFrom(data, width, height, stride, PixelFormat::RGBA32);
}

Image Image::fromPixels(std::vector<uint8_t> pixels, int width, int height, PixelFormat format) {
    Image img;
    if (!validSize(width, height)) return img;
    size_t bpp = format == PixelFormat::RGB24 ? 3 : 4;
    // The size must match exactly, with no padding: a 2×2 RGBA32 image needs 16 bytes.
    if (pixels.size() != size_t(width) * size_t(height) * bpp) return img;
    img.m_pixels = std::make_shared<const std::vector<uint8_t>>(std::move(pixels));
    img.m_width = width;
    img.m_height = height;
    img.m_format = format;
    return img;
}

namespace {
// Counts finished planar conversions across all threads. planarConversions reads it.
std::atomic<uint64_t> g_planarConversions{0};

// One converter a thread, kept for the next picture of the same size and levels.
struct Converter {
    SwsContext* ctx = nullptr;
    bool fullRange = false;
    // Runs at thread exit and releases that thread's scaler context.
    ~Converter() { sws_freeContext(ctx); }
};

// The planes as packed RGB24 rows, as the decoders convert their pictures (fast bilinear at the
// picture's own size); empty when the conversion fails.
std::vector<uint8_t> packPlanes(const Image::Planes& p, int width, int height) {
    // Because it is thread_local, each thread converts with its own context and no lock is taken.
    // sws_getCachedContext keeps that context while the size and format stay the same.
    thread_local Converter conv;
    // The scaler keeps full-range input as the plain format with a range flag, so its cache would
    // take a full-range converter for video levels: a change of levels makes a new one.
    if (conv.ctx && conv.fullRange != p.fullRange) {
        sws_freeContext(conv.ctx);
        conv.ctx = nullptr;
    }
    // Recorded so the next call compares against the range this context was made for.
    conv.fullRange = p.fullRange;
    conv.ctx = sws_getCachedContext(conv.ctx, width, height, p.fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P,
                                    width, height, AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!conv.ctx) return {};
    const size_t row = size_t(width) * 3;
    // The scaler writes whole blocks: rows with room to spare, then packed. Neither buffer is
    // zero-filled first: the scaler writes every row of the picture (a conversion that reports
    // fewer has failed), and the packed rows are copied in.
    const size_t padded = (row + 63) & ~size_t(63);
    auto rows = std::make_unique_for_overwrite<uint8_t[]>(padded * size_t(height) + 64);
    uint8_t* dst[4] = {rows.get(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(padded), 0, 0, 0};
    const uint8_t* const src[4] = {p.y, p.u, p.v, nullptr};
    const int srcStride[4] = {p.yStride, p.uStride, p.vStride, 0};
    // The whole picture goes in as one slice, rows 0 to height. Any other row count means the
    // conversion failed.
    if (sws_scale(conv.ctx, src, srcStride, 0, height, dst, dstStride) != height) return {};
    std::vector<uint8_t> out;
    out.reserve(row * size_t(height));
    // The padding is dropped: each padded row gives only its first row bytes.
    for (int y = 0; y < height; ++y) {
        const uint8_t* from = rows.get() + padded * size_t(y);
        out.insert(out.end(), from, from + row);
    }
    return out;
}
} // namespace

Image Image::fromYUV420(const Planes& planes, int width, int height, std::shared_ptr<const void> keep) {
    Image img;
    // The chroma width is rounded up: width 5 gives cw 3, so the U and V strides must each be at
    // least 3.
    const int cw = (width + 1) / 2;
    if (!validSize(width, height) || !planes.y || !planes.u || !planes.v || planes.yStride < width ||
        planes.uStride < cw || planes.vStride < cw)
        return img;
    // Only the plane pointers are stored, and m_pixels stays null, so pixels() converts on the
    // first read. The format is RGB24 because that is what the conversion yields.
    img.m_planar = std::make_shared<Planar>();
    img.m_planar->planes = planes;
    img.m_planar->keep = std::move(keep);
    img.m_width = width;
    img.m_height = height;
    img.m_format = PixelFormat::RGB24;
    return img;
}

const std::shared_ptr<const std::vector<uint8_t>>& Image::pixels() const {
    if (!m_planar) return m_pixels;
    Planar& p = *m_planar;
    // call_once makes concurrent first readers of an image and its copies share one conversion.
    // Later calls return the stored buffer.
    std::call_once(p.once, [&] {
        auto rgb = packPlanes(p.planes, m_width, m_height);
        // A failed conversion shows black rather than nothing: the image stays a picture.
        if (rgb.empty()) rgb.assign(size_t(m_width) * size_t(m_height) * 3, 0);
        p.rgb = std::make_shared<const std::vector<uint8_t>>(std::move(rgb));
        ++g_planarConversions;
    });
    // A reference to the Planar member, which lives as long as m_planar.
    return p.rgb;
}

uint64_t Image::planarConversions() { return g_planarConversions.load(); }

Image::Pixel Image::pixel(int x, int y) const {
    if (empty() || x < 0 || y < 0 || x >= m_width || y >= m_height) return {};
    // data() converts a planar image first. Rows are tightly packed, so stride() is width × bytes
    // per pixel.
    const uint8_t* p = data() + size_t(y) * stride() + size_t(x) * size_t(bytesPerPixel());
    return {p[0], p[1], p[2], hasAlpha() ? p[3] : uint8_t(255)};
}

Image Image::converted(PixelFormat format) const {
    // An empty image, or one already in the wanted format, is returned as a copy that shares its
    // pixels.
    if (empty() || format == m_format) return *this;
    size_t n = size_t(m_width) * size_t(m_height);
    const uint8_t* s = data();
    std::vector<uint8_t> out;
    // RGB24 to RGBA32 adds opaque alpha. The other way drops alpha without blending, so a
    // transparent pixel keeps its stored colour.
    if (format == PixelFormat::RGBA32) {
        out.resize(n * 4);
        for (size_t i = 0; i < n; ++i) {
            out[i * 4] = s[i * 3];
            out[i * 4 + 1] = s[i * 3 + 1];
            out[i * 4 + 2] = s[i * 3 + 2];
            out[i * 4 + 3] = 255;
        }
    } else {
        out.resize(n * 3);
        for (size_t i = 0; i < n; ++i)
            std::memcpy(&out[i * 3], &s[i * 4], 3);
    }
    return fromPixels(std::move(out), m_width, m_height, format);
}

Image Image::scaled(int width, int height) const {
    if (empty() || !validSize(width, height)) return {};
    // The same size returns a copy that shares the buffer, or the planes for a planar image.
    if (width == m_width && height == m_height) return *this;
    const int ch = bytesPerPixel();
    auto wx = axisWeights(m_width, width);
    auto wy = axisWeights(m_height, height);
    // Alpha-weighted sums so that transparent pixels do not darken their neighbours.
    std::vector<float> tmp(size_t(width) * size_t(m_height) * size_t(ch));
    const uint8_t* src = data();
    for (int y = 0; y < m_height; ++y) {
        const uint8_t* row = src + size_t(y) * stride();
        float* out = &tmp[size_t(y) * size_t(width) * size_t(ch)];
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (auto& t : wx[size_t(x)]) {
                const uint8_t* p = row + size_t(t.index) * size_t(ch);
                // For RGB, a is 1, so the colour is a plain weighted sum.
                float a = ch == 4 ? p[3] / 255.0f : 1.0f;
                for (int c = 0; c < 3; ++c)
                    acc[c] += p[c] * a * t.weight;
                // Alpha itself is summed without weighting by alpha, in the range 0 to 255.
                if (ch == 4) acc[3] += p[3] * t.weight;
            }
            std::copy(acc, acc + ch, out + size_t(x) * size_t(ch));
        }
    }
    std::vector<uint8_t> dst(size_t(width) * size_t(height) * size_t(ch));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (auto& t : wy[size_t(y)]) {
                const float* p = &tmp[(size_t(t.index) * size_t(width) + size_t(x)) * size_t(ch)];
                for (int c = 0; c < ch; ++c)
                    acc[c] += p[c] * t.weight;
            }
            uint8_t* o = &dst[(size_t(y) * size_t(width) + size_t(x)) * size_t(ch)];
            // For example, take weights of 0.5 on opaque red (255,0,0,255) and on transparent
            // black. Then acc[0]=127.5 and acc[3]=127.5, alpha is 0.5 and red becomes 255, which
            // gives (255,0,0,128) instead of a darkened red.
            float alpha = ch == 4 ? acc[3] / 255.0f : 1.0f;
            for (int c = 0; c < 3; ++c) {
                // A fully transparent result gets colour 0.
                float v = alpha > 0 ? acc[c] / alpha : 0.0f;
                o[c] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
            }
            if (ch == 4) o[3] = uint8_t(std::clamp(std::lround(acc[3]), 0L, 255L));
        }
    }
    return fromPixels(std::move(dst), width, height, m_format);
}

Image Image::scaledToFit(int maxWidth, int maxHeight) const {
    if (empty() || maxWidth <= 0 || maxHeight <= 0) return {};
    if (m_width <= maxWidth && m_height <= maxHeight) return *this;
    // The smaller ratio keeps the aspect ratio: 4000×3000 in an 800×800 box gives s=0.2 and
    // 800×600.
    double s = std::min(double(maxWidth) / m_width, double(maxHeight) / m_height);
    int w = std::max(1, int(std::lround(m_width * s)));
    int h = std::max(1, int(std::lround(m_height * s)));
    // min keeps rounding from going past the box, and max(1) keeps a thin picture at least one
    // pixel wide or high.
    return scaled(std::min(w, maxWidth), std::min(h, maxHeight));
}

// ---- ImageBufferPool ----

ImageBufferPool::ImageBufferPool(size_t maxSpare) : m_state(std::make_shared<State>()) {
    // State sits behind a shared_ptr so each image's deleter can reach it through a weak pointer,
    // even after the pool is gone.
    m_state->maxSpare = maxSpare;
}

size_t ImageBufferPool::spare() const {
    // Locked because deleters on other threads push buffers back.
    std::lock_guard<std::mutex> l(m_state->mu);
    return m_state->spare.size();
}

Image ImageBufferPool::copyRGB24(const uint8_t* data, int width, int height, int stride) {
    return copy(data, width, height, stride, PixelFormat::RGB24);
}

Image ImageBufferPool::copyRGBA32(const uint8_t* data, int width, int height, int stride) {
    return copy(data, width, height, stride, PixelFormat::RGBA32);
}

Image ImageBufferPool::copy(const uint8_t* data, int width, int height, int stride, PixelFormat format) {
    Image img;
    if (!data || !validSize(width, height)) return img;
    size_t bpp = format == PixelFormat::RGB24 ? 3 : 4;
    size_t row = size_t(width) * bpp;
    size_t step = stride == 0 ? row : size_t(stride);
    if (stride < 0 || step < row) return img;
    std::unique_ptr<std::vector<uint8_t>> buf;
    {
        std::lock_guard<std::mutex> l(m_state->mu);
        // The spare one of the right size if there is one, else any (it is resized).
        auto& sp = m_state->spare;
        // A buffer of exactly the right size lets copyRows overwrite it in place. Otherwise the
        // last spare is taken and refilled to the new size.
        auto it = std::find_if(sp.begin(), sp.end(), [&](const auto& b) { return b->size() == row * size_t(height); });
        if (it == sp.end() && !sp.empty()) it = sp.end() - 1;
        if (it != sp.end()) {
            buf = std::move(*it);
            sp.erase(it);
        }
    }
    if (!buf) buf = std::make_unique<std::vector<uint8_t>>();
    copyRows(*buf, data, row, step, height);
    // A weak reference, so images do not keep the pool's State alive. Once the pool is gone,
    // lock() fails and the buffer is simply freed.
    std::weak_ptr<State> home = m_state;
    img.m_pixels = std::shared_ptr<const std::vector<uint8_t>>(
        buf.release(), [home = std::move(home)](const std::vector<uint8_t>* p) {
            // The vector was created non-const, so ownership can be taken back through const_cast.
            std::unique_ptr<std::vector<uint8_t>> owned(const_cast<std::vector<uint8_t>*>(p));
            if (auto s = home.lock()) {
                std::lock_guard<std::mutex> l(s->mu);
                // When maxSpare buffers already wait, this one is freed. With maxSpare 0, nothing
                // is reused.
                if (s->spare.size() < s->maxSpare) s->spare.push_back(std::move(owned));
            }
            // Otherwise freed here (after the lock is released, as `owned` goes out of scope last).
        });
    img.m_width = width;
    img.m_height = height;
    img.m_format = format;
    return img;
}

} // namespace rt
