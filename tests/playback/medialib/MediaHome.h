// A temporary home for the media library's tests: Documents with the recordings and snapshot
// folders, the photo album pointed at a folder of its own, recordings made by the SDK's recorder
// from a clip that libx264 encodes here, and snapshots written as PNG files.
#pragma once

#include "platform/media/Image.h"
#include "support/TempHome.h"

#include <ctime>
#include <string>
#include <vector>

namespace medialibtest {

class MediaHome {
public:
    MediaHome();
    ~MediaHome();
    bool ok() const { return m_ok; }
    std::string documents() const;
    std::string recordDir() const;
    std::string photoDir() const;
    std::string albumDir() const { return m_albumDir; }

    // A recording of `frames` pictures (160x96 at 25 fps) named after the local time `when`.
    std::string record(int frames, std::time_t when);
    // Writes `bytes` as a file of the recordings or the snapshot folder.
    std::string writeRecordFile(const std::string& name, const std::string& bytes);
    std::string writePhotoFile(const std::string& name, const std::string& bytes);
    // A snapshot of one colour, as "2026-01-01-00-00-SS.png" for second `second`.
    std::string snapshot(int second, uint8_t r, uint8_t g, uint8_t b, int width = 64, int height = 48);
    // The PNG bytes of a picture of one colour.
    static std::string png(uint8_t r, uint8_t g, uint8_t b, int width, int height);
    static rt::Image solid(uint8_t r, uint8_t g, uint8_t b, int width, int height);
    // PNG files of the album folder.
    std::vector<std::string> albumFiles() const;

    static constexpr int kClipWidth = 160, kClipHeight = 96, kClipFps = 25;

private:
    testsupport::TempHome m_home{"kry-medialib"};
    std::string m_albumDir;
    bool m_ok = false;
};

}  // namespace medialibtest
