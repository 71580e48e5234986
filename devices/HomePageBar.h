// The button bar along the bottom of the home screen's pages (the device list, history and
// favourites): a dark strip kButtonsHeight high under the page's tree or table, holding buttons of
// 96 x 40 points with white bold titles on the bar's button picture. Main thread.
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/View.h"

#include <memory>
#include <string>

namespace homepage {

constexpr double kButtonsHeight = 58;

// Adds the strip to `page`; answers where it begins (the height left for the page's list).
double addButtonBar(ui::View& page);

// Adds a button to the bar at `x`, titled with the text of `titleKey` (dimmed while disabled),
// with the accessibility label `label`.
std::shared_ptr<ui::Button> addBarButton(ui::View& page, double x, const std::string& titleKey, const std::string& label);

} // namespace homepage
