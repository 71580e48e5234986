// The program's forwarders to the libraries it opens when first used: every function it forwards
// exists in its library, and calls through them reach the library's own, arguments and results
// intact. (This test program is linked with them, as the program is; that a start loads none of
// those libraries is checked on the program itself, in program_ui_test.)
#include "app/shell/main_libraries.h"
#include "platform/media/ImageCodec.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <string>

namespace {

const char* sonameOf(const std::string& library) {
    if (library == "avutil") return KRY_AVUTIL_SONAME;
    if (library == "swscale") return KRY_SWSCALE_SONAME;
    if (library == "swresample") return KRY_SWRESAMPLE_SONAME;
    if (library == "openal") return KRY_OPENAL_SONAME;
    if (library == "sdlImage") return KRY_SDL_IMAGE_SONAME;
    return "";
}

} // namespace

TEST(ProgramLibraries, EveryForwardedFunctionIsItsLibrarys) {
    int count = 0;
#define KRY_CHECK(library, result, name, parameters, arguments)                                                       \
    {                                                                                                                 \
        void* handle = dlopen(sonameOf(#library), RTLD_NOW | RTLD_LOCAL);                                             \
        ASSERT_TRUE(handle) << sonameOf(#library) << ": " << dlerror();                                               \
        void* real = dlsym(handle, #name);                                                                            \
        EXPECT_TRUE(real) << sonameOf(#library) << " has no " << #name;                                               \
        /* The function this program calls is its own forwarder, not the library's. */                               \
        EXPECT_NE(reinterpret_cast<void*>(&::name), real) << #name << " is not forwarded";                            \
        ++count;                                                                                                      \
    }
    KRY_FORWARDED_FUNCTIONS(KRY_CHECK)
#undef KRY_CHECK
    EXPECT_GT(count, 50);
}

TEST(ProgramLibraries, CallsReachTheLibrariesWithTheirArgumentsAndResults) {
    // libavutil and libswscale: a frame, and two RGB pixels turned into BGR.
    AVFrame* frame = av_frame_alloc();
    ASSERT_TRUE(frame);
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = 2;
    frame->height = 1;
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    const uint8_t rgb[6] = {10, 20, 30, 40, 50, 60};
    std::copy(rgb, rgb + 6, frame->data[0]);
    SwsContext* sws = sws_getCachedContext(nullptr, 2, 1, AV_PIX_FMT_RGB24, 2, 1, AV_PIX_FMT_BGR24, SWS_POINT, nullptr,
                                           nullptr, nullptr);
    ASSERT_TRUE(sws);
    uint8_t bgr[8] = {};
    uint8_t* dst[1] = {bgr};
    const int dstStride[1] = {8};
    EXPECT_EQ(sws_scale(sws, frame->data, frame->linesize, 0, 1, dst, dstStride), 1);
    EXPECT_EQ(std::string(bgr, bgr + 6), std::string({30, 20, 10, 60, 50, 40}));
    sws_freeContext(sws);
    av_frame_free(&frame);
    EXPECT_FALSE(frame);

    // libswresample: 16-bit samples made 32-bit.
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    SwrContext* swr = nullptr;
    ASSERT_EQ(swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S32, 8000, &mono, AV_SAMPLE_FMT_S16, 8000, 0, nullptr), 0);
    ASSERT_EQ(swr_init(swr), 0);
    const int16_t in[4] = {100, -200, 300, -400};
    int32_t out[4] = {};
    const uint8_t* inPlanes[1] = {reinterpret_cast<const uint8_t*>(in)};
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out)};
    EXPECT_GE(swr_get_out_samples(swr, 4), 4);
    EXPECT_EQ(swr_convert(swr, outPlanes, 4, inPlanes, 4), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], int32_t(in[i]) * 65536) << i;
    swr_free(&swr);
    EXPECT_FALSE(swr);

    // OpenAL: without a context, none current and the error it says for that.
    EXPECT_FALSE(alcGetCurrentContext());
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);

    // SDL2_image: a picture written as PNG and read back.
    const uint8_t pixel[3] = {9, 8, 7};
    const auto png = rt::ImageCodec::encodePNG(rt::Image::fromRGB24(pixel, 1, 1));
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(rt::ImageCodec::decode(png.data(), png.size()).pixel(0, 0), (rt::Image::Pixel{9, 8, 7, 255}));
}
