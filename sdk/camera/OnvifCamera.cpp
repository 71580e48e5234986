#include "sdk/camera/OnvifCamera.h"

#include "sdk/base/Log.h"
#include "sdk/camera/BackChannel.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/OnvifPlayback.h"
#include "sdk/camera/RtspCamera.h"
#include "sdk/camera/StreamAddress.h"
#include "sdk/camera/onvif/OnvifClient.h"
#include "sdk/camera/onvif/WsDiscovery.h"
#include "sdk/device/DeviceEvents.h"
#include "sdk/model/PtzCodes.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <thread>

namespace camera {

namespace {

// How long one press of a direction or zoom button moves the camera before the Stop.
constexpr auto kPtzStep = std::chrono::milliseconds(300);
// The PullPoint subscription: the lifetime asked for, renewed when less than kRenewBefore is left
// (half of a shorter grant a camera may give, but never less than kRenewFloor). One pull waits up
// to kPullWait for a message on the camera's side (less when the camera's pull point waits less,
// or when the renewal is due sooner; never less than kShortestPull): one request each half minute
// while nothing happens. Closing never waits for a pull: it is cancelled at once.
constexpr auto kSubscriptionTime = std::chrono::seconds(60);
constexpr auto kRenewBefore = std::chrono::milliseconds(20000);
constexpr auto kRenewFloor = std::chrono::milliseconds(2000);
constexpr auto kPullWait = std::chrono::milliseconds(30000);
constexpr auto kShortestPull = std::chrono::milliseconds(1000);
constexpr auto kRetryPause = std::chrono::milliseconds(1000);

// How long until `t` on our clock (negative when past), in milliseconds: counted apart, as any two
// moments of the clock are, so that one near the clock's ends can't overflow the difference.
std::chrono::milliseconds until(std::chrono::system_clock::time_point t) {
    auto ms = [](std::chrono::system_clock::time_point p) {
        return std::chrono::floor<std::chrono::milliseconds>(p).time_since_epoch();
    };
    return ms(t) - ms(std::chrono::system_clock::now());
}

// The facade's PTZ codes (ptzControl's ctrType) as pan, tilt and zoom velocities.
struct Velocity {
    int code;
    double pan, tilt, zoom;
};
constexpr Velocity kVelocities[] = {
    {0, 0, 0.5, 0},     // up
    {1, 0, -0.5, 0},    // down
    {2, -0.5, 0, 0},    // left
    {3, 0.5, 0, 0},     // right
    {4, 0, 0, 0.5},     // zoom in
    {5, 0, 0, -0.5},    // zoom out
    {32, -0.5, 0.5, 0}, // up left
    {33, 0.5, 0.5, 0},  // up right
    {34, -0.5, -0.5, 0}, // down left
    {35, 0.5, -0.5, 0}, // down right
};

// The facade's alarm types of the event kinds.
int alarmTypeOf(onvif::EventKind kind) {
    switch (kind) {
    case onvif::EventKind::DigitalInput: return 1;
    case onvif::EventKind::Motion: return 2;
    case onvif::EventKind::Tampering: return 4;
    default: return 0;
    }
}

// A stream address the camera gave, as it may be logged, shown and stored: without any user or
// password a camera wrote into it (the record's own account authenticates the stream).
std::string shownAddress(const std::string& uri) {
    const auto a = parseStreamAddress(uri);
    return a ? withoutCredentials(*a) : std::string();
}

// The host of a stream address the camera gave when it is not the camera's own; "" when it is (or
// the address is no stream address, which fails on its own).
std::string foreignHost(const onvif::OnvifClient& client, const std::string& uri) {
    const auto a = parseStreamAddress(uri);
    return a && !client.ownsHost(a->host) ? a->host : std::string();
}

std::string deviceUrlOf(const DeviceInfo& info) {
    std::string host = info.ipaddr();
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    const bool https = kry::intValue(info.https()) == 1;
    int port = kry::intValue(info.nPort());
    if (port <= 0 || port > 65535) port = https ? 443 : 80;
    return std::string(https ? "https://" : "http://") + host + ":" + std::to_string(port) + "/onvif/device_service";
}

} // namespace

int onvifResultCode(const onvif::Error& e) {
    using onvif::ErrorCode;
    switch (e.code) {
    case ErrorCode::Ok: return 1;
    case ErrorCode::Unreachable: return kry::kResultTcpFailed;
    case ErrorCode::NotAuthorized: return kry::kResultRefused;
    case ErrorCode::ClockOffset: return kry::kResultClockOffset;
    case ErrorCode::NoVideoProfile: return kry::kResultNoVideoProfile;
    case ErrorCode::NotSupported: return kry::kResultNotSupported;
    case ErrorCode::TlsFailure: return kry::kResultCertificate;
    case ErrorCode::Cancelled: return kry::kResultSendFailed;
    case ErrorCode::TooLarge: return kry::kResultAnswerTooLarge;
    case ErrorCode::NotOnvif:
    case ErrorCode::Fault:
    case ErrorCode::BadAnswer: return kry::kResultNotOnvif;
    }
    return kry::kResultNotOnvif;
}

// One channel: a video source, its profiles and the stream camera that plays them.
struct OnvifCamera::Channel {
    onvif::SourceStreams streams;
    // The host of its streams when that isn't the camera's own: they are opened without the account.
    std::string foreignHost;
    std::shared_ptr<Relay> relay;
    std::shared_ptr<RtspCamera> stream;
    std::mutex ptzLock; // one PTZ exchange at a time per channel
};

// Hands a channel's stream events on under the channel's number, as this device's.
struct OnvifCamera::Relay : DeviceEventSink {
    OnvifCamera* owner = nullptr;
    int videoNum = 1;

    void post(const dev::DeviceEvent& event) override {
        if (const auto* p = std::get_if<dev::LivePicture>(&event)) {
            dev::LivePicture own = *p;
            own.channel = videoNum;
            forward(own);
        } else if (const auto* s = std::get_if<dev::Sound>(&event); s && s->source == dev::SoundSource::Live) {
            dev::Sound own = *s;
            own.channel = videoNum;
            forward(own);
        }
    }
    void forward(const dev::DeviceEvent& event) {
        owner->m_delegate.call([&](DeviceEventSink* s) { s->post(event); });
    }
};

std::shared_ptr<Device> makeOnvifCamera(const DeviceInfo& info, int devID, const DeviceSettings& settings) {
    return std::make_shared<OnvifCamera>(info, devID, settings);
}

OnvifCamera::OnvifCamera(const DeviceInfo& info, int devID, DeviceSettings settings)
    : m_devID(devID), m_devInfo(std::make_shared<DeviceInfo>(info.copy())), m_settings(std::move(settings)),
      m_deviceUrl(deviceUrlOf(info)),
      m_playback(std::make_unique<OnvifPlayback>(this, devID, m_delegate, m_settings)) {
    m_offersPtz = info.hasCap("ptz");
    m_offersTalk = info.hasCap("talk"); // an audio back channel
    m_offersSearch = info.hasCap("search"); // the recording search and replay services
}

OnvifCamera::~OnvifCamera() {
    m_playback->stop();
    m_playback->stopDownload();
    m_delegate.set(nullptr);
    logout();
}

// ---- Queries ----

std::shared_ptr<OnvifCamera::Channel> OnvifCamera::channel(int videoNum) const {
    std::lock_guard<std::mutex> l(m_lock);
    if (videoNum < 1 || size_t(videoNum) > m_channels.size()) return nullptr;
    return m_channels[size_t(videoNum) - 1];
}

std::shared_ptr<onvif::OnvifClient> OnvifCamera::client() const {
    std::lock_guard<std::mutex> l(m_lock);
    return m_loggedIn ? m_client : nullptr;
}

int OnvifCamera::get_dev_chnNum() const {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_channels.empty()) return int(m_channels.size());
    return std::max(kry::intValue(m_devInfo->nChnNum()), 1);
}

int OnvifCamera::get_video_id_fromVideoNum(int videoNum) const {
    auto c = channel(videoNum);
    return c ? c->stream->get_video_id_fromVideoNum(1) : 0;
}

int OnvifCamera::get_video_state_fromVideoNum(int videoNum) const {
    auto c = channel(videoNum);
    return c ? c->stream->get_video_state_fromVideoNum(1) : kStateIdle;
}

bool OnvifCamera::get_streamEnded_fromVideoNum(int videoNum) const {
    auto c = channel(videoNum);
    return c && c->stream->get_streamEnded_fromVideoNum(1);
}

int OnvifCamera::get_main_state() const {
    const int s = m_mainState.load();
    if (s != kStateConnected) return s;
    // A channel whose stream was lost makes the camera lost, as a recorder's lost link does: the
    // next login starts it afresh.
    std::lock_guard<std::mutex> l(m_lock);
    for (const auto& c : m_channels)
        if (c->stream->get_video_state_fromVideoNum(1) == kStateConnected &&
            c->stream->get_main_state() == kStateClosed)
            return kStateClosed;
    return s;
}

bool OnvifCamera::test_main_connect() {
    if (auto c = client()) return c->deviceInformation().ok();
    return !newClient()->connect();
}

uint64_t OnvifCamera::get_videoDataFlow() {
    std::vector<std::shared_ptr<Channel>> all;
    {
        std::lock_guard<std::mutex> l(m_lock);
        all = m_channels;
    }
    uint64_t sum = 0;
    for (const auto& c : all) sum += c->stream->get_videoDataFlow();
    return sum;
}

bool OnvifCamera::eventsRunning() const {
    std::lock_guard<std::mutex> l(m_eventLock);
    return m_eventThread.joinable() && !m_eventStop;
}

// ---- Login ----

onvif::ClientOptions OnvifCamera::clientOptions() const {
    onvif::ClientOptions options;
    options.http.connectTimeout = std::min(m_settings.camera.openTimeout, std::chrono::milliseconds(3000));
    options.http.timeout = m_settings.camera.openTimeout;
    options.http.trustedCertificate = m_devInfo->certificate();
    return options;
}

std::shared_ptr<onvif::OnvifClient> OnvifCamera::newClient() const { return newClient(clientOptions()); }

std::shared_ptr<onvif::OnvifClient> OnvifCamera::newClient(const onvif::ClientOptions& options) const {
    return std::make_shared<onvif::OnvifClient>(
        m_deviceUrl, onvif::Credentials{m_devInfo->userName(), m_devInfo->passwd()}, options);
}

std::shared_ptr<onvif::OnvifClient> OnvifCamera::clientForQuestion(int& code) const {
    if (auto cl = client()) return cl;
    auto cl = newClient();
    if (auto e = cl->connect()) {
        code = onvifResultCode(e);
        return nullptr;
    }
    return cl;
}

int OnvifCamera::learn(bool trial) {
    const onvif::ClientOptions options;
    auto cl = newClient();
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_client = cl; // so that a logout meanwhile cancels its calls
    }
    if (auto e = cl->connect()) {
        kryLog(LogTag::Camera, "onvif camera devID = %i (%s): %s: %s", m_devID, m_deviceUrl.c_str(),
               onvif::errorName(e.code), e.message.c_str());
        if (e.code == onvif::ErrorCode::TlsFailure) {
            std::lock_guard<std::mutex> l(m_lock);
            m_refusedCertificate = e.certificate;
        }
        // Digests are made on the camera's own time, so a clock that is off alone doesn't refuse
        // them; but a camera that refuses while its clock is far off may check them on another
        // clock than the one it shows: the user is told both.
        if (e.code == onvif::ErrorCode::NotAuthorized &&
            (cl->clockBeyondRange() ||
             std::chrono::abs(cl->clockOffset()) > std::chrono::milliseconds(options.clockTolerance)))
            return kry::kResultClockOffset;
        return onvifResultCode(e);
    }
    auto sources = cl->sourceStreams();
    if (!sources.ok()) return onvifResultCode(sources.error);

    const onvif::Services services = cl->services();
    std::vector<std::shared_ptr<Channel>> channels;
    std::vector<std::string> tokens;
    std::string mainAddress, subAddress;
    int n = 0;
    for (const auto& s : sources.value) {
        auto main = cl->streamUri(s.mainProfile);
        if (!main.ok()) return onvifResultCode(main.error);
        std::string sub = main.value;
        if (s.subProfile != s.mainProfile) {
            auto r = cl->streamUri(s.subProfile);
            if (!r.ok()) return onvifResultCode(r.error);
            sub = r.value;
        }
        // The account goes to the camera's own host only: streams on another host are opened
        // without it (nor any account the camera wrote into their addresses).
        std::string foreign = foreignHost(*cl, main.value);
        if (foreign.empty()) foreign = foreignHost(*cl, sub);
        DeviceInfo streamRecord;
        streamRecord.setKind(std::to_string(kry::kDeviceKindCamera));
        streamRecord.setDevname(m_devInfo->devname());
        streamRecord.setMainAddress(foreign.empty() ? main.value : shownAddress(main.value));
        streamRecord.setSubAddress(foreign.empty() ? sub : shownAddress(sub));
        if (foreign.empty()) {
            streamRecord.setUserName(m_devInfo->userName());
            streamRecord.setPasswd(m_devInfo->passwd());
        } else {
            kryLog(LogTag::Camera, "onvif camera devID = %i: channel %i streams from another host, %s: opened without the account",
                   m_devID, n + 1, foreign.c_str());
        }
        streamRecord.setTransport(std::to_string(kry::kTransportAuto)); // TCP first, UDP when refused
        auto c = std::make_shared<Channel>();
        c->streams = s;
        c->foreignHost = foreign;
        c->relay = std::make_shared<Relay>();
        c->relay->owner = this;
        c->relay->videoNum = ++n;
        c->stream = std::make_shared<RtspCamera>(streamRecord, m_devID, m_settings);
        c->stream->setEventSink(c->relay.get());
        if (n == 1) {
            mainAddress = shownAddress(main.value);
            subAddress = shownAddress(sub);
        }
        channels.push_back(std::move(c));
        tokens.push_back(s.source.token);
    }

    // What else it offers; the add screen keeps it with the record (the buttons it can't serve
    // are greyed from it).
    bool ptz = false;
    if (!services.ptz.empty()) {
        auto nodes = cl->ptzNodes();
        ptz = nodes.ok() && !nodes.value.empty();
        if (ptz && trial) ptz = cl->presets(channels.front()->streams.mainProfile).ok();
    }
    bool talk = false;
    if (trial) {
        auto profiles = cl->profiles();
        if (profiles.ok())
            for (const auto& p : profiles.value) talk = talk || p.audioBackChannel;
        auto snapshot = cl->snapshotUri(channels.front()->streams.mainProfile);
        if (!snapshot.ok())
            kryLog(LogTag::Camera, "onvif camera devID = %i: no snapshot address (%s)", m_devID,
                   onvif::errorName(snapshot.error.code));
    }
    std::string caps;
    auto add = [&caps](const char* w) { caps += (caps.empty() ? "" : ",") + std::string(w); };
    if (ptz) add("ptz");
    if (!services.events.empty()) add("events");
    if (!services.search.empty() && !services.replay.empty()) add("search");
    if (talk) add("talk");

    const auto& info = cl->information();
    kryLog(LogTag::Camera, "onvif camera devID = %i (%s): %s %s, %zu channel(s), main stream %s, abilities '%s'",
           m_devID, m_deviceUrl.c_str(), info.manufacturer.c_str(), info.model.c_str(), channels.size(),
           mainAddress.c_str(), caps.c_str());

    std::vector<std::shared_ptr<Channel>> old;
    {
        std::lock_guard<std::mutex> l(m_lock);
        old = std::exchange(m_channels, std::move(channels));
        m_sourceTokens = std::move(tokens);
        m_hasPtz = ptz;
        m_hasEvents = !services.events.empty();
    }
    m_offersPtz = ptz;
    m_offersSearch = !services.search.empty() && !services.replay.empty();
    if (trial) m_offersTalk = talk;
    for (auto& c : old) {
        c->stream->setEventSink(nullptr);
        c->stream->logout();
    }
    m_devInfo->setNChnNum(std::to_string(get_dev_chnNum()));
    m_devInfo->setMainAddress(mainAddress);
    m_devInfo->setSubAddress(subAddress);
    m_devInfo->setCaps(caps);
    return 1;
}

int OnvifCamera::login_isHeart(bool) {
    bool lost;
    {
        std::lock_guard<std::mutex> l(m_lock);
        lost = m_loggedIn && m_mainState == kStateClosed;
    }
    lost = lost || (m_mainState == kStateConnected && get_main_state() == kStateClosed);
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_loggedIn && !lost) return kry::kResultLoginState;
    }
    if (lost) logout();
    uint64_t epoch;
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_loggedIn) return kry::kResultLoginState;
        m_loggedIn = true;
        epoch = m_loginEpoch;
        m_mainState = kStateConnecting;
    }
    const int r = learn(false);
    bool events = false;
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_loginEpoch != epoch) return kry::kResultSendFailed;
        if (r != 1) {
            m_loggedIn = false;
            m_client.reset();
            m_mainState = kStateClosed;
            return r;
        }
        m_mainState = kStateConnected;
    }
    {
        std::lock_guard<std::mutex> l(m_eventLock);
        events = m_alarmTypes != 0;
    }
    if (events) startEvents();
    return get_dev_chnNum();
}

void OnvifCamera::logout() {
    stopEvents();
    stopVoiceTalk();
    std::shared_ptr<onvif::OnvifClient> cl;
    std::vector<std::shared_ptr<Channel>> channels;
    {
        std::lock_guard<std::mutex> l(m_lock);
        ++m_loginEpoch;
        cl = std::move(m_client);
        channels = m_channels;
        const bool was = m_loggedIn || m_mainState != kStateIdle;
        m_loggedIn = false;
        if (was) m_mainState = kStateClosed;
        if (m_subState != kStateIdle) m_subState = kStateClosed;
    }
    if (cl) cl->cancel();
    for (auto& c : channels) c->stream->logout();
}

std::string OnvifCamera::refusedCertificate() const {
    std::lock_guard<std::mutex> l(m_lock);
    return m_refusedCertificate;
}

int OnvifCamera::streamResult(const Channel& c, int code) const {
    if (code != kry::kResultRefused || c.foreignHost.empty()) return code;
    kryLog(LogTag::Camera, "onvif camera devID = %i: the stream's host, %s, asks for an account, which goes to the camera's own host only",
           m_devID, c.foreignHost.c_str());
    return kry::kResultOtherHost;
}

int OnvifCamera::trialLogin() {
    const int r = learn(true);
    std::shared_ptr<Channel> first;
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_client.reset();
        if (r == 1 && !m_channels.empty()) first = m_channels.front();
    }
    if (r != 1) return r;
    if (!first) return kry::kResultNoVideoProfile;
    // The first channel's main stream must bring a picture this program plays. Its session stays
    // open a while: the first play of that stream (the camera just added) goes on from it.
    const int s = first->stream->trialKeepingStream();
    return s > 0 ? get_dev_chnNum() : streamResult(*first, s);
}

int OnvifCamera::connectVideoToDevice_videoNum(int videoNum) {
    if (!client()) return kry::kResultLoginState;
    auto c = channel(videoNum);
    if (!c) return kry::kResultP2PFailed;
    const int r = c->stream->login_isHeart(false);
    if (r <= 0 && r != kry::kResultLoginState) return streamResult(*c, r);
    return c->stream->connectVideoToDevice_videoNum(1);
}

void OnvifCamera::disconnectVideoFromDevice_videoNum(int videoNum) {
    if (auto c = channel(videoNum)) {
        c->stream->disconnectVideoFromDevice_videoNum(1);
        c->stream->logout();
    }
}

int OnvifCamera::connectSubToDevice() {
    if (!client()) return kry::kResultLoginState;
    m_subState = kStateConnected;
    return 1;
}

void OnvifCamera::disconnectSubFromDevice() { m_subState = kStateClosed; }

// ---- Streams ----

int OnvifCamera::requestVideoFromDevice_videoNum(int videoNum, int isSubStream) {
    if (!client()) return kry::kResultNotOnline;
    auto c = channel(videoNum);
    if (!c) return kry::kResultP2PFailed;
    return c->stream->requestVideoFromDevice_videoNum(1, isSubStream);
}

int OnvifCamera::stopVideoFromDevice_videoNum(int videoNum, int isSubStream) {
    if (!client()) return kry::kResultNotOnline;
    auto c = channel(videoNum);
    if (!c) return kry::kResultP2PFailed;
    return c->stream->stopVideoFromDevice_videoNum(1, isSubStream);
}

int OnvifCamera::stopAllVideoFromDevice() {
    if (!client()) return kry::kResultNotOnline;
    std::vector<std::shared_ptr<Channel>> all;
    {
        std::lock_guard<std::mutex> l(m_lock);
        all = m_channels;
    }
    for (auto& c : all) c->stream->stopVideoFromDevice_videoNum(1, 0);
    return 1;
}

int OnvifCamera::startRecord_videoNum(int videoNum) {
    auto c = channel(videoNum);
    return c ? c->stream->startRecord_videoNum(1) : kry::kResultNotOnline;
}

void OnvifCamera::stopRecord_videoNum(int videoNum) {
    if (auto c = channel(videoNum)) c->stream->stopRecord_videoNum(1);
}

// ---- PTZ ----

int OnvifCamera::ptzControl_videoNum(int videoNum, int ctrType) {
    auto cl = client();
    if (!cl) return kry::kResultNotOnline;
    auto c = channel(videoNum);
    if (!c) return kry::kResultP2PFailed;
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_hasPtz) return kry::kResultNotSupported;
    }
    const Velocity* v = nullptr;
    for (const auto& k : kVelocities)
        if (k.code == ctrType) v = &k;
    if (!v) return kry::kResultNotSupported; // focus and iris: not in ONVIF's PTZ service
    std::lock_guard<std::mutex> one(c->ptzLock);
    const std::string& profile = c->streams.mainProfile;
    // The camera stops by itself after the move's timeout too, should our Stop not reach it.
    if (auto e = cl->continuousMove(profile, v->pan, v->tilt, v->zoom, std::chrono::milliseconds(2000)))
        return onvifResultCode(e);
    std::this_thread::sleep_for(kPtzStep);
    if (auto e = cl->stop(profile, v->zoom == 0, v->zoom != 0)) return onvifResultCode(e);
    return 1;
}

int OnvifCamera::advancedPTZControl_videoNum(int videoNum, int ctrType, int prm) {
    auto cl = client();
    if (!cl) return kry::kResultNotOnline;
    auto c = channel(videoNum);
    if (!c) return kry::kResultP2PFailed;
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_hasPtz) return kry::kResultNotSupported;
    }
    if (ctrType == kry::kPtzGoHome) { // the camera's own home position, on the main profile
        std::lock_guard<std::mutex> one(c->ptzLock);
        if (auto e = cl->ptzOnProfile("GotoHomePosition", c->streams.mainProfile)) return onvifResultCode(e);
        return 1;
    }
    if (ctrType != kry::kPtzCallPreset && ctrType != kry::kPtzSetPreset) return kry::kResultNotSupported;
    if (prm < 1 || prm > 255) return kry::kResultNotSupported;
    std::lock_guard<std::mutex> one(c->ptzLock);
    const std::string& profile = c->streams.mainProfile;
    auto list = cl->presets(profile);
    if (!list.ok()) return onvifResultCode(list.error);
    const std::string name = std::to_string(prm);
    const onvif::PtzPreset* named = nullptr;
    for (const auto& p : list.value)
        if (p.name == name) named = &p;
    if (ctrType == kry::kPtzSetPreset) {
        auto r = cl->setPreset(profile, name, named ? named->token : std::string());
        return r.ok() ? 1 : onvifResultCode(r.error);
    }
    if (!named && size_t(prm) <= list.value.size()) named = &list.value[size_t(prm) - 1];
    if (!named) return kry::kResultNotFound;
    if (auto e = cl->gotoPreset(profile, named->token)) return onvifResultCode(e);
    return 1;
}

// ---- Alarms: a PullPoint subscription while any type is wanted ----

int OnvifCamera::openAlarmToDevice_videoNum(int, int alarmType) {
    if (alarmType < 0 || alarmType > 31) return kry::kResultNotSupported;
    bool start;
    {
        std::lock_guard<std::mutex> l(m_eventLock);
        start = m_alarmTypes == 0;
        m_alarmTypes |= 1u << alarmType;
    }
    if (start && client()) startEvents();
    return 1;
}

int OnvifCamera::closeAlarmToDevice_videoNum(int, int alarmType) {
    if (alarmType < 0 || alarmType > 31) return kry::kResultNotSupported;
    bool stop;
    {
        std::lock_guard<std::mutex> l(m_eventLock);
        m_alarmTypes &= ~(1u << alarmType);
        stop = m_alarmTypes == 0;
    }
    if (stop) stopEvents();
    return 1;
}

void OnvifCamera::startEvents() {
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_hasEvents) return;
    }
    std::lock_guard<std::mutex> l(m_eventLock);
    if (m_eventThread.joinable()) return;
    auto events = newClient();
    m_eventStop = false;
    m_eventClient = events;
    m_eventThread = std::thread([this, events] { eventLoop(events); });
}

void OnvifCamera::stopEvents() {
    std::thread t;
    {
        std::lock_guard<std::mutex> l(m_eventLock);
        m_eventStop = true;
        if (m_eventClient) m_eventClient->cancel();
        m_eventClient.reset();
        t = std::move(m_eventThread);
        m_eventCv.notify_all();
    }
    if (t.joinable()) t.join();
}

void OnvifCamera::eventLoop(std::shared_ptr<onvif::OnvifClient> events) {
    auto stopping = [this] {
        std::lock_guard<std::mutex> l(m_eventLock);
        return m_eventStop;
    };
    auto pause = [this] {
        std::unique_lock<std::mutex> l(m_eventLock);
        m_eventCv.wait_for(l, kRetryPause, [this] { return m_eventStop; });
    };
    bool connected = false;
    std::optional<onvif::Subscription> sub;
    std::chrono::milliseconds granted{}; // of the last create or renew
    while (!stopping()) {
        if (!connected) {
            if (auto e = events->connect()) {
                if (e.code == onvif::ErrorCode::Cancelled) break;
                pause();
                continue;
            }
            connected = true;
        }
        if (!sub) {
            auto s = events->createPullPoint(kSubscriptionTime);
            if (!s.ok()) {
                if (s.error.code == onvif::ErrorCode::Cancelled) break;
                kryLog(LogTag::Camera, "onvif camera devID = %i: no event subscription (%s: %s)", m_devID,
                       onvif::errorName(s.error.code), s.error.message.c_str());
                pause();
                continue;
            }
            sub = s.value;
            granted = until(sub->termination);
            kryLog(LogTag::Camera, "onvif camera devID = %i: events subscribed", m_devID);
        }
        const auto renewAt = std::max(std::min(kRenewBefore, granted / 2), kRenewFloor);
        if (until(sub->termination) < renewAt) {
            if (auto e = events->renew(*sub, kSubscriptionTime)) {
                if (e.code == onvif::ErrorCode::Cancelled) break;
                sub.reset(); // a new one
                continue;
            }
            granted = until(sub->termination);
        }
        const auto wait = std::clamp(until(sub->termination) - renewAt, kShortestPull, kPullWait);
        auto messages = events->pullMessages(*sub, wait);
        if (!messages.ok()) {
            if (messages.error.code == onvif::ErrorCode::Cancelled) break;
            sub.reset();
            pause();
            continue;
        }
        unsigned wanted;
        {
            std::lock_guard<std::mutex> l(m_eventLock);
            wanted = m_alarmTypes;
        }
        std::vector<std::string> tokens;
        {
            std::lock_guard<std::mutex> l(m_lock);
            tokens = m_sourceTokens;
        }
        for (const auto& m : messages.value) {
            // The states a new subscription starts with are no events; an alarm is a change to on.
            if (m.operation == "Initialized" || m.operation == "Deleted") continue;
            if (m.state && !*m.state) continue;
            const int type = alarmTypeOf(m.kind);
            if (type == 0 || !(wanted & (1u << type))) continue;
            uint32_t mask = 1; // channel 1 when the event names no source of ours
            for (size_t i = 0; i < tokens.size() && i < 32; ++i)
                if (!m.sourceToken.empty() && tokens[i] == m.sourceToken) mask = 1u << i;
            const uint8_t payload[4] = {uint8_t(mask), uint8_t(mask >> 8), uint8_t(mask >> 16), uint8_t(mask >> 24)};
            kryLog(LogTag::Camera, "onvif camera devID = %i: event %s on channel mask %u", m_devID, m.topic.c_str(),
                   unsigned(mask));
            const dev::DeviceEvent e = dev::Alarm{.devID = m_devID, .type = type, .info = payload};
            m_delegate.call([&](DeviceEventSink* s) { s->post(e); });
        }
    }
    if (sub && !stopping()) events->unsubscribe(*sub);
}

// ---- Recorded files, clock ----

struct OnvifCamera::PlaybackSource : OnvifPlayback::Source {};

bool OnvifCamera::playbackSource(int videoNum, PlaybackSource& out) const {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_loggedIn || !m_client || videoNum < 1 || size_t(videoNum) > m_sourceTokens.size()) return false;
    out.client = m_client;
    out.sourceToken = m_sourceTokens[size_t(videoNum) - 1];
    out.channelIndex = videoNum - 1;
    out.user = m_devInfo->userName();
    out.password = m_devInfo->passwd();
    return true;
}

int OnvifCamera::searchVideoFile_videoNum(int videoNum, time_t startTime, time_t endTime) {
    PlaybackSource s;
    if (!playbackSource(videoNum, s)) return client() ? kry::kResultP2PFailed : kry::kResultNotOnline;
    return m_playback->search(s, startTime, endTime);
}

int OnvifCamera::searchDownloadVideoFile_videoNum(int videoNum, time_t startTime, time_t endTime) {
    return searchVideoFile_videoNum(videoNum, startTime, endTime);
}

int OnvifCamera::requestVideoFile_videoNum(int videoNum, const DirInfo& fileInfo) {
    PlaybackSource s;
    if (!playbackSource(videoNum, s)) return client() ? kry::kResultP2PFailed : kry::kResultNotOnline;
    return m_playback->play(s, videoNum, fileInfo, 0, true);
}

void OnvifCamera::playVideoFile_videoNum(int videoNum, const DirInfo& fileInfo, double percent) {
    PlaybackSource s;
    if (playbackSource(videoNum, s)) m_playback->play(s, videoNum, fileInfo, percent, false);
}

int OnvifCamera::stopVideoFile_videoNum(int) {
    m_playback->stop();
    m_playback->stopDownload();
    return 1;
}

int OnvifCamera::requestDownloadVideoFile_videoNum(int videoNum, const DirInfo& fileInfo) {
    PlaybackSource s;
    if (!playbackSource(videoNum, s)) return client() ? kry::kResultP2PFailed : kry::kResultNotOnline;
    return m_playback->download(s, videoNum, fileInfo);
}

int OnvifCamera::stopVideoFileDown_videoNum(int) { return m_playback->stopDownload(); }
void OnvifCamera::pauseVideoFile() { m_playback->pause(true); }
void OnvifCamera::continueVideoFile() { m_playback->pause(false); }
int OnvifCamera::startFileRecord() { return m_playback->startRecord(); }
void OnvifCamera::stopFileRecord() { m_playback->stopRecord(); }
int OnvifCamera::startDownRecord() { return m_playback->startDownRecord(); }
void OnvifCamera::stopDownRecord() { m_playback->stopDownRecord(); }

// ---- Talk ----

int OnvifCamera::requestVoiceTalk() {
    auto cl = client();
    if (!cl) return kry::kResultNotOnline;
    auto profiles = cl->profiles();
    if (!profiles.ok()) return onvifResultCode(profiles.error);
    const auto first = channel(1);
    std::string token;
    for (const auto& p : profiles.value)
        if (p.audioBackChannel && (token.empty() || (first && p.token == first->streams.mainProfile))) token = p.token;
    if (token.empty()) return kry::kResultNotSupported;
    auto uri = cl->streamUri(token);
    if (!uri.ok()) return onvifResultCode(uri.error);
    auto address = parseStreamAddress(uri.value);
    if (!address) return kry::kResultBadAddress;
    // The record's account authenticates the stream (not one the camera wrote into the address),
    // on the camera's own host only.
    address->user.clear();
    address->password.clear();
    address->hasCredentials = false;
    const bool own = cl->ownsHost(address->host);
    BackChannelOptions options;
    options.address = *address;
    if (own) {
        options.user = m_devInfo->userName();
        options.password = m_devInfo->passwd();
    }
    options.openTimeout = m_settings.camera.openTimeout;
    auto talk = BackChannel::start(std::move(options));
    std::shared_ptr<BackChannel> old;
    {
        std::lock_guard<std::mutex> l(m_talkLock);
        old = std::exchange(m_talk, talk);
    }
    if (old) old->stop();
    int code = talk->waitOpened();
    if (code == kry::kResultRefused && !own) code = kry::kResultOtherHost;
    if (code != 1) {
        std::lock_guard<std::mutex> l(m_talkLock);
        if (m_talk == talk) m_talk.reset();
    }
    kryLog(LogTag::Camera, "onvif camera devID = %i: talk over %s: %d", m_devID, shownAddress(uri.value).c_str(), code);
    return code;
}

int OnvifCamera::stopVoiceTalk() {
    std::shared_ptr<BackChannel> talk;
    {
        std::lock_guard<std::mutex> l(m_talkLock);
        talk = std::move(m_talk);
    }
    if (talk) talk->stop();
    return 1;
}

int OnvifCamera::sendVoiceTalkData(const uint8_t* pcm, int len) {
    std::shared_ptr<BackChannel> talk;
    {
        std::lock_guard<std::mutex> l(m_talkLock);
        talk = m_talk;
    }
    if (!talk) return kry::kResultSendFailed;
    const int r = talk->send(pcm, len);
    return r > 0 ? 1 : r;
}

int OnvifCamera::updateDeviceDate_year(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year + 2000 - 1900; // the facade's year counts from 2000
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    const time_t local = std::mktime(&t); // the date is the computer's local time
    if (local == time_t(-1)) return kry::kResultNotSupported;
    const auto when = std::chrono::system_clock::from_time_t(local);
    if (auto cl = client()) {
        if (auto e = cl->setClock(when)) return onvifResultCode(e);
        return 1;
    }
    // Not logged in: maybe because the camera refused the account while its clock is far off (the
    // add screen's offer). Its clock is read before anything is refused; the time is then set with
    // a digest on the camera's time, and where that is refused too, on ours (a camera whose password
    // check reads another clock than the one it shows).
    auto cl = newClient();
    const onvif::Error connected = cl->connect();
    const bool refused = connected.code == onvif::ErrorCode::NotAuthorized || connected.code == onvif::ErrorCode::ClockOffset;
    if (connected && !refused) return onvifResultCode(connected);
    onvif::Error e = cl->setClock(when);
    if (e.code == onvif::ErrorCode::NotAuthorized || e.code == onvif::ErrorCode::ClockOffset) {
        onvif::ClientOptions ours = clientOptions();
        ours.compensateClock = false;
        auto plain = newClient(ours);
        e = plain->setClock(when);
    }
    kryLog(LogTag::Camera, "onvif camera devID = %i (%s): clock set: %s", m_devID, m_deviceUrl.c_str(),
           onvif::errorName(e.code));
    if (e.code == onvif::ErrorCode::ClockOffset) return kry::kResultRefused;
    return e ? onvifResultCode(e) : 1;
}

namespace {

const char* codecName(onvif::VideoCodec c) {
    switch (c) {
    case onvif::VideoCodec::H264: return "H.264";
    case onvif::VideoCodec::H265: return "H.265";
    case onvif::VideoCodec::Jpeg: return "JPEG";
    case onvif::VideoCodec::Mpeg4: return "MPEG-4";
    default: return "";
    }
}

} // namespace

int OnvifCamera::cameraDetails(CameraDetails& details) {
    int code = kry::kResultNotOnline;
    auto cl = clientForQuestion(code);
    if (!cl) return code;
    // The clock now, not as it was at login: the screen shows how far off it is.
    auto clock = cl->readClock();
    if (!clock.ok()) return onvifResultCode(clock.error);
    auto profiles = cl->profiles();
    if (!profiles.ok()) return onvifResultCode(profiles.error);
    CameraDetails d;
    const auto& info = cl->information();
    d.maker = info.manufacturer;
    d.model = info.model;
    d.firmware = info.firmware;
    // Its name is one of its scopes; a camera without one has no name of its own.
    if (auto scopes = cl->scopes(); scopes.ok())
        for (const auto& s : scopes.value)
            if (auto v = onvif::discovery::scopeValue(s, "onvif://www.onvif.org/name/"); !v.empty()) d.name = v;
    for (const auto& p : profiles.value) {
        CameraProfileDetails pd;
        pd.name = p.name.empty() ? p.token : p.name;
        pd.codec = codecName(p.codec);
        pd.width = p.resolution.width;
        pd.height = p.resolution.height;
        pd.framerate = p.framerate;
        d.profiles.push_back(std::move(pd));
    }
    d.clockOffsetMs = int64_t(clock.value.count());
    details = std::move(d);
    return 1;
}

} // namespace camera
