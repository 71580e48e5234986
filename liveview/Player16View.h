// Player16View: the live player with sixteen tiles in a 4x4 grid on one page (no grid paging).
// Everything that does not depend on the number of tiles is the four-tile player's: toolbar and
// PTZ actions, listen and talk, the connection pipeline, pictures, sound, alarms, the rate and
// thumbnail threads, selection, the enlarged tile and its gestures. This class adds the sixteen
// tiles' outlets and frames and turns the grid swipe off.
//
// Life: the hosting screen takes the player from the layout resource "PlayerView" (object 13 on a
// short screen, 12 otherwise), adds it, subscribes to the on_* events, calls initPlayer16View with
// at most sixteen carts (extra carts are ignored) and then startRequestVideoThread;
// exitDeleteDevice before it lets the player go.
#pragma once

#include "liveview/Player4View.h"

class Player16View : public Player4View {
protected:
    Player16View();

public:
    std::string className() const override { return "Player16View"; }
    static constexpr int kTiles = 16;

    void initPlayer16View(std::shared_ptr<std::vector<DevCart>> devCartArr);
    // Empty tiles take the new carts in tile order; carts beyond the free tiles are dropped.
    void reloadPlayer16ViewWithDevCartArray(const std::vector<DevCart>& oldCarts,
                                            const std::vector<DevCart>& newDevCartArray);
    // The grid does not page: swipes on it are ignored.
    void handleSwipe4From(unsigned direction) override;
    void handleSwipe16From(unsigned direction) { (void)direction; }

    // The frame of tile n (1..16) in portrait or landscape for the current screen class.
    static ui::Rect tileFrame(int n, bool landscape, bool shortScreen);

protected:
    void applyTileFrames(bool landscape) override;

};
