// ZeroChannelLink: what the zero-channel mosaic screen and the remote keypad screen share, apart
// from their views: bringing the device up (login, auxiliary connection, channel pre-connects,
// online state), the mosaic sizes, the capability gate and its version and build-date rules.
// Blocking: run on a worker thread.
#pragma once

#include "liveview/StatusKeyTable.h"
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

class ZeroChannelLink {
public:
    // show: told each step's result (on this thread; hand it to the main thread yourself).
    // leaving: checked between steps. isCloudList: which device list holds the record.
    // keepAlive: held by the channel pre-connect blocks until they end (the screen that owns
    // the facade's use, so it is not torn down under them).
    ZeroChannelLink(qxkry* sdk, int devID, DeviceInfo info, bool isCloudList, std::shared_ptr<void> keepAlive = {})
        : m_sdk(sdk), m_devID(devID), m_info(std::move(info)), m_isCloudList(isCloudList),
          m_keepAlive(std::move(keepAlive)) {}

    // Logs the device in when its control connection is not up, opens the auxiliary connection
    // and pre-connects the channels. Answers the last step's result (above 0: the device is up);
    // `show` is told the login and auxiliary steps that ran.
    int bringUp(bool reconnect, const std::function<void(StatusStep, int)>& show);

    // Waits while a link state reads 0 (connecting), at most `limitMs`; the last state.
    static int waitWhileConnecting(const std::function<int()>& state, int limitMs = 10000);

private:
    void writeOnlineState(bool online);

    qxkry* m_sdk;
    int m_devID;
    DeviceInfo m_info;
    bool m_isCloudList;
    std::shared_ptr<void> m_keepAlive;
};

} // namespace live
