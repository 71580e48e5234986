// The rigs' way to make a device-session service: in the program only the composition root makes
// one (DeviceSessions::Key); a test's rig stands in for it.
#pragma once

#include "base/DeviceSessions.h"

namespace base {

struct DeviceSessionsTestKey {
    static DeviceSessions::Key key() { return DeviceSessions::Key(); }
};

} // namespace base
