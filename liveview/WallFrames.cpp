/*
 * Computes wall geometry from arguments and constants alone, with no state between calls. side and
 * tile split the area into equal cells separated by kGap. offers, offered and kindFor pick the
 * tile counts a stage can show, parts and strip place fixed-size controls, and streamFor picks
 * main or sub.
 */
#include "liveview/WallFrames.h"

#include <algorithm>
#include <cmath>

namespace live::wall {

int side(int tiles) {
    int s = 1;
    while (s * s < tiles && s < 6) ++s;
    return s;
}

bool isKind(int tiles) { return std::find(kKinds.begin(), kKinds.end(), tiles) != kKinds.end(); }

ui::Rect area(const ui::Size& stage) {
    // A stage shorter than the strip gets a zero-height area, not a negative one.
    return ui::Rect(0, 0, std::max(0.0, stage.width), std::max(0.0, stage.height - kStripHeight));
}

ui::Rect tile(int tiles, int n, const ui::Rect& a) {
    const int s = side(tiles);
    // An n outside the grid gives an empty rect.
    if (n < 1 || n > s * s) return {};
    // For 4 tiles over a 1000-point-wide area, w = (1000 - 2) / 2 = 499, and tile 2 starts at x
    // 501.
    const double w = std::max(0.0, (a.width() - kGap * (s - 1)) / s);
    const double h = std::max(0.0, (a.height() - kGap * (s - 1)) / s);
    const int i = n - 1;
    return ui::Rect(a.x() + (i % s) * (w + kGap), a.y() + (i / s) * (h + kGap), w, h);
}

bool offers(int tiles, const ui::Size& a, double scale) {
    if (!isKind(tiles)) return false;
    if (tiles <= 16) return true;
    // Only tile 1 is measured because every cell has the same size.
    const ui::Rect t = tile(tiles, 1, ui::Rect(0, 0, a.width, a.height));
    return t.width() * scale >= kMinLargeTilePixels.width && t.height() * scale >= kMinLargeTilePixels.height;
}

std::vector<int> offered(const ui::Size& a, double scale) {
    std::vector<int> out;
    for (int k : kKinds)
        if (offers(k, a, scale)) out.push_back(k);
    return out;
}

int kindFor(size_t channels, const ui::Size& a, double scale) {
    const auto kinds = offered(a, scale);
    // kinds is smallest first, so the first large enough wins: 5 channels gives 9.
    for (int k : kinds)
        if (size_t(k) >= channels) return k;
    // offered always holds 1 to 16, so kinds is never empty and back() is at least 16.
    return kinds.back();
}

TileParts parts(const ui::Size& size) {
    const double w = size.width, h = size.height;
    TileParts p;
    p.choose = ui::Rect(-1, -1, w + 2, h + 2);
    p.activity = ui::Rect(std::round((w - 20) / 2), std::round((h - 20) / 2), 20, 20);
    // The status under the spinner, across the tile.
    p.status = ui::Rect(0, std::round(h / 2 + 14), w, 20);
    // The retry button is at most 50 points square and shrinks to the tile's shorter side.
    const double button = std::min({50.0, w, h});
    p.retry = ui::Rect(std::round((w - button) / 2), std::round((h - button) / 2), button, button);
    // A tile without a channel is one large add button (and the place a dragged channel lands).
    p.add = ui::Rect(0, 0, w, h);
    p.rec = ui::Rect(4, 4, 30, 14);
    return p;
}

double layoutButtonX(int i) { return 276 + 34.0 * i; }

ui::Rect toolButton(int i) { return ui::Rect(2 + 54.0 * i, 4, 52, 36); }

Strip strip(double width, double top, double reserve) {
    Strip s;
    s.bar = ui::Rect(0, top, 483, kStripHeight);
    s.play = ui::Rect(483, top, 212, kStripHeight);
    s.listen = ui::Rect(699, top + 10, 36, 24);
    s.favourite = ui::Rect(739, top + 10, 36, 24);
    s.close = ui::Rect(779, top + 10, 36, 24);
    const double rateX = 823, rateEnd = width - reserve - 8;
    // The rate appears only on a stage at least kRateFrom wide, and only when at least 100 points
    // remain between x 823 and 8 points before the reserve.
    if (width >= kRateFrom && rateEnd - rateX >= 100) s.rate = ui::Rect(rateX, top + 11, rateEnd - rateX, 22);
    s.panel = ui::Rect(0, top - 84, 320, 84);
    const double alarmWidth = std::min(320.0, width);
    // The alarm list fills the height above the strip, clamped at zero, and is at most 320 points
    // wide at the right edge.
    s.alarms = ui::Rect(width - alarmWidth, 0, alarmWidth, std::max(0.0, top));
    return s;
}

int streamFor(StreamPolicy policy, const ui::Size& tilePixels, std::optional<ui::Size> mainPicture, bool enlarged) {
    switch (policy) {
    case StreamPolicy::Main: return 0;
    case StreamPolicy::Sub: return 1;
    case StreamPolicy::Automatic: break;
    }
    if (enlarged) return 0;
    const ui::Size fits = mainPicture ? *mainPicture : kMainWhenUnknown;
    // The half-pixel tolerance lets a 640x360 main picture still pick main in a 639.6x360 tile.
    return fits.width <= tilePixels.width + 0.5 && fits.height <= tilePixels.height + 0.5 ? 0 : 1;
}

} // namespace live::wall
