// The frames of a live player laid out as a wall on a stage of any size: its tiles in a square
// grid (1, 4, 9, 16, 25 or 36) over the stage less the strip at its bottom, the controls inside
// each tile, the strip's places (the tool bar, the play panel, the listen, favourite and close
// buttons, the rate) and the panels that open above it. Which walls a stage offers, and which
// stream a tile of a wall plays, are decided here too. Pure geometry: no view, no state.
#pragma once

#include "platform/ui/Types.h"

#include <array>
#include <optional>
#include <vector>

namespace live::wall {

// The tile counts of a wall, smallest first.
constexpr std::array<int, 6> kKinds{1, 4, 9, 16, 25, 36};
// The counts the phone's live view offers (the larger ones need a stage).
constexpr std::array<int, 4> kPhoneKinds{1, 4, 9, 16};
// The strip under the wall (points).
constexpr double kStripHeight = 44;
// Between two tiles (points).
constexpr double kGap = 2;
// The smallest tile, in pixels, of a wall of 25 or 36: a stage where they would be smaller does
// not offer them.
constexpr ui::Size kMinLargeTilePixels{192, 108};
// The width the strip's controls need before the rate text gets room of its own (points).
constexpr double kRateFrom = 1100;

// The side of the square grid of `tiles` (1 for 1, 2 for 4, ... 6 for 36).
int side(int tiles);
// Whether the count is one a wall shows.
bool isKind(int tiles);
// The wall's area in a stage of `stage` points: everything above the strip.
ui::Rect area(const ui::Size& stage);
// Tile n (1..tiles) of a wall of `tiles` over `area` (the wall's area in the player).
ui::Rect tile(int tiles, int n, const ui::Rect& area);
// Whether a stage whose wall area is `area` points, drawn at `scale` pixels a point, offers a
// wall of `tiles`: 1 to 16 always, 25 and 36 when each tile keeps kMinLargeTilePixels.
bool offers(int tiles, const ui::Size& area, double scale);
// The kinds a stage offers, smallest first.
std::vector<int> offered(const ui::Size& area, double scale);
// The wall for a number of channels: the smallest kind that shows them all, among those the stage
// offers (the largest offered when none does).
int kindFor(size_t channels, const ui::Size& area, double scale);

// The controls inside a tile of `size` points, as its layout names them.
struct TileParts {
    ui::Rect choose, activity, status, retry, add, rec;
};
TileParts parts(const ui::Size& size);

// What the live screen's own buttons at the strip's right end take (points): close, the alarm
// list, the tour and its interval; and what a window's buttons beside them take at most.
constexpr double kScreenButtons = 3 * (30 + 4) + 38 + 4;
constexpr double kWindowButtons = 2 * (30 + 4) + 4;

// The strip's places in a stage `width` points wide whose strip begins at `top`, with `reserve`
// points at its right end left for the screen's own buttons.
struct Strip {
    ui::Rect bar;       // the tool bar: its five tools, then the layout buttons
    ui::Rect play;      // the play panel: play, stop, main/sub
    ui::Rect listen, favourite, close;
    std::optional<ui::Rect> rate; // the rate text, where the strip has room for it
    ui::Rect panel;     // the channel and PTZ panels, opened above the strip at its left
    ui::Rect alarms;    // the alarm list, at the wall's right
};
Strip strip(double width, double top, double reserve);
// The x of layout button i (0 for one tile ...) in the tool bar of a wall, and tool button i's
// frame there (0 channels ... 4 record).
double layoutButtonX(int i);
ui::Rect toolButton(int i);
// The play panel's buttons: play, stop and the stream switch.
constexpr ui::Rect kPlayButton{4, 7, 44, 30}, kStopButton{50, 7, 44, 30}, kStreamSwitch{98, 7, 110, 30};

// Which stream the tiles of a wall play: chosen by the tile's size (automatic), or one for all.
enum class StreamPolicy { Automatic = 0, Main = 1, Sub = 2 };
// A tile at least this large (pixels) is taken to fit its channel's main picture while that
// picture's size is not known yet: it is larger than the sub pictures recorders and cameras send
// (CIF, nHD, at most VGA's width), so the sub stream would only be blown up there. A four-tile wall
// of a 1920x1080 window beside the panel has tiles of about 770x510.
constexpr ui::Size kMainWhenUnknown{640, 360};
// The stream (0 main, 1 sub) of a tile drawn at `tilePixels`, enlarged or not, showing a channel
// whose main picture is `mainPicture` (unknown until a main picture has been seen). Automatic: an
// enlarged tile or a wall of one plays the main stream; any other tile plays the main stream when
// the main picture fits inside it, or, while its size is unknown, when the tile is at least
// kMainWhenUnknown; else the sub stream. (Once the first main picture shows it larger than the
// tile, the tile goes to the sub stream.)
int streamFor(StreamPolicy policy, const ui::Size& tilePixels, std::optional<ui::Size> mainPicture, bool enlarged);

} // namespace live::wall
