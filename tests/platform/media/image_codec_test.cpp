#include "Fixtures.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Files.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstdlib>

using rt::Image;
using rt::ImageCodec;

namespace {

Image decodeArray(const uint8_t* d, size_t n) {
    return ImageCodec::decode(d, n);
}

// Decodes a PNG with libavcodec, an implementation other than ours, into packed pixels.
bool avDecodePng(const std::vector<uint8_t>& png, int& w, int& h, int& channels, std::vector<uint8_t>& out) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    if (!codec) return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = false;
    if (ctx && pkt && frame && avcodec_open2(ctx, codec, nullptr) == 0 &&
        av_new_packet(pkt, int(png.size())) == 0) {
        std::copy(png.begin(), png.end(), pkt->data);
        if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0 &&
            (frame->format == AV_PIX_FMT_RGB24 || frame->format == AV_PIX_FMT_RGBA)) {
            w = frame->width;
            h = frame->height;
            channels = frame->format == AV_PIX_FMT_RGB24 ? 3 : 4;
            out.clear();
            for (int y = 0; y < h; ++y)
                out.insert(out.end(), frame->data[0] + y * frame->linesize[0],
                           frame->data[0] + y * frame->linesize[0] + w * channels);
            ok = true;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return ok;
}

class TempFolder {
public:
    TempFolder() {
        char t[] = "/tmp/kry-media-XXXXXX";
        m_path = ::mkdtemp(t) ? t : "";
    }
    ~TempFolder() { rt::Files::removeRecursive(m_path); }
    std::string path(const std::string& name) const { return rt::Files::join(m_path, name); }

private:
    std::string m_path;
};

} // namespace

TEST(ImageCodec, DecodesPngsWrittenByAnotherEncoder) {
    Image rgb = decodeArray(kPngRgb4x2, sizeof kPngRgb4x2);
    ASSERT_FALSE(rgb.empty());
    EXPECT_EQ(rgb.width(), 4);
    EXPECT_EQ(rgb.height(), 2);
    EXPECT_FALSE(rgb.hasAlpha());
    EXPECT_EQ(rgb.pixel(0, 0), (Image::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(rgb.pixel(2, 0), (Image::Pixel{0, 0, 255, 255}));
    EXPECT_EQ(rgb.pixel(1, 1), (Image::Pixel{10, 20, 30, 255}));
    EXPECT_EQ(rgb.pixel(3, 1), (Image::Pixel{128, 128, 128, 255}));

    Image rgba = decodeArray(kPngRgba2x2, sizeof kPngRgba2x2);
    ASSERT_FALSE(rgba.empty());
    EXPECT_TRUE(rgba.hasAlpha());
    EXPECT_EQ(rgba.pixel(1, 0), (Image::Pixel{0, 255, 0, 128}));
    EXPECT_EQ(rgba.pixel(1, 1), (Image::Pixel{255, 255, 255, 64}));
}

TEST(ImageCodec, DecodesAJpeg) {
    auto info = ImageCodec::probe(kJpegBlue16, sizeof kJpegBlue16);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, ImageCodec::Type::JPEG);
    EXPECT_EQ(info->width, 16);
    Image img = decodeArray(kJpegBlue16, sizeof kJpegBlue16);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.width(), 16);
    EXPECT_EQ(img.height(), 16);
    auto p = img.pixel(8, 8);
    EXPECT_NEAR(p.r, 30, 8);
    EXPECT_NEAR(p.g, 60, 8);
    EXPECT_NEAR(p.b, 200, 8);
}

// Both encoders: the default one and the fast one for thumbnails.
class PngEncoders : public ::testing::TestWithParam<std::vector<uint8_t> (*)(const Image&)> {};
INSTANTIATE_TEST_SUITE_P(ImageCodec, PngEncoders,
                         ::testing::Values(&ImageCodec::encodePNG, &ImageCodec::encodePNGFast),
                         [](const auto& info) { return std::string(info.index == 0 ? "Default" : "Fast"); });

TEST_P(PngEncoders, RoundTripIsExactAndReadableByAnotherDecoder) {
    const auto encode = GetParam();
    std::vector<uint8_t> px;
    for (int i = 0; i < 7 * 5; ++i)
        px.insert(px.end(), {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3)});
    Image img = Image::fromRGB24(px.data(), 7, 5);
    auto png = encode(img);
    ASSERT_FALSE(png.empty());
    Image back = ImageCodec::decode(png.data(), png.size());
    ASSERT_FALSE(back.empty());
    EXPECT_FALSE(back.hasAlpha());
    EXPECT_EQ(std::vector<uint8_t>(back.data(), back.data() + back.byteSize()), px);

    int w = 0, h = 0, ch = 0;
    std::vector<uint8_t> av;
    ASSERT_TRUE(avDecodePng(png, w, h, ch, av));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(ch, 3);
    EXPECT_EQ(av, px);

    const uint8_t rgba[] = {1, 2, 3, 0, 4, 5, 6, 77};
    Image a = Image::fromRGBA32(rgba, 2, 1);
    auto apng = encode(a);
    Image aback = ImageCodec::decode(apng.data(), apng.size());
    ASSERT_TRUE(aback.hasAlpha());
    EXPECT_EQ(aback.pixel(1, 0), (Image::Pixel{4, 5, 6, 77}));
    ASSERT_TRUE(avDecodePng(apng, w, h, ch, av));
    EXPECT_EQ(ch, 4);
    EXPECT_EQ(av, std::vector<uint8_t>(rgba, rgba + 8));

    EXPECT_TRUE(encode(Image()).empty());
}

TEST(ImageCodec, RefusesDamagedOversizedAndForeignData) {
    EXPECT_TRUE(ImageCodec::decode(nullptr, 0).empty());
    EXPECT_TRUE(ImageCodec::decode(std::string("not a picture at all")).empty());
    EXPECT_TRUE(decodeArray(kPngRgb4x2, 30).empty()); // truncated
    EXPECT_TRUE(decodeArray(kJpegBlue16, 40).empty());

    // A PNG header announcing 100000 x 100000 pixels is refused before decoding.
    std::vector<uint8_t> huge(kPngRgb4x2, kPngRgb4x2 + sizeof kPngRgb4x2);
    huge[16] = 0x00, huge[17] = 0x01, huge[18] = 0x86, huge[19] = 0xA0;
    huge[20] = 0x00, huge[21] = 0x01, huge[22] = 0x86, huge[23] = 0xA0;
    auto info = ImageCodec::probe(huge.data(), huge.size());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 100000);
    EXPECT_TRUE(ImageCodec::decode(huge.data(), huge.size()).empty());

    // A BMP is a picture SDL could read, but not one of ours.
    const uint8_t bmp[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0,  0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0,
                           0,   0,   1,  0, 0, 0, 1, 0, 24, 0, 0,  0, 0, 0, 4,  0, 0, 0, 0, 0,
                           0,   0,   0,  0, 0, 0, 0, 0, 0,  0, 0,  0, 0, 0, 1,  2, 3, 0};
    EXPECT_TRUE(ImageCodec::decode(bmp, sizeof bmp).empty());

    // Every truncation of a valid file fails cleanly.
    for (size_t n = 0; n < sizeof kPngRgba2x2; ++n)
        (void)decodeArray(kPngRgba2x2, n);
    for (size_t n = 0; n < sizeof kJpegBlue16; ++n)
        (void)decodeArray(kJpegBlue16, n);
    EXPECT_TRUE(ImageCodec::encodePNG(Image()).empty());
}

TEST(ImageCodec, DamagedBytesAnywhereNeverHangOrCrash) {
    for (auto [data, size] :
         {std::pair{kPngRgb4x2, sizeof kPngRgb4x2}, std::pair{kPngRgba2x2, sizeof kPngRgba2x2},
          std::pair{kJpegBlue16, sizeof kJpegBlue16}}) {
        for (size_t i = 0; i < size; ++i) {
            for (uint8_t x : {uint8_t(0xFF), uint8_t(0x01), uint8_t(0x80)}) {
                std::vector<uint8_t> bad(data, data + size);
                bad[i] ^= x;
                Image img = ImageCodec::decode(bad.data(), bad.size());
                if (!img.empty()) {
                    EXPECT_LE(img.width(), 65535);
                }
            }
        }
    }
}

TEST(ImageCodec, WritesPngFilesAtomicallyAndReadsThemBack) {
    TempFolder tmp;
    const uint8_t px[] = {9, 8, 7};
    Image img = Image::fromRGB24(px, 1, 1);
    EXPECT_TRUE(ImageCodec::writePNG(img, tmp.path("12-03.png")));
    EXPECT_EQ(ImageCodec::decodeFile(tmp.path("12-03.png")).pixel(0, 0), (Image::Pixel{9, 8, 7, 255}));
    EXPECT_FALSE(ImageCodec::writePNG(Image(), tmp.path("empty.png")));
    EXPECT_FALSE(rt::Files::exists(tmp.path("empty.png")));
    EXPECT_TRUE(ImageCodec::decodeFile(tmp.path("missing.png")).empty());
    auto jpg = ImageCodec::encodeJPEG(img);
    ASSERT_FALSE(jpg.empty());
    EXPECT_NEAR(ImageCodec::decode(jpg.data(), jpg.size()).pixel(0, 0).r, 9, 6);
}
