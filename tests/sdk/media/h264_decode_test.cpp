// qxh264dec against the ffmpeg program's own decode of the same stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <string>

#include "h264_clip.h"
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
// Decodes the file with the ffmpeg program scaled to w x h (fast bilinear) into packed RGBA frames.
std::vector<uint8_t> ffmpeg_scaled_rgba(const std::string& h264_path, const std::string& out_path, int w, int h) {
    std::string cmd = "ffmpeg -hide_banner -loglevel error -threads 1 -f h264 -i '" + h264_path + "' -vf scale=" +
                      std::to_string(w) + ":" + std::to_string(h) +
                      ":flags=fast_bilinear -f rawvideo -pix_fmt rgba -y '" + out_path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out_path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
} // namespace

// A shape asked for: each picture comes out at that size in opaque RGBA (one scaler pass), as the
// ffmpeg program scales it; the frame kept behind it gives the full-size RGB24 picture, byte for
// byte what a decoder without a shape gives. 90 x 70 RGBA rows are not whole 16-byte blocks (the
// padded path), 88 x 72 ones are.
TEST(H264Decode, PicturesInAShapeMatchFfmpegScaledAndKeepTheFullFrame) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg program not installed";
    constexpr int W = 176, H = 144, kFrames = 4;
    H264Clip clip = make_h264_clip(W, H, kFrames, "yuv420p", 4);
    TempDir dir;
    const std::string path = dir.path + "/clip.h264";
    {
        std::ofstream f(path, std::ios::binary);
        for (auto& u : clip.units) f.write(reinterpret_cast<const char*>(u.data()), std::streamsize(u.size()));
    }
    const Decoded full = decode_all(clip, W, H);
    ASSERT_EQ(full.pictures.size(), size_t(kFrames));
    for (auto [w, h] : {std::pair{88, 72}, std::pair{90, 70}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto ref = ffmpeg_scaled_rgba(path, dir.path + "/ref.rgba", w, h);
        const size_t picture = size_t(w) * h * 4;
        ASSERT_EQ(ref.size(), picture * kFrames);
        qxh264dec dec;
        dec.keepFrames(true);
        dec.setOutputShape({w, h, VideoPixels::RGBA32});
        PictureBuffer out;
        int n = 0;
        for (auto& u : clip.units) {
            int size = 0, pw = 0, ph = 0;
            ASSERT_GT(dec.qxh264dec_decode(u.data(), int(u.size()), out, &size, &pw, &ph), 0);
            if (size == 0) continue;
            ASSERT_LT(n, kFrames);
            EXPECT_EQ(pw, w);
            EXPECT_EQ(ph, h);
            ASSERT_EQ(size_t(size), picture);
            const uint8_t* r = ref.data() + picture * size_t(n);
            int maxDiff = 0;
            long total = 0;
            bool opaque = true;
            for (size_t k = 0; k < picture; ++k) {
                if (k % 4 == 3) {
                    opaque = opaque && out[k] == 255;
                    continue;
                }
                const int diff = std::abs(int(out[k]) - int(r[k]));
                maxDiff = std::max(maxDiff, diff);
                total += diff;
            }
            EXPECT_TRUE(opaque) << "picture " << n;
            EXPECT_LE(maxDiff, 3) << "picture " << n;
            EXPECT_LT(double(total) / double(picture * 3 / 4), 1.0) << "picture " << n;
            auto frame = dec.lastFrame();
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->width(), W);
            EXPECT_EQ(frame->height(), H);
            std::vector<uint8_t> rgb;
            ASSERT_TRUE(frame->toRGB24(rgb));
            EXPECT_TRUE(rgb == full.pictures[size_t(n)]) << "full picture " << n;
            ++n;
        }
        EXPECT_EQ(n, kFrames);
    }
}

// A frame kept behind a picture stays valid after the decoder has moved on and after it is gone.
TEST(H264Decode, AKeptFrameOutlivesItsDecoder) {
    H264Clip clip = make_h264_clip(64, 48, 2, "yuv420p", 1);
    std::shared_ptr<const DecodedFrame> first;
    std::vector<uint8_t> firstPicture;
    {
        qxh264dec dec;
        dec.keepFrames(true);
        PictureBuffer out;
        int size = 0, w = 0, h = 0;
        ASSERT_GT(dec.qxh264dec_decode(clip.units[0].data(), int(clip.units[0].size()), out, &size, &w, &h), 0);
        ASSERT_GT(size, 0);
        first = dec.lastFrame();
        firstPicture.assign(out.begin(), out.end());
        ASSERT_GT(dec.qxh264dec_decode(clip.units[1].data(), int(clip.units[1].size()), out, &size, &w, &h), 0);
        EXPECT_NE(dec.lastFrame(), first);
    }
    ASSERT_TRUE(first);
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(first->toRGB24(rgb));
    EXPECT_TRUE(rgb == firstPicture);
}
