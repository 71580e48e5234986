#include "sdk/device/facade/DevManager.h"

#include "sdk/base/Log.h"
#include "sdk/camera/OnvifCamera.h"
#include "sdk/camera/RtspCamera.h"
#include "sdk/kinds/Kinds.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"
#include "sdk/protocol/DataPacket.h"
#include "sdk/protocol/channel/ControlRules.h"
#include "sdk/base/ResultCodes.h"

#include <atomic>
#include <ctime>
#include <map>

namespace {
constexpr uint8_t kAuxMediaType = 0x63; // 'c': a P2P frame of the auxiliary stream
constexpr uint8_t kFileDataCommand = 0xbb;
constexpr uint8_t kLiveDataCommand = 0xbc;
constexpr uint8_t kTalkDataCommand = 0x1d; // from the device: its talk audio
constexpr int kLiveChannelByte = 8; // header byte naming a live packet's channel (from 1; 0 none)
} // namespace

// One device object of the list, with what the registry keeps for it.
struct DevManager::Entry {
    Entry(std::shared_ptr<Device> d, bool isTrial)
        : dev(std::move(d)), recorder(dynamic_cast<AVDevice*>(dev.get())), trial(isTrial) {}

    const std::shared_ptr<Device> dev;
    // The same object when it is a recorder (its bytes are routed here, its links can be lost
    // under it); null for a camera.
    AVDevice* const recorder;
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
        if (!recorder) return false;
        auto m = recorder->mainChannel();
        std::lock_guard<std::mutex> l(lostLock);
        return m && lostMain.lock() == m;
    }
    bool subLost() {
        if (!recorder) return false;
        auto s = recorder->subChannel();
        std::lock_guard<std::mutex> l(lostLock);
        return s && lostSub.lock() == s;
    }
    bool videoLost(int videoNum) {
        if (!recorder) return false;
        auto v = recorder->videoChannel(videoNum);
        if (!v) return false;
        std::lock_guard<std::mutex> l(lostLock);
        auto it = lostVideo.find(videoNum);
        return it != lostVideo.end() && it->second.lock() == v;
    }
};

namespace {
// A registry made without a runtime's cache still lets a login take over its trial's stream.
DeviceSettings withWarmStreams(DeviceSettings s) {
    if (!s.camera.warmStreams) s.camera.warmStreams = std::make_shared<camera::WarmStreams>();
    return s;
}
} // namespace

DevManager::DevManager(DeviceEventSink* sink, DeviceSettings settings, std::shared_ptr<DeviceIds> ids)
    : m_sink(sink), m_settings(withWarmStreams(std::move(settings))), m_ids(ids ? std::move(ids) : std::make_shared<DeviceIds>()),
      m_list(std::make_shared<const List>()) {}

DevManager::~DevManager() {
    std::shared_ptr<const List> old;
    {
        std::lock_guard<std::mutex> l(m_lock);
        old = std::move(m_list);
        m_list = std::make_shared<const List>();
    }
    // No event reaches the sink once the devices let go of it.
    for (auto& e : *old) e->dev->setEventSink(nullptr);
    old.reset();
}

int DevManager::currentDevIDCounter() const { return m_ids->last(); }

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

std::shared_ptr<Device> DevManager::makeDevice(const DeviceInfo& info, int devID) const {
    return kry::factoryOf(info)(info, devID, m_settings);
}

int DevManager::devmanager_createDevice_deviceInfo(const DeviceInfo& info) {
    std::lock_guard<std::mutex> creating(m_createLock);
    const int devID = m_ids->next();
    auto dev = makeDevice(info, devID);
    dev->setEventSink(m_sink); // its events go straight to the owner's sink
    append(std::make_shared<Entry>(std::move(dev), false));
    return devID;
}

int DevManager::devmanager_addDevice_deviceInfo(const DeviceInfo& info) {
    // The trial object has devID 0, which no created device has, and no delegate. It is listed
    // while it runs so that a recorder's answers are routed to it.
    auto e = std::make_shared<Entry>(makeDevice(info, 0), true);
    append(e);
    const int r = e->dev->trialLogin();
    removeIf([&](const Entry& x) { return &x == e.get(); });
    return r;
}

int DevManager::devmanager_trialDevice_deviceInfo(const DeviceInfo& info, DeviceInfo& learned) {
    auto e = std::make_shared<Entry>(makeDevice(info, 0), true);
    append(e);
    const int r = e->dev->trialLogin();
    removeIf([&](const Entry& x) { return &x == e.get(); });
    if (r > 0) {
        const DeviceInfo& own = e->dev->get_devInfo();
        learned.setNChnNum(std::to_string(r));
        // What the kind's record keeps of what the trial learned (a stream camera's automatic
        // transport as what worked, what an ONVIF camera said of itself).
        kry::descriptorOf(info).keepLearned(own, learned);
    } else if (r == kry::kResultCertificate) {
        learned.setCertificate(e->dev->refusedCertificate());
    } else if (r == kry::kResultOtherHost) {
        learned.setMainAddress(e->dev->get_devInfo().mainAddress());  // names the stream's host
    }
    return r;
}

int DevManager::devmanager_setClock_deviceInfo(const DeviceInfo& info) {
    // A device object of its own (devID 0, not listed: it neither logs in nor reports), told this
    // computer's local time, as the settings screen tells an added one.
    auto dev = makeDevice(info, 0);
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return kry::presentOrAbsent(dev->configuration()).updateDeviceDate_year(t.tm_year + 1900 - 2000, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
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

int DevManager::devmanager_logoutAll() {
    const auto snapshot = list();
    for (auto& e : *snapshot) e->dev->closeForGood();
    return int(snapshot->size());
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
        if (!e->trial && e->recorder && e->recorder->get_main_id() == connId) return e->dev->get_dev_id();
    return kry::kResultNoDevice;
}

std::vector<std::shared_ptr<Device>> DevManager::get_devices_array() const {
    std::vector<std::shared_ptr<Device>> out;
    for (const auto snapshot = list(); auto& e : *snapshot) out.push_back(e->dev);
    return out;
}

std::string DevManager::devmanager_get_recordPath() const {
    return m_settings.recordFolder ? RecordManager_qxkry::getFilePathName(*m_settings.recordFolder) : std::string();
}

// ---- Routing ----

void DevManager::devmanager_onRecv(int connId, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                                   uint16_t frame_type) {
    if (connId <= 0 || !data || len <= 0) return;
    auto l = list();
    for (auto& e : *l) routeEntry(*e, connId, data, len, isP2P_frame, media_type, frame_type);
}

void DevManager::routeEntry(Entry& e, int connId, const uint8_t* data, int len, bool isP2P_frame,
                            uint16_t media_type, uint16_t frame_type) {
    if (!e.recorder) return; // a camera reads its own streams
    AVDevice& d = *e.recorder;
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
            e.recorder->processSingleVideoPacket(connId, pkt[kLiveChannelByte], pkt, n);
        else if (pkt[0] == kFileDataCommand || pkt[0] == kLiveDataCommand || pkt[0] == kTalkDataCommand)
            e.recorder->processSubData(connId, pkt, n, false, 0, 0);
        else e.recorder->processMainData(connId, pkt, n);
    }
    e.ring->rewindIfEmpty();
}

void DevManager::devmanager_onDisconnect(int connId) {
    if (connId <= 0) return;
    for (const auto snapshot = list(); auto& ep : *snapshot) {
        Entry& e = *ep;
        if (!e.recorder) continue;
        AVDevice& d = *e.recorder;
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
    return withDevice(devID, kNone, [&](Entry&, Device& d) { return kry::presentOrAbsent(d.links()).get_video_id_fromVideoNum(chnNum); });
}

int DevManager::devmanager_isConnectMainToDevice(int devID) {
    return withDevice(devID, kNone, [&](Entry& e, Device& d) {
        return e.mainLost() ? Device::kStateClosed : d.get_main_state();
    });
}

int DevManager::devmanager_isConnectSubToDevice(int devID) {
    return withDevice(devID, kNone, [&](Entry& e, Device& d) {
        if (e.subLost() || (e.recorder && e.recorder->get_dev_isSingle() && e.mainLost())) return Device::kStateClosed;
        return kry::presentOrAbsent(d.links()).get_sub_state();
    });
}

int DevManager::devmanager_isConnectVideoToDevice(int devID, int chnNum) {
    return withDevice(devID, kNone, [&](Entry& e, Device& d) {
        if (e.videoLost(chnNum) ||
            (e.recorder && e.recorder->get_dev_isSingle() && e.mainLost() && e.recorder->videoChannel(chnNum)))
            return Device::kStateClosed;
        return d.get_video_state_fromVideoNum(chnNum);
    });
}

bool DevManager::devmanager_isStreamEndedOnDevice(int devID, int chnNum) {
    auto e = find(devID);
    return e && e->dev->get_streamEnded_fromVideoNum(chnNum);
}

bool DevManager::devmanager_main_isConnected(int devID) {
    auto e = find(devID);
    return !e || e->dev->test_main_connect();
}

bool DevManager::devmanager_get_main_isProxy(int devID) {
    auto e = find(devID);
    return !e || kry::presentOrAbsent(e->dev->links()).get_main_isProxy();
}

bool DevManager::devmanager_get_sub_isProxy(int devID) {
    auto e = find(devID);
    return !e || kry::presentOrAbsent(e->dev->links()).get_sub_isProxy();
}

bool DevManager::devmanager_get_video_isProxy(int devID, int videoNum) {
    auto e = find(devID);
    return !e || kry::presentOrAbsent(e->dev->links()).get_video_isProxy_fromVideoNum(videoNum);
}

bool DevManager::zeroVideo_get_zeroVideo_devType(int devID) {
    auto e = find(devID);
    return !e || kry::presentOrAbsent(e->dev->mosaic()).get_zeroVideo_devType();
}

int DevManager::devmanager_loginToDevice_devID(int devID) {
    return withDevice(devID, kNone, [&](Entry& e, Device& d) {
        // A control connection the network layer lost is closed for good: the device logs out
        // first, so the caller can log in again.
        if (e.mainLost()) d.logout();
        resetLostMain(e);
        if (d.closedForGood()) return kry::kResultSendFailed;
        const int r = d.login_isHeart(true);
        // Closed for good while the login ran: whatever it left open goes.
        if (d.closedForGood()) {
            d.logout();
            return r > 0 ? kry::kResultSendFailed : r;
        }
        return r;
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
    return withDevice(devID, kNone, [&](Entry& e, Device& d) {
        if (e.videoLost(videoNum)) kry::presentOrAbsent(d.links()).disconnectVideoFromDevice_videoNum(videoNum); // make it again
        resetLostVideo(e, videoNum);
        return kry::presentOrAbsent(d.links()).connectVideoToDevice_videoNum(videoNum);
    });
}

void DevManager::devmanager_disconnectVideoFromDevice_devID(int devID, int videoNum) {
    for (const auto snapshot = list(); auto& e : *snapshot)
        if (!e->trial && e->dev->get_dev_id() == devID) {
            kry::presentOrAbsent(e->dev->links()).disconnectVideoFromDevice_videoNum(videoNum);
            resetLostVideo(*e, videoNum);
        }
}

uint64_t DevManager::devmanager_getVideoDataFlow_devID(int devID) {
    auto e = find(devID);
    return e ? e->dev->get_videoDataFlow() : 0;
}

int DevManager::devmanager_connectSubToDevice_devID(int devID) {
    return withDevice(devID, kNone, [&](Entry& e, Device& d) {
        {
            std::lock_guard<std::mutex> l(e.lostLock);
            e.lostSub.reset();
        }
        return kry::presentOrAbsent(d.links()).connectSubToDevice(); // replaces an auxiliary connection still held
    });
}

// Alarms and record searches of a device that has none: a subscription is taken (no alarm ever
// comes) and a search finds no files.
int DevManager::devmanager_openAlarmToDevice_devID(int devID, int videoNum, int alarmType) {
    return withDevice(devID, kNone, [&](Entry&, Device& d) {
        return d.alarms() ? d.alarms()->openAlarmToDevice_videoNum(videoNum, alarmType) : 1;
    });
}

int DevManager::devmanager_closeAlarmToDevice_devID(int devID, int videoNum, int alarmType) {
    return withDevice(devID, kNone, [&](Entry&, Device& d) {
        return d.alarms() ? d.alarms()->closeAlarmToDevice_videoNum(videoNum, alarmType) : 1;
    });
}

int DevManager::playback_searchVideoFile_devID(int devID, int videoNum, time_t startTime, time_t endTime) {
    return withDevice(devID, kNone, [&](Entry&, Device& d) {
        if (auto* r = d.recordings()) return r->searchVideoFile_videoNum(videoNum, startTime, endTime);
        noFiles(devID);
        return 1;
    });
}

int DevManager::playback_searchDownloadVideoFile_devID(int devID, int videoNum, time_t startTime, time_t endTime) {
    return withDevice(devID, kNone, [&](Entry&, Device& d) {
        if (auto* r = d.recordings()) return r->searchDownloadVideoFile_videoNum(videoNum, startTime, endTime);
        noFiles(devID);
        return 1;
    });
}

void DevManager::noFiles(int devID) {
    const std::vector<DirInfo> none;
    if (m_sink) m_sink->post(dev::RecordList{.devID = devID, .files = none});
}

std::shared_ptr<Device> DevManager::devmanager_device_devID(int devID) const {
    auto e = find(devID);
    return e ? e->dev : nullptr;
}

// The device operations that go on to the device object or one of its capabilities, generated
// from their table.
#define Cap(name) use(&Device::name)
#define KRY_DEVICE_OP_Int(Ret, name, params, call)                                                            \
    Ret DevManager::name params {                                                                              \
        return withDevice(devID, kNone, [&](Entry&, Device& d) { return d.call; });                            \
    }
#define KRY_DEVICE_OP_Each(Ret, name, params, call)                                                           \
    Ret DevManager::name params {                                                                              \
        for (const auto snapshot = list(); auto& e : *snapshot)                                                \
            if (!e->trial && e->dev->get_dev_id() == devID) {                                                  \
                Device& d = *e->dev;                                                                           \
                d.call;                                                                                        \
            }                                                                                                  \
    }
// The record stops act on the first object only.
#define KRY_DEVICE_OP_First(Ret, name, params, call)                                                          \
    Ret DevManager::name params {                                                                              \
        if (auto e = find(devID)) {                                                                            \
            Device& d = *e->dev;                                                                               \
            d.call;                                                                                            \
        }                                                                                                      \
    }
#define KRY_REGISTRY_OP(Ret, name, params, args)
#define KRY_DEVICE_OP(kind, Ret, name, params, args, call) KRY_DEVICE_OP_##kind(Ret, name, params, call)
#include "sdk/device/facade/FacadeOperations.h"
#undef Cap
#undef KRY_REGISTRY_OP
#undef KRY_DEVICE_OP
#undef KRY_DEVICE_OP_Int
#undef KRY_DEVICE_OP_Each
#undef KRY_DEVICE_OP_First
