/*
 * Encodes a synthetic H.264 clip with libx264 for the media tests, and provides a temporary
 * directory that is deleted with its contents. make_h264_clip opens the encoder at 25 fps with no
 * B-frames, one thread, a fixed keyframe interval and headers repeated at keyframes. It then fills
 * each frame with a moving pattern, flushes the encoder, and records every packet's bytes in order
 * together with its key flag. TempDir makes a unique directory in its constructor and removes it
 * in its destructor without throwing.
 */
#include "h264_clip.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

H264Clip make_h264_clip(int width, int height, int frames, const std::string& pix_fmt, int keyint) {
    H264Clip clip;
    av_log_set_level(AV_LOG_ERROR); // the encoder's statistics are of no interest here
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    // The function throws if libx264 is not built into the linked libavcodec.
    if (!codec) throw std::runtime_error("libx264 not available");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->pix_fmt = av_get_pix_fmt(pix_fmt.c_str());
    ctx->gop_size = keyint;
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    // Setting keyint and min-keyint to the same value with scenecut off puts a keyframe exactly
    // every keyint frames.
    std::string params = "repeat-headers=1:keyint=" + std::to_string(keyint) + ":min-keyint=" + std::to_string(keyint) +
                         ":scenecut=0";
    av_opt_set(ctx->priv_data, "x264-params", params.c_str(), 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("cannot open libx264");

    AVFrame* f = av_frame_alloc();
    f->format = ctx->pix_fmt;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            clip.units.emplace_back(pkt->data, pkt->data + pkt->size);
            clip.keyframe.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < frames; ++i) {
        av_frame_make_writable(f);
        // The fill assumes a planar format with chroma planes at half width and half height, such
        // as yuv420p.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                f->data[0][y * f->linesize[0] + x] = uint8_t((x * 3 + y * 2 + i * 5) ^ ((x / 16 + y / 16 + i) & 1 ? 0x40 : 0));
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                f->data[1][y * f->linesize[1] + x] = uint8_t(128 + ((x + i * 3) % 64) - 32);
                f->data[2][y * f->linesize[2] + x] = uint8_t(128 + ((y * 2 + i) % 80) - 40);
            }
        f->pts = i;
        avcodec_send_frame(ctx, f);
        drain();
    }
    // Sending a null frame flushes the encoder, and the drain that follows collects the packets it
    // held back.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return clip;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kry-media-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the string's own writable buffer is
    // passed.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path, ec);
}
