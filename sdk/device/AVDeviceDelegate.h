// AVDeviceDelegate: what a device object of either kind reports to its owner (the registry). Each
// call names the device object and its devID first. Frames and sound arrive on decoder threads,
// alarms on the receiving thread, record lists and configuration reports on the calling thread
// before the request returns.
#pragma once

#include "sdk/media/VideoPicture.h"
#include "sdk/protocol/DeviceConfig.h"
#include "sdk/protocol/DirInfo.h"

#include <cstdint>
#include <string>
#include <vector>

class Device;

class AVDeviceDelegate {
public:
    virtual ~AVDeviceDelegate() = default;

    // Live video of a channel as the decoder made it (see VideoPicture), with the connection kind
    // (0 IP, 1 P2P, 3 P2P device reached by direct TCP, else domain), relay flag, bandwidth class
    // and byte counter. By default it is handed to didReceivedVideoData as RGB24.
    virtual void didReceivedVideoPicture(Device* device, int devID, int videoNum, const VideoPicture& picture,
                                         int isP2P, int isProxy, int bandWidth, uint64_t dataFlow) {
        thread_local std::vector<uint8_t> rgb;
        if (const uint8_t* p = packedRGB24(picture, rgb))
            didReceivedVideoData(device, devID, videoNum, p, picture.width, picture.height, isP2P, isProxy,
                                 bandWidth, dataFlow);
    }
    // The same as packed RGB24.
    virtual void didReceivedVideoData(Device* device, int devID, int videoNum, const uint8_t* rgb, int width,
                                      int height, int isP2P, int isProxy, int bandWidth, uint64_t dataFlow) = 0;
    // Live audio of a channel (16-bit PCM).
    virtual void didReceivedAudioData(Device* device, int devID, int videoNum, const uint8_t* pcm, int len,
                                      int sampleRate) = 0;
    // An alarm: the type and the payload as the device sent it. Optional.
    virtual void didReceivedAlarmType(Device* device, int devID, int alarmType, const uint8_t* alarmInfo,
                                      int length) {
        (void)device, (void)devID, (void)alarmType, (void)alarmInfo, (void)length;
    }
    // A playback or zero-channel picture with its play position (0 for the zero channel), as the
    // decoder made it. By default it is handed to didReceivedVideoFileData as RGB24.
    virtual void didReceivedVideoFilePicture(Device* device, int devID, const VideoPicture& picture,
                                             double percent) {
        thread_local std::vector<uint8_t> rgb;
        if (const uint8_t* p = packedRGB24(picture, rgb))
            didReceivedVideoFileData(device, devID, p, picture.width, picture.height, percent);
    }
    // The same as packed RGB24.
    virtual void didReceivedVideoFileData(Device* device, int devID, const uint8_t* rgb, int width, int height,
                                          double percent) = 0;
    // Playback or zero-channel audio.
    virtual void didReceivedAudioFileData(Device* device, int devID, const uint8_t* pcm, int len,
                                          int sampleRate) = 0;
    // Download progress (0..1).
    virtual void didReceivedVideoFileDownPercent(Device* device, int devID, double percent) = 0;
    // A record search's result (24-byte records in the device's order).
    virtual void didReceivedVideoFileResult(Device* device, int devID, const std::vector<DirInfo>& files) = 0;
    // The device's talk audio.
    virtual void didReceivedVoiceTalkData(Device* device, int devID, const uint8_t* pcm, int len,
                                          int sampleRate) = 0;

    // Configuration reports.
    virtual void didReceivedDeviceVersion(Device* device, int devID, const std::string& version) = 0;
    virtual void didReceivedBuildDate(Device* device, int devID, const std::string& buildDate) = 0;
    virtual void didReceivedAudioInCaps(Device* device, int devID, int audioInCaps) = 0;
    virtual void didReceivedExternAlarmAbility(Device* device, int devID, bool ability) = 0;
    virtual void didReceivedMobilePushAbility(Device* device, int devID, bool ability) = 0;
    virtual void didReceivedZeroAbility(Device* device, int devID, bool ability) = 0;
    virtual void didReceivedDeviceBaseConfig(Device* device, int devID, DeviceBaseConfig config) = 0;
    virtual void didReceivedMobilePushEnable(Device* device, int devID, bool enable) = 0;
    virtual void didReceivedMotionEventPushEnable(Device* device, int devID, EventPushEnable config) = 0;
    virtual void didReceivedLostEventPushEnable(Device* device, int devID, EventPushEnable config) = 0;
    virtual void didReceivedOcclusionEventPushEnable(Device* device, int devID, EventPushEnable config) = 0;
    virtual void didReceivedLocalEventPushEnable(Device* device, int devID, EventPushEnable config) = 0;
    virtual void didReceivedCloudStorageConfig(Device* device, int devID, CloudStorageConfig config) = 0;
};
