#include "tools/devsim/Stamp.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>

namespace devsim {

namespace {

constexpr uint8_t kWhite = 235, kBlack = 16;
constexpr int kClear = 60; // the least difference of a cell's two bands that reads as a bit

// Where the bars lie, in proportion to the picture (so that they lie where a scaled copy's reader
// looks): 24 cells, each a 24th of the width; two bands, each an eighth of the height, at the
// bottom.
struct Layout {
    int width = 0, height = 0;
    bool ok = false;
    int cellLeft(int bit) const { return int(int64_t(bit) * width / kStampBits); }
    int bandTop(int band) const { return height - (2 - band) * (height / 8); }
    int bandBottom(int band) const { return band == 0 ? bandTop(1) : height; }
};

Layout layout(int width, int height) {
    Layout l;
    l.width = width;
    l.height = height;
    l.ok = width >= 48 && height >= 64;
    return l;
}

// The mean level of the middle half of one cell of a band, from a reader of one pixel's level.
int cellLevel(const Layout& l, int bit, int band, const std::function<int(int, int)>& level) {
    const double cell = double(l.width) / kStampBits, rows = double(l.height) / 8;
    const double cx = (bit + 0.5) * cell, cy = l.height - (1.5 - band) * rows;
    const int x0 = int(cx - cell / 4), x1 = std::max(x0 + 1, int(cx + cell / 4));
    const int y0 = int(cy - rows / 4), y1 = std::max(y0 + 1, int(cy + rows / 4));
    int sum = 0, n = 0;
    const int dx = std::max(1, (x1 - x0) / 4), dy = std::max(1, (y1 - y0) / 4);
    for (int y = y0; y < y1; y += dy)
        for (int x = x0; x < x1; x += dx) {
            sum += level(x, y);
            ++n;
        }
    return n ? sum / n : 0;
}

std::optional<uint32_t> readWith(int width, int height, const std::function<int(int, int)>& level) {
    const Layout l = layout(width, height);
    if (!l.ok) return std::nullopt;
    uint32_t v = 0;
    for (int bit = 0; bit < kStampBits; ++bit) {
        const int d = cellLevel(l, bit, 0, level) - cellLevel(l, bit, 1, level);
        if (std::abs(d) < kClear) return std::nullopt;
        v = (v << 1) | (d > 0 ? 1u : 0u);
    }
    return v;
}

} // namespace

uint32_t stamp_now() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return uint32_t(ms.count()) & kStampMask;
}

uint32_t stamp_elapsed(uint32_t from, uint32_t to) { return (to - from) & kStampMask; }

void draw_stamp(uint8_t* luma, int width, int height, int stride, uint32_t stamp) {
    const Layout l = layout(width, height);
    if (!l.ok || !luma) return;
    for (int band = 0; band < 2; ++band)
        for (int y = l.bandTop(band); y < l.bandBottom(band); ++y) {
            uint8_t* row = luma + size_t(y) * size_t(stride);
            for (int bit = 0; bit < kStampBits; ++bit) {
                const bool one = ((stamp >> (kStampBits - 1 - bit)) & 1) != 0;
                const uint8_t v = (one != (band == 1)) ? kWhite : kBlack;
                for (int x = l.cellLeft(bit); x < l.cellLeft(bit + 1); ++x) row[x] = v;
            }
        }
}

std::optional<uint32_t> read_stamp(const uint8_t* luma, int width, int height, int stride) {
    if (!luma) return std::nullopt;
    return readWith(width, height, [&](int x, int y) { return int(luma[size_t(y) * size_t(stride) + size_t(x)]); });
}

std::optional<uint32_t> read_stamp_rgb(const uint8_t* rgb, int width, int height, int stride) {
    if (!rgb) return std::nullopt;
    return readWith(width, height, [&](int x, int y) {
        const uint8_t* p = rgb + size_t(y) * size_t(stride) + size_t(x) * 3;
        // Full-range luma of the pixel; the bands' levels, converted to RGB and back, stay far apart.
        return (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8;
    });
}

} // namespace devsim
