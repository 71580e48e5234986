#include "liveview/GridFrames.h"

namespace live::gridframes {

namespace {

// The four-tile grid: portrait, landscape on a short screen, landscape on a tall one. The tiles'
// retry and add buttons sit centred on the spinner so they can be reached in landscape too.
struct Grid4 {
    ui::Rect multi, tiles[4], choose, activity, status, button;
};
const Grid4 kPortrait4{{0, 29, 320, 260},
                       {{2, 1, 157, 128}, {161, 1, 157, 128}, {2, 131, 157, 128}, {161, 131, 157, 128}},
                       {-1, -1, 159, 130},
                       {68, 54, 20, 20},
                       {0, 73, 158, 21},
                       {53, 39, 50, 50}};
const Grid4 kLandscapeShort4{{0, 0, 480, 300},
                             {{2, 1, 237, 148}, {241, 1, 237, 148}, {2, 151, 237, 148}, {241, 151, 237, 148}},
                             {-1, -1, 239, 150},
                             {110, 70, 20, 20},
                             {40, 95, 160, 20},
                             {95, 55, 50, 50}};
const Grid4 kLandscapeTall4{{0, 0, 568, 300},
                            {{2, 1, 281, 148}, {285, 1, 281, 148}, {2, 151, 281, 148}, {285, 151, 281, 148}},
                            {-1, -1, 283, 150},
                            {110, 70, 20, 20},
                            {40, 95, 160, 20},
                            {95, 55, 50, 50}};

// The enlarged picture: portrait, landscape short, landscape tall.
const FullFrames kFullPortrait{{2, 30, 316, 258}, {148, 126, 20, 20}, {79, 149, 160, 20}, {133, 111, 50, 50}};
const FullFrames kFullLandscapeShort{{0, 0, 480, 300}, {230, 150, 20, 20}, {160, 150, 160, 20}, {215, 85, 50, 50}};
const FullFrames kFullLandscapeTall{{0, 0, 568, 300}, {274, 150, 20, 20}, {204, 150, 160, 20}, {259, 85, 50, 50}};

// The sixteen-tile grid: tile size, column x and row y, the selection frame and the controls
// inside a tile. The landscape status texts, retry and add buttons sit outside the tile (x 1095),
// so a landscape grid shows pictures only.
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

double width(bool shortScreen) { return shortScreen ? 480 : 568; }

TileFrames tile4(int n, bool landscape, bool shortScreen) {
    const Grid4& g = !landscape ? kPortrait4 : shortScreen ? kLandscapeShort4 : kLandscapeTall4;
    return {g.tiles[(n - 1) % 4], g.choose, g.activity, g.status, g.button, g.button};
}

TileFrames tile9(int n, bool landscape, bool shortScreen) {
    // Portrait: 104 x 85 tiles; landscape: three columns across the screen's width, 98 high.
    const double w = landscape ? (shortScreen ? 158 : 187.3) : 104;
    const double h = landscape ? 98 : 85;
    const double xs[3] = {landscape ? 2.0 : 3.0, landscape ? (shortScreen ? 161 : 190.3) : 108.0,
                          landscape ? (shortScreen ? 320 : 378.6) : 213.0};
    const double ys[3] = {1, landscape ? 100.0 : 87.0, landscape ? 199.0 : 173.0};
    // In landscape the status text and the buttons leave the small tiles (out of view); the
    // spinner stays.
    TileFrames f;
    const int i = (n - 1) % 9;
    f.tile = ui::Rect(xs[i % 3], ys[i / 3], w, h);
    f.choose = landscape ? ui::Rect(-1, -1, w + 2, 100) : ui::Rect(-1, -1, 105, 86);
    f.activity = landscape ? ui::Rect(70, 45, 20, 20) : ui::Rect(45, 40, 20, 20);
    f.status = landscape ? ui::Rect(1095, 80, 160, 20) : ui::Rect(0, 50, 105, 20);
    f.retry = landscape ? ui::Rect(1095, 55, 50, 50) : ui::Rect(30, 25, 50, 50);
    f.add = landscape ? ui::Rect(1095, 55, 50, 50) : ui::Rect(0, 0, 105, 86);
    return f;
}

TileFrames tile16(int n, bool landscape, bool shortScreen) {
    const Grid16& g = !landscape ? kPortrait16 : shortScreen ? kLandscapeShort16 : kLandscapeTall16;
    const int i = (n - 1) % 16;
    return {ui::Rect(g.x[i % 4], g.y[i / 4], g.w, g.h), g.choose, g.activity, g.status, g.plus, g.add};
}

} // namespace

ui::Rect multi(int tiles, bool landscape, bool shortScreen) {
    if (tiles == 4) return (!landscape ? kPortrait4 : shortScreen ? kLandscapeShort4 : kLandscapeTall4).multi;
    return landscape ? ui::Rect(0, 0, width(shortScreen), 300) : ui::Rect(0, 29, 320, 260);
}

// The larger walls (25, 36) as an even grid over the grid's area; a stage lays them out itself.
static TileFrames tileEven(int tiles, int n, bool landscape, bool shortScreen) {
    const int side = tiles == 36 ? 6 : 5;
    const ui::Rect m = multi(tiles, landscape, shortScreen);
    const double w = (m.width() - 4 - (side - 1)) / side, h = (m.height() - 2 - (side - 1)) / side;
    const int i = n - 1;
    TileFrames f;
    f.tile = ui::Rect(2 + (i % side) * (w + 1), 1 + (i / side) * (h + 1), w, h);
    f.choose = ui::Rect(-1, -1, w + 1, h + 1);
    f.activity = ui::Rect((w - 20) / 2, (h - 20) / 2, 20, 20);
    f.status = ui::Rect(0, h / 2, w, 14);
    f.retry = ui::Rect((w - 26) / 2, (h - 26) / 2, 26, 26);
    f.add = ui::Rect(0, 0, w, h);
    return f;
}

TileFrames tile(int tiles, int n, bool landscape, bool shortScreen) {
    if (n < 1 || n > tiles) return {};
    if (tiles == 25 || tiles == 36) return tileEven(tiles, n, landscape, shortScreen);
    if (tiles == 9) return tile9(n, landscape, shortScreen);
    if (tiles == 16) return tile16(n, landscape, shortScreen);
    return tile4(n, landscape, shortScreen);
}

FullFrames full(bool landscape, bool shortScreen) {
    return !landscape ? kFullPortrait : shortScreen ? kFullLandscapeShort : kFullLandscapeTall;
}

} // namespace live::gridframes
