// Comparing what the X server shows of a window with a picture the program drew off screen.
#pragma once

#include "platform/media/Image.h"
#include "support/XSession.h"

#include <string>

namespace windowtest {

// The share of pixels whose colour differs by more than `tolerance` in a channel (the renderers
// smooth edges and text each their own way); 1 when the sizes differ.
double differing(const testsupport::ScreenPixels& shown, const rt::Image& expected, int tolerance = 40);

// The share of pixels of `shown` that are black (nothing drawn there).
double blackShare(const testsupport::ScreenPixels& shown);

// The X server (with its window manager) that this process's own SDL windows go to: started at
// the first call and kept until the process ends, since SDL's video, once up, stays with the
// server it found (quitting it unloads Mesa's driver, whose allocations the leak checker can then
// no longer tell from ours). Null, with `why`, when it can't be had (the test then skips).
testsupport::XSession* sessionForThisProcess(std::string* why);

// Saves what the server showed as <build>/screenshots/window/<name>.png for a person to look at;
// the path, or "" when it could not be written.
std::string save(const testsupport::ScreenPixels& shown, const std::string& name);

} // namespace windowtest
