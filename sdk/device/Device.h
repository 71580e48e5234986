// Device: one configured device as the registry holds it, whatever its kind: the maker's
// recorders (AVDevice: the maker's protocol over TCP or P2P, many channels, an auxiliary link for
// playback and talk), stream cameras (camera::RtspCamera: one channel whose main and sub streams
// are RTSP addresses) and ONVIF cameras (camera::OnvifCamera). Every kind writes the twelve
// operations below that have no body: what it is, its record, logging in and out and its live
// streams. What it can do beyond that is reached through its capabilities (Capabilities.h),
// present or null: a kind implements only what it has, and the registry answers an operation of a
// capability the device lacks as not supported.
//
// Results and threads are the facade's (qxkry.h, FacadeOperations.h): any thread may call any
// operation; one that waits blocks its caller only.
#pragma once

#include "sdk/base/ResultCodes.h"
#include "sdk/device/Capabilities.h"
#include "sdk/protocol/DeviceInfo.h"

#include <atomic>
#include <cstdint>
#include <string>

class DeviceEventSink;

class Device {
public:
    // Connection states (the facade's link states).
    static constexpr int kStateConnecting = 0;
    static constexpr int kStateConnected = 1;
    static constexpr int kStateClosed = 2;
    static constexpr int kStateIdle = 3;

    virtual ~Device() = default;

    // ---- What every kind writes ----
    // kry::kDeviceKindRecorder, kDeviceKindCamera or kDeviceKindOnvif.
    virtual int kind() const = 0;
    // Where its events go (DeviceEvents.h); returns once no event to the previous sink is still
    // being posted on another thread, and none reaches it afterwards.
    virtual void setEventSink(DeviceEventSink* sink) = 0;
    virtual int get_dev_id() const = 0;
    // The device's own record (a copy of the caller's, made at creation).
    virtual DeviceInfo& get_devInfo() = 0;
    virtual int get_dev_chnNum() const = 0;
    // The control link's state and a live channel's (kState*).
    virtual int get_main_state() const = 0;
    virtual int get_video_state_fromVideoNum(int videoNum) const = 0;
    // The channel count, or a code.
    virtual int login_isHeart(bool isHeart) = 0;
    virtual void logout() = 0;
    // Logs out for good, as the registry does at its end: a login that starts afterwards is
    // refused, and one under way (a kind may check only before and after its waits) is logged
    // out again by the registry when it returns.
    void closeForGood() {
        m_closedForGood = true;
        logout();
    }
    bool closedForGood() const { return m_closedForGood.load(); }
    // The add and modify screens' trial: what a login answers (the channel count or a code), and
    // for a camera also the first key frame of its stream; the device is left logged out.
    virtual int trialLogin() = 0;
    // A channel's live stream (isSubStream: 0 main, 1 extra), opened until its first frame.
    virtual int requestVideoFromDevice_videoNum(int videoNum, int isSubStream) = 0;
    virtual int stopVideoFromDevice_videoNum(int videoNum, int isSubStream) = 0;

    // ---- Capabilities: this device's, or null ----
    virtual ChannelLinks* links() { return nullptr; }
    virtual LocalRecording* localRecording() { return nullptr; }
    virtual PtzControl* ptz() { return nullptr; }
    virtual TalkChannel* talk() { return nullptr; }
    virtual RecordedFiles* recordings() { return nullptr; }
    virtual DeviceConfiguration* configuration() { return nullptr; }
    virtual AlarmEvents* alarms() { return nullptr; }
    virtual MosaicKeypad* mosaic() { return nullptr; }
    // One of them, or one that has nothing: use(&Device::ptz).ptzControl_videoNum(...) answers
    // as for a device without PTZ when this one has none.
    template <class Capability> Capability& use(Capability* (Device::*capability)()) {
        return kry::presentOrAbsent((this->*capability)());
    }

    // ---- Optional, with what a kind without more to say answers ----
    // Stops every live stream of the device.
    virtual int stopAllVideoFromDevice() {
        for (int n = 1; n <= get_dev_chnNum(); ++n) stopVideoFromDevice_videoNum(n, 0);
        return 1;
    }
    // The channel's link reads closed because its stream ended by itself while the device still
    // answers (a camera's server at the end of its file).
    virtual bool get_streamEnded_fromVideoNum(int) const { return false; }
    // The device answers now (waits for it).
    virtual bool test_main_connect() { return get_main_state() == kStateConnected; }
    // The bytes its live streams carried.
    virtual uint64_t get_videoDataFlow() { return 0; }
    // The channel count a caller learned elsewhere.
    virtual void setDevice_chnNum(int) {}
    // After a login or trial refused with kResultCertificate: the SHA-256 fingerprint of the
    // certificate the device showed ("AB:CD:..."), when it showed one; what a user may trust.
    virtual std::string refusedCertificate() const { return {}; }

private:
    std::atomic<bool> m_closedForGood{false};
};
