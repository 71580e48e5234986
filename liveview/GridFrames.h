// The frames of the live players' grids in portrait and landscape, for the short and the tall
// screen: where each tile sits in the grid of 4, 9 or 16 tiles and where its controls sit in it,
// and the enlarged picture (the full view) with its controls. The short and tall portrait values
// are the layout resources' own; landscape has no resource of its own and lives here.
#pragma once

#include "platform/ui/Types.h"

namespace live::gridframes {

struct TileFrames {
    ui::Rect tile, choose, activity, status, retry, add;
};

struct FullFrames {
    ui::Rect full, activity, status, retry;
};

// The grid's area in the player.
ui::Rect multi(int tiles, bool landscape, bool shortScreen);
// Tile n (1..tiles) of a grid of 4, 9 or 16 tiles, and its controls inside it.
TileFrames tile(int tiles, int n, bool landscape, bool shortScreen);
// The enlarged picture (and the one-tile player's picture).
FullFrames full(bool landscape, bool shortScreen);

} // namespace live::gridframes
