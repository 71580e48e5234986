// ZeroChannelLink: what the zero-channel mosaic screen and the remote keypad screen share, apart
// from their views: bringing the device up (through the device-session service), the status
// display over their picture, the mosaic sizes, the capability gate and its version and
// build-date rules. bringUpDevice blocks: run it on a worker thread.
#pragma once

#include "base/StatusKeyTable.h"
#include "base/DeviceSessions.h"
#include "sdk/device/facade/qxkry.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class ActivityIndicator;
class Button;
class Label;
}

namespace live {

// The one-picture status display both screens show over their picture: a spinner, a status label
// and a retry button (any of them may be missing from a layout).
struct LinkStatusDisplay {
    ui::ActivityIndicator* activity = nullptr;
    ui::Label* label = nullptr;
    ui::Button* retry = nullptr;

    void busy() const;    // spinner and "connecting"; no retry
    void playing() const; // nothing over the picture
    // A failed step (code below 1) stops the spinner, shows its text when the table has one and
    // offers the retry; answers the key shown. A success changes nothing.
    std::optional<std::string> failed(StatusStep step, int code) const;
};

// The mosaic size as the screen keeps it (1..4) and the pictures per page it asks for.
struct ZeroMosaicMode {
    static int pictures(int mode); // 1, 4, 9, 16; 0 for another mode
    // The first mode by the device's channel count: 1 -> 1, 4 -> 2, 8 -> 3, any other -> 4.
    static int firstMode(int channels);
    // The keypad's mosaic: 1 -> 1, 4 -> 4, 8 -> 9, any other count -> 16 pictures.
    static int keypadPictures(int channels);
};

// The capability answers of one device.
struct ZeroCapability {
    bool zeroAbility = false;
    std::string version;   // the device's version text
    std::string buildDate; // "year-month-day"
};

// Whether a device may show the mosaic: it reported the ability, or its type allows the zero
// channel and its version passes ("1.6.0000.S": S above 1 for an address or domain device; above
// 3, or 3 with a build date on or after 2014-5-15, for a P2P device). Dates are compared as dates.
bool zeroChannelAllowed(const ZeroCapability& cap, bool typeAllows, bool isP2P);
// "2014-5-15" -> {2014, 5, 15}; nothing for a text that is not three numbers.
std::optional<std::array<int, 3>> parseBuildDate(const std::string& text);

// Brings the device up for one of the two screens through the device-session service: `show` is
// told each login or auxiliary result and the failure that ended it (on this thread; hand it to
// the main thread yourself). `hold` is kept by the channel pre-connects until they end (the screen,
// so the facade's user is not torn down under them). Answers the bring-up's code (above 0: up).
int bringUpDevice(base::DeviceSessions& sessions, int devID, bool isCloudList, bool reconnect,
                  std::function<bool()> leaving, const std::function<void(StatusStep, int)>& show,
                  std::shared_ptr<void> hold);

} // namespace live
