// DeviceEvent: everything a device reports, one type per kind of report with named fields, posted
// to the one sink its owner handed it (DeviceEventSink). The facade hands every device its own
// sink; whoever listens to the facade gets the same events and picks the ones it wants by type.
//
// The events are handed on during the call, not copied: a picture's planes, sound and alarm bytes
// and a record list are valid only until post() returns, except a picture's that it keeps itself
// (VideoPicture::keep). Threads: pictures and sound arrive on decoder threads, alarms on the
// receiving thread, record lists and configuration reports on the thread that asked for them,
// before the request returns.
#pragma once

#include "sdk/media/VideoPicture.h"
#include "sdk/protocol/DeviceConfig.h"
#include "sdk/protocol/DirInfo.h"

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace dev {

// How a live channel reaches the device.
struct LinkInfo {
    int connectionKind = 0; // 0 IP address, 1 P2P, 3 P2P device reached by direct TCP, else domain
    bool viaRelay = false;
    int bandWidth = 0; // class 0-7 (0 for TCP)
};

// One decoded live picture of a channel, and the channel's byte counter.
struct LivePicture {
    int devID = 0;
    int channel = 0;
    const VideoPicture& picture;
    LinkInfo link;
    uint64_t dataFlow = 0;
};

// One playback or zero-channel picture with its play position 0..1 (0 for the zero channel).
struct PlaybackPicture {
    int devID = 0;
    const VideoPicture& picture;
    double percent = 0;
};

enum class SoundSource { Live, Playback, Talk };

// 16-bit PCM. `channel` is the live channel (0 for playback and talk sound).
struct Sound {
    SoundSource source = SoundSource::Live;
    int devID = 0;
    int channel = 0;
    std::span<const uint8_t> pcm;
    int sampleRate = 0;
};

// An alarm: its type and the payload as the device sent it (the first 32-bit little-endian word is
// a channel bit mask).
struct Alarm {
    int devID = 0;
    int type = 0;
    std::span<const uint8_t> info;
};

// A record search's files in the device's order.
struct RecordList {
    int devID = 0;
    const std::vector<DirInfo>& files;
};

// Download progress 0..1.
struct DownloadProgress {
    int devID = 0;
    double percent = 0;
};

// One configuration answer; `kind` says which field holds it.
struct ConfigReport {
    enum class Kind {
        DeviceVersion,            // text
        BuildDate,                // text ("year-month-day", each "%i")
        AudioInCaps,              // number
        ExternAlarmAbility,       // flag
        MobilePushAbility,        // flag
        ZeroAbility,              // flag
        DeviceBaseConfig,         // baseConfig
        MobilePushEnable,         // flag
        MotionEventPushEnable,    // eventPush
        LostEventPushEnable,      // eventPush
        OcclusionEventPushEnable, // eventPush
        LocalEventPushEnable,     // eventPush
        CloudStorageConfig,       // cloud
    };
    Kind kind = Kind::DeviceVersion;
    int devID = 0;
    std::string text;
    int number = 0;
    bool flag = false;
    ::DeviceBaseConfig baseConfig{};
    ::EventPushEnable eventPush{};
    ::CloudStorageConfig cloud{};
};

using DeviceEvent =
    std::variant<LivePicture, PlaybackPicture, Sound, Alarm, RecordList, DownloadProgress, ConfigReport>;

} // namespace dev

// Where a device posts its events. post() may run on any thread, several at once.
class DeviceEventSink {
public:
    virtual ~DeviceEventSink() = default;
    virtual void post(const dev::DeviceEvent& event) = 0;
};
