// qxkry: the device SDK as the screens see it, and the only SDK header they include besides the
// records and settings it exposes (the kinds' table, sdk/kinds/KindTable.h, comes with it). The
// composition root constructs one on its settings, which make its SDK runtime (the network layer,
// the P2P client, the decoder lock, the warm streams, the recordings folder, the devIDs:
// SdkRuntime.h, the SDK's own), and hands it to the services and screens; nothing fetches it from anywhere else. It owns the device
// registry and listens to the runtime's network layer. Every device operation names the device by
// the devID that devmanager_createDevice_deviceInfo handed out (1, 2, 3 ... in each runtime) and
// is handed on unchanged; the P2P rendezvous and LAN search operations go to the network layer.
//
// Results: a positive value is success (1, a channel count, a connection id or a devID); the
// negative codes: -1 the P2P client is not online / no control connection / nothing playing,
// -2 P2P connection failed / channel not connected / no auxiliary connection, -3 TCP connection or
// name lookup failed / PTZ on a channel that is not playing / talk block not encodable, -4 already
// logged in or not logged in / request not sent, -11 send failed, -12 no answer in time,
// -21 wrong password / channel already connected / talk refused, -22 account locked, -23 no such
// user, -24 user already logged in, -31 new challenge, -32 challenge without text, -100 no device
// with that devID (or no device created for that DeviceInfo). A standard camera (DeviceInfo::kind
// "1") answers with the same codes where they fit (-3 the camera can't be reached, -12 no answer or
// no first key frame in time, -21 user or password refused) and these of its own: -41 the stream's
// path does not exist, -42 its video is neither H.264 nor H.265, -43 its address is not a stream
// address, -44 its rtsps:// certificate (or an ONVIF camera's HTTPS one) is refused, -45 an
// operation the camera doesn't have: a stream camera has no PTZ, talk, keypad, mosaic, recorded
// files or device settings; an ONVIF camera has no talk, keypad or mosaic, and answers PTZ,
// recorded files and settings where it offers those services. For a devID without a device every
// operation answers -100, except the yes/no queries (devmanager_test_mainIsConnected, the three
// relay queries, zeroVideo_get_zeroVideo_devType), which answer yes, devmanager_setDevice_devID
// (no), devmanager_get_devInfo_fromDevID (nothing) and devmanager_getVideoDataFlow_devID (0).
//
// Threads: operations run on the caller's thread and block as long as the device exchange below
// them (a wait polls up to 10 s), so call them from worker threads, never from the main thread.
// Callbacks never arrive on the main thread: frames and sound on decoder threads, alarms on the
// network receiving thread, LAN answers on the LAN receiving thread, record lists and
// configuration answers on the calling thread before the call returns. A listener that changes
// views hands that work to the main thread itself.
//
// Listener slots hold one listener each, not owned. Setting or clearing a slot returns only when
// no callback is still running in the previous listener (except one running on the calling thread
// itself), so a screen that clears its slot is never called afterwards and may go. Consequently a
// callback must never wait for the thread that clears its slot (for example a frame callback
// waiting on the main thread while the main thread clears the slot): hand work over without
// waiting for it, or clear the slot from another thread.
#pragma once

#include "sdk/device/DeviceEvents.h"
#include "sdk/kinds/KindTable.h"
#include "sdk/media/VideoPicture.h"
#include "sdk/protocol/DeviceConfig.h"
#include "sdk/protocol/DeviceInfo.h"
#include "sdk/protocol/DirInfo.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class qxkry;
class SdkRuntime;
struct qxkrySettings;

// What a device can do beyond live video, snapshots and local recording. The screens grey the
// rest, saying why: a standard camera's stream carries none of it.
struct DeviceAbilities {
    bool talk = true;
    bool ptz = true;
    bool mosaic = true;       // the device-composed zero channel
    bool keypad = true;
    bool recordSearch = true; // recordings kept on the device, searched and played back
    bool settings = true;     // the device's own settings
};

// Every device's events arrive as one type (DeviceEvents.h) at the event listener
// (setEventListener), which picks what it wants by type. The two listeners below are the same
// events told one callback per kind, for listeners written that way.
//
// Media, alarms, record lists, download progress and talk audio. Buffers are valid only during the
// call, except a picture's that it keeps itself (VideoPicture::keep).
class qxkryDelegate_devmanager {
public:
    virtual ~qxkryDelegate_devmanager() = default;
    // Calls the callback of the event's kind (configuration answers are not this listener's).
    void deliver(qxkry* sdk, const dev::DeviceEvent& event);
    // One decoded live frame as the decoder made it: its 4:2:0 planes where it decoded those, which
    // a listener may keep without a copy, else packed RGB24 (see VideoPicture). The other values as
    // for didReceivedVideoData, which is called with the frame as packed RGB24 unless this is
    // overridden.
    virtual void didReceivedVideoPicture(qxkry* sdk, int devID, int videoNum, const VideoPicture& picture, int isP2P,
                                         int isProxy, int bandWidth, uint64_t dataFlow) {
        thread_local std::vector<uint8_t> rgb;
        if (const uint8_t* p = packedRGB24(picture, rgb))
            didReceivedVideoData(sdk, devID, videoNum, p, picture.width, picture.height, isP2P, isProxy, bandWidth,
                                 dataFlow);
    }
    // One playback or zero-channel picture the same way; didReceivedVideoFileData unless overridden.
    virtual void didReceivedVideoFilePicture(qxkry* sdk, int devID, const VideoPicture& picture, double percent) {
        thread_local std::vector<uint8_t> rgb;
        if (const uint8_t* p = packedRGB24(picture, rgb))
            didReceivedVideoFileData(sdk, devID, p, picture.width, picture.height, percent);
    }
    // One decoded live frame: packed RGB24 (width x height x 3 bytes); isP2P is the kind of the
    // channel's connection (0 IP address, 1 P2P, 3 P2P device reached by direct TCP, other values
    // domain name); isProxy 1 through the relay; bandWidth the class 0-7 (0 for TCP); dataFlow the
    // channel's byte counter.
    virtual void didReceivedVideoData(qxkry* sdk, int devID, int videoNum, const uint8_t* rgb, int width, int height,
                                      int isP2P, int isProxy, int bandWidth, uint64_t dataFlow) = 0;
    // Live audio: 16-bit PCM.
    virtual void didReceivedAudioData(qxkry* sdk, int devID, int videoNum, const uint8_t* pcm, int length,
                                      int sampleRate) = 0;
    // One alarm: its type and payload as the device sent it (the first 32-bit little-endian word is
    // a channel bit mask).
    virtual void didReceivedAlarmType(qxkry* sdk, int devID, int alarmType, const uint8_t* alarmInfo,
                                      int length) = 0;
    // One playback or zero-channel picture (RGB24) with its play position 0..1 (0 for the zero channel).
    virtual void didReceivedVideoFileData(qxkry* sdk, int devID, const uint8_t* rgb, int width, int height,
                                          double percent) = 0;
    // Playback or zero-channel audio (16-bit PCM).
    virtual void didReceivedAudioFileData(qxkry* sdk, int devID, const uint8_t* pcm, int len, int sampleRate) = 0;
    // Download progress 0..1.
    virtual void didReceivedVideoFileDownPercent(qxkry* sdk, int devID, double percent) = 0;
    // A record search's files, 24 bytes each, in the device's order.
    virtual void didReceivedVideoFileResult(qxkry* sdk, int devID, const std::vector<DirInfo>& files) = 0;
    // The device's audio during a talk (16-bit PCM).
    virtual void didReceivedVoiceTalkData(qxkry* sdk, int devID, const uint8_t* pcm, int length,
                                          int sampleRate) = 0;
};

// Configuration answers, each on the thread that called the matching deviceSetting_ operation.
// All optional.
class qxkryDelegate_devconfig {
public:
    virtual ~qxkryDelegate_devconfig() = default;
    // Calls the callback of a configuration answer's kind; other events are not this listener's.
    void deliver(qxkry* sdk, const dev::DeviceEvent& event);
    virtual void didReceivedDeviceVersion(qxkry*, int /*devID*/, const std::string& /*version*/) {}
    // "year-month-day", each "%i".
    virtual void didReceivedBuildDate(qxkry*, int /*devID*/, const std::string& /*buildDate*/) {}
    virtual void didReceivedAudioInCaps(qxkry*, int /*devID*/, int /*audioInCaps*/) {}
    virtual void didReceivedExternAlarmAbility(qxkry*, int /*devID*/, bool /*ability*/) {}
    virtual void didReceivedMobilePushAbility(qxkry*, int /*devID*/, bool /*ability*/) {}
    virtual void didReceivedZeroAbility(qxkry*, int /*devID*/, bool /*ability*/) {}
    virtual void didReceivedDeviceBaseConfig(qxkry*, int /*devID*/, DeviceBaseConfig /*config*/) {}
    virtual void didReceivedMobilePushEnable(qxkry*, int /*devID*/, bool /*enable*/) {}
    virtual void didReceivedMotionEventPushEnable(qxkry*, int /*devID*/, EventPushEnable /*config*/) {}
    virtual void didReceivedLostEventPushEnable(qxkry*, int /*devID*/, EventPushEnable /*config*/) {}
    virtual void didReceivedOcclusionEventPushEnable(qxkry*, int /*devID*/, EventPushEnable /*config*/) {}
    virtual void didReceivedLocalEventPushEnable(qxkry*, int /*devID*/, EventPushEnable /*config*/) {}
    virtual void didReceivedCloudStorageConfig(qxkry*, int /*devID*/, CloudStorageConfig /*config*/) {}
};

// LAN search answers, on the LAN receiving thread. Optional.
class qxkryDelegate_broadcast {
public:
    virtual ~qxkryDelegate_broadcast() = default;
    virtual void didReceivedTCPDeviceIP(qxkry*, const std::string& /*ip*/, int /*port*/) {}
    // An ONVIF camera answered the search's WS-Discovery probe: its name (from its scopes; may be
    // empty) and the host and port of its device service. Each camera once per search.
    virtual void didReceivedOnvifCamera(qxkry*, const std::string& /*name*/, const std::string& /*host*/,
                                        int /*port*/) {}
    // The search's WS-Discovery probe could not be sent (no route for it on this network, say):
    // no ONVIF camera will answer this search. `why` is for logs.
    virtual void didFailOnvifSearch(qxkry*, const std::string& /*why*/) {}
};

class qxkry {
public:
    // A facade on the runtime (held for as long as the facade is not released): the network
    // layer's listener, with an empty registry whose devices are made with the runtime's parts.
    // Nothing is sent.
    explicit qxkry(std::shared_ptr<SdkRuntime> runtime);
    // The same on a runtime of its own, made on these settings.
    explicit qxkry(const qxkrySettings& settings);
    // Releases it (see release) first.
    ~qxkry();
    qxkry(const qxkry&) = delete;
    qxkry& operator=(const qxkry&) = delete;

    // Releases the registry with every device object and lets go of the runtime; no logout or
    // stop command goes to a device. Every device is logged out here first (as a delete does), so
    // the operations still running end without waiting on the network, and they finish before the
    // registry goes; from the moment this is called, operations answer -100, false, nothing or 0,
    // the network operations as a layer that cannot search and is offline; the listener slots keep
    // working (no callback comes once it returned). A second call does nothing. Must not be called
    // from a callback.
    void release();
    // The first half of release, for a caller that must not wait on anything (the application's
    // end, on its main thread): from now on operations answer as on a released facade, and every
    // device is logged out, trials too, so that the operations still running (a login under way,
    // a stream opening, a device's answer awaited) end without waiting on the network, their time
    // limits notwithstanding. Nothing is sent that a logout doesn't send. Returns once the logouts
    // are done, which wait for no device; release then completes the release.
    void beginRelease();
    // A release has been completed.
    bool released() const;
    // Finishes the file of every local recording still running (live, playback and download
    // recordings alike), so that what was recorded stays playable when the application ends.
    // Answers how many were finished. Nothing is sent to any device.
    int finishRecordings();
    // The folder the next recordings of this facade's runtime go to (an absolute path), as the
    // application's settings change; empty: "Record" under the Documents folder of the settings.
    // A recording already running stays where it is. Any thread; a released facade too.
    void setRecordFolder(const std::string& folder);

    // ---- Without an instance ----
    // The recordings folder under a Documents folder: "Record" under `documentsDir`, "" when that
    // is empty: where recordings go while no other folder is chosen (setRecordFolder), and where
    // earlier versions kept them. devmanager_get_recordPath answers the folder they go to now.
    static std::string recordPathFor(const std::string& documentsDir);
    // The SDK's diagnostics: written to stderr only while the log is verbose (errors always are).
    // It starts verbose only when the environment variable KRY_VERBOSE is set to anything but ""
    // or "0"; configureLog makes it verbose when `args` hold "--verbose" or KRY_VERBOSE asks for
    // it, and quiet otherwise. Any thread.
    static void configureLog(const std::vector<std::string>& args);
    // One diagnostic line under the facade's tag (written only while the log is verbose).
    static void logDiagnostic(const std::string& line);
    // What a device of that record's kind can do (DeviceAbilities), before it is created.
    static DeviceAbilities deviceAbilities(const DeviceInfo& info);
    // A typed stream camera's address taken apart (StreamAddressParts, sdk/kinds/KindTable.h: the
    // stream camera kind's splitAddress; valid is false for anything that is not an rtsp:// or
    // rtsps:// address). Other kinds' addresses are their descriptors' to split.
    static StreamAddressParts splitStreamAddress(const std::string& typed);

    // ---- Listener slots ----
    // Every device event (DeviceEvents.h), on the threads the events say.
    DeviceEventSink* eventListener() const;
    void setEventListener(DeviceEventSink* listener);
    qxkryDelegate_devmanager* delegate_devmanager() const;
    void setDelegate_devmanager(qxkryDelegate_devmanager* listener);
    qxkryDelegate_devconfig* delegate_devconfig() const;
    void setDelegate_devconfig(qxkryDelegate_devconfig* listener);
    qxkryDelegate_broadcast* delegate_broadcast() const;
    void setDelegate_broadcast(qxkryDelegate_broadcast* listener);

    // ---- devmanager_: device lifecycle, connections, live video, PTZ, keypad, alarms ----
    // What the created device of the devID can do: each ability is a capability it has and offers
    // (an ONVIF camera's PTZ, talk and recordings as the camera says of itself). Nothing without a
    // device, or on a released facade. Waits for nothing: the main thread may ask.
    std::optional<DeviceAbilities> devmanager_deviceAbilities_devID(int devID);
    // devID of the created device with the same store row id (as a number) and UID (exact text), or -100.
    int devmanager_get_devID_fromDeviceInfo(const DeviceInfo& info);
    // A copy of the device's own record (its channel count follows the last login), or nothing.
    std::optional<DeviceInfo> devmanager_get_devInfo_fromDevID(int devID);
    // A heartbeat was answered (waits for it).
    bool devmanager_test_mainIsConnected(int devID);
    // The folder local recordings are written to (the one chosen, else "Record" under the
    // Documents folder of the settings; empty when neither was given).
    std::string devmanager_get_recordPath();
    // Trial login of a record (add and modify screens): the channel count, or the login's code. A
    // camera's trial DESCRIBEs its main stream and waits for the first key frame (-12 when none
    // comes in time).
    int devmanager_addDevice_deviceInfo(const DeviceInfo& info);
    // The same trial, and after a successful one what the device learned of itself copied into
    // `learned`: the channel count; for an ONVIF camera (kind "2": ipaddr and nPort name its device
    // service, 80 when no port) also its first channel's stream addresses and its abilities (caps);
    // for a stream camera (kind "1") its transport (an automatic one as what worked, see
    // kry::kTransportAutoUdp). A stream camera's own codes: -41 no such path, -42 a video codec
    // not played, -43 not a stream address, -51 no video, -52 the transport refused, -53 the stream
    // is on another host that asks for the password (never sent there), -54 an answer larger or
    // with more streams than taken. An ONVIF camera's own codes: -46 not an ONVIF device, -47 no H.264/H.265 profile, -48 the
    // password refused while the camera's clock is too far off for its digest. After -44 (its
    // HTTPS certificate can't be verified, or isn't the one trusted for it) `learned` holds the
    // refused certificate's SHA-256 fingerprint (certificate()) when the camera showed one: what the
    // user may choose to trust (the record's certificate()). -55: an answer too large to read.
    // After -56 (its stream is on another host, which asked for the password that only the camera
    // itself is sent) `learned` holds that stream's address (mainAddress(), no credentials).
    int devmanager_trialDevice_deviceInfo(const DeviceInfo& info, DeviceInfo& learned);
    // Sets the clock of a device not added yet (the add and modify screens' offer after -48) to
    // this computer's time: 1, -21 when the camera refuses (its password check refused both a
    // digest on its own time and one on ours), or the code of what else failed.
    int devmanager_setClock_deviceInfo(const DeviceInfo& info);
    // The new devID; nothing is sent.
    int devmanager_createDevice_deviceInfo(const DeviceInfo& info);
    void devmanager_deleteDevice_devID(int devID);

    // ---- The device operations: connections, live video, PTZ, keypad, alarms, playback_,
    // zeroVideo_, voiceTalk_, deviceSetting_ (FacadeOperations.h says what each does) ----
#define KRY_REGISTRY_OP(Ret, name, params, args) Ret name params;
#define KRY_DEVICE_OP(kind, Ret, name, params, args, call) Ret name params;
#include "sdk/device/facade/FacadeOperations.h"
#undef KRY_REGISTRY_OP
#undef KRY_DEVICE_OP

    // ---- broadcast_: LAN search; answers through the broadcast listener ----
    // 1 when the recorders' search went out, 0 when it could not be (no socket, or no route for
    // its broadcast). A WS-Discovery probe for ONVIF cameras goes out with it either way
    // (qxkrySettings' lan.onvifProbe...), its answers arriving within its wait; one that can't be
    // sent is reported by didFailOnvifSearch.
    int broadcast_startSearchDevices();
    void broadcast_stopSearchDevices();

    // ---- p2pserver_: the P2P rendezvous client ----
    // 1 online; 0 a connect is already under way or the server did not answer.
    int p2pserver_sdk_init();
    // 1 online, 2 offline, 3 connecting; does not block.
    int return_p2pserver_status();
    // "ip:port" of the rendezvous server in use; empty before the first successful connect.
    std::string getP2PServerIPAddr();
    int p2pserver_reconnect();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
