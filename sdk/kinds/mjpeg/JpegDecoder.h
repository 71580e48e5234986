// JpegDecoder: an MJPEG stream's pictures (each a JPEG file) decoded by libavcodec's MJPEG
// decoder into the picture type the live path shows: the decoder's own 4:2:0 planes at full range
// where that is what the camera sent (most do), else packed RGB24 rows. A picture whose header
// says it is larger than the decoders take (kMaxPictureSide, kMaxPicturePixels) is refused before
// it is decoded, as is anything that isn't a JPEG.
#pragma once

#include "sdk/media/VideoPicture.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct AVCodecLibrary;

namespace mjpeg {

// Width and height from a JPEG's frame header (SOFn), read within `size`; nothing when the bytes
// aren't a JPEG or have no frame header before their scan.
std::optional<std::pair<int, int>> jpegSize(const uint8_t* data, size_t size);

class JpegDecoder {
public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Decodes one JPEG and hands its picture to `show` (valid during the call): 1, or
    // kResultUnsupportedCodec (not a JPEG, larger than the decoders take, no decoder) or
    // kResultBadAnswer (it didn't decode).
    int decode(const uint8_t* data, size_t size, const std::function<void(const VideoPicture&)>& show);

private:
    bool ready();

    const AVCodecLibrary* m_av = nullptr;
    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_sws = nullptr;
    std::vector<uint8_t> m_rgb;
    std::vector<uint8_t> m_padded;
    bool m_failed = false;
};

} // namespace mjpeg
