/*
 * Sets up a temporary home for the media library tests: the constructor quiets FFmpeg logging,
 * installs the TempHome as the app's home, points the shared photo album at an album folder inside
 * it and creates Documents and its Photo folder, and the destructor resets both the album folder
 * and the home. record encodes a moving-block clip with libx264 and feeds its packets through
 * RecordManager_qxkry, the write helpers and snapshot drop files into the Record and Photo
 * folders, and albumFiles lists the PNGs the album folder holds.
 */
#include "MediaHome.h"

#include "platform/media/ImageCodec.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/services/PhotoAlbum.h"
#include "sdk/base/RecordFolder.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

using rt::Files;

namespace medialibtest {

namespace {

// H.264 access units of a clip: black with a white block moving right.
std::vector<std::vector<uint8_t>> encodeClip(int frames) {
    // Returns an empty list when libx264 is absent or fails to open, which record then reports
    // through its size check.
    constexpr int kW = MediaHome::kClipWidth, kH = MediaHome::kClipHeight;
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return out;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = kW;
    c->height = kH;
    c->time_base = {1, MediaHome::kClipFps};
    c->framerate = {MediaHome::kClipFps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = 10;
    // With no B-frames and zero-latency tuning, packets come out in frame order, which record
    // relies on when it expects exactly one packet per frame.
    c->max_b_frames = 0;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // Repeated headers put the parameter sets into the stream itself, since record hands the
    // recorder only packet bytes.
    av_opt_set(c->priv_data, "x264-params", "repeat-headers=1", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return out;
    }
    AVFrame* f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = kW;
    f->height = kH;
    av_frame_get_buffer(f, 0);
    AVPacket* p = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(c, p) == 0) {
            out.emplace_back(p->data, p->data + p->size);
            av_packet_unref(p);
        }
    };
    for (int i = 0; i < frames; ++i) {
        av_frame_make_writable(f);
        // The 16x16 block starts at x = 8 + 4i in rows 40 to 55: frame 0 covers x 8..23 and frame
        // 10 covers x 48..63, staying fully inside the 160-pixel width up to frame 34.
        const int bx = 8 + 4 * i;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                f->data[0][y * f->linesize[0] + x] = (x >= bx && x < bx + 16 && y >= 40 && y < 56) ? 235 : 16;
        // The 4:2:0 chroma planes are half size in both directions; 128 leaves the picture without
        // colour.
        for (int y = 0; y < kH / 2; ++y)
            for (int x = 0; x < kW / 2; ++x) f->data[1][y * f->linesize[1] + x] = f->data[2][y * f->linesize[2] + x] = 128;
        // Frame i is stamped i in the 1/25 time base, one frame per 40 ms.
        f->pts = i;
        avcodec_send_frame(c, f);
        drain();
    }
    // Sending a null frame flushes the encoder, so the last drain collects every packet still
    // held.
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return out;
}

} // namespace

MediaHome::MediaHome() {
    // Logging is quieted before the early return, so it applies even when no home folder exists.
    av_log_set_level(AV_LOG_ERROR);
    if (m_home.path().empty()) return;
    rt::Paths::setHome(m_home.path());
    m_albumDir = m_home / "album";
    svc::PhotoAlbum::shared().setFolder(m_albumDir);
    // The Record folder is not created here; writeRecordFile creates it when needed.
    m_ok = Files::createDirectories(documents()) && Files::createDirectories(photoDir());
}

MediaHome::~MediaHome() {
    svc::PhotoAlbum::shared().setFolder("");
    rt::Paths::setHome("");
}

std::string MediaHome::documents() const { return rt::Paths::documents(); }
std::string MediaHome::recordDir() const { return Files::join(documents(), "Record"); }
std::string MediaHome::photoDir() const { return Files::join(documents(), "Photo"); }

std::string MediaHome::record(int frames, std::time_t when) {
    RecordManager_qxkry rec(std::make_shared<kry::RecordFolder>(documents(), ""));
    // A fixed clock makes the recording's file name depend on `when` rather than the current time.
    rec.setClock([when] { return when; });
    EXPECT_EQ(rec.startRecord(), 1);
    auto clip = encodeClip(frames);
    EXPECT_EQ(int(clip.size()), frames) << "libx264 is needed for this test";
    // Each packet is pushed with the clip's fixed size and frame rate; the recorder answers 1 for
    // each accepted packet.
    for (auto& f : clip) EXPECT_EQ(rec.pushData(f.data(), int(f.size()), kClipWidth, kClipHeight, kClipFps), 1);
    EXPECT_EQ(rec.stopRecord(), 1);
    // The path is read after stopRecord, once the file is finished.
    return rec.currentFilePath();
}

std::string MediaHome::writeRecordFile(const std::string& name, const std::string& bytes) {
    Files::createDirectories(recordDir());
    std::string path = Files::join(recordDir(), name);
    EXPECT_TRUE(Files::writeAtomic(path, bytes));
    return path;
}

std::string MediaHome::writePhotoFile(const std::string& name, const std::string& bytes) {
    // Unlike writeRecordFile this does not create its folder, relying on the constructor having
    // made Photo.
    std::string path = Files::join(photoDir(), name);
    EXPECT_TRUE(Files::writeAtomic(path, bytes));
    return path;
}

rt::Image MediaHome::solid(uint8_t r, uint8_t g, uint8_t b, int width, int height) {
    // Same packed RGB24 layout as a decoded picture, three bytes per pixel, filled with one
    // colour.
    std::vector<uint8_t> px(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
    }
    return rt::Image::fromPixels(std::move(px), width, height, rt::PixelFormat::RGB24);
}

std::string MediaHome::png(uint8_t r, uint8_t g, uint8_t b, int width, int height) {
    auto bytes = rt::ImageCodec::encodePNG(solid(r, g, b, width, height));
    return std::string(bytes.begin(), bytes.end());
}

std::string MediaHome::snapshot(int second, uint8_t r, uint8_t g, uint8_t b, int width, int height) {
    char name[40];
    // The second is zero-padded to two digits, so second 7 gives a name ending in "-07.png".
    std::snprintf(name, sizeof name, "2026-01-01-00-00-%02d.png", second);
    return writePhotoFile(name, png(r, g, b, width, height));
}

std::vector<std::string> MediaHome::albumFiles() const {
    std::vector<std::string> out;
    for (const auto& name : Files::list(m_albumDir))
        if (Files::extension(name) == "png") out.push_back(Files::join(m_albumDir, name));
    return out;
}

}  // namespace medialibtest
