/*
 * Computes a desktop window's scale and where its panes go, from the window's size in pixels and
 * the phone screen's size in points. paneLayout floors the window size, takes its scale from
 * desktopScale, and then lays out a wall-only window, a side panel with a stage, or the phone
 * screens alone.
 */
#include "app/shell/DesktopLayout.h"

#include <algorithm>
#include <cmath>

namespace app {

double desktopScale(ui::Size window, ui::Size phone) {
    // A phone size of zero or less would divide by zero below, so the scale stays 1.
    if (phone.width <= 0 || phone.height <= 0) return 1;
    const double byHeight = window.height / phone.height;
    const double byWidth = kPanelShare * window.width / phone.width;
    // Example: a 1920x1080 window with a 375x812 phone gives byHeight 1.33 and byWidth
    // 0.2*1920/375 = 1.024, so s = 1.024, which rounds down to 1.0.
    const double s = std::clamp(std::min(byHeight, byWidth), 1.0, kMaxDesktopScale);
    // Down to a step of 0.05, so that text is drawn at a size the fonts like.
    return std::max(1.0, std::floor(s * 20 + 1e-9) / 20);
}

PaneLayout paneLayout(ui::Size window, ui::Size phone, bool panelHidden, bool wallOnly) {
    PaneLayout out;
    const double w = std::max(0.0, std::floor(window.width)), h = std::max(0.0, std::floor(window.height));
    const double s = desktopScale({w, h}, phone);
    if (wallOnly) {
        out.desktop = true;
        out.stage = ui::Rect(0, 0, w, h);
        out.stageScale = s;
        return out;
    }
    const double panel = std::round(phone.width * s);
    // The stage must keep kMinStageWidth points at this scale. At scale 1 with a 375-point phone,
    // a window narrower than 855 pixels shows the phone screens alone.
    if (w - panel >= kMinStageWidth * s) {
        out.desktop = true;
        out.stageScale = out.phoneScale = s;
        if (panelHidden) {
            out.stage = ui::Rect(0, 0, w, h);
        } else {
            out.phone = ui::Rect(0, 0, panel, std::round(phone.height * s));
            out.stage = ui::Rect(panel, 0, w - panel, h);
            // A foot is made only when the scaled phone is shorter than the window.
            if (out.phone.maxY() < h) out.foot = ui::Rect(0, out.phone.maxY(), panel, h - out.phone.maxY());
        }
        return out;
    }
    // The phone alone, as large as fits, in the middle.
    const double fit = std::max(0.25, std::min(w / phone.width, h / phone.height));
    const double pw = std::round(phone.width * fit), ph = std::round(phone.height * fit);
    out.phone = ui::Rect(std::floor((w - pw) / 2), std::floor((h - ph) / 2), pw, ph);
    out.phoneScale = fit;
    return out;
}

} // namespace app
