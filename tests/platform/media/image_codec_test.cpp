/*
 * Checks that ImageCodec decodes PNG and JPEG bytes into Images, refuses damaged, truncated,
 * oversized and foreign data, and encodes PNG and JPEG that decode back to the same pixels. Its
 * PNG decoding is compared with two other readers. libavcodec decodes into packed rows. SDL2_image
 * gives surfaces, which are converted the way the codec converts them. writePng builds a test PNG
 * of any colour type, depth, palette or transparency through libpng from a PngSpec. pattern fills
 * the rows of those PNGs, and TempFolder gives the file tests a directory that is removed when the
 * test ends.
 */
#include "Fixtures.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Files.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <png.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstdlib>
#include <cstring>
#include <string>

using rt::Image;
using rt::ImageCodec;

namespace {

// Thin wrapper so that whole fixture arrays and truncated lengths go through the same call.
Image decodeArray(const uint8_t* d, size_t n) {
    return ImageCodec::decode(d, n);
}

// Decodes a PNG with libavcodec, an implementation other than ours, into packed pixels.
bool avDecodePng(const std::vector<uint8_t>& png, int& w, int& h, int& channels, std::vector<uint8_t>& out) {
    // If this libavcodec has no PNG decoder the helper returns false, so callers fail an assertion
    // instead of crashing.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    if (!codec) return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = false;
    if (ctx && pkt && frame && avcodec_open2(ctx, codec, nullptr) == 0 &&
        av_new_packet(pkt, int(png.size())) == 0) {
        std::copy(png.begin(), png.end(), pkt->data);
        // One packet holds the whole PNG, so one send and one receive give its single frame; any
        // output format other than RGB24 or RGBA makes the helper return false.
        if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0 &&
            (frame->format == AV_PIX_FMT_RGB24 || frame->format == AV_PIX_FMT_RGBA)) {
            w = frame->width;
            h = frame->height;
            channels = frame->format == AV_PIX_FMT_RGB24 ? 3 : 4;
            out.clear();
            // Rows are copied one by one because linesize may exceed w * channels; only w *
            // channels bytes of each row are kept, e.g. 21 for 7 RGB pixels, so the result is
            // packed like the test's own buffers.
            for (int y = 0; y < h; ++y)
                out.insert(out.end(), frame->data[0] + y * frame->linesize[0],
                           frame->data[0] + y * frame->linesize[0] + w * channels);
            ok = true;
        }
    }
    // Cleanup runs on every path, whether decoding succeeded or an allocation failed.
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return ok;
}

// A PNG as libpng writes it: `rows` packed as the colour type and depth say (16-bit samples big
// endian), with an optional palette and tRNS chunk.
struct PngSpec {
    // Label shown by SCOPED_TRACE when this case fails.
    const char* what;
    // depth is bits per sample and colour a PNG_COLOR_TYPE value; both go straight to
    // png_set_IHDR.
    int width, height, depth, colour;
    bool interlaced;
    // All rows back to back, each of equal length; writePng splits this evenly by height.
    std::vector<uint8_t> rows;
    std::vector<png_color> palette;
    std::vector<uint8_t> paletteAlpha;  // tRNS of a palette picture
    std::optional<png_color_16> transparent;  // tRNS of a grey or RGB picture
};

// libpng write callback: appends each piece of output to the vector given as io pointer in
// png_set_write_fn.
void appendPng(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

std::vector<uint8_t> writePng(const PngSpec& spec) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here; the structs are freed and an empty vector
    // returned, which each caller asserts against.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendPng, nullptr);
    png_set_IHDR(png, info, png_uint_32(spec.width), png_uint_32(spec.height), spec.depth, spec.colour,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Without a palette or tRNS data the corresponding chunk is not written at all.
    if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), int(spec.palette.size()));
    if (!spec.paletteAlpha.empty())
        png_set_tRNS(png, info, spec.paletteAlpha.data(), int(spec.paletteAlpha.size()), nullptr);
    // A grey or RGB tRNS names one colour, so no alpha list is passed.
    if (spec.transparent) png_set_tRNS(png, info, nullptr, 0, &*spec.transparent);
    png_write_info(png, info);
    // Row length is total bytes over height, e.g. 105 bytes over 5 rows gives 21; rows must divide
    // evenly.
    const size_t rowBytes = spec.rows.size() / size_t(spec.height);
    std::vector<png_bytep> rows;
    // png_write_image takes non-const row pointers, hence the const_cast.
    for (int y = 0; y < spec.height; ++y) rows.push_back(const_cast<uint8_t*>(spec.rows.data()) + size_t(y) * rowBytes);
    // With Adam7 set in IHDR, png_write_image writes every interlace pass from these full rows.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The picture library's reading of a PNG (SDL2_image), converted as the codec converts surfaces:
// RGBA when the surface has alpha or a colour key, else RGB.
Image libraryDecode(const std::vector<uint8_t>& png) {
    // Reads the vector's memory in place; passing 1 to IMG_LoadTyped_RW lets it close rw.
    SDL_RWops* rw = SDL_RWFromConstMem(png.data(), int(png.size()));
    SDL_Surface* s = rw ? IMG_LoadTyped_RW(rw, 1, "PNG") : nullptr;
    if (!s) return {};
    // A colour key also selects RGBA, so the expected image carries alpha whenever the library
    // treats a colour as transparent.
    const bool alpha = SDL_ISPIXELFORMAT_ALPHA(s->format->format) || SDL_HasColorKey(s);
    SDL_Surface* c = SDL_ConvertSurfaceFormat(s, alpha ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24, 0);
    SDL_FreeSurface(s);
    if (!c) return {};
    // The surface pitch is passed so any padding at row ends is skipped.
    Image img = alpha ? Image::fromRGBA32(static_cast<const uint8_t*>(c->pixels), c->w, c->h, c->pitch)
                      : Image::fromRGB24(static_cast<const uint8_t*>(c->pixels), c->w, c->h, c->pitch);
    SDL_FreeSurface(c);
    return img;
}

// `height` rows of `bytesPerRow` bytes, neighbouring bytes different.
std::vector<uint8_t> pattern(int height, int bytesPerRow, int seed) {
    std::vector<uint8_t> out(size_t(bytesPerRow) * size_t(height));
    // Each byte mixes its index, the seed and index / 8; neighbours differ by 37 or 38, never 0
    // modulo 256, e.g. seed 1 gives 11 then 48.
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 37 + size_t(seed) * 11 + (i >> 3));
    return out;
}

class TempFolder {
public:
    TempFolder() {
        // mkdtemp fills in the XXXXXX in place, so t then holds the created path; on failure
        // m_path is empty.
        char t[] = "/tmp/kry-media-XXXXXX";
        m_path = ::mkdtemp(t) ? t : "";
    }
    // Removes the directory with everything the test wrote into it.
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
    // pixel() of an image without alpha reports alpha 255.
    EXPECT_EQ(rgb.pixel(0, 0), (Image::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(rgb.pixel(2, 0), (Image::Pixel{0, 0, 255, 255}));
    EXPECT_EQ(rgb.pixel(1, 1), (Image::Pixel{10, 20, 30, 255}));
    EXPECT_EQ(rgb.pixel(3, 1), (Image::Pixel{128, 128, 128, 255}));

    Image rgba = decodeArray(kPngRgba2x2, sizeof kPngRgba2x2);
    ASSERT_FALSE(rgba.empty());
    EXPECT_TRUE(rgba.hasAlpha());
    // Partial alpha comes back as stored; the colour is not premultiplied by it.
    EXPECT_EQ(rgba.pixel(1, 0), (Image::Pixel{0, 255, 0, 128}));
    EXPECT_EQ(rgba.pixel(1, 1), (Image::Pixel{255, 255, 255, 64}));
}

// PNG pictures are read with libpng itself: every colour type, depth, palette and transparency
// comes out exactly as the picture library reads it.
TEST(ImageCodec, ReadsEveryKindOfPngAsThePictureLibraryDoes) {
    std::vector<png_color> palette;
    for (int i = 0; i < 16; ++i) palette.push_back({uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 5)});
    // Entries 3 and 9 share a colour while oneTransparent makes only index 3 transparent, so
    // transparency must follow the index, not the colour.
    palette[9] = palette[3]; // two entries of one colour
    std::vector<uint8_t> oneTransparent(16, 255);
    oneTransparent[3] = 0;
    std::vector<uint8_t> translucent(16, 255);
    translucent[5] = 100;
    std::vector<uint8_t> indexes;
    // 35 indexes, one per pixel of the 7x5 picture; stepping by 7 modulo 16 uses all 16 entries.
    for (int i = 0; i < 7 * 5; ++i) indexes.push_back(uint8_t((i * 7) % 16));
    auto packed4 = [&] { // the same indexes, two a byte (rows of 7 pixels take 4 bytes)
        std::vector<uint8_t> out;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; x += 2)
                out.push_back(uint8_t(indexes[size_t(y * 7 + x)] << 4 | (x + 1 < 7 ? indexes[size_t(y * 7 + x + 1)] : 0)));
        return out;
    };
    std::vector<uint8_t> rgb = pattern(5, 21, 1);
    // Bytes 3 to 5 are pixel (1,0), set to the tRNS colour below so at least that pixel matches
    // the key.
    rgb[3] = 200, rgb[4] = 100, rgb[5] = 50; // one pixel of the transparent colour below
    // Row lengths are 7 pixels times bytes per pixel: 21 RGB, 28 RGBA, 42 and 56 at 16 bits, 7
    // grey, 14 grey and alpha; 4-bit grey needs 28 bits, so 4 bytes, and 1-bit 1 byte.
    // png_color_16 is index, red, green, blue, grey. The all-opaque tRNS lists only 4 of 16
    // entries.
    const PngSpec specs[] = {
        {"RGB", 7, 5, 8, PNG_COLOR_TYPE_RGB, false, pattern(5, 21, 1), {}, {}, {}},
        {"RGBA", 7, 5, 8, PNG_COLOR_TYPE_RGBA, false, pattern(5, 28, 2), {}, {}, {}},
        {"RGB, 16 bits", 7, 5, 16, PNG_COLOR_TYPE_RGB, false, pattern(5, 42, 3), {}, {}, {}},
        {"RGBA, 16 bits", 7, 5, 16, PNG_COLOR_TYPE_RGBA, false, pattern(5, 56, 4), {}, {}, {}},
        {"RGB, interlaced", 7, 5, 8, PNG_COLOR_TYPE_RGB, true, pattern(5, 21, 5), {}, {}, {}},
        {"RGB with a transparent colour", 7, 5, 8, PNG_COLOR_TYPE_RGB, false, rgb, {}, {},
         png_color_16{0, 200, 100, 50, 0}},
        {"grey", 7, 5, 8, PNG_COLOR_TYPE_GRAY, false, pattern(5, 7, 6), {}, {}, {}},
        {"grey, 4 bits", 7, 5, 4, PNG_COLOR_TYPE_GRAY, false, pattern(5, 4, 7), {}, {}, {}},
        {"grey, 1 bit", 7, 5, 1, PNG_COLOR_TYPE_GRAY, false, pattern(5, 1, 8), {}, {}, {}},
        {"grey and alpha", 7, 5, 8, PNG_COLOR_TYPE_GRAY_ALPHA, false, pattern(5, 14, 9), {}, {}, {}},
        {"palette", 7, 5, 8, PNG_COLOR_TYPE_PALETTE, false, indexes, palette, {}, {}},
        {"palette, 4 bits", 7, 5, 4, PNG_COLOR_TYPE_PALETTE, false, packed4(), palette, {}, {}},
        {"palette, one transparent entry", 7, 5, 8, PNG_COLOR_TYPE_PALETTE, false, indexes, palette, oneTransparent, {}},
        {"palette, a translucent entry", 7, 5, 8, PNG_COLOR_TYPE_PALETTE, false, indexes, palette, translucent, {}},
        {"palette, tRNS all opaque", 7, 5, 8, PNG_COLOR_TYPE_PALETTE, false, indexes, palette,
         std::vector<uint8_t>(4, 255), {}},
        {"palette, interlaced", 7, 5, 8, PNG_COLOR_TYPE_PALETTE, true, indexes, palette, oneTransparent, {}},
    };
    // Each spec is written by libpng, read by SDL2_image as the reference and by the codec; size,
    // alpha and every pixel must agree.
    for (const PngSpec& spec : specs) {
        SCOPED_TRACE(spec.what);
        const std::vector<uint8_t> png = writePng(spec);
        ASSERT_FALSE(png.empty());
        const Image expected = libraryDecode(png);
        ASSERT_FALSE(expected.empty());
        const Image got = ImageCodec::decode(png.data(), png.size());
        ASSERT_FALSE(got.empty());
        ASSERT_EQ(got.width(), expected.width());
        ASSERT_EQ(got.height(), expected.height());
        EXPECT_EQ(got.hasAlpha(), expected.hasAlpha());
        auto text = [](Image::Pixel p) {
            return std::to_string(p.r) + " " + std::to_string(p.g) + " " + std::to_string(p.b) + " " + std::to_string(p.a);
        };
        // Every mismatch is counted, but only the first three are reported so a wholly wrong
        // picture does not flood the output.
        int differ = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                if (!(got.pixel(x, y) == expected.pixel(x, y)) && differ++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << text(got.pixel(x, y)) << ", not "
                                  << text(expected.pixel(x, y));
        EXPECT_EQ(differ, 0);
    }
}

TEST(ImageCodec, DecodesAJpeg) {
    // probe reads type and size from the header without decoding.
    auto info = ImageCodec::probe(kJpegBlue16, sizeof kJpegBlue16);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, ImageCodec::Type::JPEG);
    EXPECT_EQ(info->width, 16);
    Image img = decodeArray(kJpegBlue16, sizeof kJpegBlue16);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.width(), 16);
    EXPECT_EQ(img.height(), 16);
    auto p = img.pixel(8, 8);
    // JPEG is lossy, so the centre pixel is compared with a tolerance of 8 per channel.
    EXPECT_NEAR(p.r, 30, 8);
    EXPECT_NEAR(p.g, 60, 8);
    EXPECT_NEAR(p.b, 200, 8);
}

// Both encoders: the default one and the fast one for thumbnails.
class PngEncoders : public ::testing::TestWithParam<std::vector<uint8_t> (*)(const Image&)> {};
// The name generator gives the two instances the names Default and Fast instead of indexes.
INSTANTIATE_TEST_SUITE_P(ImageCodec, PngEncoders,
                         ::testing::Values(&ImageCodec::encodePNG, &ImageCodec::encodePNGFast),
                         [](const auto& info) { return std::string(info.index == 0 ? "Default" : "Fast"); });

TEST_P(PngEncoders, RoundTripIsExactAndReadableByAnotherDecoder) {
    const auto encode = GetParam();
    std::vector<uint8_t> px;
    // A 7x5 RGB ramp of varied values, so any reordering or channel swap shows.
    for (int i = 0; i < 7 * 5; ++i)
        px.insert(px.end(), {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3)});
    Image img = Image::fromRGB24(px.data(), 7, 5);
    auto png = encode(img);
    ASSERT_FALSE(png.empty());
    Image back = ImageCodec::decode(png.data(), png.size());
    ASSERT_FALSE(back.empty());
    EXPECT_FALSE(back.hasAlpha());
    // Bytes must be equal: the encoding is lossless and decoding gives packed rows.
    EXPECT_EQ(std::vector<uint8_t>(back.data(), back.data() + back.byteSize()), px);

    int w = 0, h = 0, ch = 0;
    std::vector<uint8_t> av;
    // A second decoder must read the same bytes, so the output is a standard PNG and not only
    // readable by the codec itself.
    ASSERT_TRUE(avDecodePng(png, w, h, ch, av));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(ch, 3);
    EXPECT_EQ(av, px);

    // The first pixel has alpha 0 but colour 1,2,3; comparing all 8 bytes below requires the
    // colour of a fully transparent pixel to survive encoding.
    const uint8_t rgba[] = {1, 2, 3, 0, 4, 5, 6, 77};
    Image a = Image::fromRGBA32(rgba, 2, 1);
    auto apng = encode(a);
    Image aback = ImageCodec::decode(apng.data(), apng.size());
    ASSERT_TRUE(aback.hasAlpha());
    EXPECT_EQ(aback.pixel(1, 0), (Image::Pixel{4, 5, 6, 77}));
    ASSERT_TRUE(avDecodePng(apng, w, h, ch, av));
    EXPECT_EQ(ch, 4);
    EXPECT_EQ(av, std::vector<uint8_t>(rgba, rgba + 8));

    // An empty image encodes to no bytes.
    EXPECT_TRUE(encode(Image()).empty());
}

TEST(ImageCodec, RefusesDamagedOversizedAndForeignData) {
    EXPECT_TRUE(ImageCodec::decode(nullptr, 0).empty());
    EXPECT_TRUE(ImageCodec::decode(std::string("not a picture at all")).empty());
    // Only the first 30 bytes of the PNG fixture.
    EXPECT_TRUE(decodeArray(kPngRgb4x2, 30).empty()); // truncated
    EXPECT_TRUE(decodeArray(kJpegBlue16, 40).empty());

    // A PNG header announcing 100000 x 100000 pixels is refused before decoding.
    std::vector<uint8_t> huge(kPngRgb4x2, kPngRgb4x2 + sizeof kPngRgb4x2);
    // Bytes 16 to 23 are the IHDR width and height, big endian, after the 8-byte signature and the
    // chunk's length and type.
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
    // Only PNG and JPEG are decoded.
    EXPECT_TRUE(ImageCodec::decode(bmp, sizeof bmp).empty());

    // Every truncation of a valid file fails cleanly.
    for (size_t n = 0; n < sizeof kPngRgba2x2; ++n)
        (void)decodeArray(kPngRgba2x2, n);
    // Every length from 0 to one short of the file; results are ignored, the test only requires no
    // crash or hang.
    for (size_t n = 0; n < sizeof kJpegBlue16; ++n)
        (void)decodeArray(kJpegBlue16, n);
    EXPECT_TRUE(ImageCodec::encodePNG(Image()).empty());
}

TEST(ImageCodec, DamagedBytesAnywhereNeverHangOrCrash) {
    for (auto [data, size] :
         {std::pair{kPngRgb4x2, sizeof kPngRgb4x2}, std::pair{kPngRgba2x2, sizeof kPngRgba2x2},
          std::pair{kJpegBlue16, sizeof kJpegBlue16}}) {
        // Each byte of each fixture is XORed in turn with all bits, the lowest bit and the highest
        // bit, one damaged copy at a time.
        for (size_t i = 0; i < size; ++i) {
            for (uint8_t x : {uint8_t(0xFF), uint8_t(0x01), uint8_t(0x80)}) {
                std::vector<uint8_t> bad(data, data + size);
                bad[i] ^= x;
                Image img = ImageCodec::decode(bad.data(), bad.size());
                // A damaged file may still decode; then its width must stay within 65535.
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
    // Writing an empty image fails and leaves no file behind.
    EXPECT_FALSE(ImageCodec::writePNG(Image(), tmp.path("empty.png")));
    EXPECT_FALSE(rt::Files::exists(tmp.path("empty.png")));
    EXPECT_TRUE(ImageCodec::decodeFile(tmp.path("missing.png")).empty());
    auto jpg = ImageCodec::encodeJPEG(img);
    ASSERT_FALSE(jpg.empty());
    // JPEG is lossy, so red only has to land within 6 of 9.
    EXPECT_NEAR(ImageCodec::decode(jpg.data(), jpg.size()).pixel(0, 0).r, 9, 6);
}
