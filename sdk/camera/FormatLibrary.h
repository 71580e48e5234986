// libavformat for the standard cameras' RTSP streams, opened when the first camera connects
// instead of when the program starts (as libavcodec is, see sdk/media/AVCodecLibrary.h): a home
// screen of recorders never loads it. libavutil stays linked as usual.
//
// libavformat takes some lengths from the camera as they come: a DESCRIBE answer is read into a
// buffer of the length its header announces, and a picture sent in fragments grows until its last
// one. Opening the library therefore caps every single allocation of the FFmpeg libraries in this
// process at kMaxFfmpegAllocation (far above any picture the decoders take), so that no camera can
// make one take more.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

namespace camera {

inline constexpr size_t kMaxFfmpegAllocation = 64u << 20;

struct FormatLibrary {
#define KRY_FORMAT_FUNCTIONS(X)                                                                                       \
    X(avformat_network_init)                                                                                          \
    X(avformat_alloc_context)                                                                                         \
    X(av_find_input_format)                                                                                           \
    X(avformat_open_input)                                                                                            \
    X(avformat_close_input)                                                                                           \
    X(av_read_frame)
#define KRY_FORMAT_MEMBER(name) decltype(&::name) name = nullptr;
    KRY_FORMAT_FUNCTIONS(KRY_FORMAT_MEMBER)
#undef KRY_FORMAT_MEMBER

    // The library's functions, opened (and the network initialised) on the first call, thread-safe;
    // nullptr when the library or one of its functions is missing (on that call and every later one).
    static const FormatLibrary* get();
};

} // namespace camera
