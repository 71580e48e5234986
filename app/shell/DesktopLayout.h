// How a desktop window is shared between the phone screens and the stage: the phone screens keep
// their design in a side panel of phone width at the window's left, and the rest of the window is
// the stage (the live wall, or playback's picture and timeline). One scale serves both: the
// larger of 1 and what lets the panel take the window's height without taking more than a fifth
// of its width (at most 3), in steps of 0.05. A window with no room for a stage beside the panel
// (phone size) shows the phone screens alone, at the largest scale that fits, centred, as the
// phone program did. The panel can be hidden (the stage then takes the whole window); a window
// that shows only a wall (a second window) has no panel. Pure geometry, in the window's pixels.
#pragma once

#include "platform/ui/Types.h"

namespace app {

struct PaneLayout {
    // False: the phone screens alone (no room for a stage).
    bool desktop = false;
    // Where the phone screens are drawn and at how many pixels a point (empty when hidden).
    ui::Rect phone;
    double phoneScale = 1;
    // Where the stage is drawn and at how many pixels a point (empty in phone mode).
    ui::Rect stage;
    double stageScale = 1;
    // The panel's part under the phone screens (empty when there is none): drawn in the stage's
    // colour, so that the window holds no black hole.
    ui::Rect foot;
    // The stage's size in points.
    ui::Size stagePoints() const {
        return stage.isEmpty() ? ui::Size{} : ui::Size{stage.width() / stageScale, stage.height() / stageScale};
    }
    bool operator==(const PaneLayout&) const = default;
};

// A stage narrower than this (points) is no stage: the window shows the phone screens alone.
constexpr double kMinStageWidth = 480;
// The panel's share of the window's width at most, before the scale stops growing with the height.
constexpr double kPanelShare = 0.2;
constexpr double kMaxDesktopScale = 3;

// `window` in pixels; `phone` the phone screen's size in points as it stands (turned or not).
// `panelHidden`: the user hid the panel; `wallOnly`: a window that shows only a wall.
PaneLayout paneLayout(ui::Size window, ui::Size phone, bool panelHidden = false, bool wallOnly = false);

// The scale of a desktop window of that size: see above.
double desktopScale(ui::Size window, ui::Size phone);

} // namespace app
