// Settings of one device object and its connections, settable so tests can shorten the time limits.
#pragma once

#include "sdk/protocol/channel/MainChannelSettings.h"
#include "sdk/protocol/media/MediaChannelSettings.h"

#include <chrono>

struct DeviceSettings {
    // Longest wait for a stream's first frame or the device's first talk audio.
    std::chrono::milliseconds firstFrameTimeout{10000};
    // A seek resumes the playback this long after it paused it.
    std::chrono::milliseconds seekResumeDelay{800};
    // Pause between heartbeats (101 sleeps of 0.1 s).
    std::chrono::milliseconds heartbeatPeriod{10100};
    // Pause between stopping the talk sender and telling the device the talk ends.
    std::chrono::milliseconds talkStopPause{500};
    MainChannelSettings main;
    MediaChannelSettings media;
};
