#include "sdk/camera/RtspSession.h"

#include "sdk/base/Log.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/FfmpegLog.h"
#include "sdk/camera/FormatLibrary.h"
#include "sdk/camera/TlsRelay.h"
#include "sdk/media/AVCodecLibrary.h"
#include "sdk/media/FrameInfo.h"

#include <algorithm>
#include <cerrno>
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

bool annexB(const std::vector<uint8_t>& b) {
    return (b.size() >= 3 && b[0] == 0 && b[1] == 0 && b[2] == 1) ||
           (b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1);
}

double rateOf(AVRational r) {
    if (r.num <= 0 || r.den <= 0) return 0;
    const double v = double(r.num) / double(r.den);
    return v >= 1 && v <= 240 ? v : 0;
}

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
    default:
        // Refused, unreachable, reset, closed, an answer that is no RTSP: the camera can't be had.
        return kry::kResultTcpFailed;
    }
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

bool RtspSession::interrupted() const {
    if (m_stopped && !m_closing) return true;
    const int64_t d = m_deadline.load();
    if (d == 0 || nowNs() <= d) return false;
    m_deadlineHit = true;
    return true;
}

void RtspSession::setDeadline(std::chrono::milliseconds fromNow) {
    m_deadlineHit = false;
    m_deadline = nowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(fromNow).count();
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

    // rtsps://: the verified TLS connection first; libavformat speaks RTSP through its loopback end.
    StreamAddress address = m_options.address;
    std::unique_ptr<TlsRelay> relay;
    bool udp = m_options.udp;
    if (address.tls) {
        setDeadline(m_options.openTimeout);
        int code = 0;
        relay = TlsRelay::open(address.host, address.portOrDefault(),
                               std::chrono::steady_clock::now() + m_options.openTimeout,
                               [this] { return m_stopped.load(); }, &code);
        if (!relay) return fail(code);
        address.tls = false;
        address.host = "127.0.0.1";
        address.port = relay->localPort();
        udp = false; // the stream stays inside the encrypted connection
    }
    const auto url = connectUrl(address, m_options.user, m_options.password);
    if (!url) return fail(kry::kResultBadAddress);

    AVFormatContext* ctx = lib->avformat_alloc_context();
    if (!ctx) return fail(kry::kResultTcpFailed);
    ctx->interrupt_callback.callback = [](void* self) { return static_cast<RtspSession*>(self)->interrupted() ? 1 : 0; };
    ctx->interrupt_callback.opaque = this;

    AVDictionary* opts = nullptr;
    // Sockets wait a little longer than the opening may take, so that the opening's own deadline
    // is what ends a camera that does not answer (and is told as a time-out).
    const auto ioUs =
        std::chrono::duration_cast<std::chrono::microseconds>(m_options.openTimeout + std::chrono::seconds(2)).count();
    av_dict_set(&opts, "rtsp_transport", udp ? "udp" : "tcp", 0);
    av_dict_set(&opts, "timeout", std::to_string(ioUs).c_str(), 0); // each socket read and write
    av_dict_set(&opts, "allowed_media_types", "video+audio", 0);
    av_dict_set(&opts, "initial_pause", m_options.play ? "0" : "1", 0);
    // A redirect or a control URL in the SDP never leads anywhere but to RTSP and its transports.
    av_dict_set(&opts, "protocol_whitelist", "rtsp,tcp,udp,rtp", 0);
    if (udp) av_dict_set(&opts, "buffer_size", "1048576", 0);
    setDeadline(m_options.openTimeout);
    int r = lib->avformat_open_input(&ctx, url->c_str(), lib->av_find_input_format("rtsp"), &opts);
    av_dict_free(&opts);
    if (r < 0) {
        const int code = resultOf(r, m_stopped, m_deadlineHit);
        kryLog(LogTag::Camera, "camera %s: opening failed (%s), code %i", shown.c_str(), errorText(r).c_str(), code);
        return fail(code); // the context went with the failure
    }

    // What the SDP described, bounded.
    StreamFacts facts;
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
    };
    if (videoIndex < 0) {
        kryLog(LogTag::Camera, "camera %s: %s", shown.c_str(),
               otherVideo ? "its video is neither H.264 nor H.265 (or larger than played)" : "it has no video");
        close();
        return fail(kry::kResultUnsupportedCodec);
    }
    kryLog(LogTag::Camera, "camera %s: %s%s over %s", shown.c_str(),
           facts.videoCodec == kVideoCodecH265 ? "H.265" : "H.264",
           facts.audioCodec == AV_CODEC_ID_AAC         ? " with AAC"
           : facts.audioCodec == AV_CODEC_ID_PCM_MULAW ? " with G.711 mu-law"
           : facts.audioCodec == AV_CODEC_ID_PCM_ALAW  ? " with G.711 A-law"
                                                       : "",
           udp ? "UDP" : m_options.address.tls ? "TLS" : "TCP");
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
        r = lib->av_read_frame(ctx, pkt);
        if (r == AVERROR(EAGAIN)) continue;
        if (r < 0) {
            end = resultOf(r, m_stopped, m_deadlineHit);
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
