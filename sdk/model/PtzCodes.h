// The control codes of the advanced PTZ requests (presets, cruises, patterns) as a device object of
// any kind is given them (read as a signed byte): what the facade's PTZ operations pass on.
#pragma once

namespace kry {

enum PtzCode : int {
    kPtzCallPreset = 16,
    kPtzSetPreset = 17,
    kPtzCallCruise = -1,
    kPtzStopCruise = -2,
    kPtzCallPattern = 47,
    kPtzStopPattern = 48,
    // The channel's home position (no parameter): an ONVIF camera's GotoHomePosition. The
    // recorders' protocol has no home command: a recorder calls its preset 1 instead.
    kPtzGoHome = -3,
};

} // namespace kry
