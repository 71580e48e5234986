#include "sdk/device/facade/DevManager.h"

#include "sdk/base/Log.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"
#include "sdk/protocol/DataPacket.h"
#include "sdk/protocol/channel/ControlRules.h"
#include "sdk/base/ResultCodes.h"

#include <atomic>
#include <map>

namespace {
std::mutex g_createMonitor;      // device creation, process-wide
std::atomic<int> g_devIDCounter{0}; // last devID handed out; never reset
constexpr uint8_t kAuxMediaType = 0x63; // 'c': a P2P frame of the auxiliary stream
constexpr uint8_t kFileDataCommand = 0xbb;
constexpr uint8_t kLiveDataCommand = 0xbc;
constexpr uint8_t kTalkDataCommand = 0x1d; // from the device: its talk audio
constexpr int kLiveChannelByte = 8; // header byte naming a live packet's channel (from 1; 0 none)
} // namespace

// One device object of the list, with what the registry keeps for it.
struct DevManager::Entry {
    Entry(std::shared_ptr<AVDevice> d, bool isTrial) : dev(std::move(d)), trial(isTrial) {}

    const std::shared_ptr<AVDevice> dev;
    const bool trial;

    // Reassembly of a single-connection device's control connection (receiving threads).
    std::mutex rxLock;
    std::unique_ptr<DataPacket> ring;
    std::unique_ptr<uint8_t[]> pktBuf;
    int ringConn = 0; // the connection whose bytes the ring holds

    // Links the network layer reported lost, by the connection object that had them.
    std::mutex lostLock;
    std::weak_ptr<AVMainChannel> lostMain;
    std::weak_ptr<AVSubChannel> lostSub;
    std::map<int, std::weak_ptr<AVVideoChannel>> lostVideo;

    bool mainLost() {
        auto m = dev->mainChannel();
        std::lock_guard<std::mutex> l(lostLock);
        return m && lostMain.lock() == m;
    }
    bool subLost() {
        auto s = dev->subChannel();
        std::lock_guard<std::mutex> l(lostLock);
        return s && lostSub.lock() == s;
    }
    bool videoLost(int videoNum) {
        auto v = dev->videoChannel(videoNum);
        if (!v) return false;
        std::lock_guard<std::mutex> l(lostLock);
        auto it = lostVideo.find(videoNum);
        return it != lostVideo.end() && it->second.lock() == v;
    }
};

DevManager::DevManager(DevManagerDelegate* delegate, DeviceSettings settings)
    : m_delegate(delegate), m_settings(std::move(settings)), m_list(std::make_shared<const List>()) {}

DevManager::~DevManager() {
    std::shared_ptr<const List> old;
    {
        std::lock_guard<std::mutex> l(m_lock);
        old = std::move(m_list);
        m_list = std::make_shared<const List>();
    }
    // No report reaches this object once the devices let go of it.
    for (auto& e : *old) e->dev->setDelegate(nullptr);
    old.reset();
}

int DevManager::currentDevIDCounter() { return g_devIDCounter.load(); }

// ---- The list ----

std::shared_ptr<const DevManager::List> DevManager::list() const {
    std::lock_guard<std::mutex> l(m_lock);
    return m_list;
}

void DevManager::append(std::shared_ptr<Entry> e) {
    std::lock_guard<std::mutex> l(m_lock);
    auto next = std::make_shared<List>(*m_list);
    next->push_back(std::move(e));
    m_list = std::move(next);
}

void DevManager::removeIf(const std::function<bool(const Entry&)>& pred) {
    std::lock_guard<std::mutex> l(m_lock);
    auto next = std::make_shared<List>();
    next->reserve(m_list->size());
    for (auto& e : *m_list)
        if (!pred(*e)) next->push_back(e);
    m_list = std::move(next);
}

std::shared_ptr<DevManager::Entry> DevManager::find(int devID) const {
    for (const auto snapshot = list(); auto& e : *snapshot)
        if (!e->trial && e->dev->get_dev_id() == devID) return e;
    return nullptr;
}

template <class F> int DevManager::withDevice(int devID, int none, F&& f) {
    auto e = find(devID);
    if (!e) return none;
    return f(*e, *e->dev);
}

// ---- Lifecycle and lookups ----

int DevManager::devmanager_createDevice_deviceInfo(const DeviceInfo& info) {
    std::lock_guard<std::mutex> monitor(g_createMonitor);
    const int devID = ++g_devIDCounter;
    auto dev = std::make_shared<AVDevice>(info, devID, m_settings);
    dev->setDelegate(this);
    append(std::make_shared<Entry>(std::move(dev), false));
    return devID;
}

int DevManager::devmanager_addDevice_deviceInfo(const DeviceInfo& info) {
    // The trial object has devID 0, which no created device has, and no delegate.
    auto e = std::make_shared<Entry>(std::make_shared<AVDevice>(info, 0, m_settings), true);
    append(e);
    const int r = e->dev->login_isHeart(false);
    e->dev->logout();
    removeIf([&](const Entry& x) { return &x == e.get(); });
    return r > 0 ? e->dev->get_dev_chnNum() : r;
}

void DevManager::devmanager_deleteDevice_devID(int devID) {
    std::vector<std::shared_ptr<Entry>> gone;
    for (const auto snapshot = list(); auto& e : *snapshot)
        if (!e->trial && e->dev->get_dev_id() == devID) gone.push_back(e);
    for (auto& e : gone) {
        kryLog(LogTag::Sdk, "deleteDevice devID = %i: stop all video", devID);
        e->dev->stopAllVideoFromDevice();
        kryLog(LogTag::Sdk, "deleteDevice devID = %i: logout", devID);
        e->dev->logout();
    }
    if (!gone.empty()) removeIf([&](const Entry& x) { return !x.trial && x.dev->get_dev_id() == devID; });
}

int DevManager::devmanager_get_devID_fromDeviceInfo(const DeviceInfo& info) {
    const int row = kry::intValue(info.djLsh());
    const std::string uid = info.uuid();
    for (const auto snapshot = list(); auto& e : *snapshot) {
        if (e->trial) continue;
        DeviceInfo& own = e->dev->get_devInfo();
        if (kry::intValue(own.djLsh()) == row && own.uuid() == uid) return e->dev->get_dev_id();
    }
    kryLog(LogTag::Sdk, "get_devID_fromDeviceInfo: no device for %s", info.devname().c_str());
    return kry::kResultNoDevice;
}

std::optional<DeviceInfo> DevManager::devmanager_get_devInfo_fromDevID(int devID) {
    auto e = find(devID);
    if (!e) return std::nullopt;
    return DeviceInfo(e->dev->get_devInfo());
}

int DevManager::devmanager_get_devID_fromConn_id(int connId) {
    if (connId <= 0) return kry::kResultNoDevice;
    for (const auto snapshot = list(); auto& e : *snapshot)
        if (!e->trial && e->dev->get_main_id() == connId) return e->dev->get_dev_id();
    return kry::kResultNoDevice;
}

std::vector<std::shared_ptr<AVDevice>> DevManager::get_devices_array() const {
    std::vector<std::shared_ptr<AVDevice>> out;
    for (const auto snapshot = list(); auto& e : *snapshot) out.push_back(e->dev);
    return out;
}

std::string DevManager::devmanager_get_recordPath() const { return RecordManager_qxkry::getFilePathName(); }

// ---- Routing ----

void DevManager::devmanager_onRecv(int connId, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                                   uint16_t frame_type) {
    if (connId <= 0 || !data || len <= 0) return;
    auto l = list();
    for (auto& e : *l) routeEntry(*e, connId, data, len, isP2P_frame, media_type, frame_type);
}

void DevManager::routeEntry(Entry& e, int connId, const uint8_t* data, int len, bool isP2P_frame,
                            uint16_t media_type, uint16_t frame_type) {
    AVDevice& d = *e.dev;
    const int mainId = d.get_main_id();
    if (isP2P_frame) {
        if (d.get_dev_isSingle() && connId == mainId) {
            if ((media_type & 0xff) == kAuxMediaType) d.processSubData(connId, data, len, true, media_type, frame_type);
            else d.processVideoData(connId, data, len, true, media_type, frame_type);
        } else if (connId == d.get_sub_id()) {
            d.processSubData(connId, data, len, true, media_type, frame_type);
        } else if (d.check_video_id(connId)) {
            d.processVideoData(connId, data, len, true, media_type, frame_type);
        }
        return;
    }
    if (connId == mainId) {
        if (d.get_dev_isSingle()) routeSingleMain(e, connId, data, len);
        else d.processMainData(connId, data, len);
    } else if (connId == d.get_sub_id()) {
        d.processSubData(connId, data, len, false, media_type, frame_type);
    } else if (d.check_video_id(connId)) {
        d.processVideoData(connId, data, len, false, media_type, frame_type);
    }
}

// A single-connection device carries its auxiliary stream and its live channels on the control
// connection: whole packets are cut out of the device's own ring and handed to the right path,
// once each. A live packet goes to the channel its header names; one that names no channel is the
// zero-channel mosaic and, like recorded files and the device's talk audio, belongs to the
// auxiliary path. Everything else is an answer for the control connection.
void DevManager::routeSingleMain(Entry& e, int connId, const uint8_t* data, int len) {
    std::lock_guard<std::mutex> l(e.rxLock);
    if (!e.ring) {
        e.ring = std::make_unique<DataPacket>();
        e.pktBuf.reset(new uint8_t[size_t(kPacketBufferSize)]); // written before it is read
    }
    if (e.ringConn != connId) { // a new connection: nothing of the old one may complete a packet
        e.ring->clearPacketBuffer();
        e.ringConn = connId;
    }
    if (e.ring->inputData(data, len) != 1) {
        kryLog(LogTag::Sdk, "onRecv conn_id = %i: %i bytes do not fit the packet ring; stream resynchronised", connId, len);
        e.ring->clearPacketBuffer();
        if (e.ring->inputData(data, len) != 1) return;
    }
    for (;;) {
        const int n = e.ring->getData(e.pktBuf.get(), kPacketBufferSize);
        if (n == 0) break;
        if (n < 0) { // the ring has been emptied
            kryLog(LogTag::Sdk, "onRecv conn_id = %i: packet too long, dropped", connId);
            break;
        }
        const uint8_t* pkt = e.pktBuf.get();
        if (pkt[0] == kLiveDataCommand && pkt[kLiveChannelByte] != 0)
            e.dev->processSingleVideoPacket(connId, pkt[kLiveChannelByte], pkt, n);
        else if (pkt[0] == kFileDataCommand || pkt[0] == kLiveDataCommand || pkt[0] == kTalkDataCommand)
            e.dev->processSubData(connId, pkt, n, false, 0, 0);
        else e.dev->processMainData(connId, pkt, n);
    }
    e.ring->rewindIfEmpty();
}

void DevManager::devmanager_onDisconnect(int connId) {
    if (connId <= 0) return;
    for (const auto snapshot = list(); auto& ep : *snapshot) {
        Entry& e = *ep;
        AVDevice& d = *e.dev;
        if (auto m = d.mainChannel(); m && m->conn_id() == connId) {
            {
                std::lock_guard<std::mutex> l(e.lostLock);
                e.lostMain = m;
            }
            m->delete_connection();
            kryLog(LogTag::Sdk, "devID = %i: control connection %i lost", d.get_dev_id(), connId);
            continue;
        }
        if (auto s = d.subChannel(); s && s->conn_id() == connId) {
            {
                std::lock_guard<std::mutex> l(e.lostLock);
                e.lostSub = s;
            }
            s->delete_connection();
            kryLog(LogTag::Sdk, "devID = %i: auxiliary connection %i lost", d.get_dev_id(), connId);
            continue;
        }
        auto v = d.videoChannelForConnId(connId);
        if (!v) continue;
        const int videoNum = v->videoNum();
        {
            std::lock_guard<std::mutex> l(e.lostLock);
            e.lostVideo[videoNum] = v;
        }
        v->delete_connection();
        kryLog(LogTag::Sdk, "devID = %i: channel %i connection %i lost", d.get_dev_id(), videoNum, connId);
    }
}

void DevManager::resetLostMain(Entry& e) {
    std::lock_guard<std::mutex> l(e.lostLock);
    e.lostMain.reset();
    e.lostSub.reset();
    e.lostVideo.clear();
}

void DevManager::resetLostVideo(Entry& e, int videoNum) {
    std::lock_guard<std::mutex> l(e.lostLock);
    e.lostVideo.erase(videoNum);
}

// ---- Forwarders ----

namespace {
constexpr int kNone = kry::kResultNoDevice;
} // namespace

int DevManager::devmanager_get_videoID_fromDevID(int devID, int chnNum) {
    return withDevice(devID, kNone, [&](Entry&, AVDevice& d) { return d.get_video_id_fromVideoNum(chnNum); });
}

int DevManager::devmanager_isConnectMainToDevice(int devID) {
    return withDevice(devID, kNone, [&](Entry& e, AVDevice& d) {
        return e.mainLost() ? AVDevice::kStateClosed : d.get_main_state();
    });
}

int DevManager::devmanager_isConnectSubToDevice(int devID) {
    return withDevice(devID, kNone, [&](Entry& e, AVDevice& d) {
        if (e.subLost() || (d.get_dev_isSingle() && e.mainLost())) return AVDevice::kStateClosed;
        return d.get_sub_state();
    });
}

int DevManager::devmanager_isConnectVideoToDevice(int devID, int chnNum) {
    return withDevice(devID, kNone, [&](Entry& e, AVDevice& d) {
        if (e.videoLost(chnNum) || (d.get_dev_isSingle() && e.mainLost() && d.videoChannel(chnNum)))
            return AVDevice::kStateClosed;
        return d.get_video_state_fromVideoNum(chnNum);
    });
}

bool DevManager::devmanager_main_isConnected(int devID) {
    auto e = find(devID);
    return !e || e->dev->test_main_connect();
}

bool DevManager::devmanager_get_main_isProxy(int devID) {
    auto e = find(devID);
    return !e || e->dev->get_main_isProxy();
}

bool DevManager::devmanager_get_sub_isProxy(int devID) {
    auto e = find(devID);
    return !e || e->dev->get_sub_isProxy();
}

bool DevManager::devmanager_get_video_isProxy(int devID, int videoNum) {
    auto e = find(devID);
    return !e || e->dev->get_video_isProxy_fromVideoNum(videoNum);
}

bool DevManager::zeroVideo_get_zeroVideo_devType(int devID) {
    auto e = find(devID);
    return !e || e->dev->get_zeroVideo_devType();
}

int DevManager::devmanager_loginToDevice_devID(int devID) {
    return withDevice(devID, kNone, [&](Entry& e, AVDevice& d) {
        // A control connection the network layer lost is closed for good: the device logs out
        // first, so the caller can log in again.
        if (e.mainLost()) d.logout();
        resetLostMain(e);
        return d.login_isHeart(true);
    });
}

bool DevManager::devmanager_setDevice_devID(int devID, int chnNum) {
    bool found = false;
    for (const auto snapshot = list(); auto& e : *snapshot) {
        if (e->trial || e->dev->get_dev_id() != devID) continue;
        e->dev->setDevice_chnNum(chnNum);
        found = true;
    }
    return found;
}

void DevManager::devmanager_logoutFromDevice_devID(int devID) {
    for (const auto snapshot = list(); auto& e : *snapshot) {
        if (e->trial || e->dev->get_dev_id() != devID) continue;
        e->dev->stopAllVideoFromDevice();
        e->dev->logout();
        resetLostMain(*e);
    }
}

int DevManager::devmanager_checkUserLimitFromDevice_devID(int devID) { return find(devID) ? 1 : kNone; }

int DevManager::devmanager_connectVideoToDevice_devID(int devID, int videoNum) {
    return withDevice(devID, kNone, [&](Entry& e, AVDevice& d) {
        if (e.videoLost(videoNum)) d.disconnectVideoFromDevice_videoNum(videoNum); // make it again
        resetLostVideo(e, videoNum);
        return d.connectVideoToDevice_videoNum(videoNum);
    });
}

void DevManager::devmanager_disconnectVideoFromDevice_devID(int devID, int videoNum) {
    for (const auto snapshot = list(); auto& e : *snapshot)
        if (!e->trial && e->dev->get_dev_id() == devID) {
            e->dev->disconnectVideoFromDevice_videoNum(videoNum);
            resetLostVideo(*e, videoNum);
        }
}

#define KRY_FORWARD_INT(name, params, call)                                                                  \
    int DevManager::name params {                                                                              \
        return withDevice(devID, kNone, [&](Entry&, AVDevice& d) { return d.call; });                          \
    }
#define KRY_FORWARD_VOID(name, params, call)                                                                 \
    void DevManager::name params {                                                                             \
        for (const auto snapshot = list(); auto& e : *snapshot)                                                                                \
            if (!e->trial && e->dev->get_dev_id() == devID) e->dev->call;                                      \
    }
// The record stops act on the first object only.
#define KRY_FORWARD_VOID_FIRST(name, params, call)                                                           \
    void DevManager::name params {                                                                             \
        if (auto e = find(devID)) e->dev->call;                                                                \
    }

KRY_FORWARD_INT(devmanager_requestVideoFromDevice_devID, (int devID, int videoNum, int isSubStream),
                requestVideoFromDevice_videoNum(videoNum, isSubStream))
KRY_FORWARD_INT(devmanager_stopVideoFromDevice_devID, (int devID, int videoNum, int isSubStream),
                stopVideoFromDevice_videoNum(videoNum, isSubStream))
KRY_FORWARD_INT(devmanager_stopAllVideoFromDevice_devID, (int devID), stopAllVideoFromDevice())
KRY_FORWARD_INT(devmanager_startRecord_devID, (int devID, int videoNum), startRecord_videoNum(videoNum))
KRY_FORWARD_VOID_FIRST(devmanager_stopRecord_devID, (int devID, int videoNum), stopRecord_videoNum(videoNum))
KRY_FORWARD_INT(devmanager_openAlarmToDevice_devID, (int devID, int videoNum, int alarmType),
                openAlarmToDevice_videoNum(videoNum, alarmType))
KRY_FORWARD_INT(devmanager_closeAlarmToDevice_devID, (int devID, int videoNum, int alarmType),
                closeAlarmToDevice_videoNum(videoNum, alarmType))
KRY_FORWARD_INT(devmanager_ptzControl_devID, (int devID, int videoNum, int ctrType),
                ptzControl_videoNum(videoNum, ctrType))
KRY_FORWARD_INT(devmanager_setPreset_devID, (int devID, int videoNum, int presetPoint),
                advancedPTZControl_videoNum(videoNum, control::kPtzSetPreset, presetPoint))
KRY_FORWARD_INT(devmanager_callPreset_devID, (int devID, int videoNum, int presetPoint),
                advancedPTZControl_videoNum(videoNum, control::kPtzCallPreset, presetPoint))
KRY_FORWARD_INT(devmanager_callCruise_devID, (int devID, int videoNum, int cruiseValue),
                advancedPTZControl_videoNum(videoNum, control::kPtzCallCruise, cruiseValue))
KRY_FORWARD_INT(devmanager_stopCruise_devID, (int devID, int videoNum, int cruiseValue),
                advancedPTZControl_videoNum(videoNum, control::kPtzStopCruise, cruiseValue))
KRY_FORWARD_INT(devmanager_callPattern_devID, (int devID, int videoNum, int patternValue),
                advancedPTZControl_videoNum(videoNum, control::kPtzCallPattern, patternValue))
KRY_FORWARD_INT(devmanager_stopPattern_devID, (int devID, int videoNum, int patternValue),
                advancedPTZControl_videoNum(videoNum, control::kPtzStopPattern, patternValue))
KRY_FORWARD_INT(devmanager_remoteKeyboard_devID, (int devID, int button), remoteKeyboard_button(button))
KRY_FORWARD_VOID(devmanager_disconnectSubFromDevice_devID, (int devID), disconnectSubFromDevice())

uint64_t DevManager::devmanager_getVideoDataFlow_devID(int devID) {
    auto e = find(devID);
    return e ? e->dev->get_videoDataFlow() : 0;
}

int DevManager::devmanager_connectSubToDevice_devID(int devID) {
    return withDevice(devID, kNone, [&](Entry& e, AVDevice& d) {
        {
            std::lock_guard<std::mutex> l(e.lostLock);
            e.lostSub.reset();
        }
        return d.connectSubToDevice(); // replaces an auxiliary connection still held
    });
}

KRY_FORWARD_INT(playback_searchVideoFile_devID, (int devID, int videoNum, time_t startTime, time_t endTime),
                searchVideoFile_videoNum(videoNum, startTime, endTime))
KRY_FORWARD_INT(playback_searchDownloadVideoFile_devID,
                (int devID, int videoNum, time_t startTime, time_t endTime),
                searchDownloadVideoFile_videoNum(videoNum, startTime, endTime))
KRY_FORWARD_INT(playback_requestVideoFile_devID, (int devID, int videoNum, const DirInfo& fileInfo),
                requestVideoFile_videoNum(videoNum, fileInfo))
KRY_FORWARD_INT(playback_requestDownloadVideoFile_devID, (int devID, int videoNum, const DirInfo& fileInfo),
                requestDownloadVideoFile_videoNum(videoNum, fileInfo))
KRY_FORWARD_INT(playback_stopVideoFile_devID, (int devID, int videoNum), stopVideoFile_videoNum(videoNum))
KRY_FORWARD_INT(playback_stopVideoFileDown_devID, (int devID, int videoNum), stopVideoFileDown_videoNum(videoNum))
KRY_FORWARD_VOID(playback_pauseVideoFile_devID, (int devID), pauseVideoFile())
KRY_FORWARD_VOID(playback_continueVideoFile_devID, (int devID), continueVideoFile())
KRY_FORWARD_VOID(playback_quickPlayVideoFile_devID, (int devID), quickPlayVideoFile())
KRY_FORWARD_VOID(playback_slowPlayVideoFile_devID, (int devID), slowPlayVideoFile())
KRY_FORWARD_VOID(playback_playVideoFile_devID, (int devID, int videoNum, const DirInfo& fileInfo, double percent),
                 playVideoFile_videoNum(videoNum, fileInfo, percent))
KRY_FORWARD_INT(playback_startRecord_devID, (int devID), startFileRecord())
KRY_FORWARD_VOID_FIRST(playback_stopRecord_devID, (int devID), stopFileRecord())
KRY_FORWARD_INT(playback_startDownRecord_devID, (int devID), startDownRecord())
KRY_FORWARD_VOID_FIRST(playback_stopDownRecord_devID, (int devID), stopDownRecord())

KRY_FORWARD_INT(zeroVideo_requestZeroVideo_devID, (int devID, int param1, int param2),
                requestZeroVideo_param1(param1, param2))
KRY_FORWARD_INT(zeroVideo_stopZeroVideo_devID, (int devID), stopZeroVideo())
KRY_FORWARD_INT(zeroVideo_startRecord_devID, (int devID), startZeroRecord())
KRY_FORWARD_VOID_FIRST(zeroVideo_stopRecord_devID, (int devID), stopZeroRecord())

KRY_FORWARD_INT(voiceTalk_requestVoiceTalk_devID, (int devID), requestVoiceTalk())
KRY_FORWARD_INT(voiceTalk_stopVoiceTalk_devID, (int devID), stopVoiceTalk())
KRY_FORWARD_INT(voiceTalk_sendVoiceTalk_devID, (int devID, const uint8_t* data, int len),
                sendVoiceTalkData(data, len))

KRY_FORWARD_INT(deviceSetting_searchDeviceVersionFromDevice_devID, (int devID), searchDeviceVersionFromDevice())
KRY_FORWARD_INT(deviceSetting_searchSystemAttributeFromDevice_devID, (int devID),
                searchSystemAttributeFromDevice())
KRY_FORWARD_INT(deviceSetting_searchDeviceAbilityFromDevice_devID, (int devID), searchDeviceAbilityFromDevice())
KRY_FORWARD_INT(deviceSetting_searchCaptureConfigFromDevice_devID, (int devID), searchCaptureConfigFromDevice())
KRY_FORWARD_INT(deviceSetting_updateCaptureConfigFromDevice_devID, (int devID, DeviceBaseConfig audioEnable),
                updateCaptureConfigFromDevice_audioEnable(audioEnable))
KRY_FORWARD_INT(deviceSetting_searchMobilePushConfigFromDevice_devID, (int devID),
                searchMobilePushConfigFromDevice())
KRY_FORWARD_INT(deviceSetting_updateMobilePushConfigFromDevice_devID, (int devID, bool enable),
                updateMobilePushConfigFromDevice_enable(enable))
KRY_FORWARD_INT(deviceSetting_searchMotionEventConfigFromDevice_devID, (int devID),
                searchMotionEventConfigFromDevice())
KRY_FORWARD_INT(deviceSetting_updateMotionEventConfigFromDevice_devID, (int devID, EventPushEnable config),
                updateMotionEventConfigFromDevice_config(config))
KRY_FORWARD_INT(deviceSetting_searchLostEventConfigFromDevice_devID, (int devID), searchLostEventConfigFromDevice())
KRY_FORWARD_INT(deviceSetting_updateLostEventConfigFromDevice_devID, (int devID, EventPushEnable config),
                updateLostEventConfigFromDevice_config(config))
KRY_FORWARD_INT(deviceSetting_searchOcclusionEventConfigFromDevice_devID, (int devID),
                searchOcclusionEventConfigFromDevice())
KRY_FORWARD_INT(deviceSetting_updateOcclusionEventConfigFromDevice_devID, (int devID, EventPushEnable config),
                updateOcclusionEventConfigFromDevice_config(config))
KRY_FORWARD_INT(deviceSetting_searchLocalEventConfigFromDevice_devID, (int devID),
                searchLocalEventConfigFromDevice())
KRY_FORWARD_INT(deviceSetting_updateLocalEventConfigFromDevice_devID, (int devID, EventPushEnable config),
                updateLocalEventConfigFromDevice_config(config))
KRY_FORWARD_INT(deviceSetting_searchCloudStorageConfigFromDevice_devID, (int devID),
                searchCloudStorageConfigFromDevice())
KRY_FORWARD_INT(deviceSetting_updateCloudStorageConfigFromDevice_devID, (int devID, CloudStorageConfig config),
                updateCloudStorageConfigFromDevice_config(config))
KRY_FORWARD_INT(deviceSetting_updateDeviceDate_devID,
                (int devID, int year, int month, int day, int hour, int minute, int second),
                updateDeviceDate_year(year, month, day, hour, minute, second))

#undef KRY_FORWARD_INT
#undef KRY_FORWARD_VOID
#undef KRY_FORWARD_VOID_FIRST

// ---- Device reports, passed up with the registry in front ----

void DevManager::didReceivedVideoData(AVDevice*, int devID, int videoNum, const uint8_t* rgb, int width, int height,
                                      int isP2P, int isProxy, int bandWidth, uint64_t dataFlow) {
    m_delegate->didReceivedVideoData(this, devID, videoNum, rgb, width, height, isP2P, isProxy, bandWidth, dataFlow);
}
void DevManager::didReceivedAudioData(AVDevice*, int devID, int videoNum, const uint8_t* pcm, int len,
                                      int sampleRate) {
    m_delegate->didReceivedAudioData(this, devID, videoNum, pcm, len, sampleRate);
}
void DevManager::didReceivedAlarmType(AVDevice*, int devID, int alarmType, const uint8_t* alarmInfo, int length) {
    m_delegate->didReceivedAlarmType(this, devID, alarmType, alarmInfo, length);
}
void DevManager::didReceivedVideoFileData(AVDevice*, int devID, const uint8_t* rgb, int width, int height,
                                          double percent) {
    m_delegate->didReceivedVideoFileData(this, devID, rgb, width, height, percent);
}
void DevManager::didReceivedAudioFileData(AVDevice*, int devID, const uint8_t* pcm, int len, int sampleRate) {
    m_delegate->didReceivedAudioFileData(this, devID, pcm, len, sampleRate);
}
void DevManager::didReceivedVideoFileDownPercent(AVDevice*, int devID, double percent) {
    m_delegate->didReceivedVideoFileDownPercent(this, devID, percent);
}
void DevManager::didReceivedVideoFileResult(AVDevice*, int devID, const std::vector<DirInfo>& files) {
    m_delegate->didReceivedVideoFileResult(this, devID, files);
}
void DevManager::didReceivedVoiceTalkData(AVDevice*, int devID, const uint8_t* pcm, int len, int sampleRate) {
    m_delegate->didReceivedVoiceTalkData(this, devID, pcm, len, sampleRate);
}

#define KRY_RELAY(name, Type)                                                                                \
    void DevManager::name(AVDevice*, int devID, Type value) { m_delegate->name(this, devID, value); }
KRY_RELAY(didReceivedDeviceVersion, const std::string&)
KRY_RELAY(didReceivedBuildDate, const std::string&)
KRY_RELAY(didReceivedAudioInCaps, int)
KRY_RELAY(didReceivedExternAlarmAbility, bool)
KRY_RELAY(didReceivedMobilePushAbility, bool)
KRY_RELAY(didReceivedZeroAbility, bool)
KRY_RELAY(didReceivedDeviceBaseConfig, DeviceBaseConfig)
KRY_RELAY(didReceivedMobilePushEnable, bool)
KRY_RELAY(didReceivedMotionEventPushEnable, EventPushEnable)
KRY_RELAY(didReceivedLostEventPushEnable, EventPushEnable)
KRY_RELAY(didReceivedOcclusionEventPushEnable, EventPushEnable)
KRY_RELAY(didReceivedLocalEventPushEnable, EventPushEnable)
KRY_RELAY(didReceivedCloudStorageConfig, CloudStorageConfig)
#undef KRY_RELAY
