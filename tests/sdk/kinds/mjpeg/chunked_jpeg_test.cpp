// The chunked body decoder (FFmpeg's HTTP server sends its streams chunked) and the JPEG frame
// header read that bounds a picture's size before it is decoded.
#include "sdk/kinds/mjpeg/HttpMessage.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/kinds/mjpeg/JpegDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mjpeg::ChunkedDecoder;

TEST(Chunked, DecodesHoweverTheBytesAreCut) {
    struct Case {
        const char* name;
        std::string body;
        std::string out;
        ChunkedDecoder::Status status;
    } const cases[] = {
        {"two chunks and the end", "a\r\n--ffmpeg\r\n\r\n3;ext=1\r\nabc\r\n0\r\n\r\n", "--ffmpeg\r\nabc", ChunkedDecoder::Status::Done},
        {"upper-case size, trailer", "A\r\n0123456789\r\n0\r\nX-T: y\r\n\r\n", "0123456789", ChunkedDecoder::Status::Done},
        {"still going", "4\r\nabcd\r\n2\r\nef", "abcdef", ChunkedDecoder::Status::Ok},
        {"not a size", "zz\r\nabc\r\n", "", ChunkedDecoder::Status::Malformed},
        {"size too long", "1000000000000000\r\n", "", ChunkedDecoder::Status::Malformed},
        {"no line end after data", "2\r\nabX", "ab", ChunkedDecoder::Status::Ok},
        {"junk after data", "2\r\nabXY\r\n", "ab", ChunkedDecoder::Status::Malformed},
        {"size line never ending", "1" + std::string(300, ' '), "", ChunkedDecoder::Status::Malformed},
    };
    for (const auto& c : cases)
        for (size_t chunk : {size_t(1), size_t(5), c.body.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
            ChunkedDecoder d;
            std::vector<uint8_t> out;
            auto st = ChunkedDecoder::Status::Ok;
            for (size_t i = 0; i < c.body.size() && st == ChunkedDecoder::Status::Ok; i += chunk) {
                const std::string piece = c.body.substr(i, chunk);
                st = d.feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), &out);
            }
            EXPECT_EQ(st, c.status);
            EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
        }
}

std::vector<uint8_t> bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }

TEST(JpegSize, ReadsTheFrameHeaderWithinTheBytes) {
    // SOI, an APP0 of 4 bytes, then SOF0 (length 11): precision 8, height 0x01E0, width 0x0280.
    const auto baseline = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x01,
                                 0xE0, 0x02, 0x80, 0x01, 0x01, 0x11, 0x00});
    auto size = mjpeg::jpegSize(baseline.data(), baseline.size());
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, 640);
    EXPECT_EQ(size->second, 480);
    auto progressive = baseline;
    progressive[9] = 0xC2;
    EXPECT_TRUE(mjpeg::jpegSize(progressive.data(), progressive.size()));

    struct Case {
        const char* name;
        std::vector<uint8_t> b;
    } const refused[] = {
        {"not a JPEG", bytes({0x89, 'P', 'N', 'G', 0, 0, 0, 0})},
        {"scan before the frame header", bytes({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0, 0, 0, 0, 0, 0})},
        {"cut inside the frame header", std::vector<uint8_t>(baseline.begin(), baseline.begin() + 14)},
        {"segment length past the end", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0x00})},
        {"segment length below its own size", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xC0})},
        {"a huffman table is no frame header", bytes({0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xD9})},
        {"empty", {}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(mjpeg::jpegSize(c.b.data(), c.b.size()));
    }
}

TEST(JpegDecoder, RefusesPicturesLargerThanTheDecodersTake) {
    // A frame header of 20000 x 20000: refused from the header, before any decoding.
    const auto huge = bytes({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x4E, 0x20, 0x4E, 0x20, 0x01, 0x01, 0x11, 0x00});
    mjpeg::JpegDecoder d;
    bool shown = false;
    EXPECT_EQ(d.decode(huge.data(), huge.size(), [&](const VideoPicture&) { shown = true; }), kry::kResultUnsupportedCodec);
    EXPECT_FALSE(shown);
}

} // namespace
