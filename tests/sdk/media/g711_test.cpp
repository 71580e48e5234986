// G.711 A-law and mu-law against libavcodec's own pcm_alaw and pcm_mulaw encoders and decoders.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/media/G711.h"
#include "sdk/base/ByteOrder.h"

namespace {

std::vector<uint8_t> av_encode(const std::vector<int16_t>& samples) {
    const AVCodec* c = avcodec_find_encoder(AV_CODEC_ID_PCM_ALAW);
    EXPECT_NE(c, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->sample_rate = 8000;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&ctx->ch_layout, 1);
    EXPECT_EQ(avcodec_open2(ctx, c, nullptr), 0);
    AVFrame* f = av_frame_alloc();
    f->nb_samples = int(samples.size());
    f->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_copy(&f->ch_layout, &ctx->ch_layout);
    f->sample_rate = 8000;
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    std::memcpy(f->data[0], samples.data(), samples.size() * 2);
    AVPacket* pkt = av_packet_alloc();
    EXPECT_EQ(avcodec_send_frame(ctx, f), 0);
    EXPECT_EQ(avcodec_receive_packet(ctx, pkt), 0);
    std::vector<uint8_t> out(pkt->data, pkt->data + pkt->size);
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return out;
}

std::vector<int16_t> av_decode(const std::vector<uint8_t>& codes, AVCodecID id = AV_CODEC_ID_PCM_ALAW) {
    const AVCodec* c = avcodec_find_decoder(id);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    EXPECT_EQ(avcodec_open2(ctx, c, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    av_new_packet(pkt, int(codes.size()));
    std::memcpy(pkt->data, codes.data(), codes.size());
    AVFrame* f = av_frame_alloc();
    EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
    EXPECT_EQ(avcodec_receive_frame(ctx, f), 0);
    std::vector<int16_t> out(reinterpret_cast<int16_t*>(f->data[0]),
                             reinterpret_cast<int16_t*>(f->data[0]) + f->nb_samples);
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

} // namespace

TEST(G711, EncoderMatchesLibavcodecForEverySample) {
    // Non-negative samples: libavcodec's code. Negative samples: libavcodec's code of the
    // magnitude with the sign bit cleared. libavcodec quantises to the nearest reconstruction
    // value, while the ITU decision levels sit at the segment edges; the two may differ only by
    // one code for samples between the two neighbouring reconstruction values.
    std::vector<int16_t> mags(32768);
    for (int i = 0; i < 32768; ++i) mags[i] = int16_t(i);
    auto ref = av_encode(mags);
    ASSERT_EQ(ref.size(), 32768u);
    std::vector<uint8_t> pcm(65536 * 2);
    for (int i = 0; i < 65536; ++i) kry::put_le16(&pcm[2 * i], uint16_t(i - 32768));
    std::vector<uint8_t> ours(65536);
    ASSERT_EQ(g711_alaw_encode(pcm.data(), int(pcm.size()), ours.data()), 65536);
    int exact = 0, bad = 0;
    for (int i = 0; i < 65536; ++i) {
        int v = i - 32768;
        int m = std::min(std::abs(v), 32767);
        uint8_t want = v >= 0 ? ref[m] : uint8_t(ref[m] & 0x7f);
        if (ours[i] == want) {
            ++exact;
            continue;
        }
        // Both codes' reconstruction values must bracket the magnitude.
        int a = std::abs(g711_linear_from_alaw(ours[i])), b = std::abs(g711_linear_from_alaw(want));
        int lo = std::min(a, b), hi = std::max(a, b);
        int ca = (ours[i] ^ 0x55) & 0x7f, cb = (want ^ 0x55) & 0x7f;
        bool ok = std::abs(ca - cb) == 1 && m >= lo && m <= hi;
        if (!ok && bad++ < 5) ADD_FAILURE() << "sample " << v << " code " << int(ours[i]) << " want " << int(want);
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(exact, 65536 * 99 / 100);
}

TEST(G711, DecoderMatchesLibavcodecForEveryCode) {
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i) codes[i] = uint8_t(i);
    std::vector<uint8_t> pcm(512);
    ASSERT_EQ(g711_alaw_decode(codes.data(), 256, pcm.data()), 512);
    auto ref = av_decode(codes);
    ASSERT_EQ(ref.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(int16_t(kry::get_le16(&pcm[2 * i])), ref[i]) << i;
}

TEST(G711, KnownCodePointsAndRoundTrip) {
    EXPECT_EQ(g711_alaw_from_linear(0), 0xd5);
    EXPECT_EQ(g711_alaw_from_linear(-1), 0x55);
    EXPECT_EQ(g711_alaw_from_linear(32767), 0xaa);
    EXPECT_EQ(g711_alaw_from_linear(-32768), 0x2a);
    EXPECT_EQ(g711_linear_from_alaw(0xd5), 8);
    EXPECT_EQ(g711_linear_from_alaw(0x55), -8);
    EXPECT_EQ(g711_linear_from_alaw(0xaa), 32256);
    EXPECT_EQ(g711_linear_from_alaw(0x2a), -32256);
    // Every code decodes to a value that encodes back to the same code.
    for (int c = 0; c < 256; ++c) EXPECT_EQ(g711_alaw_from_linear(g711_linear_from_alaw(uint8_t(c))), c) << c;
    // Positive samples set bit 7, negative ones clear it.
    EXPECT_TRUE(g711_alaw_from_linear(1000) & 0x80);
    EXPECT_FALSE(g711_alaw_from_linear(-1000) & 0x80);
    // Odd trailing byte is ignored; empty and null give nothing.
    uint8_t pcm[3] = {1, 2, 3};
    uint8_t out[2] = {};
    EXPECT_EQ(g711_alaw_encode(pcm, 3, out), 1);
    EXPECT_EQ(g711_alaw_encode(nullptr, 4, out), 0);
    EXPECT_EQ(g711_alaw_decode(pcm, 0, out), 0);
}

TEST(G711, MulawDecodesAsLibavcodecAndEncodesToTheNearestStep) {
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i) codes[i] = uint8_t(i);
    const auto ref = av_decode(codes, AV_CODEC_ID_PCM_MULAW);
    ASSERT_EQ(ref.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(g711_linear_from_ulaw(uint8_t(i)), ref[size_t(i)]) << i;
        // Each code's value encodes back to it (0x7f, minus zero, is plus zero's 0xff).
        EXPECT_EQ(g711_ulaw_from_linear(ref[size_t(i)]), i == 0x7f ? 0xff : i) << i;
    }
    // Every sample: libavcodec's value of our code lies within half a step (of the code's
    // segment) of it, up to the largest value mu-law holds.
    int bad = 0;
    for (int v = -32768; v <= 32767; ++v) {
        const uint8_t c = g711_ulaw_from_linear(int16_t(v));
        const int decoded = ref[c];
        const int seg = ((~c) >> 4) & 7;
        const int halfStep = (8 << seg) / 2 + 4;
        const int want = std::clamp(v, -32124, 32124);
        if (std::abs(decoded - want) > halfStep && bad++ < 5)
            ADD_FAILURE() << "sample " << v << " code " << int(c) << " decodes to " << decoded;
        if ((v > 0 && !(c & 0x80)) || (v < 0 && (c & 0x80) && decoded != 0))
            if (bad++ < 5) ADD_FAILURE() << "sample " << v << ": sign bit of code " << int(c);
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(g711_ulaw_from_linear(0), 0xff);
    EXPECT_EQ(g711_ulaw_from_linear(32767), 0x80);
    EXPECT_EQ(g711_ulaw_from_linear(-32768), 0x00);
}
