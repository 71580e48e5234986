// AVMainChannel: a device's control connection. It opens the connection (P2P by UID with a direct
// TCP shortcut, TCP to an IP address, TCP to a domain name's first address), logs in (plain or
// challenge-response), sends heartbeats and every command, dispatches the device's replies,
// searches recordings page by page, sends talk audio, and reads and writes the device's settings.
//
// Threads: callers (the device object's worker threads and its heartbeat thread) send and wait;
// the thread that delivers the connection's bytes (the TCP reader or a P2P client thread) calls
// processMainData, which dispatches replies, stores answers and wakes the waiting callers. Every
// send goes out whole under one lock, so requests of different threads never interleave. Waits
// last at most MainChannelSettings::answerTimeout (10 s) and end as soon as their answer arrives;
// closing the connection (delete_connection, from any thread) ends every wait in progress at once
// with the wait's failure code.
// Delegate calls of the receiving thread (login id, user limit, alarms) are made under the
// connection's reassembly lock only (one packet at a time, in order), never under the lock the
// waiting requests share; search results and configuration reports reach the delegate on the
// calling thread before the call returns.
#pragma once

#include "sdk/base/ListenerSlot.h"
#include "sdk/protocol/ConfigJson.h"
#include "sdk/protocol/DeviceConfig.h"
#include "sdk/protocol/DeviceInfo.h"
#include "sdk/protocol/DirInfo.h"
#include "sdk/protocol/channel/MainChannelSettings.h"
#include "sdk/protocol/channel/DeviceConnect.h"
#include "sdk/protocol/channel/DeviceLink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class qxnet;
class AVMainChannel;
class AVTalkSendQueue;

class AVMainChannelDelegate {
public:
    virtual ~AVMainChannelDelegate() = default;

    // The 4-byte login id of a successful login (receiving thread).
    virtual void didReceived_devUID(AVMainChannel* channel, const uint8_t* devUID, int length) = 0;
    // The payload of a user-limit answer (receiving thread).
    virtual void didReceived_userLimitData(AVMainChannel* channel, const uint8_t* data, int length) = 0;
    // An alarm notification (receiving thread). Optional: the default ignores it.
    virtual void didReceived_alarmType(AVMainChannel* channel, int alarmType, const uint8_t* alarmInfo,
                                       int length) {
        (void)channel, (void)alarmType, (void)alarmInfo, (void)length;
    }
    // The result of a record search (searching thread, before the search returns).
    virtual void didReceived_videoFileResult(AVMainChannel* channel, const std::vector<DirInfo>& files) = 0;

    // Configuration reports (calling thread, before the query returns).
    virtual void didReceived_deviceVersion(AVMainChannel* channel, const std::string& version) = 0;
    virtual void didReceived_buildDate(AVMainChannel* channel, const std::string& buildDate) = 0;
    virtual void didReceived_iAudioInCaps(AVMainChannel* channel, int iAudioInCaps) = 0;
    virtual void didReceived_externAlarmAbility(AVMainChannel* channel, bool ability) = 0;
    virtual void didReceived_mobilePushAbility(AVMainChannel* channel, bool ability) = 0;
    virtual void didReceived_zeroAbility(AVMainChannel* channel, bool ability) = 0;
    virtual void didReceived_deviceBaseConfig(AVMainChannel* channel, DeviceBaseConfig config) = 0;
    virtual void didReceived_mobilePushEnable(AVMainChannel* channel, bool enable) = 0;
    virtual void didReceived_motionEventPushEnable(AVMainChannel* channel, EventPushEnable config) = 0;
    virtual void didReceived_lostEventPushEnable(AVMainChannel* channel, EventPushEnable config) = 0;
    virtual void didReceived_occlusionEventPushEnable(AVMainChannel* channel, EventPushEnable config) = 0;
    virtual void didReceived_localEventPushEnable(AVMainChannel* channel, EventPushEnable config) = 0;
    virtual void didReceived_cloudStorageConfig(AVMainChannel* channel, CloudStorageConfig config) = 0;
};

class AVMainChannel {
public:
    // Connection kinds (connectionKind()).
    static constexpr int kKindIp = control::kKindIp;
    static constexpr int kKindP2P = control::kKindP2P;
    static constexpr int kKindP2PDirect = control::kKindP2PDirect;

    // The record is not owned and must outlive the connection; a successful login writes its
    // nChnNum. Opens nothing.
    explicit AVMainChannel(DeviceInfo* devInfo, MainChannelSettings settings = {});
    // Stops the talk sender and closes the connection. The owner stops routing received bytes to
    // the object before releasing it.
    ~AVMainChannel();
    AVMainChannel(const AVMainChannel&) = delete;
    AVMainChannel& operator=(const AVMainChannel&) = delete;

    // Replaces the delegate. Returns once no call into the previous one is still running on
    // another thread (a call on the calling thread itself is not waited for), and no call reaches
    // it afterwards: the owner may go once it has cleared the delegate.
    void setDelegate(AVMainChannelDelegate* delegate) { m_delegate.set(delegate); }
    AVMainChannelDelegate* delegate() const { return m_delegate.get(); }

    // ---- Connection ----
    // The connection id (> 0); -1 the P2P client is not online; -2 the P2P connection failed;
    // -3 the TCP connection or the name lookup failed (also: no usable address or port).
    int create_connection();
    // Closes the connection through the family that opened it; nothing when none is open.
    void delete_connection();
    // Sends one whole request: the bytes sent, or the multiplexer's negative send result.
    int send_command_data(const uint8_t* data, int len);
    // Received bytes of the connection (receiving thread).
    void processMainData(int connId, const uint8_t* data, int len);

    int conn_id() const { return m_link.id(); }
    int connectionKind() const { return m_link.kind(); }
    bool get_isProxy() const { return m_link.relayed(); }
    bool get_isZeroChannel() const;
    int deviceType() const { return m_devType.load(); }
    const MainChannelSettings& settings() const { return m_settings; }

    // ---- Exchanges that wait ----
    // 1, 2, 3 success; 11-14 refused; 21 new challenge; 22 challenge without (usable) text;
    // -3 no answer in time; or a negative send result.
    int loginToDevice();
    int heartbeatToDevice();        // 1, -3, or a send result
    int checkUserLimitFromDevice(); // 1, -3, or a send result
    // 1 (results delivered), -3, or a send result. Times are moments; the device gets the local
    // calendar fields. A day's search pages through the recorder's list until it has no more (see
    // runSearch) and delivers the files of the end's day, clipped to it (RecordListWindow).
    int searchVideoFile_videoNum(int videoNum, time_t startTime, time_t endTime);
    int searchDownloadVideoFile_videoNum(int videoNum, time_t startTime, time_t endTime);
    int requestVoiceTalk(); // 1 accepted, 11 refused, -3, or a send result

    // ---- Commands without a wait: 1, or the negative send result ----
    int requestVideoFromDevice_videoNum(int videoNum, int isSubStream);
    int stopVideoFromDevice_videoNum(int videoNum, int isSubStream);
    int stopAllVideoFromDevice();
    int openAlarmToDevice_videoNum(int videoNum, int alarmType);
    int closeAlarmToDevice_videoNum(int videoNum, int alarmType);
    int sendPTZControlToDevce_videoNum(int videoNum, int ctrType);
    int sendAdvancedPTZControlToDevce_videoNum(int videoNum, int ctrType, int prm);
    int sendRemoteKeyboard_button(int button);
    int requestVideoFile_videoNum(int videoNum, const DirInfo& fileInfo);
    int requestDownloadVideoFile_videoNum(int videoNum, const DirInfo& fileInfo);
    int stopVideoFile_videoNum(int videoNum);
    int controlVideoFile_videoNum(int videoNum, int isPause);
    int controlVideoFileByFileLen_videoNum(int videoNum, uint32_t fileLength);
    int requestZeroVideo_param1(int param1, int param2);
    int stopZeroVideo();
    int stopVoiceTalk();
    int requestVoiceData();
    int stopVoiceData();

    // ---- Talk sending ----
    // Creates the paced talk sender when there is none; deleteTalkSendQueue stops and releases it
    // (no frame is sent on its behalf once it returns).
    void createTalkSendQueue();
    void deleteTalkSendQueue();
    bool hasTalkSendQueue() const;
    // One block of 8 kHz 16-bit mono PCM: encoded to G.711 A-law, packed into one "QXAV" frame and
    // queued. 1 when queued; -3 when the block could not be encoded or packed, or the frame was
    // dropped (a block other than 640 bytes, or no talk sender).
    int sendVoiceTalkData(const uint8_t* pcm, int len);
    // The talk sender's paced frame: sent as a 0x1d talk-audio request.
    void didReceivedAudioData(AVTalkSendQueue* queue, const uint8_t* frame, int len);

    // ---- Device configuration: 1, -3 no answer in time, or a negative send result ----
    int searchDeviceVersionFromDevice();
    int searchSystemAttributeFromDevice();
    int searchDeviceAbilityFromDevice();
    int searchCaptureConfigFromDevice();
    int updateCaptureConfigFromDevice_audioEnable(const DeviceBaseConfig& config);
    int searchMobilePushConfigFromDevice();
    int updateMobilePushConfigFromDevice_enable(bool enable);
    int searchMotionEventConfigFromDevice();
    int searchLostEventConfigFromDevice();
    int searchOcclusionEventConfigFromDevice();
    int searchLocalEventConfigFromDevice();
    int updateMotionEventConfigFromDevice_config(const EventPushEnable& config);
    int updateLostEventConfigFromDevice_config(const EventPushEnable& config);
    int updateOcclusionEventConfigFromDevice_config(const EventPushEnable& config);
    int updateLocalEventConfigFromDevice_config(const EventPushEnable& config);
    int searchCloudStorageConfigFromDevice();
    int updateCloudStorageConfigFromDevice_config(const CloudStorageConfig& config);
    // Six signed bytes; year as years since 2000. Sent without a wait.
    int updateDeviceDate_year(int year, int month, int day, int hour, int minute, int second);

    // The sequence number the last JSON request used (0 before the first).
    uint32_t lastJsonSequence() const;

    // An answer that lists this many files may be followed by another page (at most
    // MainChannelSettings::maxSearchPages of them).
    static constexpr int kSearchPageEntries = 16;

private:
    struct SearchSlot;
    struct TalkSink;
    struct RecordSetState {
        std::vector<uint8_t> set; // the last record set received
        bool held = false;
        uint64_t received = 0;     // record sets received so far
        uint64_t acknowledged = 0; // write acknowledgements received so far
        std::mutex exchange;       // one query or write of this kind at a time
    };
    enum RecordKind { kCapture = 0, kMotion, kLost, kOcclusion, kLocal, kRecordKinds };

    int sendBuilt(int len);
    template <class Build> int sendRequest(int size, Build build);
    template <class Pred> bool waitFor(std::unique_lock<std::mutex>& lock, Pred pred);
    int channelCount() const;

    void dispatch(const uint8_t* pkt, int len);
    template <class F> void tellDelegate(F&& f) {
        m_delegate.call(std::forward<F>(f));
    }
    void onLoginAnswer(const uint8_t* pkt, int len);
    void onRecordList(const uint8_t* pkt, int len);
    void onAttributeAnswer(const uint8_t* pkt, int len);
    void onConfigRecord(const uint8_t* pkt, int len, bool acknowledgement);
    void onJsonAnswer(const uint8_t* pkt, int len);

    int runSearch(int videoNum, time_t startTime, time_t endTime, bool download);
    int fetchRecordSet(RecordKind kind, const char* timeoutLine);
    int writeRecordSet(RecordKind kind, const char* timeoutLine);
    int searchEventConfig(RecordKind kind, const char* timeoutLine);
    int updateEventConfig(RecordKind kind, const EventPushEnable& config, const char* timeoutLine);
    // Sends a JSON text and waits for its answer: 1 with the answer text (queries) or after the
    // empty acknowledgement (writes); -3 without the answer in time or with an answer of the other
    // form; or a negative send result.
    int jsonExchange(const std::string& text, bool isWrite, const char* timeoutLine, std::string* answer);

    MainChannelSettings m_settings;
    DeviceInfo* m_devInfo;
    ListenerSlot<AVMainChannelDelegate> m_delegate;
    std::atomic<int> m_devType{0};

    // State shared with the receiving thread, under m_lock; m_cv wakes the waiters.
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    uint64_t m_closes = 0; // closes of the connection: each one ends every wait in progress
    int m_login = 0;
    std::string m_md5string;
    uint64_t m_heartAnswers = 0;
    uint64_t m_userLimitAnswers = 0;
    int m_isRevTalk = 0;
    SearchSlot* m_search = nullptr;
    std::optional<std::string> m_devVersion;
    uint64_t m_versionAnswers = 0;
    std::optional<__sysattr_t> m_systemAttribute;
    uint64_t m_attributeAnswers = 0;
    RecordSetState m_records[kRecordKinds];
    uint32_t m_json_seq = 0;
    std::map<uint32_t, std::optional<std::string>> m_jsonSeqDict; // awaited numbers only
    nlohmann::json m_pushDict;
    nlohmann::json m_cloudDict;

    // The talk sender and the adapter through which it calls back (see TalkSink).
    mutable std::mutex m_talkLock;
    std::shared_ptr<AVTalkSendQueue> mQueue;
    std::unique_ptr<TalkSink> m_talkSink;
    std::mutex m_talkStopLock; // held across deleteTalkSendQueue

    // One exchange of each kind at a time.
    std::mutex m_loginExchange;
    std::mutex m_searchExchange;
    std::mutex m_talkExchange;
    std::mutex m_versionExchange;
    std::mutex m_attributeExchange;

    // The connection (open, close, send, reassembly into packets for dispatch). Last, so that it
    // goes first: nothing is dispatched into members already gone.
    control::DeviceLink m_link;
};
