/*
 * Sets up the nine-tile live player on top of the four-tile player. Registration runs once and
 * registers the four-tile player's classes first. Setup and reload pass their carts straight to
 * the four-tile player. The layout code places tile i in column i % 3 and row i / 3, with sizes
 * chosen by orientation and screen height.
 */
#include "liveview/Player9View.h"

#include "platform/ui/Make.h"
#include "platform/ui/Screen.h"

#include <mutex>

// Hands the base constructor the tile count of nine.
Player9View::Player9View() : Player4View(kTiles) {}

void Player9View::registerClasses() {
    // call_once makes repeated calls register the factory entry only once, even across threads.
    static std::once_flag once;
    std::call_once(once, [] {
        Player4View::registerClasses();
        ui::ViewFactory::registerClass("Player9View", [] { return ui::make<Player9View>(); });
    });
}

void Player9View::initPlayer9View(std::shared_ptr<std::vector<DevCart>> devCartArr) {
    initPlayer4View(std::move(devCartArr));
}

void Player9View::reloadPlayer9ViewWithDevCartArray(const std::vector<DevCart>& oldCarts,
                                                    const std::vector<DevCart>& newDevCartArray) {
    reloadPlayer4ViewWithDevCartArray(oldCarts, newDevCartArray);
}

void Player9View::applyTileFrames(bool landscape) {
    const bool shortScreen = isShortScreen();
    // Portrait: 104 x 85 tiles; landscape: three columns across the screen's width, 98 high.
    const double w = landscape ? (shortScreen ? 158 : 187.3) : 104;
    const double h = landscape ? 98 : 85;
    // Example: tile 5 (i = 4) sits in column 1 and row 1. In portrait its frame is 104 x 85 at
    // (108, 87). In landscape on a short screen it is 158 x 98 at (161, 100).
    const double xs[3] = {landscape ? 2.0 : 3.0, landscape ? (shortScreen ? 161 : 190.3) : 108.0,
                          landscape ? (shortScreen ? 320 : 378.6) : 213.0};
    const double ys[3] = {1, landscape ? 100.0 : 87.0, landscape ? 199.0 : 173.0};
    if (mutiView)
        mutiView->setFrame(landscape ? ui::Rect(0, 0, shortScreen ? 480 : 568, 300) : ui::Rect(0, 29, 320, 260));
    // In landscape the status text and the buttons leave the small tiles (out of view); the
    // spinner stays.
    const ui::Rect choose = landscape ? ui::Rect(-1, -1, w + 2, 100) : ui::Rect(-1, -1, 105, 86);
    const ui::Rect spinner = landscape ? ui::Rect(70, 45, 20, 20) : ui::Rect(45, 40, 20, 20);
    const ui::Rect status = landscape ? ui::Rect(1095, 80, 160, 20) : ui::Rect(0, 50, 105, 20);
    const ui::Rect retry = landscape ? ui::Rect(1095, 55, 50, 50) : ui::Rect(30, 25, 50, 50);
    const ui::Rect add = landscape ? ui::Rect(1095, 55, 50, 50) : ui::Rect(0, 0, 105, 86);
    // Both bounds hold, so a shorter tile list is laid out as far as it goes and never past nine.
    for (size_t i = 0; i < m_tiles.size() && i < size_t(kTiles); ++i) {
        Tile& t = m_tiles[i];
        const ui::Rect frame(xs[i % 3], ys[i / 3], w, h);
        if (t.tileView) t.tileView->setFrame(frame);
        // The picture fills its tile from the tile's own origin.
        if (t.playImage) t.playImage->setFrame(ui::Rect(0, 0, w, h));
        if (t.chooseView) t.chooseView->setFrame(choose);
        if (t.activity) t.activity->setFrame(spinner);
        if (t.lbStatus) t.lbStatus->setFrame(status);
        if (t.btnPlus) t.btnPlus->setFrame(retry);
        if (t.btnAdd) t.btnAdd->setFrame(add);
    }
}
