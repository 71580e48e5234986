// One H.264 or H.265 (HEVC) decoder through FFmpeg (libavcodec, libswscale). It hands its 4:2:0
// pictures on as they came out (VideoPicture), or packed RGB24; pictures larger than
// kMaxPictureSide / kMaxPicturePixels (FrameInfo.h) are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "sdk/media/VideoPicture.h"

struct AVCodec;
struct AVCodecLibrary;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;

// An allocator whose elements start out default-initialised: growing a vector of bytes with it
// leaves the new bytes unwritten, for buffers that are then written whole.
template <class T> struct DefaultInitAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U> void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U)) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A> void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};

// Packed RGB24 picture bytes. The decoder writes every byte of a picture, so a larger picture
// grows the buffer without zero-filling it first.
using PictureBuffer = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

class qxh264dec {
public:
    // Finds and opens the decoder of the codec (kVideoCodecH264 or kVideoCodecH265). A missing
    // decoder or a failed open is only logged; the decoder then yields nothing.
    explicit qxh264dec(int videoCodec = 0);
    ~qxh264dec();
    qxh264dec(const qxh264dec&) = delete;
    qxh264dec& operator=(const qxh264dec&) = delete;

    // Decodes one access unit (Annex B). When a picture came out, decodedBuffer is resized to
    // width * height * 3 and holds it as packed RGB24 rows, and *decodedBufferSize, *width and
    // *height are set; otherwise *decodedBufferSize is 0. Answers the input length when the bytes
    // were taken (> 0), or FFmpeg's negative error code.
    int qxh264dec_decode(const uint8_t* bufferToDecode, int sizeOfBufferToDecode, std::vector<uint8_t>& decodedBuffer,
                         int* decodedBufferSize, int* decodedimgWidth, int* decodedimgHeight);
    int qxh264dec_decode(const uint8_t* bufferToDecode, int sizeOfBufferToDecode, PictureBuffer& decodedBuffer,
                         int* decodedBufferSize, int* decodedimgWidth, int* decodedimgHeight);
    // The same for an access unit inside a block of blockSize bytes, followed inside the block by
    // at least 64 bytes that the decoder zeroes. The decoder takes the block over without copying
    // it and lets it go when it no longer needs it (at once on failure).
    int qxh264dec_decodeBlock(std::unique_ptr<uint8_t[]> block, size_t blockSize, const uint8_t* unit, int unitSize,
                              PictureBuffer& decodedBuffer, int* decodedBufferSize, int* decodedimgWidth,
                              int* decodedimgHeight);
    // The same, handing the last picture that came out as it is: a 4:2:0 picture (8 bits, video or
    // full-range levels) keeps the decoder's frame itself (no copy; the decoder never writes into
    // it again) for as long as a copy of `picture` is held; another layout is converted into
    // `decodedBuffer` as RGB24, valid until the next decode. `picture` is left invalid when no
    // picture came out.
    int qxh264dec_decodeBlock(std::unique_ptr<uint8_t[]> block, size_t blockSize, const uint8_t* unit, int unitSize,
                              PictureBuffer& decodedBuffer, VideoPicture& picture);
    // The picture size the stream announces (its key frames' tags). From 1920x1080 on, the
    // decoder is reopened with two frame threads (one picture of delay), on the next key frame;
    // smaller streams stay single-threaded. Call it with a key frame, before decoding it.
    void announcePictureSize(int width, int height);
    int threadCount() const { return m_threads; }
    // Converts the decoded frame into the padded RGB24 picture; false when it cannot.
    bool convertFrameToRGB();
    // Builds (or keeps) the scaler for the decoded frame's size and pixel format, fast bilinear.
    bool setupScaler();
    void releaseAllObjects();

    bool isOpen() const { return pCodecCtx != nullptr; }
    int videoCodec() const { return m_videoCodec; }
    // Readies a decoder that has finished one stream for the next: drops the pictures and
    // references it still holds, so the next stream starts as on a new decoder. False when it
    // can't serve another stream as it is (not open, or reopened with frame threads for a large
    // picture): such a decoder is released instead.
    bool prepareForNextStream();
    // Threads of one decoder (slice threading only, so pictures come out without delay); call
    // before the first decode. 1 by default.
    static void setDefaultThreadCount(int threads);
    // Threads of the RGB24 conversion of one decoder, for decoders made afterwards (0: one per
    // core). 1 by default.
    static void setScalerThreadCount(int threads);

private:
    const AVCodecLibrary* m_av = nullptr; // libavcodec, opened with the first decoder
    const AVCodec* pCodec = nullptr;
    AVCodecContext* pCodecCtx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* pFrame = nullptr;
    AVFrame* picture = nullptr; // padded RGB24, for widths that are not whole 16-pixel blocks
    SwsContext* img_convert_ctx = nullptr;
    std::vector<uint8_t> m_packetBuffer; // input copy with zeroed padding
    int m_threads = 1;
    int m_videoCodec = 0;
    bool open(int threads, int threadType);
    template <class Buffer>
    int decodeCopy(const uint8_t* bufferToDecode, int sizeOfBufferToDecode, Buffer& decodedBuffer,
                   int* decodedBufferSize, int* decodedimgWidth, int* decodedimgHeight);
    template <class Buffer>
    int sendAndReceive(Buffer& decodedBuffer, int* decodedBufferSize, int* decodedimgWidth, int* decodedimgHeight,
                       VideoPicture* picture = nullptr);
    // Takes the packet's block over (see qxh264dec_decodeBlock); false when it is not a valid unit.
    int takeBlock(std::unique_ptr<uint8_t[]>& block, size_t blockSize, const uint8_t* unit, int unitSize);
    // The decoded frame converted into packed RGB24 rows of decodedBuffer.
    template <class Buffer> bool convertInto(Buffer& decodedBuffer);
    int m_scalerWidth = 0;
    int m_scalerHeight = 0;
    int m_scalerFormat = -1;
};
