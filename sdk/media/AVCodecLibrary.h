// libavcodec, opened when the first decoder is made instead of when the program starts. The library
// and the seventy-odd libraries it pulls in (encoders, image formats, codecs we never use) are
// most of the dynamic linking of a start, and the home screen decodes nothing. libavutil and
// libswscale stay linked as usual: they are cheap to load.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

struct AVCodecLibrary {
#define KRY_CODEC_FUNCTIONS(X)                                                                                        \
    X(av_packet_alloc)                                                                                                \
    X(av_packet_free)                                                                                                 \
    X(av_packet_unref)                                                                                                \
    X(avcodec_find_decoder)                                                                                           \
    X(avcodec_alloc_context3)                                                                                         \
    X(avcodec_free_context)                                                                                           \
    X(avcodec_open2)                                                                                                  \
    X(avcodec_flush_buffers)                                                                                          \
    X(avcodec_send_packet)                                                                                            \
    X(avcodec_receive_frame)                                                                                          \
    X(avcodec_find_encoder_by_name)                                                                                   \
    X(avcodec_send_frame)                                                                                             \
    X(avcodec_receive_packet)
#define KRY_CODEC_MEMBER(name) decltype(&::name) name = nullptr;
    KRY_CODEC_FUNCTIONS(KRY_CODEC_MEMBER)
#undef KRY_CODEC_MEMBER

    // The library's functions, opened on the first call (thread-safe); nullptr when the library or
    // one of the functions is missing (on that call and every later one).
    static const AVCodecLibrary* get();
};
