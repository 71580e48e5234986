// What a device can do beyond logging in and playing its live streams, one interface per
// capability. A device hands out each one it has (Device::ptz(), ...) and null for the rest; a kind
// implements only what it has. The registry answers an operation of a capability the device lacks
// as every body below does: kResultNotSupported, or nothing for the void ones (a capability
// implemented in part keeps the same answers for the rest).
//
// Results and threads are the facade's (qxkry.h): any thread may call any operation; one that
// waits blocks its caller only.
#pragma once

#include "sdk/base/ResultCodes.h"
#include "sdk/protocol/DeviceConfig.h"
#include "sdk/protocol/DirInfo.h"

#include <cstdint>
#include <ctime>

// Separate connections for the live channels and an auxiliary one (playback, talk audio): the
// recorders' shape, which the cameras imitate so the screens drive both the same way. A device
// without them has nothing to connect: its channels are ready once it is logged in.
class ChannelLinks {
public:
    virtual ~ChannelLinks() = default;
    virtual int connectVideoToDevice_videoNum(int) { return kry::kResultNotSupported; }
    virtual void disconnectVideoFromDevice_videoNum(int) {}
    virtual int connectSubToDevice() { return kry::kResultNotSupported; }
    virtual void disconnectSubFromDevice() {}
    // Connection id of the channel's live connection; 0 when it has none.
    virtual int get_video_id_fromVideoNum(int) const { return 0; }
    // The auxiliary link's state (Device::kState*).
    virtual int get_sub_state() const { return 3; }
    virtual bool get_main_isProxy() const { return false; }
    virtual bool get_sub_isProxy() const { return false; }
    virtual bool get_video_isProxy_fromVideoNum(int) const { return false; }
};

// Recording live video into a file on this computer.
class LocalRecording {
public:
    virtual ~LocalRecording() = default;
    virtual int startRecord_videoNum(int) { return kry::kResultNotSupported; }
    virtual void stopRecord_videoNum(int) {}
};

// Pan, tilt and zoom, presets, cruises and patterns.
class PtzControl {
public:
    virtual ~PtzControl() = default;
    virtual int ptzControl_videoNum(int, int) { return kry::kResultNotSupported; }
    virtual int advancedPTZControl_videoNum(int, int, int) { return kry::kResultNotSupported; }
    // Whether the device offers it now (a camera says so of itself); the screens grey it when not.
    virtual bool ptzOffered() const { return true; }
};

// Two-way audio with the device.
class TalkChannel {
public:
    virtual ~TalkChannel() = default;
    virtual int requestVoiceTalk() { return kry::kResultNotSupported; }
    virtual int stopVoiceTalk() { return kry::kResultNotSupported; }
    virtual int sendVoiceTalkData(const uint8_t*, int) { return kry::kResultNotSupported; }
    virtual bool talkOffered() const { return true; }
};

// Recordings kept on the device: search, playback and download (and the local files of those).
class RecordedFiles {
public:
    virtual ~RecordedFiles() = default;
    virtual int searchVideoFile_videoNum(int, time_t, time_t) { return kry::kResultNotSupported; }
    virtual int searchDownloadVideoFile_videoNum(int, time_t, time_t) { return kry::kResultNotSupported; }
    virtual int requestVideoFile_videoNum(int, const DirInfo&) { return kry::kResultNotSupported; }
    virtual int requestDownloadVideoFile_videoNum(int, const DirInfo&) { return kry::kResultNotSupported; }
    virtual int stopVideoFile_videoNum(int) { return kry::kResultNotSupported; }
    virtual int stopVideoFileDown_videoNum(int) { return kry::kResultNotSupported; }
    virtual void pauseVideoFile() {}
    virtual void continueVideoFile() {}
    virtual void quickPlayVideoFile() {}
    virtual void slowPlayVideoFile() {}
    virtual void playVideoFile_videoNum(int, const DirInfo&, double) {}
    virtual int startFileRecord() { return kry::kResultNotSupported; }
    virtual void stopFileRecord() {}
    virtual int startDownRecord() { return kry::kResultNotSupported; }
    virtual void stopDownRecord() {}
    virtual bool recordingsOffered() const { return true; }
};

// The device's own settings, its clock, and what it says of itself.
class DeviceConfiguration {
public:
    virtual ~DeviceConfiguration() = default;
    virtual int searchDeviceVersionFromDevice() { return kry::kResultNotSupported; }
    virtual int searchSystemAttributeFromDevice() { return kry::kResultNotSupported; }
    virtual int searchDeviceAbilityFromDevice() { return kry::kResultNotSupported; }
    virtual int searchCaptureConfigFromDevice() { return kry::kResultNotSupported; }
    virtual int updateCaptureConfigFromDevice_audioEnable(const DeviceBaseConfig&) { return kry::kResultNotSupported; }
    virtual int searchMobilePushConfigFromDevice() { return kry::kResultNotSupported; }
    virtual int updateMobilePushConfigFromDevice_enable(bool) { return kry::kResultNotSupported; }
    virtual int searchMotionEventConfigFromDevice() { return kry::kResultNotSupported; }
    virtual int updateMotionEventConfigFromDevice_config(const EventPushEnable&) { return kry::kResultNotSupported; }
    virtual int searchLostEventConfigFromDevice() { return kry::kResultNotSupported; }
    virtual int updateLostEventConfigFromDevice_config(const EventPushEnable&) { return kry::kResultNotSupported; }
    virtual int searchOcclusionEventConfigFromDevice() { return kry::kResultNotSupported; }
    virtual int updateOcclusionEventConfigFromDevice_config(const EventPushEnable&) {
        return kry::kResultNotSupported;
    }
    virtual int searchLocalEventConfigFromDevice() { return kry::kResultNotSupported; }
    virtual int updateLocalEventConfigFromDevice_config(const EventPushEnable&) { return kry::kResultNotSupported; }
    virtual int searchCloudStorageConfigFromDevice() { return kry::kResultNotSupported; }
    virtual int updateCloudStorageConfigFromDevice_config(const CloudStorageConfig&) {
        return kry::kResultNotSupported;
    }
    virtual int updateDeviceDate_year(int, int, int, int, int, int) { return kry::kResultNotSupported; }
    // A camera that describes itself (an ONVIF camera): 1 with `details` filled, or a code.
    virtual int cameraDetails(CameraDetails&) { return kry::kResultNotSupported; }
};

// Alarms the device reports once asked to.
class AlarmEvents {
public:
    virtual ~AlarmEvents() = default;
    virtual int openAlarmToDevice_videoNum(int, int) { return kry::kResultNotSupported; }
    virtual int closeAlarmToDevice_videoNum(int, int) { return kry::kResultNotSupported; }
};

// The device-composed mosaic of its channels (the zero channel) and its remote keypad.
class MosaicKeypad {
public:
    virtual ~MosaicKeypad() = default;
    virtual int requestZeroVideo_param1(int, int) { return kry::kResultNotSupported; }
    virtual int stopZeroVideo() { return kry::kResultNotSupported; }
    virtual int startZeroRecord() { return kry::kResultNotSupported; }
    virtual void stopZeroRecord() {}
    virtual bool get_zeroVideo_devType() const { return false; }
    virtual int remoteKeyboard_button(int) { return kry::kResultNotSupported; }
};

namespace kry {
// The capability, or one that has nothing (every operation answers as for a device without it).
template <class Capability> Capability& presentOrAbsent(Capability* c) {
    static Capability absent;
    return c ? *c : absent;
}
} // namespace kry
