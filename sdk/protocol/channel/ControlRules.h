// Small pure rules of the control connection, kept apart so that they can be tested byte by byte.
#pragma once

#include "sdk/model/PtzCodes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace control {

// The random value of a login challenge text: the part between the end of "random=" and the
// beginning of the "&&authorityType" that follows it. False when either marker is missing.
bool challengeRandom(std::string_view text, std::string& random);

// True for the addresses that a P2P device's status may name but that are not worth a direct TCP
// attempt: "0.0.0.0" and the private ranges 10/8, 172.16/12 and 192.168/16 (by text prefix).
bool isPrivateOrUnset(std::string_view ip4address);

// The control codes of the advanced PTZ requests, as the device object is given them (the
// device-neutral kry::PtzCode), and the codes that go on the wire for them.
using kry::PtzCode;
using kry::kPtzCallPreset;
using kry::kPtzSetPreset;
using kry::kPtzCallCruise;
using kry::kPtzStopCruise;
using kry::kPtzCallPattern;
using kry::kPtzStopPattern;
enum PtzWireCode : int {
    kPtzWireCruise = 15,      // both cruise requests go out as this code ...
    kPtzCruiseStart = 76,     // ... with this third parameter to start
    kPtzCruiseStop = 96,      // ... or this one to stop
};

// The parameters of an advanced PTZ request for a control code (read as a signed byte) and its one
// parameter. False when nothing is to be sent for that code.
struct AdvancedPtz {
    int code = 0;
    int prm1 = 0;
    int prm2 = 0;
    int prm3 = 0;
};
bool advancedPtzMapping(int ctrType, int prm, AdvancedPtz& out);

// False for the device types without a zero channel (246, 249, 252).
bool isZeroChannelType(int devType);

} // namespace control
