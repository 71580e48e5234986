// A camera's sound as a recording keeps it: G.711 encoded to AAC by libavcodec's encoder, AAC
// passed on as it came, each frame with its time. What the encoder made is decoded again by
// libavcodec's AAC decoder (from the configuration the track would hold), as a player would.
#include "sdk/camera/CameraSound.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>

using namespace camera;

namespace {

struct Out {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int64_t> times;
    RecordSound::Frame sink() {
        return [this](const uint8_t* d, int n, int64_t t) {
            frames.emplace_back(d, d + n);
            times.push_back(t);
        };
    }
};

// G.711 bytes of a sine (interleaved channels), made by libavcodec's own G.711 encoder.
std::vector<uint8_t> g711(AVCodecID id, int rate, int channels, double seconds, double freq = 440) {
    const AVCodec* codec = avcodec_find_encoder(id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = rate;
    c->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&c->ch_layout, channels);
    EXPECT_GE(avcodec_open2(c, codec, nullptr), 0);
    const int n = int(seconds * rate);
    AVFrame* f = av_frame_alloc();
    f->format = AV_SAMPLE_FMT_S16;
    f->nb_samples = n;
    av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
    av_frame_get_buffer(f, 0);
    auto* s = reinterpret_cast<int16_t*>(f->data[0]);
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < channels; ++ch) s[i * channels + ch] = int16_t(9000 * std::sin(2 * M_PI * freq * i / rate));
    std::vector<uint8_t> out;
    AVPacket* p = av_packet_alloc();
    avcodec_send_frame(c, f);
    avcodec_send_frame(c, nullptr);
    while (avcodec_receive_packet(c, p) == 0) {
        out.insert(out.end(), p->data, p->data + p->size);
        av_packet_unref(p);
    }
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return out;
}

// The frames decoded by libavcodec's AAC decoder from the track's configuration: the first
// channel's samples, the rate and channels the configuration gives.
struct Decoded {
    std::vector<float> samples;
    int rate = 0, channels = 0;
};
Decoded decode(const std::vector<uint8_t>& config, const Out& o) {
    Decoded d;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(config.begin(), config.end(), c->extradata);
    c->extradata_size = int(config.size());
    EXPECT_GE(avcodec_open2(c, codec, nullptr), 0);
    AVPacket* p = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    for (const auto& frame : o.frames) {
        std::vector<uint8_t> padded(frame);
        padded.resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        p->data = padded.data();
        p->size = int(frame.size());
        EXPECT_GE(avcodec_send_packet(c, p), 0);
        while (avcodec_receive_frame(c, f) == 0) {
            d.rate = f->sample_rate;
            d.channels = f->ch_layout.nb_channels;
            const auto* s = reinterpret_cast<const float*>(f->extended_data[0]);
            d.samples.insert(d.samples.end(), s, s + f->nb_samples);
        }
    }
    av_frame_free(&f);
    av_packet_free(&p);
    avcodec_free_context(&c);
    return d;
}

double rms(const std::vector<float>& s, size_t from, size_t to) {
    double sum = 0;
    to = std::min(to, s.size());
    for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

// Rising zero crossings a second.
double frequency(const std::vector<float>& s, size_t from, size_t to, int rate) {
    int crossings = 0;
    to = std::min(to, s.size());
    for (size_t i = from + 1; i < to; ++i) crossings += s[i - 1] < 0 && s[i] >= 0;
    return double(crossings) * rate / double(to - from);
}

// Feeds G.711 in packets of 20 ms from `t0` on; `skip` packets are lost, and times jump by
// `jump` from packet `jumpAt` on.
void feed(RecordSound& r, const std::vector<uint8_t>& bytes, int rate, int channels, int64_t t0, Out& out,
          std::pair<int, int> skip = {-1, -1}, int jumpAt = -1, int64_t jump = 0) {
    const size_t per = size_t(rate / 50 * channels);
    for (size_t i = 0, k = 0; i < bytes.size(); i += per, ++k) {
        if (int(k) >= skip.first && int(k) < skip.second) continue;
        const int64_t t = t0 + int64_t(k) * 20000 + (jumpAt >= 0 && int(k) >= jumpAt ? jump : 0);
        r.add(bytes.data() + i, int(std::min(per, bytes.size() - i)), t, out.sink());
    }
    r.finish(out.sink());
}

} // namespace

// G.711 of either law, at the rates and channels cameras send, becomes mono AAC-LC that a decoder
// plays back as the same tone, with times from the stream's: the encoder's priming frame first,
// then a frame every 1024 samples.
TEST(RecordSound, G711IsEncodedToAacOnTheStreamsClock) {
    struct Case {
        AVCodecID codec;
        int rate, channels, aacRate;
    };
    for (const Case c : {Case{AV_CODEC_ID_PCM_MULAW, 8000, 1, 8000}, Case{AV_CODEC_ID_PCM_ALAW, 8000, 1, 8000},
                         Case{AV_CODEC_ID_PCM_MULAW, 16000, 1, 16000}, Case{AV_CODEC_ID_PCM_ALAW, 8000, 2, 8000},
                         Case{AV_CODEC_ID_PCM_MULAW, 10000, 1, 11025}}) {
        SCOPED_TRACE(std::to_string(c.codec) + " at " + std::to_string(c.rate) + "x" + std::to_string(c.channels));
        auto r = RecordSound::make(SoundSource{c.codec, c.rate, c.channels, {}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->channels(), 1);
        Out o;
        const int64_t t0 = 5000000;
        feed(*r, g711(c.codec, c.rate, c.channels, 2.0), c.rate, c.channels, t0, o);
        ASSERT_GE(o.frames.size(), size_t(2.0 * c.aacRate / 1024));
        const int64_t frameUs = 1024 * 1000000LL / c.aacRate;
        EXPECT_NEAR(double(o.times[0]), double(t0 - frameUs), 1000.0) << "the priming frame";
        for (size_t i = 1; i < o.times.size(); ++i) EXPECT_NEAR(double(o.times[i] - o.times[i - 1]), double(frameUs), 1.0);
        const Decoded d = decode(r->config(), o);
        EXPECT_EQ(d.rate, c.aacRate);
        EXPECT_EQ(d.channels, 1);
        // Every sample fed comes back (the last frame filled up), after the priming.
        EXPECT_GE(d.samples.size(), size_t(2.0 * c.aacRate) + 1024);
        EXPECT_LE(d.samples.size(), size_t(2.0 * c.aacRate) + 3 * 1024);
        const size_t from = 2048, to = size_t(1.8 * c.aacRate);
        EXPECT_NEAR(frequency(d.samples, from, to, d.rate), 440, 5);
        // The tone's level (0.19; a stereo one mixed down is louder).
        EXPECT_GT(rms(d.samples, from, to), 0.16);
        EXPECT_LT(rms(d.samples, from, to), 0.3);
        // The priming's place is silent, the tone starts with the first sample fed.
        EXPECT_LT(rms(d.samples, 0, 900), 0.02);
        EXPECT_GT(rms(d.samples, 1100, 1500), 0.1);
    }
}

// Sound that never came is silence in its place; a longer gap, or a clock that jumps, is followed
// by the frames' times without filling it.
TEST(RecordSound, LostPacketsAreSilenceAndJumpsAreNot) {
    const auto bytes = g711(AV_CODEC_ID_PCM_MULAW, 8000, 1, 3.0);
    {
        auto r = RecordSound::make(SoundSource{AV_CODEC_ID_PCM_MULAW, 8000, 1, {}});
        ASSERT_TRUE(r);
        Out o;
        feed(*r, bytes, 8000, 1, 0, o, {50, 75}); // half a second lost after one second
        const Decoded d = decode(r->config(), o);
        EXPECT_GE(d.samples.size(), size_t(3 * 8000) + 1024) << "the lost half second is kept as silence";
        EXPECT_LT(rms(d.samples, 1024 + 8000 + 600, 1024 + 12000 - 600), 0.02);
        EXPECT_GT(rms(d.samples, 1024 + 12000 + 600, 1024 + 16000), 0.1);
    }
    // Longer than is filled in: five seconds lost, or the clock jumping an hour on.
    for (const int64_t jump : {int64_t(5000000), int64_t(3600000000)}) {
        SCOPED_TRACE(jump);
        auto r = RecordSound::make(SoundSource{AV_CODEC_ID_PCM_MULAW, 8000, 1, {}});
        ASSERT_TRUE(r);
        Out o;
        feed(*r, bytes, 8000, 1, 0, o, {-1, -1}, 75, jump); // from 1.5 s on
        EXPECT_LE(o.frames.size(), size_t(3 * 8000 / 1024 + 3)) << "no silence fills it";
        // The times follow the stream's clock across it: one step of the jump, the others a frame.
        int jumps = 0;
        for (size_t i = 1; i < o.times.size(); ++i) {
            const int64_t step = o.times[i] - o.times[i - 1];
            if (step != 128000) {
                ++jumps;
                EXPECT_EQ(step, jump + 128000);
            }
        }
        EXPECT_EQ(jumps, 1);
    }
}

// Another stream of the camera takes over: G.711 of the other law at the same rate goes on in the
// same track; what would need another track is refused and changes nothing.
TEST(RecordSound, AnotherStreamGoesOnWhereItCan) {
    auto r = RecordSound::make(SoundSource{AV_CODEC_ID_PCM_MULAW, 8000, 1, {}});
    ASSERT_TRUE(r);
    const auto config = r->config();
    EXPECT_FALSE(r->follow(SoundSource{AV_CODEC_ID_PCM_MULAW, 16000, 1, {}}));
    EXPECT_FALSE(r->follow(SoundSource{AV_CODEC_ID_AAC, 8000, 1, {0x15, 0x88}}));
    EXPECT_EQ(r->source().codecId, AV_CODEC_ID_PCM_MULAW);
    Out o;
    const auto mu = g711(AV_CODEC_ID_PCM_MULAW, 8000, 1, 1.0), a = g711(AV_CODEC_ID_PCM_ALAW, 8000, 1, 1.0);
    for (size_t i = 0; i < mu.size(); i += 160) r->add(mu.data() + i, 160, int64_t(i) * 125, o.sink());
    ASSERT_TRUE(r->follow(SoundSource{AV_CODEC_ID_PCM_ALAW, 8000, 1, {}}));
    EXPECT_EQ(r->config(), config);
    for (size_t i = 0; i < a.size(); i += 160) r->add(a.data() + i, 160, 1000000 + int64_t(i) * 125, o.sink());
    r->finish(o.sink());
    const Decoded d = decode(r->config(), o);
    ASSERT_GE(d.samples.size(), size_t(2 * 8000));
    // The tone goes on through the change.
    EXPECT_NEAR(frequency(d.samples, 2048, 1024 + 2 * 8000 - 512, 8000), 440, 5);
    EXPECT_GT(rms(d.samples, 1024 + 8000 - 400, 1024 + 8000 + 400), 0.1);
}

// AAC goes in as it came (an ADTS header taken off), with its times; only the same AAC follows.
TEST(RecordSound, AacIsKeptAsItCame) {
    const std::vector<uint8_t> config = {0x14, 0x08};
    EXPECT_FALSE(RecordSound::make(SoundSource{AV_CODEC_ID_AAC, 16000, 1, {}})) << "no configuration";
    EXPECT_FALSE(RecordSound::make(SoundSource{AV_CODEC_ID_MP3, 16000, 1, {}}));
    auto r = RecordSound::make(SoundSource{AV_CODEC_ID_AAC, 16000, 1, config});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->config(), config);
    EXPECT_EQ(r->channels(), 1);
    Out o;
    const std::vector<uint8_t> raw = {0x21, 0x10, 0x05, 0x00, 0xA0, 0x19};
    r->add(raw.data(), int(raw.size()), 64000, o.sink());
    // The same frame behind an ADTS header (no checksum): 7 bytes, frame length 13.
    std::vector<uint8_t> adts = {0xFF, 0xF1, 0x60, 0x40, 0x01, 0xA0, 0x00};
    adts.insert(adts.end(), raw.begin(), raw.end());
    r->add(adts.data(), int(adts.size()), 128000, o.sink());
    // Bytes that only look like a header (the length disagrees) are a frame as they are.
    std::vector<uint8_t> odd = adts;
    odd[4] = 0x02;
    r->add(odd.data(), int(odd.size()), -1, o.sink());
    r->finish(o.sink());
    ASSERT_EQ(o.frames.size(), 3u);
    EXPECT_EQ(o.frames[0], raw);
    EXPECT_EQ(o.frames[1], raw);
    EXPECT_EQ(o.frames[2], odd);
    EXPECT_EQ(o.times, (std::vector<int64_t>{64000, 128000, -1}));
    EXPECT_TRUE(r->follow(SoundSource{AV_CODEC_ID_AAC, 16000, 1, config}));
    EXPECT_FALSE(r->follow(SoundSource{AV_CODEC_ID_AAC, 8000, 1, {0x15, 0x88}}));
    EXPECT_FALSE(r->follow(SoundSource{AV_CODEC_ID_PCM_MULAW, 16000, 1, {}}));
}
