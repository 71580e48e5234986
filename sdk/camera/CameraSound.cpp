/*
 * Turns a camera's encoded sound into two outputs. CameraSound decodes each packet with libavcodec
 * and resamples every frame to 16-bit mono at kSoundRate, through a converter it rebuilds only
 * when the input changes. It then hands out fixed-size blocks from a pending buffer. RecordSound
 * passes AAC packets through with any ADTS header cut off. For G.711 it decodes, converts to
 * planar float mono at the encoder's AAC rate, gathers whole encoder frames and times each output
 * packet from a base time plus the samples encoded before it. finish must come last: it flushes
 * the converter and the encoder and closes the decoder, after which add does nothing.
 */
#include "sdk/camera/CameraSound.h"

#include "sdk/media/AVCodecLibrary.h"

#include <algorithm>
#include <cstring>
#include <iterator>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace camera {

// Each early return drops s, and its destructor frees whatever had been set up by then, so a
// failure partway leaks nothing.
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
        // The extradata gets zeroed padding past its end because libavcodec may read beyond the
        // configuration's last byte; the context then holds it and frees it with itself.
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
    // The packet and the context were made through the loaded library, so they are freed through
    // it only when m_av was obtained; the frame and the converter come from the linked libavutil
    // and libswresample.
    if (m_av) {
        m_av->av_packet_free(&m_packet);
        m_av->avcodec_free_context(&m_ctx);
    }
    av_frame_free(&m_frame);
    swr_free(&m_swr);
}

// Appends the frame's samples, as S16 mono at kSoundRate, to m_pending and reports whether any
// came out. The converter is kept across frames so the samples it buffers carry over. It is
// rebuilt only when the frame's rate, format or channel count differs from the m_swr* values
// cached when it was made.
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
    // An upper bound that includes the samples the converter still holds; for example, 160 input
    // samples at 16000 Hz give about 80 plus that delay.
    const int room = swr_get_out_samples(m_swr, f->nb_samples);
    if (room <= 0) return false;
    const size_t at = m_pending.size();
    // The buffer grows by the bound and the converter writes straight into its tail; the resize
    // below shrinks it to what was actually written, and to nothing added on an error.
    m_pending.resize(at + size_t(room));
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(m_pending.data() + at)};
    const int got = swr_convert(m_swr, out, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    m_pending.resize(at + size_t(std::max(got, 0)));
    return got > 0;
}

void CameraSound::decode(const uint8_t* data, int size, int blockSamples,
                         const std::function<void(const int16_t*, int)>& block) {
    if (!data || size <= 0 || blockSamples <= 0) return;
    // The packet is copied into m_input with zeroed padding, since the decoder may read past its
    // end; m_packet only points at it, so unref after sending just clears the packet's fields.
    m_input.assign(data, data + size);
    m_input.resize(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    m_packet->data = m_input.data();
    m_packet->size = size;
    if (m_av->avcodec_send_packet(m_ctx, m_packet) < 0) {
        m_av->av_packet_unref(m_packet);
        return;
    }
    m_av->av_packet_unref(m_packet);
    // Every frame the packet yields is converted; a frame that fails to convert adds nothing and
    // is skipped.
    while (m_av->avcodec_receive_frame(m_ctx, m_frame) == 0) {
        convert(m_frame);
        av_frame_unref(m_frame);
    }
    if (m_pending.size() > size_t(kSoundRate)) // a second waiting: the oldest goes
        m_pending.erase(m_pending.begin(), m_pending.end() - kSoundRate);
    size_t used = 0;
    // Whole blocks are handed out from the front; for example, 1000 pending samples with
    // blockSamples 320 give three blocks (960 samples), and 40 wait for the next packet. One erase
    // afterwards moves the rest to the front.
    while (m_pending.size() - used >= size_t(blockSamples)) {
        block(m_pending.data() + used, blockSamples);
        used += size_t(blockSamples);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + long(used));
}

} // namespace camera

namespace camera {

namespace {

// Must stay in ascending order: aacRateFor takes the first entry not below the rate.
constexpr int kAacRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
// A gap in the stream's times shorter than this is the packets' own unevenness, not missing sound.
constexpr int64_t kMinSilenceUs = 5000;

// The AAC rate a G.711 stream's rate is encoded at: the same, or the next one AAC has.
int aacRateFor(int rate) {
    // For example, 8000 stays 8000, 11000 becomes 11025, and anything above 96000 falls through to
    // the last entry.
    for (int r : kAacRates)
        if (r >= rate) return r;
    return kAacRates[std::size(kAacRates) - 1];
}

bool isG711(int codecId) { return codecId == AV_CODEC_ID_PCM_MULAW || codecId == AV_CODEC_ID_PCM_ALAW; }

// The length of an ADTS header in front of a whole AAC frame (as some senders frame them), 0 when
// the bytes don't begin with one.
int adtsHeader(const uint8_t* p, int size) {
    if (size < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0; // sync word, layer 0
    // The 13-bit frame length spans bytes 3 to 5; a header counts only when that length is the
    // whole packet. For example, a 200-byte packet whose length field says 200, without a
    // checksum, gives 7, and 193 bytes of AAC go out.
    const int length = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    const int head = (p[1] & 1) ? 7 : 9; // without or with its checksum
    return length == size && size > head ? head : 0;
}

// The three pieces openG711 builds, kept together so that a failure at any step is released by one
// call.
struct Decoder {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* swr = nullptr;
};

void release(const AVCodecLibrary* av, Decoder& d) {
    if (av) av->avcodec_free_context(&d.ctx);
    av_frame_free(&d.frame);
    swr_free(&d.swr);
}

// A G.711 decoder and a converter of its samples to mono float at `rate`.
bool openG711(const AVCodecLibrary* av, const SoundSource& s, int rate, Decoder& d) {
    // Rates up to 96000 and one to eight channels are accepted; anything else fails before any
    // allocation.
    if (!isG711(s.codecId) || s.sampleRate <= 0 || s.sampleRate > 96000 || s.channels < 1 || s.channels > 8) return false;
    const AVCodec* codec = av->avcodec_find_decoder(AVCodecID(s.codecId));
    if (!codec || !(d.ctx = av->avcodec_alloc_context3(codec))) return false;
    d.ctx->sample_rate = s.sampleRate;
    av_channel_layout_default(&d.ctx->ch_layout, s.channels);
    if (av->avcodec_open2(d.ctx, codec, nullptr) < 0 || !(d.frame = av_frame_alloc())) return false;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    // The converter takes the decoder's own sample format and layout and outputs planar float mono
    // at the encoder's rate, which is what the AAC encoder is set up for.
    return swr_alloc_set_opts2(&d.swr, &mono, AV_SAMPLE_FMT_FLTP, rate, &d.ctx->ch_layout, d.ctx->sample_fmt,
                               s.sampleRate, 0, nullptr) >= 0 &&
           swr_init(d.swr) >= 0;
}

} // namespace

std::unique_ptr<RecordSound> RecordSound::make(const SoundSource& source) {
    std::unique_ptr<RecordSound> r(new RecordSound);
    r->m_source = source;
    // AAC leaves m_enc null; follow and add use that null encoder as the mark of pass-through.
    if (source.codecId == AV_CODEC_ID_AAC) {
        if (source.config.empty()) return nullptr;
        r->m_config = source.config;
        r->m_channels = source.channels;
        return r;
    }
    if (!isG711(source.codecId)) return nullptr;
    r->m_av = AVCodecLibrary::get();
    if (!r->m_av) return nullptr;
    const AVCodec* codec = r->m_av->avcodec_find_encoder_by_name("aac");
    if (!codec || !(r->m_enc = r->m_av->avcodec_alloc_context3(codec))) return nullptr;
    r->m_rate = aacRateFor(source.sampleRate);
    AVCodecContext* e = r->m_enc;
    e->sample_rate = r->m_rate;
    e->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&e->ch_layout, 1);
    // For example, 8000 Hz gives 32000 bit/s, 11025 gives 44100, and 16000 or above is capped at
    // 64000.
    e->bit_rate = std::clamp(r->m_rate * 4, 32000, 64000); // G.711's own is 64 kbit/s
    // With a time base of one sample, pts counts samples, which drain turns into microseconds.
    e->time_base = AVRational{1, r->m_rate};
    e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // the configuration goes to the file's sample entry
    // The AudioSpecificConfig is at least two bytes; without it the track has no sample entry to
    // write.
    if (r->m_av->avcodec_open2(e, codec, nullptr) < 0 || !e->extradata || e->extradata_size < 2 || e->frame_size <= 0)
        return nullptr;
    r->m_config.assign(e->extradata, e->extradata + e->extradata_size);
    r->m_channels = 1;
    r->m_frame = av_frame_alloc();
    r->m_packet = r->m_av->av_packet_alloc();
    if (!r->m_frame || !r->m_packet) return nullptr;
    r->m_frame->format = AV_SAMPLE_FMT_FLTP;
    // One frame buffer of exactly frame_size samples is allocated here and reused for every frame
    // sent.
    r->m_frame->nb_samples = e->frame_size;
    av_channel_layout_default(&r->m_frame->ch_layout, 1);
    if (av_frame_get_buffer(r->m_frame, 0) < 0) return nullptr;
    if (!r->openDecoder(source)) return nullptr;
    return r;
}

RecordSound::~RecordSound() {
    closeDecoder();
    if (m_av) {
        m_av->av_packet_free(&m_packet);
        m_av->avcodec_free_context(&m_enc);
    }
    av_frame_free(&m_frame);
}

// The new decoder is built completely before the running one is closed, so a failed follow leaves
// the current decoder, pending samples and clock untouched.
bool RecordSound::openDecoder(const SoundSource& source) {
    Decoder d;
    if (!openG711(m_av, source, m_rate, d)) {
        release(m_av, d);
        return false;
    }
    closeDecoder();
    m_dec = d.ctx;
    m_decoded = d.frame;
    m_swr = d.swr;
    return true;
}

void RecordSound::closeDecoder() {
    Decoder d{m_dec, m_decoded, m_swr};
    release(m_av, d);
    m_dec = nullptr;
    m_decoded = nullptr;
    m_swr = nullptr;
}

bool RecordSound::follow(const SoundSource& source) {
    if (source == m_source) return true;
    if (!m_enc) {
        // AAC as it came: only the same AAC goes on in the same track.
        if (source.codecId != AV_CODEC_ID_AAC || source.config != m_config) return false;
        m_source = source;
        return true;
    }
    // The new source must map to the same AAC rate, so the track's configuration holds; for
    // example, 11000 and 11025 both encode at 11025. The pending samples, m_encoded and the clock
    // carry on into the new decoder.
    if (!isG711(source.codecId) || aacRateFor(source.sampleRate) != m_rate || !openDecoder(source)) return false;
    m_source = source;
    return true;
}

void RecordSound::add(const uint8_t* data, int size, int64_t timeUs, const Frame& out) {
    if (!data || size <= 0) return;
    if (!m_enc) {
        const int head = adtsHeader(data, size);
        out(data + head, size - head, timeUs);
        return;
    }
    if (!m_dec) return; // finished
    // Samples already handed to the encoder plus those still waiting: the position in the track
    // where this packet's sound begins.
    const int64_t fed = m_encoded + int64_t(m_pcm.size());
    if (timeUs >= 0) {
        // For example, at 8000 Hz with 16000 samples fed and base 1000000 µs, expected is 3000000;
        // a packet at 3500000 is 500000 late, and 4000 zero samples fill the gap. Lateness within
        // kMinSilenceUs, or early by less than kMaxSilenceUs, changes nothing.
        const int64_t expected = m_baseUs + fed * 1000000 / m_rate;
        const int64_t late = timeUs - expected;
        if (!m_timed) {
            m_timed = true;
            // The base is chosen so that the samples already fed end exactly at this packet's
            // time.
            m_baseUs = timeUs - fed * 1000000 / m_rate;
        } else if (late > kMinSilenceUs && late <= kMaxSilenceUs) {
            // Sound that never came: silence keeps the rest in its place.
            const std::vector<float> zeros(size_t(std::min<int64_t>(late * m_rate / 1000000, 4096)), 0.0f);
            // Silence goes in chunks of at most 4096 samples; for example, 1.5 s at 8000 Hz is
            // 12000 samples, sent as 4096, 4096 and 3808.
            for (int64_t left = late * m_rate / 1000000; left > 0; left -= int64_t(zeros.size()))
                encode(zeros.data(), int(std::min<int64_t>(left, int64_t(zeros.size()))), out);
        } else if (late > kMaxSilenceUs || late < -kMaxSilenceUs) {
            m_baseUs += late; // the stream's clock jumped: the sound goes on from here
        }
    }
    m_input.assign(data, data + size);
    m_input.resize(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    m_packet->data = m_input.data();
    m_packet->size = size;
    const int sent = m_av->avcodec_send_packet(m_dec, m_packet);
    m_av->av_packet_unref(m_packet);
    if (sent < 0) return;
    std::vector<float> converted;
    // Each decoded frame is converted and encoded at once; converted is reused within the packet.
    while (m_av->avcodec_receive_frame(m_dec, m_decoded) == 0) {
        const int room = swr_get_out_samples(m_swr, m_decoded->nb_samples);
        if (room > 0) {
            converted.resize(size_t(room));
            uint8_t* to[1] = {reinterpret_cast<uint8_t*>(converted.data())};
            const int got = swr_convert(m_swr, to, room, const_cast<const uint8_t**>(m_decoded->extended_data),
                                        m_decoded->nb_samples);
            if (got > 0) encode(converted.data(), got, out);
        }
        av_frame_unref(m_decoded);
    }
}

// New samples join m_pcm; each whole frame_size run is copied into the frame with pts set to
// m_encoded, so the pts count samples. A partial run waits for later samples or for finish.
void RecordSound::encode(const float* samples, int count, const Frame& out) {
    m_pcm.insert(m_pcm.end(), samples, samples + count);
    const int n = m_enc->frame_size;
    size_t used = 0;
    while (m_pcm.size() - used >= size_t(n)) {
        // The encoder may still hold a reference to the previous frame's buffer; making it
        // writable copies the buffer when it does.
        if (av_frame_make_writable(m_frame) < 0) break;
        m_frame->nb_samples = n;
        std::memcpy(m_frame->data[0], m_pcm.data() + used, size_t(n) * sizeof(float));
        m_frame->pts = m_encoded;
        m_encoded += n;
        used += size_t(n);
        if (m_av->avcodec_send_frame(m_enc, m_frame) < 0) break;
        drain(out);
    }
    m_pcm.erase(m_pcm.begin(), m_pcm.begin() + long(used));
}

void RecordSound::drain(const Frame& out) {
    while (m_av->avcodec_receive_packet(m_enc, m_packet) == 0) {
        // For example, pts 1024 at 8000 Hz is 128000 µs after the base; priming frames with
        // negative pts come out before it. Without a known clock or pts, the time is -1.
        const int64_t t = m_timed && m_packet->pts != AV_NOPTS_VALUE ? m_baseUs + m_packet->pts * 1000000 / m_rate : -1;
        out(m_packet->data, m_packet->size, t);
        m_av->av_packet_unref(m_packet);
    }
}

// Runs only for an encoding recording with its decoder open, so a second call does nothing.
void RecordSound::finish(const Frame& out) {
    if (!m_enc || !m_dec) return;
    // The converter's last samples, the last short frame, then what the encoder holds.
    std::vector<float> rest(4096);
    uint8_t* to[1] = {reinterpret_cast<uint8_t*>(rest.data())};
    // Null input makes the converter hand out the samples it still holds.
    const int got = swr_convert(m_swr, to, int(rest.size()), nullptr, 0);
    if (got > 0) encode(rest.data(), got, out);
    // Fewer than frame_size samples remain here, so the last frame is sent short, into the same
    // buffer.
    if (!m_pcm.empty() && av_frame_make_writable(m_frame) >= 0) {
        m_frame->nb_samples = int(m_pcm.size());
        std::memcpy(m_frame->data[0], m_pcm.data(), m_pcm.size() * sizeof(float));
        m_frame->pts = m_encoded;
        m_encoded += int64_t(m_pcm.size());
        m_pcm.clear();
        if (m_av->avcodec_send_frame(m_enc, m_frame) >= 0) drain(out);
    }
    // A null frame puts the encoder into draining; drain then takes its last packets.
    if (m_av->avcodec_send_frame(m_enc, nullptr) >= 0) drain(out);
    closeDecoder(); // nothing more goes in
}

} // namespace camera
