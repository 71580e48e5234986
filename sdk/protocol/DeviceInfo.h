// The device record lives with the SDK's other neutral types (sdk/model); this name stays for the
// code that includes it from here.
#pragma once

#include "sdk/model/DeviceInfo.h"
