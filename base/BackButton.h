// The back button that pushed screens carry on the left of their navigation bar: 48 x 30 points,
// the picture "navi_back.png", the text of "back" in Helvetica-Bold 12; it (and Escape) pops the
// screen.
#pragma once

#include "platform/ui/kit/ViewController.h"

namespace shell {

ui::BarButtonItem backButtonItem(ui::ViewController& screen);

} // namespace shell
