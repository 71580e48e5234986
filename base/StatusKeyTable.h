// StatusKeyTable: which message a failed connection step shows. Each step of bringing a picture up
// (login, auxiliary connection, live connection, stream request, and the mosaic request of the
// zero-channel screen) maps its negative result code to a string-table key. Two variants: the
// tiles of the multi-tile players, and the screens that show one picture.
#pragma once

#include "base/DeviceSessions.h"

#include <optional>
#include <string>

enum class StatusStep {
    Login,
    SubConnect,   // the device's auxiliary connection
    VideoConnect, // a channel's live connection
    Request,      // a live (or recorded) stream request
    ZeroRequest,  // the device-composed mosaic request (one-picture screens only)
};

// The step of a device bring-up as the status tables name it.
inline StatusStep statusStepOf(base::SessionStep step) {
    return step == base::SessionStep::Login ? StatusStep::Login : StatusStep::SubConnect;
}

class StatusKeyTable {
public:
    // The key a tile shows for the step's result, or nothing when the step shows no message for
    // it (success, and a 0 from a live connect or a stream request).
    static std::optional<std::string> tileKey(StatusStep step, int code);
    // The key a one-picture view shows; nothing when the code is 0 or above, or when the view
    // keeps its "connecting" text and only offers the retry button.
    static std::optional<std::string> singleKey(StatusStep step, int code);
};
