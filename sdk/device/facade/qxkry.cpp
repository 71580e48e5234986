#include "sdk/device/facade/qxkry.h"

#include "sdk/device/facade/DevManager.h"
#include "sdk/base/ListenerSlot.h"
#include "sdk/base/Log.h"
#include "sdk/base/RecordFolder.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/onvif/WsDiscovery.h"
#include "sdk/device/facade/SdkRuntime.h"
#include "sdk/device/facade/qxkrySettings.h"
#include "sdk/kinds/Kinds.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"
#include "sdk/net/qxnet.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace {
// What an operation on a released instance answers.
template <class R> R releasedAnswer() {
    if constexpr (std::is_void_v<R>) return;
    else if constexpr (std::is_same_v<R, int>) return kry::kResultNoDevice;
    else return R{};
}
} // namespace

// The facade's listening side: the network layer's listener and the sink of every device's events.
struct qxkry::Impl : qxnetDelegate, DeviceEventSink {
    Impl(qxkry* owner, std::shared_ptr<SdkRuntime> runtime)
        : m_owner(owner), m_runtime(std::move(runtime)), m_records(m_runtime->recordFolder()),
          m_lan(m_runtime->settings().lan), m_net(m_runtime->net()),
          m_mgr(std::make_unique<DevManager>(this, m_runtime->deviceSettings(), m_runtime->deviceIds())) {
        m_net->setDelegate(this);
    }

    ~Impl() override { release(); }

    // Every operation runs inside a Pass; none starts once the instance is being released.
    struct Pass {
        explicit Pass(Impl& impl) : m_impl(impl), open(impl.enter()) {}
        ~Pass() {
            if (open) m_impl.leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        Impl& m_impl;
        const bool open;
    };

    // Refuses new operations and logs every device out (trials too), so that the operations
    // still running - a login under way, a stream opening, an answer awaited - end without
    // waiting on the network. Returns once the logouts are done; a second call waits for them.
    void close() {
        std::lock_guard<std::mutex> closing(m_closeLock);
        {
            std::lock_guard<std::mutex> lk(m_passLock);
            if (m_closed) return;
            m_closed = true;
        }
        m_net->p2pserver_stopConnecting(); // a rendezvous connect under way need not run its course
        const int devices = m_mgr->devmanager_logoutAll();
        kryLog(LogTag::Sdk, "facade: closing; %i devices logged out", devices);
    }

    // Closes (see close), waits for the operations still running, then lets go of the registry and
    // the network layer.
    void release() {
        {
            std::lock_guard<std::mutex> lk(m_passLock);
            if (m_released) return;
            m_released = true;
        }
        close();
        {
            std::unique_lock<std::mutex> lk(m_passLock);
            m_passDone.wait(lk, [&] { return m_passes == 0; });
        }
        m_net->setDelegate(nullptr); // waits for receiving threads still inside a callback
        std::lock_guard<std::mutex> closing(m_closeLock);
        m_mgr.reset(); // closes every device connection; nothing is sent
        m_net.reset();
        m_runtime.reset(); // the runtime ends with its last holder
        std::lock_guard<std::mutex> lk(m_passLock);
        m_releaseDone = true;
    }

    bool releaseDone() {
        std::lock_guard<std::mutex> lk(m_passLock);
        return m_releaseDone;
    }

    bool enter() {
        std::lock_guard<std::mutex> lk(m_passLock);
        if (m_closed) return false;
        ++m_passes;
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> lk(m_passLock);
        if (--m_passes == 0) m_passDone.notify_all();
    }

    // The WS-Discovery probe that goes out with a LAN search, on a thread of its own that holds a
    // pass (a release waits for its wait to end). Answers of a search stopped meanwhile are dropped;
    // a probe that can't be sent is reported to the broadcast listener (didFailOnvifSearch).
    void startOnvifProbe() {
        onvif::discovery::ProbeOptions o;
        in_addr a{};
        const bool loopback = inet_pton(AF_INET, m_lan.broadcastAddress.c_str(), &a) == 1 &&
                              (ntohl(a.s_addr) >> 24) == 127;
        o.target = loopback ? m_lan.broadcastAddress : m_lan.onvifProbeGroup;
        if (o.target.empty() || m_lan.onvifProbePort <= 0 || m_lan.onvifProbePort > 65535) return;
        o.port = uint16_t(m_lan.onvifProbePort);
        o.wait = std::chrono::milliseconds(std::clamp(m_lan.onvifProbeWaitMs, 100, 10000));
        const uint64_t search = ++m_onvifSearch;
        if (!enter()) return;
        std::thread([this, o, search] {
            auto found = onvif::discovery::probe(o);
            if (!found.ok()) {
                kryLog(LogTag::Sdk, "onvif discovery to %s: %s", o.target.c_str(), found.error.message.c_str());
                if (m_onvifSearch.load() == search)
                    m_broadcast.call([&](qxkryDelegate_broadcast* l) { l->didFailOnvifSearch(m_owner, found.error.message); });
            } else {
                kryLog(LogTag::Sdk, "onvif discovery to %s: %zu answered", o.target.c_str(), found.value.size());
            }
            for (const auto& d : found.value) {
                if (m_onvifSearch.load() != search) break;
                std::string host;
                int port = 0;
                if (!onvifServiceHost(d.xaddrs, host, port)) continue;
                m_broadcast.call([&](qxkryDelegate_broadcast* l) { l->didReceivedOnvifCamera(m_owner, d.name, host, port); });
            }
            leave();
        }).detach();
    }
    void stopOnvifProbe() { ++m_onvifSearch; }

    // The host and port of the first http(s) device service address a camera gave.
    static bool onvifServiceHost(const std::vector<std::string>& xaddrs, std::string& host, int& port) {
        for (const auto& x : xaddrs) {
            const bool tls = x.rfind("https://", 0) == 0;
            if (!tls && x.rfind("http://", 0) != 0) continue;
            std::string rest = x.substr(tls ? 8 : 7);
            rest = rest.substr(0, rest.find('/'));
            if (rest.empty() || rest.size() > 260 || rest.find('@') != std::string::npos) continue;
            std::string h = rest, p;
            if (rest.front() == '[') {
                const auto close = rest.find(']');
                if (close == std::string::npos) continue;
                h = rest.substr(1, close - 1);
                if (close + 1 < rest.size() && rest[close + 1] == ':') p = rest.substr(close + 2);
            } else if (const auto colon = rest.find(':'); colon != std::string::npos) {
                h = rest.substr(0, colon);
                p = rest.substr(colon + 1);
            }
            int n = tls ? 443 : 80;
            if (!p.empty()) {
                if (p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) continue;
                n = std::stoi(p);
            }
            if (h.empty() || n <= 0 || n > 65535) continue;
            host = h;
            port = n;
            return true;
        }
        return false;
    }

    // ---- qxnetDelegate ----
    void qxnet_onConnect(int) override {}
    void qxnet_onDisconnect(int id, int ret) override {
        kryLog(LogTag::Sdk, "!!!!!onDisconnect conn_id = %i ret = %i", id, ret);
        m_mgr->devmanager_onDisconnect(id);
    }
    void qxnet_onRecv(int id, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                      uint16_t frame_type) override {
        m_mgr->devmanager_onRecv(id, data, len, isP2P_frame, media_type, frame_type);
    }
    void qxnet_onRecvTCPDeviceIP(const std::string& ip, int port) override {
        m_broadcast.call([&](qxkryDelegate_broadcast* l) { l->didReceivedTCPDeviceIP(m_owner, ip, port); });
    }

    // ---- DeviceEventSink: every device's events, to the event listener (and the per-callback
    // listeners of the older shape, configuration answers to devconfig, the rest to devmanager) ----
    void post(const dev::DeviceEvent& event) override {
        m_events.call([&](DeviceEventSink* l) { l->post(event); });
        if (std::holds_alternative<dev::ConfigReport>(event))
            m_devconfig.call([&](qxkryDelegate_devconfig* l) { l->deliver(m_owner, event); });
        else
            m_devmanager.call([&](qxkryDelegate_devmanager* l) { l->deliver(m_owner, event); });
    }

    qxkry* const m_owner;
    std::shared_ptr<SdkRuntime> m_runtime; // until the release
    const std::shared_ptr<kry::RecordFolder> m_records; // the runtime's recordings folder
    const LanSearchSettings m_lan;
    std::shared_ptr<qxnet> m_net; // the runtime's, until the release
    std::atomic<uint64_t> m_onvifSearch{0};
    std::unique_ptr<DevManager> m_mgr;
    ListenerSlot<DeviceEventSink> m_events;
    ListenerSlot<qxkryDelegate_devmanager> m_devmanager;
    ListenerSlot<qxkryDelegate_devconfig> m_devconfig;
    ListenerSlot<qxkryDelegate_broadcast> m_broadcast;

    std::mutex m_passLock;
    std::condition_variable m_passDone;
    int m_passes = 0;        // operations running
    bool m_closed = false;   // under m_passLock: operations refuse
    bool m_released = false; // under m_passLock: a release has begun
    bool m_releaseDone = false; // under m_passLock
    std::mutex m_closeLock;  // a close's logouts, and the registry's end after them
};

// ---- Lifecycle ----

qxkry::qxkry(std::shared_ptr<SdkRuntime> runtime) { m_impl = std::make_unique<Impl>(this, std::move(runtime)); }

qxkry::qxkry(const qxkrySettings& settings) : qxkry(std::make_shared<SdkRuntime>(settings)) {}

qxkry::~qxkry() = default;

void qxkry::release() { m_impl->release(); }

void qxkry::beginRelease() { m_impl->close(); }

bool qxkry::released() const { return m_impl->releaseDone(); }

int qxkry::finishRecordings() { return RecordManager_qxkry::finishAll(); }

void qxkry::setRecordFolder(const std::string& folder) { m_impl->m_records->setChosen(folder); }

// ---- Without an instance ----

std::string qxkry::recordPathFor(const std::string& documentsDir) { return kry::recordFolderIn(documentsDir); }

void qxkry::configureLog(const std::vector<std::string>& args) { kryLogConfigure(args); }

void qxkry::logDiagnostic(const std::string& line) { kryLog(LogTag::Sdk, "%s", line.c_str()); }

DeviceAbilities qxkry::deviceAbilities(const DeviceInfo& info) {
    const kry::Capabilities c = kry::descriptorOf(info).capabilities(info); // the kind's
    return DeviceAbilities{c.talk, c.ptz, c.mosaic, c.keypad, c.recordSearch, c.settings};
}

StreamAddressParts qxkry::splitStreamAddress(const std::string& typed) {
    return kry::descriptorOf(kry::DeviceKind::Rtsp).splitAddress(typed);
}

// ---- Listener slots ----

void qxkryDelegate_devmanager::deliver(qxkry* sdk, const dev::DeviceEvent& event) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, dev::LivePicture>)
                didReceivedVideoPicture(sdk, e.devID, e.channel, e.picture, e.link.connectionKind, e.link.viaRelay ? 1 : 0,
                                        e.link.bandWidth, e.dataFlow);
            else if constexpr (std::is_same_v<E, dev::PlaybackPicture>)
                didReceivedVideoFilePicture(sdk, e.devID, e.picture, e.percent);
            else if constexpr (std::is_same_v<E, dev::Sound>) {
                const int len = int(e.pcm.size());
                switch (e.source) {
                case dev::SoundSource::Live:
                    didReceivedAudioData(sdk, e.devID, e.channel, e.pcm.data(), len, e.sampleRate);
                    break;
                case dev::SoundSource::Playback:
                    didReceivedAudioFileData(sdk, e.devID, e.pcm.data(), len, e.sampleRate);
                    break;
                case dev::SoundSource::Talk:
                    didReceivedVoiceTalkData(sdk, e.devID, e.pcm.data(), len, e.sampleRate);
                    break;
                }
            } else if constexpr (std::is_same_v<E, dev::Alarm>)
                didReceivedAlarmType(sdk, e.devID, e.type, e.info.data(), int(e.info.size()));
            else if constexpr (std::is_same_v<E, dev::RecordList>)
                didReceivedVideoFileResult(sdk, e.devID, e.files);
            else if constexpr (std::is_same_v<E, dev::DownloadProgress>)
                didReceivedVideoFileDownPercent(sdk, e.devID, e.percent);
        },
        event);
}

void qxkryDelegate_devconfig::deliver(qxkry* sdk, const dev::DeviceEvent& event) {
    const auto* r = std::get_if<dev::ConfigReport>(&event);
    if (!r) return;
    using K = dev::ConfigReport::Kind;
    switch (r->kind) {
    case K::DeviceVersion: didReceivedDeviceVersion(sdk, r->devID, r->text); break;
    case K::BuildDate: didReceivedBuildDate(sdk, r->devID, r->text); break;
    case K::AudioInCaps: didReceivedAudioInCaps(sdk, r->devID, r->number); break;
    case K::ExternAlarmAbility: didReceivedExternAlarmAbility(sdk, r->devID, r->flag); break;
    case K::MobilePushAbility: didReceivedMobilePushAbility(sdk, r->devID, r->flag); break;
    case K::ZeroAbility: didReceivedZeroAbility(sdk, r->devID, r->flag); break;
    case K::DeviceBaseConfig: didReceivedDeviceBaseConfig(sdk, r->devID, r->baseConfig); break;
    case K::MobilePushEnable: didReceivedMobilePushEnable(sdk, r->devID, r->flag); break;
    case K::MotionEventPushEnable: didReceivedMotionEventPushEnable(sdk, r->devID, r->eventPush); break;
    case K::LostEventPushEnable: didReceivedLostEventPushEnable(sdk, r->devID, r->eventPush); break;
    case K::OcclusionEventPushEnable: didReceivedOcclusionEventPushEnable(sdk, r->devID, r->eventPush); break;
    case K::LocalEventPushEnable: didReceivedLocalEventPushEnable(sdk, r->devID, r->eventPush); break;
    case K::CloudStorageConfig: didReceivedCloudStorageConfig(sdk, r->devID, r->cloud); break;
    }
}

// Not gated: the slots outlive the release, and a listener that clears its slot must always be
// able to wait for callbacks still running in it (the registry delivers them until its release).
DeviceEventSink* qxkry::eventListener() const { return m_impl->m_events.get(); }
void qxkry::setEventListener(DeviceEventSink* l) { m_impl->m_events.set(l); }
qxkryDelegate_devmanager* qxkry::delegate_devmanager() const { return m_impl->m_devmanager.get(); }
void qxkry::setDelegate_devmanager(qxkryDelegate_devmanager* l) { m_impl->m_devmanager.set(l); }
qxkryDelegate_devconfig* qxkry::delegate_devconfig() const { return m_impl->m_devconfig.get(); }
void qxkry::setDelegate_devconfig(qxkryDelegate_devconfig* l) { m_impl->m_devconfig.set(l); }
qxkryDelegate_broadcast* qxkry::delegate_broadcast() const { return m_impl->m_broadcast.get(); }
void qxkry::setDelegate_broadcast(qxkryDelegate_broadcast* l) { m_impl->m_broadcast.set(l); }

// ---- Forwarding to the registry ----

#define KRY_FWD(Ret, name, params, args)                                                                     \
    Ret qxkry::name params {                                                                                 \
        const Impl::Pass pass(*m_impl);                                                                      \
        if (!pass.open) return releasedAnswer<Ret>();                                                        \
        return m_impl->m_mgr->name args;                                                                     \
    }

KRY_FWD(int, devmanager_get_devID_fromDeviceInfo, (const DeviceInfo& info), (info))
KRY_FWD(std::optional<DeviceInfo>, devmanager_get_devInfo_fromDevID, (int devID), (devID))
bool qxkry::devmanager_test_mainIsConnected(int devID) {
    const Impl::Pass pass(*m_impl);
    return pass.open && m_impl->m_mgr->devmanager_main_isConnected(devID);
}
KRY_FWD(std::string, devmanager_get_recordPath, (), ())
KRY_FWD(int, devmanager_addDevice_deviceInfo, (const DeviceInfo& info), (info))
KRY_FWD(int, devmanager_trialDevice_deviceInfo, (const DeviceInfo& info, DeviceInfo& learned), (info, learned))
KRY_FWD(int, devmanager_setClock_deviceInfo, (const DeviceInfo& info), (info))
KRY_FWD(int, devmanager_createDevice_deviceInfo, (const DeviceInfo& info), (info))
KRY_FWD(void, devmanager_deleteDevice_devID, (int devID), (devID))

std::optional<DeviceAbilities> qxkry::devmanager_deviceAbilities_devID(int devID) {
    const Impl::Pass pass(*m_impl);
    if (!pass.open) return std::nullopt;
    const auto d = m_impl->m_mgr->devmanager_device_devID(devID);
    if (!d) return std::nullopt;
    DeviceAbilities a;
    a.ptz = d->ptz() && d->ptz()->ptzOffered();
    a.talk = d->talk() && d->talk()->talkOffered();
    a.mosaic = a.keypad = d->mosaic() != nullptr;
    a.recordSearch = d->recordings() && d->recordings()->recordingsOffered();
    a.settings = d->configuration() != nullptr;
    return a;
}
// The device operations, generated from their table.
#define KRY_REGISTRY_OP(Ret, name, params, args) KRY_FWD(Ret, name, params, args)
#define KRY_DEVICE_OP(kind, Ret, name, params, args, call) KRY_FWD(Ret, name, params, args)
#include "sdk/device/facade/FacadeOperations.h"
#undef KRY_REGISTRY_OP
#undef KRY_DEVICE_OP
#undef KRY_FWD

// ---- Network layer ----

// A released instance answers as a network layer that cannot search and never got online.
#define KRY_NET(Ret, name, released)                                                                         \
    Ret qxkry::name() {                                                                                      \
        const Impl::Pass pass(*m_impl);                                                                      \
        if (!pass.open) return released;                                                                     \
        return m_impl->m_net->name();                                                                        \
    }
int qxkry::broadcast_startSearchDevices() {
    const Impl::Pass pass(*m_impl);
    if (!pass.open) return 0;
    // Each search goes out on its own: a network that takes no broadcast may still carry the
    // cameras' multicast probe, and the other way round.
    const int r = m_impl->m_net->broadcast_startSearchDevices();
    m_impl->startOnvifProbe();
    return r;
}
void qxkry::broadcast_stopSearchDevices() {
    const Impl::Pass pass(*m_impl);
    if (!pass.open) return;
    m_impl->stopOnvifProbe();
    m_impl->m_net->broadcast_stopSearchDevices();
}
KRY_NET(int, p2pserver_sdk_init, 0)
KRY_NET(int, return_p2pserver_status, 2)
KRY_NET(std::string, getP2PServerIPAddr, std::string())
KRY_NET(int, p2pserver_reconnect, 0)
#undef KRY_NET
