// Device: one configured device as the registry holds it, whatever its kind. Two kinds implement
// it: the maker's recorders (AVDevice: the maker's protocol over TCP or P2P, many channels, an
// auxiliary link for playback and talk) and standard cameras (camera::RtspCamera: one channel
// whose main and sub streams are RTSP addresses). The registry forwards every facade operation to
// the device of the devID through this interface, so the screens see both kinds through the same
// operations; an operation a kind has no use for answers kResultNotSupported (void ones do
// nothing), which the default bodies below do.
//
// Results and threads are the facade's (qxkry.h, FacadeOperations.h): any thread may call any
// operation; one that waits blocks its caller only.
#pragma once

#include "sdk/base/ResultCodes.h"
#include "sdk/protocol/DeviceConfig.h"
#include "sdk/protocol/DeviceInfo.h"
#include "sdk/protocol/DirInfo.h"

#include <cstdint>
#include <ctime>

class AVDeviceDelegate;

class Device {
public:
    // Connection states (the facade's link states).
    static constexpr int kStateConnecting = 0;
    static constexpr int kStateConnected = 1;
    static constexpr int kStateClosed = 2;
    static constexpr int kStateIdle = 3;

    virtual ~Device() = default;

    // kry::kDeviceKindRecorder or kry::kDeviceKindCamera.
    virtual int kind() const = 0;

    // Replaces the delegate; returns once no report to the previous one is still running on
    // another thread, and none reaches it afterwards.
    virtual void setDelegate(AVDeviceDelegate* delegate) = 0;

    // ---- Queries ----
    virtual int get_dev_id() const = 0;
    // The device's own record (a copy of the caller's, made at creation).
    virtual DeviceInfo& get_devInfo() = 0;
    virtual int get_dev_chnNum() const = 0;
    virtual int get_video_id_fromVideoNum(int videoNum) const = 0;
    virtual int get_main_state() const = 0;
    virtual int get_sub_state() const = 0;
    virtual int get_video_state_fromVideoNum(int videoNum) const = 0;
    // The channel's link reads closed because its stream ended by itself while the device still
    // answers (a camera's server at the end of its file).
    virtual bool get_streamEnded_fromVideoNum(int) const { return false; }
    // The device answers now (waits for it).
    virtual bool test_main_connect() = 0;
    virtual bool get_main_isProxy() const { return false; }
    virtual bool get_sub_isProxy() const { return false; }
    virtual bool get_video_isProxy_fromVideoNum(int) const { return false; }
    virtual bool get_zeroVideo_devType() const { return false; }
    virtual uint64_t get_videoDataFlow() = 0;
    virtual void setDevice_chnNum(int count) = 0;

    // ---- Login, links ----
    // The channel count, or a code.
    virtual int login_isHeart(bool isHeart) = 0;
    virtual void logout() = 0;
    // The add and modify screens' trial: what a login answers (the channel count or a code), and
    // for a camera also the first key frame of its stream; the device is left logged out.
    virtual int trialLogin() = 0;
    // After a login or trial refused with kResultCertificate: the SHA-256 fingerprint of the
    // certificate the device showed ("AB:CD:..."), when it showed one; what a user may trust.
    virtual std::string refusedCertificate() const { return {}; }
    virtual int connectVideoToDevice_videoNum(int videoNum) = 0;
    virtual void disconnectVideoFromDevice_videoNum(int videoNum) = 0;
    virtual int connectSubToDevice() = 0;
    virtual void disconnectSubFromDevice() = 0;

    // ---- Live streams, local recording ----
    virtual int requestVideoFromDevice_videoNum(int videoNum, int isSubStream) = 0;
    virtual int stopVideoFromDevice_videoNum(int videoNum, int isSubStream) = 0;
    virtual int stopAllVideoFromDevice() = 0;
    virtual int startRecord_videoNum(int videoNum) = 0;
    virtual void stopRecord_videoNum(int videoNum) = 0;

    // ---- Alarms, PTZ, keys ----
    virtual int openAlarmToDevice_videoNum(int, int) { return kry::kResultNotSupported; }
    virtual int closeAlarmToDevice_videoNum(int, int) { return kry::kResultNotSupported; }
    virtual int ptzControl_videoNum(int, int) { return kry::kResultNotSupported; }
    virtual int advancedPTZControl_videoNum(int, int, int) { return kry::kResultNotSupported; }
    virtual int remoteKeyboard_button(int) { return kry::kResultNotSupported; }

    // ---- Recorded files on the device ----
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

    // ---- Zero channel and talk ----
    virtual int requestZeroVideo_param1(int, int) { return kry::kResultNotSupported; }
    virtual int stopZeroVideo() { return kry::kResultNotSupported; }
    virtual int startZeroRecord() { return kry::kResultNotSupported; }
    virtual void stopZeroRecord() {}
    virtual int requestVoiceTalk() { return kry::kResultNotSupported; }
    virtual int stopVoiceTalk() { return kry::kResultNotSupported; }
    virtual int sendVoiceTalkData(const uint8_t*, int) { return kry::kResultNotSupported; }

    // ---- Configuration ----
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
