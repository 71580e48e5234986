/*
 * Each method forwards to the mp4w function for its operation, passing the slot number through,
 * and only Instance stores the slot in handle. A few calls check their arguments first. Sound for
 * a slot in state 1 (open, with no file) is answered 0 without reaching insert_sound.
 */
#include "sdk/media/mp4/Mp4Write.h"

#include "sdk/media/mp4/Mp4Writer.h"

int64_t Mp4Write::Instance() {
    handle = mp4w::instance();
    return handle;
}

int64_t Mp4Write::ReleaseInstance(int64_t h) {
    return mp4w::release_instance(h);
}

int64_t Mp4Write::StartWrit(int64_t h, const std::string& fileName) {
    return mp4w::start_write(h, fileName);
}

int64_t Mp4Write::InsertVideoBuffer(int64_t h, const uint8_t* videoBuf, int64_t bufLen) {
    return mp4w::insert_video(h, videoBuf, bufLen);
}

int64_t Mp4Write::InsertVideoFrame(int64_t h, const uint8_t* videoBuf, int64_t bufLen, int64_t timeUs) {
    return mp4w::insert_video_at(h, videoBuf, bufLen, timeUs);
}

int64_t Mp4Write::SetAudioFormat(int64_t h, const std::vector<uint8_t>& aacConfig, int64_t channels) {
    // Channels must fit the 16 bits that set_sound accepts.
    if (channels < 0 || channels > 0xFFFF) return -1;
    return mp4w::set_sound(h, aacConfig, int(channels));
}

int64_t Mp4Write::InsertAudioBuffer(int64_t h, const uint8_t* audioBuf, int64_t bufLen, int64_t timeUs) {
    // An open slot (no file) has no sound track either: accepted and ignored, as before a file.
    if (mp4w::slot_state(h) == 1) return 0;
    return mp4w::insert_sound(h, audioBuf, bufLen, timeUs);
}

int64_t Mp4Write::StartRead(int64_t h, const std::string&) {
    // Succeeds for states 1 (open) and 2 (writing). A free slot (0) or unknown slot (-1) gives -1.
    return mp4w::slot_state(h) > 0 ? 0 : -1;
}

int64_t Mp4Write::SetVideoFrameRate(int64_t h, int64_t frameRate) {
    return mp4w::set_frame_rate(h, frameRate);
}

int64_t Mp4Write::SetVideoSize(int64_t h, int64_t width, int64_t height) {
    return mp4w::set_video_size(h, width, height);
}

int64_t Mp4Write::SetVideoCodec(int64_t h, int64_t codec) {
    if (codec != 0 && codec != 1) return -1;
    // Any codec number other than 0 or 1 is refused here, before it reaches the module.
    return mp4w::set_video_codec(h, codec == 1 ? mp4w::VideoCodec::H265 : mp4w::VideoCodec::H264);
}

int64_t Mp4Write::SetComment(int64_t h, const std::string& text) {
    return mp4w::set_comment(h, text);
}

int64_t Mp4Write::Stop(int64_t h) {
    return mp4w::stop(h);
}
