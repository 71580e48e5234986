#include "sdk/camera/RtspSession.h"

#include "sdk/base/Log.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/FfmpegLog.h"
#include "sdk/camera/FormatLibrary.h"
#include "sdk/camera/RtspConnection.h"
#include "sdk/camera/TlsRelay.h"
#include "sdk/media/AVCodecLibrary.h"
#include "sdk/media/FrameInfo.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace camera {

namespace {

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The same clock read coarsely (it lags by at most a tick of the kernel's, a few milliseconds, and
// costs a fraction of a full read): libavformat asks whether to give up many times for each
// packet it reads, and a deadline of seconds needs no finer reading.
int64_t coarseNowNs() {
    timespec t{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &t) != 0) return nowNs();
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool annexB(const std::vector<uint8_t>& b) {
    return (b.size() >= 3 && b[0] == 0 && b[1] == 0 && b[2] == 1) ||
           (b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1);
}

double rateOf(AVRational r) {
    if (r.num <= 0 || r.den <= 0) return 0;
    const double v = double(r.num) / double(r.den);
    return v >= 1 && v <= 240 ? v : 0;
}

// Redirects followed in one opening, at most.
constexpr int kMaxRedirects = 4;
// How long a stream that ended may take to be described again (the camera still serves it).
constexpr std::chrono::milliseconds kEndCheck{3000};
// A server unavailable for now (503) is asked again after a pause that grows, this many times.
constexpr int kMaxBusy = 5;
constexpr std::chrono::milliseconds kBusyPause{100};

std::string errorText(int averror) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, buf, sizeof buf);
    return buf;
}

} // namespace

int RtspSession::resultOf(int averror, bool cancelled, bool timedOut) {
    if (cancelled) return kry::kResultSendFailed;
    if (timedOut) return kry::kResultTimeout;
    switch (averror) {
    case AVERROR_EXIT:
    case AVERROR(ETIMEDOUT):
        return kry::kResultTimeout;
    case AVERROR_HTTP_UNAUTHORIZED:
    case AVERROR_HTTP_FORBIDDEN:
        return kry::kResultRefused;
    case AVERROR_HTTP_NOT_FOUND:
        return kry::kResultNotFound;
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_PATCHWELCOME:
        return kry::kResultUnsupportedCodec;
    case AVERROR(EPROTONOSUPPORT):
        // libavformat's word for a 461 to the transport it was allowed.
        return kry::kResultTransportRefused;
    default:
        // Refused, unreachable, reset, closed, an answer that is no RTSP: the camera can't be had.
        return kry::kResultTcpFailed;
    }
}

bool RtspSession::sameEndpoint(const StreamAddress& a, const StreamAddress& b) {
    return a.tls == b.tls && asciiLower(a.host) == asciiLower(b.host) && a.portOrDefault() == b.portOrDefault();
}

int RtspSession::mediaCount(const std::string& sdp) {
    int n = 0;
    for (size_t at = 0; at < sdp.size();) {
        size_t end = sdp.find_first_of("\r\n", at);
        if (end == std::string::npos) end = sdp.size();
        const std::string_view line(sdp.data() + at, end - at);
        if (line.rfind("m=audio", 0) == 0 || line.rfind("m=video", 0) == 0) ++n;
        at = end + 1;
    }
    return n;
}

template <class F> void RtspSession::withCallbacks(F&& f) {
    {
        std::lock_guard<std::mutex> l(m_callLock);
        if (m_stopped) return;
        ++m_inCall;
    }
    f(m_callbacks);
    std::lock_guard<std::mutex> l(m_callLock);
    if (--m_inCall == 0) m_callIdle.notify_all();
}

std::shared_ptr<RtspSession> RtspSession::start(SessionOptions options, Callbacks callbacks) {
    std::shared_ptr<RtspSession> s(new RtspSession(std::move(options), std::move(callbacks)));
    try {
        std::thread([s] { s->run(); }).detach();
    } catch (const std::system_error&) {
        kryLogError(LogTag::Camera, "camera %s: no thread for its stream",
                    withoutCredentials(s->m_options.address).c_str());
        s->withCallbacks([](Callbacks& c) {
            if (c.opened) c.opened(kry::kResultTcpFailed, StreamFacts{});
        });
    }
    return s;
}

RtspSession::RtspSession(SessionOptions options, Callbacks callbacks)
    : m_options(std::move(options)), m_callbacks(std::move(callbacks)) {}

RtspSession::~RtspSession() = default;

void RtspSession::stop() {
    m_stopped = true;
    std::unique_lock<std::mutex> l(m_callLock);
    if (std::this_thread::get_id() == m_thread) return; // from inside a callback: it is this one
    m_callIdle.wait(l, [&] { return m_inCall == 0; });
}

bool RtspSession::interrupted() {
    if (m_stopped && !m_closing) return true;
    if (AVFormatContext* c = m_opening) {
        // The opening under way: a redirect (libavformat changes the context's URL before it
        // connects anywhere) and a description of too many streams end it before its next request.
        if (c->nb_streams > 0) m_described = true;
        if (c->nb_streams > unsigned(kMaxStreams)) {
            m_tooManyStreams = true;
            return true;
        }
        if (c->url && m_openingUrl != c->url) {
            if (m_redirectedTo.empty()) m_redirectedTo = c->url;
            return true;
        }
    }
    const int64_t d = m_deadline.load();
    if (d == 0 || coarseNowNs() <= d) return false;
    m_deadlineHit = true;
    return true;
}

void RtspSession::setDeadline(std::chrono::milliseconds fromNow) {
    m_deadlineHit = false;
    m_deadline = nowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(fromNow).count();
}

std::chrono::steady_clock::time_point RtspSession::deadline() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(m_deadline.load())));
}

int RtspSession::describe(const Target& t, std::optional<StreamAddress>* next) {
    const std::string shown = withoutCredentials(t.address);
    std::string host = t.address.host;
    int port = t.address.portOrDefault();
    std::unique_ptr<TlsRelay> relay;
    if (t.address.tls) {
        int code = 0;
        relay = TlsRelay::open(host, port, deadline(), [this] { return m_stopped.load(); }, &code);
        if (!relay) return code;
        host = "127.0.0.1";
        port = relay->localPort();
    }
    RtspResponse r;
    int c;
    {
        RtspConnection link(m_stopped, t.user, t.password);
        c = link.connect(host, port, deadline());
        if (c == 1) c = link.request("DESCRIBE", shown, "Accept: application/sdp\r\n", deadline(), r);
    }
    if (relay) relay->stop();
    if (c == kry::kResultSendFailed && !m_stopped) {
        kryLog(LogTag::Camera, "camera %s: its description can't be read (too large or malformed)", shown.c_str());
        return kry::kResultBadAnswer;
    }
    if (c != 1) return c;
    if (r.status >= 300 && r.status < 400) {
        const std::string location = r.header("location");
        auto to = parseStreamAddress(location);
        if (!to) {
            kryLog(LogTag::Camera, "camera %s: redirected (%d) to no stream address", shown.c_str(), r.status);
            return kry::kResultBadAnswer;
        }
        to->user.clear();
        to->password.clear();
        to->hasCredentials = false;
        *next = std::move(*to);
        return 1;
    }
    if (r.status == 401 || r.status == 403) return kry::kResultRefused;
    if (r.status == 404) return kry::kResultNotFound;
    if (r.status != 200) return 1; // libavformat asks again and reads what the answer means
    if (const int n = mediaCount(r.body); n > kMaxStreams) {
        kryLog(LogTag::Camera, "camera %s: its description has %d streams, more than the %d looked at", shown.c_str(), n,
               kMaxStreams);
        return kry::kResultBadAnswer;
    }
    return 1;
}

bool RtspSession::stillServed(const Target& t) {
    const auto until = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(m_options.openTimeout, kEndCheck);
    std::unique_ptr<TlsRelay> relay;
    std::string host = t.address.host;
    int port = t.address.portOrDefault();
    if (t.address.tls) {
        int code = 0;
        relay = TlsRelay::open(host, port, until, [this] { return m_stopped.load(); }, &code);
        if (!relay) return false;
        host = "127.0.0.1";
        port = relay->localPort();
    }
    RtspConnection link(m_stopped, t.user, t.password);
    RtspResponse r;
    const bool served = link.connect(host, port, until) == 1 &&
                        link.request("DESCRIBE", withoutCredentials(t.address), "Accept: application/sdp\r\n", until, r) == 1 &&
                        r.status == 200;
    if (relay) relay->stop();
    return served;
}

int RtspSession::openInput(const Target& t, std::unique_ptr<TlsRelay>& relay, AVFormatContext** out, bool* udpUsed,
                           std::optional<StreamAddress>* next) {
    const FormatLibrary* lib = FormatLibrary::get();
    const std::string shown = withoutCredentials(t.address);
    // The transports in turn: the one asked for, then (automatic) the other. rtsps:// keeps the
    // stream inside the encrypted connection.
    std::vector<bool> transports{m_options.udp && !t.address.tls};
    if (m_options.fallback && !t.address.tls) transports.push_back(!transports.front());
    int busy = 0;
    for (size_t i = 0; i < transports.size();) {
        const bool udp = transports[i];
        StreamAddress address = t.address;
        if (address.tls) {
            // A connection of the relay's own for each opening (it carries one).
            int code = 0;
            relay = TlsRelay::open(address.host, address.portOrDefault(), deadline(),
                                   [this] { return m_stopped.load(); }, &code);
            if (!relay) return code;
            address.tls = false;
            address.host = "127.0.0.1";
            address.port = relay->localPort();
        }
        const auto url = connectUrl(address, t.user, t.password);
        if (!url) return kry::kResultBadAddress;

        AVFormatContext* ctx = lib->avformat_alloc_context();
        if (!ctx) return kry::kResultTcpFailed;
        ctx->interrupt_callback.callback = [](void* self) { return static_cast<RtspSession*>(self)->interrupted() ? 1 : 0; };
        ctx->interrupt_callback.opaque = this;

        AVDictionary* opts = nullptr;
        // Sockets wait a little longer than the opening may take, so that the opening's own deadline
        // is what ends a camera that does not answer (and is told as a time-out).
        const auto ioUs = std::chrono::duration_cast<std::chrono::microseconds>(m_options.openTimeout + std::chrono::seconds(2))
                              .count();
        av_dict_set(&opts, "rtsp_transport", udp ? "udp" : "tcp", 0);
        av_dict_set(&opts, "timeout", std::to_string(ioUs).c_str(), 0); // each socket read and write
        av_dict_set(&opts, "allowed_media_types", "video+audio", 0);
        av_dict_set(&opts, "initial_pause", m_options.play ? "0" : "1", 0);
        // One stream more than looked at, so that a description of more is seen (and refused)
        // before libavformat SETUPs any of them.
        av_dict_set(&opts, "max_streams", std::to_string(kMaxStreams + 1).c_str(), 0);
        // A control URL in the SDP never leads anywhere but to RTSP and its transports.
        av_dict_set(&opts, "protocol_whitelist", "rtsp,tcp,udp,rtp", 0);
        if (udp) av_dict_set(&opts, "buffer_size", "1048576", 0);
        m_opening = ctx;
        m_openingUrl = *url;
        m_redirectedTo.clear();
        m_described = false;
        m_tooManyStreams = false;
        const int r = lib->avformat_open_input(&ctx, url->c_str(), lib->av_find_input_format("rtsp"), &opts);
        m_opening = nullptr;
        m_openingUrl.clear();
        av_dict_free(&opts);
        if (r >= 0) {
            *out = ctx;
            *udpUsed = udp;
            return 1;
        }
        // The context went with the failure.
        if (!m_redirectedTo.empty() && !m_stopped && !m_deadlineHit) {
            auto to = parseStreamAddress(m_redirectedTo);
            m_redirectedTo.clear();
            if (!to) {
                kryLog(LogTag::Camera, "camera %s: redirected to no stream address", shown.c_str());
                return kry::kResultBadAnswer;
            }
            to->user.clear();
            to->password.clear();
            to->hasCredentials = false;
            *next = std::move(*to);
            return 1;
        }
        if (m_tooManyStreams) {
            kryLog(LogTag::Camera, "camera %s: its description has more than the %d streams looked at", shown.c_str(),
                   kMaxStreams);
            return kry::kResultBadAnswer;
        }
        // Unavailable for now (503) before it described the stream: a server still taking down
        // what it made ready for the connection before (GStreamer's shared media, after the
        // description looked at first or a transport refused) takes it again a moment later.
        if (r == AVERROR_HTTP_SERVER_ERROR && !m_described && busy < kMaxBusy && !m_stopped && !m_deadlineHit) {
            ++busy;
            const auto until = std::chrono::steady_clock::now() + kBusyPause * busy;
            while (!m_stopped && std::chrono::steady_clock::now() < until && std::chrono::steady_clock::now() < deadline())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue; // the same transport again
        }
        busy = 0;
        // A transport the camera refuses: 461 to the only one allowed, or a SETUP answered with
        // another refusal once the stream was described.
        const bool refused = r == AVERROR(EPROTONOSUPPORT) ||
                             (m_described && (r == AVERROR_HTTP_BAD_REQUEST || r == AVERROR_HTTP_OTHER_4XX ||
                                              r == AVERROR_HTTP_SERVER_ERROR));
        if (refused && i + 1 < transports.size() && !m_stopped && !m_deadlineHit) {
            kryLog(LogTag::Camera, "camera %s: %s refused (%s), trying %s", shown.c_str(), udp ? "UDP" : "TCP",
                   errorText(r).c_str(), udp ? "TCP" : "UDP");
            ++i;
            continue;
        }
        int code = resultOf(r, m_stopped, m_deadlineHit);
        if (refused && i > 0 && !m_stopped && !m_deadlineHit) code = kry::kResultTransportRefused;
        kryLog(LogTag::Camera, "camera %s: opening over %s failed (%s), code %i", shown.c_str(), udp ? "UDP" : "TCP",
               errorText(r).c_str(), code);
        return code;
    }
    return kry::kResultTcpFailed;
}

void RtspSession::run() {
    {
        std::lock_guard<std::mutex> l(m_callLock);
        m_thread = std::this_thread::get_id();
    }
    const std::string shown = withoutCredentials(m_options.address);
    auto fail = [&](int code) {
        withCallbacks([&](Callbacks& c) {
            if (c.opened) c.opened(code, StreamFacts{});
        });
    };
    const FormatLibrary* lib = FormatLibrary::get();
    const AVCodecLibrary* codecs = AVCodecLibrary::get();
    if (!lib || !codecs) return fail(kry::kResultUnsupportedCodec);
    installFfmpegLog();
    const CredentialsInUse secrets(m_options.user, m_options.password);

    // The opening, redirects and a second transport included, within one time limit.
    setDeadline(m_options.openTimeout);
    Target target{m_options.address, m_options.user, m_options.password, false};
    std::unique_ptr<TlsRelay> relay; // rtsps://: libavformat speaks RTSP through its loopback end
    AVFormatContext* ctx = nullptr;
    bool udp = false;
    for (int hops = 0;; ++hops) {
        std::optional<StreamAddress> next;
        int code = describe(target, &next);
        if (code == 1 && !next) code = openInput(target, relay, &ctx, &udp, &next);
        if (code == 1 && next) {
            if (hops >= kMaxRedirects) {
                kryLog(LogTag::Camera, "camera %s: more than %d redirects", shown.c_str(), kMaxRedirects);
                return fail(kry::kResultBadAnswer);
            }
            // Credentials go with the address only to the host and port they were given for.
            const bool home = sameEndpoint(*next, m_options.address);
            kryLog(LogTag::Camera, "camera %s: redirected to %s%s", shown.c_str(), withoutCredentials(*next).c_str(),
                   home ? "" : " (another host: opened without the credentials)");
            target.address = std::move(*next);
            target.elsewhere = !home;
            target.user = home ? m_options.user : std::string();
            target.password = home ? m_options.password : std::string();
            continue;
        }
        if (code != 1) {
            // A host the credentials don't go to asks for them: said as such.
            if (target.elsewhere && code == kry::kResultRefused) code = kry::kResultOtherHost;
            if (m_stopped) code = kry::kResultSendFailed;
            kryLog(LogTag::Camera, "camera %s: opening failed, code %i", shown.c_str(), code);
            return fail(code);
        }
        break;
    }

    // What the SDP described, bounded.
    StreamFacts facts;
    facts.udp = udp;
    int videoIndex = -1, audioIndex = -1;
    bool otherVideo = false;
    const int n = int(std::min<unsigned>(ctx->nb_streams, unsigned(kMaxStreams)));
    for (int i = 0; i < n; ++i) {
        const AVStream* st = ctx->streams[i];
        const AVCodecParameters* par = st->codecpar;
        const bool extraOk = par->extradata && par->extradata_size > 0 && par->extradata_size <= kMaxExtradata;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) {
            if (par->codec_id != AV_CODEC_ID_H264 && par->codec_id != AV_CODEC_ID_HEVC) {
                otherVideo = true;
                continue;
            }
            if (par->width > kMaxPictureSide || par->height > kMaxPictureSide ||
                int64_t(par->width) * par->height > kMaxPicturePixels) {
                otherVideo = true;
                continue;
            }
            videoIndex = i;
            facts.videoCodec = par->codec_id == AV_CODEC_ID_HEVC ? kVideoCodecH265 : kVideoCodecH264;
            if (extraOk) {
                std::vector<uint8_t> sets(par->extradata, par->extradata + par->extradata_size);
                if (annexB(sets)) facts.parameterSets = std::move(sets);
            }
            facts.frameRate = rateOf(st->avg_frame_rate);
            if (facts.frameRate == 0) facts.frameRate = rateOf(st->r_frame_rate);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && audioIndex < 0) {
            const int channels = par->ch_layout.nb_channels;
            const bool known = par->codec_id == AV_CODEC_ID_PCM_MULAW || par->codec_id == AV_CODEC_ID_PCM_ALAW ||
                               par->codec_id == AV_CODEC_ID_AAC;
            if (!known || par->sample_rate < 8000 || par->sample_rate > 96000 || channels < 1 || channels > 8) continue;
            if (par->codec_id == AV_CODEC_ID_AAC && !extraOk) continue; // no configuration: no decoder
            audioIndex = i;
            facts.audioCodec = par->codec_id;
            facts.sampleRate = par->sample_rate;
            facts.channels = channels;
            if (extraOk) facts.audioConfig.assign(par->extradata, par->extradata + par->extradata_size);
        }
    }

    auto close = [&] {
        // A short grace for the TEARDOWN, even after a stop; never more.
        m_closing = true;
        setDeadline(m_options.closeGrace);
        lib->avformat_close_input(&ctx);
        if (relay) relay->stop();
    };
    if (videoIndex < 0) {
        kryLog(LogTag::Camera, "camera %s: %s", shown.c_str(),
               otherVideo ? "its video is neither H.264 nor H.265 (or larger than played)" : "it has no video");
        close();
        return fail(otherVideo ? kry::kResultUnsupportedCodec : kry::kResultNoVideo);
    }
    kryLog(LogTag::Camera, "camera %s: %s%s over %s", shown.c_str(),
           facts.videoCodec == kVideoCodecH265 ? "H.265" : "H.264",
           facts.audioCodec == AV_CODEC_ID_AAC         ? " with AAC"
           : facts.audioCodec == AV_CODEC_ID_PCM_MULAW ? " with G.711 mu-law"
           : facts.audioCodec == AV_CODEC_ID_PCM_ALAW  ? " with G.711 A-law"
                                                       : "",
           udp ? "UDP" : target.address.tls ? "TLS" : "TCP");
    withCallbacks([&](Callbacks& c) {
        if (c.opened) c.opened(1, facts);
    });
    if (!m_options.play || m_stopped) {
        close();
        return;
    }

    AVPacket* pkt = codecs->av_packet_alloc();
    int end = 0;
    setDeadline(m_options.stallTimeout);
    while (pkt && !m_stopped) {
        const int r = lib->av_read_frame(ctx, pkt);
        if (r == AVERROR(EAGAIN)) continue;
        if (r < 0) {
            end = resultOf(r, m_stopped, m_deadlineHit);
            // The end of the stream (RTCP BYE on every stream: a server at the end of its file, or
            // its connection closed) is no lost camera when the camera still serves the stream.
            if (r == AVERROR_EOF && !m_stopped && !m_deadlineHit && stillServed(target)) end = kry::kResultStreamEnded;
            kryLog(LogTag::Camera, "camera %s: stream ended (%s), code %i", shown.c_str(), errorText(r).c_str(), end);
            break;
        }
        const bool video = pkt->stream_index == videoIndex;
        if ((video || pkt->stream_index == audioIndex) && pkt->data && pkt->size > 0 && pkt->size <= kMaxPacket) {
            if (video) setDeadline(m_options.stallTimeout); // silent video is a lost camera
            StreamPacket p;
            p.video = video;
            p.data = pkt->data;
            p.size = pkt->size;
            const AVStream* st = ctx->streams[pkt->stream_index];
            if (pkt->pts != AV_NOPTS_VALUE && st->time_base.den > 0)
                p.ptsUs = int64_t(double(pkt->pts) * 1e6 * st->time_base.num / st->time_base.den);
            m_bytes += uint64_t(pkt->size);
            withCallbacks([&](Callbacks& c) {
                if (c.packet) c.packet(p);
            });
        } else if (pkt->size > kMaxPacket) {
            kryLog(LogTag::Camera, "camera %s: a packet of %i bytes dropped", shown.c_str(), pkt->size);
        }
        codecs->av_packet_unref(pkt);
    }
    codecs->av_packet_free(&pkt);
    close();
    if (end != 0)
        withCallbacks([&](Callbacks& c) {
            if (c.ended) c.ended(end);
        });
}

} // namespace camera
