// AVDevice: the SDK's object for one of the maker's recorders (the recorder kind of Device). It
// owns the device's connections: the
// control connection (login, heartbeat, every command), at most one auxiliary connection
// (playback, download, zero channel, the device's talk audio) and one live connection per
// channel; it logs in and out, starts and stops the streams, waits for their first frames, feeds
// local recordings, and relays every report of its connections to its delegate (the registry).
//
// Threads: any thread may call any operation; operations that wait block the caller only. The
// connection objects are held by shared ownership: the receiving thread routes bytes into copies
// taken under the locks, so closing a connection on another thread never frees an object under
// it. Locks are held for one field or list access, never across a connect, a send or a wait.
// One heartbeat thread runs per login of a device that is not a P2P device; a logout stops it.
#pragma once

#include "sdk/base/ListenerSlot.h"
#include "sdk/device/DeviceEvents.h"
#include "sdk/device/Device.h"
#include "sdk/device/DeviceSettings.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"
#include "sdk/protocol/DeviceInfo.h"
#include "sdk/protocol/DirInfo.h"
#include "sdk/protocol/channel/AVMainChannel.h"
#include "sdk/protocol/media/AVSubChannel.h"
#include "sdk/protocol/media/AVVideoChannel.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class AVDevice : public Device,
                 public ChannelLinks,
                 public LocalRecording,
                 public PtzControl,
                 public TalkChannel,
                 public RecordedFiles,
                 public DeviceConfiguration,
                 public AlarmEvents,
                 public MosaicKeypad,
                 private AVMainChannelDelegate,
                 private AVVideoChannelDelegate,
                 private AVSubChannelDelegate {
public:

    // Keeps a copy of the record (the device's own record, whose channel count a login rewrites).
    AVDevice(const DeviceInfo& info, int devID, DeviceSettings settings = {});
    // Closes every connection without sending anything; waits for callbacks under way.
    ~AVDevice() override;
    AVDevice(const AVDevice&) = delete;
    AVDevice& operator=(const AVDevice&) = delete;

    // Replaces the delegate. Returns once no report to the previous one is still running on
    // another thread (one on the calling thread itself is not waited for), and no report reaches
    // it afterwards: the registry may go once it has cleared the delegate.
    void setEventSink(DeviceEventSink* sink) override { m_delegate.set(sink); }
    int kind() const override { return kry::kDeviceKindRecorder; }
    // A recorder has every capability.
    ChannelLinks* links() override { return this; }
    LocalRecording* localRecording() override { return this; }
    PtzControl* ptz() override { return this; }
    TalkChannel* talk() override { return this; }
    RecordedFiles* recordings() override { return this; }
    DeviceConfiguration* configuration() override { return this; }
    AlarmEvents* alarms() override { return this; }
    MosaicKeypad* mosaic() override { return this; }

    // ---- Queries ----
    int get_dev_id() const override { return m_devID; }
    DeviceInfo& get_devInfo() override { return *m_devInfo; }
    bool get_dev_isSingle() const { return m_isSingle.load(); }
    int get_dev_chnNum() const override { return kry::intValue(m_devInfo->nChnNum()); }
    int get_main_id() const;
    int get_sub_id() const;
    int get_video_id_fromVideoNum(int videoNum) const override;
    bool check_video_id(int connId) const;
    int get_main_state() const override { return m_mainChannelState.load(); }
    int get_sub_state() const override { return m_subChannelState.load(); }
    int get_video_state_fromVideoNum(int videoNum) const override;
    bool test_main_connect() override;
    bool get_main_isProxy() const override;
    bool get_sub_isProxy() const override;
    bool get_video_isProxy_fromVideoNum(int videoNum) const override;
    void setDevice_chnNum(int count) override;
    // Entries of the channel-state table.
    int channelStateCount() const;

    // ---- Login and logout ----
    // The channel count, or -1/-2/-3 (connect), -4 (already logged in), -11, -12, -21..-24, -31, -32.
    int login_isHeart(bool isHeart) override;
    void logout() override;
    // A login without heartbeat, then a logout: the channel count, or the login's code.
    int trialLogin() override;
    int checkUserLimitFromDevice() { return 1; }
    bool heartbeatRunning() const;

    // ---- Connections ----
    int connectVideoToDevice_videoNum(int videoNum) override;
    void disconnectVideoFromDevice_videoNum(int videoNum) override;
    void disconnectAllVideoFromDevice();
    int connectSubToDevice() override;
    void disconnectSubFromDevice() override;

    // ---- Received bytes (receiving thread; routed by the registry) ----
    void processMainData(int connId, const uint8_t* data, int len);
    void processSubData(int connId, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                        uint16_t frame_type);
    void processVideoData(int connId, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                          uint16_t frame_type);
    // One whole live packet (0xbc) that a single-connection device sent on its control connection,
    // for the channel the packet names: handed to that channel's live object as stream bytes.
    // Dropped when the device is not single-connection or the channel is not connected.
    void processSingleVideoPacket(int connId, int videoNum, const uint8_t* pkt, int len);

    // ---- Live streams ----
    int requestVideoFromDevice_videoNum(int videoNum, int isSubStream) override;
    int stopVideoFromDevice_videoNum(int videoNum, int isSubStream) override;
    int stopAllVideoFromDevice() override;
    int stopVideoFromDevice() { return 1; }
    uint64_t get_videoDataFlow() override;

    // ---- Alarms, PTZ, keys ----
    int openAlarmToDevice_videoNum(int videoNum, int alarmType) override;
    int closeAlarmToDevice_videoNum(int videoNum, int alarmType) override;
    int ptzControl_videoNum(int videoNum, int ctrType) override;
    int advancedPTZControl_videoNum(int videoNum, int ctrType, int prm) override;
    int remoteKeyboard_button(int button) override;

    // ---- Recorded files ----
    int searchVideoFile_videoNum(int videoNum, time_t startTime, time_t endTime) override;
    int searchDownloadVideoFile_videoNum(int videoNum, time_t startTime, time_t endTime) override;
    int requestVideoFile_videoNum(int videoNum, const DirInfo& fileInfo) override;
    int requestDownloadVideoFile_videoNum(int videoNum, const DirInfo& fileInfo) override;
    int stopVideoFile_videoNum(int videoNum) override;
    int stopVideoFileDown_videoNum(int videoNum) override;
    void pauseVideoFile() override;
    void continueVideoFile() override;
    void quickPlayVideoFile() override;
    void slowPlayVideoFile() override;
    // Seek: pause, drop the queued pictures, jump to the position (0..1), and resume after the
    // seek delay unless a stop or a newer seek comes first.
    void playVideoFile_videoNum(int videoNum, const DirInfo& fileInfo, double percent) override;
    void controlVideoFileData_pauseOrNot(bool pause);

    // ---- Zero channel and talk ----
    int requestZeroVideo_param1(int param1, int param2) override;
    int stopZeroVideo() override;
    bool get_zeroVideo_devType() const override;
    int requestVoiceTalk() override;
    int stopVoiceTalk() override;
    int sendVoiceTalkData(const uint8_t* pcm, int len) override;

    // ---- Local recording: 1 recording, -1 nothing to record or the file could not be started ----
    int startRecord_videoNum(int videoNum) override;
    void stopRecord_videoNum(int videoNum) override;
    int startFileRecord() override;
    void stopFileRecord() override;
    int startZeroRecord() override;
    void stopZeroRecord() override;
    int startDownRecord() override;
    void stopDownRecord() override;

    // ---- Configuration: 1, -1 not logged in, -11 not sent, -12 no answer ----
    int searchDeviceVersionFromDevice() override;
    int searchSystemAttributeFromDevice() override;
    int searchDeviceAbilityFromDevice() override;
    int searchCaptureConfigFromDevice() override;
    int updateCaptureConfigFromDevice_audioEnable(const DeviceBaseConfig& config) override;
    int searchMobilePushConfigFromDevice() override;
    int updateMobilePushConfigFromDevice_enable(bool enable) override;
    int searchMotionEventConfigFromDevice() override;
    int updateMotionEventConfigFromDevice_config(const EventPushEnable& config) override;
    int searchLostEventConfigFromDevice() override;
    int updateLostEventConfigFromDevice_config(const EventPushEnable& config) override;
    int searchOcclusionEventConfigFromDevice() override;
    int updateOcclusionEventConfigFromDevice_config(const EventPushEnable& config) override;
    int searchLocalEventConfigFromDevice() override;
    int updateLocalEventConfigFromDevice_config(const EventPushEnable& config) override;
    int searchCloudStorageConfigFromDevice() override;
    int updateCloudStorageConfigFromDevice_config(const CloudStorageConfig& config) override;
    // 1, -1, or -2 when the request could not be sent.
    int updateDeviceDate_year(int year, int month, int day, int hour, int minute, int second) override;

    // ---- For tests and the registry ----
    std::shared_ptr<AVMainChannel> mainChannel() const;
    std::shared_ptr<AVSubChannel> subChannel() const;
    std::shared_ptr<AVVideoChannel> videoChannel(int videoNum) const;
    // The live channel whose own connection has this id (a table look-up; a walk only for an id
    // the table does not hold), or null.
    std::shared_ptr<AVVideoChannel> videoChannelForConnId(int connId) const;
    bool isFilePlaying() const { return m_isFilePlaying.load(); }
    const DeviceSettings& settings() const { return m_settings; }

private:
    class Heartbeat;
    class ResumeTimer;
    enum RecordKind { kRecordLive = 0, kRecordFile, kRecordZero, kRecordDown, kRecordKinds };

    std::vector<std::shared_ptr<AVVideoChannel>> videoList() const;
    void setChannelState(int videoNum, int state);
    // Takes the channel out of the channel list and the connection-id table (m_videoLock held).
    void eraseVideoLocked(const std::shared_ptr<AVVideoChannel>& v);
    void growChannelTable(int count);
    bool isOneChannelP2P() const;
    void closeVideoObject(const std::shared_ptr<AVVideoChannel>& v);
    void closeSubObject(const std::shared_ptr<AVSubChannel>& sub);
    void stopHeartbeat();
    void cancelResume();
    void resumeAfterSeek(uint64_t generation, int videoNum);
    // Starts the kind's recording; a channel above 0 is kept in its file.
    int startRecordKind(RecordKind kind, int channel = 0);
    // The running recording of that kind shows this channel.
    void labelRecording(RecordKind kind, int channel);
    void stopRecordKind(RecordKind kind);
    void pushRecord(RecordKind kind, const uint8_t* data, int len, int width, int height, int frameRate);
    template <class Op> int configCall(Op op);

    // AVMainChannelDelegate
    void didReceived_devUID(AVMainChannel*, const uint8_t* devUID, int length) override;
    void didReceived_userLimitData(AVMainChannel*, const uint8_t*, int) override {}
    void didReceived_alarmType(AVMainChannel*, int alarmType, const uint8_t* alarmInfo, int length) override;
    void didReceived_videoFileResult(AVMainChannel*, const std::vector<DirInfo>& files) override;
    void didReceived_deviceVersion(AVMainChannel*, const std::string& version) override;
    void didReceived_buildDate(AVMainChannel*, const std::string& buildDate) override;
    void didReceived_iAudioInCaps(AVMainChannel*, int iAudioInCaps) override;
    void didReceived_externAlarmAbility(AVMainChannel*, bool ability) override;
    void didReceived_mobilePushAbility(AVMainChannel*, bool ability) override;
    void didReceived_zeroAbility(AVMainChannel*, bool ability) override;
    void didReceived_deviceBaseConfig(AVMainChannel*, DeviceBaseConfig config) override;
    void didReceived_mobilePushEnable(AVMainChannel*, bool enable) override;
    void didReceived_motionEventPushEnable(AVMainChannel*, EventPushEnable config) override;
    void didReceived_lostEventPushEnable(AVMainChannel*, EventPushEnable config) override;
    void didReceived_occlusionEventPushEnable(AVMainChannel*, EventPushEnable config) override;
    void didReceived_localEventPushEnable(AVMainChannel*, EventPushEnable config) override;
    void didReceived_cloudStorageConfig(AVMainChannel*, CloudStorageConfig config) override;

    // AVVideoChannelDelegate
    void didReceivedVideoPicture(AVVideoChannel*, int videoNum, const VideoPicture& picture, int isP2P, int isProxy,
                                 int bandWidth, uint64_t dataFlow) override;
    void didReceivedRecordData(AVVideoChannel*, int videoNum, const uint8_t* data, int len, int width, int height,
                               int frameRate) override;
    void didReceivedAudioData(AVVideoChannel*, int videoNum, const uint8_t* pcm, int len, int sampleRate) override;

    // AVSubChannelDelegate
    void didReceivedVideoPicture(AVSubChannel*, const VideoPicture& picture, double percent) override;
    void didReceivedAudioData(AVSubChannel*, const uint8_t* pcm, int len, int sampleRate) override;
    void didReceivedRecordData(AVSubChannel*, const uint8_t* data, int len, int width, int height, int frameRate,
                               bool fromZero) override;
    void isPauseFileData(AVSubChannel*, bool pause) override;
    void didReceivedVideoDownData(AVSubChannel*, const uint8_t* data, int len, int width, int height,
                                  int frameRate, double percent) override;
    void didReceivedVoiceTalkData(AVSubChannel*, const uint8_t* pcm, int len, int sampleRate) override;

    const int m_devID;
    // The device's own record. The connection objects point at it; it is shared with the
    // heartbeat thread, whose connection object may briefly outlive the device.
    const std::shared_ptr<DeviceInfo> m_devInfo;
    const DeviceSettings m_settings;
    const int m_isP2PDev;
    std::atomic<bool> m_isSingle{false};
    std::atomic<bool> m_isResponse{false};
    ListenerSlot<DeviceEventSink> m_delegate;
    void post(const dev::DeviceEvent& event) {
        m_delegate.call([&](DeviceEventSink* s) { s->post(event); });
    }

    mutable std::mutex m_uidLock;
    std::array<uint8_t, 4> m_uid{};

    mutable std::mutex m_connLock; // the control and auxiliary connection fields
    std::shared_ptr<AVMainChannel> m_main_channel;
    std::shared_ptr<AVSubChannel> m_sub_channel;
    std::atomic<int> m_mainChannelState{kStateIdle};
    std::atomic<int> m_subChannelState{kStateIdle};

    mutable std::mutex m_videoLock;
    std::vector<std::shared_ptr<AVVideoChannel>> m_videoArray;
    // Live channels by the id of the connection they opened, for routing every received chunk.
    // An entry stays until its channel leaves the list; a look-up also checks that the channel
    // still holds that connection (a lost one has let it go).
    mutable std::unordered_map<int, std::shared_ptr<AVVideoChannel>> m_videoByConnId; // filled by look-ups too
    mutable std::mutex m_videoChannelStateLock;
    std::vector<int> m_videoChannelState;

    // Heartbeat of the current login.
    mutable std::mutex m_heartLock;
    std::shared_ptr<Heartbeat> m_heartbeat;

    // Playback and recording.
    std::atomic<int> m_videoFileChnNum{0};
    std::atomic<bool> m_isFilePlaying{false};
    std::atomic<bool> m_isZeroPlaying{false};
    std::atomic<int> m_record_videoNum{0};
    std::atomic<bool> m_isRecord{false};
    std::atomic<bool> m_isFileRecord{false};
    std::atomic<bool> m_isFileDownRecord{false};
    std::atomic<bool> m_isZeroRecord{false};
    std::mutex m_recordLock; // the recorders (one per kind, each made on first use)
    std::shared_ptr<RecordManager_qxkry> m_recordManager[kRecordKinds];

    std::unique_ptr<ResumeTimer> m_resume;
};
