// qxh264dec against the ffmpeg program's own decode of the same stream, and the pictures it hands on
// as they were decoded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "h264_clip.h"
#include "sdk/media/FrameInfo.h"
#include "sdk/media/VideoPicture.h"
#include "sdk/media/qxh264dec.h"

namespace {

bool have_ffmpeg() { return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

// Decodes the file with the ffmpeg program into packed RGB24 frames.
std::vector<uint8_t> ffmpeg_rgb(const std::string& h264_path, const std::string& out_path) {
    std::string cmd = "ffmpeg -hide_banner -loglevel error -threads 1 -f h264 -i '" + h264_path +
                      "' -f rawvideo -pix_fmt rgb24 -y '" + out_path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out_path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Decoded {
    std::vector<std::vector<uint8_t>> pictures;
    int width = 0, height = 0;
};

Decoded decode_all(const H264Clip& clip, int width, int height) {
    Decoded d;
    qxh264dec dec;
    EXPECT_TRUE(dec.isOpen());
    // Stale bytes in the picture buffer: a picture that is not written whole differs from FFmpeg's.
    PictureBuffer out(size_t(width) * size_t(height) * 3 * 2, 0xa5);
    out.clear();
    for (auto& u : clip.units) {
        int size = 0, w = 0, h = 0;
        int rc = dec.qxh264dec_decode(u.data(), int(u.size()), out, &size, &w, &h);
        EXPECT_GT(rc, 0);
        if (size > 0) {
            EXPECT_EQ(size, w * h * 3);
            d.pictures.emplace_back(out.begin(), out.begin() + size);
            d.width = w;
            d.height = h;
        }
    }
    return d;
}

void compare_with_ffmpeg(int w, int h, int frames, const std::string& fmt) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg program not installed";
    H264Clip clip = make_h264_clip(w, h, frames, fmt, 4);
    TempDir dir;
    std::string path = dir.path + "/clip.h264";
    {
        std::ofstream f(path, std::ios::binary);
        for (auto& u : clip.units) f.write(reinterpret_cast<const char*>(u.data()), std::streamsize(u.size()));
    }
    auto ref = ffmpeg_rgb(path, dir.path + "/ref.rgb");
    Decoded d = decode_all(clip, w, h);
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    const size_t picture = size_t(w) * h * 3;
    ASSERT_EQ(d.pictures.size(), size_t(frames)); // one picture per access unit, no delay
    ASSERT_EQ(ref.size(), picture * frames);
    for (int i = 0; i < frames; ++i) {
        const uint8_t* r = ref.data() + picture * i;
        int max_diff = 0;
        long total = 0;
        for (size_t k = 0; k < picture; ++k) {
            int diff = std::abs(int(d.pictures[i][k]) - int(r[k]));
            max_diff = std::max(max_diff, diff);
            total += diff;
        }
        EXPECT_LE(max_diff, 2) << fmt << " picture " << i;
        EXPECT_LT(double(total) / double(picture), 0.5) << fmt << " picture " << i;
    }
}

} // namespace

TEST(H264Decode, PicturesMatchFfmpegYuv420p) { compare_with_ffmpeg(176, 144, 6, "yuv420p"); }

TEST(H264Decode, PicturesMatchFfmpegFullRangeYuvj420p) { compare_with_ffmpeg(160, 96, 5, "yuvj420p"); }

// A width that is not a whole number of 16-pixel blocks goes through the padded picture.
TEST(H264Decode, PicturesMatchFfmpegOddWidth) { compare_with_ffmpeg(120, 80, 3, "yuv420p"); }

// The conversion in several slices at once gives the same pictures.
TEST(H264Decode, PicturesMatchFfmpegWithThreadedConversion) {
    qxh264dec::setScalerThreadCount(4);
    compare_with_ffmpeg(1280, 800, 2, "yuv420p");
    qxh264dec::setScalerThreadCount(1);
}

TEST(H264Decode, PictureAboveTheOldFixedBufferDecodes) {
    // 2048 x 1096 = 2,244,608 pixels: more than a 6,415,200-byte RGB buffer holds.
    H264Clip clip = make_h264_clip(2048, 1096, 2, "yuv420p", 1);
    Decoded d = decode_all(clip, 2048, 1096);
    ASSERT_EQ(d.pictures.size(), 2u);
    EXPECT_EQ(d.width, 2048);
    EXPECT_EQ(d.height, 1096);
    EXPECT_EQ(d.pictures[0].size(), size_t(2048) * 1096 * 3);
}

// Only a plain single-threaded decoder is kept for a channel's next stream; one reopened with
// frame threads for a large picture would give a small stream a picture of delay.
TEST(H264Decode, OnlyASingleThreadedDecoderServesAnotherStream) {
    qxh264dec small;
    EXPECT_TRUE(small.prepareForNextStream());
    qxh264dec large;
    large.announcePictureSize(1920, 1080);
    ASSERT_GT(large.threadCount(), 1);
    EXPECT_FALSE(large.prepareForNextStream());
}

TEST(H264Decode, SizeChangeAndGarbage) {
    H264Clip a = make_h264_clip(64, 48, 1, "yuv420p", 1);
    H264Clip b = make_h264_clip(96, 64, 1, "yuv420p", 1);
    qxh264dec dec;
    std::vector<uint8_t> out;
    int size = 0, w = 0, h = 0;
    EXPECT_GT(dec.qxh264dec_decode(a.units[0].data(), int(a.units[0].size()), out, &size, &w, &h), 0);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(size, 64 * 48 * 3);
    EXPECT_GT(dec.qxh264dec_decode(b.units[0].data(), int(b.units[0].size()), out, &size, &w, &h), 0);
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 64);
    EXPECT_EQ(size, 96 * 64 * 3);
    EXPECT_EQ(out.size(), size_t(size));
    // Garbage and empty input give no picture and never crash.
    std::vector<uint8_t> junk(300, 0x5a);
    junk[0] = 0;
    junk[1] = 0;
    junk[2] = 1;
    dec.qxh264dec_decode(junk.data(), int(junk.size()), out, &size, &w, &h);
    EXPECT_EQ(size, 0);
    EXPECT_LT(dec.qxh264dec_decode(nullptr, 0, out, &size, &w, &h), 0);
    EXPECT_EQ(size, 0);
}

namespace {

// Every picture of the clip as the decoder hands it on (its own planes, kept past later decodes).
std::vector<VideoPicture> decode_planar(const H264Clip& clip) {
    qxh264dec dec;
    EXPECT_TRUE(dec.isOpen());
    PictureBuffer rgb;
    std::vector<VideoPicture> out;
    for (auto& u : clip.units) {
        const size_t blockSize = u.size() + kFrameCopyPadding;
        auto block = std::make_unique<uint8_t[]>(blockSize);
        std::memcpy(block.get(), u.data(), u.size());
        const uint8_t* unit = block.get();
        VideoPicture p;
        EXPECT_GT(dec.qxh264dec_decodeBlock(std::move(block), blockSize, unit, int(u.size()), rgb, p), 0);
        if (p.valid()) out.push_back(p);
    }
    return out;
}

} // namespace

// The decoder hands its 4:2:0 frames on without converting them; a frame kept while the decoder
// goes on stays as it was, and converted later it is byte for byte the picture the decoder's RGB24
// output gives (video and full-range levels, a width that is not whole 16-pixel blocks).
TEST(H264Decode, KeptPlanarPicturesConvertToTheDecodersOwnRgb) {
    struct Case {
        int w, h;
        const char* fmt;
        bool fullRange;
    };
    for (const Case c : {Case{176, 144, "yuv420p", false}, Case{160, 96, "yuvj420p", true},
                         Case{120, 80, "yuv420p", false}}) {
        SCOPED_TRACE(c.fmt + std::string(" ") + std::to_string(c.w));
        H264Clip clip = make_h264_clip(c.w, c.h, 6, c.fmt, 4);
        const Decoded rgb = decode_all(clip, c.w, c.h);
        const std::vector<VideoPicture> kept = decode_planar(clip);
        ASSERT_EQ(kept.size(), rgb.pictures.size());
        std::vector<uint8_t> scratch;
        for (size_t i = 0; i < kept.size(); ++i) {
            const VideoPicture& p = kept[i];
            EXPECT_TRUE(p.planar());
            EXPECT_TRUE(p.keep);
            EXPECT_EQ(p.fullRange, c.fullRange);
            EXPECT_EQ(p.width, c.w);
            EXPECT_EQ(p.height, c.h);
            const uint8_t* packed = packedRGB24(p, scratch);
            ASSERT_NE(packed, nullptr);
            EXPECT_EQ(std::memcmp(packed, rgb.pictures[i].data(), rgb.pictures[i].size()), 0) << "picture " << i;
        }
    }
}

// An RGB24 picture with padded rows comes out packed; an inconsistent picture gives nothing.
TEST(H264Decode, PackedRgbOfPaddedAndInvalidPictures) {
    std::vector<uint8_t> rows(2 * 8, 0);
    for (int i = 0; i < 6; ++i) rows[size_t(i)] = uint8_t(i + 1), rows[size_t(8 + i)] = uint8_t(i + 11);
    VideoPicture p = rgb24Picture(rows.data(), 2, 2);
    p.strides[0] = 8;
    std::vector<uint8_t> scratch;
    const uint8_t* packed = packedRGB24(p, scratch);
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(packed, packed + 12),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}));
    VideoPicture shortRows = rgb24Picture(rows.data(), 4, 2);
    shortRows.strides[0] = 8; // shorter than a row of four pixels
    EXPECT_EQ(packedRGB24(shortRows, scratch), nullptr);
    VideoPicture planar;
    planar.layout = VideoPicture::Layout::I420;
    planar.width = 4, planar.height = 4;
    planar.planes[0] = rows.data();
    planar.strides[0] = 4;
    EXPECT_EQ(packedRGB24(planar, scratch), nullptr); // no chroma planes
    EXPECT_EQ(packedRGB24(VideoPicture{}, scratch), nullptr);
}

// Each picture's levels count, whatever levels the pictures converted before it on the thread had:
// mid-grey luma 128 with neutral chroma is 128 at full range and 130 at video levels, at a size
// converted pixel by pixel and at one the scaler converts in whole blocks.
TEST(H264Decode, PackedRgbOfPicturesOfOtherLevelsAfterOneAnother) {
    for (auto [w, h] : {std::pair{4, 2}, {64, 48}}) {
        const std::vector<uint8_t> y(size_t(w * h), 128), uv(size_t(w * h / 4), 128);
        for (bool fullRange : {false, true, false, true}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (fullRange ? " full range" : " video levels"));
            VideoPicture p;
            p.layout = VideoPicture::Layout::I420;
            p.width = w, p.height = h;
            p.planes[0] = y.data(), p.planes[1] = uv.data(), p.planes[2] = uv.data();
            p.strides[0] = w, p.strides[1] = p.strides[2] = w / 2;
            p.fullRange = fullRange;
            std::vector<uint8_t> scratch;
            const uint8_t* packed = packedRGB24(p, scratch);
            ASSERT_NE(packed, nullptr);
            const size_t at = (size_t(w) + 1) * 3; // the pixel at (1, 1)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(packed[at + size_t(c)], fullRange ? 128 : 130, 1) << "channel " << c;
        }
    }
}
