// Test clips: H.264 access units made at test time with libavcodec's libx264 encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct H264Clip {
    std::vector<std::vector<uint8_t>> units; // one Annex B access unit per picture
    std::vector<bool> keyframe;
};

// Encodes `frames` pictures of a moving pattern. pix_fmt: "yuv420p" or "yuvj420p". keyint 1 makes
// every picture an IDR picture. Every key picture carries its SPS and PPS.
H264Clip make_h264_clip(int width, int height, int frames, const std::string& pix_fmt = "yuv420p", int keyint = 10);

// A fresh temporary folder (mkdtemp), removed with its files by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
};
