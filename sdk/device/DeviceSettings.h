// Settings of one device object and its connections, settable so tests can shorten the time limits.
#pragma once

#include "sdk/protocol/channel/MainChannelSettings.h"
#include "sdk/protocol/media/MediaChannelSettings.h"

#include <chrono>
#include <memory>

namespace camera {
class WarmStreams;
}
namespace kry {
class RecordFolder;
}

// Time limits of a standard camera's RTSP streams.
struct CameraSettings {
    // The opening of a stream: connect, DESCRIBE (and its authentication), SETUP, PLAY.
    std::chrono::milliseconds openTimeout{8000};
    // A playing stream that brings no picture for this long is lost (a camera that hangs, a
    // cable pulled): its session ends and the device is reported lost.
    std::chrono::milliseconds stallTimeout{5000};
    // What a closed stream's TEARDOWN may take on the stream's own thread (closing itself never
    // waits).
    std::chrono::milliseconds closeGrace{300};
    // The SDK runtime's cache of streams kept from trials, which a login takes over (null: each
    // camera keeps its own). The registry fills it in.
    std::shared_ptr<camera::WarmStreams> warmStreams;
};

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
    CameraSettings camera;
    // Where the device's local recordings go: the SDK runtime's folder, which the registry fills
    // in (null: none, and local recordings cannot start).
    std::shared_ptr<const kry::RecordFolder> recordFolder;
};
