#include "sdk/camera/CameraSound.h"

#include "sdk/media/AVCodecLibrary.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace camera {

std::unique_ptr<CameraSound> CameraSound::make(int codecId, int sampleRate, int channels,
                                               const std::vector<uint8_t>& config) {
    std::unique_ptr<CameraSound> s(new CameraSound);
    s->m_av = AVCodecLibrary::get();
    if (!s->m_av) return nullptr;
    const AVCodec* codec = s->m_av->avcodec_find_decoder(AVCodecID(codecId));
    if (!codec) return nullptr;
    s->m_ctx = s->m_av->avcodec_alloc_context3(codec);
    if (!s->m_ctx) return nullptr;
    s->m_ctx->sample_rate = sampleRate;
    av_channel_layout_default(&s->m_ctx->ch_layout, channels);
    if (!config.empty()) {
        s->m_ctx->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!s->m_ctx->extradata) return nullptr;
        std::memcpy(s->m_ctx->extradata, config.data(), config.size());
        s->m_ctx->extradata_size = int(config.size());
    }
    if (s->m_av->avcodec_open2(s->m_ctx, codec, nullptr) < 0) return nullptr;
    s->m_frame = av_frame_alloc();
    s->m_packet = s->m_av->av_packet_alloc();
    if (!s->m_frame || !s->m_packet) return nullptr;
    return s;
}

CameraSound::~CameraSound() {
    if (m_av) {
        m_av->av_packet_free(&m_packet);
        m_av->avcodec_free_context(&m_ctx);
    }
    av_frame_free(&m_frame);
    swr_free(&m_swr);
}

bool CameraSound::convert(AVFrame* f) {
    const int channels = f->ch_layout.nb_channels;
    if (f->nb_samples <= 0 || f->sample_rate <= 0 || channels <= 0) return false;
    if (!m_swr || f->sample_rate != m_swrRate || f->format != m_swrFormat || channels != m_swrChannels) {
        swr_free(&m_swr);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        if (swr_alloc_set_opts2(&m_swr, &mono, AV_SAMPLE_FMT_S16, kSoundRate, &f->ch_layout,
                                AVSampleFormat(f->format), f->sample_rate, 0, nullptr) < 0 ||
            swr_init(m_swr) < 0) {
            swr_free(&m_swr);
            return false;
        }
        m_swrRate = f->sample_rate;
        m_swrFormat = f->format;
        m_swrChannels = channels;
    }
    const int room = swr_get_out_samples(m_swr, f->nb_samples);
    if (room <= 0) return false;
    const size_t at = m_pending.size();
    m_pending.resize(at + size_t(room));
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(m_pending.data() + at)};
    const int got = swr_convert(m_swr, out, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    m_pending.resize(at + size_t(std::max(got, 0)));
    return got > 0;
}

void CameraSound::decode(const uint8_t* data, int size, int blockSamples,
                         const std::function<void(const int16_t*, int)>& block) {
    if (!data || size <= 0 || blockSamples <= 0) return;
    m_input.assign(data, data + size);
    m_input.resize(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    m_packet->data = m_input.data();
    m_packet->size = size;
    if (m_av->avcodec_send_packet(m_ctx, m_packet) < 0) {
        m_av->av_packet_unref(m_packet);
        return;
    }
    m_av->av_packet_unref(m_packet);
    while (m_av->avcodec_receive_frame(m_ctx, m_frame) == 0) {
        convert(m_frame);
        av_frame_unref(m_frame);
    }
    if (m_pending.size() > size_t(kSoundRate)) // a second waiting: the oldest goes
        m_pending.erase(m_pending.begin(), m_pending.end() - kSoundRate);
    size_t used = 0;
    while (m_pending.size() - used >= size_t(blockSamples)) {
        block(m_pending.data() + used, blockSamples);
        used += size_t(blockSamples);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + long(used));
}

} // namespace camera
