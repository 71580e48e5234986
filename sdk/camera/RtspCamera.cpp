#include "sdk/camera/RtspCamera.h"

#include "sdk/base/Log.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/CameraSound.h"
#include "sdk/camera/RtspSession.h"
#include "sdk/camera/StreamAddress.h"
#include "sdk/device/DeviceEvents.h"
#include "sdk/media/AVDecoder.h"
#include "sdk/media/DecoderSpare.h"
#include "sdk/media/FrameInfo.h"
#include "sdk/media/mp4/ParameterSets.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"
#include "sdk/model/KeyFrame.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <utility>

namespace camera {

namespace {

// Connection ids of cameras' channel links: a range of their own, far from the network layer's.
std::atomic<int> g_linkIds{1 << 24};

// Streams are numbered, so that a recording knows when the stream feeding it changed.
std::atomic<uint64_t> g_streamSerials{0};
// Stream times further from zero than this are taken as not known.
constexpr int64_t kMaxStreamTimeUs = int64_t(1) << 50;
// Between the last of one stream and the first of the stream that takes over, in a recording.
constexpr int64_t kStreamChangeGapUs = 40000;

constexpr int kDefaultRate = 25;

// A stream a trial opened and kept for the first play of the same stream (the camera just added):
// kept this long at most, at most kMaxKept of them, each keeping at most kMaxKeptBytes of video
// (its pictures from the last key frame on, for the decoder that takes it over).
constexpr auto kKeptFor = std::chrono::seconds(10);
constexpr size_t kMaxKept = 4;
constexpr size_t kMaxKeptBytes = 8 * 1024 * 1024;

// What one access unit holds (kry::FrameUnits): whether it is a key frame, whether it carries
// parameter sets, and its SPS, by the one key-frame rule.
using Units = kry::FrameUnits;

Units scanUnits(const uint8_t* p, size_t n, int codec) {
    return kry::scanFrameUnits(p, n, codec == kVideoCodecH265 ? kry::NalCodec::H265 : kry::NalCodec::H264);
}

std::optional<mp4w::PictureSize> pictureSize(const uint8_t* sps, size_t len, int codec) {
    if (codec == kVideoCodecH265) {
        auto info = mp4w::hevc_sps_info(sps, len);
        if (!info) return std::nullopt;
        return info->size;
    }
    return mp4w::h264_picture_size(sps, len);
}

bool withinBounds(const mp4w::PictureSize& s) {
    return s.width <= kMaxPictureSide && s.height <= kMaxPictureSide &&
           int64_t(s.width) * s.height <= kMaxPicturePixels;
}

// The frame rate a stream paces at: the SDP's, else measured from the pictures' times.
class RateEstimate {
public:
    explicit RateEstimate(double sdp) : m_sdp(sdp) {}
    void add(int64_t ptsUs) {
        if (ptsUs < 0) return;
        if (m_last >= 0 && ptsUs > m_last) {
            const double d = double(ptsUs - m_last) / 1e6;
            if (d > 0.004 && d < 2) {
                m_mean = m_samples ? m_mean * 0.9 + d * 0.1 : d;
                ++m_samples;
            }
        }
        m_last = ptsUs;
    }
    int fps() const {
        if (m_sdp > 0) return std::clamp(int(std::lround(m_sdp)), 1, 120);
        if (m_samples >= 3 && m_mean > 0) return std::clamp(int(std::lround(1 / m_mean)), 1, 120);
        return kDefaultRate;
    }

private:
    double m_sdp;
    int64_t m_last = -1;
    double m_mean = 0;
    int m_samples = 0;
};

} // namespace

// One stream of the camera (or one probe): its session, its decoder (none for a probe), what the
// waiting request needs to know, and what its packets taught so far.
struct RtspCamera::Stream {
    std::string shown;
    const uint64_t serial = ++g_streamSerials;

    std::mutex lock; // the fields up to `session`
    std::condition_variable cv;
    int openCode = 0;   // 0 still opening, 1 opened, else the failure
    bool keyFrame = false;
    int endCode = 0;    // the session ended by itself
    bool cancelled = false;
    StreamFacts facts;
    std::shared_ptr<RtspSession> session;
    // The decoders' delegate of the camera whose stream this is (told when it ends by itself); a
    // kept stream's changes when a camera takes it over.
    std::shared_ptr<Sink> owner;

    // Where the video goes: the decoder, or (a trial's stream kept for a takeover, see
    // RtspCamera::keepStream) the pictures from the last key frame on until a decoder takes them.
    struct KeptPicture {
        std::vector<uint8_t> bytes;
        bool key = false;
        int codec = 0, rate = 0, width = 0, height = 0;
    };
    std::mutex feedLock; // the fields up to `keptBytes`, between the session's thread and a takeover
    std::shared_ptr<AVDecoder> decoder;
    bool keep = false;
    std::chrono::steady_clock::time_point keptUntil{};
    std::weak_ptr<WarmStreams> keptIn; // the cache that keeps it, while one does
    std::vector<KeptPicture> kept;
    size_t keptBytes = 0;

    // The session's thread only.
    std::optional<RateEstimate> rate;
    mp4w::PictureSize size;
    std::vector<uint8_t> frame;
    std::unique_ptr<CameraSound> sound;
    bool soundTried = false;
    std::atomic<int> decodedWidth{0}, decodedHeight{0};

    void onOpened(int code, const StreamFacts& f) {
        std::lock_guard<std::mutex> l(lock);
        openCode = code;
        facts = f;
        rate.emplace(f.frameRate);
        if (!f.parameterSets.empty()) {
            const Units u = scanUnits(f.parameterSets.data(), f.parameterSets.size(), f.videoCodec);
            if (u.sps)
                if (auto s = pictureSize(u.sps, u.spsLen, f.videoCodec)) size = *s;
        }
        cv.notify_all();
    }

    void onPacket(const StreamPacket& p) {
        if (p.video) onVideo(p);
        else onSound(p);
    }

    void onVideo(const StreamPacket& p) {
        const int codec = facts.videoCodec;
        const Units u = scanUnits(p.data, size_t(p.size), codec);
        if (u.sps)
            if (auto s = pictureSize(u.sps, u.spsLen, codec)) size = *s;
        if (size.width > 0 && !withinBounds(size)) {
            fail(kry::kResultUnsupportedCodec); // larger than the decoders take
            return;
        }
        const uint8_t* data = p.data;
        size_t len = size_t(p.size);
        if (u.key && !u.params && !facts.parameterSets.empty()) {
            // A key frame whose parameter sets only the SDP carried: the decoder and a recording
            // that begins here need them in front.
            frame.assign(facts.parameterSets.begin(), facts.parameterSets.end());
            frame.insert(frame.end(), p.data, p.data + p.size);
            data = frame.data();
            len = frame.size();
        }
        rate->add(p.ptsUs);
        const int width = size.width > 0 ? size.width : decodedWidth.load();
        const int height = size.height > 0 ? size.height : decodedHeight.load();
        bool expired = false, playing = false;
        {
            std::lock_guard<std::mutex> f(feedLock);
            if (decoder) {
                feed(*decoder, data, len, u.key, codec, rate->fps(), width, height);
                playing = true;
            } else if (keep) {
                expired = std::chrono::steady_clock::now() > keptUntil;
                if (u.key) kept.clear(), keptBytes = 0;
                if (!expired && (u.key || !kept.empty()) && keptBytes + len <= kMaxKeptBytes) {
                    kept.push_back({std::vector<uint8_t>(data, data + len), u.key, codec, rate->fps(), width, height});
                    keptBytes += len;
                }
            }
        }
        if (expired) RtspCamera::dropKeptStream(this); // nobody took it over in time
        // A playing stream's pictures go to its camera's recording as they come, with their times.
        if (playing)
            toCamera([&](RtspCamera* c) { c->recordPicture(serial, data, len, u.key, rate->fps(), width, height, p.ptsUs); });
        if (u.key) {
            std::lock_guard<std::mutex> l(lock);
            if (!keyFrame) {
                keyFrame = true;
                cv.notify_all();
            }
        }
    }

    static void feed(AVDecoder& d, const uint8_t* data, size_t len, bool key, int codec, int rate, int width,
                     int height) {
        FrameInfo fi;
        fi.frame = fi.payload = const_cast<uint8_t*>(data);
        fi.frame_size = fi.payload_size = uint32_t(len);
        fi.kind = kFrameKindVideo;
        fi.sub_kind = key ? kFrameSubKindI : kFrameSubKindP;
        fi.video_codec = uint32_t(codec);
        fi.frame_rate = uint32_t(rate);
        fi.width = width;
        fi.height = height;
        d.inputFrame(fi);
    }

    // A camera takes this kept stream over: its decoder gets the pictures kept so far, then the
    // stream's own.
    void takeOver(std::shared_ptr<AVDecoder> d, std::shared_ptr<Sink> sink) {
        {
            std::lock_guard<std::mutex> l(lock);
            owner = std::move(sink);
        }
        std::lock_guard<std::mutex> f(feedLock);
        for (const auto& k : kept) feed(*d, k.bytes.data(), k.bytes.size(), k.key, k.codec, k.rate, k.width, k.height);
        kept.clear();
        keptBytes = 0;
        keep = false;
        decoder = std::move(d);
    }

    void onSound(const StreamPacket& p) {
        std::shared_ptr<AVDecoder> to;
        {
            std::lock_guard<std::mutex> f(feedLock);
            to = decoder;
        }
        if (!to || facts.audioCodec == 0) return;
        // The recording keeps the stream's sound whether or not anyone listens to it.
        toCamera([&](RtspCamera* c) { c->recordSound(serial, facts, p.data, p.size, p.ptsUs); });
        if (!soundTried) {
            soundTried = true;
            sound = CameraSound::make(facts.audioCodec, facts.sampleRate, facts.channels, facts.audioConfig);
            if (!sound) kryLog(LogTag::Camera, "camera %s: its sound can't be decoded", shown.c_str());
        }
        if (!sound) return;
        // Blocks of one picture's time, as the recorders' sound comes: the decoder paces one a picture.
        const int block = std::max(kSoundRate / rate->fps(), 1);
        sound->decode(p.data, p.size, block, [&](const int16_t* samples, int count) {
            FrameInfo fi;
            fi.frame = fi.payload = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(samples));
            fi.frame_size = fi.payload_size = uint32_t(count) * 2;
            fi.kind = kFrameKindAudio;
            fi.codec = kAudioFormatPcm16;
            fi.audio_rate_code = kAudioRateCode8000;
            to->inputFrame(fi);
        });
    }

    void fail(int code) {
        std::lock_guard<std::mutex> l(lock);
        if (openCode == 1 && !keyFrame) openCode = code;
        if (endCode == 0) endCode = code;
        cv.notify_all();
    }

    // Until it opened (and brought a key frame when asked), failed, ended, was cancelled or the
    // deadline passed: 1 or a code.
    int wait(bool forKeyFrame, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> l(lock);
        cv.wait_until(l, deadline, [&] {
            return cancelled || (openCode != 0 && openCode != 1) || endCode != 0 ||
                   (openCode == 1 && (!forKeyFrame || keyFrame));
        });
        if (cancelled) return kry::kResultSendFailed;
        if (openCode != 0 && openCode != 1) return openCode;
        if (openCode == 1 && (!forKeyFrame || keyFrame)) return 1;
        if (endCode != 0) return endCode;
        return kry::kResultTimeout;
    }

    void cancel() {
        std::shared_ptr<RtspSession> s;
        {
            std::lock_guard<std::mutex> l(lock);
            cancelled = true;
            s = session;
            cv.notify_all();
        }
        if (s) s->stop(); // no callback of it runs once this returns; nothing waits on the network
        std::shared_ptr<AVDecoder> d;
        {
            std::lock_guard<std::mutex> f(feedLock);
            d = decoder;
            kept.clear();
            keptBytes = 0;
        }
        if (d) d->stopDecodeThread();
    }

    // Opened, a key frame seen, not ended nor cancelled.
    bool playing() {
        std::lock_guard<std::mutex> l(lock);
        return openCode == 1 && keyFrame && endCode == 0 && !cancelled;
    }

    // Calls f with the camera whose stream this is, unless it is gone.
    // (A template: called for every packet, a std::function of its captures would be allocated.)
    template <class F> void toCamera(F&& f);
};

// The decoders' delegate: it lives as long as any decoder that may call it, and reaches the camera
// only through the gate, which the camera empties when it goes.
struct RtspCamera::Sink : AVDecoderDelegate {
    ListenerSlot<RtspCamera> gate;

    void didReceivedVideoPicture(AVDecoder*, const VideoPicture& picture, uint64_t dataFlow) override {
        gate.call([&](RtspCamera* c) { c->deliverPicture(picture, dataFlow); });
    }
    void didReceivedAudioData(AVDecoder*, const uint8_t* pcm, int len, int sampleRate) override {
        gate.call([&](RtspCamera* c) { c->deliverSound(pcm, len, sampleRate); });
    }
};

template <class F> void RtspCamera::Stream::toCamera(F&& f) {
    std::shared_ptr<Sink> o;
    {
        std::lock_guard<std::mutex> l(lock);
        o = owner;
    }
    if (o) o->gate.call(f);
}

std::shared_ptr<Device> makeRtspCamera(const DeviceInfo& info, int devID, const DeviceSettings& settings) {
    return std::make_shared<RtspCamera>(info, devID, settings);
}

RtspCamera::RtspCamera(const DeviceInfo& info, int devID, DeviceSettings settings)
    : m_devID(devID), m_devInfo(std::make_shared<DeviceInfo>(info.copy())), m_settings(std::move(settings)),
      m_sink(std::make_shared<Sink>()), m_spare(std::make_shared<DecoderSpare>(m_settings.media.decoders)),
      m_warm(m_settings.camera.warmStreams ? m_settings.camera.warmStreams : std::make_shared<WarmStreams>()) {
    m_devInfo->setNChnNum("1");
    m_sink->gate.set(this);
}

RtspCamera::~RtspCamera() {
    m_delegate.set(nullptr);
    stopStream();
    m_sink->gate.set(nullptr); // waits for a decoder callback under way
    std::lock_guard<std::mutex> l(m_recordLock);
    finishRecording();
}

// ---- Queries ----

int RtspCamera::get_video_id_fromVideoNum(int videoNum) const {
    return videoNum == 1 && m_videoState == kStateConnected ? m_linkId.load() : 0;
}

int RtspCamera::get_video_state_fromVideoNum(int videoNum) const {
    return videoNum == 1 ? m_videoState.load() : kStateIdle;
}

bool RtspCamera::get_streamEnded_fromVideoNum(int videoNum) const {
    return videoNum == 1 && m_streamEnded && m_videoState == kStateClosed;
}

std::shared_ptr<RtspCamera::Stream> RtspCamera::currentStream() const {
    std::lock_guard<std::mutex> l(m_lock);
    return m_stream;
}

bool RtspCamera::test_main_connect() {
    if (auto s = currentStream()) {
        std::lock_guard<std::mutex> l(s->lock);
        if (s->openCode == 1 && s->endCode == 0) return true; // its stream is playing
    }
    return probe(false, false) == 1;
}

uint64_t RtspCamera::get_videoDataFlow() {
    auto s = currentStream();
    if (!s) return 0;
    std::lock_guard<std::mutex> l(s->lock);
    return s->session ? s->session->bytes() : 0;
}

std::string RtspCamera::playingAddress() const {
    auto s = currentStream();
    return s ? s->shown : std::string();
}

int RtspCamera::playingCodec() const {
    auto s = currentStream();
    if (!s) return -1;
    std::lock_guard<std::mutex> l(s->lock);
    return s->openCode == 1 ? s->facts.videoCodec : -1;
}

// ---- Sessions ----

std::optional<SessionOptions> RtspCamera::sessionOptions(bool sub, bool play, int* code) const {
    std::string typed = sub ? m_devInfo->subAddress() : std::string();
    if (typed.empty()) typed = m_devInfo->mainAddress();
    const auto address = parseStreamAddress(typed);
    if (!address) {
        *code = kry::kResultBadAddress;
        return std::nullopt;
    }
    // The record's fields; credentials an address still holds count only where the fields are empty.
    std::string user = m_devInfo->userName(), password = m_devInfo->passwd();
    if (user.empty() && password.empty() && address->hasCredentials) {
        user = address->user;
        password = address->password;
    }
    if (!connectUrl(*address, user, password)) {
        *code = kry::kResultBadAddress; // credentials the URL can't carry
        return std::nullopt;
    }
    SessionOptions o;
    o.address = *address;
    o.address.user.clear();
    o.address.password.clear();
    o.address.hasCredentials = false;
    o.user = std::move(user);
    o.password = std::move(password);
    const int transport = kry::intValue(m_devInfo->transport());
    o.udp = transport == kry::kTransportUdp || transport == kry::kTransportAutoUdp;
    o.fallback = transport == kry::kTransportAuto || transport == kry::kTransportAutoUdp;
    o.play = play;
    o.openTimeout = m_settings.camera.openTimeout;
    o.stallTimeout = m_settings.camera.stallTimeout;
    o.closeGrace = m_settings.camera.closeGrace;
    return o;
}

int RtspCamera::run(const std::shared_ptr<Stream>& s, SessionOptions options, bool forKeyFrame) {
    const auto deadline = std::chrono::steady_clock::now() +
                          (forKeyFrame ? std::max(m_settings.firstFrameTimeout, options.openTimeout)
                                       : options.openTimeout + options.closeGrace);
    std::weak_ptr<Stream> weak = s;
    RtspSession::Callbacks c;
    c.opened = [weak](int code, const StreamFacts& f) {
        if (auto st = weak.lock()) st->onOpened(code, f);
    };
    c.packet = [weak](const StreamPacket& p) {
        if (auto st = weak.lock()) st->onPacket(p);
    };
    c.ended = [weak](int code) {
        auto st = weak.lock();
        if (!st) return;
        std::shared_ptr<Sink> owner;
        {
            std::lock_guard<std::mutex> l(st->lock);
            if (st->endCode == 0) st->endCode = code;
            st->cv.notify_all();
            owner = st->owner;
        }
        dropKeptStream(st.get());
        if (owner) owner->gate.call([&](RtspCamera* cam) { cam->onEnded(st.get(), code); });
    };
    auto session = RtspSession::start(std::move(options), std::move(c));
    bool cancelled;
    {
        std::lock_guard<std::mutex> l(s->lock);
        s->session = session;
        s->owner = m_sink;
        cancelled = s->cancelled;
    }
    if (cancelled) session->stop();
    const int r = s->wait(forKeyFrame, deadline);
    if (r == 1) learnTransport(s);
    return r;
}

void RtspCamera::learnTransport(const std::shared_ptr<Stream>& s) {
    bool udp;
    {
        std::lock_guard<std::mutex> l(s->lock);
        udp = s->facts.udp;
    }
    const int transport = kry::intValue(m_devInfo->transport());
    if (transport != kry::kTransportAuto && transport != kry::kTransportAutoUdp) return;
    const int learnt = udp ? kry::kTransportAutoUdp : kry::kTransportAuto;
    if (learnt == transport) return;
    m_devInfo->setTransport(std::to_string(learnt));
    kryLog(LogTag::Camera, "camera devID = %i: %s goes over %s from now on", m_devID, s->shown.c_str(), udp ? "UDP" : "TCP");
}

void RtspCamera::onEnded(Stream* s, int code) {
    {
        std::lock_guard<std::mutex> l(s->lock);
        if (s->endCode == 0) s->endCode = code;
        s->cv.notify_all();
    }
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_stream.get() != s) return; // a probe, or a stream stopped meanwhile
    }
    if (code == kry::kResultStreamEnded) {
        // The camera ended the stream and still answers: the channel closes, the camera stays.
        kryLog(LogTag::Camera, "camera devID = %i: stream %s ended by the camera", m_devID, s->shown.c_str());
        m_streamEnded = true;
        m_videoState = kStateClosed;
        return;
    }
    // The camera's only link is its stream: gone, the camera is lost as a recorder whose
    // connections dropped is, and comes back through a new login.
    kryLog(LogTag::Camera, "camera devID = %i: stream %s lost (code %i)", m_devID, s->shown.c_str(), code);
    m_videoState = kStateClosed;
    m_mainState = kStateClosed;
}

int RtspCamera::probe(bool firstKeyFrame, bool keep, std::optional<uint64_t> loginEpoch) {
    int code = 0;
    auto options = sessionOptions(false, firstKeyFrame, &code);
    if (!options) return code;
    // The main stream kept from a trial answers for it: nothing to ask the camera.
    const std::string key = keptKey(*options);
    if (!firstKeyFrame && hasKeptStream(key)) return 1;
    auto s = std::make_shared<Stream>();
    s->shown = withoutCredentials(options->address);
    if (keep) {
        // Kept from the start, so that the key frame the trial waits for is one the takeover has.
        std::lock_guard<std::mutex> f(s->feedLock);
        s->keep = true;
        s->keptUntil = std::chrono::steady_clock::time_point::max();
    }
    // Listed while it runs, so that a logout ends it instead of waiting for the camera; a login's
    // whose logout came before it is ended at once.
    bool loggedOut;
    {
        std::lock_guard<std::mutex> l(m_lock);
        loggedOut = loginEpoch && *loginEpoch != m_loginEpoch;
        m_probes.push_back(s);
    }
    if (loggedOut) s->cancel();
    const int r = run(s, std::move(*options), firstKeyFrame);
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_probes.erase(std::remove(m_probes.begin(), m_probes.end(), s), m_probes.end());
    }
    if (r == 1 && keep) {
        {
            std::lock_guard<std::mutex> f(s->feedLock);
            s->keptUntil = std::chrono::steady_clock::now() + kKeptFor;
        }
        keepStream(key, s);
        return r;
    }
    s->cancel();
    return r;
}

// ---- Streams kept from a trial ----

struct WarmStreams::Entries {
    std::mutex lock;
    std::vector<std::pair<std::string, std::shared_ptr<RtspCamera::Stream>>> streams; // oldest first
};

WarmStreams::WarmStreams() : m_entries(std::make_unique<Entries>()) {}

WarmStreams::~WarmStreams() { clear(); }

void WarmStreams::clear() {
    std::vector<std::pair<std::string, std::shared_ptr<RtspCamera::Stream>>> gone;
    {
        std::lock_guard<std::mutex> l(m_entries->lock);
        gone.swap(m_entries->streams);
    }
    for (auto& g : gone) g.second->cancel(); // each session ends: its TEARDOWN goes out
}

size_t WarmStreams::size() const {
    std::lock_guard<std::mutex> l(m_entries->lock);
    return m_entries->streams.size();
}

std::string RtspCamera::keptKey(const SessionOptions& o) {
    // In memory only, never logged: the account is part of what makes two streams the same.
    // An automatic transport is one key whichever transport it tries first (what the trial learnt
    // changes that, not the stream the trial kept).
    const char* transport = o.fallback ? "auto" : o.udp ? "udp" : "tcp";
    return withoutCredentials(o.address) + '\n' + transport + '\n' + o.user + '\n' + o.password;
}

void RtspCamera::keepStream(const std::string& key, std::shared_ptr<Stream> s) {
    {
        std::lock_guard<std::mutex> f(s->feedLock);
        s->keptIn = m_warm;
    }
    std::vector<std::shared_ptr<Stream>> gone;
    {
        auto& k = *m_warm->m_entries;
        std::lock_guard<std::mutex> l(k.lock);
        for (auto it = k.streams.begin(); it != k.streams.end();)
            if (it->first == key) gone.push_back(std::move(it->second)), it = k.streams.erase(it);
            else ++it;
        k.streams.emplace_back(key, std::move(s));
        while (k.streams.size() > kMaxKept) {
            gone.push_back(std::move(k.streams.front().second));
            k.streams.erase(k.streams.begin());
        }
    }
    for (auto& g : gone) g->cancel();
}

bool RtspCamera::hasKeptStream(const std::string& key) {
    auto& k = *m_warm->m_entries;
    std::lock_guard<std::mutex> l(k.lock);
    for (auto& [name, s] : k.streams)
        if (name == key && s->playing()) return true;
    return false;
}

std::shared_ptr<RtspCamera::Stream> RtspCamera::takeKeptStream(const std::string& key) {
    std::shared_ptr<Stream> s;
    {
        auto& k = *m_warm->m_entries;
        std::lock_guard<std::mutex> l(k.lock);
        for (auto it = k.streams.begin(); it != k.streams.end(); ++it)
            if (it->first == key) {
                s = std::move(it->second);
                k.streams.erase(it);
                break;
            }
    }
    if (s && !s->playing()) {
        s->cancel();
        s.reset();
    }
    return s;
}

void RtspCamera::dropKeptStream(Stream* s) {
    std::shared_ptr<WarmStreams> cache;
    {
        std::lock_guard<std::mutex> f(s->feedLock);
        cache = s->keptIn.lock();
    }
    if (!cache) return;
    std::shared_ptr<Stream> gone;
    {
        auto& k = *cache->m_entries;
        std::lock_guard<std::mutex> l(k.lock);
        for (auto it = k.streams.begin(); it != k.streams.end(); ++it)
            if (it->second.get() == s) {
                gone = std::move(it->second);
                k.streams.erase(it);
                break;
            }
    }
    if (gone) gone->cancel(); // from its own session's thread too: stop() then doesn't wait
}

void RtspCamera::stopStream() {
    std::shared_ptr<Stream> s;
    {
        std::lock_guard<std::mutex> l(m_lock);
        s = std::move(m_stream);
    }
    if (s) s->cancel();
}

// ---- Login and links ----

int RtspCamera::login_isHeart(bool) {
    bool lost;
    {
        std::lock_guard<std::mutex> l(m_lock);
        lost = m_loggedIn && m_mainState == kStateClosed;
        if (m_loggedIn && !lost) return kry::kResultLoginState;
    }
    // A camera whose stream was lost is logged out first, as a recorder whose control link was lost
    // is, so that it can log in again.
    if (lost) logout();
    uint64_t epoch;
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_loggedIn) return kry::kResultLoginState; // another login came first
        m_loggedIn = true;
        epoch = m_loginEpoch;
        m_mainState = kStateConnecting;
    }
    const int r = probe(false, false, epoch);
    std::lock_guard<std::mutex> l(m_lock);
    if (m_loginEpoch != epoch) return kry::kResultSendFailed; // logged out meanwhile
    if (r != 1) {
        m_loggedIn = false;
        m_mainState = kStateClosed;
        return r;
    }
    m_mainState = kStateConnected;
    return 1;
}

void RtspCamera::logout() {
    stopStream();
    stopRecord_videoNum(1);
    std::vector<std::shared_ptr<Stream>> probes;
    {
        std::lock_guard<std::mutex> l(m_lock);
        ++m_loginEpoch;
        const bool was = m_loggedIn || m_mainState != kStateIdle;
        m_loggedIn = false;
        if (was) m_mainState = kStateClosed;
        if (m_subState != kStateIdle) m_subState = kStateClosed;
        if (m_videoState != kStateIdle) m_videoState = kStateClosed;
        m_streamEnded = false;
        probes = m_probes;
    }
    // A login (or a check) still waiting for the camera's answer ends now: closing never waits on
    // the network.
    for (auto& p : probes) p->cancel();
}

int RtspCamera::trialLogin() {
    const int r = probe(true, false);
    return r == 1 ? get_dev_chnNum() : r;
}

int RtspCamera::trialKeepingStream() {
    const int r = probe(true, true);
    return r == 1 ? get_dev_chnNum() : r;
}

int RtspCamera::connectVideoToDevice_videoNum(int videoNum) {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_loggedIn) return kry::kResultLoginState;
    if (videoNum != 1) return kry::kResultP2PFailed;
    if (m_videoState == kStateConnected || m_videoState == kStateConnecting) return kry::kResultRefused;
    m_streamEnded = false;
    m_linkId = ++g_linkIds;
    m_videoState = kStateConnected;
    return m_linkId;
}

void RtspCamera::disconnectVideoFromDevice_videoNum(int videoNum) {
    if (videoNum != 1) return;
    stopStream();
    std::lock_guard<std::mutex> l(m_lock);
    if (m_videoState != kStateIdle) m_videoState = kStateClosed;
}

int RtspCamera::connectSubToDevice() {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_loggedIn) return kry::kResultLoginState;
    m_subState = kStateConnected;
    return 1;
}

void RtspCamera::disconnectSubFromDevice() { m_subState = kStateClosed; }

// ---- Streams ----

int RtspCamera::requestVideoFromDevice_videoNum(int videoNum, int isSubStream) {
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_loggedIn) return kry::kResultNotOnline;
    }
    if (videoNum != 1 || m_videoState != kStateConnected) return kry::kResultP2PFailed;
    int code = 0;
    auto options = sessionOptions(isSubStream != 0, true, &code);
    if (!options) return code;

    // The decoder is ready before the stream starts, with the channel's decoder of the stream it
    // replaces (a switch between main and sub stream, a retry).
    auto decoder = AVDecoder::initWithDelegate(std::shared_ptr<AVDecoderDelegate>(m_sink),
                                               m_settings.media.clock ? m_settings.media.clock : MediaClock::system());
    decoder->useDecoderSpare(m_spare);
    // The main stream a trial just opened and kept plays on (from its last key frame) instead of
    // being opened again.
    if (auto kept = isSubStream == 0 ? takeKeptStream(keptKey(*options)) : nullptr) {
        kept->takeOver(decoder, m_sink);
        std::shared_ptr<Stream> old;
        {
            std::lock_guard<std::mutex> l(m_lock);
            old = std::exchange(m_stream, kept);
        }
        if (old) old->cancel();
        if (kept->playing()) {
            kryLog(LogTag::Camera, "camera devID = %i: playing %s (the trial's session)", m_devID, kept->shown.c_str());
            if (m_recording && m_recordCodec != playingCodec()) stopRecord_videoNum(1);
            return 1;
        }
        {
            std::lock_guard<std::mutex> l(m_lock);
            if (m_stream == kept) m_stream.reset();
        }
        kept->cancel(); // ended meanwhile: opened anew below
        decoder = AVDecoder::initWithDelegate(std::shared_ptr<AVDecoderDelegate>(m_sink),
                                              m_settings.media.clock ? m_settings.media.clock : MediaClock::system());
        decoder->useDecoderSpare(m_spare);
    }
    auto s = std::make_shared<Stream>();
    s->shown = withoutCredentials(options->address);
    s->decoder = decoder;
    std::shared_ptr<Stream> old;
    {
        std::lock_guard<std::mutex> l(m_lock);
        old = std::exchange(m_stream, s);
    }
    if (old) old->cancel();
    kryLog(LogTag::Camera, "camera devID = %i: playing %s", m_devID, s->shown.c_str());
    const int r = run(s, std::move(*options), true);
    if (r != 1) {
        {
            std::lock_guard<std::mutex> l(m_lock);
            if (m_stream == s) m_stream.reset();
        }
        s->cancel();
        // A camera that can't be reached (or doesn't answer) any more is lost, as after a lost
        // stream: it comes back through a new login.
        if (r == kry::kResultTcpFailed || r == kry::kResultTimeout) m_mainState = kStateClosed;
        return r;
    }
    // A recording of another codec can't go on in the same file.
    if (m_recording && m_recordCodec != playingCodec()) stopRecord_videoNum(1);
    return 1;
}

int RtspCamera::stopVideoFromDevice_videoNum(int videoNum, int) {
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_loggedIn) return kry::kResultNotOnline;
    }
    if (videoNum != 1) return kry::kResultP2PFailed;
    stopStream();
    return 1;
}

int RtspCamera::stopAllVideoFromDevice() {
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_loggedIn) return kry::kResultNotOnline;
    }
    stopStream();
    return 1;
}

// ---- Local recording ----

// What feeds the running recording: the stream its pictures and sound come from, the recording's
// clock, and its sound on the way to the file.
struct RtspCamera::RecordFeed {
    uint64_t stream = 0;       // the serial of the stream feeding it; 0 none yet
    bool keyFrame = false;     // that stream's first key frame went in
    bool offsetKnown = false;  // for that stream
    int64_t offset = 0;        // added to that stream's times
    int64_t last = -1;         // the latest time on the recording's clock
    std::unique_ptr<RecordSound> sound;
    bool soundTried = false;   // once a recording
    bool soundRefused = false; // the feeding stream's sound can't go into the track

    // A time of stream `serial` on the recording's clock (-1 not known). The first stream's clock
    // is the recording's; a stream that takes over goes on right after what came before, its
    // sound and pictures keeping their distance.
    int64_t clock(uint64_t serial, int64_t t) {
        if (serial != stream) {
            stream = serial;
            keyFrame = offsetKnown = soundRefused = false;
        }
        if (t < 0 || t > kMaxStreamTimeUs) return -1;
        if (!offsetKnown) {
            offset = last >= 0 ? last + kStreamChangeGapUs - t : 0;
            offsetKnown = true;
        }
        const int64_t on = t + offset;
        last = std::max(last, on);
        return on;
    }
};

int RtspCamera::startRecord_videoNum(int videoNum) {
    const int codec = playingCodec();
    if (videoNum != 1 || codec < 0) return kry::kResultNotOnline;
    std::lock_guard<std::mutex> l(m_recordLock);
    if (!m_recorder) m_recorder = std::make_shared<RecordManager_qxkry>(m_settings.recordFolder);
    if (m_recorder->isRecording()) return 1;
    if (m_recorder->startRecord(codec == kVideoCodecH265 ? 1 : 0) != 1) return kry::kResultNotOnline;
    m_recordFeed = std::make_unique<RecordFeed>();
    m_recordCodec = codec;
    m_recording = true;
    return 1;
}

void RtspCamera::stopRecord_videoNum(int) {
    m_recording = false;
    std::lock_guard<std::mutex> l(m_recordLock);
    finishRecording();
}

void RtspCamera::finishRecording() {
    if (!m_recorder) return;
    if (m_recordFeed && m_recordFeed->sound) {
        RecordManager_qxkry* rm = m_recorder.get();
        m_recordFeed->sound->finish([rm](const uint8_t* d, int n, int64_t t) { rm->pushSound(d, n, t); });
    }
    m_recordFeed.reset();
    m_recorder->stopRecord();
}

void RtspCamera::recordPicture(uint64_t stream, const uint8_t* data, size_t len, bool key, int rate, int width,
                               int height, int64_t ptsUs) {
    if (!m_recording) return;
    std::lock_guard<std::mutex> l(m_recordLock);
    if (!m_recorder || !m_recordFeed) return;
    RecordFeed& f = *m_recordFeed;
    const int64_t t = f.clock(stream, ptsUs);
    if (!f.keyFrame) {
        if (!key) return; // what comes before a stream's first key frame can't be decoded
        f.keyFrame = true;
    }
    m_recorder->pushData(data, int(len), width, height, rate, t);
}

void RtspCamera::recordSound(uint64_t stream, const StreamFacts& facts, const uint8_t* data, int size, int64_t ptsUs) {
    if (!m_recording) return;
    std::lock_guard<std::mutex> l(m_recordLock);
    if (!m_recorder || !m_recordFeed) return;
    RecordFeed& f = *m_recordFeed;
    const int64_t t = f.clock(stream, ptsUs);
    if (f.soundRefused) return;
    auto sameSource = [&](const SoundSource& s) {
        return s.codecId == facts.audioCodec && s.sampleRate == facts.sampleRate && s.channels == facts.channels &&
               s.config == facts.audioConfig;
    };
    if (!f.sound) {
        if (f.soundTried) return;
        f.soundTried = true;
        f.sound = RecordSound::make(SoundSource{facts.audioCodec, facts.sampleRate, facts.channels, facts.audioConfig});
        if (!f.sound || m_recorder->setSound(f.sound->config(), f.sound->channels()) != 1) {
            f.sound.reset();
            kryLog(LogTag::Camera, "camera devID = %i: its sound can't be recorded", m_devID);
            return;
        }
    } else if (!sameSource(f.sound->source()) &&
               !f.sound->follow(SoundSource{facts.audioCodec, facts.sampleRate, facts.channels, facts.audioConfig})) {
        kryLog(LogTag::Camera, "camera devID = %i: the new stream's sound can't go on in the recording", m_devID);
        f.soundRefused = true;
        return;
    }
    RecordManager_qxkry* rm = m_recorder.get();
    f.sound->add(data, size, t, [rm](const uint8_t* d, int n, int64_t ft) { rm->pushSound(d, n, ft); });
}

// ---- From the decoder ----

void RtspCamera::deliverPicture(const VideoPicture& picture, uint64_t dataFlow) {
    if (auto s = currentStream()) {
        s->decodedWidth = picture.width;
        s->decodedHeight = picture.height;
    }
    const dev::DeviceEvent e =
        dev::LivePicture{.devID = m_devID, .channel = 1, .picture = picture, .link = {}, .dataFlow = dataFlow};
    m_delegate.call([&](DeviceEventSink* s) { s->post(e); });
}

void RtspCamera::deliverSound(const uint8_t* pcm, int len, int sampleRate) {
    const dev::DeviceEvent e = dev::Sound{.source = dev::SoundSource::Live,
                                          .devID = m_devID,
                                          .channel = 1,
                                          .pcm = {pcm, pcm && len > 0 ? size_t(len) : 0},
                                          .sampleRate = sampleRate};
    m_delegate.call([&](DeviceEventSink* s) { s->post(e); });
}

} // namespace camera
