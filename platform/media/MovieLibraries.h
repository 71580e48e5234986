// libavformat and libavcodec for the movie player and the movie probe, opened when the first movie
// is opened instead of when the program starts: with the libraries they pull in, they are most of
// the dynamic linking of a start, and only the media library's player and probe use them.
// libavutil and libswscale stay linked as usual: they are cheap to load.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace media {

struct MovieLibraries {
#define KRY_MOVIE_FUNCTIONS(X)                                                                                        \
    X(avformat_open_input)                                                                                            \
    X(avformat_find_stream_info)                                                                                      \
    X(avformat_close_input)                                                                                           \
    X(av_find_best_stream)                                                                                            \
    X(av_read_frame)                                                                                                  \
    X(av_seek_frame)                                                                                                  \
    X(av_packet_alloc)                                                                                                \
    X(av_packet_free)                                                                                                 \
    X(av_packet_unref)                                                                                                \
    X(avcodec_alloc_context3)                                                                                         \
    X(avcodec_free_context)                                                                                           \
    X(avcodec_parameters_to_context)                                                                                  \
    X(avcodec_open2)                                                                                                  \
    X(avcodec_flush_buffers)                                                                                          \
    X(avcodec_send_packet)                                                                                            \
    X(avcodec_receive_frame)
#define KRY_MOVIE_MEMBER(name) decltype(&::name) name = nullptr;
    KRY_MOVIE_FUNCTIONS(KRY_MOVIE_MEMBER)
#undef KRY_MOVIE_MEMBER

    // The libraries' functions, opened on the first call (thread-safe); nullptr when a library or
    // one of the functions is missing (on that call and every later one).
    static const MovieLibraries* get();
};

} // namespace media
