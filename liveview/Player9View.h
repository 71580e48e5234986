// Player9View: the live player with a 3x3 grid of tiles. Everything it does is the four-tile
// player's (login pass, per-tile connection, status texts, pictures, sound, alarms, tool bar,
// full view, thumbnails and leaving), which works on the player's tile list; this class adds the
// outlets of tiles 5 to 9, its own grid frames for portrait and landscape, and a grid that does not
// page by swipes.
//
// Life: the hosting screen takes the player from the layout resource "PlayerView" (object 11 on a
// short screen, 10 otherwise), adds it, subscribes to the on_* events, calls initPlayer9View and
// then startRequestVideoThread; it calls exitDeleteDevice before it lets the player go.
#pragma once

#include "liveview/Player4View.h"

class Player9View : public Player4View {
protected:
    Player9View();

public:
    std::string className() const override { return "Player9View"; }
    static constexpr int kTiles = 9;

    // Registers the nine-tile player (and the four-tile player's classes) with the layout factory.
    static void registerClasses();

    // carts: at most nine; the list object is kept as the player's own.
    void initPlayer9View(std::shared_ptr<std::vector<DevCart>> devCartArr);
    // Fills the empty tiles with the new carts in tile order (the kept list is not used; new carts
    // beyond the empty tiles are dropped). Connects nothing: the screen starts the pass next.
    void reloadPlayer9ViewWithDevCartArray(const std::vector<DevCart>& oldCarts,
                                           const std::vector<DevCart>& newDevCartArray);

    int tileCount() const override { return kTiles; }
    // The nine-tile grid does not page by swipes.
    void handleSwipe4From(unsigned direction) override { handleSwipe9From(direction); }
    void handleSwipe9From(unsigned) {}

protected:
    void applyTileFrames(bool landscape) override;
};
