// A temporary home folder for the playback screens: Documents with fresh copies of the device-list
// and app-state database templates, installed as the app's home for the object's lifetime.
#pragma once

#include "support/TempHome.h"
#include "sdk/protocol/DeviceInfo.h"

#include <string>

namespace playbacktest {

class PlaybackHome {
public:
    PlaybackHome();
    ~PlaybackHome();
    bool ok() const { return m_ok; }
    std::string documents() const;
    // Adds a device to the local (or cloud) list; answers the record as stored, with its row id.
    DeviceInfo addDevice(const std::string& name, int channels, int port = 1, bool cloud = false);
    // Makes the home tab show the cloud list (true) or the local one.
    void setCloudList(bool cloud);

private:
    testsupport::TempHome m_home{"kry-playback"};
    bool m_ok = false;
};

}  // namespace playbacktest
