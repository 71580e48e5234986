// The clock drawn into pictures (tools/devsim/Stamp.h): its bars where its description puts them,
// read back as drawn, through RGB, after scaling and after H.264 coding, and refused where the
// picture holds none; the stamped encoder's pictures as libavcodec decodes them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tools/devsim/Media.h"
#include "tools/devsim/Stamp.h"

namespace {

struct Plane {
    int width, height;
    std::vector<uint8_t> luma;
    Plane(int w, int h, uint8_t fill = 128) : width(w), height(h), luma(size_t(w) * size_t(h), fill) {}
    uint8_t at(int x, int y) const { return luma[size_t(y) * size_t(width) + size_t(x)]; }
};

// Box-filtered copy at another size, as a player scales a picture into a tile.
Plane scaled(const Plane& p, int w, int h) {
    Plane out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int x0 = x * p.width / w, x1 = std::max(x0 + 1, (x + 1) * p.width / w);
            const int y0 = y * p.height / h, y1 = std::max(y0 + 1, (y + 1) * p.height / h);
            int sum = 0, n = 0;
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx) sum += p.at(xx, yy), ++n;
            out.luma[size_t(y) * size_t(w) + size_t(x)] = uint8_t(sum / n);
        }
    return out;
}

TEST(DevsimStamp, BarsLieWhereTheirDescriptionSays) {
    // 0xA5C30F: bits 1010 0101 1100 0011 0000 1111, most significant first.
    const uint32_t stamp = 0xA5C30F;
    for (auto [w, h] : {std::pair{640, 480}, {352, 288}, {320, 240}, {50, 70}}) {
        Plane p(w, h);
        devsim::draw_stamp(p.luma.data(), w, h, w, stamp);
        const int band = h / 8;
        for (int bit = 0; bit < 24; ++bit) {
            const bool one = (stamp >> (23 - bit)) & 1;
            // Each cell's first and last column.
            for (int x : {bit * w / 24, (bit + 1) * w / 24 - 1}) {
                EXPECT_EQ(p.at(x, h - 2 * band), one ? 235 : 16) << w << "x" << h << " bit " << bit;
                EXPECT_EQ(p.at(x, h - band - 1), one ? 235 : 16) << w << "x" << h << " bit " << bit;
                EXPECT_EQ(p.at(x, h - band), one ? 16 : 235) << w << "x" << h << " bit " << bit;
                EXPECT_EQ(p.at(x, h - 1), one ? 16 : 235) << w << "x" << h << " bit " << bit;
            }
        }
        // Above the bands the picture is left alone.
        EXPECT_EQ(p.at(w / 2, h - 2 * band - 1), 128);
        EXPECT_EQ(devsim::read_stamp(p.luma.data(), w, h, w), stamp) << w << "x" << h;
    }
}

TEST(DevsimStamp, ReadBackThroughRgbAndScalingAndNotFromAPictureWithout) {
    const uint32_t stamp = 0x123456;
    Plane p(352, 288);
    devsim::draw_stamp(p.luma.data(), 352, 288, 352, stamp);
    // As RGB (grey: the three components the luma).
    std::vector<uint8_t> rgb;
    for (uint8_t v : p.luma) rgb.insert(rgb.end(), {v, v, v});
    EXPECT_EQ(devsim::read_stamp_rgb(rgb.data(), 352, 288, 352 * 3), stamp);
    // Scaled down into a sixteenth tile and up into a full screen.
    for (auto [w, h] : {std::pair{156, 128}, {1280, 960}}) {
        const Plane s = scaled(p, w, h);
        EXPECT_EQ(devsim::read_stamp(s.luma.data(), w, h, w), stamp) << w << "x" << h;
    }
    // Nothing to read: a plain picture, one too small, no picture.
    const Plane plain(352, 288, 90);
    EXPECT_FALSE(devsim::read_stamp(plain.luma.data(), 352, 288, 352));
    EXPECT_FALSE(devsim::read_stamp(p.luma.data(), 40, 40, 352));
    EXPECT_FALSE(devsim::read_stamp(nullptr, 352, 288, 352));
    // Elapsed time across the wrap of 2^24 ms.
    EXPECT_EQ(devsim::stamp_elapsed(devsim::kStampMask - 5, 10), 16u);
    EXPECT_EQ(devsim::stamp_elapsed(100, 140), 40u);
    const uint32_t before = devsim::stamp_now();
    EXPECT_LE(devsim::stamp_elapsed(before, devsim::stamp_now()), 1000u);
}

// The stamped encoder's pictures, decoded by libavcodec: a key frame first and every `gop`
// pictures, each showing the stamp it was given.
TEST(DevsimStamp, StampedEncoderPicturesShowTheirStamps) {
    auto enc = devsim::StampedEncoder::make(320, 240, 25, 10, 50, "CH1");
    ASSERT_TRUE(enc);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->thread_count = 1;
    ASSERT_GE(avcodec_open2(c, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* pic = av_frame_alloc();
    std::vector<uint32_t> sent, read;
    for (int i = 0; i < 25; ++i) {
        const uint32_t stamp = (0x10000u + uint32_t(i) * 40u) & devsim::kStampMask;
        bool key = false;
        const auto& unit = enc->next(stamp, &key);
        ASSERT_FALSE(unit.empty());
        EXPECT_EQ(key, i % 10 == 0) << "picture " << i;
        sent.push_back(stamp);
        av_new_packet(pkt, int(unit.size()));
        std::memcpy(pkt->data, unit.data(), unit.size());
        ASSERT_GE(avcodec_send_packet(c, pkt), 0);
        av_packet_unref(pkt);
        // No delay: each picture comes out of the decoder as its access unit goes in.
        ASSERT_EQ(avcodec_receive_frame(c, pic), 0) << "picture " << i;
        const auto got = devsim::read_stamp(pic->data[0], pic->width, pic->height, pic->linesize[0]);
        ASSERT_TRUE(got) << "picture " << i;
        read.push_back(*got);
        av_frame_unref(pic);
    }
    EXPECT_EQ(read, sent);
    av_frame_free(&pic);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
}

} // namespace
