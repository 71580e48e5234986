/*
 * Decodes H.264 or H.265 access units through the libavcodec functions reached via AVCodecLibrary,
 * and hands each picture on either as the decoder's own 4:2:0 frame or as packed RGB24 made by
 * libswscale. Input either is copied into m_packetBuffer with zeroed padding (decodeCopy) or is
 * taken over as a block the packet references (takeBlock); both paths end in sendAndReceive, which
 * sends the packet and drains every frame. The context, packet, frame, scaler and padded RGB
 * picture are reused across calls. announcePictureSize may reopen the context with frame threads
 * before a key frame, after which prepareForNextStream refuses the decoder.
 */
#include "sdk/media/qxh264dec.h"

#include "sdk/base/Log.h"
#include "sdk/media/AVCodecLibrary.h"
#include "sdk/media/FrameInfo.h"

#include <atomic>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {
// Process-wide defaults, read each time a context is opened or a scaler is built, so a change
// reaches only contexts and scalers built afterwards.
std::atomic<int> g_threads{1};
std::atomic<int> g_scaleThreads{1};
} // namespace

// A negative count is stored as 1; zero is kept as given.
void qxh264dec::setDefaultThreadCount(int threads) { g_threads = threads < 0 ? 1 : threads; }
void qxh264dec::setScalerThreadCount(int threads) { g_scaleThreads = threads < 0 ? 1 : threads; }

namespace {
// Example: 1920x1080 is 2073600 pixels and reaches the threshold; 1280x720 is 921600 and keeps
// slice threading.
constexpr int kLargePicture = 1920 * 1080; // from this size on, frame threads
constexpr int kLargePictureThreads = 2;    // one picture of delay

// Deleter for av_buffer_create in takeBlock; delete[] matches the unique_ptr<uint8_t[]> the block
// came from.
void deleteBlock(void*, uint8_t* data) { delete[] data; }
} // namespace

// Any codec value other than kVideoCodecH265 becomes H.264. Each failure returns early with null
// pointers, so every decode then answers AVERROR(EINVAL).
qxh264dec::qxh264dec(int videoCodec) : m_videoCodec(videoCodec == kVideoCodecH265 ? kVideoCodecH265 : kVideoCodecH264) {
    const char* name = m_videoCodec == kVideoCodecH265 ? "hevc" : "h264";
    m_av = AVCodecLibrary::get();
    if (!m_av) {
        std::fprintf(stderr, "%s codec not found\n", name);
        return;
    }
    packet = m_av->av_packet_alloc();
    pCodec = m_av->avcodec_find_decoder(m_videoCodec == kVideoCodecH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!pCodec) {
        std::fprintf(stderr, "%s codec not found\n", name);
        return;
    }
    // pFrame is allocated only after a successful open, so a failed open leaves it null and
    // decodes are refused.
    if (!open(g_threads.load(), FF_THREAD_SLICE)) return;
    pFrame = av_frame_alloc();
    kryLog(LogTag::Sdk, "init %s codec success", name);
}

// Frees any earlier context first, so it serves for reopening too; on failure pCodecCtx is null
// and m_threads keeps its old value.
bool qxh264dec::open(int threads, int threadType) {
    m_av->avcodec_free_context(&pCodecCtx);
    pCodecCtx = m_av->avcodec_alloc_context3(pCodec);
    if (!pCodecCtx) return false;
    pCodecCtx->pix_fmt = AV_PIX_FMT_YUV420P;
    pCodecCtx->thread_count = threads;
    pCodecCtx->thread_type = threadType;
    // A stream that announces a larger picture is refused before any buffer is sized for it.
    pCodecCtx->max_pixels = kMaxPicturePixels;
    if (m_av->avcodec_open2(pCodecCtx, pCodec, nullptr) < 0) {
        std::fprintf(stderr, "could not open the video codec\n");
        m_av->avcodec_free_context(&pCodecCtx);
        return false;
    }
    // The count actually opened, compared later by announcePictureSize and prepareForNextStream.
    m_threads = threads;
    return true;
}

void qxh264dec::announcePictureSize(int width, int height) {
    if (!pCodec || width <= 0 || height <= 0) return;
    // Nothing happens below 1920x1080, or when the context already runs two or more threads (also
    // when the default count is 2 or more). If the frame-threaded open fails, the default
    // slice-threaded one is tried.
    if (int64_t(width) * height < kLargePicture || m_threads >= kLargePictureThreads) return;
    // A key frame comes next and carries its parameter sets, so nothing before it is needed.
    if (!open(kLargePictureThreads, FF_THREAD_FRAME | FF_THREAD_SLICE)) open(g_threads.load(), FF_THREAD_SLICE);
}

qxh264dec::~qxh264dec() { releaseAllObjects(); }

// A mismatch with the current default covers both a frame-threaded reopen and a default changed
// since this decoder opened.
bool qxh264dec::prepareForNextStream() {
    if (!pCodecCtx || !pFrame || !packet || m_threads != g_threads.load()) return false;
    m_av->avcodec_flush_buffers(pCodecCtx);
    av_frame_unref(pFrame);
    m_av->av_packet_unref(packet);
    return true;
}

int qxh264dec::qxh264dec_decode(const uint8_t* bufferToDecode, int sizeOfBufferToDecode,
                                std::vector<uint8_t>& decodedBuffer, int* decodedBufferSize, int* decodedimgWidth,
                                int* decodedimgHeight) {
    return decodeCopy(bufferToDecode, sizeOfBufferToDecode, decodedBuffer, decodedBufferSize, decodedimgWidth,
                      decodedimgHeight);
}

int qxh264dec::qxh264dec_decode(const uint8_t* bufferToDecode, int sizeOfBufferToDecode, PictureBuffer& decodedBuffer,
                                int* decodedBufferSize, int* decodedimgWidth, int* decodedimgHeight) {
    return decodeCopy(bufferToDecode, sizeOfBufferToDecode, decodedBuffer, decodedBufferSize, decodedimgWidth,
                      decodedimgHeight);
}

// The size is zeroed first so every early return reports no picture. The answer is the input
// length whether or not a picture came out; *decodedBufferSize tells which.
template <class Buffer>
int qxh264dec::decodeCopy(const uint8_t* bufferToDecode, int sizeOfBufferToDecode, Buffer& decodedBuffer,
                          int* decodedBufferSize, int* decodedimgWidth, int* decodedimgHeight) {
    if (decodedBufferSize) *decodedBufferSize = 0;
    if (!pCodecCtx || !pFrame || !packet) return AVERROR(EINVAL);
    if (!bufferToDecode || sizeOfBufferToDecode <= 0) return AVERROR(EINVAL);

    // The decoder may read a little past the end: give it a zeroed padding.
    const size_t need = size_t(sizeOfBufferToDecode) + AV_INPUT_BUFFER_PADDING_SIZE;
    // The buffer grows but never shrinks, so bytes past a short unit may be left from a longer
    // earlier one; the memset below zeroes them each call.
    if (m_packetBuffer.size() < need) m_packetBuffer.resize(need);
    std::memcpy(m_packetBuffer.data(), bufferToDecode, size_t(sizeOfBufferToDecode));
    std::memset(m_packetBuffer.data() + sizeOfBufferToDecode, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet->data = m_packetBuffer.data();
    packet->size = sizeOfBufferToDecode;
    const int ret = sendAndReceive(decodedBuffer, decodedBufferSize, decodedimgWidth, decodedimgHeight);
    return ret < 0 ? ret : sizeOfBufferToDecode;
}

// Accepts the unit only if it lies inside the block with room for the padding, e.g. blockSize
// 1000, unit at offset 10 of 900 bytes: 10 + 900 + 64 = 974 fits. On refusal the caller's
// unique_ptr still owns and frees the block.
int qxh264dec::takeBlock(std::unique_ptr<uint8_t[]>& block, size_t blockSize, const uint8_t* unit, int unitSize) {
    static_assert(kFrameCopyPadding >= AV_INPUT_BUFFER_PADDING_SIZE, "frame copies carry the decoder's padding");
    const uint8_t* base = block.get();
    const bool inside = base && unit && unitSize > 0 && unit >= base &&
                        size_t(unit - base) + size_t(unitSize) + AV_INPUT_BUFFER_PADDING_SIZE <= blockSize;
    if (!pCodecCtx || !pFrame || !packet || !inside) return AVERROR(EINVAL);
    // Whatever follows the unit inside the block is read as padding: it must be zero.
    std::memset(const_cast<uint8_t*>(unit) + unitSize, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet->buf = av_buffer_create(block.get(), blockSize, &deleteBlock, nullptr, 0);
    if (!packet->buf) return AVERROR(ENOMEM);
    // Released only after av_buffer_create succeeded; on ENOMEM the unique_ptr still frees the
    // block.
    block.release(); // the packet's reference owns it now
    packet->data = const_cast<uint8_t*>(unit);
    packet->size = unitSize;
    return 0;
}

int qxh264dec::qxh264dec_decodeBlock(std::unique_ptr<uint8_t[]> block, size_t blockSize, const uint8_t* unit,
                                     int unitSize, PictureBuffer& decodedBuffer, int* decodedBufferSize,
                                     int* decodedimgWidth, int* decodedimgHeight) {
    if (decodedBufferSize) *decodedBufferSize = 0;
    if (int rc = takeBlock(block, blockSize, unit, unitSize); rc < 0) return rc;
    const int ret = sendAndReceive(decodedBuffer, decodedBufferSize, decodedimgWidth, decodedimgHeight);
    return ret < 0 ? ret : unitSize;
}

int qxh264dec::qxh264dec_decodeBlock(std::unique_ptr<uint8_t[]> block, size_t blockSize, const uint8_t* unit,
                                     int unitSize, PictureBuffer& decodedBuffer, VideoPicture& picture) {
    // Reset first so a failure, or a call yielding no picture, leaves it invalid.
    picture = VideoPicture{};
    if (int rc = takeBlock(block, blockSize, unit, unitSize); rc < 0) return rc;
    const int ret = sendAndReceive(decodedBuffer, nullptr, nullptr, nullptr, &picture);
    return ret < 0 ? ret : unitSize;
}

namespace {
// Deleter for VideoPicture::keep: freeing the moved frame drops its references to the decoder's
// pool buffers.
void freeFrame(const void* f) {
    AVFrame* frame = static_cast<AVFrame*>(const_cast<void*>(f));
    av_frame_free(&frame);
}
} // namespace

// Writes directly when the width is a multiple of 16 and the buffer 16-byte aligned, else converts
// into the padded picture and copies row by row. Example: width 1280 gives rows of 3840 bytes
// written directly; width 1366 leaves 6 over and goes through the padded picture.
template <class Buffer> bool qxh264dec::convertInto(Buffer& decodedBuffer) {
    const int w = pFrame->width, h = pFrame->height;
    const size_t row = size_t(w) * 3;
    decodedBuffer.resize(row * size_t(h));
    if (w % 16 == 0 && (reinterpret_cast<uintptr_t>(decodedBuffer.data()) & 15) == 0) {
        // Rows of whole 16-pixel blocks: the scaler writes straight into the packed buffer.
        if (!setupScaler()) return false;
        uint8_t* dst[4] = {decodedBuffer.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {int(row), 0, 0, 0};
        // sws_scale answers the number of rows written; more than zero counts as success.
        return sws_scale(img_convert_ctx, pFrame->data, pFrame->linesize, 0, h, dst, dstStride) > 0;
    }
    if (!convertFrameToRGB()) return false;
    for (int y = 0; y < h; ++y)
        std::memcpy(decodedBuffer.data() + row * size_t(y), picture->data[0] + size_t(picture->linesize[0]) * y, row);
    return true;
}

template <class Buffer>
int qxh264dec::sendAndReceive(Buffer& decodedBuffer, int* decodedBufferSize, int* decodedimgWidth,
                              int* decodedimgHeight, VideoPicture* out) {
    // Frames drained on EAGAIN are discarded, not converted.
    int ret = m_av->avcodec_send_packet(pCodecCtx, packet);
    if (ret == AVERROR(EAGAIN)) {
        // Output is waiting: take it out, then the packet fits.
        while (m_av->avcodec_receive_frame(pCodecCtx, pFrame) == 0) {
        }
        ret = m_av->avcodec_send_packet(pCodecCtx, packet);
    }
    // Done whatever the send result: on the block path this drops the packet's reference, so the
    // block is freed once the decoder lets go of it.
    m_av->av_packet_unref(packet); // lets a reference-counted block go (the decoder keeps its own)
    if (ret < 0) return ret;

    // Every frame that comes out is handled, and each resets the outputs first, so only the last
    // fully converted picture is reported.
    while (m_av->avcodec_receive_frame(pCodecCtx, pFrame) == 0) {
        if (decodedBufferSize) *decodedBufferSize = 0; // only a fully converted picture counts
        if (out) *out = VideoPicture{};
        const int w = pFrame->width, h = pFrame->height;
        // Frames with an empty or oversized side are skipped and leave no output.
        if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) continue;
        const int fmt = pFrame->format;
        // Chroma width rounded up, e.g. width 1365 gives 683.
        const int cw = (w + 1) / 2;
        // The frame is handed on as I420 only when a VideoPicture was asked for and the strides
        // cover the plane widths; anything else goes to RGB24.
        if (out && (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P) && pFrame->linesize[0] >= w &&
            pFrame->linesize[1] >= cw && pFrame->linesize[2] >= cw) {
            // The frame itself goes on; the decoder takes fresh buffers from its pool for the next.
            AVFrame* kept = av_frame_alloc();
            if (!kept) continue;
            // Leaves pFrame empty, so the next receive gets fresh buffers and never writes into
            // the kept ones.
            av_frame_move_ref(kept, pFrame);
            VideoPicture p;
            p.layout = VideoPicture::Layout::I420;
            p.width = w;
            p.height = h;
            for (int i = 0; i < 3; ++i) {
                p.planes[i] = kept->data[i];
                p.strides[i] = kept->linesize[i];
            }
            p.fullRange = fmt == AV_PIX_FMT_YUVJ420P; // as the RGB conversion reads the levels
            p.keep = std::shared_ptr<const void>(kept, &freeFrame);
            *out = std::move(p);
            continue;
        }
        // A failed conversion is skipped; the outputs stay as zeroed above.
        if (!convertInto(decodedBuffer)) continue;
        if (out) *out = rgb24Picture(decodedBuffer.data(), w, h);
        // Example: 640x480 gives 640 * 3 * 480 = 921600 bytes.
        if (decodedBufferSize) *decodedBufferSize = int(size_t(w) * 3 * size_t(h));
        if (decodedimgWidth) *decodedimgWidth = w;
        if (decodedimgHeight) *decodedimgHeight = h;
    }
    // Answers 0 even when no picture came out; the receive loop ends on EAGAIN or end of stream,
    // which is not treated as an error.
    return 0;
}

// The padded picture is reallocated only when the size changes; av_frame_get_buffer with alignment
// 0 lets FFmpeg choose padded line sizes, which is why convertInto copies row by row.
bool qxh264dec::convertFrameToRGB() {
    if (!setupScaler()) return false;
    const int w = pFrame->width, h = pFrame->height;
    if (!picture || picture->width != w || picture->height != h) {
        // The padded RGB24 picture, made only for widths the scaler cannot write packed.
        av_frame_free(&picture);
        picture = av_frame_alloc();
        if (!picture) return false;
        picture->format = AV_PIX_FMT_RGB24;
        picture->width = w;
        picture->height = h;
        if (av_frame_get_buffer(picture, 0) < 0) {
            av_frame_free(&picture);
            return false;
        }
    }
    int rows = sws_scale(img_convert_ctx, pFrame->data, pFrame->linesize, 0, h, picture->data, picture->linesize);
    return rows > 0;
}

bool qxh264dec::setupScaler() {
    const int w = pFrame->width, h = pFrame->height, fmt = pFrame->format;
    if (w <= 0 || h <= 0 || fmt < 0) return false;
    // The scaler is kept while width, height and pixel format all match the cached ones.
    if (img_convert_ctx && w == m_scalerWidth && h == m_scalerHeight && fmt == m_scalerFormat) return true;

    // The picture's size or pixel format changed (cameras send full-range YUVJ420P as well).
    sws_freeContext(img_convert_ctx);
    // Cache cleared before rebuilding, so a failed build cannot match the next frame as if it were
    // ready.
    m_scalerWidth = m_scalerHeight = 0;
    m_scalerFormat = -1;
    img_convert_ctx = sws_alloc_context();
    if (!img_convert_ctx) return false;
    av_opt_set_int(img_convert_ctx, "srcw", w, 0);
    av_opt_set_int(img_convert_ctx, "srch", h, 0);
    av_opt_set_int(img_convert_ctx, "src_format", fmt, 0);
    av_opt_set_int(img_convert_ctx, "dstw", w, 0);
    av_opt_set_int(img_convert_ctx, "dsth", h, 0);
    av_opt_set_int(img_convert_ctx, "dst_format", AV_PIX_FMT_RGB24, 0);
    av_opt_set_int(img_convert_ctx, "sws_flags", SWS_FAST_BILINEAR, 0);
    av_opt_set_int(img_convert_ctx, "threads", g_scaleThreads.load(), 0);
    if (sws_init_context(img_convert_ctx, nullptr, nullptr) < 0) {
        sws_freeContext(img_convert_ctx);
        img_convert_ctx = nullptr;
        return false;
    }
    m_scalerWidth = w;
    m_scalerHeight = h;
    m_scalerFormat = fmt;
    return true;
}

// Codec objects are freed through m_av, since they come from its function table; the scaler and
// frames are freed directly. Every pointer is left null, so later decodes are refused.
void qxh264dec::releaseAllObjects() {
    if (m_av) {
        m_av->av_packet_free(&packet);
        m_av->avcodec_free_context(&pCodecCtx);
    }
    sws_freeContext(img_convert_ctx);
    img_convert_ctx = nullptr;
    av_frame_free(&picture);
    av_frame_free(&pFrame);
    pCodec = nullptr;
}
