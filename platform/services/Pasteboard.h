// The general pasteboard lives with the views (text fields copy and paste through it); the share
// sheet and the other services use it by this name.
#pragma once

#include "platform/ui/Pasteboard.h"

namespace svc {

using Pasteboard = ui::Pasteboard;

} // namespace svc
