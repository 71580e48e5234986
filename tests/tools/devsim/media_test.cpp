// The recorder's own media helpers, checked against outside references.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tools/devsim/Media.h"
#include "tools/devsim/Wire.h"

// The nine ASCII digits are the usual CRC check input. The second case expects a null pointer with
// length zero to give zero.
TEST(DevsimMedia, Crc32CheckValue) {
    const char* s = "123456789";
    EXPECT_EQ(devsim::crc32_ieee(reinterpret_cast<const uint8_t*>(s), 9), 0xCBF43926u);
    EXPECT_EQ(devsim::crc32_ieee(nullptr, 0), 0u);
}

TEST(DevsimMedia, ALawAgreesWithLibavcodec) {
    std::vector<int16_t> samples;
    // Stepping by 97 from -32768 gives 676 samples, the last being 32707. Zero is not among them,
    // so the sign check below never meets an input of exactly zero.
    for (int v = -32768; v <= 32767; v += 97) samples.push_back(int16_t(v));
    std::vector<uint8_t> coded;
    for (auto s : samples) coded.push_back(devsim::alaw_encode(s));
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_ALAW);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = 8000;
    av_channel_layout_default(&c->ch_layout, 1);
    ASSERT_EQ(avcodec_open2(c, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    // All the coded bytes go in one packet, so the assertions below expect one received frame
    // holding every sample in order.
    av_new_packet(pkt, int(coded.size()));
    memcpy(pkt->data, coded.data(), coded.size());
    ASSERT_EQ(avcodec_send_packet(c, pkt), 0);
    AVFrame* f = av_frame_alloc();
    ASSERT_EQ(avcodec_receive_frame(c, f), 0);
    ASSERT_EQ(size_t(f->nb_samples), samples.size());
    const int16_t* out = reinterpret_cast<const int16_t*>(f->data[0]);
    for (size_t i = 0; i < samples.size(); ++i) {
        // For each sample, the tolerance grows with the magnitude. For 20000 it is 20000/16+16 =
        // 1266, for -32768 it is 2064, and near zero it never drops below 16.
        const int err = std::abs(int(out[i]) - int(samples[i]));
        // A-law steps are 1/16 of the segment; the largest segment's step is 1024.
        EXPECT_LE(err, std::max(16, std::abs(int(samples[i])) / 16 + 16)) << samples[i];
        // Non-negative inputs must decode strictly positive, and negative inputs must not decode
        // positive.
        EXPECT_EQ(samples[i] >= 0, out[i] > 0) << samples[i];
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
}

// 364 bytes are a 24-byte header, 12 bytes of tags, the 320-byte tone and an 8-byte trailer. So
// the tags start at 24, the payload at 36 and the trailer at 356.
TEST(DevsimMedia, FrameLayout) {
    std::vector<uint8_t> out;
    devsim::FrameSpec spec;
    spec.type = devsim::kFrameAudio;
    spec.channel = 3;
    spec.sequence = 7;
    spec.date = devsim::pack_date({2015, 3, 7, 1, 2, 3});
    spec.tags = devsim::audio_tags();
    spec.crc_tag = true;
    const auto& tone = devsim::tone_block();
    devsim::append_frame(out, spec, tone.data(), tone.size());
    ASSERT_EQ(out.size(), 364u);
    EXPECT_EQ(memcmp(out.data(), "QXAV", 4), 0);
    EXPECT_EQ(kry::get_le32(&out[12]), 364u);
    // Byte 22 is the tag area's length: a 4-byte tag starting 0x83 plus an 8-byte tag starting
    // 0x88. These are the same widths parse_frames steps over.
    EXPECT_EQ(out[22], 12);
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i) sum += out[size_t(i)];
    // Byte 23 is the low byte of the sum of bytes 0 to 22.
    EXPECT_EQ(out[23], uint8_t(sum));
    EXPECT_EQ(out[24], 0x83);
    EXPECT_EQ(out[28], 0x88);
    // The CRC inside the 0x88 tag starts one byte after the tag byte and covers only the 320
    // payload bytes.
    EXPECT_EQ(kry::get_le32(&out[29]), devsim::crc32_ieee(tone.data(), 320));
    EXPECT_EQ(out[35], 2);
    EXPECT_EQ(memcmp(&out[356], "qxav", 4), 0);
    EXPECT_EQ(kry::get_le32(&out[360]), 364u);
}

TEST(DevsimWire, DatesAndPacketReader) {
    const devsim::CivilTime t{2063, 12, 31, 23, 59, 59};
    EXPECT_EQ(devsim::unpack_date(devsim::pack_date(t)), t);
    EXPECT_EQ(devsim::pack_date({2000, 1, 1, 1, 1, 1}), 0x00421041u);
    // One hour after 2024-02-28 23:00 must land on 02-29 00:00, so the seconds conversions have to
    // count that year's leap day.
    EXPECT_EQ(devsim::from_seconds(devsim::to_seconds({2024, 2, 28, 23, 0, 0}) + 3600), (devsim::CivilTime{2024, 2, 29, 0, 0, 0}));

    devsim::PacketReader r(100);
    std::vector<uint8_t> two;
    auto h = devsim::make_header(0xa1);
    devsim::append_packet(two, h, nullptr, 0);
    const uint8_t pl[3] = {1, 2, 3};
    devsim::append_packet(two, devsim::make_header(0xf5), pl, 3);
    devsim::Packet p;
    // Each of the two packets has a 32-byte header, 67 bytes in all. Feeding 40 bytes completes
    // the first packet and leaves 8 bytes of the second header, so the next call reports 0 until
    // the rest arrives.
    r.feed(two.data(), 40);
    ASSERT_EQ(r.next(p), 1);
    EXPECT_EQ(p.code(), 0xa1);
    EXPECT_EQ(r.next(p), 0);
    r.feed(two.data() + 40, two.size() - 40);
    ASSERT_EQ(r.next(p), 1);
    EXPECT_EQ(p.payload, std::vector<uint8_t>({1, 2, 3}));
    auto big = devsim::make_header(0xbc, 101);
    r.feed(big.data(), big.size());
    // The reader was built with 100. A header announcing 101 payload bytes makes next answer -1
    // before any payload is fed.
    EXPECT_EQ(r.next(p), -1);
}

TEST(DevsimMedia, LoopStartsWithAKeyFrameAndIsShared) {
    std::string err;
    auto a = devsim::video_loop(64, 48, 25, 25, 30, "CH1", &err);
    ASSERT_TRUE(a) << err;
    EXPECT_EQ(a->units.size(), 30u);
    EXPECT_TRUE(a->key[0]);
    EXPECT_TRUE(a->key[25]);
    EXPECT_FALSE(a->key[1]);
    // The same arguments must return the very same loop object, not an equal copy.
    EXPECT_EQ(devsim::video_loop(64, 48, 25, 25, 30, "CH1").get(), a.get());
    EXPECT_FALSE(devsim::video_loop(63, 48, 25, 25, 30, "CH1", &err));
}
