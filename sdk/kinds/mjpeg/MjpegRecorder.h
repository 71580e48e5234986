// MjpegRecorder: a local recording of an MJPEG camera: its JPEG pictures as they came, one video
// track of an MP4 file written by libavformat's muxer (opened when the first recording starts), each
// picture timed by when it arrived. The file is named as the recorders' files are
// ("yyyy-MM-dd_HH-mm-ss.mp4" after the local time, "_1", "_2" ... when taken) in the recordings
// folder and carries the comment "channel 1", which the recordings list reads. The pictures keep
// the first picture's size in the track's description; each JPEG carries its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVStream;

namespace mjpeg {

class MjpegRecorder {
public:
    MjpegRecorder() = default;
    ~MjpegRecorder(); // finishes a running file
    MjpegRecorder(const MjpegRecorder&) = delete;
    MjpegRecorder& operator=(const MjpegRecorder&) = delete;

    // Starts recording into `folder`; the file begins with the next picture. 1, or
    // kResultNotSupported when libavformat can't be opened.
    int start(const std::string& folder);
    // One picture arrived at `timeUs` (any steady clock, microseconds). 1 written (or kept for the
    // next), 0 not recording, else a code (the file can't be written: the recording ends).
    int push(const uint8_t* jpeg, size_t size, int width, int height, int64_t timeUs);
    // Completes the file: 1, or -1 when nothing was recording or it couldn't be completed.
    int stop();
    bool recording() const;
    std::string path() const;

private:
    int openFile(int width, int height);
    int writePending(int64_t durationUs);
    void closeFile(bool trailer);

    mutable std::mutex m_lock;
    bool m_recording = false;
    std::string m_folder;
    std::string m_path;
    AVFormatContext* m_ctx = nullptr;
    AVStream* m_stream = nullptr;
    int64_t m_firstUs = -1;
    // The picture waiting for the next one, which tells its duration.
    std::vector<uint8_t> m_pending;
    int64_t m_pendingUs = -1;
    int64_t m_lastGapUs = 100000;
};

} // namespace mjpeg
