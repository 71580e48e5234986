/*
 * Decodes each MJPEG part with libavcodec's MJPEG decoder, reached through AVCodecLibrary and set
 * up on first use. jpegSize first reads the picture's size from its header so oversized or
 * non-JPEG input is refused before decoding. 4:2:0 frames reach show as the decoder's own planes;
 * other layouts go through a cached swscale context into m_rgb as RGB24. The codec context, frame,
 * packet, padded input copy and RGB buffer persist and are reused for every picture.
 */
#include "sdk/kinds/mjpeg/JpegDecoder.h"

#include "sdk/base/ResultCodes.h"
#include "sdk/media/AVCodecLibrary.h"
#include "sdk/media/FrameInfo.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace mjpeg {

std::optional<std::pair<int, int>> jpegSize(const uint8_t* d, size_t n) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
    size_t i = 2;
    // Four bytes are needed to read a marker and its two-byte big-endian length.
    while (i + 4 <= n) {
        if (d[i] != 0xFF) return std::nullopt;
        const uint8_t m = d[i + 1];
        if (m == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) { // no length
            i += 2;
            continue;
        }
        if (m == 0xDA || m == 0xD9) return std::nullopt; // the scan (or the end) before a frame header
        // The length counts its own two bytes but not the marker's, so the next marker sits at i +
        // 2 + len.
        const size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
        if (len < 2) return std::nullopt;
        const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            // Height and width sit at i+5 to i+8, so nine bytes from i must be present: a frame
            // header at i = 2 needs at least 11 bytes.
            if (len < 7 || i + 9 > n) return std::nullopt;
            const int height = d[i + 5] << 8 | d[i + 6];
            const int width = d[i + 7] << 8 | d[i + 8];
            return std::make_pair(width, height);
        }
        // Markers that carry a length but are not a frame header are skipped whole.
        i += 2 + len;
    }
    return std::nullopt;
}

JpegDecoder::JpegDecoder() = default;

JpegDecoder::~JpegDecoder() {
    // The codec context and packet were made through m_av, so they are freed only when m_av was
    // set.
    if (m_av) {
        if (m_ctx) m_av->avcodec_free_context(&m_ctx);
        if (m_packet) m_av->av_packet_free(&m_packet);
    }
    if (m_frame) av_frame_free(&m_frame);
    sws_freeContext(m_sws);
}

bool JpegDecoder::ready() {
    if (m_ctx) return true;
    if (m_failed) return false;
    // Set before any step that can fail, so one failed setup makes every later call answer false
    // at once; only full success clears it.
    m_failed = true;
    m_av = AVCodecLibrary::get();
    if (!m_av) return false;
    const AVCodec* codec = m_av->avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec) return false;
    m_ctx = m_av->avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = m_av->av_packet_alloc();
    if (!m_ctx || !m_frame || !m_packet) return false;
    m_ctx->thread_count = 1;
    m_ctx->max_pixels = kMaxPicturePixels;
    if (m_av->avcodec_open2(m_ctx, codec, nullptr) < 0) {
        // The frame and packet already allocated stay and are freed by the destructor.
        m_av->avcodec_free_context(&m_ctx);
        return false;
    }
    m_failed = false;
    return true;
}

int JpegDecoder::decode(const uint8_t* data, size_t size, const std::function<void(const VideoPicture&)>& show) {
    const auto dims = jpegSize(data, size);
    if (!dims) return kry::kResultUnsupportedCodec;
    const auto [w, h] = *dims;
    // The size check uses the header's numbers, before any decoder setup or copy: 8192x8192 is
    // refused if kMaxPicturePixels is smaller than 67108864.
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide || int64_t(w) * h > kMaxPicturePixels)
        return kry::kResultUnsupportedCodec;
    if (!ready()) return kry::kResultUnsupportedCodec;
    // The decoder may read past the end of its input: a padded copy.
    m_padded.assign(data, data + size);
    // The padding bytes are zeroed, so reading past the input sees zeros.
    m_padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    m_packet->data = m_padded.data();
    m_packet->size = int(size);
    if (m_av->avcodec_send_packet(m_ctx, m_packet) < 0) {
        // The flush clears the decoder's state so the next picture starts fresh.
        m_av->avcodec_flush_buffers(m_ctx);
        return kry::kResultBadAnswer;
    }
    // Reset so the packet holds no pointer into m_padded between calls.
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (m_av->avcodec_receive_frame(m_ctx, m_frame) < 0) return kry::kResultBadAnswer;
    struct Unref {
        AVFrame* f;
        ~Unref() { av_frame_unref(f); }
    } unref{m_frame};
    const AVFrame* f = m_frame;
    // A decoded size that differs from the header's is refused, keeping the size checks above
    // binding.
    if (f->width != w || f->height != h) return kry::kResultBadAnswer;
    VideoPicture p;
    p.width = f->width;
    p.height = f->height;
    if (f->format == AV_PIX_FMT_YUVJ420P || f->format == AV_PIX_FMT_YUV420P) {
        p.layout = VideoPicture::Layout::I420;
        p.fullRange = f->format == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG;
        for (int k = 0; k < 3; ++k) p.planes[k] = f->data[k], p.strides[k] = f->linesize[k];
        show(p);
        return 1;
    }
    // 4:2:2, 4:4:4, grey: converted to RGB24.
    // The JPEG ("J") formats are their plain ones at full range, told to the scaler as such (it
    // would swap them itself, and then not know its cached context again).
    AVPixelFormat format = AVPixelFormat(f->format);
    // The J formats are always full range; plain formats are full only when the frame says so.
    bool full = f->color_range == AVCOL_RANGE_JPEG;
    switch (format) {
    case AV_PIX_FMT_YUVJ422P: format = AV_PIX_FMT_YUV422P, full = true; break;
    case AV_PIX_FMT_YUVJ444P: format = AV_PIX_FMT_YUV444P, full = true; break;
    case AV_PIX_FMT_YUVJ440P: format = AV_PIX_FMT_YUV440P, full = true; break;
    case AV_PIX_FMT_YUVJ411P: format = AV_PIX_FMT_YUV411P, full = true; break;
    default: break;
    }
    m_sws = sws_getCachedContext(m_sws, f->width, f->height, format, f->width, f->height, AV_PIX_FMT_RGB24, SWS_BILINEAR,
                                 nullptr, nullptr, nullptr);
    if (!m_sws) return kry::kResultUnsupportedCodec;
    // The scaler's range is changed only when it differs, leaving the cached context's other
    // settings as they are.
    int *inv = nullptr, *table = nullptr, srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(m_sws, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >= 0 &&
        srcRange != int(full))
        sws_setColorspaceDetails(m_sws, inv, int(full), table, dstRange, brightness, contrast, saturation);
    // Three bytes per pixel with rows packed tight: 640x480 gives 921600 bytes, reused across
    // pictures.
    m_rgb.resize(size_t(f->width) * 3 * size_t(f->height));
    uint8_t* dst[4] = {m_rgb.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {f->width * 3, 0, 0, 0};
    if (sws_scale(m_sws, f->data, f->linesize, 0, f->height, dst, dstStride) <= 0) return kry::kResultBadAnswer;
    show(rgb24Picture(m_rgb.data(), f->width, f->height));
    return 1;
}

} // namespace mjpeg
