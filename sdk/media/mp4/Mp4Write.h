// The object over the MP4 writer module (Mp4Writer.h): every operation takes the 64-bit slot
// number first and answers a 64-bit code, 0 for success and -1 for failure. All state lives in the
// module; the object only remembers the slot it took.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Mp4Write {
public:
    // A slot number (0 and up), or -1 when no slot could be made.
    int64_t Instance();
    int64_t ReleaseInstance(int64_t handle);
    int64_t StartWrit(int64_t handle, const std::string& fileName);
    int64_t InsertVideoBuffer(int64_t handle, const uint8_t* videoBuf, int64_t bufLen);
    // One whole picture shown at timeUs on the stream's clock (-1: not known), see
    // mp4w::insert_video_at.
    int64_t InsertVideoFrame(int64_t handle, const uint8_t* videoBuf, int64_t bufLen, int64_t timeUs);
    // The sound track of the file being written: AAC with its AudioSpecificConfig (channels where
    // it names none), see mp4w::set_sound. Without it the file has no sound track.
    int64_t SetAudioFormat(int64_t handle, const std::vector<uint8_t>& aacConfig, int64_t channels);
    // One AAC frame at timeUs on the pictures' clock (-1: right after the one before); accepted and
    // ignored while the file has no sound track (see mp4w::insert_sound).
    int64_t InsertAudioBuffer(int64_t handle, const uint8_t* audioBuf, int64_t bufLen, int64_t timeUs = -1);
    // Reading is not supported: does nothing.
    int64_t StartRead(int64_t handle, const std::string& fileName);
    int64_t SetVideoFrameRate(int64_t handle, int64_t frameRate);
    int64_t SetVideoSize(int64_t handle, int64_t width, int64_t height);
    // 0 H.264, 1 H.265, for the files started afterwards.
    int64_t SetVideoCodec(int64_t handle, int64_t codec);
    // A short text kept with the file being written (see mp4w::set_comment).
    int64_t SetComment(int64_t handle, const std::string& text);
    int64_t Stop(int64_t handle);

    // The slot taken by the last Instance, or -1.
    int64_t handle = -1;
};
