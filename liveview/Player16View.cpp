#include "liveview/Player16View.h"

#include "platform/ui/Make.h"

namespace {

// The sixteen-tile grid: tile size, column x and row y, the selection frame and the controls
// inside a tile, for portrait and the two landscape screen classes. The landscape status texts,
// retry and add buttons sit outside the tile (x 1095), so a landscape grid shows pictures only.
struct Grid16 {
    double w, h;
    double x[4], y[4];
    ui::Rect choose, activity, status, plus, add;
};
const Grid16 kPortrait16{78,
                         64,
                         {3, 82, 161, 240},
                         {1, 66, 131, 196},
                         {-1, -1, 79, 65},
                         {30, 30, 20, 20},
                         {0, 40, 80, 20},
                         {20, 20, 40, 40},
                         {0, 0, 78, 65}};
const Grid16 kLandscapeShort16{118,
                               73,
                               {2.5, 121.5, 240.5, 359.5},
                               {2.5, 76.5, 150.5, 224.5},
                               {-1, -1, 119, 74},
                               {40, 30, 20, 20},
                               {1095, 80, 160, 20},
                               {1095, 55, 50, 50},
                               {1095, 55, 50, 50}};
const Grid16 kLandscapeTall16{140,
                              73,
                              {2.5, 143.5, 284.5, 425.5},
                              {2.5, 76.5, 150.5, 224.5},
                              {-1, -1, 141, 74},
                              {40, 30, 20, 20},
                              {1095, 80, 160, 20},
                              {1095, 55, 50, 50},
                              {1095, 55, 50, 50}};

const Grid16& grid(bool landscape, bool shortScreen) {
    return !landscape ? kPortrait16 : shortScreen ? kLandscapeShort16 : kLandscapeTall16;
}

} // namespace

Player16View::Player16View() : Player4View(kTiles) {}

ui::Rect Player16View::tileFrame(int n, bool landscape, bool shortScreen) {
    if (n < 1 || n > kTiles) return {};
    const Grid16& g = grid(landscape, shortScreen);
    return ui::Rect(g.x[(n - 1) % 4], g.y[(n - 1) / 4], g.w, g.h);
}

void Player16View::initPlayer16View(std::shared_ptr<std::vector<DevCart>> devCartArr) {
    // The four-tile construction serves any tile count; only its grid paging has no role here.
    initPlayer4View(std::move(devCartArr));
}

void Player16View::reloadPlayer16ViewWithDevCartArray(const std::vector<DevCart>& oldCarts,
                                                      const std::vector<DevCart>& newDevCartArray) {
    reloadPlayer4ViewWithDevCartArray(oldCarts, newDevCartArray);
}

void Player16View::handleSwipe4From(unsigned) {}

void Player16View::applyTileFrames(bool landscape) {
    const Grid16& g = grid(landscape, isShortScreen());
    const bool shortScreen = isShortScreen();
    if (mutiView) mutiView->setFrame(landscape ? ui::Rect(0, 0, shortScreen ? 480 : 568, 300) : ui::Rect(0, 29, 320, 260));
    for (int n = 1; n <= int(m_tiles.size()); ++n) {
        Tile& t = m_tiles[size_t(n - 1)];
        const ui::Rect f = tileFrame(n, landscape, shortScreen);
        if (t.tileView) t.tileView->setFrame(f);
        if (t.playImage) t.playImage->setFrame(ui::Rect(0, 0, f.size.width, f.size.height));
        if (t.chooseView) t.chooseView->setFrame(g.choose);
        if (t.activity) t.activity->setFrame(g.activity);
        if (t.lbStatus) t.lbStatus->setFrame(g.status);
        if (t.btnPlus) t.btnPlus->setFrame(g.plus);
        if (t.btnAdd) t.btnAdd->setFrame(g.add);
    }
}
