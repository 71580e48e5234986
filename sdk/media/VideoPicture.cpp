#include "sdk/media/VideoPicture.h"

#include "sdk/media/FrameInfo.h"

#include <algorithm>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

bool VideoPicture::valid() const {
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide || !planes[0]) return false;
    if (layout == Layout::RGB24) return strides[0] >= width * 3;
    const int cw = (width + 1) / 2;
    return planes[1] && planes[2] && strides[0] >= width && strides[1] >= cw && strides[2] >= cw;
}

namespace {
// One converter a thread, kept for the next picture of the same size and levels.
struct Converter {
    SwsContext* ctx = nullptr;
    bool fullRange = false;
    ~Converter() { sws_freeContext(ctx); }
};
} // namespace

const uint8_t* packedRGB24(const VideoPicture& p, std::vector<uint8_t>& scratch) {
    if (!p.valid()) return nullptr;
    const size_t row = size_t(p.width) * 3;
    if (p.layout == VideoPicture::Layout::RGB24) {
        if (size_t(p.strides[0]) == row) return p.planes[0];
        scratch.resize(row * size_t(p.height));
        for (int y = 0; y < p.height; ++y)
            std::copy_n(p.planes[0] + size_t(p.strides[0]) * size_t(y), row, scratch.data() + row * size_t(y));
        return scratch.data();
    }
    // The decoder's own conversion: fast bilinear at the picture's size.
    thread_local Converter conv;
    // The scaler keeps full-range input as the plain format with a range flag, so its cache would
    // take a full-range converter for video levels: a change of levels makes a new one.
    if (conv.ctx && conv.fullRange != p.fullRange) {
        sws_freeContext(conv.ctx);
        conv.ctx = nullptr;
    }
    conv.fullRange = p.fullRange;
    const AVPixelFormat from = p.fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    conv.ctx = sws_getCachedContext(conv.ctx, p.width, p.height, from, p.width, p.height, AV_PIX_FMT_RGB24,
                                    SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!conv.ctx) return nullptr;
    const uint8_t* const src[4] = {p.planes[0], p.planes[1], p.planes[2], nullptr};
    const int srcStride[4] = {p.strides[0], p.strides[1], p.strides[2], 0};
    scratch.resize(row * size_t(p.height));
    if (p.width % 16 == 0) {
        // Rows of whole 16-pixel blocks: the scaler writes them packed.
        uint8_t* dst[4] = {scratch.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {int(row), 0, 0, 0};
        return sws_scale(conv.ctx, src, srcStride, 0, p.height, dst, dstStride) > 0 ? scratch.data() : nullptr;
    }
    // The scaler writes whole blocks: rows with room to spare, then packed.
    const size_t padded = (row + 63) & ~size_t(63);
    thread_local std::vector<uint8_t> rows;
    rows.resize(padded * size_t(p.height) + 64);
    uint8_t* dst[4] = {rows.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(padded), 0, 0, 0};
    if (sws_scale(conv.ctx, src, srcStride, 0, p.height, dst, dstStride) <= 0) return nullptr;
    for (int y = 0; y < p.height; ++y)
        std::copy_n(rows.data() + padded * size_t(y), row, scratch.data() + row * size_t(y));
    return scratch.data();
}

VideoPicture rgb24Picture(const uint8_t* rgb, int width, int height) {
    VideoPicture p;
    p.layout = VideoPicture::Layout::RGB24;
    p.width = width;
    p.height = height;
    p.planes[0] = rgb;
    p.strides[0] = width * 3;
    return p;
}
