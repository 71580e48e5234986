// Helpers of the toolkit's screen tests: screenshots for a person to look at.
#pragma once

#include "platform/ui/TestDriver.h"

#include <string>

namespace kittest {

// Writes the driver's picture to <build>/screenshots/kit/<name>.png; answers the path ("" on failure).
std::string saveShot(ui::TestDriver& driver, const std::string& name);

}  // namespace kittest
