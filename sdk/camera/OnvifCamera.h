// OnvifCamera: a camera (or a recorder of video inputs) that speaks ONVIF: the ONVIF kind of
// Device. The record gives its address (ipaddr, nPort, 80 when none; https) and account; everything else
// is asked of the camera at each login: its clock (the offset its password digests need), its
// services, its video sources and their profiles, and the RTSP address of each source's main and
// sub profile (its largest and smallest H.264/H.265 ones).
//
// One channel per video source. A channel's streams are played by a camera::RtspCamera of their
// own (RTP over RTSP over TCP, the same account), so live video, sound, snapshots and local
// recording are those of a stream camera, and a stream the camera ends while it still answers
// reads as ended on its channel (get_streamEnded_fromVideoNum); this object numbers their reports
// by channel.
//
// What else the facade's operations mean for it:
// - PTZ: a direction or zoom press is a ContinuousMove on the channel's main profile followed by a
//   Stop a step later; preset N calls or sets the camera's preset named "N" (a camera's own presets
//   without such a name are called by their place in its list). Cruise and pattern, and PTZ on a
//   camera without the service, answer kResultNotSupported.
// - alarms: while any alarm type is subscribed, a PullPoint subscription (renewed before it ends)
//   brings motion (type 2), tampering (4) and digital input (1) events as alarms whose payload is
//   the channel bit mask of the source they name.
// - recorded files (a camera that offers the recording search and replay services, "search" in its
//   abilities): a search lists the recorded spans of the channel's recording as files, and they
//   play, seek and download through RTSP replay (OnvifPlayback.h); without the services a search
//   answers kResultNotSupported. Fast and slow play stay at normal speed (the player greys them).
// - talk (a camera whose profiles carry an audio output, "talk" in its abilities): the back channel
//   of the first channel's main profile when it has one, else of the first profile that has one
//   (BackChannel.h), on the record's account; the microphone's blocks go to it as G.711.
// - updateDeviceDate sets the camera's clock; cameraDetails answers what the camera says of itself.
//   Both work whether or not the camera is logged in (a client of their own when it isn't). Setting
//   the clock of a camera that refuses the account while its clock is far off tries a digest on its
//   time and then one on ours; kResultRefused when it refuses both.
//
// The account goes only to the camera's own host (the one its record names, or the address that
// name was reached at): a stream, talk or replay address the camera gives on another host is
// opened without it, and when that host asks for one the answer is kResultOtherHost (the
// trial's learned record then names the stream's address).
//
// A login's failures: kResultTcpFailed (unreachable, no answer), kResultRefused (user or password),
// kResultClockOffset (refused with the clock too far off, or beyond what this clock holds),
// kResultNotOnvif, kResultAnswerTooLarge, kResultNoVideoProfile, kResultCertificate,
// kResultOtherHost. The password is never logged: addresses are logged without credentials.
#pragma once

#include "sdk/base/ListenerSlot.h"
#include "sdk/device/Device.h"
#include "sdk/device/DeviceSettings.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace onvif {
class OnvifClient;
struct ClientOptions;
struct Error;
} // namespace onvif

namespace camera {

class RtspCamera;
class OnvifPlayback;
class BackChannel;

std::shared_ptr<Device> makeOnvifCamera(const DeviceInfo& info, int devID, const DeviceSettings& settings);

// The facade's code for an ONVIF client error.
int onvifResultCode(const onvif::Error& e);

// An ONVIF camera has every capability but the mosaic and keypad; whether it offers PTZ, talk and
// recordings it says of itself (the record's abilities, then what a login learns), and an
// operation of a service it lacks answers kResultNotSupported.
class OnvifCamera : public Device,
                    public ChannelLinks,
                    public LocalRecording,
                    public PtzControl,
                    public TalkChannel,
                    public RecordedFiles,
                    public DeviceConfiguration,
                    public AlarmEvents {
public:
    OnvifCamera(const DeviceInfo& info, int devID, DeviceSettings settings);
    ~OnvifCamera() override;
    OnvifCamera(const OnvifCamera&) = delete;
    OnvifCamera& operator=(const OnvifCamera&) = delete;

    int kind() const override { return kry::kDeviceKindOnvif; }
    void setEventSink(DeviceEventSink* sink) override { m_delegate.set(sink); }
    ChannelLinks* links() override { return this; }
    LocalRecording* localRecording() override { return this; }
    PtzControl* ptz() override { return this; }
    TalkChannel* talk() override { return this; }
    RecordedFiles* recordings() override { return this; }
    DeviceConfiguration* configuration() override { return this; }
    AlarmEvents* alarms() override { return this; }
    bool ptzOffered() const override { return m_offersPtz.load(); }
    bool talkOffered() const override { return m_offersTalk.load(); }
    bool recordingsOffered() const override { return m_offersSearch.load(); }

    int get_dev_id() const override { return m_devID; }
    DeviceInfo& get_devInfo() override { return *m_devInfo; }
    int get_dev_chnNum() const override;
    int get_video_id_fromVideoNum(int videoNum) const override;
    int get_main_state() const override;
    int get_sub_state() const override { return m_subState.load(); }
    int get_video_state_fromVideoNum(int videoNum) const override;
    // The channel's stream ended by itself while the camera still answers (its stream camera's).
    bool get_streamEnded_fromVideoNum(int videoNum) const override;
    bool test_main_connect() override;
    uint64_t get_videoDataFlow() override;

    int login_isHeart(bool isHeart) override;
    void logout() override;
    int trialLogin() override;
    std::string refusedCertificate() const override;
    int connectVideoToDevice_videoNum(int videoNum) override;
    void disconnectVideoFromDevice_videoNum(int videoNum) override;
    int connectSubToDevice() override;
    void disconnectSubFromDevice() override;

    int requestVideoFromDevice_videoNum(int videoNum, int isSubStream) override;
    int stopVideoFromDevice_videoNum(int videoNum, int isSubStream) override;
    int stopAllVideoFromDevice() override;
    int startRecord_videoNum(int videoNum) override;
    void stopRecord_videoNum(int videoNum) override;

    int openAlarmToDevice_videoNum(int videoNum, int alarmType) override;
    int closeAlarmToDevice_videoNum(int videoNum, int alarmType) override;
    int ptzControl_videoNum(int videoNum, int ctrType) override;
    int advancedPTZControl_videoNum(int videoNum, int ctrType, int prm) override;
    // Recorded files: the recording search and replay services (OnvifPlayback.h).
    int searchVideoFile_videoNum(int videoNum, time_t startTime, time_t endTime) override;
    int searchDownloadVideoFile_videoNum(int videoNum, time_t startTime, time_t endTime) override;
    int requestVideoFile_videoNum(int videoNum, const DirInfo& fileInfo) override;
    int requestDownloadVideoFile_videoNum(int videoNum, const DirInfo& fileInfo) override;
    int stopVideoFile_videoNum(int videoNum) override;
    int stopVideoFileDown_videoNum(int videoNum) override;
    void pauseVideoFile() override;
    void continueVideoFile() override;
    void playVideoFile_videoNum(int videoNum, const DirInfo& fileInfo, double percent) override;
    int startFileRecord() override;
    void stopFileRecord() override;
    // Talk over the camera's audio back channel: 1, kResultNotOnline (not logged in),
    // kResultNotSupported (no profile with an audio output, or no back channel in its stream), or
    // the back channel's code.
    int requestVoiceTalk() override;
    int stopVoiceTalk() override;
    int sendVoiceTalkData(const uint8_t* pcm, int len) override;
    int startDownRecord() override;
    void stopDownRecord() override;
    // The year is the facade's: years since 2000. The date is this computer's local time.
    int updateDeviceDate_year(int year, int month, int day, int hour, int minute, int second) override;
    int cameraDetails(CameraDetails& details) override;

    // The device service address (no credentials).
    std::string deviceUrl() const { return m_deviceUrl; }
    // The events subscription is running (an alarm type is subscribed and the camera has the service).
    bool eventsRunning() const;

private:
    struct Channel;
    struct Relay;

    // Connects a new client and learns the channels (stream addresses of each source). 1 or a code.
    int learn(bool trial);
    // A channel's stream opening result: a refusal by a host other than the camera's (which never
    // gets the account) is kResultOtherHost.
    int streamResult(const Channel& c, int code) const;
    std::shared_ptr<Channel> channel(int videoNum) const;
    // What the playback of a channel's recordings needs: the client, its source, the account.
    struct PlaybackSource;
    bool playbackSource(int videoNum, PlaybackSource& out) const;
    std::shared_ptr<onvif::OnvifClient> client() const;
    // A new client for this camera (not connected), with the options made of the settings and
    // record, or with these.
    onvif::ClientOptions clientOptions() const;
    std::shared_ptr<onvif::OnvifClient> newClient() const;
    std::shared_ptr<onvif::OnvifClient> newClient(const onvif::ClientOptions& options) const;
    // The logged-in client, else a new one connected for one question; null with `code` set when
    // the camera can't be reached or refuses.
    std::shared_ptr<onvif::OnvifClient> clientForQuestion(int& code) const;
    void startEvents();
    void stopEvents();
    void eventLoop(std::shared_ptr<onvif::OnvifClient> events);

    const int m_devID;
    const std::shared_ptr<DeviceInfo> m_devInfo;
    const DeviceSettings m_settings;
    const std::string m_deviceUrl;
    ListenerSlot<DeviceEventSink> m_delegate;

    std::atomic<int> m_mainState{kStateIdle};
    std::atomic<int> m_subState{kStateIdle};
    // What it offers: from the record's abilities, then from each login (talk from a trial's).
    std::atomic<bool> m_offersPtz{false}, m_offersTalk{false}, m_offersSearch{false};

    mutable std::mutex m_lock; // the fields below
    bool m_loggedIn = false;
    uint64_t m_loginEpoch = 0;
    std::shared_ptr<onvif::OnvifClient> m_client;
    std::vector<std::shared_ptr<Channel>> m_channels;
    std::vector<std::string> m_sourceTokens; // by channel
    bool m_hasPtz = false, m_hasEvents = false;
    std::string m_refusedCertificate; // of the last login refused for its certificate

    const std::unique_ptr<OnvifPlayback> m_playback;

    std::mutex m_talkLock;
    std::shared_ptr<BackChannel> m_talk; // the open (or opening) talk

    // The event subscription.
    mutable std::mutex m_eventLock;
    std::condition_variable m_eventCv;
    unsigned m_alarmTypes = 0; // bit per subscribed alarm type
    bool m_eventStop = false;
    std::shared_ptr<onvif::OnvifClient> m_eventClient;
    std::thread m_eventThread;
};

} // namespace camera
