// The libraries the program needs only once something plays, is heard or is written, opened at the
// first call of one of their functions instead of when the program starts: FFmpeg's picture and
// sound helpers (libavutil, libswscale, libswresample), OpenAL and SDL2_image. Linked, they and the
// libraries they pull in (hardware decoding, OpenCL, resampling, TIFF, WebP...) were a third of
// what the dynamic loader did before the first screen.
//
// The program itself defines their functions that it calls (main_libraries.cpp, compiled into the
// program alone, which is linked --as-needed so that it names none of these libraries): each
// forwards to the library's own function, opening the library by its soname (RTLD_LOCAL) at the
// first call of any of its functions. A library that can't be opened, or lacks a function, ends the
// program with one line on stderr that says which, as the dynamic loader would have refused to start
// it. A function of theirs called elsewhere and not listed here brings its library back into every
// start (tests/app/shell checks that a start loads none of them): list it here.
//
// The list: X(library, return type, name, (parameters), (arguments)).
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <SDL2/SDL_image.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/sha.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
#include <libswscale/swscale.h>
#include <libswscale/version.h>
}

#include <cstdarg>

// Builds a soname from a stem and a major number: KRY_SONAME_OF("libSDL2_image-2.0", 0) gives
// "libSDL2_image-2.0.so.0". The ".so." and the stringified number join the stem by string-literal
// concatenation.
#define KRY_SONAME_OF(stem, major) stem ".so." KRY_SONAME_NUMBER(major)
// Two levels so the argument is expanded before # applies. Calling KRY_SONAME_TEXT directly with
// LIBAVUTIL_VERSION_MAJOR would produce the text "LIBAVUTIL_VERSION_MAJOR" instead of its number.
#define KRY_SONAME_NUMBER(x) KRY_SONAME_TEXT(x)
#define KRY_SONAME_TEXT(x) #x

// The FFmpeg majors come from the version headers included above. The name opened at run time
// therefore carries the major of the headers the program was compiled against.
#define KRY_AVUTIL_SONAME KRY_SONAME_OF("libavutil", LIBAVUTIL_VERSION_MAJOR)
#define KRY_SWSCALE_SONAME KRY_SONAME_OF("libswscale", LIBSWSCALE_VERSION_MAJOR)
#define KRY_SWRESAMPLE_SONAME KRY_SONAME_OF("libswresample", LIBSWRESAMPLE_VERSION_MAJOR)
// Written out in full, not built from a header's version macro as the FFmpeg names are.
#define KRY_OPENAL_SONAME "libopenal.so.1"
// The stem already carries "-2.0"; the major 0 is passed as a literal, since no version macro is
// used here.
#define KRY_SDL_IMAGE_SONAME KRY_SONAME_OF("libSDL2_image-2.0", 0)

// An X-macro: main_libraries.cpp passes a macro as X that defines each entry as an extern "C"
// function of the same name. That function fetches the real one once, through the library object
// named first (avutil, swscale, swresample, openal or sdlImage), and calls it with the argument
// list. The parameter list must match the header's declaration of that name, because the
// definition is of that same C function and its pointer type is taken from the header with
// decltype. The argument list must name those parameters in order; va_list is passed through
// unchanged for av_log_format_line2.
#define KRY_FORWARDED_FUNCTIONS(X)                                                                                    \
    X(avutil, AVBufferRef*, av_buffer_create,                                                                        \
      (uint8_t * data, size_t size, void (*release)(void*, uint8_t*), void* opaque, int flags),                      \
      (data, size, release, opaque, flags))                                                                          \
    X(avutil, void, av_channel_layout_default, (AVChannelLayout * layout, int channels), (layout, channels))         \
    X(avutil, void, av_dict_free, (AVDictionary * *dict), (dict))                                                    \
    X(avutil, AVDictionaryEntry*, av_dict_get,                                                                       \
      (const AVDictionary* dict, const char* key, const AVDictionaryEntry* prev, int flags), (dict, key, prev, flags)) \
    X(avutil, int, av_dict_set, (AVDictionary * *dict, const char* key, const char* value, int flags),               \
      (dict, key, value, flags))                                                                                     \
    X(avutil, void, av_free, (void* pointer), (pointer))                                                             \
    X(avutil, AVFrame*, av_frame_alloc, (void), ())                                                                  \
    X(avutil, void, av_frame_free, (AVFrame * *frame), (frame))                                                      \
    X(avutil, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))                                \
    X(avutil, int, av_frame_make_writable, (AVFrame * frame), (frame))                                               \
    X(avutil, void, av_frame_move_ref, (AVFrame * dst, AVFrame* src), (dst, src))                                    \
    X(avutil, int, av_frame_ref, (AVFrame * dst, const AVFrame* src), (dst, src))                                    \
    X(avutil, void, av_frame_unref, (AVFrame * frame), (frame))                                                      \
    X(avutil, int, av_log_format_line2,                                                                              \
      (void* object, int level, const char* format, va_list args, char* line, int size, int* prefix),                \
      (object, level, format, args, line, size, prefix))                                                             \
    X(avutil, void, av_log_set_callback, (void (*callback)(void*, int, const char*, va_list)), (callback))           \
    X(avutil, void*, av_mallocz, (size_t size), (size))                                                              \
    X(avutil, void, av_max_alloc, (size_t max), (max))                                                               \
    X(avutil, int, av_opt_set_int, (void* object, const char* name, int64_t value, int flags),                       \
      (object, name, value, flags))                                                                                  \
    X(avutil, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))                         \
    X(avutil, AVSHA*, av_sha_alloc, (void), ())                                                                      \
    X(avutil, void, av_sha_final, (AVSHA * context, uint8_t* digest), (context, digest))                             \
    X(avutil, int, av_sha_init, (AVSHA * context, int bits), (context, bits))                                        \
    X(avutil, void, av_sha_update, (AVSHA * context, const uint8_t* data, size_t size), (context, data, size))       \
    X(avutil, int, av_strerror, (int error, char* text, size_t size), (error, text, size))                           \
    X(swscale, SwsContext*, sws_alloc_context, (void), ())                                                           \
    X(swscale, void, sws_freeContext, (SwsContext * context), (context))                                             \
    X(swscale, SwsContext*, sws_getCachedContext,                                                                    \
      (SwsContext * context, int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH, AVPixelFormat dstFormat, \
       int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param),                                  \
      (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))                   \
    X(swscale, int, sws_getColorspaceDetails,                                                                        \
      (SwsContext * context, int** invTable, int* srcRange, int** table, int* dstRange, int* brightness,             \
       int* contrast, int* saturation),                                                                              \
      (context, invTable, srcRange, table, dstRange, brightness, contrast, saturation))                              \
    X(swscale, int, sws_init_context, (SwsContext * context, SwsFilter * srcFilter, SwsFilter * dstFilter),          \
      (context, srcFilter, dstFilter))                                                                               \
    X(swscale, int, sws_scale,                                                                                       \
      (SwsContext * context, const uint8_t* const src[], const int srcStride[], int y, int h, uint8_t* const dst[],   \
       const int dstStride[]),                                                                                       \
      (context, src, srcStride, y, h, dst, dstStride))                                                               \
    X(swscale, int, sws_setColorspaceDetails,                                                                        \
      (SwsContext * context, const int invTable[4], int srcRange, const int table[4], int dstRange, int brightness,  \
       int contrast, int saturation),                                                                                \
      (context, invTable, srcRange, table, dstRange, brightness, contrast, saturation))                              \
    X(swresample, int, swr_alloc_set_opts2,                                                                          \
      (SwrContext * *context, AVChannelLayout * outLayout, AVSampleFormat outFormat, int outRate,                    \
       AVChannelLayout * inLayout, AVSampleFormat inFormat, int inRate, int logOffset, void* logContext),            \
      (context, outLayout, outFormat, outRate, inLayout, inFormat, inRate, logOffset, logContext))                   \
    X(swresample, int, swr_convert, (SwrContext * context, uint8_t * *out, int outCount, const uint8_t** in, int inCount), \
      (context, out, outCount, in, inCount))                                                                         \
    X(swresample, void, swr_free, (SwrContext * *context), (context))                                                \
    X(swresample, int, swr_get_out_samples, (SwrContext * context, int inSamples), (context, inSamples))             \
    X(swresample, int, swr_init, (SwrContext * context), (context))                                                  \
    X(openal, void, alBufferData, (ALuint buffer, ALenum format, const ALvoid* data, ALsizei size, ALsizei rate),    \
      (buffer, format, data, size, rate))                                                                            \
    X(openal, void, alDeleteBuffers, (ALsizei n, const ALuint* buffers), (n, buffers))                               \
    X(openal, void, alDeleteSources, (ALsizei n, const ALuint* sources), (n, sources))                               \
    X(openal, void, alDopplerFactor, (ALfloat value), (value))                                                       \
    X(openal, void, alDopplerVelocity, (ALfloat value), (value))                                                     \
    X(openal, void, alGenBuffers, (ALsizei n, ALuint * buffers), (n, buffers))                                       \
    X(openal, void, alGenSources, (ALsizei n, ALuint * sources), (n, sources))                                       \
    X(openal, ALenum, alGetError, (void), ())                                                                        \
    X(openal, void, alGetSourcei, (ALuint source, ALenum param, ALint * value), (source, param, value))              \
    X(openal, void, alSourcePlay, (ALuint source), (source))                                                         \
    X(openal, void, alSourceQueueBuffers, (ALuint source, ALsizei n, const ALuint* buffers), (source, n, buffers))   \
    X(openal, void, alSourceStop, (ALuint source), (source))                                                         \
    X(openal, void, alSourceUnqueueBuffers, (ALuint source, ALsizei n, ALuint * buffers), (source, n, buffers))      \
    X(openal, void, alSourcef, (ALuint source, ALenum param, ALfloat value), (source, param, value))                 \
    X(openal, void, alSourcei, (ALuint source, ALenum param, ALint value), (source, param, value))                   \
    X(openal, void, alSpeedOfSound, (ALfloat value), (value))                                                        \
    X(openal, ALCboolean, alcCaptureCloseDevice, (ALCdevice * device), (device))                                     \
    X(openal, ALCdevice*, alcCaptureOpenDevice, (const ALCchar* name, ALCuint rate, ALCenum format, ALCsizei size),  \
      (name, rate, format, size))                                                                                    \
    X(openal, void, alcCaptureSamples, (ALCdevice * device, ALCvoid * buffer, ALCsizei samples),                     \
      (device, buffer, samples))                                                                                     \
    X(openal, void, alcCaptureStart, (ALCdevice * device), (device))                                                 \
    X(openal, void, alcCaptureStop, (ALCdevice * device), (device))                                                  \
    X(openal, ALCboolean, alcCloseDevice, (ALCdevice * device), (device))                                            \
    X(openal, ALCcontext*, alcCreateContext, (ALCdevice * device, const ALCint* attributes), (device, attributes))   \
    X(openal, void, alcDestroyContext, (ALCcontext * context), (context))                                            \
    X(openal, ALCcontext*, alcGetCurrentContext, (void), ())                                                         \
    X(openal, ALCenum, alcGetError, (ALCdevice * device), (device))                                                  \
    X(openal, void, alcGetIntegerv, (ALCdevice * device, ALCenum param, ALCsizei size, ALCint * values),             \
      (device, param, size, values))                                                                                 \
    X(openal, ALCboolean, alcMakeContextCurrent, (ALCcontext * context), (context))                                  \
    X(openal, ALCdevice*, alcOpenDevice, (const ALCchar* name), (name))                                              \
    X(sdlImage, int, IMG_Init, (int flags), (flags))                                                                 \
    X(sdlImage, SDL_Surface*, IMG_LoadTyped_RW, (SDL_RWops * src, int freesrc, const char* type), (src, freesrc, type)) \
    X(sdlImage, int, IMG_SaveJPG_RW, (SDL_Surface * surface, SDL_RWops * dst, int freedst, int quality),             \
      (surface, dst, freedst, quality))                                                                              \
    X(sdlImage, int, IMG_SavePNG_RW, (SDL_Surface * surface, SDL_RWops * dst, int freedst), (surface, dst, freedst))
